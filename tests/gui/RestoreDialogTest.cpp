// The checkpoint chooser and the listening dialog, driven as a user drives them.
#include "gui/RestoreDialog.h"

#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "gui/PollingDownloadDialog.h"
#include "model/Checkpoint.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/AtomicFile.h"

using namespace orvath;
namespace fs = std::filesystem;

namespace {

/// 15 January 2013 14:03:22 UTC.
constexpr std::time_t kJan15 = 1358258602;

/// A folder of `n` checkpoints a day apart (the newest last made), and files that
/// are no checkpoints.
std::string checkpointFolder(int n) {
  // Labels are checked as exact text in local time, so the zone is pinned to UTC; tzset makes the
  // C library take up the new value. It stays set for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string dir = testsupport::makeTestFolder("restore-points");
  for (int i = 0; i < n; ++i) vellkit::writeFileAtomic(dir + "/" + checkpointName(kJan15 + i * 86400), "x");
  // The dialog has to leave these two out: if they counted, eleven checkpoints would page as 5, 5
  // and 3 instead of 5, 5 and 1.
  vellkit::writeFileAtomic(dir + "/archive.991399.250000.ovrp", "no valid time");
  vellkit::writeFileAtomic(dir + "/notes.txt", "x");
  return dir;
}

struct PageState {
  std::vector<std::string> labels;  ///< labels of the radio buttons shown
  bool previous, next;
};

// Copies the texts out, so a state taken earlier can still be compared after the page has turned.
// Hidden buttons are passed over, since a page may hold fewer points than there are buttons.
PageState state(const RestorePanel& panel) {
  PageState s{{}, panel.previousButton()->IsShown(), panel.nextButton()->IsShown()};
  for (auto* choice : panel.choices())
    if (choice->IsShown()) s.labels.push_back(vellkit::fromWx(choice->GetLabel()));
  return s;
}

wxPoint middle(wxWindow* w) { return wxPoint(w->GetSize().x / 2, w->GetSize().y / 2); }

}  // namespace

TEST(RestoreDialog, ElevenCheckpointsPageFiveFiveOneNewestFirst) {
  const std::string dir = checkpointFolder(11);
  testsupport::ModalAnswers answers;
  std::vector<PageState> pages;
  std::optional<std::string> chosen;
  // Registered before ShowModal, which blocks while this runs. A failed ASSERT in here leaves just
  // the lambda, not the test, so the results are collected and checked after the dialog has
  // closed.
  answers.whileShown([&](wxDialog& d) {
    auto& dialog = static_cast<RestoreDialog&>(d);
    RestorePanel* panel = dialog.panel();
    ASSERT_TRUE(testsupport::waitShown(&dialog)) << "the restore points are shown";
    // A click on a page button, then the wait until another page shows.
    auto turn = [&](wxWindow* button) {
      // The click takes effect as events are pumped, so the old labels are kept and the wait ends
      // once they differ; this works because neighbouring pages show different points.
      const PageState before = state(*panel);
      testsupport::clickAt(button, middle(button));
      return testsupport::pumpUntil([&] { return state(*panel).labels != before.labels; });
    };
    testsupport::snapshot(&dialog, "restore-dialog-page1");
    pages.push_back(state(*panel));
    ASSERT_TRUE(turn(panel->nextButton())) << "Next shows the second page";
    pages.push_back(state(*panel));
    testsupport::snapshot(&dialog, "restore-dialog-page2");
    ASSERT_TRUE(turn(panel->nextButton())) << "Next shows the third page";
    pages.push_back(state(*panel));
    testsupport::snapshot(&dialog, "restore-dialog-page3");
    ASSERT_TRUE(turn(panel->previousButton())) << "Previous shows the second page again";
    // The second point of page 2, chosen with a click.
    testsupport::clickAt(panel->choices()[1], wxPoint(6, panel->choices()[1]->GetSize().y / 2));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return panel->choices()[1]->GetValue(); }))
        << "the click chooses the second point";
    // Read while the dialog is still open, so the value stems from the click on the radio button
    // and not from Restore.
    chosen = dialog.GetValue();
    testsupport::clickAt(dialog.restoreButton(), middle(dialog.restoreButton()));
  });
  RestoreDialog dialog(nullptr, dir);
  EXPECT_EQ(dialog.ShowModal(), wxID_REVERT_TO_SAVED);
  // Stops the test if a page turn failed above, before the indexing below could read past the end.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].labels.size(), 5u);
  EXPECT_EQ(pages[0].labels[0], "25 January 2013  02:03:22 PM");
  EXPECT_FALSE(pages[0].previous);
  EXPECT_TRUE(pages[0].next);
  EXPECT_EQ(pages[1].labels.size(), 5u);
  EXPECT_TRUE(pages[1].previous);
  EXPECT_TRUE(pages[1].next);
  EXPECT_EQ(pages[2].labels, std::vector<std::string>{"15 January 2013  02:03:22 PM"});
  EXPECT_TRUE(pages[2].previous);
  EXPECT_FALSE(pages[2].next);
  // Newest first, page 1 holds days 10 to 6 after 15 January and page 2 days 5 to 1; its second
  // point is day 4, 19 January.
  EXPECT_EQ(chosen, dir + "/" + checkpointName(kJan15 + 4 * 86400));
  EXPECT_EQ(dialog.GetPointLabel(), "19 January 2013  02:03:22 PM");
  EXPECT_GE(dialog.GetSize().x, 300);
  EXPECT_GE(dialog.GetSize().y, 200);
}

TEST(RestoreDialog, WithoutPointsRestoreDoesNothingAndBrowseListsAnotherFolder) {
  const std::string empty = testsupport::makeTestFolder("no-points");
  const std::string other = checkpointFolder(2);
  testsupport::ModalAnswers answers;
  bool stayedOpen = false;
  std::string askedTitle;
  PageState afterBrowse;
  answers.whileShown([&](wxDialog& d) {
    auto& dialog = static_cast<RestoreDialog&>(d);
    // Browse asks this function for the folder; it answers at once with the other folder and keeps
    // the title for the check below.
    dialog.chooseFolder = [&](const std::string& title, const std::string&) -> std::optional<std::string> {
      askedTitle = title;
      return other;
    };
    ASSERT_TRUE(testsupport::waitShown(&dialog)) << "the restore dialog is shown";
    testsupport::snapshot(&dialog, "restore-dialog-empty");
    testsupport::clickAt(dialog.restoreButton(), middle(dialog.restoreButton()));
    testsupport::settleEvents();  // the click handled: the dialog would have ended by now
    // Both must hold: still modal, so Restore did not close the dialog, and no value, so no point
    // was chosen.
    stayedOpen = dialog.IsModal() && !dialog.GetValue();
    testsupport::clickAt(dialog.browseButton(), middle(dialog.browseButton()));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !state(*dialog.panel()).labels.empty(); }))
        << "the chosen folder's points are listed";
    afterBrowse = state(*dialog.panel());
    // Restore left the dialog open, so the test has to end it; otherwise ShowModal below would not
    // return.
    dialog.EndModal(wxID_CANCEL);
  });
  RestoreDialog dialog(nullptr, empty);
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(askedTitle, "Select folder containing Orvath restore points");
  EXPECT_EQ(afterBrowse.labels,
            (std::vector<std::string>{"16 January 2013  02:03:22 PM", "15 January 2013  02:03:22 PM"}));
  // Two points fit on one page, hence neither button.
  EXPECT_FALSE(afterBrowse.previous);
  EXPECT_FALSE(afterBrowse.next);
}

TEST(PollingDownloadDialog, TheTypedAnnotationIsItsValueUntilOK) {
  testsupport::ModalAnswers answers;
  std::string whileOpen;
  answers.whileShown([&](wxDialog& d) {
    auto& dialog = static_cast<PollingDownloadDialog&>(d);
    ASSERT_TRUE(testsupport::waitShown(&dialog)) << "the dialog is shown";
    // Typed keys go to the window with the focus, so the field has to have it first.
    testsupport::focusOn(dialog.annotationField());
    testsupport::typeText("batch 7");
    // Waits for the complete text: Return sent after a part of it could close the dialog with a
    // shortened annotation.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return dialog.GetValue() == "batch 7"; })) << "the field takes the text";
    whileOpen = dialog.GetValue();
    testsupport::snapshot(&dialog, "polling-download-dialog");
    testsupport::pressKey(WXK_RETURN);
  });
  PollingDownloadDialog dialog(nullptr);
  EXPECT_EQ(vellkit::fromWx(dialog.GetTitle()), "Listening...");
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(whileOpen, "batch 7");
  // The dialog object outlives ShowModal, so its value can still be read after OK.
  EXPECT_EQ(dialog.GetValue(), "batch 7");
}

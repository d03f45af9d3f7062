// The password check and the user dialogs: the three tries of the check with
// their event-log entries, messages and forced log-off; moving names between the
// two user lists (never the current user); and the dialogs on the screen, driven
// with real clicks and keys.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "support/PrintCapture.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/widgets/UserDialogs.h"
#include "toolkit/widgets/WxText.h"

using namespace vellkit;

namespace {

// What the accessibility tree says of a list's parts: "role|name|description" each.
std::vector<std::string> accessibleParts(wxWindow* list) {
  std::vector<std::string> out;
  for (wxWindow* child : list->GetChildren()) {
    // The accessible object belongs to the widget and is only borrowed here, so nothing is
    // unreferenced afterwards.
    AtkObject* acc = gtk_widget_get_accessible(child->GetHandle());
    const char* name = atk_object_get_name(acc);
    const char* description = atk_object_get_description(acc);
    // ATK may give a null name or description, and a std::string must not be built from null. A
    // missing text becomes empty but keeps its bar, as in "table column header|All Users...|".
    out.push_back(std::string(atk_role_get_name(atk_object_get_role(acc))) + "|" + (name ? name : "") + "|" +
                  (description ? description : ""));
  }
  // Sorting frees the result from the order in which the control holds its children, so callers
  // can compare it with a fixed vector.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Each case scripts one whole session: reverifyIdentity runs against callbacks that take the next
// scripted step or answer and record what the check reports. No dialog needs real input here.
TEST(UserDialogs, ReverifyIdentityGivesThreeTries) {
  enum Step { Cancel, Right, Wrong };
  struct Case {
    const char* what;
    std::vector<Step> typed;
    std::vector<bool> tryAgain;  // answers to "Login Failure" questions
    bool result;
    std::vector<std::string> events;
    // Titles in the order they came up. A leading "?" marks a question from askyesno, so both
    // kinds of message share one list and their relative order is checked too.
    std::vector<std::string> messages;
    // True after a third wrong password and after a No to another try. Cancel never logs off, not
    // even when it follows a wrong password.
    bool loggedOff;
  };
  const std::string thanks = "Thank You";
  const std::string failure = "Login Failure";
  const Case cases[] = {
      {"right at once", {Right}, {}, true, {}, {thanks}, false},
      {"wrong, then right", {Wrong, Right}, {true}, true, {"warn 1"}, {"?" + failure, thanks}, false},
      {"wrong three times", {Wrong, Wrong, Wrong}, {true, true}, false, {"warn 1", "warn 2", "error 3"},
       {"?" + failure, "?" + failure, failure}, true},
      {"wrong, then No", {Wrong}, {false}, false, {"warn 1"}, {"?" + failure}, true},
      {"Cancel", {Cancel}, {}, false, {}, {}, false},
      {"wrong, then Cancel", {Wrong, Cancel}, {true}, false, {"warn 1"}, {"?" + failure}, false},
  };
  for (const Case& c : cases) {
    std::size_t step = 0, answer = 0;
    std::vector<std::string> events, messages, fieldAtShow;
    bool loggedOff = false;
    IdentityCheck check;
    check.showDialog = [&](LoginDialog& d) {
      // Read before this step sets a value. On a second try the field would still hold "guess"
      // here if the check had not emptied it.
      fieldAtShow.push_back(fromWx(d.passwordField()->GetValue()));
      // at() throws if the check asks for more tries than the case scripts. Fewer tries are caught
      // below, where step must equal the number of scripted steps.
      Step s = c.typed.at(step++);
      if (s == Cancel) return wxID_CANCEL;
      d.SetValue(s == Right ? "s3cret" : "guess");
      return wxID_OK;
    };
    check.verify = [&](const Secret& pw) { return pw.equals("s3cret"); };
    check.warn = [&](int n) { events.push_back("warn " + std::to_string(n)); };
    check.error = [&](int n) { events.push_back("error " + std::to_string(n)); };
    check.showinfo = [&](const std::string& t, const std::string& m) {
      messages.push_back(t);
      if (t == failure) {
        EXPECT_NE(m.find("too many attempts"), std::string::npos);
      }
    };
    check.askyesno = [&](const std::string& t, const std::string& m) {
      messages.push_back("?" + t);
      // answer counts the questions already answered and goes up only in the return below, so this
      // must be worked out first: 3 - 0 - 1 = 2 attempts left after the first wrong password, 3 -
      // 1 - 1 = 1 after the second.
      std::string left = std::to_string(3 - static_cast<int>(answer) - 1);
      EXPECT_NE(m.find("You have " + left + " Attempts Remaining"), std::string::npos) << m;
      return c.tryAgain.at(answer++);
    };
    check.forceLogoff = [&] { loggedOff = true; };
    // Created before the check runs, so that the lines it prints can be searched for both the
    // right and the wrong password.
    testsupport::PrintCapture printed;
    EXPECT_EQ(reverifyIdentity(check), c.result) << c.what;
    EXPECT_EQ(events, c.events) << c.what;
    EXPECT_EQ(messages, c.messages) << c.what;
    EXPECT_EQ(loggedOff, c.loggedOff) << c.what;
    EXPECT_EQ(step, c.typed.size()) << c.what;
    for (const std::string& f : fieldAtShow) EXPECT_EQ(f, "") << c.what << ": the field is emptied before each try";
    for (const std::string& line : printed.lines) {
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << "a password reached the log";
      EXPECT_EQ(line.find("guess"), std::string::npos) << "a password reached the log";
    }
  }
}

TEST(UserDialogs, MovingNamesNeverMovesTheCurrentUser) {
  struct Case {
    const char* what;
    std::vector<std::string> source;
    // Row indices in any order. {3, 1} still moves "bob" before "dee", because the moved names
    // follow the source list and not the order of selection.
    std::vector<long> selected;
    std::vector<std::string> stays, moved;
    // Set as soon as the current user is among the selected rows, even when other names do move:
    // with "ann", "me" and "cy" selected, two names leave and the refusal is still reported.
    bool refused;
  };
  const Case cases[] = {
      {"two names keep their order", {"ann", "bob", "cy", "dee"}, {3, 1}, {"ann", "cy"}, {"bob", "dee"}, false},
      {"the current user stays", {"ann", "me", "cy"}, {0, 1, 2}, {"me"}, {"ann", "cy"}, true},
      {"only the current user", {"me"}, {0}, {"me"}, {}, true},
      {"nothing selected", {"ann"}, {}, {"ann"}, {}, false},
  };
  for (const Case& c : cases) {
    MoveResult r = moveSelected(c.source, c.selected, "me");
    EXPECT_EQ(r.source, c.stays) << c.what;
    EXPECT_EQ(r.moved, c.moved) << c.what;
    EXPECT_EQ(r.refusedSelf, c.refused) << c.what;
  }
}

TEST(UserDialogs, ManageUsersMovesWithTheButtonsAndGivesBothLists) {
  UserManageDialog dialog({"ann", "me", "cy"}, {"dee"});
  UserListMover* mover = dialog.mover();
  // Set before the first move, since the mover needs it to tell which name has to stay.
  mover->currentUser = [] { return std::string("me"); };
  // Shown without a modal loop, so control comes back here and the test can click the lists and
  // buttons itself.
  dialog.Show();
  ASSERT_TRUE(testsupport::waitShown(&dialog));
  ScreenToPNG(&dialog, testsupport::shotPath("i16_manage_users"));

  auto clickRow = [&](UserListBox* list, long row, bool add) {
    wxRect r;
    list->GetItemRect(row, r);
    // The row's rectangle gives its top left corner; the click lands 20 pixels in and halfway
    // down. Control adds the row to the selection, where a plain click would replace it.
    testsupport::clickAt(list, r.GetPosition() + wxPoint(20, r.height / 2), add ? wxMOD_CONTROL : 0);
  };
  auto clickButton = [&](wxButton* b) {
    testsupport::clickAt(b, wxPoint(b->GetClientSize().x / 2, b->GetClientSize().y / 2));
  };
  clickRow(mover->left(), 0, false);
  clickRow(mover->left(), 1, true);
  clickRow(mover->left(), 2, true);
  EXPECT_EQ(mover->left()->GetSelectedIndices(), (std::vector<long>{0, 1, 2}));
  // The answer must be ready before the click, because the refusal message opens while the click
  // is being handled and waits for a reply.
  testsupport::ModalAnswers answers;
  answers.answer(wxID_OK);
  clickButton(mover->toRight());
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].message, "You Cannot Change Your Own User Permissions!");
  UserRoleLists lists = dialog.GetValue();
  EXPECT_EQ(lists.users, (std::vector<std::string>{"me"}));
  // Moved names go below those already there, so "dee" stays in row 0, which the next click relies
  // on.
  EXPECT_EQ(lists.admins, (std::vector<std::string>{"dee", "ann", "cy"}));

  clickRow(mover->right(), 0, false);
  clickButton(mover->toLeft());
  // The lists are values taken before this move, so they have to be fetched again.
  lists = dialog.GetValue();
  EXPECT_EQ(lists.users, (std::vector<std::string>{"me", "dee"}));
  EXPECT_EQ(lists.admins, (std::vector<std::string>{"ann", "cy"}));
  // The painted lists are read through the accessibility tree: each header by its
  // text, each list's rows as its description, following the moves.
  EXPECT_EQ(accessibleParts(mover->left()),
            (std::vector<std::string>{"list|All Users...|me\ndee", "table column header|All Users...|"}));
  EXPECT_EQ(accessibleParts(mover->right()),
            (std::vector<std::string>{"list|Administrators...|ann\ncy", "table column header|Administrators...|"}));
  dialog.Hide();
}

TEST(UserDialogs, EnterInThePasswordFieldMeansOK) {
  testsupport::ModalAnswers answers;
  LoginDialog dialog;
  std::string typed;
  // Registered before ShowModal, which returns only once the dialog closes. The callback runs
  // inside that call, and its Return key is what ends it.
  answers.whileShown([&](wxDialog&) {
    // A failed ASSERT in here leaves only the callback, not the test.
    ASSERT_TRUE(testsupport::waitShown(dialog.passwordField()));
    dialog.passwordField()->SetFocus();
    // Typed keys go to whichever window has the focus, so typing waits for it.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return dialog.passwordField()->HasFocus(); }));
    ScreenToPNG(&dialog, testsupport::shotPath("i16_login"));
    testsupport::typeText("pw");
    // The keys arrive through the event loop, so the text is polled for. Return is sent only
    // afterwards, or it could close the dialog on a partly filled field.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return dialog.passwordField()->GetValue() == "pw"; }))
        << "the typed password reaches its field";
    typed = fromWx(dialog.passwordField()->GetValue());
    testsupport::pressKey(WXK_RETURN);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(typed, "pw");
  EXPECT_TRUE(dialog.GetValue().second.equals("pw"));
  EXPECT_TRUE(dialog.passwordField()->HasFlag(wxTE_PASSWORD));
}

TEST(UserDialogs, ImageListBoxKeepsItsTextsInOrderAndLogsAdditions) {
  wxFrame frame(nullptr, wxID_ANY, "lists");
  UserListBox list(&frame);
  testsupport::PrintCapture printed;
  list.SetStrings({"ann", "bob"});
  list.AddString("cy");
  EXPECT_EQ(list.GetStrings(), (std::vector<std::string>{"ann", "bob", "cy"}));
  EXPECT_EQ(printed.lines.back(), "ADD STRING To User Manager Dialog: cy");
  // DeleteItem takes a row and gives back its text, while RemoveUser takes a name. A name that is
  // not in the list changes nothing.
  EXPECT_EQ(list.DeleteItem(1), "bob");
  list.RemoveUser("ann");
  list.RemoveUser("nobody");
  EXPECT_EQ(list.GetStrings(), (std::vector<std::string>{"cy"}));
  EXPECT_EQ(list.GetColumnWidth(0), 135);
  EXPECT_EQ(list.GetSize(), wxSize(150, 100));
  // Far larger than a list icon: the image list must still end up 16 pixels wide.
  wxBitmap big(64, 64);
  list.SetImage(big);
  EXPECT_EQ(list.GetImageList(wxIMAGE_LIST_SMALL)->GetSize().x, 16);
}

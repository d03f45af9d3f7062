// The main frame template on a real frame: the menu bar built from a menu table,
// the status bar with its gauge, the update check (its messages and that the check
// at start waits until the frame is whole), help links and the About window.
#include <gtk/gtk.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/html/helpfrm.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <nlohmann/json.hpp>

#include "support/PrintCapture.h"
#include "support/StatusRecorder.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/comm/SerialComm.h"
#include "toolkit/widgets/HandlerGuard.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Errors.h"
#include "toolkit/app/Preferences.h"
#include "toolkit/app/ProgramIdentity.h"
#include "toolkit/widgets/AboutDialog.h"
#include "toolkit/widgets/MainGUI.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/widgets/WxText.h"

using namespace vellkit;

namespace {

// A frame whose menu table and version finder the test gives.
class TableFrame : public MainGUI {
 public:
  // The menu and status bar come from init(), which the tests call after construction. The base
  // constructor could not build them from this class: while it runs, getMenuText() would not reach
  // the override and rows_ would not exist yet.
  explicit TableFrame(std::vector<MenuTableRow> rows, std::string title = "Frame Test",
                      long style = wxDEFAULT_FRAME_STYLE, std::string helpfile = {})
      : MainGUI({title, "FrameTest", "Orvath.ico", std::move(helpfile), "Orvath.png"}, nullptr, wxID_ANY, {},
                wxDefaultPosition, wxSize(640, 480), style),
        rows_(std::move(rows)) {
    // Stands in for the online lookup. It reads latest when it is called, so a test may set that
    // member after init() and before the check runs.
    versionFinder = [this](const std::string&) {
      ++finderCalls;
      return std::make_pair(latest, std::string("https://software.quillmont.com/setup.exe"));
    };
    // Records the address in place of starting a browser, and reports success so that the update
    // check carries on as after a real download.
    openDownload = [this](const std::string& a) {
      opened.push_back(a);
      return true;
    };
  }
  std::vector<MenuTableRow> getMenuText() override { return rows_; }
  // Only counts, so the frame stays alive after an accepted update and its members can still be
  // checked before Destroy().
  void OnQuit(wxCommandEvent&) override { ++quits; }

  // Three zeros mean that no published version was found, so a frame left at this default never
  // counts as out of date.
  VersionList latest{0, 0, 0};
  int finderCalls = 0;
  int quits = 0;
  std::vector<std::string> opened;

 private:
  std::vector<MenuTableRow> rows_;
};

// The number and content of the texts choose what a row becomes: none is a separator, one opens a
// menu, two or more make an item with its label and help text. A third text "cascade" or "end"
// opens or closes a submenu. The handler does nothing but is callable.
MenuTableRow row(std::vector<std::string> texts, std::string handlerName = {}) {
  return {std::move(texts), [](wxCommandEvent&) {}, std::move(handlerName)};
}

// Menu structure as text: "label" for items, "---" for separators, "label>" then
// the submenu's items indented.
void describe(wxMenu* menu, const std::string& indent, std::vector<std::string>& out) {
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator()) {
      out.push_back(indent + "---");
    } else if (wxMenu* sub = item->GetSubMenu()) {
      // GetItemLabel keeps the ampersand and the accelerator, so expected lists can repeat labels
      // just as the menu table spells them, "&Open\tCtrl+O" for instance.
      out.push_back(indent + fromWx(item->GetItemLabel()) + ">");
      // Two more spaces for each level make the nesting part of the comparison: an item of the
      // menu itself has two, an item of its submenu four.
      describe(sub, indent + "  ", out);
    } else {
      out.push_back(indent + fromWx(item->GetItemLabel()));
    }
  }
}

std::vector<std::string> describe(wxMenuBar* bar) {
  std::vector<std::string> out;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
    out.push_back("[" + fromWx(bar->GetMenuLabel(i)) + "]");
    describe(bar->GetMenu(i), "  ", out);
  }
  return out;
}

// Sets the program's version for one scope. The member initialiser copies the old value before the
// constructor body overwrites it, and the destructor puts it back even when an ASSERT leaves the
// test early, so later tests see the configuration unchanged.
struct ProgramVersion {
  std::optional<VersionList> saved = config().utilityVersion;
  explicit ProgramVersion(VersionList v) { config().utilityVersion = std::move(v); }
  ~ProgramVersion() { config().utilityVersion = saved; }
};

}  // namespace

TEST(MainGUI, MenuBarFollowsTheMenuTable) {
  struct Case {
    const char* what;
    std::vector<MenuTableRow> rows;
    std::vector<std::string> expected;
  };
  // The second and third cases fix the less obvious rules: a new menu ends a submenu left open,
  // and an item marked both "cascade" and "end" opens nothing. There "A" stays a plain item inside
  // "Sub", and "B" lands back in the menu.
  std::vector<Case> cases = {
      {"a submenu closed by its last item",
       {row({"&File"}), row({"&Open\tCtrl+O", "Open a file"}), row({}), row({"&Export", "", "cascade"}),
        row({"Table...", ""}), row({"Chart...", "", "end"}), row({"E&xit", ""})},
       {"[&File]", "  &Open\tCtrl+O", "  ---", "  &Export>", "    Table...", "    Chart...", "  E&xit"}},
      {"a submenu never closed keeps the following items until the next menu",
       {row({"&File"}), row({"&Export", "", "cascade"}), row({"Table...", ""}), row({"Exit", ""}), row({"&Edit"}),
        row({"Copy", ""})},
       {"[&File]", "  &Export>", "    Table...", "    Exit", "[&Edit]", "  Copy"}},
      {"cascade then end is a plain item that closes the submenu",
       {row({"&File"}), row({"Sub", "", "cascade"}), row({"A", "", "cascade", "end"}), row({"B", ""})},
       {"[&File]", "  Sub>", "    A", "  B"}},
  };
  for (Case& c : cases) {
    // Frames are made with new because Destroy() deletes a top-level window later, from the event
    // loop; one on the stack would be deleted wrongly.
    auto* frame = new TableFrame(c.rows);
    frame->init();
    EXPECT_EQ(describe(frame->mainmenu()), c.expected) << c.what;
    frame->Destroy();
  }
}

TEST(MainGUI, MissingMenuItemsAreDisabledAndHandlersAreBound) {
  int opens = 0;
  // Both items have a callable handler, so the second is disabled because of its name
  // "maingui.OnMissingMenu", not for want of a function.
  std::vector<MenuTableRow> rows = {row({"&File"}),
                                    {{"&Open", "Open a file"}, [&](wxCommandEvent&) { ++opens; }, "maingui.OnOpen"},
                                    row({"Later", ""}, "maingui.OnMissingMenu")};
  auto* frame = new TableFrame(rows);
  frame->init();
  wxMenu* file = frame->mainmenu()->GetMenu(0);
  EXPECT_TRUE(file->FindItemByPosition(0)->IsEnabled());
  EXPECT_FALSE(file->FindItemByPosition(1)->IsEnabled());
  // The event carries the id the frame gave the item and is processed at once, so this tests the
  // binding without showing the frame or running the event loop.
  wxCommandEvent pick(wxEVT_MENU, file->FindItemByPosition(0)->GetId());
  frame->ProcessWindowEvent(pick);
  EXPECT_EQ(opens, 1);
  frame->Destroy();
}

// A type that is no standard exception, as a library or a mistake may throw.
struct OddFailure {};

TEST(MainGUI, ACommandThatFailsIsShownAndTheNextCommandRuns) {
  int counted = 0;
  // The accelerators in the labels let the test start the commands by key. The first throws a
  // toolkit error, the second a type without a what() text, and the third shows whether the frame
  // still works afterwards.
  std::vector<MenuTableRow> rows = {
      row({"&Meter"}),
      {{"Read\tCtrl+1", ""}, [](wxCommandEvent&) { throw CommunicationError(); }, "maingui.OnRead"},
      {{"Odd\tCtrl+2", ""}, [](wxCommandEvent&) { throw OddFailure{}; }, "maingui.OnOdd"},
      {{"Count\tCtrl+3", ""}, [&](wxCommandEvent&) { ++counted; }, "maingui.OnCount"}};
  auto* frame = new TableFrame(rows);
  frame->init();
  // The keys below need a window on the screen that can take the focus.
  testsupport::showAndSettle(frame);
  struct Case {
    char key;
    std::string message;  // of the error box
    std::string logged;   // the start of the log line
  };
  const Case cases[] = {
      {'1', "The following error has occurred: There was an error communicating with attached device.",
       "Error: There was an error communicating with attached device. (vellkit::CommunicationError)"},
      {'2', "The following error has occurred: unknown error (OddFailure)", "Error: unknown error (OddFailure)"},
  };
  for (const Case& c : cases) {
    // The answer has to be queued before the key is pressed: the error box is modal, and no later
    // line of the test could close it.
    testsupport::ModalAnswers answers;
    answers.answer(wxID_OK);
    testsupport::StatusRecorder status;
    testsupport::PrintCapture out;
    testsupport::focusOn(frame);
    testsupport::pressKey(c.key, wxMOD_CONTROL);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !answers.shown().empty(); })) << "a message box opens";
    // Lets anything still queued run, so that a second box for the same failure would show up in
    // the count below.
    testsupport::settleEvents();
    ASSERT_EQ(answers.shown().size(), 1u) << c.key;
    EXPECT_EQ(answers.shown()[0].title, "Error");
    EXPECT_EQ(answers.shown()[0].message, c.message);
    EXPECT_TRUE(answers.shown()[0].style & wxICON_ERROR);
    ASSERT_FALSE(status.messages.empty());
    // Only the last message matters here: whatever was reported on the way, the status line must
    // end at the ready text.
    EXPECT_EQ(status.messages.back().text, readyText());
    // The emptiness test comes first because front() on an empty vector is undefined; with no
    // output the check simply fails and prints an empty string.
    EXPECT_TRUE(!out.lines.empty() && out.lines.front() == c.logged) << (out.lines.empty() ? "" : out.lines.front());
    EXPECT_GT(out.lines.size(), 1u) << "the trace follows the error line";
    // The window is still there and its next command runs.
    ASSERT_TRUE(frame->IsShown());
    // The counter runs on through both cases, from 0 to 1 and then from 1 to 2, so the check is
    // against the value before this key.
    int before = counted;
    testsupport::pressKey('3', wxMOD_CONTROL);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return counted > before; })) << "the key's command runs";
    testsupport::settleEvents();
    // The wait above ends at the first increase. Settling the events and then asking for exactly
    // one more also catches a command that runs twice for one key.
    EXPECT_EQ(counted, before + 1) << "after " << c.key;
  }
  frame->Destroy();
}

TEST(MainGUI, TheMainLoopNetReportsWhatEscapesAnyHandler) {
  // Each thrower pairs with the message at the same index below: a type outside the standard
  // exceptions is named by its type, a toolkit error by its own text.
  const std::function<void()> throws[] = {[] { throw OddFailure{}; }, [] { throw FileError("The disk is full."); }};
  const std::string messages[] = {"The following error has occurred: unknown error (OddFailure)",
                                  "The following error has occurred: The disk is full."};
  for (int i = 0; i < 2; ++i) {
    testsupport::ModalAnswers answers;
    answers.answer(wxID_OK);
    testsupport::StatusRecorder status;
    bool goesOn = false;
    try {
      throws[i]();
    } catch (...) {
      // The function takes no argument, so it can learn of the failure only from the exception
      // being handled. It has to be called inside the catch block.
      goesOn = reportMainLoopException();
    }
    EXPECT_TRUE(goesOn) << "the event loop goes on";
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message, messages[i]);
    // One failure gives one status message here, the return to the ready text.
    ASSERT_EQ(status.messages.size(), 1u);
    EXPECT_EQ(status.messages[0].text, readyText());
  }
}

TEST(MainGUI, StatusBarHasTwoFieldsAndAGaugeInsetInTheSecond) {
  auto* frame = new TableFrame({row({"&File"}), row({"Exit", ""})});
  frame->init();
  frame->Show();
  ASSERT_TRUE(testsupport::waitShown(frame)) << "the frame comes on screen";
  ProgressStatusBar* sb = frame->sb();
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(sb->GetFieldsCount(), 2);
  EXPECT_EQ(sb->gauge()->GetRange(), 100);
  wxRect field;
  ASSERT_TRUE(sb->GetFieldRect(1, field));
  // The old width is kept to tell when the resize has arrived, since the window system may apply
  // the new size only after SetSize has returned.
  const int narrower = sb->GetSize().x;
  frame->SetSize(wxSize(800, 500));
  // Both conditions are needed: before the resize the bar may already match the client width, and
  // during it the bar may have changed without having reached the final width.
  ASSERT_TRUE(testsupport::pumpUntil(
      [&] { return sb->GetSize().x != narrower && sb->GetSize().x == frame->GetClientSize().x; }))
      << "the status bar takes the frame's new width; it is " << sb->GetSize().x << " wide";
  testsupport::settleEvents();
  // Read again because the resize moved the field; the rectangle from before would no longer match
  // the gauge.
  ASSERT_TRUE(sb->GetFieldRect(1, field));
  wxRect gauge = sb->gauge()->GetRect();
  // The gauge leaves two pixels free on either side: in a field at x 500 and 100 wide it starts at
  // 502 and is 96 wide.
  EXPECT_EQ(gauge.x, field.x + 2);
  EXPECT_EQ(gauge.width, field.width - 4);
  EXPECT_TRUE(sb->HasFlag(wxSTB_SIZEGRIP));
  // The painted status text is the bar's accessible name, and follows it.
  AtkObject* acc = gtk_widget_get_accessible(sb->GetHandle());
  EXPECT_EQ(atk_object_get_role(acc), ATK_ROLE_STATUSBAR);
  // Two texts in turn, since a name set once when the bar is built could pass with the first but
  // not with the second.
  for (const char* text : {"Status:  Ready", "Status:  Downloading..."}) {
    sb->SetStatusText(text, 0);
    EXPECT_STREQ(atk_object_get_name(acc), text);
  }
  ScreenToPNG(frame, testsupport::shotPath("i16_mainframe"));
  frame->Destroy();

  // The dialog style has no resize border, so this frame cannot be resized by its edge and its bar
  // must have no size grip.
  auto* fixed = new TableFrame({row({"&File"})}, "Fixed Frame", wxDEFAULT_DIALOG_STYLE);
  fixed->init();
  EXPECT_FALSE(fixed->sb()->HasFlag(wxSTB_SIZEGRIP));
  fixed->Destroy();
}

TEST(MainGUI, UpdateCheckComparesNumbersAndSaysWhatItFound) {
  ProgramVersion version({4, 2, 1349});
  struct Case {
    const char* what;
    VersionList latest;
    bool fromMenu;
    int answer;  // 0: no box expected
    bool outOfDate;
    const char* message;
    int quits;
    bool opened;
  };
  // Versions compare part by part: 4.10.0 beats 4.2.1349 because 10 is above 2 in the second
  // place, while as text "4.10" would sort before "4.2". A check at start speaks up only when the
  // program is out of date; one from the menu reports every outcome.
  const Case cases[] = {
      {"numbers, not text: 4.10 is newer", {4, 10, 0}, true, wxID_YES, true,
       "This software (version 4.2.1349) is out of date.\nVersion 4.10.0 is available online.  Do you want to "
       "download a new installer now?",
       1, true},
      {"out of date, No", {4, 10, 0}, false, wxID_NO, true, "out of date", 0, false},
      {"the same version", {4, 2, 1349}, true, wxID_OK, false, "This software (version 4.2.1349) is the latest available.",
       0, false},
      {"newer than published", {4, 2, 1}, true, wxID_OK, false,
       "This software (version 4.2.1349) is newer than latest publicly available.", 0, false},
      {"nothing found", {0, 0, 0}, true, wxID_OK, false, "Unable to check for a newer version of the Utility.", 0,
       false},
      {"nothing found at start: silent", {0, 0, 0}, false, 0, false, nullptr, 0, false},
      {"latest at start: silent", {4, 2, 1349}, false, 0, false, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    // A new frame for each case starts the quit and download records at zero.
    auto* frame = new TableFrame({row({"&File"})});
    frame->init();
    frame->latest = c.latest;
    testsupport::ModalAnswers answers;
    // Silent cases queue no answer, as no box should open to use one.
    if (c.answer) answers.answer(c.answer);
    auto [newer, program, latest] = frame->OnCheckSoftwareUpdates(c.fromMenu);
    // The first result tells whether a newer version exists, not what the user chose: it is true
    // for the No case as well, where nothing is downloaded and the frame does not quit.
    EXPECT_EQ(newer, c.outOfDate) << c.what;
    EXPECT_EQ(program, (VersionList{4, 2, 1349}));
    EXPECT_EQ(latest, c.latest);
    if (c.message) {
      ASSERT_EQ(answers.shown().size(), 1u) << c.what;
      EXPECT_EQ(answers.shown()[0].title, "Software Status");
      // A substring search, so a case may give the whole message or just the words that tell it
      // apart, as the No case does.
      EXPECT_NE(answers.shown()[0].message.find(c.message), std::string::npos) << answers.shown()[0].message;
    } else {
      EXPECT_TRUE(answers.shown().empty()) << c.what;
    }
    EXPECT_EQ(frame->quits, c.quits) << c.what;
    EXPECT_EQ(frame->opened.size(), c.opened ? 1u : 0u) << c.what;
    frame->Destroy();
  }
}

TEST(MainGUI, UpdateCheckAtStartRunsOnlyWhenAskedAndOnlyOnceTheFrameIsBuilt) {
  ProgramVersion version({4, 2, 1349});
  for (bool check : {false, true}) {
    const std::string title = "Update Check Frame";
    // Saved before the frame exists and under the same title the frame gets, which is how the
    // frame finds its preferences.
    savePrefs(Prefs{{"Application", {{"detailed_log", true}, {"check_updates", check}}}}, title);
    auto* frame = new TableFrame({row({"&File"})}, title);
    frame->latest = {4, 10, 0};
    testsupport::ModalAnswers answers;
    if (check) answers.answer(wxID_YES);
    frame->init();
    EXPECT_EQ(frame->finderCalls, 0) << "nothing is checked while the frame is built";
    // The frame's calls posted while it was built run in order, before one posted now.
    bool postedRan = false;
    // Posted calls run in the order they were posted. Once this one has run, a check posted by
    // init() has run too, so the unchecked case can assert zero calls without waiting for a fixed
    // time.
    frame->CallAfter([&] { postedRan = true; });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return postedRan; })) << "the frame's posted calls ran";
    EXPECT_EQ(frame->finderCalls, check ? 1 : 0);
    EXPECT_EQ(frame->quits, check ? 1 : 0);
    // Nothing left in the queue means the Yes was used by a box that really opened.
    EXPECT_EQ(answers.pending(), 0u);
    frame->Destroy();
    deletePrefs(title);
  }
}

TEST(MainGUI, HelpLinksGoWhereTheirSchemeSays) {
  struct Case {
    const char* href;
    HelpLink kind;
  };
  // Schemes are matched in lower case only, and whatever matches none counts as a page of the help
  // book. That is why the upper-case address and the file address are internal.
  const Case cases[] = {
      {"http://www.quillmont.com/", HelpLink::Browser},
      {"https://www.quillmont.com/", HelpLink::Browser},
      {"mailto:support@quillmont.com", HelpLink::Mail},
      {"page2.html", HelpLink::Internal},
      {"HTTP://upper.case", HelpLink::Internal},
      {"file:///etc/passwd", HelpLink::Internal},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyHelpLink(c.href), c.kind) << c.href;
  // Each address here is refused, so the test starts no browser. The last one shows that https
  // alone is not enough: the host counts too.
  EXPECT_FALSE(openHttpsInBrowser("http://www.quillmont.com/setup.exe"));
  EXPECT_FALSE(openHttpsInBrowser("file:///tmp/x"));
  EXPECT_FALSE(openHttpsInBrowser("https://downloads.example/setup.exe"));
}

TEST(MainGUI, HelpWithoutABookSaysSo) {
  // The help file argument keeps its empty default, so this frame has no book to open and OnHelp
  // falls back to a message.
  auto* frame = new TableFrame({row({"&File"})});
  frame->init();
  testsupport::ModalAnswers answers;
  answers.answer(wxID_OK);
  wxCommandEvent ev;
  frame->OnHelp(ev);
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Help not available");
  EXPECT_EQ(answers.shown()[0].message, "Help is not yet available!");
  frame->Destroy();
}

namespace {

// A help book of one page: a zip of the project file, its contents and the page.
void writeHelpBook(const std::string& path) {
  // The order of the two streams matters: locals are destroyed in reverse, so the zip stream
  // writes its closing directory while the file beneath it is still open.
  wxFFileOutputStream file(path);
  wxZipOutputStream zip(file);
  // The project entry refers to the other two by name, as its contents file and its default topic,
  // so renaming an entry means changing it in both places.
  const std::pair<const char*, const char*> entries[] = {
      {"book.hhp",
       "[OPTIONS]\nContents file=contents.hhc\nTitle=Frame Test Help\nDefault topic=start.html\n\n"
       "[FILES]\nstart.html\n"},
      {"contents.hhc",
       "<html><body><ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Start\">"
       "<param name=\"Local\" value=\"start.html\"><param name=\"ID\" value=\"1\"></object></ul></body></html>"},
      {"start.html", "<html><body><h1>Start</h1><p>Help for the test frame.</p></body></html>"},
  };
  for (const auto& [name, text] : entries) {
    zip.PutNextEntry(name);
    zip.Write(text, std::strlen(text));
  }
}

int helpWindows() {
  int n = 0;
  // A destroyed top-level window stays in the list until the event loop deletes it, so windows
  // already being deleted are left out. Each match adds one, the condition converting to 0 or 1.
  for (wxWindow* w : wxTopLevelWindows) n += dynamic_cast<wxHtmlHelpFrame*>(w) != nullptr && !w->IsBeingDeleted();
  return n;
}

}  // namespace

TEST(MainGUI, HelpOpensOneBookWindowAndItGoesWithTheFrame) {
  const std::string root = testsupport::makeTestFolder("help");
  std::filesystem::create_directories(root + "/resources");
  writeHelpBook(root + "/resources/frame-help.zip");
  // The variable names the folder above "resources". It is set before the frame is made and holds
  // until the test ends, so the book can be found whenever help is opened.
  testsupport::ScopedEnv resources("ORVATH_RESOURCE_ROOT", root.c_str());
  auto* frame = new TableFrame({row({"&File"})}, "Frame Test", wxDEFAULT_FRAME_STYLE, "frame-help.zip");
  frame->init();
  testsupport::showAndSettle(frame);
  wxCommandEvent ev;
  for (int i = 0; i < 3; ++i) {
    frame->OnHelp(ev);
    // Waits for at least one window rather than exactly one; the events settled next give a
    // surplus window time to appear before the exact count.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return helpWindows() >= 1; })) << "a help window opens";
    testsupport::settleEvents();
    EXPECT_EQ(helpWindows(), 1) << "after showing help " << i + 1 << " times";
  }
  frame->Destroy();
  // The help window goes only as events are processed. The result of the wait is not used, because
  // the check below prints the number of windows left if it fails.
  testsupport::pumpUntil([&] { return helpWindows() == 0; });
  EXPECT_EQ(helpWindows(), 0);
}

TEST(MainGUI, AboutShowsTheVersionAndIsReusedAfterClosing) {
  EXPECT_EQ(aboutVersionText({}), "unknown version");
  EXPECT_EQ(aboutVersionText({4, 2, 1349}), "Version 4.2.1349");
  ProgramVersion version({4, 2, 1349});
  auto* frame = new TableFrame({row({"&File"})});
  frame->init();
  frame->Show();
  ASSERT_TRUE(testsupport::waitShown(frame)) << "the frame's first raise, before the dialog opens";
  wxCommandEvent ev;
  frame->OnAbout(ev);
  auto* about = testsupport::findChild<AboutDialog>(frame);
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->IsShown());
  bool versionShown = false;
  // The version may stand in whichever label of the dialog, so the result is gathered over them
  // all.
  for (auto* t : testsupport::findChildren<wxStaticText>(about))
    versionShown |= fromWx(t->GetLabel()) == "Version 4.2.1349";
  EXPECT_TRUE(versionShown);
  ASSERT_TRUE(testsupport::waitShown(about)) << "About comes on screen";
  ScreenToPNG(about, testsupport::shotPath("i16_about"));
  about->Close();
  testsupport::settleEvents();  // what the closing posted has run: a window to be deleted is gone
  EXPECT_FALSE(about->IsShown());
  frame->OnAbout(ev);
  // The same pointer as before shows that closing only hid the dialog and that the second call
  // showed it again instead of building another.
  EXPECT_EQ(testsupport::findChild<AboutDialog>(frame), about);
  EXPECT_TRUE(about->IsShown());
  frame->Destroy();
}

TEST(MainGUI, FeedbackResultsBecomeTheirMessages) {
  struct Case {
    int result;
    std::vector<std::string> titles;  // every dialog that opened, in order
  };
  // The form's result decides what follows: 1 brings a success box, -1 an error box, and 0 nothing
  // beyond the form itself.
  const Case cases[] = {
      {1, {"Send Feedback to Quillmont", "Success"}},
      {0, {"Send Feedback to Quillmont"}},
      {-1, {"Send Feedback to Quillmont", "Error"}},
  };
  for (const Case& c : cases) {
    auto* frame = new TableFrame({row({"&File"})});
    frame->init();
    testsupport::ModalAnswers answers;
    // Answers the feedback form in place of a user: the value returned becomes the form's result,
    // so nothing is filled in.
    answers.respond([&](wxDialog& d) {
      EXPECT_EQ(d.GetParent(), frame);  // the form opens over the frame
      return c.result;
    });
    // Queued after the form's response, because the message box opens second. A result of 0 opens
    // none and so needs no answer.
    if (c.result != 0) answers.answer(wxID_OK);  // the message box
    wxCommandEvent ev;
    frame->OnFeedback(ev);
    std::vector<std::string> titles;
    for (const auto& s : answers.shown()) titles.push_back(s.title);
    EXPECT_EQ(titles, c.titles) << c.result;
    if (c.result == -1) {
      // The translation folds the text into the program's line width.
      EXPECT_EQ(answers.shown().back().message,
                _("There was an error sending your feedback.\nPlease check your internet connection and try again."));
    }
    frame->Destroy();
  }
}

// The debug console: its command language over registered objects, the real
// console window typed into as a developer does, and the controller that makes,
// shows, refuses and removes it.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "support/PrintCapture.h"
#include "support/ScopedEdition.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/controller/ConnectionController.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/widgets/AboutDialog.h"
#include "toolkit/widgets/MainGUI.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/shell/ShellGUI.h"

using namespace vellkit;
using Lines = std::vector<std::string>;

namespace {

// An object with two fields and three operations, one of which fails.
class Pump : public NamedOperations {
 public:
  // The getters and operations capture this, so they act on this very object and see whatever rate
  // and runs hold at the moment they are called, not what they held at registration.
  Pump() {
    addField("rate", [this] { return std::to_string(rate); });
    addField("state", [this] { return std::string(runs ? "running" : "idle"); });
    // Counting up instead of setting a flag lets a test tell one call from two; the state field
    // reads any count other than 0 as running.
    addOperation("start", [this](wxCommandEvent&) { ++runs; });
    addOperation("stop", [this](wxCommandEvent&) { runs = 0; });
    // The exception must not escape the console: its text comes back inside the answer, as
    // "pump.jam failed: valve stuck".
    addOperation("jam", [](wxCommandEvent&) -> void { throw std::runtime_error("valve stuck"); });
  }
  int rate = 12;
  int runs = 0;
};

// An object with nothing to show.
class Empty : public NamedOperations {};

// A command table over two objects it does not own. The registered lambdas point into this struct,
// so it must stay in place while commands is used; commands is declared last and is therefore
// destroyed before the objects it reaches.
struct Objects {
  Pump pump;
  Empty empty;
  bool pumpAlive = true;
  ShellCommands commands;
  Objects() {
    // Objects are registered as lookups, not as pointers. A null result means the object has gone,
    // and clearing pumpAlive is how a test makes that happen without destroying pump.
    commands.addObject("pump", [this]() -> NamedOperations* { return pumpAlive ? &pump : nullptr; });
    commands.addObject("empty", [this]() -> NamedOperations* { return &empty; });
  }
};

// The help answer is compared line by line with this list, blanks included, so a new command or a
// reworded line has to be changed here too.
const Lines kHelp{
    "Commands:",
    "  list           the names of the live objects",
    "  show NAME      the fields and operations of NAME",
    "  run NAME.OP    runs the operation OP of NAME once",
    "  help           this list",
};

std::string text(wxTextCtrl* ctrl) { return fromWx(ctrl->GetValue()); }

}  // namespace

// Compares the whole answer to each line, so an extra or lost line fails as much as a wrong word.
// Every mistake must be answered with text that tells the user what to type instead.
TEST(ShellCommands, AnswerEachCommandAndNameTheMistake) {
  struct Case {
    const char* line;
    Lines answer;
  };
  // The table fixes the grammar. Blank input gets no answer, blanks around a command are dropped,
  // and the number of words must be exact. Command words are case-sensitive. The argument of run
  // needs text on both sides of the dot, so "pump." and ".start" get the usage line while
  // "pump.flush" gets as far as the operation lookup. Operations are listed by name, not in the
  // order they were added: jam comes first though it was added last.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"help", kHelp},
      {"list", {"pump", "empty"}},
      {"  list  ", {"pump", "empty"}},
      {"show pump", {"pump:", "  rate = 12", "  state = idle", "  operations: jam, start, stop"}},
      {"show empty", {"empty:", "  operations: none"}},
      {"show pumps", {"No object named \"pumps\". Type list for the names."}},
      {"run pump.jam", {"pump.jam failed: valve stuck"}},
      {"run pump.flush", {"pump has no operation \"flush\". Type show pump for its operations."}},
      {"run tank.start", {"No object named \"tank\". Type list for the names."}},
      {"run pump", {"Usage: run NAME.OP"}},
      {"run pump.", {"Usage: run NAME.OP"}},
      {"run .start", {"Usage: run NAME.OP"}},
      {"run pump.start now", {"Usage: run NAME.OP"}},
      {"show", {"Usage: show NAME"}},
      {"show pump empty", {"Usage: show NAME"}},
      {"list pump", {"Usage: list"}},
      {"help me", {"Usage: help"}},
      {"pump.start()", {"Unknown command \"pump.start()\". Type help for the commands."}},
      {"LIST", {"Unknown command \"LIST\". Type help for the commands."}},
  };
  for (const Case& c : cases) {
    // Fresh objects for each line keep the cases independent of one another and of their order in
    // the table.
    Objects o;
    EXPECT_EQ(o.commands.execute(c.line), c.answer) << "line: \"" << c.line << "\"";
    // None of these lines may start the pump. "run pump.start now" names a real operation, yet the
    // extra word must refuse it before anything runs.
    EXPECT_EQ(o.pump.runs, 0) << c.line;
  }
}

// Follows one object through a run, a field change and its disappearance, all against the same
// command table, so an answer remembered from an earlier command would show.
TEST(ShellCommands, RunCallsTheOperationOnceAndShowReadsTheFieldsNow) {
  Objects o;
  EXPECT_EQ(o.commands.execute("run pump.start"), Lines{"Ran pump.start."});
  EXPECT_EQ(o.pump.runs, 1);
  // The field was registered when rate was 12; the 40 in the next answer proves that show calls
  // the getter again.
  o.pump.rate = 40;
  EXPECT_EQ(o.commands.execute("show pump"),
            (Lines{"pump:", "  rate = 40", "  state = running", "  operations: jam, start, stop"}));
  // An object that has gone is neither listed nor reachable.
  o.pumpAlive = false;
  EXPECT_EQ(o.commands.execute("list"), Lines{"empty"});
  // The same line that worked above now fails at the object lookup, and the count below stays at
  // 1: a gone object's operation is not called through an old pointer.
  EXPECT_EQ(o.commands.execute("run pump.start"), Lines{"No object named \"pump\". Type list for the names."});
  EXPECT_EQ(o.pump.runs, 1);
}

TEST(ShellGUI, TypedCommandsAreAnsweredInTheOutput) {
  Objects o;
  // A wxWidgets top-level window is ended with Destroy() and not with delete, so a plain pointer
  // is held here.
  auto* shell = new ShellGUI();
  // The lookup holds o by reference. That works because o is declared first and the console is
  // destroyed, with its events settled, before the test returns.
  shell->commands().addObject("pump", [&o]() -> NamedOperations* { return &o.pump; });
  EXPECT_EQ(fromWx(shell->GetTitle()), "Logvane Shell");
  EXPECT_EQ(shell->GetSize(), wxSize(750, 525));
  EXPECT_EQ(fromWx(shell->GetStatusBar()->GetStatusText()), ShellCommands::banner());
  // The banner stands in the output before anything is typed, so the full transcript compared
  // further down has to begin with it.
  EXPECT_EQ(text(shell->output()), ShellCommands::banner() + "\n");
  EXPECT_TRUE(shell->output()->GetFont().IsFixedWidth());
  EXPECT_FALSE(shell->output()->IsEditable());

  // Keyboard focus can be checked only once the window is really on the screen and its first
  // events have been handled.
  testsupport::showAndSettle(shell);
  EXPECT_EQ(wxWindow::FindFocus(), shell->input()) << "typing goes to the command line";
  // Simulated keys go to whichever window has the focus, so the command line is given it again
  // before each line is typed.
  const auto enter = [&](const std::string& line) {
    testsupport::focusOn(shell->input());
    testsupport::typeText(line);
    testsupport::pressKey(WXK_RETURN);
  };
  enter("list");
  enter("run pump.start");
  enter("show pump");
  enter("show valve");
  EXPECT_EQ(o.pump.runs, 1);
  EXPECT_EQ(text(shell->input()), "") << "the command line is emptied after Enter";
  // Each command is echoed after "> " and its answer follows on lines of its own. The state reads
  // running because the run two commands earlier raised runs from 0 to 1, while rate is still the
  // initial 12.
  EXPECT_EQ(text(shell->output()), ShellCommands::banner() +
                                       "\n"
                                       "> list\n"
                                       "pump\n"
                                       "> run pump.start\n"
                                       "Ran pump.start.\n"
                                       "> show pump\n"
                                       "pump:\n"
                                       "  rate = 12\n"
                                       "  state = running\n"
                                       "  operations: jam, start, stop\n"
                                       "> show valve\n"
                                       "No object named \"valve\". Type list for the names.\n");
  // Typed after the exact comparison, so it only adds text for the picture and does not change the
  // transcript checked above.
  enter("help");
  ScreenToPNG(shell, testsupport::shotPath("a16_shell"));

  // Closing hides the console; it comes back as it was.
  shell->Close();
  // Closing a frame destroys it by default in wxWidgets. This window must only hide, or the shell
  // pointer used below would dangle and the earlier output would be lost.
  testsupport::pumpUntil([&] { return !shell->IsShown(); });
  testsupport::settleEvents();
  EXPECT_FALSE(shell->IsShown());
  EXPECT_FALSE(shell->IsBeingDeleted());
  testsupport::showAndSettle(shell);
  EXPECT_NE(text(shell->output()).find("> show valve"), std::string::npos);
  // Unlike Close(), this ends the window. Deletion of a top-level window is put off until events
  // run, so they are settled here while o still exists.
  shell->Destroy();
  testsupport::settleEvents();
}

namespace {

class Frame : public MainGUI {
 public:
  // Supplies fixed program details and a small size, so that tests can make a main window without
  // arguments. "Shell Test" is the title looked for later in the window's fields.
  Frame() : MainGUI({"Shell Test", "ShellTest", "", "", "Orvath.png"}, nullptr, wxID_ANY, {}, wxDefaultPosition,
                    wxSize(400, 300), wxDEFAULT_FRAME_STYLE) {}
};

// The process-wide console factory, restored after each test.
struct FactoryScope {
  // The factory is static state of ConnectionController, so both branches set it outright and
  // nothing depends on what an earlier test left behind.
  explicit FactoryScope(bool withConsole) {
    if (withConsole)
      installShellGUI();
    else
      ConnectionController::setShellFactory({});
  }
  // Sets an empty factory and not the one found at construction, so an inner scope would leave an
  // outer one without its console.
  ~FactoryScope() { ConnectionController::setShellFactory({}); }
};

}  // namespace

// The console is made at its first showing, or hidden beforehand by createShell();
// either way it shows only outside the compliance edition and goes with the window.
// The edition decides, whatever the program's name says.
TEST(ShellGUI, TheConsoleIsMadeHiddenOrAtItsFirstShowingAndShowsOnlyOutsideTheComplianceEdition) {
  constexpr Edition base = Edition::Base, compliance = Edition::Compliance;
  struct Case {
    const char* appname;
    Edition edition;
    bool installed;
    bool shown;
    bool madeBeforehand;  // createShell() before the first showing
  };
  // In every row, shown equals installed and base edition together. "Orvath4Part11", "Orvath" and
  // "KSR Downloader" each appear under both editions, which rules out a decision taken from the
  // name.
  const Case cases[] = {
      {"KSR Downloader", base, true, true, true},        {"Orvath", base, true, true, true},
      {"Orvath4Part11", compliance, true, false, true},  {"Orvath", base, false, false, true},
      {"KSR Downloader", base, true, true, false},       {"Orvath4Part11", compliance, true, false, false},
      {"Orvath", base, false, false, false},             {"Orvath4Part11", base, true, true, true},
      {"Orvath4Part11", base, true, true, false},        {"Orvath", compliance, true, false, true},
      {"KSR Downloader", compliance, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.appname) + (c.edition == compliance ? ", compliance edition" : ", base edition") +
                 (c.madeBeforehand ? ", made beforehand" : ", made when shown"));
    // The edition and the factory are in place before the controller is made, and as locals are
    // undone in reverse order, after the controller has gone.
    testsupport::ScopedEdition playing(c.edition);
    FactoryScope scope(c.installed);
    auto controller = std::make_unique<ConnectionController>();
    controller->appname = c.appname;
    auto* frame = new Frame();
    controller->attachWindow(frame);
    frame->init();
    if (c.madeBeforehand) {
      controller->createShell();
      // Making the console depends only on the factory. In the compliance rows createShell() still
      // makes one, hidden, and it is the showing that is refused later.
      EXPECT_EQ(static_cast<bool>(controller->shell), c.installed);
      if (controller->shell) {
        EXPECT_FALSE(controller->shell->IsShown());
      }
    } else {
      EXPECT_FALSE(controller->shell) << "nothing made before it is asked for";
    }
    // Capturing starts right before OnShell(), so the refusal looked for below can only come from
    // that call or what follows it.
    testsupport::PrintCapture printed;
    controller->OnShell();
    // A refused first showing must not leave a hidden console behind. Rows made beforehand are
    // skipped, since there the console exists even when showing it is refused.
    if (!c.madeBeforehand) {
      EXPECT_EQ(static_cast<bool>(controller->shell), c.shown);
    }
    EXPECT_EQ(controller->shell && controller->shell->IsShown(), c.shown);
    // The message and the window exclude each other: a refusal has to be printed, and a successful
    // showing must not print it.
    EXPECT_EQ(printed.saw("NO SHELL HERE!!!"), !c.shown);
    frame->Destroy();
    // Destroying the window takes effect through events, so they are run until the controller's
    // handle to the console turns empty.
    testsupport::pumpUntil([&] { return !controller->shell; });
    EXPECT_FALSE(controller->shell) << "the console goes with the window";
  }
}

namespace {

/// A controller with its window shown and its console made.
struct LiveConsole {
  // Declared first so that the factory is installed before the constructor body calls
  // createShell(), and removed only after the controller has been destroyed.
  FactoryScope scope{true};
  std::unique_ptr<ConnectionController> controller = std::make_unique<ConnectionController>();
  Frame* frame = new Frame();
  ShellGUI* shell = nullptr;
  LiveConsole() {
    controller->attachWindow(frame);
    frame->init();
    frame->Show();
    controller->createShell();
    // The controller holds the console as a more general type. The cast gives null if none was
    // made or it is of another class, so tests assert on shell before using it.
    shell = dynamic_cast<ShellGUI*>(controller->shell.get());
  }
};

}  // namespace

TEST(ShellGUI, TheConsoleReachesTheLiveControllerAndWindow) {
  LiveConsole live;
  // References to the members of live, not copies. A structured binding has to name every member,
  // which is why scope appears though nothing uses it.
  auto& [scope, controller, frame, shell] = live;
  // Set after the console was made, so finding these values in the answer shows that it reads the
  // live controller.
  controller->appname = "KSR Downloader";
  controller->pretty_appname = "KSR Downloader";
  controller->importQueue = {"/data/a.ksr", "/data/b.ksr"};
  ASSERT_NE(shell, nullptr);
  ShellCommands& commands = shell->commands();
  EXPECT_EQ(commands.execute("list"), (Lines{"controller", "maingui"}));
  const Lines controllerFields = commands.execute("show controller");
  // The whole answer is compared: fields come in name order, and the queue is given as a count, "2
  // waiting", without its paths.
  EXPECT_EQ(controllerFields, (Lines{"controller:", "  appname = KSR Downloader", "  connected = no",
                                     "  importQueue = 2 waiting", "  pretty_appname = KSR Downloader",
                                     "  timerRunning = no", "  usbEvent = no", "  operations: eraseData, viewLog"}));
  const Lines windowFields = commands.execute("show maingui");
  // The window's fields are looked up by content and not by position, so others may be added. This
  // assertion guards the index 0 read that follows.
  ASSERT_GE(windowFields.size(), 2u);
  EXPECT_EQ(windowFields[0], "maingui:");
  EXPECT_NE(std::find(windowFields.begin(), windowFields.end(), "  title = Shell Test"), windowFields.end());
  EXPECT_NE(std::find(windowFields.begin(), windowFields.end(), "  shown = yes"), windowFields.end());

  // A window operation run from the console: About opens once.
  EXPECT_EQ(testsupport::findChild<AboutDialog>(frame), nullptr);
  // Checked from both sides: no About dialog before this line, exactly one after it, so the
  // operation ran once.
  EXPECT_EQ(commands.execute("run maingui.OnAbout"), Lines{"Ran maingui.OnAbout."});
  auto* about = testsupport::findChild<AboutDialog>(frame);
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->IsShown());
  EXPECT_EQ(testsupport::findChildren<AboutDialog>(frame).size(), 1u);

  // Quitting the window from the console: the window and the console both go.
  EXPECT_EQ(commands.execute("run maingui.OnQuit"), Lines{"Ran maingui.OnQuit."});
  // The answer arrives before the window has gone, so events are run until both handles are empty.
  // After that frame, shell and commands refer to destroyed objects and must not be used.
  testsupport::pumpUntil([&] { return !controller->window() && !controller->shell; });
  EXPECT_FALSE(controller->window());
  EXPECT_FALSE(controller->shell);
}

// Long work (a download, an import) shows its status with the main window
// disabled while it lets the window's events run; the console's window stays
// enabled, and an operation typed into it meanwhile is refused instead of running
// inside that work. Once the status is "Ready" again it runs.
TEST(ShellGUI, AnOperationIsRefusedWhileTheMainWindowIsBusy) {
  LiveConsole live;
  auto& [scope, controller, frame, shell] = live;
  ASSERT_NE(shell, nullptr);
  ShellCommands& commands = shell->commands();
  // Publishing a progress status is what disables the main window. The assertion after it matters:
  // with the window still enabled, the refusal below would prove nothing.
  publishStatus(40, "Storing records: 40 of 100");
  ASSERT_FALSE(frame->IsThisEnabled());
  EXPECT_EQ(commands.execute("run maingui.OnAbout"),
            Lines{"maingui.OnAbout not run: the program is busy; run it again once it is ready"});
  EXPECT_EQ(testsupport::findChild<AboutDialog>(frame), nullptr);
  EXPECT_EQ(commands.execute("show maingui").empty(), false) << "what only reads still answers";
  publishReady();
  ASSERT_TRUE(frame->IsThisEnabled());
  // The very command refused above is accepted, so the busy state is looked at on each run and a
  // refusal is not queued or remembered.
  EXPECT_EQ(commands.execute("run maingui.OnAbout"), Lines{"Ran maingui.OnAbout."});
  EXPECT_NE(testsupport::findChild<AboutDialog>(frame), nullptr);
  // Both windows are gone before live is destroyed, so the controller is still there while they
  // close.
  testsupport::destroyAndWait(frame);
  testsupport::pumpUntil([&] { return !controller->shell; });
}

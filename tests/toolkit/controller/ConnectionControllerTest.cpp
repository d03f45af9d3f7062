// The base controller on a real frame: the status topic gates the window and its
// menus on the translated "Ready", the dump progress texts, the firmware report's
// decisions, the deferred file opens under the button lock, and the device erase
// with its paced progress against a simulated meter on a pseudo-terminal.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/eventfilter.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "support/PrintCapture.h"
#include "support/StatusRecorder.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/ScreenPixels.h"
#include "support/gui/UiDriver.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/controller/ConnectionController.h"
#include "toolkit/widgets/GuiHooks.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Bus.h"

using namespace vellkit;

namespace {

class TestWindow : public MainGUI {
 public:
  TestWindow() : MainGUI({"Controller Test", "Test", "", "", ""}, nullptr, wxID_ANY, {}, wxDefaultPosition,
                         wxSize(500, 300), wxDEFAULT_FRAME_STYLE) {}
  std::vector<MenuTableRow> getMenuText() override {
    auto noop = [](wxCommandEvent&) {};
    return {{{"&File"}, noop, {}}, {{"Open", ""}, noop, {}}, {{"&Edit"}, noop, {}}, {{"Copy", ""}, noop, {}}};
  }
  bool tryButtonLock() override {
    if (locked) return false;
    locked = true;
    return true;
  }
  void releaseButtonLock() override { locked = false; }
  void OnToggleConnection() override { ++toggles; }
  void RefreshCommPortChoice() override { ++refreshes; }
  void BuildTooltip(const std::any& m) override { tooltips.push_back(std::any_cast<std::string>(m)); }

  bool locked = false;
  int toggles = 0;
  int refreshes = 0;
  std::vector<std::string> tooltips;
};

class TestController : public ConnectionController {
 public:
  TestController() {
    pretty_appname = "Test Utility";
    boxes.askyesno = [this](const std::string& t, const std::string& m) {
      asked.push_back(t + "|" + m);
      return yes;
    };
    boxes.showinfo = [this](const std::string& t, const std::string& m) { infos.push_back(t + "|" + m); };
    boxes.showerror = [this](const std::string& t, const std::string& m) { errors.push_back(t + "|" + m); };
    openDownload = [this](const std::string& a) {
      downloads.push_back(a);
      return true;
    };
  }
  void open(const std::string& path) override {
    opened.push_back(path);
    openedWhileLocked.push_back(window() && static_cast<TestWindow*>(window())->locked);
  }
  bool yes = false;
  std::vector<std::string> asked, infos, errors, downloads, opened;
  std::vector<bool> openedWhileLocked;
};

struct Pair {
  TestController ctl;
  TestWindow* win = new TestWindow;
  Pair() {
    ctl.attachWindow(win);
    win->init();
    win->Show();
  }
  ~Pair() {
    stopPacer();
    if (win) win->Destroy();
    wxYield();
  }
  // Without the window system's hooks the pacer's statuses run on its own thread,
  // so a test ends it before it takes the hooks away.
  void stopPacer() {
    ctl.timerRunning = false;
    ctl.joinPacer();
  }
  bool topEnabled() const {
    wxMenuBar* bar = win->GetMenuBar();
    bool all = true;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) all &= bar->IsEnabledTop(i);
    return all;
  }
  bool topDisabled() const {
    wxMenuBar* bar = win->GetMenuBar();
    bool none = true;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) none &= !bar->IsEnabledTop(i);
    return none;
  }
};

using testsupport::pumpUntil;

}  // namespace

TEST(ConnectionController, OnlyTheTranslatedReadyEnablesTheWindowAndItsMenus) {
  Pair p;
  struct Case {
    double percent;
    std::string text;
    bool enabled;
    int gauge;
  };
  const Case cases[] = {
      {40.7, "Downloading...", false, 40},
      {0, readyText(), true, 0},
      {12, readyText() + " ", false, 12},
      {100, "ready", false, 100},
      {0, readyText(), true, 0},
  };
  for (const Case& c : cases) {
    publishStatus(c.percent, c.text);  // through the topic, as every sender does
    EXPECT_EQ(p.win->IsEnabled(), c.enabled) << "'" << c.text << "'";
    EXPECT_TRUE(c.enabled ? p.topEnabled() : p.topDisabled()) << "'" << c.text << "'";
    EXPECT_EQ(fromWx(p.win->sb()->GetStatusText(0)), "Status:  " + c.text);
    EXPECT_EQ(p.win->sb()->gauge()->GetValue(), c.gauge);
  }
}

namespace {

/// Notes the windows of a top-level window that paint while it lives.
struct PaintsOf : wxEventFilter {
  wxWindow* top;
  std::vector<wxWindow*> painted;
  explicit PaintsOf(wxWindow* w) : top(w) { wxEvtHandler::AddFilter(this); }
  ~PaintsOf() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& e) override {
    if (e.GetEventType() == wxEVT_PAINT)
      if (auto* w = dynamic_cast<wxWindow*>(e.GetEventObject()); w && wxGetTopLevelParent(w) == top)
        painted.push_back(w);
    return Event_Skip;
  }
};

int distance(const wxColour& a, const wxColour& b) {
  return std::abs(a.Red() - b.Red()) + std::abs(a.Green() - b.Green()) + std::abs(a.Blue() - b.Blue());
}

}  // namespace

// A status that changes what the window shows is on the screen before the call
// returns, text and gauge alike, without a turn of the events (work on the
// window's thread shows its progress so), and only the status bar is painted for
// it: the rest of the window (here a panel beside it) shows nothing a status
// changes. The same status again paints nothing.
TEST(ConnectionController, AStatusPaintsTheStatusBarAtOnceAndNothingElse) {
  Pair p;
  // Something beside the bar that a repaint of the whole window would reach.
  auto* panel = new wxPanel(p.win, wxID_ANY);
  int panelPaints = 0;
  panel->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
    wxPaintDC dc(panel);
    ++panelPaints;
  });
  p.win->SendSizeEvent();
  testsupport::showAndSettle(p.win);
  ASSERT_GT(panelPaints, 0) << "the panel paints when the window does";
  ProgressStatusBar* sb = p.win->sb();
  vellkit::StatusGauge* gauge = sb->gauge();
  const wxSize size = gauge->GetClientSize();
  ASSERT_GT(size.x, 40);
  wxRect field;
  ASSERT_TRUE(sb->GetFieldRect(0, field));
  const auto shownText = [&] { return testsupport::shownImage(sb).GetSubImage(field); };
  const auto sameImage = [](const wxImage& a, const wxImage& b) {
    return a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
  };
  // The gauge's colour at a fraction of its width.
  const auto at = [&](double fraction) {
    return testsupport::shownColour(gauge, wxPoint(static_cast<int>(size.x * fraction), size.y / 2));
  };
  const struct {
    double percent;
    std::string text;
    bool paints;
  } cases[] = {
      {0, "Working...", true},  {0, "Working...", false},  {50, "Working...", true},
      {50, "Working...", false}, {50, "Still working...", true}, {90, "Still working...", true},
      {0, readyText(), true},    {0, readyText(), false},
  };
  std::string lastText = fromWx(sb->GetStatusText(0));
  for (const auto& c : cases) {
    // What the last case left to repaint (the window greyed or enabled again) is
    // painted before: this case's paints are its own.
    testsupport::settleEvents();
    const wxImage textBefore = shownText();
    const int panelBefore = panelPaints;
    PaintsOf paints(p.win);
    publishStatus(c.percent, c.text);  // no turn of the events before the checks
    const std::string what = std::to_string(c.percent) + " '" + c.text + "'";
    EXPECT_EQ(!paints.painted.empty(), c.paints) << what;
    for (wxWindow* w : paints.painted)
      EXPECT_TRUE(w == sb || w->GetParent() == sb) << what << ": painted " << w->GetClassInfo()->GetClassName();
    EXPECT_EQ(panelPaints, panelBefore) << what;
    EXPECT_EQ(fromWx(sb->GetStatusText(0)), "Status:  " + c.text);
    EXPECT_EQ(gauge->GetValue(), static_cast<int>(c.percent));
    EXPECT_EQ(p.win->IsEnabled(), c.text == readyText());
    // What the screen shows now: the new text where it differs, and the gauge
    // filled up to the new value (done on the left, to do on the right).
    if ("Status:  " + c.text != lastText) {
      EXPECT_FALSE(sameImage(textBefore, shownText())) << what << ": the text on the screen is the old one";
    }
    if (c.percent > 0) {
      EXPECT_GT(distance(at(c.percent / 200), at((100 + c.percent) / 200)), 60) << what << ": the gauge shows no fill";
      EXPECT_LT(distance(at(c.percent / 200), at(c.percent / 100 - 0.05)), 30) << what << ": the fill stops short";
    } else {
      EXPECT_LT(distance(at(0.1), at(0.9)), 30) << what << ": an empty gauge is one colour";
    }
    lastText = "Status:  " + c.text;
  }
}

// The gauge fills as the work goes on while the window is disabled for it: its
// left part, done, shows another colour than its right part, still to do.
TEST(ConnectionController, TheGaugeFillsWhileTheWindowWaits) {
  Pair p;
  testsupport::showAndSettle(p.win);
  vellkit::StatusGauge* gauge = p.win->sb()->gauge();
  const wxSize size = gauge->GetClientSize();
  ASSERT_GT(size.x, 40);
  const wxPoint done(size.x / 8, size.y / 2), toDo(size.x * 7 / 8, size.y / 2);
  auto contrast = [&] {
    return distance(testsupport::shownColour(gauge, done), testsupport::shownColour(gauge, toDo));
  };
  publishStatus(0, "Downloading...");
  testsupport::settleEvents();
  EXPECT_LT(contrast(), 30) << "an empty gauge is one colour";
  publishStatus(60, "Downloading 6 of 10");
  EXPECT_FALSE(p.win->IsEnabled());
  EXPECT_TRUE(testsupport::pumpUntil([&] { return contrast() > 60; }))
      << "done " << testsupport::shownColour(gauge, done).GetAsString(wxC2S_HTML_SYNTAX) << ", to do "
      << testsupport::shownColour(gauge, toDo).GetAsString(wxC2S_HTML_SYNTAX);
  testsupport::snapshot(p.win, "status-gauge-60");
  publishStatus(0, readyText());
}

TEST(ConnectionController, AStatusAfterTheWindowBeganToCloseDoesNothing) {
  Pair p;
  publishStatus(0, "Working...");
  p.win->Destroy();  // closing: deleted at the next idle time
  publishStatus(0, readyText());
  EXPECT_EQ(fromWx(p.win->sb()->GetStatusText(0)), "Status:  Working...");
  p.win = nullptr;
  EXPECT_TRUE(testsupport::pumpUntil([&] { return p.ctl.window() == nullptr; }))
      << "the controller lets go of the window once it is deleted";
  publishStatus(0, readyText());  // the window is gone: nothing to touch
}

TEST(ConnectionController, DumpProgressTexts) {
  struct Case {
    double percent, eta;
    std::pair<long, long> ratio;
    double shown;
    const char* text;
  };
  const Case cases[] = {
      {5.0, 0.4, {1, 100}, 9.5, "Downloading 1 of 100 (1 second remaining)"},
      {50, 59.5, {50, 100}, 50, "Downloading 50 of 100 (1 minute, 0 seconds remaining)"},
      {50, 3725, {5, 10}, 50, "Downloading 5 of 10 (62 minutes, 5 seconds remaining)"},
      {50, 90000, {5, 10}, 50, "Downloading 5 of 10 (1500 minutes, 0 seconds remaining)"},
      {100, 2.5, {10, 10}, 95, "Downloading 10 of 10 (3 seconds remaining)"},
      {0, 61, {0, 10}, 5, "Downloading 0 of 10 (1 minute, 1 second remaining)"},
      {10, -3, {1, 10}, 14, "Downloading 1 of 10 (1 second remaining)"},
  };
  for (const Case& c : cases) {
    DumpProgress d = dumpProgress(c.percent, c.eta, c.ratio);
    EXPECT_DOUBLE_EQ(d.percent, c.shown) << c.text;
    EXPECT_EQ(d.text, c.text);
  }
  // The callback publishes it, and the gauge shows the whole part.
  Pair p;
  testsupport::StatusRecorder statuses;
  p.ctl.progressBarCallback(5.0, 0.4, {1, 100});
  ASSERT_EQ(statuses.messages.size(), 1u);
  EXPECT_DOUBLE_EQ(statuses.messages[0].percent, 9.5);
  EXPECT_EQ(p.win->sb()->gauge()->GetValue(), 9);
}

TEST(ConnectionController, FirmwareReportDecisions) {
  EXPECT_EQ(firmwareVersionText(123), "1.23");
  EXPECT_EQ(firmwareVersionText(5), "5.");
  struct Case {
    const char* what;
    long firmware, minVer, latest;
    bool verbose, yes;
    bool result;
    const char* asked;  // part of the question, or nullptr
    const char* info;   // part of the message, or nullptr
    bool downloaded;
  };
  const Case cases[] = {
      {"too old, No", 100, 120, 123, false, false, false, "is out of date and incompatible with Test Utility", nullptr,
       false},
      {"too old, Yes", 100, 120, 123, true, true, false, "Version 1.23 is now available", nullptr, true},
      {"usable, quiet", 121, 120, 123, false, true, true, nullptr, nullptr, false},
      {"unknown latest", 121, 120, 0, true, false, true, nullptr, "Unable to check for a newer firmware.", false},
      {"newer available, Yes", 121, 120, 123, true, true, true, "a newer one, 1.23, is available", nullptr, true},
      {"newer available, No", 121, 120, 123, true, false, true, "a newer one, 1.23", nullptr, false},
      {"latest", 123, 120, 123, true, false, true, nullptr, "Your firmware (1.23) is the latest available.", false},
      {"newer than published", 130, 120, 123, true, false, true, nullptr,
       "Your firmware (1.30) is newer than the latest that is publicly available.", false},
  };
  for (const Case& c : cases) {
    Pair p;
    p.ctl.yes = c.yes;
    std::string text = firmwareVersionText(c.firmware);
    bool r = p.ctl.reportFirmware(text, c.firmware, c.minVer, c.latest, "https://www.quillmont.com/fw.bin", c.verbose);
    EXPECT_EQ(r, c.result) << c.what;
    if (c.asked) {
      ASSERT_EQ(p.ctl.asked.size(), 1u) << c.what;
      EXPECT_NE(p.ctl.asked[0].find("Firmware Status|"), std::string::npos);
      EXPECT_NE(p.ctl.asked[0].find(c.asked), std::string::npos) << p.ctl.asked[0];
    } else {
      EXPECT_TRUE(p.ctl.asked.empty()) << c.what;
    }
    if (c.info) {
      ASSERT_EQ(p.ctl.infos.size(), 1u) << c.what;
      EXPECT_EQ(p.ctl.infos[0], std::string("Firmware Status|") + c.info);
    } else {
      EXPECT_TRUE(p.ctl.infos.empty()) << c.what;
    }
    EXPECT_EQ(p.ctl.downloads.size(), c.downloaded ? 1u : 0u) << c.what;
    EXPECT_EQ(p.win->toggles, c.downloaded ? 1 : 0) << c.what << ": the link is closed before the download";
  }
}

TEST(ConnectionController, QueuedOpensWaitForTheButtonLockAndRunTheLatestFirst) {
  Pair p;
  p.win->locked = true;  // a tool command runs
  bus().publish("OpenFile", std::string("/data/first.ksr"));
  bus().publish("OpenFile", std::string("/data/second.ksr"));
  p.ctl.openQueued();
  EXPECT_TRUE(p.ctl.opened.empty());
  EXPECT_EQ(p.ctl.importQueue.size(), 2u);
  EXPECT_TRUE(p.win->locked) << "only the holder releases the lock";

  p.win->locked = false;
  p.ctl.openQueued();
  EXPECT_EQ(p.ctl.opened, (std::vector<std::string>{"/data/second.ksr", "/data/first.ksr"}));
  EXPECT_EQ(p.ctl.openedWhileLocked, (std::vector<bool>{true, true}));
  EXPECT_FALSE(p.win->locked);
  EXPECT_TRUE(p.ctl.importQueue.empty());
}

TEST(ConnectionController, UsbNoticesAndHoverAreHandedToTheWindow) {
  Pair p;
  bus().publish("UsbDeviceConnectionChange");
  bus().publish("BuildTooltip", std::string("point"));
  EXPECT_EQ(p.win->refreshes, 1);
  EXPECT_EQ(p.win->tooltips, (std::vector<std::string>{"point"}));
}

TEST(ConnectionController, EraseShowsPacedProgressAndEndsReady) {
  struct Case {
    const char* what;
    std::string reply;  // empty: the meter stays silent
    const char* error;
    const char* info;
  };
  const Case cases[] = {
      {"OK", "OK", nullptr, "Erase Complete|Done erasing data"},
      {"ERROR", "ERROR", "Communications error|Erase failed!", nullptr},
  };
  for (const Case& c : cases) {
    testsupport::LinkRig rig;
    installGuiHooks();  // after the rig, which takes the yield away when it ends
    rig.configure([&](sim::MeterModel& m) {
      m.eraseDelayMs = 300;
      if (c.reply != "OK") m.overrides["erase -y"] = c.reply;
    });
    Pair p;
    p.ctl.comm = rig.link();
    p.ctl.yes = true;
    testsupport::StatusRecorder statuses;
    p.ctl.eraseData();
    ASSERT_EQ(p.ctl.asked.size(), 1u);
    EXPECT_EQ(p.ctl.asked[0], "Confirm Erase|Are you sure you want to erase the data on the device?");
    EXPECT_FALSE(p.ctl.timerRunning);
    EXPECT_TRUE(pumpUntil([&] { return !statuses.messages.empty() && statuses.messages.back().text == readyText() &&
                                       p.win->IsEnabled(); }))
        << c.what;
    int erasing = 0;
    for (const auto& m : statuses.messages) erasing += m.text == "Erasing...";
    EXPECT_GT(erasing, 0) << c.what << ": progress shows while the meter works";
    EXPECT_EQ(p.ctl.errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    EXPECT_EQ(p.ctl.infos, c.info ? std::vector<std::string>{c.info} : std::vector<std::string>{});
    p.ctl.comm->close();
  }
  removeGuiHooks();
}

TEST(ConnectionController, AFailingEraseStillStopsThePacer) {
  testsupport::LinkRig rig;
  installGuiHooks();
  auto link = rig.link();
  rig.configure([](sim::MeterModel& m) { m.silentCommands.insert("erase -y"); });
  Pair p;
  p.ctl.comm = link;
  p.ctl.eraseSeconds = 300;  // far longer than the test waits
  testsupport::StatusRecorder statuses;
  EXPECT_ANY_THROW(p.ctl.doErase());
  EXPECT_FALSE(p.ctl.timerRunning);
  EXPECT_TRUE(pumpUntil([&] { return !statuses.messages.empty() && statuses.messages.back().text == readyText(); }))
      << "the window is not left on \"Erasing...\"";
  link->close();
  p.stopPacer();
  removeGuiHooks();
}

TEST(ConnectionController, ASecondEraseWhileOneRunsIsRefusedAtOnce) {
  testsupport::LinkRig rig;
  installGuiHooks();
  rig.configure([](sim::MeterModel& m) { m.eraseDelayMs = 600; });
  Pair p;
  p.ctl.comm = rig.link();
  p.ctl.eraseSeconds = 5;  // the pacer runs through the whole erase
  bool nestedRan = false, nestedThrew = false, pacedOn = false, secondPacer = true;
  // The call holds references into this test: should it still be queued when the
  // test ends, it must do nothing.
  auto alive = std::make_shared<bool>(true);
  wxTheApp->CallAfter([&, during = std::weak_ptr<bool>(alive)] {
    if (during.expired()) return;
    // Asked for again while the device erases, from the window system's events.
    try {
      p.ctl.doErase();
    } catch (const std::exception&) {
      nestedThrew = true;
    }
    secondPacer = p.ctl.startBackgroundTimer(5);
    pacedOn = p.ctl.timerRunning;
    nestedRan = true;
  });
  p.ctl.doErase();
  EXPECT_TRUE(nestedRan) << "the second erase was not asked for during the first";
  alive.reset();
  EXPECT_FALSE(nestedThrew);
  EXPECT_TRUE(pacedOn) << "the refused erase stopped the first one's progress";
  EXPECT_FALSE(secondPacer);
  EXPECT_EQ(p.ctl.errors,
            std::vector<std::string>{"Erase|An erase is already running. Please wait until it has finished."});
  EXPECT_EQ(p.ctl.infos, std::vector<std::string>{"Erase Complete|Done erasing data"});
  EXPECT_EQ(rig.sim->count("erase -y"), 1);
  p.ctl.comm->close();
  p.stopPacer();
  removeGuiHooks();
}

TEST(ConnectionController, AnEraseEndsWhenTheDeviceAnswersThoughTheWindowLagsBehindTheProgress) {
  testsupport::LinkRig rig;
  installGuiHooks();
  rig.configure([](sim::MeterModel& m) { m.eraseDelayMs = 200; });
  Pair p;
  p.ctl.comm = rig.link();
  p.ctl.eraseSeconds = 30;  // the progress would run far longer than the device needs
  // Every status takes the window longer than the pacer's step between two.
  auto slowWindow = bus().subscribe(kPublishStatusTopic, [](const std::any&) { wxMilliSleep(25); });
  wxStopWatch took;
  p.ctl.doErase();
  EXPECT_LT(took.Time(), 15000) << "the erase waited for the progress to run out";
  EXPECT_EQ(p.ctl.infos, std::vector<std::string>{"Erase Complete|Done erasing data"});
  EXPECT_EQ(rig.sim->count("erase -y"), 1);
  p.ctl.comm->close();
  p.stopPacer();
  removeGuiHooks();
}

TEST(ConnectionController, APacerWithoutTheFlagStartsNothing) {
  Pair p;
  testsupport::PrintCapture printed;
  EXPECT_TRUE(p.ctl.startBackgroundTimer(15));
  ASSERT_FALSE(printed.lines.empty());
  EXPECT_EQ(printed.lines.back(), "Timer was never running!");
}

TEST(ConnectionController, LostConnectionDisconnectsOnlyAnOpenLink) {
  Pair p;
  testsupport::PrintCapture printed;
  p.ctl.lostConnection(std::any{});
  EXPECT_TRUE(p.ctl.errors.empty());
  EXPECT_TRUE(testsupport::printedHolds(printed, "connection lost due to: Connection was lost!"));
  testsupport::LinkRig rig;
  p.ctl.comm = rig.link();
  p.ctl.lostConnection(std::string("Cable pulled"));
  EXPECT_EQ(p.ctl.errors, std::vector<std::string>{"Lost Connection|Cable pulled"});
  EXPECT_EQ(p.win->toggles, 1);
  p.ctl.comm->close();
}

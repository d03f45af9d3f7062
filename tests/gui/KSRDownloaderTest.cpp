// The analyser controller on a real window with a simulated analyser on a
// pseudo-terminal: window geometry, the connect checks, the keep-alive report and
// the download, erase, quit, the test files and the conflicting first record.
#include "KSRDownloader.h"

#include <sys/stat.h>

#include <deque>
#include <set>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>
#include <nlohmann/json.hpp>

#include "gui/KSRWizard.h"
#include "model/Stages.h"
#include "support/AnalyserModel.h"
#include "support/CalvaneModel.h"
#include "support/LoggerModel.h"
#include "support/PrintCapture.h"
#include "support/SimInstrument.h"
#include "support/TestEnv.h"
#include "support/gui/UiDriver.h"
#include "toolkit/app/Preferences.h"
#include "toolkit/comm/LinkFactory.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/SerialCommKSR.h"
#include "toolkit/widgets/ButtonPanel.h"
#include "toolkit/frames/ConnectionGUI.h"
#include "toolkit/widgets/GuiHooks.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/RunTemp.h"

using namespace orvath;
using namespace vellkit;
namespace fs = std::filesystem;

namespace {

using testsupport::pumpUntil;

/// The ports the next window offers.
std::vector<std::string> gPorts;

/// A connection window that records what the controller asks of it; its save
/// dialog answers from a queue of paths (empty text: cancelled).
class RecordingWindow : public ConnectionGUI, public AnalyserWindow {
 public:
  RecordingWindow(KSRDownloader* c, wxPoint pos, wxSize size)
      : ConnectionGUI(c, {"KSR Test", "KSRTest", "", "", ""}, wxID_ANY, pos, size), ctl(c) {
    // The list is read from gPorts at each call, not copied, so a test can add a port after the
    // window is built.
    listPorts = [](const std::optional<std::string>&) { return gPorts; };
  }
  void updateToolbar(std::optional<bool> running) override {
    // Thrown before anything is drawn or recorded, so a failed update leaves no entry in
    // toolbarFlags.
    if (toolbarFails) throw std::runtime_error("the tool bar could not be drawn");
    ConnectionGUI::updateToolbar();
    toolbarFlags.push_back(running);
  }
  using ConnectionGUI::updateToolbar;
  void UpdateDynamicMenus() override { ++dynamicMenus; }
  void updateMenus(std::optional<bool>) override { ++menus; }
  void ReloadTestList() override { ++testLists; }
  // False comes back in three cases: no path is queued, the queued path is empty, or the save
  // throws. Each call with a queue takes one path from it, whatever the outcome.
  bool OnSaveAsFile(bool rename) override {
    saveDialogs.push_back(rename);
    if (savePaths.empty()) return false;
    std::string path = savePaths.front();
    savePaths.pop_front();
    if (path.empty()) return false;
    try {
      // The real save runs here, so the file is written and the open test moves to its new path as
      // it would from a real dialog.
      ctl->save(path);
    } catch (const std::exception& e) {
      // The exception ends here, as the caller learns of a failed save through the return value;
      // its text is kept for a test to read.
      saveFailures.push_back(e.what());
      return false;
    }
    return true;
  }
  KSRDownloader* ctl;
  std::vector<std::optional<bool>> toolbarFlags;
  bool toolbarFails = false;
  int dynamicMenus = 0, menus = 0, testLists = 0;
  std::vector<bool> saveDialogs;
  std::deque<std::string> savePaths;
  std::vector<std::string> saveFailures;
};

/// The analyser controller with the recording window and boxes that record.
class TestController : public KSRDownloader {
 public:
  TestController() {
    // Settings are stored under long_name, so a new number for each controller keeps the port and
    // geometry saved by one test out of the next.
    long_name = "KSR Test " + std::to_string(++instances);
    // The recording boxes join title and message with a bar, so one string comparison checks both.
    // They return at once, where a real box would wait for a user.
    boxes.askyesno = [this](const std::string& t, const std::string& m) {
      asked.push_back(t + "|" + m);
      return yes;
    };
    boxes.showinfo = [this](const std::string& t, const std::string& m) { infos.push_back(t + "|" + m); };
    boxes.showerror = [this](const std::string& t, const std::string& m) { errors.push_back(t + "|" + m); };
    analyserBoxes.showwarning = [this](const std::string& t, const std::string& m) { warnings.push_back(t + "|" + m); };
    analyserBoxes.askyesnocancel = [this](const std::string& t, const std::string& m) {
      asked.push_back(t + "|" + m);
      // With no answer queued the result is empty, which means Cancel. A question that a test did
      // not expect therefore neither saves nor discards anything.
      std::optional<bool> a = yesNoCancel.empty() ? std::nullopt : yesNoCancel.front();
      if (!yesNoCancel.empty()) yesNoCancel.pop_front();
      return a;
    };
    linkOptions.timeOut = 0.25;
    linkOptions.timing = testsupport::fastLinkOptions().timing;
    linkOptions.loggerTiming.baudPauseSeconds = 0;
    linkOptions.loggerTiming.guardSeconds = 0.15;
    linkOptions.pingRate = 600;
  }
  ~TestController() override {
    if (MainGUI* w = window()) w->Destroy();
  }
  void createGUIs() override {
    auto [pos, size] = storedGeometry();
    // The toolkit deletes the window after Destroy(), so this class keeps a plain pointer and must
    // not delete it itself.
    win = new RecordingWindow(this, pos, size);
    win->init();
    win->Show();
    createShell();
  }
  // The flag stands in for the firmware check, so the "too old" case can use the ordinary
  // simulated analyser.
  bool isOldDevice() override { return old; }
  // Closing the store and redrawing are counted instead of carried out, which lets the quit tests
  // check that a cancelled quit closed nothing.
  void closeStore() override { ++storeCloses; }
  void updatePlotAndTable(bool, bool) override { ++redraws; }

  static inline int instances = 0;
  RecordingWindow* win = nullptr;
  bool yes = false;
  bool old = false;
  int storeCloses = 0;
  int redraws = 0;
  std::deque<std::optional<bool>> yesNoCancel;
  std::vector<std::string> asked, infos, errors, warnings;
};

std::string statusText(const KSRDownloader& c) {
  // Gives empty text when the window or its status bar is gone, so it can be called at any stage
  // of a test.
  return c.window() && c.window()->sb() ? fromWx(c.window()->sb()->GetStatusText(0)) : "";
}

/// "Status:  Ready".
std::string readyStatus() { return "Status:  " + readyText(); }

/// An analyser running a four-stage DVS test, with three readings waiting.
std::shared_ptr<sim::AnalyserModel> analyser() {
  auto m = std::make_shared<sim::AnalyserModel>();
  // The underscore stands for a blank in the name; the keep-alive test expects "Stored test" in
  // the downloaded record.
  m->test = "Stored_test 2 0.5 10.0 1.25";
  m->stage0 = "4352 0.1 0.9 25 0.05 600 0.01 -1";
  for (int i = 0; i < 4; ++i) {
    m->wizStages.push_back("4352 0.1 0.9 25 0.05 600 0.01 -1");
    m->stages.push_back("4352 0.1 0.9 25 0.05 600 0.01 -1");
  }
  // Record ids run from 1 to 3 and the times go up by 60: the first line begins "1,800000060" and
  // the second "2,800000120".
  for (int i = 1; i <= 3; ++i)
    m->records.push_back(std::to_string(i) + "," + std::to_string(800000000 + i * 60) +
                         ",60,0.7221,986.4,,,17.8310,5,1,1,1,0,0,30,0.0000,0,9,0.000000");
  return m;
}

struct Rig {
  std::shared_ptr<sim::DeviceModel> model;
  std::unique_ptr<sim::SimInstrument> sim;
  std::unique_ptr<TestController> ctl;
  explicit Rig(std::shared_ptr<sim::DeviceModel> m = analyser()) : model(std::move(m)) {
    // The order matters: the instrument must exist before its path can go into gPorts, and gPorts
    // must be filled before init() builds the window that lists the ports.
    sim = std::make_unique<sim::SimInstrument>(model);
    gPorts = {sim->devicePath() + " Simulated analyser"};
    installGuiHooks();
    ctl = std::make_unique<TestController>();
    ctl->init();
  }
  ~Rig() {
    // Taken down in the reverse order: the link is closed while the instrument still exists, then
    // the controller goes. The yield lets pending window events, such as the delayed deletion, run
    // before the hooks are removed.
    ctl->disconnect();
    ctl.reset();
    wxTheApp->Yield(true);
    removeGuiHooks();
  }
  sim::AnalyserModel& ksr() { return static_cast<sim::AnalyserModel&>(*model); }
  template <class F>
  void configure(F&& f) {
    // The change goes through withModel instead of touching the model directly. The cast is
    // unchecked, so the Rig must have been built on an AnalyserModel; the logger and CalvaneModel
    // cases must not call this.
    sim->withModel([&](sim::DeviceModel& m) {
      f(static_cast<sim::AnalyserModel&>(m));
      return 0;
    });
  }
  bool connect() {
    // This is a toggle: called on a Rig that is already connected, it would disconnect and return
    // false.
    ctl->ToggleConnection();
    return ctl->comm != nullptr;
  }
};

}  // namespace

TEST(KSRDownloader, StoredGeometryIsKeptOnTheScreenAndAtLeastTheSmallestSize) {
  struct Case {
    Settings stored;
    wxPoint pos;
    wxSize size;
  };
  // The first row moves x from -40 to 0 and enlarges 500 by 400 to 640 by 480. The second moves
  // just y, from -5 to 0, and keeps its size. The third has nothing stored and gets the default
  // position and 1024 by 600.
  const std::vector<Case> cases = {
      {{{"posx", std::int64_t{-40}}, {"posy", std::int64_t{20}}, {"sizex", std::int64_t{500}}, {"sizey", std::int64_t{400}}},
       {0, 20}, {640, 480}},
      {{{"posx", std::int64_t{30}}, {"posy", std::int64_t{-5}}, {"sizex", std::int64_t{800}}, {"sizey", std::int64_t{700}}},
       {30, 0}, {800, 700}},
      {{}, wxDefaultPosition, {1024, 600}},
  };
  for (const auto& c : cases) {
    // No init() here: the geometry is worked out from the settings alone, so these cases build no
    // window.
    TestController ctl;
    ctl.settings = c.stored;
    auto [pos, size] = ctl.storedGeometry();
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(size, c.size);
  }
  // The window is built there.
  TestController ctl;
  // Saved before init(), which has to read the file itself; the cases above put their values
  // straight into the settings member.
  saveSettings(ctl.long_name, {{"posx", std::int64_t{-40}}, {"posy", std::int64_t{20}},
                               {"sizex", std::int64_t{500}}, {"sizey", std::int64_t{400}}});
  ctl.init();
  ASSERT_TRUE(ctl.window());
  EXPECT_EQ(ctl.window()->GetSize(), wxSize(640, 480));
  // A reverse search limited to position 0 returns 0 exactly when the title starts with this text.
  // The same idiom is used for box titles below.
  EXPECT_EQ(fromWx(ctl.window()->GetTitle()).rfind("KSR Downloader ", 0), 0u);
  EXPECT_EQ(statusText(ctl), readyStatus());
}

TEST(KSRDownloader, ConnectFailuresLeaveThePortClosedAndTheStatusReady) {
  struct Case {
    const char* what;
    // A factory, so that each model is made when its case runs and is handed to a Rig of its own.
    std::function<std::shared_ptr<sim::DeviceModel>()> model;
    std::vector<std::string> targets;
    bool old;
    const char* message;  // of the error box, or of the error thrown
    bool thrown;
  };
  const std::vector<Case> cases = {
      {"a data logger", [] { return std::make_shared<sim::LoggerModel>("Rv30"); }, {"KSR"}, false,
       "Connection Error|Could not find ['KSR'] on specified port!  Found 'Rv30' instead.", false},
      {"an analyser for the water-activity controller", [] { return analyser(); },
       KSRDownloader::waterActivityTargets(), false,
       "Connection Error|Could not find any supported water activity device on specified port!  Found 'KSR' instead.",
       false},
      {"nothing answers", [] {
         auto m = analyser();
         m->silent = true;
         return m;
       }, {"KSR"}, false, "Connection Error|Could not find ['KSR'] on specified port!", false},
      {"too old", [] { return analyser(); }, {"KSR"}, true,
       "Connection Error|The connected device's firmware is too old and is not compatible with this software.\n"
       "Please contact your Calvane representative for further options.",
       false},
      {"an id without a link", [] {
         // This device answers with an id, but no link can be made for it. The error then leaves
         // ToggleConnection as an exception instead of showing a box, and just the first word of
         // the version appears in the text.
         auto m = std::make_shared<sim::CalvaneModel>();
         m->version = "ZZ9 1.0";
         return m;
       }, {"KSR"}, false, "Could not find ['KSR'] on specified port!  Found 'ZZ9' instead.", true},
  };
  for (const auto& c : cases) {
    Rig rig(c.model());
    rig.ctl->targetDevice = c.targets;
    rig.ctl->old = c.old;
    // Stays empty when nothing is thrown, so a case that should throw but does not fails on the
    // comparison with its message.
    std::string thrown;
    try {
      rig.ctl->ToggleConnection();
    } catch (const VellError& e) {
      thrown = e.what();
    }
    EXPECT_EQ(rig.ctl->comm, nullptr) << c.what;
    EXPECT_FALSE(rig.ctl->currentConnected) << c.what;
    EXPECT_EQ(statusText(*rig.ctl), readyStatus()) << c.what;
    if (c.thrown) {
      EXPECT_EQ(thrown, c.message) << c.what;
      EXPECT_TRUE(rig.ctl->errors.empty()) << c.what;
    } else {
      EXPECT_EQ(rig.ctl->errors, std::vector<std::string>{c.message}) << c.what;
    }
    // The port is free: another link opens it at once.
    IdentifyOptions probe;
    // One short try is enough, since the point is whether the port opens. A silent analyser must
    // not make identify throw either, as the "nothing answers" case comes through here too.
    probe.numRetries = 1;
    probe.timeout = 0.1;
    probe.timing = testsupport::fastLinkOptions().timing;
    EXPECT_NO_THROW(identify(rig.sim->devicePath(), probe)) << c.what;
  }
  // No port chosen.
  gPorts.clear();
  // This part has no Rig, because no instrument is wanted, so it installs and removes the hooks
  // itself.
  installGuiHooks();
  TestController ctl;
  ctl.init();
  ctl.ToggleConnection();
  EXPECT_EQ(ctl.errors, std::vector<std::string>{"Connection Error|No communications port is selected!"});
  EXPECT_EQ(statusText(ctl), readyStatus());
  removeGuiHooks();
}

TEST(KSRDownloader, ConnectStoresThePortSetsTheClockAndMakesTheUntitledTest) {
  Rig rig;
  ASSERT_TRUE(rig.connect()) << (rig.ctl->errors.empty() ? "" : rig.ctl->errors[0]);
  // The key is built from the serial number and is not a path; the test gets a path as its key
  // once it is saved.
  const std::string key = "SN-0042-Untitled.ksr";
  EXPECT_EQ(rig.ctl->currentOpen, key);
  EXPECT_EQ(rig.ctl->currentConnected, key);
  ASSERT_EQ(rig.ctl->openFiles.count(key), 1u);
  // A fresh untitled test counts as unchanged, so quitting straight after a connect has nothing to
  // ask about.
  EXPECT_FALSE(rig.ctl->openFiles[key].dirty());
  EXPECT_EQ(rig.ctl->deviceModel, "KSR");
  Settings stored = loadSettings(rig.ctl->long_name);
  // The whole entry is stored, description included, and not just the device path in front of it.
  EXPECT_EQ(std::get<std::string>(stored.at("defaultPort")), gPorts[0]);
  EXPECT_TRUE(rig.ctl->warnings.empty()) << "the clock was set";
  EXPECT_EQ(rig.ctl->win->selectionTxt->text(), "Not Running\nKSR 1.27.21 - SN-0042");
  EXPECT_EQ(statusText(*rig.ctl), readyStatus());
  // Disconnect keeps the test; the next connect of the same analyser reuses it.
  rig.ctl->ToggleConnection();
  EXPECT_EQ(rig.ctl->comm, nullptr);
  EXPECT_FALSE(rig.ctl->currentConnected);
  EXPECT_EQ(rig.ctl->openFiles.count(key), 1u);
}

TEST(KSRDownloader, KeepAliveReportDownloadsAndShowsTheRunningStage) {
  Rig rig;
  ASSERT_TRUE(rig.connect());
  // The report is delivered by hand, so the test does not wait for the keep-alive to send one.
  rig.ctl->updateRecords(AnalyserProgress{1, 3, 1});
  const std::string key = "SN-0042-Untitled.ksr";
  TestRecord& rec = rig.ctl->openFiles[key];
  EXPECT_EQ(rec.data().size(), 3u);
  EXPECT_TRUE(rec.dirty());
  EXPECT_EQ(rec.text("name"), "Stored test");
  EXPECT_EQ(rec.text("dtype"), "DVS");
  // The trailing blanks belong to the key, and the lookup has to spell them the same way.
  EXPECT_EQ(rec.text("wtfactory "), "1.00031");
  EXPECT_EQ(rec.text("wtoffset  "), "0.0012");
  EXPECT_EQ(rec.stages().size(), 4u);
  EXPECT_EQ(rig.ctl->currentTestStage, 1);
  // Stages are counted from zero inside and from one on display: currentTestStage 1 is shown as
  // stage 2 of the four that the model holds.
  EXPECT_EQ(rig.ctl->win->selectionTxt->text(), "Stored test\nStage 2 of 4 (DVS)");
  EXPECT_TRUE(rig.ctl->errors.empty()) << rig.ctl->errors[0];
  EXPECT_TRUE(rig.ctl->comm->keepAlive()) << "the keep-alive runs again";

  // Nothing new: the second download says so, asking only after the last id.
  rig.ctl->download();
  EXPECT_EQ(rig.ctl->infos, std::vector<std::string>{"Nothing to Download|No new records are available for download."});
  // The analyser still holds its three records, so a download that ignored the last stored id
  // would leave six lines here.
  EXPECT_EQ(rig.ctl->openFiles[key].data().size(), 3u);
  EXPECT_TRUE(rig.ctl->comm->keepAlive());
}

// A keep-alive report that fails names itself in words a user reads.
TEST(KSRDownloader, AFailedKeepAliveReportSaysSoInItsTitle) {
  Rig rig;
  ASSERT_TRUE(rig.connect());
  rig.ctl->win->toolbarFails = true;
  rig.ctl->updateRecords(AnalyserProgress{-1, 0, 0});
  // Cleared at once so that later tool bar updates, such as any made while the Rig's destructor
  // disconnects, do not throw.
  rig.ctl->win->toolbarFails = false;
  EXPECT_EQ(rig.ctl->errors, std::vector<std::string>{"Keep-Alive Report Failed|the tool bar could not be drawn"});
  EXPECT_EQ(statusText(*rig.ctl), readyStatus());
}

TEST(KSRDownloader, AReadingThatIsNotANumberFailsTheDownloadAndAppendsNothing) {
  Rig rig;
  ASSERT_TRUE(rig.connect());
  // The second of three records is spoilt, so a valid line comes before it and the check for an
  // empty test shows that a batch goes in whole or not at all. A lenient parser would read 0.7x as
  // 0.7 and let it through.
  rig.configure([](sim::AnalyserModel& m) { m.records[1] = "2,800000120,60,0.7x,986.4,,,17.8,5,1,1,1,0,0,30,0,0,9,0"; });
  rig.ctl->download();
  ASSERT_EQ(rig.ctl->errors.size(), 1u);
  EXPECT_EQ(rig.ctl->errors[0].rfind("download Failed|", 0), 0u) << rig.ctl->errors[0];
  EXPECT_NE(rig.ctl->errors[0].find("line 2"), std::string::npos) << rig.ctl->errors[0];
  EXPECT_TRUE(rig.ctl->openFiles["SN-0042-Untitled.ksr"].data().empty());
  EXPECT_FALSE(rig.ctl->openFiles["SN-0042-Untitled.ksr"].dirty());
  EXPECT_TRUE(rig.ctl->comm->keepAlive()) << "a failed download restarts the keep-alive too";
  EXPECT_EQ(statusText(*rig.ctl), readyStatus());
}

TEST(KSRDownloader, EraseReportsEveryOutcome) {
  struct Case {
    const char* what;
    const char* reply;  // nullptr: the link is gone
    // Exactly one of info and error is set in each row; the null one stands for a list that must
    // stay empty.
    const char* info;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"OK", "OK", "Erase Complete|Done erasing data", nullptr},
      {"ERROR", "ERROR", nullptr, "Communications error|Erase failed!"},
      {"lost link", nullptr, nullptr, "Communications error|Erase failed!\nNo device is connected."},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.connect());
    // Shortened so that the three outcomes do not each take the full erase time.
    rig.ctl->eraseSeconds = 0.2;
    rig.ctl->yes = true;
    if (c.reply)
      rig.configure([&](sim::AnalyserModel& m) { m.overrides["erase -y"] = c.reply; });
    else
      rig.ctl->disconnect();
    rig.ctl->erase();
    // Checked for the lost link as well: the question comes first, and the missing device is
    // reported after the user has agreed.
    EXPECT_EQ(rig.ctl->asked.front(), "Erase ALL data?|Are you sure want erase all your data?") << c.what;
    EXPECT_EQ(rig.ctl->infos, c.info ? std::vector<std::string>{c.info} : std::vector<std::string>{}) << c.what;
    EXPECT_EQ(rig.ctl->errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << c.what;
    // Polled with the event loop running, because the ready text need not be back yet when erase()
    // returns.
    EXPECT_TRUE(pumpUntil([&] { return statusText(*rig.ctl) == readyStatus(); })) << c.what;
  }
}

TEST(KSRDownloader, QuitAsksAboutEveryUnsavedTestAndCancelChangesNothing) {
  Rig rig;
  for (const char* name : {"b.ksr", "a.ksr", "c.ksr"}) {
    TestRecord r = rig.ctl->createEmptyData();
    // Two tests are unsaved and c.ksr is not, so a question about c.ksr would show up in the
    // counts below.
    r.setDirty(std::string(name) != "c.ksr");
    rig.ctl->openFiles[testsupport::makeTestFolder(name) + "/" + name] = r;
  }
  rig.ctl->currentOpen = rig.ctl->openFiles.begin()->first;
  // Puts a settings file on disk, so the cancelled quit can be checked against it byte for byte.
  saveSettings(rig.ctl->long_name, {{"posx", std::int64_t{5}}});
  const std::string settingsFile = getSettingsFile(rig.ctl->long_name);
  const std::string before = readFileBytes(settingsFile);

  // Yes for the first (saved), then Cancel for the second: the program runs on.
  const std::string savedTo = testsupport::makeTestFolder("saved") + "/first.ksr";
  rig.ctl->win->savePaths = {savedTo};
  rig.ctl->yesNoCancel = {true, std::nullopt};
  EXPECT_FALSE(rig.ctl->handleQuit());
  EXPECT_EQ(rig.ctl->asked.size(), 2u);
  EXPECT_EQ(rig.ctl->storeCloses, 0);
  EXPECT_EQ(readFileBytes(settingsFile), before);
  // Cancel stops the quit but does not undo the save that the first answer had already made.
  EXPECT_TRUE(fs::exists(savedTo));
  EXPECT_FALSE(rig.ctl->window()->IsBeingDeleted());

  // No for the one left: the geometry is stored, the store closed, the window goes.
  rig.ctl->asked.clear();
  // One answer is enough for the one unsaved test left. A second question would find the queue
  // empty, count as Cancel and make the quit return false.
  rig.ctl->yesNoCancel = {false};
  EXPECT_TRUE(rig.ctl->handleQuit());
  EXPECT_EQ(rig.ctl->asked.size(), 1u) << "the saved and the unchanged tests are not asked about";
  EXPECT_EQ(rig.ctl->storeCloses, 1);
  Settings after = loadSettings(rig.ctl->long_name);
  EXPECT_TRUE(after.count("sizex"));
  // The window is destroyed with a delay, so the pointer becomes null after events have run and
  // not when handleQuit() returns.
  EXPECT_TRUE(pumpUntil([&] { return rig.ctl->window() == nullptr; }));
}

TEST(KSRDownloader, AFailedStoreCloseIsShownAndTheQuitGoesOn) {
  // Supplies the hooks and the port list; the quit below is made on a second controller.
  Rig rig;
  struct Failing : TestController {
    void closeStore() override { throw FileError("The backup could not be written."); }
  };
  // The same rig with a store whose close fails.
  auto failing = std::make_unique<Failing>();
  failing->init();
  // True although closeStore throws: the failure is shown in a box and does not keep the program
  // open.
  EXPECT_TRUE(failing->handleQuit());
  ASSERT_EQ(failing->errors.size(), 1u);
  EXPECT_NE(failing->errors[0].find("The backup could not be written."), std::string::npos);
}

TEST(KSRDownloader, QuitDuringAPendingDeviceWaitRunsWhenTheWaitEnds) {
  Rig rig;
  ASSERT_TRUE(rig.connect());
  // The late reply keeps the device wait open long enough for the queued quit to run inside it.
  rig.configure([](sim::AnalyserModel& m) { m.replyDelayMs = 150; });
  // Starts as true so that the check for false proves two things: the queued call did run during
  // the wait, and it returned false.
  bool quitReturned = true;
  rig.ctl->window()->CallAfter([&] { quitReturned = rig.ctl->handleQuit(); });
  rig.ctl->setdatetime(true);  // waits for the analyser with the event loop running
  EXPECT_FALSE(quitReturned) << "deferred";
  EXPECT_NE(rig.ctl->window(), nullptr) << "nothing went during the wait";
  EXPECT_TRUE(pumpUntil([&] { return rig.ctl->window() == nullptr; })) << "the quit ran after the wait";
}

TEST(KSRDownloader, SaveMovesTheTestAndAFailedSaveKeepsEverything) {
  Rig rig;
  const std::string key = "SN-7-Untitled.ksr";
  TestRecord r = rig.ctl->createEmptyData();
  r.appendData({"1,2,3,0.5,5,,,17,6,0,1,0,0,0,30,0,0,9,0"});
  r.setDirty(true);
  rig.ctl->openFiles[key] = r;
  rig.ctl->currentOpen = key;
  // Set by hand without a link, as the save has to move the shown test and the connected test to
  // the new key together.
  rig.ctl->currentConnected = key;

  const std::string folder = testsupport::makeTestFolder("save");
  const std::string target = folder + "/run1.ksr";
  ASSERT_TRUE(rig.ctl->save(target));
  EXPECT_EQ(rig.ctl->currentOpen, target);
  EXPECT_EQ(rig.ctl->currentConnected, target);
  EXPECT_FALSE(rig.ctl->openFiles.count(key));
  EXPECT_FALSE(rig.ctl->openFiles[target].dirty());
  // The record put into openFiles was a copy, so r still holds the data as it was before the save.
  EXPECT_EQ(TestRecord::load(target).data(), r.data());
  // The last seven characters are " - run1": the title ends with the file name without folder or
  // extension.
  EXPECT_EQ(fromWx(rig.ctl->window()->GetTitle()).substr(fromWx(rig.ctl->window()->GetTitle()).size() - 7), " - run1");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, documentMode());

  // A save into a folder that cannot be written: the old file, the open tests and
  // the unsaved mark stay, and the message says so.
  rig.ctl->openFiles[target].setDirty(true);
  const std::string before = readFileBytes(target);
  // Two ways to fail: a file in a folder that does not exist, and a target that is itself a
  // folder.
  for (const std::string& bad : {folder + "/no such folder/run2.ksr", folder}) {
    try {
      rig.ctl->save(bad);
      ADD_FAILURE() << bad << ": saved";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("could not be saved"), std::string::npos) << e.what();
    }
    EXPECT_EQ(rig.ctl->currentOpen, target);
    EXPECT_TRUE(rig.ctl->openFiles[target].dirty()) << bad;
    // A failed save must not leave a second entry under the bad path.
    EXPECT_EQ(rig.ctl->openFiles.size(), 1u);
  }
  EXPECT_EQ(readFileBytes(target), before) << "the saved file is untouched";
}

TEST(KSRDownloader, OpenReadsTestFilesAndRefusesOthersKeepingTheOpenTests) {
  Rig rig;
  const std::string folder = testsupport::makeTestFolder("open");
  TestRecord r;
  r.set("name", "Old run");
  r.appendData({"1,2,3,0.5,5,,,17,6,0,1,0,0,0,30,0,0,9,0"});
  r.setDirty(true);
  writeFileAtomic(folder + "/old.ksr", r.toFileText());
  // The closing brace is missing, so this file has the right extension but does not parse.
  writeFileAtomic(folder + "/bad.ksr", "{\"format\": \"orvath-ksr-test\"");

  // The file gets this upper-case name on the next line, before OnPostSplash reads the arguments,
  // so the test also covers an extension in capitals. The file notes.txt is not created, since its
  // name alone should rule it out.
  rig.ctl->commandLine = {folder + "/old.KSR", folder + "/notes.txt", folder + "/bad.ksr"};
  std::rename((folder + "/old.ksr").c_str(), (folder + "/old.KSR").c_str());
  // Must be in place before OnPostSplash, because the refusal of notes.txt is printed and not
  // shown in a box.
  testsupport::PrintCapture printed;
  rig.ctl->OnPostSplash();
  ASSERT_EQ(rig.ctl->openFiles.size(), 1u);
  EXPECT_EQ(rig.ctl->currentOpen, folder + "/old.KSR");
  EXPECT_FALSE(rig.ctl->openFiles.begin()->second.dirty()) << "an opened test counts as saved";
  EXPECT_EQ(rig.ctl->getOpenName(), "Old run");
  ASSERT_EQ(rig.ctl->infos.size(), 1u);
  EXPECT_EQ(testsupport::foldedSpace(rig.ctl->infos[0]),
            "Pre-Beta KSR File|The file you just opened is from an Beta version. Its proper behavior cannot be guaranteed.");
  EXPECT_TRUE(testsupport::printedHolds(printed, "not a KSR test file, not opened: " + folder + "/notes.txt"));
  ASSERT_EQ(rig.ctl->errors.size(), 1u);
  EXPECT_EQ(rig.ctl->errors[0].rfind("open Failed|", 0), 0u);
  EXPECT_NE(rig.ctl->errors[0].find(folder + "/bad.ksr"), std::string::npos) << rig.ctl->errors[0];

  // Close All after Cancel closes nothing; after No everything.
  rig.ctl->openFiles.begin()->second.setDirty(true);
  rig.ctl->yesNoCancel = {std::nullopt};
  EXPECT_FALSE(rig.ctl->closeAll());
  EXPECT_EQ(rig.ctl->openFiles.size(), 1u);
  rig.ctl->yesNoCancel = {false};
  EXPECT_TRUE(rig.ctl->closeAll());
  EXPECT_TRUE(rig.ctl->openFiles.empty());
  EXPECT_EQ(rig.ctl->currentOpen, "");
  // The name is optional and is empty when no test is open.
  EXPECT_FALSE(rig.ctl->getOpenName());
}

// A stage file named on the command line (the desktop entry offers the program
// for ".vconfig") shows its stages in the stage viewer; one that cannot be read
// says why in the "open Failed" box.
TEST(KSRDownloader, AStageFileArgumentShowsItsStagesOrSaysWhyNot) {
  Rig rig;
  const std::string folder = testsupport::makeTestFolder("vconfig");
  StageDict qrx;
  qrx.starttc = "0.1";
  qrx.finaltc = "0.7";
  StageDict dvs = qrx;
  dvs.stagetype = 1;
  TestInfo info;
  info.name = "Night run";
  info.basis = 1;
  info.imc = "12.5";
  // Saved under an extension in capitals, so matching must ignore case here as well.
  Stages({qrx, dvs}, info).save(folder + "/night.VCONFIG");
  writeFileAtomic(folder + "/broken.vconfig", "{\"format\": \"orvath-stages\"");
  std::vector<ViewStagesDefaults> viewed;
  // The viewer is replaced by a recorder, so the values it would have been given can be compared.
  rig.ctl->showStages = [&](const ViewStagesDefaults& d) { viewed.push_back(d); };
  rig.ctl->commandLine = {folder + "/night.VCONFIG", folder + "/broken.vconfig", folder + "/missing.vconfig"};
  rig.ctl->OnPostSplash();
  ASSERT_EQ(viewed.size(), 1u);
  EXPECT_EQ(viewed[0].name, "Night run");
  // The stored basis number 1 reaches the viewer as text, while the moisture value passes through
  // unchanged.
  EXPECT_EQ(viewed[0].basis, "Dry Basis");
  EXPECT_EQ(viewed[0].initialMC, "12.5");
  EXPECT_EQ(viewed[0].stages, (std::vector<StageDict>{qrx, dvs}));
  // The arguments are handled in order and a failure does not stop the next one, so the broken
  // file comes first and the missing one second.
  ASSERT_EQ(rig.ctl->errors.size(), 2u);
  for (const std::string& e : rig.ctl->errors) EXPECT_EQ(e.rfind("open Failed|", 0), 0u) << e;
  EXPECT_NE(rig.ctl->errors[0].find("broken.vconfig"), std::string::npos) << rig.ctl->errors[0];
  EXPECT_NE(rig.ctl->errors[1].find("missing.vconfig"), std::string::npos) << rig.ctl->errors[1];
  EXPECT_TRUE(rig.ctl->openFiles.empty()) << "a stage file is no test";
}

// The same test file opened by a relative path (a command-line argument), by its
// absolute path (the file dialog) and with "." and ".." parts is one open test.
TEST(KSRDownloader, OneFileIsOneOpenTestHoweverItsPathIsSpelt) {
  Rig rig;
  const std::string folder = testsupport::makeTestFolder("spelt");
  // The folder has to exist, or the path that goes through it and back could not be resolved by
  // the file system.
  fs::create_directories(folder + "/sub");
  TestRecord r = rig.ctl->createEmptyData();
  r.set("firmware", "KSR 1.27.21");
  r.appendData({"1,2,3,0.5,5,,,17,6,0,1,0,0,0,30,0,0,9,0"});
  writeFileAtomic(folder + "/run.ksr", r.toFileText());
  // The canonical path also resolves symbolic links, so the expected key holds even when the test
  // folder is reached through one.
  const std::string absolute = fs::canonical(folder + "/run.ksr").string();
  for (const std::string& path : {fs::relative(absolute).string(), absolute, folder + "/sub/../run.ksr",
                                  folder + "/./run.ksr"})
    rig.ctl->open(path, std::nullopt);
  EXPECT_TRUE(rig.ctl->errors.empty()) << rig.ctl->errors[0];
  ASSERT_EQ(rig.ctl->openFiles.size(), 1u);
  EXPECT_EQ(rig.ctl->openFiles.begin()->first, absolute);
  EXPECT_EQ(rig.ctl->currentOpen, absolute);
}

TEST(KSRDownloader, ConflictingFirstRecordFollowsTheAnswer) {
  struct Case {
    const char* what;
    std::optional<bool> answer;
    std::string savePath;  // for Yes: empty text = the save dialog is cancelled
    bool downloads;
    bool oldKept;  // the old test lives on under the saved name
  };
  const std::vector<Case> cases = {
      {"Yes", true, "saved.ksr", true, true},
      {"No", false, "", true, false},
      {"Cancel", std::nullopt, "", false, false},
      {"Yes, save cancelled", true, "", false, false},
  };
  const std::string key = "SN-0042-Untitled.ksr";
  // The id 9 and an earlier time differ from the analyser's first record, which has id 1, and that
  // is what makes the two data sets conflict.
  const std::string oldLine = "9,700000000,60,0.5,900,,,20,5,1,1,0,0,0,30,0,0,9,0";
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.connect());
    // Connecting has already made the untitled test, so the old line goes into the very record
    // that the download would fill.
    rig.ctl->openFiles[key].appendData({oldLine});
    rig.ctl->openFiles[key].setDirty(true);
    const std::string folder = testsupport::makeTestFolder("conflict");
    rig.ctl->yesNoCancel = {c.answer};
    // An empty path acts as a cancelled dialog. In the No and Cancel rows it is queued too but
    // should stay unused.
    rig.ctl->win->savePaths = {c.savePath.empty() ? "" : folder + "/" + c.savePath};
    rig.ctl->download();
    ASSERT_FALSE(rig.ctl->asked.empty()) << c.what;
    EXPECT_EQ(rig.ctl->asked[0].rfind("Conflicting Data|The device has a different data set than the KSR Downloader.\n\n"
                                      "If you would like to save the current data set and continue downloading device "
                                      "data, please click \"Yes\".\n",
                                      0),
              0u)
        << c.what << ": " << rig.ctl->asked[0];
    auto lines = rig.ctl->openFiles[key].data();
    if (c.downloads) {
      EXPECT_EQ(lines.size(), 3u) << c.what;
      // The first id tells the sets apart: the analyser's data starts with 1, the old line with 9.
      EXPECT_EQ(lines.front().substr(0, 2), "1,") << c.what;
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{oldLine}) << c.what << ": the untitled test stays as it was";
    }
    // In the Yes case the save moves the connected mark to the saved path, as any save of that
    // test does, so it has to return to the untitled key for the new data.
    EXPECT_EQ(rig.ctl->currentConnected, key) << c.what;
    EXPECT_EQ(rig.ctl->openFiles.count(folder + "/saved.ksr"), c.oldKept ? 1u : 0u) << c.what;
    if (c.oldKept) {
      EXPECT_EQ(TestRecord::load(folder + "/saved.ksr").data(), std::vector<std::string>{oldLine});
    }
    EXPECT_TRUE(rig.ctl->errors.empty()) << c.what;
  }
}

TEST(KSRDownloader, DownloadWhileAnotherTestIsShownKeepsBothMarksAndBacksUpPrivately) {
  Rig rig;
  ASSERT_TRUE(rig.connect());
  const std::string other = testsupport::makeTestFolder("other") + "/other.ksr";
  TestRecord shown = rig.ctl->createEmptyData();
  shown.setDirty(true);
  rig.ctl->openFiles[other] = shown;
  rig.ctl->currentOpen = other;
  // Lists the test files in the run's folder. The list is taken before and after the download,
  // because earlier tests in the same run may have left files there.
  auto runFolderTests = [] {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(runTempDir()))
      if (e.path().extension() == ".ksr") found.insert(e.path().string());
    return found;
  };
  const std::set<std::string> earlier = runFolderTests();
  const std::string sharedTmp = fs::temp_directory_path().string();
  // Another program may already have such a file, so the check below compares with this state and
  // does not demand that the file is absent.
  const bool hadSharedBackup = fs::exists(sharedTmp + "/backup.ksr");

  rig.ctl->download();
  EXPECT_TRUE(rig.ctl->errors.empty()) << rig.ctl->errors[0];
  EXPECT_EQ(rig.ctl->currentOpen, other) << "the shown test stays on display";
  EXPECT_TRUE(rig.ctl->openFiles[other].dirty()) << "its unsaved changes are still unsaved";
  EXPECT_TRUE(rig.ctl->openFiles["SN-0042-Untitled.ksr"].dirty());
  EXPECT_EQ(rig.ctl->openFiles["SN-0042-Untitled.ksr"].data().size(), 3u);
  EXPECT_EQ(fs::exists(sharedTmp + "/backup.ksr"), hadSharedBackup) << "nothing in the shared temporary folder";
  // The backup in the run's folder is the connected test.
  int backups = 0;
  for (const std::string& path : runFolderTests())
    if (!earlier.count(path)) {
      ++backups;
      // The shown test has no readings, so three lines prove that the backup was made from the
      // connected one.
      EXPECT_EQ(TestRecord::load(path).data().size(), 3u);
    }
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(statusText(*rig.ctl), readyStatus());
}

TEST(KSRDownloader, LostConnectionShowsTheMessageAndDisconnects) {
  Rig rig;
  ASSERT_TRUE(rig.connect());
  // Published by hand with the instrument still answering. The handler has finished when publish
  // returns, so comm can be checked on the next line without pumping events.
  bus().publish("lostConnection", std::any{});
  EXPECT_EQ(rig.ctl->comm, nullptr);
  ASSERT_EQ(rig.ctl->infos.size(), 1u);
  EXPECT_EQ(testsupport::foldedSpace(rig.ctl->infos[0]), "Connection Lost|The connection has been lost. Please check "
                                                         "the physical connection to the device and try again.");
  EXPECT_EQ(statusText(*rig.ctl), readyStatus());
}

TEST(KSRDownloader, ViewScreenGoesBackTo9600BaudWhenTheDialogFails) {
  Rig rig;
  ASSERT_TRUE(rig.connect());
  rig.ctl->analyserBoxes.viewScreen = [] { throw VellError("The screen could not be read."); };
  // The error must still reach the caller; the baud rate is put back on the way out, which the
  // next line reads from the open port.
  EXPECT_THROW(rig.ctl->viewScreen(), VellError);
  EXPECT_EQ(rig.ctl->comm->port().baudRate(), 9600);
}

TEST(KSRDownloader, AUsbChangeRefreshesThePortChoiceOfTheWindow) {
  Rig rig;
  wxChoice* ports = rig.ctl->win->portCH;
  ASSERT_EQ(ports->GetCount(), 1u);
  // Added after the window was built, so the new entry can appear just by the window asking for
  // the list again when the event arrives.
  gPorts.push_back("/dev/ttyUSB7 Plugged in");
  bus().publish("UsbDeviceConnectionChange");
  ASSERT_EQ(ports->GetCount(), 2u);
  EXPECT_EQ(fromWx(ports->GetString(1)), "/dev/ttyUSB7 Plugged in");
  EXPECT_EQ(ports->GetSelection(), 0) << "the chosen port stays chosen";
}

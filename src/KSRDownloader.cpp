/*
 * Runs the analyser program's work: linking to a device on a serial port, downloading its records
 * into a test, and opening, saving and closing test files. Open tests live in openFiles under
 * their path or an untitled key; currentOpen names the one on display and currentConnected the one
 * that downloads go to. connect puts the link in comm, and disconnect empties it. Device calls are
 * counted by DeviceWait, so that handleQuit can put off closing until they have ended. init must
 * follow construction before the window is used, since it loads the settings and makes the window.
 */
#include "KSRDownloader.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/toplevel.h>
#include <nlohmann/json.hpp>

#include "gui/IsothermModelsDialog.h"
#include "gui/KSRInfoGUI.h"
#include "gui/KSRDownloaderGUI.h"
#include "gui/KSRWizard.h"
#include "model/Calculate.h"
#include "model/MeasurementUnits.h"
#include "model/Stages.h"
#include "toolkit/app/Preferences.h"
#include "toolkit/app/ProgramIdentity.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/comm/LinkFactory.h"
#include "toolkit/comm/PortList.h"
#include "toolkit/comm/SerialCommKSR.h"
#include "toolkit/widgets/ButtonPanel.h"
#include "toolkit/frames/ConnectionGUI.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/ViewScreenDialog.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/net/WebReqTools.h"
#include "toolkit/util/AsciiText.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/OSTools.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"
#include "toolkit/util/StackTrace.h"

namespace orvath {

using namespace vellkit;

namespace {

// Quotes and joins the items: QM7 and QK2 give ['QM7', 'QK2'], and an empty list gives [].
std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
  return out + "]";
}

// Leading white space is skipped, and blank or empty text gives an empty string.
std::string firstWord(const std::string& text) {
  std::istringstream in(text);
  std::string w;
  in >> w;
  return w;
}

// Writes the line and then the call stack to the error output. Callers pass exception text through
// escapeForLog first; nothing is escaped here.
void logFailure(const std::string& line) {
  printErr(line);
  for (const auto& l : stackTrace(1)) printErr(l);
}

}  // namespace

/// Counts the controller's device waits; a quit asked for meanwhile runs once the
/// last one has ended.
class KSRDownloader::DeviceWait {
 public:
  // Waits may nest: updateRecords holds one while its download takes another, so the count goes 1,
  // 2, 1, 0 and only the drop to 0 can release a quit.
  explicit DeviceWait(KSRDownloader& c) : c_(c) { ++c_.waits_; }
  // The quit is posted, not called here, because this destructor still runs inside the command
  // that waited. The mark is cleared first; handleQuit sets it again if it finds another reason to
  // wait.
  ~DeviceWait() {
    if (--c_.waits_ == 0 && c_.quitPending_) {
      c_.quitPending_ = false;
      // The weak pointer expires with alive_, so a posted call that runs after the controller has
      // gone leaves the dangling reference alone.
      if (wxTheApp) wxTheApp->CallAfter([alive = std::weak_ptr<int>(c_.alive_), &c = c_] {
          if (!alive.expired()) c.handleQuit();
        });
    }
  }
  // A copy would count down twice for one count up and let a quit through too early.
  DeviceWait(const DeviceWait&) = delete;
  DeviceWait& operator=(const DeviceWait&) = delete;

 private:
  KSRDownloader& c_;
};

// Built once and handed out by reference. targetText compares the whole list, order included, with
// targetDevice.
const std::vector<std::string>& KSRDownloader::waterActivityTargets() {
  static const std::vector<std::string> ids{"QM7", "QM7TDL", "QMINI", "QK2", "QWX9", "QBAS"};
  return ids;
}

// Fills the box hooks and registers the commands and fields by name. The lambdas call window()
// when they run, not here, because the window is made later by init.
KSRDownloader::KSRDownloader() {
  appname = moduleIdentity(AppModule::KSRDownloader).appname;
  pretty_appname = "KSR Downloader";
  analyserBoxes.showwarning = [this](const std::string& t, const std::string& m) { vellkit::showwarning(t, m, window()); };
  analyserBoxes.askyesnocancel = [this](const std::string& t, const std::string& m) {
    return vellkit::askyesnocancel(t, m, window());
  };
  analyserBoxes.showInfo = [this](const DeviceInfo& info, std::function<std::string()> updateTime) {
    KSRInfoGUI form(window(), info, std::move(updateTime));
    form.run();
  };
  analyserBoxes.viewScreen = [this] {
    ViewScreenDialog dialog(comm, window());
    dialog.ShowModal();
  };
  // These options are the starting point that connect copies for each attempt. The time-out of 1.0
  // holds while a link is being made; connect then sets 5.0 on the link it got.
  linkOptions.allowRadio = false;
  linkOptions.timeOut = 1.0;
  // The commands drop the event and any result, such as the coefficients of viewModels or the yes
  // or no of handleQuit.
  addOperation("viewModels", [this](wxCommandEvent&) { viewModels(); });
  addOperation("ToggleConnection", [this](wxCommandEvent&) { ToggleConnection(); });
  addOperation("setdatetime", [this](wxCommandEvent&) { setdatetime(); });
  addOperation("getinfo", [this](wxCommandEvent&) { getinfo(); });
  addOperation("erase", [this](wxCommandEvent&) { erase(); });
  addOperation("stop", [this](wxCommandEvent&) { stop(); });
  addOperation("viewScreen", [this](wxCommandEvent&) { viewScreen(); });
  addOperation("download", [this](wxCommandEvent&) { download(); });
  addOperation("handleQuit", [this](wxCommandEvent&) { handleQuit(); });
  registerViewOperations();
  // Fields are worked out when they are read, so they follow the current state. "(none)" stands
  // for an optional without a value.
  addField("currentOpen", [this] { return currentOpen.value_or("(none)"); });
  addField("currentConnected", [this] { return currentConnected.value_or("(none)"); });
  addField("openFiles", [this] { return std::to_string(openFiles.size()) + " open"; });
  addField("deviceModel", [this] { return deviceModel; });
}

KSRDownloader::~KSRDownloader() = default;

// The order matters: createGUIs reads the stored geometry from settings, and updateTitle needs
// both the window and versionStr.
void KSRDownloader::init() {
  settings = loadSettings(long_name);
  createGUIs();
  versionStr = versionDottedText(softwareVersion());
  UserAgent = long_name + " " + versionStr + " " + OSFingerPrint();
  SetUserAgent(UserAgent);
  axisList = MeasurementUnits::axisList();
  axisSelections.clear();
  // Every axis starts selected: a list of three gives 0, 1, 2.
  for (int i = 0; i < static_cast<int>(axisList.size()); ++i) axisSelections.push_back(i);
  principalAxis = "Cumulative Time (hr)";
  subscriptions_.push_back(bus().subscribe(kUpdateRecordsTopic, [this](const std::any& m) { updateRecords(m); }));
  subscriptions_.push_back(bus().subscribe("lostConnection", [this](const std::any& m) { lostConnection(m); }));
  updateTitle();
  updateMenuAndToolbar();
  updateStatus(0, readyText());
}

// A version set in the configuration wins over the built one. The result goes into the title, the
// user agent and the "software" value of each new or downloaded test.
std::vector<int> KSRDownloader::softwareVersion() const {
  if (config().utilityVersion) return *config().utilityVersion;
  const AppModuleIdentity& id = moduleIdentity(AppModule::KSRDownloader);
  return builtVersion(id.major, id.minor);
}

// --- window

std::pair<wxPoint, wxSize> KSRDownloader::storedGeometry() const {
  WindowGeometry g = windowGeometry(settings);
  wxPoint pos = wxDefaultPosition;
  // A stored position counts only when both coordinates are there; with one missing the default
  // position is kept. The size comes from windowGeometry either way.
  if (settings.count("posx") && settings.count("posy"))
    pos = wxPoint(static_cast<int>(g.posx), static_cast<int>(g.posy));
  return {pos, wxSize(static_cast<int>(g.sizex), static_cast<int>(g.sizey))};
}

void KSRDownloader::createGUIs() {
  auto [pos, size] = storedGeometry();
  print(fmt::format("using position: ({}, {})", pos.x, pos.y));
  print(fmt::format("using size: ({}, {})", size.x, size.y));
  // No delete belongs to this pointer: wx windows go through Destroy, which handleQuit calls on
  // the main window.
  auto* win = new KSRDownloaderGUI(this, wxID_ANY, pos, size);
  win->init();
  if (pos != wxDefaultPosition) win->Move(pos);
  win->Show();
}

// Gives null both when there is no window and when the window is of another kind, so callers must
// test the result.
ConnectionGUI* KSRDownloader::connectionWindow() const { return dynamic_cast<ConnectionGUI*>(window()); }

std::optional<ModelCoefficients> KSRDownloader::viewModels() {
  ConnectionGUI* w = connectionWindow();
  if (!w) return std::nullopt;
  return viewIsothermModels(*w);
}

AnalyserWindow* KSRDownloader::analyserWindow() const { return dynamic_cast<AnalyserWindow*>(window()); }

// Asks the device twice, so callers hold a DeviceWait around it. The text begins with a line break
// to follow a status line: version 1.2 without a serial number gives a new line with "1.2 - <Not
// Assigned>".
std::string KSRDownloader::versionAndSerialLine(SerialCommKSR& link) {
  std::string version = link.query("get -ver").value_or("");
  std::string serial = link.query("get -sn").value_or("");
  if (serial.empty()) serial = _("<Not Assigned>");
  return fmt::sprintf("\n%s - %s", version, serial);
}

// Does nothing without a window or its text control, so disconnect can call it in any state.
void KSRDownloader::setDeviceText(const std::string& text) {
  if (ConnectionGUI* w = connectionWindow(); w && w->selectionTxt) w->selectionTxt->setText(text);
}

// Gives "title version", with " - name" after it when a test is open.
void KSRDownloader::updateTitle() {
  MainGUI* w = window();
  if (!w) return;
  std::string t = fmt::format("{} {}", title, versionStr);
  if (auto name = getOpenName()) t += " - " + *name;
  w->SetTitle(toWx(t));
}

void KSRDownloader::rebuildTestList() {
  if (AnalyserWindow* w = analyserWindow()) w->ReloadTestList();
}

// --- connection life cycle

void KSRDownloader::ToggleConnection() {
  // However connect ends (also by an unknown device's error), the tools and the
  // status follow the link.
  struct Finish {
    KSRDownloader& c;
    // Runs after connect or disconnect has ended, also while an exception passes through. Asking
    // the device can fail here, and an exception leaving a destructor would end the program, so it
    // is caught and logged.
    ~Finish() {
      try {
        c.updateMenuAndToolbar(c.isTestRunning());
        c.updatePlotAndTable();
      } catch (const std::exception& e) {
        printErr(std::string("Cannot update the window after a connection change: ") + escapeForLog(e.what()));
      }
      c.updateStatus(0, readyText());
    }
  } finish{*this};
  ConnectionGUI* w = connectionWindow();
  // What the window shows decides between connecting and disconnecting; only without a window does
  // the link itself decide.
  bool shownConnected = w ? w->connected() : comm != nullptr;
  if (shownConnected) {
    disconnect();
    manual_sn = false;
  } else {
    connect();
  }
}

// The full list reads as a general phrase; any other selection is spelt out, for example ['QM7'].
std::string KSRDownloader::targetText() const {
  if (targetDevice == waterActivityTargets()) return _("any supported water activity device");
  return listText(targetDevice);
}

// Returns true with a running link and false after a box has told the user why not. It throws for
// an unknown device, and for a failure in the last steps after closing the link, so callers must
// be ready for both.
bool KSRDownloader::connect() {
  DeviceWait wait(*this);
  const std::string errorTitle = _("Connection Error");
  std::string portText;
  if (ConnectionGUI* w = connectionWindow(); w && w->portCH) portText = fromWx(w->portCH->GetStringSelection());
  if (portText.empty()) {
    boxes.showerror(errorTitle, _("No communications port is selected!"));
    return false;
  }
  // The display text is kept beside the port: it names the link and is what the settings store as
  // the default port.
  const std::string port = portFromDisplayString(portText);

  updateStatus(10, _("Initializing communication..."));
  std::shared_ptr<SerialComm> link;
  std::optional<std::string> id;
  try {
    CommunicatorOptions o = linkOptions;
    o.progressBarCallback = [this](double p, double eta, std::array<std::int64_t, 2> r) {
      progressBarCallback(p, eta, {static_cast<long>(r[0]), static_cast<long>(r[1])});
    };
    o.prettyName = portText;
    std::tie(link, id) = createCommunicator(port, o);
  } catch (const std::exception& e) {
    logFailure("Connection failed: " + escapeForLog(e.what()));
    updateStatus(0, readyText());
    boxes.showerror(errorTitle, e.what());
    return false;
  }
  if (link) {
    link->setTimeout(5.0);
    // Set before the checks below, because disconnect works on comm and must be able to close a
    // link that is then refused.
    comm = link;
  }
  // An id without a link goes to handleUnknownDevice, which throws, so the check below then never
  // runs.
  if (!link && id) handleUnknownDevice(*id);
  // A device that answers may still not be wanted: with only QM7 as target, a QK2 is disconnected
  // and named in the message.
  if (!id || std::find(targetDevice.begin(), targetDevice.end(), *id) == targetDevice.end()) {
    disconnect();
    updateStatus(0, readyText());
    std::string msg = id ? fmt::sprintf(_("Could not find %s on specified port!  Found '%s' instead."), targetText(), *id)
                         : fmt::sprintf(_("Could not find %s on specified port!"), targetText());
    boxes.showerror(errorTitle, msg);
    return false;
  }
  if (isOldDevice()) {
    disconnect();
    updateStatus(0, readyText());
    boxes.showerror(errorTitle,
                            _("The connected device's firmware is too old and is not compatible with this software.\n"
                              "Please contact your Calvane representative for further options."));
    return false;
  }
  // A failure from here on leaves no link open either; the caller reports it.
  try {
    updateStatus(40, _("Storing configuration..."));
    // Stored only once a device has been accepted, so a failed attempt leaves the stored default
    // port as it was.
    settings["defaultPort"] = portText;
    saveSettings(long_name, settings);
    link->startTimer();
    updateStatus(70, _("Setting up environment..."));
    // One untitled test per device: serial S12 gives "S12-Untitled.ksr". Connecting the same
    // device again finds that entry and keeps its records. shouldDownloadContinue looks for
    // "Untitled" in this key.
    std::string key = link->getSerial() + "-Untitled.ksr";
    if (!openFiles.count(key)) openFiles[key] = createEmptyData();
    currentOpen = key;
    currentConnected = key;
    deviceModel = link->getModel();
    updateStatus(85, _("Update device time..."));
    // setdatetime reports its own failures and does not throw them, so a clock that cannot be set
    // leaves the connection standing, unlike an exception from the other steps here.
    setdatetime(true);
    updateStatus(90, _("Pinging device..."));
    link->doPing();
  } catch (...) {
    // Closes the link and clears currentConnected. An untitled test made above stays among the
    // open tests.
    disconnect();
    throw;
  }
  return true;
}

// May be called without a link; it then only clears the connected test and the device text.
void KSRDownloader::disconnect() {
  if (comm) {
    // comm is emptied before the close, so code that looks at it meanwhile finds no link. A
    // failing close is only logged, so that the clean-up below still happens.
    std::shared_ptr<SerialComm> link = std::move(comm);
    comm.reset();
    try {
      link->close();
    } catch (const std::exception& e) {
      printErr("Closing the link failed: " + escapeForLog(e.what()));
    }
  }
  currentConnected.reset();
  setDeviceText("");
}

// With quiet, success shows nothing and leaves the status line to connect, whose progress is still
// running. A failure is logged and shown in a warning either way.
void KSRDownloader::setdatetime(bool quiet) {
  DeviceWait wait(*this);
  // The local pointer keeps the link object alive to the end, even if comm is emptied meanwhile.
  std::shared_ptr<SerialComm> link = comm;
  std::string shown;
  try {
    if (!link) throw VellError(_("No device is connected."));
    link->setTime(vellsecond::getVellSec());
    // Read back from the device, so the box shows the time it holds, not the time sent.
    if (!quiet) shown = vellsecond::vellToAsciiClean(link->getTime());
  } catch (const std::exception& e) {
    logFailure("Set Date/Time failed: " + escapeForLog(e.what()));
    updateStatus(0, readyText());
    analyserBoxes.showwarning(_("Set Date/Time failed"), _("Failed to set date/time.  Please see log for details"));
    return;
  }
  if (quiet) return;
  updateStatus(0, readyText());
  boxes.showinfo(_("Set Date/Time"), fmt::sprintf(_("Successful set date/time to: %s"), shown));
}

void KSRDownloader::getinfo() {
  std::shared_ptr<SerialComm> link = comm;
  if (!link) throw VellError(_("No device is connected."));
  DeviceInfo info;
  {
    // The wait covers only the query. Held on into the information box, it would put off a quit
    // for as long as that box is open.
    DeviceWait wait(*this);
    info = link->getInfo();
  }
  std::weak_ptr<SerialComm> weak = link;
  analyserBoxes.showInfo(info, [this, weak]() -> std::string {
    auto l = weak.lock();
    if (!l) throw VellError(_("No device is connected."));
    DeviceWait wait(*this);
    // One clock reading is both sent and returned, so the box shows exactly the time that was set.
    std::int64_t now = vellsecond::getVellSec();
    l->setTime(now);
    return vellsecond::vellToAsciiClean(now);
  });
}

// Never returns normally: connect is left through this exception, and its caller reports it.
void KSRDownloader::handleUnknownDevice(const std::string& deviceType) {
  print("unknown device: " + escapeForLog(deviceType));
  throw VellError(fmt::sprintf(_("Could not find %s on specified port!  Found '%s' instead."), targetText(), deviceType));
}

void KSRDownloader::erase() {
  if (!boxes.askyesno(_("Erase ALL data?"), _("Are you sure want erase all your data?"))) return;
  // Begins after the question, so a quit is not held back while the user makes up their mind.
  DeviceWait wait(*this);
  // Holds the link object until the erase has ended, even if comm is emptied meanwhile.
  std::shared_ptr<SerialComm> keep = comm;
  try {
    updateStatus(5, _("Erasing records on device..."));
    doErase();
  } catch (const std::exception& e) {
    // A link that fails or is gone is reported like a refusal, never passed over.
    logFailure("Erase failed: " + escapeForLog(e.what()));
    updateStatus(0, readyText());
    boxes.showerror(_("Communications error"), std::string(_("Erase failed!")) + "\n" + e.what());
  }
}

// Null when there is no link and also when the link is of another kind.
std::shared_ptr<SerialCommKSR> KSRDownloader::analyserLink() const {
  return std::dynamic_pointer_cast<SerialCommKSR>(comm);
}

// The state handed on saves a device query: false after a stop, true when the user declines. It
// stays empty when no test was running, and updateMenuAndToolbar then asks for itself.
void KSRDownloader::stop() {
  std::optional<bool> state;
  if (comm && isTestRunning()) {
    if (boxes.askyesno(_("Stop Test"), _("Are you sure you want to stop the current test?\n"
                                         "There is no way to continue a test once it has been stopped."))) {
      DeviceWait wait(*this);
      std::shared_ptr<SerialCommKSR> link = analyserLink();
      if (link) {
        print("stop reply: " + escapeForLog(link->stop()));
        // The device text says at once that no test runs, not the stopped stage.
        currentTestStage.reset();
        setDeviceText(fmt::sprintf(_("Not Running%s"), versionAndSerialLine(*link)));
      }
      state = false;
    } else {
      state = true;
    }
  }
  updateMenuAndToolbar(state);
}

// Asks the device each time. Without an analyser link it answers false at once and sends nothing.
bool KSRDownloader::isTestRunning() {
  std::shared_ptr<SerialCommKSR> link = analyserLink();
  if (!link) return false;
  DeviceWait wait(*this);
  return link->isTestRunning();
}

// A record that cannot be read counts as having no data, so the question itself never fails.
bool KSRDownloader::hasViewableData() {
  try {
    if (!currentOpen) return false;
    auto it = openFiles.find(*currentOpen);
    return it != openFiles.end() && !it->second.data().empty();
  } catch (...) {
    return false;
  }
}

// Only a filled array counts; a null or missing list of stages means none.
bool KSRDownloader::hasStages() {
  if (!currentOpen) return false;
  auto it = openFiles.find(*currentOpen);
  if (it == openFiles.end()) return false;
  const auto& s = it->second.get("stages");
  return s.is_array() && !s.empty();
}

// Callers that already know whether a test runs pass it in; an empty value costs a device query.
// The analyser window is tried first because it also has menus to update; another connection
// window has only its tool bar updated.
void KSRDownloader::updateMenuAndToolbar(std::optional<bool> hasTestRunning) {
  if (!hasTestRunning) hasTestRunning = isTestRunning();
  if (AnalyserWindow* w = analyserWindow()) {
    w->updateToolbar(hasTestRunning);
    w->UpdateDynamicMenus();
    w->updateMenus(hasTestRunning);
  } else if (ConnectionGUI* c = connectionWindow()) {
    c->updateToolbar();
  }
}

void KSRDownloader::viewScreen() {
  std::shared_ptr<SerialComm> link = comm;
  if (!link) throw VellError(_("No device is connected."));
  // Held for as long as the dialog is up, so a quit waits until it has closed and the link is back
  // at 9600 baud: restore is destroyed before wait.
  DeviceWait wait(*this);
  link->changeBaud(115200);
  // The link goes back to 9600 baud however the dialog ends.
  struct RestoreRate {
    std::shared_ptr<SerialComm> link;
    ~RestoreRate() {
      try {
        link->changeBaud(9600);
      } catch (const std::exception& e) {
        printErr("Cannot restore 9600 baud: " + escapeForLog(e.what()));
      }
    }
  } restore{link};
  // The restoring object exists only once the change to 115200 has succeeded; if that call throws,
  // no dialog opens.
  analyserBoxes.viewScreen();
}

void KSRDownloader::OnPostSplash() {
  // The length is compared first because the subtraction would wrap round for a text shorter than
  // the ending.
  auto endsWith = [](const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  // Each argument is reported on its own, so one unreadable file does not keep the next from
  // opening. Endings match in any letter case: "A.KSR" is opened as a test.
  for (const std::string& arg : commandLine) {
    const std::string lower = vellkit::asciiLower(arg);
    if (endsWith(lower, ".ksr")) {
      reportError("open", [this, &arg] { open(arg, std::nullopt); });
    } else if (endsWith(lower, ".vconfig")) {
      reportError("open", [this, &arg] { openStageFile(arg); });
    } else {
      print("not a KSR test file, not opened: " + escapeForLog(arg));
    }
  }
}

// Throws when the file cannot be loaded, which OnPostSplash turns into a box. Without a showStages
// hook the file is read but not shown.
void KSRDownloader::openStageFile(const std::string& fname) {
  Stages file;
  file.load(fname);
  ViewStagesDefaults shown;
  shown.name = file.extraData().name;
  shown.initialMC = file.extraData().imc;
  // Basis 0 is wet; any other number is shown as dry.
  shown.basis = file.extraData().basis == 0 ? "Wet Basis" : "Dry Basis";
  shown.stages = file.stages();
  if (showStages) showStages(shown);
}

// The name recorded in the test comes first. Failing that, the file name up to its first dot
// serves: "/data/run.1.ksr" gives "run". An empty currentOpen counts as no open test.
std::optional<std::string> KSRDownloader::getOpenName() {
  if (!currentOpen || currentOpen->empty()) return std::nullopt;
  auto it = openFiles.find(*currentOpen);
  if (it != openFiles.end())
    if (auto name = it->second.text("name"); name && !name->empty()) return name;
  std::string base = std::filesystem::path(*currentOpen).filename().string();
  return base.substr(0, base.find('.'));
}

bool KSRDownloader::deviceWaitPending() const { return waits_ > 0 || (comm && comm->isBusy()); }

// Returns true once the windows have been told to go, and false when the quit is put off or the
// user cancels a save. Failing to close the store or to save the settings is reported, but does
// not stop the quit.
bool KSRDownloader::handleQuit() {
  // Nothing may go while a device wait is pending, nor while a command that lets
  // the window's events run holds the tool bar's lock (a download storing its
  // records, an import): a quit asked for from those events (the start's update
  // check) would close the store under it. The quit runs once they have ended.
  const bool commandRunning = !CommandLock(window()).held();
  if (deviceWaitPending() || commandRunning) {
    // Said once: further tries while the mark is set print nothing.
    if (!quitPending_)
      print(commandRunning ? "quit deferred until the running command has ended"
                           : "quit deferred until the device has answered");
    quitPending_ = true;
    // With no wait counted, no DeviceWait will end and start the quit, so it posts itself again
    // until the way is clear. With waits pending, the last one to end does it.
    if (waits_ == 0 && wxTheApp)
      wxTheApp->CallAfter([alive = std::weak_ptr<int>(alive_), this] {
        if (!alive.expired() && quitPending_) handleQuit();
      });
    return false;
  }
  // Cleared before the questions below, so a retry still in the queue does nothing.
  quitPending_ = false;
  print("exiting...");
  if (!checkForSaveAll()) return false;
  try {
    closeStore();
  } catch (const std::exception& e) {
    logFailure("Could not close DATABASE: " + escapeForLog(e.what()));
    boxes.showerror(_("Could not close the database"), e.what());
  }
  // Read while the window still exists; storedGeometry takes these keys at the next start.
  if (MainGUI* w = window()) {
    wxPoint pos = w->GetPosition();
    wxSize size = w->GetSize();
    settings["posx"] = static_cast<std::int64_t>(pos.x);
    settings["posy"] = static_cast<std::int64_t>(pos.y);
    settings["sizex"] = static_cast<std::int64_t>(size.x);
    settings["sizey"] = static_cast<std::int64_t>(size.y);
  }
  try {
    saveSettings(long_name, settings);
  } catch (const std::exception& e) {
    logFailure("Could not save the settings: " + escapeForLog(e.what()));
    boxes.showerror(_("Settings not saved"), e.what());
  }
  // Comes before the windows are destroyed, because it still writes to the device text.
  disconnect();
  MainGUI* main = window();
  if (shell) shell->Destroy();
  if (main) main->Destroy();
  bool others = false;
  // Destroy only marks a frame for later deletion, so the main window and the shell can still be
  // in this list and are passed over. Any other live top-level window would keep the program
  // running.
  for (wxWindow* tlw : wxTopLevelWindows)
    if (tlw != main && tlw != shell.get() && !tlw->IsBeingDeleted()) others = true;
  if (others) {
    print("There Are Still Top Level Windows Blocking Exit(AutoDestroy Now!):");
    Destroy();
  }
  return true;
}

void KSRDownloader::updateRecords(const std::any& message) {
  // The pointer form of any_cast gives null for a message of another type, which is ignored
  // without an exception.
  const auto* p = std::any_cast<AnalyserProgress>(&message);
  if (!p) return;
  reportError("updateRecords", [this, progress = *p] {
    std::shared_ptr<SerialCommKSR> link = analyserLink();
    if (!link) return;
    DeviceWait wait(*this);
    // A negative stage means that no test runs; stages count from 0, so stage 0 is shown as "Stage
    // 1".
    bool running = progress.curStage >= 0;
    const std::string info = versionAndSerialLine(*link);
    if (progress.numReads > 0) {
      print(fmt::format("{} new readings: downloading", progress.numReads));
      // download reports its own failures, so the stage text and the tools below are still brought
      // up to date after one.
      download();
    }
    if (!running) {
      currentTestStage.reset();
      setDeviceText(fmt::sprintf(_("Not Running%s"), info));
    } else {
      currentTestStage = static_cast<int>(progress.curStage);
      auto header = link->getTestInfo();
      std::string name = header ? header->name : "";
      auto stages = link->getNumWizStages();
      auto words = link->getStage(static_cast<int>(progress.curStage));
      std::string type;
      if (!words.empty())
        if (auto w = numtext::parseInt(words[0])) type = ksr::rawStageToString(*w);
      // The line break stays out of the translated text, which folds its lines.
      setDeviceText(name + "\n" +
                    fmt::sprintf(_("Stage %s of %s (%s)"), std::to_string(progress.curStage + 1),
                                 stages ? std::to_string(*stages) : std::string("?"), type));
    }
    if (ConnectionGUI* w = connectionWindow(); w && w->buttonPanel) w->buttonPanel->Refresh();
    updateMenuAndToolbar(running);
  }, _("Keep-Alive Report Failed"));
}

void KSRDownloader::lostConnection(const std::any&) {
  boxes.showinfo(_("Connection Lost"),
                 _("The connection has been lost. Please check the\nphysical connection to the device and try again."));
  disconnect();
  // With the link gone, isTestRunning answers false without asking a device.
  updateMenuAndToolbar();
  // A command that holds the tool bar's lock (a download, an import, a backup)
  // lets the window's events run, a lost link's among them: the window stays
  // disabled as that command holds it, and the command's own end shows "Ready".
  if (const CommandLock lock(window()); lock.held()) updateStatus(0, readyText());
}

// The boundary where a command's exception becomes a log entry and a box. Without a title the name
// makes one: "open" gives "open Failed". It returns false then, and exceptions not derived from
// std::exception pass through.
bool KSRDownloader::reportError(const std::string& name, const std::function<void()>& op,
                                const std::optional<std::string>& boxTitle) {
  try {
    op();
    return true;
  } catch (const std::exception& e) {
    logFailure(fmt::sprintf("Function '%s' failed to complete: %s", name, escapeForLog(e.what())));
    updateStatus(0, readyText());
    boxes.showerror(boxTitle ? *boxTitle : fmt::sprintf(_("%s Failed"), name), e.what());
    return false;
  }
}

// --- tests and their files

TestRecord KSRDownloader::createEmptyData() const {
  TestRecord r;
  // The keys exist from the start with null values; downloadSteps fills them from the analyser.
  for (const char* key : {"init_mc_percent", "basis", "dry_weight", "data", "firmware"}) r.set(key, nullptr);
  r.set("software", softwareVersion());
  // Comes last, so no unsaved mark is left by the values set above: a new test has nothing to
  // save.
  r.setDirty(false);
  return r;
}

// Leaves the unsaved mark alone, since a backup is not a save: save clears it, while downloadSteps
// sets it after its backup. The mode becomes the file's permissions.
void KSRDownloader::writeTest(const std::string& key, const std::string& path, mode_t mode) {
  auto it = openFiles.find(key);
  if (it == openFiles.end()) throw VellError(_("No test is open."));
  try {
    writeFileAtomic(path, it->second.toFileText(), mode);
  } catch (const std::exception& e) {
    throw FileError(fmt::sprintf(_("The test could not be saved to %s; the file was left as it was.\n%s"), path,
                                 std::string(e.what())));
  }
}

// Returns false when the test was written under its own key and true when it moved to a new one.
// It throws without changing the open tests if the write fails.
bool KSRDownloader::save(const std::string& fname) {
  if (!currentOpen || !openFiles.count(*currentOpen)) throw VellError(_("No test is open."));
  const std::string key = *currentOpen;
  // Another open test's file is not written over: that test would be lost from
  // the open tests while its window entry still showed it.
  std::error_code absoluteFailed;
  const std::filesystem::path absolute = std::filesystem::absolute(fname, absoluteFailed);
  const std::string target = absoluteFailed ? fname : absolute.lexically_normal().string();
  for (const auto& [other, rec] : openFiles)
    if (other != key && (other == fname || other == target))
      throw FileError(fmt::sprintf(_("%s is open as another test; close that test first to save over it."), fname));
  writeTest(key, fname, documentMode());
  openFiles[key].setDirty(false);
  if (fname == key) return false;
  // The record is moved out before its entry is erased, since erasing would destroy it.
  TestRecord moved = std::move(openFiles[key]);
  openFiles.erase(key);
  openFiles[fname] = std::move(moved);
  // The connected test keeps its link under the new name, so later downloads go to the saved test.
  // If another test is connected, nothing changes for it.
  if (currentConnected == key) currentConnected = fname;
  currentOpen = fname;
  rebuildTestList();
  updateMenuAndToolbar();
  switchFiles();
  return true;
}

// The override is the key to open the file under: downloadSteps opens its backup as the test it
// belongs to, not as a new one.
void KSRDownloader::open(const std::string& fname, const std::optional<std::string>& override) {
  // Loaded before anything is changed, so a file that cannot be read leaves the open tests
  // untouched.
  TestRecord rec = TestRecord::load(fname);
  rec.setDirty(false);
  if (!rec.has("firmware") || !rec.has("software"))
    boxes.showinfo(_("Pre-Beta KSR File"), _("The file you just opened is from an Beta version.\n"
                                             "Its proper behavior cannot be guaranteed."));
  // One file is one open test however its path was spelt (relative on the command
  // line, absolute from the file dialog, with "." or ".." parts).
  std::error_code absoluteFailed;
  const std::filesystem::path absolute = std::filesystem::absolute(fname, absoluteFailed);
  const std::string key =
      override.value_or(absoluteFailed ? fname : absolute.lexically_normal().string());
  // A test that the reader takes but the redraw refuses (a record line that does
  // not read) leaves the open tests and the display as they were.
  std::optional<TestRecord> replaced;
  if (auto it = openFiles.find(key); it != openFiles.end()) replaced = it->second;
  const std::optional<std::string> shownBefore = currentOpen;
  openFiles[key] = std::move(rec);
  currentOpen = key;
  try {
    rebuildTestList();
    updateMenuAndToolbar();
    ViewDefaultLayout();
    switchFiles();
  } catch (...) {
    if (replaced)
      openFiles[key] = std::move(*replaced);
    else
      openFiles.erase(key);
    currentOpen = shownBefore;
    // The redraw of the earlier state can fail too. That is only logged, so that the caller gets
    // the exception that refused the file.
    try {
      rebuildTestList();
      updateMenuAndToolbar();
      switchFiles();
    } catch (const std::exception& e) {
      printErr("Cannot redraw the tests after a refused open: " + escapeForLog(e.what()));
    }
    throw;
  }
}

// For callers that expect no exception. The two arguments in the lambda pick the other overload,
// so this does not call itself.
void KSRDownloader::open(const std::string& path) {
  reportError("open", [this, &path] { open(path, std::nullopt); });
}

// Drops the test without asking about unsaved changes; checkForSave is the separate step for that.
void KSRDownloader::closeCurrent() {
  if (currentOpen) openFiles.erase(*currentOpen);
  if (!openFiles.empty()) {
    currentOpen = openFiles.begin()->first;
  } else {
    // An empty name, not an empty optional: getOpenName and checkForSave treat it as no open test.
    currentOpen = std::string();
    clearDisplay();
  }
  switchFiles();
  rebuildTestList();
  updateMenuAndToolbar();
}

// The link and currentConnected stay as they are; the next download makes the missing test anew.
bool KSRDownloader::closeAll() {
  if (!checkForSaveAll()) return false;
  openFiles.clear();
  currentOpen = std::string();
  clearDisplay();
  rebuildTestList();
  updateMenuAndToolbar();
  return true;
}

// currentOpen must already name the test to show.
void KSRDownloader::switchFiles() {
  updatePlotAndTable();
  updateTitle();
}

// Three answers: true when saved, false when there was nothing to save or the user chose not to,
// and no value when the user cancelled or the save did not go through.
std::optional<bool> KSRDownloader::checkForSave() {
  if (!currentOpen || currentOpen->empty()) return false;
  auto it = openFiles.find(*currentOpen);
  if (it == openFiles.end() || !it->second.dirty()) return false;
  auto answer = analyserBoxes.askyesnocancel(_("Save Changes"), _("Do you want to save changes before closing?"));
  if (!answer) return std::nullopt;
  if (!*answer) return false;
  AnalyserWindow* w = analyserWindow();
  if (!w || !w->OnSaveAsFile(false)) return std::nullopt;
  return true;
}

bool KSRDownloader::checkForSaveAll() {
  const std::optional<std::string> shown = currentOpen;
  // The keys are gathered first because a save can move an entry to another key, which would
  // disturb a loop over openFiles itself.
  std::vector<std::string> unsaved;
  for (const auto& [key, rec] : openFiles)
    if (rec.dirty()) unsaved.push_back(key);
  for (const std::string& key : unsaved) {
    auto it = openFiles.find(key);
    if (it == openFiles.end() || !it->second.dirty()) continue;
    // The question is about the test on display, so each one is shown in turn.
    if (currentOpen != key) {
      currentOpen = key;
      switchFiles();
    }
    // This tests whether there is an answer, not what it is: an answer of false, meaning do not
    // save, lets the loop go on, and only a cancel ends it.
    if (!checkForSave()) {
      if (shown && openFiles.count(*shown) && currentOpen != shown) {
        currentOpen = shown;
        switchFiles();
      }
      return false;
    }
  }
  // Goes back to the test that was on display. If saving moved it to another key, the old one is
  // no longer found and the display stays where it is.
  if (shown && openFiles.count(*shown) && currentOpen != shown) {
    currentOpen = shown;
    switchFiles();
  }
  return true;
}

// Returns true when the download may go on. Only an untitled connected test that already holds
// records is compared with the device; a test under a file name is not.
bool KSRDownloader::shouldDownloadContinue() {
  print("Checking Device Data against Stored Data...");
  if (!currentConnected) return true;
  const std::string key = *currentConnected;
  auto it = openFiles.find(key);
  if (it == openFiles.end() || key.find("Untitled") == std::string::npos) return true;
  std::vector<std::string> lines = it->second.data();
  if (lines.empty()) return true;
  std::shared_ptr<SerialComm> link = comm;
  if (!link) throw VellError(_("No device is connected."));
  std::string reply;
  {
    DeviceWait wait(*this);
    reply = link->query("dump -all 1").value_or("");
  }
  // The first record decides: if the device's first word equals the first stored line, the stored
  // lines count as the start of the same data.
  if (firstWord(reply) == lines.front()) return true;
  auto line = [](const std::string& action, const std::string& button) {
    return fmt::sprintf(_("If you would like to %s, please click \"%s\"."), action, button) + "\n";
  };
  std::string msg = std::string(_("The device has a different data set than the KSR Downloader.")) + "\n\n" +
                    line(_("save the current data set and continue downloading device data"), _("Yes")) +
                    line(_("discard the current data set and download the device data"), _("No")) +
                    line(_("stop this download and continue viewing current data set"), _("Cancel"));
  auto answer = analyserBoxes.askyesnocancel(_("Conflicting Data"), msg);
  if (!answer) return false;
  if (*answer) {
    // The save dialog saves the test on display: that is the untitled test here.
    if (currentOpen != key) {
      currentOpen = key;
      switchFiles();
    }
    AnalyserWindow* w = analyserWindow();
    if (!w || !w->OnSaveAsFile(true)) return false;
    // save moves currentConnected along to the new file. It is put back so that the device's data
    // goes into a fresh untitled test and not into the one just saved.
    currentConnected = key;
  }
  currentOpen = key;
  // Reached after both Yes and No: the untitled test starts empty again and the download then asks
  // for everything.
  openFiles[key] = createEmptyData();
  updateMenuAndToolbar();
  return true;
}

void KSRDownloader::download() {
  reportError("download", [this] { downloadSteps(); });
}

void KSRDownloader::downloadSteps() {
  print("Download...");
  if (!shouldDownloadContinue()) {
    print("User cancelled download...");
    return;
  }
  std::shared_ptr<SerialCommKSR> link = analyserLink();
  if (!link) throw VellError(_("No analyser is connected."));
  if (!currentConnected) throw VellError(_("The connected analyser has no test."));
  // A copy, because currentConnected may change or be emptied while the download lets events run.
  const std::string key = *currentConnected;
  if (!openFiles.count(key)) {
    openFiles[key] = createEmptyData();
    currentOpen = key;
  }
  // The download works on a copy: the test takes the new lines only once all is read.
  TestRecord rec = openFiles[key];
  std::vector<std::string> stored = rec.data();
  std::optional<std::int64_t> startid;
  if (!stored.empty()) {
    auto last = processData({stored.back()});
    if (!last.ids.front()) throw FormatError(_("The last stored record line has no record id."));
    // Only records after the last stored one are asked for: a last id of 41 starts at 42. With
    // nothing stored, startid stays empty.
    startid = *last.ids.front() + 1;
  } else {
    rec.set("data", nlohmann::json::array());
  }

  DeviceWait wait(*this);
  link->stopTimer();
  // While this link is open, the keep-alive runs again however the download ends.
  struct RestartKeepAlive {
    KSRDownloader& c;
    std::shared_ptr<SerialCommKSR> link;
    ~RestartKeepAlive() {
      // If the link was dropped or replaced meanwhile, comm no longer equals it and its timer
      // stays off.
      if (c.comm == link) link->startTimer();
    }
  } restart{*this, link};

  updateStatus(0, _("Downloading..."));
  DumpResult dump = link->getSmartDump(startid);
  // Every exit from here to the end of the checks leaves the open test as it was, since only the
  // copy has been worked on.
  if (dump.status == DumpResult::Status::LostConnection)
    throw CommunicationError(_("The connection was lost during the download."));
  if (dump.status == DumpResult::Status::Cancelled) {
    updateStatus(0, readyText());
    return;
  }
  if (dump.lines.empty()) {
    updateStatus(0, readyText());
    boxes.showinfo(_("Nothing to Download"), _("No new records are available for download."));
    return;
  }
  // Every new line must read as a record line before any is taken.
  processData(dump.lines);
  rec.appendData(dump.lines);
  rec.set("dtype", link->getDVSType());
  std::optional<TestHeader> header;
  // Filled in only while the test has no basis. A negative initial moisture content sets neither
  // value, so the next download looks again.
  if (!rec.text("basis")) {
    header = link->getTestInfo();
    if (!header) throw VellError(_("The analyser gives no test information."));
    if (header->initialMC >= 0) {
      rec.set("init_mc_percent", header->initialMC);
      rec.set("basis", link->getBasis());
    }
  }
  // The header fetched above is used again, which saves a second query.
  if (!header) header = link->getTestInfo();
  if (!header) throw VellError(_("The analyser gives no test information."));
  rec.set("name", header->name);
  rec.set("firmware", link->getFirmwareVersion());
  rec.set("software", softwareVersion());
  rec.set("weightref", link->getWeightRef());
  rec.set("balance", link->getBalance());
  rec.set("dewpoint", link->getDewPoint());
  rec.set("capacitive", link->getCapacitive());
  rec.setStages(link->getStages());
  rec.set("serial", link->getSerial());
  rec.set("p1offset", link->getDewPoint());
  rec.set("wtfactory ", link->getFactoryWeightCalibration());
  rec.set("wtoffset  ", link->getBalance());
  // Read from the open test, not from the copy, whose mark dates from before the download.
  const bool wasDirty = openFiles.count(key) && openFiles[key].dirty();
  rec.setDirty(wasDirty);
  openFiles[key] = std::move(rec);

  // The backup is of the connected test, in the run's private folder; writing it
  // changes no unsaved mark.
  if (backupPath_.empty()) backupPath_ = createRunTempFile(".ksr");
  writeTest(key, backupPath_, 0600);
  if (currentOpen == key) {
    // Reading the backup back under the test's own key replaces the record and rebuilds the
    // display the way a file from disk does.
    open(backupPath_, key);
    updatePlotAndTable();
  } else {
    updateStatus(0, readyText());
  }
  // Set last, because open clears the mark, and the new records are so far only in the backup, not
  // in a file the user saved.
  openFiles[key].setDirty(true);
}

}  // namespace orvath

#include "ProgramApp.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <wx/panel.h>
#include <wx/uilocale.h>

#include "KSRDownloader.h"
#include "Orvath.h"
#include "Orvath4Part11.h"
#include "gui/OrvathGUI.h"
#include "sensorlib/SensorLib.h"
#include "toolkit/app/AssetManager.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/app/InstanceLock.h"
#include "toolkit/app/Preferences.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/comm/UsbNotices.h"
#include "toolkit/widgets/AppWiring.h"
#include "toolkit/widgets/HandlerGuard.h"
#include "toolkit/widgets/ImageSplash.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/StartAhead.h"
#include "toolkit/locale/ResourceRoot.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/model/DBGenericSecure.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/OSTools.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;

namespace {

}  // namespace

std::string runLogName(std::int64_t vellSec) {
  // English month abbreviations in every language: the names stay ASCII, and the
  // newest-log search reads every run's log by the same pattern.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  vellsecond::BrokenDownTime t = vellsecond::vellToDatetime(vellSec);
  return fmt::format("default-{:02d}{}{:04d}-{:02d}h{:02d}m{:02d}s.log", t.day, kMonths[(t.month + 11) % 12], t.year,
                     t.hour, t.minute, t.second);
}

namespace {

// The analyser module's log start, under the program's name.
void startRunLog(const std::string& appname) {
  const char* developer = std::getenv("ORVATH_DEVELOPER_MODE");
  setLogReleaseMode(!(developer && std::string(developer) == "1"));
  std::string name = runLogName(vellsecond::getVellSec());
  trimLog(appname, name);
  startLogging(appname, name);
  setDefaultLocation((std::filesystem::path(getDataDir(appname)) / name).string());
  setLogLevel(5);
}

// Start-up timing aid: with ORVATH_EXIT_AFTER_FIRST_PAINT=1 the program writes
// "first paint" on standard error when its main window first paints, and quits.
bool exitAfterFirstPaint() {
  const char* v = std::getenv("ORVATH_EXIT_AFTER_FIRST_PAINT");
  return v && std::string(v) == "1";
}

// The installed script of the installation steps that need root.
std::string installRootStepsPath() { return installShareFolder() + "/install-root-steps.sh"; }

// Why the start failed, for the box; a missing shared data folder also names the
// installation step that makes it.
std::string startFailureText(const std::string& appname, const std::string& reason) {
  // The texts keep their own line breaks: a folder's path is not folded.
  std::string text = fmt::sprintf(_("The program cannot start:\n\n%s", false, true), reason);
  std::string folder;
  try {
    if (isSharedData()) folder = getDataDir(appname);
  } catch (const std::exception&) {
  }
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
    text += fmt::sprintf(_("\n\nThe shared data folder %s does not exist yet.\nThe installation step that "
                           "needs root makes it, and comes before the first start:\n\n    sudo bash %s [user ...]\n\n"
                           "Ask your administrator to run it, then start the program again.",
                           false, true),
                         folder, installRootStepsPath());
  return text;
}

}  // namespace

const ProgramLook& programLook(AppModule module) {
  static const ProgramLook part11{"Orvath4 Part11", "Orvath4Part11", "Orvath.ico", "Orvath.png",
                                  "OrvathSplash.png"};
  static const ProgramLook base{"Orvath4", "Orvath4", "Orvath.ico", "Orvath.png", "OrvathSplash.png"};
  static const ProgramLook ksr{"KSR Downloader", "KSRDownloader", "KSRDownloader.ico", "KSRLogo.png", "KSRSplash.png"};
  switch (module) {
    case AppModule::Orvath4Part11:
      return part11;
    case AppModule::Orvath:
      return base;
    case AppModule::KSRDownloader:
      break;
  }
  return ksr;
}

SplashGUI* programSplash(AppModule module, StartAhead* ahead) {
  const ProgramLook& look = programLook(module);
  if (look.splash.empty()) return nullptr;
  const AppModuleIdentity& id = moduleIdentity(module);
  // Both pictures have their status line at the foot, the information block beside it.
  const bool analyser = module == AppModule::KSRDownloader;
  const wxPoint infoLoc = analyser ? wxPoint(500, 290) : wxPoint(370, 248);
  const wxPoint statusLoc = analyser ? wxPoint(10, 380) : wxPoint(10, 360);
  const VersionList version = moduleVersionSource(module)(id.major, id.minor);
  SplashGUI::DecodedAhead decoded;
  if (ahead) decoded = [ahead] { return ahead->takeSplash(); };
  SplashGUI* splash = ImageSplash(id.appname, version, getResource("", look.splash), infoLoc, statusLoc, decoded);
  splash->UpdateTextStatus(_("Loading Libraries..."));
  return splash;
}

std::optional<FastImageSplash> quickSplash(AppModule entry) {
  if (entry != AppModule::Orvath) return std::nullopt;
  return FastImageSplash("OrvathSplash.bmp");
}

ProgramApp::ProgramApp(AppModule entry) : entry_(entry) {}
ProgramApp::~ProgramApp() = default;

void ProgramApp::skipOpenGlAtStart() {
  if (std::getenv("GDK_GL")) return;
  ::setenv("GDK_GL", "disable", 1);
  openGlSkipped_ = true;
}

bool ProgramApp::OnInit() {
  // The display is open: GTK has read the setting.
  if (openGlSkipped_) ::unsetenv("GDK_GL");
  try {
    return start();
  } catch (...) {
    const std::string reason = currentErrorText();
    if (splash_) {
      splash_->Destroy();
      splash_ = nullptr;
    }
    // Started from the desktop there is no terminal: the reason is shown, then the program ends.
    const std::string title = fmt::sprintf(_("Unable to Start %s"), programLook(entry_).title);
    const std::string message = startFailureText(moduleIdentity(entry_).appname, reason);
    printErr(message);
    showerror(title, message);
    startExitCode_ = 1;
    return false;
  }
}

bool ProgramApp::start() {
  std::optional<FastImageSplash> quick = quickSplash(entry_);
  std::setlocale(LC_NUMERIC, "C");
  SetAppName(wxString::FromUTF8(moduleIdentity(entry_).appname));
  // The language first: the splash's texts, the time base's regional formats and
  // every shown text depend on it.
  initVellLocale();
  vellsecond::loadWinDateTimeFmt();
  ensureImageHandlers();
  {
    // Fontconfig reads the locale and the environment as it starts on the worker:
    // both are set by now, and nothing changes them before the worker is done,
    // at the latest at the end of this block.
    StartAhead ahead(programLook(entry_).splash);
    splash_ = programSplash(entry_, &ahead);
  }
  if (quick) quick->Destroy();

  // Each module, in load order, fills or takes the shared identity; the analyser
  // module starts the log when it loads. The analyser program and the base edition
  // take the single-instance lock: a second start hands its file over, or brings
  // the running window to the front, and ends. The compliance edition only asks
  // whether it is the first instance: its store refuses a second program itself.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i].utf8_string());
  ModuleValues own;
  bool first = false;
  for (AppModule module : moduleLoadOrder(entry_)) {
    ModuleValues values = fillConfig(config(), module, module == entry_, moduleVersionSource(module));
    if (module == entry_) own = values;
    if (module != AppModule::KSRDownloader) continue;
    if (entry_ != AppModule::Orvath4Part11) {
      LockOptions o;
      o.appName = values.appname;
      o.port = values.port;
      if (entry_ == AppModule::KSRDownloader) {
        o.extensions = {".ksr"};
        o.allowMultiple = true;
      } else {
        // One base edition a user: a second one would open a second window on
        // the same plain store; a model file it was given goes to the first.
        o.extensions = {".mdlx"};
        o.allowMultiple = false;
      }
      // The box of a running instance that does not answer stands alone.
      o.showinfo = [this](const std::string& t, const std::string& m) {
        if (splash_) splash_->Show(false);
        showinfo(t, m);
      };
      lock_ = std::make_unique<InstanceLock>(o, args);
      if (lock_->outcome() == LockOutcome::Exit) {
        startExitCode_ = 0;
        return false;
      }
      first = lock_->holdsLock();
    } else {
      firstInstance_ = std::make_unique<FirstInstanceLock>(values.port, values.appname);
      first = firstInstance_->isFirst();
    }
    startRunLog(values.appname);
  }
  // The chart's sensor chooser loads the sensor library: its kind order is part of
  // the stored data format, and a changed order stops the start here.
  sensorlib::loadSensorLibrary();
  print("sensor library loaded");
  print(fmt::format("{} {} on {}; data folder {}; key file {}; temporary folder {}; log {}; first instance: {}; language {} ({})",
                    own.appname, own.versionStr, OSFingerPrint(), getDataDir(own.appname),
                    getDataIndex(own.appname), getTempDir(), logLocation(), first ? "yes" : "no",
                    vellLocale().getLanguageString(), vellLocale().getLanguageCode()));

  wireApplication(loadSettings(own.appname));
  // The end of the session (SIGTERM, SIGHUP) closes the record stores normally,
  // between two events of the loop now that the GUI hooks are in place.
  DBGenericSecure::closeOnSessionEnd();

  MainGUI* window = nullptr;
  KSRDownloader* analyser = nullptr;
  if (entry_ == AppModule::KSRDownloader) {
    auto c = std::make_unique<KSRDownloader>();
    analyser = c.get();
    c->appname = own.appname;
    c->commandLine = args;
    controller_ = std::move(c);
    analyser->init();
    window = analyser->window();
    if (!window) throw VellError("The main window could not be made.");
  } else if (entry_ == AppModule::Orvath) {
    auto c = std::make_unique<Orvath>();
    Orvath* orvath = c.get();
    analyser = orvath;
    c->appname = own.appname;
    c->commandLine = args;
    c->splashStatus = [this](const std::string& text) {
      if (splash_) splash_->UpdateTextStatus(text);
    };
    controller_ = std::move(c);
    orvath->initBaseEdition();
    window = analyser->window();
    if (!window) throw VellError("The main window could not be made.");
  } else {
    auto c = std::make_unique<Orvath4Part11>();
    Orvath4Part11* part11 = c.get();
    analyser = part11;
    c->commandLine = args;
    c->splashStatus = [this](const std::string& text) {
      if (splash_) splash_->UpdateTextStatus(text);
    };
    c->showSplash = [this](bool shown) {
      if (splash_) splash_->Show(shown);
    };
    controller_ = std::move(c);
    part11->initComplianceEdition();
    window = analyser->window();
    if (!window) throw VellError("The main window could not be made.");
  }
  if (exitAfterFirstPaint()) {
    window->mainPanel()->Bind(wxEVT_PAINT, [window](wxPaintEvent& e) {
      e.Skip();
      static bool once = false;
      if (once) return;
      once = true;
      const char marker[] = "first paint\n";
      (void)!::write(2, marker, sizeof(marker) - 1);
      window->CallAfter([window] { window->Close(true); });
    });
  }
  if (auto* orvathWindow = dynamic_cast<OrvathGUI*>(window)) {
    // The water-activity table reloads when the program becomes active, so that
    // changes made elsewhere show; a window a running operation disabled stays so.
    wxWeakRef<OrvathGUI> weak(orvathWindow);
    Bind(wxEVT_ACTIVATE_APP, [weak](wxActivateEvent& e) {
      e.Skip();
      if (!weak || !e.GetActive()) return;
      const bool enabled = weak->IsEnabled();
      runGuarded(weak.get(), [&] { weak->OnActivate(); });
      if (weak) weak->Enable(enabled);
    });
  }
  SetTopWindow(window);
  window->Show();
  if (splash_) {
    splash_->Destroy();
    splash_ = nullptr;
  }
  publishReady();
  if (lock_) lock_->writeLock();
  MonitorUsbDeviceNotifications();
  print("watching USB device changes");
  if (analyser) analyser->OnPostSplash();
  return true;
}

bool ProgramApp::OnExceptionInMainLoop() { return reportMainLoopException(); }

wxLayoutDirection ProgramApp::GetLayoutDirection() const {
  wxString locale = wxUILocale::GetCurrent().GetName();
  if (!layoutDirection_ || layoutDirection_->first != locale)
    layoutDirection_.emplace(std::move(locale), wxApp::GetLayoutDirection());
  return layoutDirection_->second;
}

int ProgramApp::OnExit() {
  StopUsbDeviceNotifications();
  controller_.reset();
  lock_.reset();
  return wxApp::OnExit();
}

}  // namespace orvath

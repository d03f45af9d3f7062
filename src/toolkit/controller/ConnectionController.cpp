#include "toolkit/controller/ConnectionController.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "toolkit/app/Edition.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/comm/SerialComm.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace vellkit {

DumpProgress dumpProgress(double percent, double eta, std::pair<long, long> ratio) {
  DumpProgress p;
  p.percent = percent * 0.9 + 5;
  long remaining = std::lround(eta);  // halves away from zero
  if (remaining <= 1) remaining = 1;
  long minutes = remaining / 60;
  long seconds = remaining % 60;
  std::string minWord = minutes == 1 ? _("minute") : _("minutes");
  std::string secWord = seconds == 1 ? _("second") : _("seconds");
  if (minutes == 0)
    p.text = fmt::format(fmt::runtime(_("Downloading {} of {} ({} {} remaining)")), ratio.first, ratio.second,
                         seconds, secWord);
  else
    p.text = fmt::format(fmt::runtime(_("Downloading {} of {} ({} {}, {} {} remaining)")), ratio.first,
                         ratio.second, minutes, minWord, seconds, secWord);
  return p;
}

std::string firmwareVersionText(long latest) {
  std::string digits = std::to_string(latest);
  return digits.substr(0, 1) + "." + digits.substr(1);
}

ConnectionController::ConnectionController() {
  Bus& b = bus();
  subscriptions_.push_back(b.subscribe(kPublishStatusTopic, [this](const std::any& m) { publishStatus(m); }));
  subscriptions_.push_back(b.subscribe("OpenFile", [this](const std::any& m) { OpenFile(m); }));
  subscriptions_.push_back(
      b.subscribe("UsbDeviceConnectionChange", [this](const std::any& m) { OnUsbDeviceConnectionChange(m); }));
  subscriptions_.push_back(b.subscribe("BuildTooltip", [this](const std::any& m) { BuildTooltip(m); }));
  boxes.askyesno = [this](const std::string& t, const std::string& m) { return vellkit::askyesno(t, m, window()); };
  boxes.showinfo = [this](const std::string& t, const std::string& m) { vellkit::showinfo(t, m, window()); };
  boxes.showerror = [this](const std::string& t, const std::string& m) { vellkit::showerror(t, m, window()); };
  openDownload = openHttpsInBrowser;
  addOperation("viewLog", [this](wxCommandEvent&) { viewLog(); });
  addOperation("eraseData", [this](wxCommandEvent&) { eraseData(); });
  addField("appname", [this] { return appname; });
  addField("pretty_appname", [this] { return pretty_appname; });
  addField("connected", [this] { return std::string(comm ? "yes" : "no"); });
  addField("importQueue", [this] { return std::to_string(importQueue.size()) + " waiting"; });
  addField("timerRunning", [this] { return std::string(timerRunning ? "yes" : "no"); });
  addField("usbEvent", [this] { return std::string(usbEvent ? "yes" : "no"); });
}

ConnectionController::~ConnectionController() {
  timerRunning = false;
  joinPacer();
  // At once, not deferred: the console's commands reach this controller.
  delete shell.get();
}

void ConnectionController::attachWindow(MainGUI* window) { maingui = window; }

void ConnectionController::publishStatus(const std::any& message) {
  if (const auto* m = std::any_cast<StatusMessage>(&message)) updateStatus(m->percent, m->text);
}

void ConnectionController::updateStatus(double percent, const std::string& message) {
  MainGUI* win = window();
  if (!win || win->IsBeingDeleted() || (wxTheApp && wxTheApp->IsScheduledForDestruction(win)) || !win->sb()) return;
  ProgressStatusBar* sb = win->sb();
  const wxString text = toWx(_("Status") + ":  " + message);
  const int whole = std::clamp(static_cast<int>(percent), 0, 100);
  const bool ready = message == readyText();
  // A status the window shows already (text, gauge, window and menus enabled
  // alike) changes no pixel: the window is not painted again for it.
  wxMenuBar* bar = win->GetMenuBar();
  bool same = sb->GetStatusText(0) == text && sb->gauge()->GetValue() == whole && win->IsThisEnabled() == ready;
  for (size_t i = 0; same && bar && i < bar->GetMenuCount(); ++i) same = bar->IsEnabledTop(i) == ready;
  if (same) return;
  sb->SetStatusText(text, 0);
  sb->gauge()->SetValue(whole);
  if (bar)
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) bar->EnableTop(i, ready);
  // Only the bar is painted at once, its text and its gauge: the rest of the
  // window shows nothing a status changes (the menus and the window's enabling
  // repaint themselves), and a whole repaint of a large table takes tens of
  // milliseconds that work in progress would spend on each status.
  sb->Refresh();
  sb->Update();
  win->Enable(ready);
}

void ConnectionController::progressBarCallback(double percent, double eta, std::pair<long, long> ratio) {
  DumpProgress p = dumpProgress(percent, eta, ratio);
  vellkit::publishStatus(p.percent, p.text);
}

void ConnectionController::BuildTooltip(const std::any& message) {
  if (MainGUI* win = window()) win->BuildTooltip(message);
}

void ConnectionController::OnUsbDeviceConnectionChange(const std::any&) {
  if (MainGUI* win = window()) win->RefreshCommPortChoice();
}

void ConnectionController::OpenFile(const std::any& message) {
  if (const auto* path = std::any_cast<std::string>(&message))
    importQueue.push_back(*path);
  else if (const auto* paths = std::any_cast<std::vector<std::string>>(&message); paths && !paths->empty())
    importQueue.push_back(paths->front());
}

void ConnectionController::OnIdle(wxIdleEvent& event) {
  event.Skip();
  openQueued();
}

void ConnectionController::openQueued() {
  MainGUI* win = window();
  if (importQueue.empty() || !win) return;
  const CommandLock lock(win);
  if (!lock.held()) return;
  while (!importQueue.empty()) {
    std::string path = std::move(importQueue.back());
    importQueue.pop_back();
    open(path);
    if (MainGUI* w = window()) w->BringToFront();
  }
}

void ConnectionController::eraseData() {
  if (!boxes.askyesno(_("Confirm Erase"), _("Are you sure you want to erase the data on the device?"))) return;
  doErase();
}

void ConnectionController::doErase() {
  // The erase waits for the device with the window system running, so a second
  // erase can be asked for meanwhile: it is refused, never joined on this thread.
  if (erasing_) {
    boxes.showerror(_("Erase"), _("An erase is already running. Please wait until it has finished."));
    return;
  }
  std::string reply;
  {
    erasing_ = true;
    timerRunning = true;
    // The pacer stops at the first check after the flag falls, also when the
    // link fails, so the window never stays on "Erasing..." after an error.
    struct ClearFlags {
      std::atomic<bool>& timer;
      bool& erasing;
      ~ClearFlags() {
        timer = false;
        erasing = false;
      }
    } clear{timerRunning, erasing_};
    startBackgroundTimer(eraseSeconds, _("Erasing..."));
    if (!comm) throw VellError(_("No device is connected."));
    reply = comm->erase();
  }
  print("erase message: " + escapeForLog(reply));
  vellkit::publishReady();
  auto trimmed = reply;
  const char* ws = " \t\r\n\f\v";
  trimmed.erase(0, trimmed.find_first_not_of(ws));
  trimmed.erase(trimmed.find_last_not_of(ws) + 1);
  if (trimmed == "OK")
    boxes.showinfo(_("Erase Complete"), _("Done erasing data"));
  else
    boxes.showerror(_("Communications error"), _("Erase failed!"));
}

bool ConnectionController::startBackgroundTimer(double duration, const std::string& msg) {
  if (!timerRunning) {
    print("Timer was never running!");
    return true;
  }
  // A pacer still running would only be joined here after its whole duration,
  // with the window frozen: a second start is refused instead.
  if (pacerRunning_) {
    print("The progress timer is already running; a second one is not started");
    return false;
  }
  joinPacer();  // one that has ended
  pacerRunning_ = true;
  try {
    pacer_ = std::thread([this, duration, m = msg.empty() ? _("Processing...") : msg] {
      runTimer(duration, m);
      pacerRunning_ = false;
    });
  } catch (const std::exception& e) {
    pacerRunning_ = false;
    printErr(std::string("Cannot start the progress timer: ") + e.what());
    return false;
  }
  return true;
}

void ConnectionController::runTimer(double duration, std::string msg) {
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };
  double e = 0;
  // A status is posted only once the one before has been shown: a window thread
  // slower than the pace would otherwise never find its queue empty, and a wait
  // that lets it run (the device erase itself) would not return before the pacer.
  auto shown = std::make_shared<std::atomic<bool>>(true);
  while ((e = elapsed()) < duration && timerRunning) {
    double percent = 100.0 * e / duration;
    if (shown->exchange(false))
      postToGuiThread([percent, msg, shown] {
        struct Shown {
          std::atomic<bool>& flag;
          ~Shown() { flag = true; }
        } done{*shown};
        vellkit::publishStatus(percent, msg);
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string ready = readyText();
  postToGuiThread([ready] { vellkit::publishStatus(0, ready); });
  // The log is written on the GUI thread, like everything printed.
  std::string line = fmt::format("finished time: {} {}", elapsed(), duration);
  postToGuiThread([line] { print(line); });
}

void ConnectionController::joinPacer() {
  if (pacer_.joinable()) pacer_.join();
}

bool ConnectionController::reportFirmware(const std::string& firmwareStr, long firmware, long minVer,
                                          long latestFirmwareVersion, const std::string& latestFirmwareLocation,
                                          bool verbose) {
  const std::string title = _("Firmware Status");
  std::string latestText = firmwareVersionText(latestFirmwareVersion);
  auto updateNow = [&] {
    if (MainGUI* win = window()) win->OnToggleConnection();
    openDownload(latestFirmwareLocation);
  };
  if (firmware < minVer) {
    vellkit::publishReady();
    std::string msg =
        fmt::format(fmt::runtime(_("Your firmware, {}, is out of date and incompatible with {}.")), firmwareStr,
                    pretty_appname) +
        "\n" +
        fmt::format(fmt::runtime(_("Version {} is now available. You must download a firmware update from")),
                    latestText) +
        "\n" + _("the Quillmont firmware download page to use this utility.  Do you want to update now?");
    if (boxes.askyesno(title, msg)) updateNow();
    return false;
  }
  if (!verbose) return true;
  if (latestFirmwareVersion == 0) {
    boxes.showinfo(title, _("Unable to check for a newer firmware."));
  } else if (firmware < latestFirmwareVersion) {
    std::string msg = fmt::format(
        fmt::runtime(_("Your firmware {} is compatible, but a newer one, {}, is available.  Do you want to update now?")),
        firmwareStr, latestText);
    if (boxes.askyesno(title, msg)) updateNow();
  } else if (firmware == latestFirmwareVersion) {
    boxes.showinfo(title, fmt::format(fmt::runtime(_("Your firmware ({}) is the latest available.")), firmwareStr));
  } else {
    boxes.showinfo(title, fmt::format(fmt::runtime(_("Your firmware ({}) is newer than the latest that is publicly available.")),
                                      firmwareStr));
  }
  return true;
}

void ConnectionController::viewLog() {
  print("Flushing log...");
  if (auto sink = generalSink()) sink->flush();
  std::string path = std::filesystem::absolute(logLocation()).string();
  const char* argv[] = {"xdg-open", path.c_str(), nullptr};
  if (wxExecute(argv, wxEXEC_ASYNC) <= 0) printErr("Cannot open the log file " + path);
}

void ConnectionController::lostConnection(const std::any& message) {
  std::string reason;
  if (const auto* s = std::any_cast<std::string>(&message)) reason = *s;
  if (reason.empty()) reason = _("Connection was lost!");
  printErr("connection lost due to: " + escapeForLog(reason));
  if (comm) {
    if (MainGUI* win = window()) win->OnToggleConnection();
    boxes.showerror(_("Lost Connection"), reason);
  }
}

void ConnectionController::Destroy() {
  for (wxWindow* w : wxTopLevelWindows) w->Destroy();
}

namespace {
ConnectionController::ShellFactory& shellFactory() {
  static ConnectionController::ShellFactory factory;
  return factory;
}
}  // namespace

void ConnectionController::setShellFactory(ShellFactory factory) { shellFactory() = std::move(factory); }

void ConnectionController::createShell() {
  if (shell || !shellFactory()) return;
  shell = shellFactory()(*this);
  if (!shell) return;
  shell->Hide();
  // A hidden console must not keep the program running once its window is gone.
  if (MainGUI* win = window()) {
    win->Bind(wxEVT_DESTROY, [win, console = shell](wxWindowDestroyEvent& e) {
      e.Skip();
      if (e.GetEventObject() == win && console) console->Destroy();
    });
  }
}

void ConnectionController::OnShell() {
  // The console is made when it is first asked for: a start does not build a
  // window it does not show.
  const bool compliance = programEdition() == Edition::Compliance;
  if (!compliance && !shell) createShell();
  if (compliance || !shell) {
    printItems({"NO SHELL HERE!!!"});
    return;
  }
  shell->Show();
  shell->Raise();
}

}  // namespace vellkit

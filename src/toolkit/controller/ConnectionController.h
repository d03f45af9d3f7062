#pragma once
// The root of the controller chain. It owns the instrument link, turns the status
// topic into the status bar text, the gauge and the enabled state of the main
// window, relays chart hover and USB notices to its window, formats the progress
// of a record dump, runs the device erase with a paced progress display, reports
// the firmware status and opens file requests once the window is idle.
//
// The concrete controller builds the window; the window attaches itself with
// attachWindow(). No handler may run before that.
#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <wx/frame.h>
#include <wx/weakref.h>

#include "toolkit/app/Preferences.h"
#include "toolkit/widgets/MainGUI.h"
#include "toolkit/widgets/VellMenu.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Bus.h"

class wxIdleEvent;

namespace vellkit {

class SerialComm;

/// The progress of a record dump as the status bar shows it.
struct DumpProgress {
  double percent = 0;  ///< between 5 and 95
  std::string text;
};
/// percent done (0..100), estimated seconds remaining, (records done, records in total).
DumpProgress dumpProgress(double percent, double eta, std::pair<long, long> ratio);

/// "1.23" for 123: the first digit, a point, the rest.
std::string firmwareVersionText(long latest);

/// The message boxes the firmware report and the erase use; tests replace them.
struct ControllerBoxes {
  std::function<bool(const std::string& title, const std::string& msg)> askyesno;
  std::function<void(const std::string& title, const std::string& msg)> showinfo;
  std::function<void(const std::string& title, const std::string& msg)> showerror;
};

class ConnectionController : public NamedOperations {
 public:
  /// Subscribes "publishStatus", "OpenFile", "UsbDeviceConnectionChange" and "BuildTooltip".
  ConnectionController();
  /// Stops and joins the progress pacer; closes the debug console.
  ~ConnectionController() override;
  ConnectionController(const ConnectionController&) = delete;
  ConnectionController& operator=(const ConnectionController&) = delete;

  /// Called by the main window as it is built.
  void attachWindow(MainGUI* window);
  MainGUI* window() const { return maingui.get(); }

  // --- topic handlers
  void publishStatus(const std::any& message);
  void OpenFile(const std::any& message);
  void OnUsbDeviceConnectionChange(const std::any& message);
  void BuildTooltip(const std::any& message);

  /// Status text, gauge, and the window and its top-level menus enabled only at readyText().
  void updateStatus(double percent, const std::string& message);
  /// Publishes the status of a record dump.
  void progressBarCallback(double percent, double eta, std::pair<long, long> ratio);

  /// Asks, then erases the device's records.
  void eraseData();
  /// Erases without asking, with the paced "Erasing..." progress; refused while an
  /// erase runs.
  void doErase();
  /// Starts the pacer thread when timerRunning is set; false when it cannot start
  /// (also while another pacer still runs).
  bool startBackgroundTimer(double duration, const std::string& msg = {});

  /// True when the firmware is usable, false when it is too old.
  bool reportFirmware(const std::string& firmwareStr, long firmware, long minVer, long latestFirmwareVersion,
                      const std::string& latestFirmwareLocation, bool verbose);

  /// Opens queued paths, the most recent first, when the window's button lock is free.
  void OnIdle(wxIdleEvent& event);
  void openQueued();
  void viewLog();
  virtual void lostConnection(const std::any& message);
  /// Opens the link on the port the window chose, or closes the open one (the
  /// concrete controller's).
  virtual void ToggleConnection() {}
  /// Destroys every top-level window of the program.
  void Destroy();

  /// Makes the hidden debug console of a controller. The programs that offer the
  /// console install one before they start; the compliance edition has none.
  using ShellFactory = std::function<wxFrame*(ConnectionController&)>;
  static void setShellFactory(ShellFactory factory);
  /// Once the window is attached: makes the hidden console when the program has
  /// one. The console goes when the window goes.
  void createShell();
  /// Shows the console, made at its first showing, except in the compliance
  /// edition (programEdition) and in a program without one:
  /// "NO SHELL HERE!!!" is logged.
  void OnShell();

  std::shared_ptr<SerialComm> comm;
  std::vector<std::string> importQueue;
  std::atomic<bool> timerRunning{false};
  /// Waits until the pacer thread has ended (clear timerRunning first to end it early).
  void joinPacer();
  bool usbEvent = false;
  std::string pretty_appname;
  std::string appname;
  Settings settings;
  ControllerBoxes boxes;
  /// Opens an https download address (the default: the browser); tests replace it.
  std::function<bool(const std::string&)> openDownload;
  /// Pacer duration in seconds (15 for the erase).
  double eraseSeconds = 15;
  /// The debug console; empty without one.
  wxWeakRef<wxFrame> shell;

 protected:
  /// Opens one file (the concrete controller's).
  virtual void open(const std::string& /*path*/) {}

  wxWeakRef<MainGUI> maingui;

 private:
  void runTimer(double duration, std::string msg);

  std::thread pacer_;
  std::atomic<bool> pacerRunning_{false};
  bool erasing_ = false;
  std::vector<Bus::Subscription> subscriptions_;
};

}  // namespace vellkit

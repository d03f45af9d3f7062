#pragma once
// USB change notices: when a USB adapter is plugged in or pulled out, the topic
// "UsbDeviceConnectionChange" (empty payload) is published on the GUI thread so
// the port list can be rebuilt. The udev monitor's descriptor is watched from
// the event loop; one plug-in brings a burst of device messages (the USB device,
// its interfaces, the tty), which gives one notice once the burst has settled.
#include <memory>

namespace vellkit {

inline constexpr const char* kUsbChangeTopic = "UsbDeviceConnectionChange";

/// Starts the process's watcher; later calls do nothing. Where udev cannot be
/// watched it logs that and does nothing more.
void MonitorUsbDeviceNotifications();
/// Stops the process's watcher (at exit, and for tests).
void StopUsbDeviceNotifications();

/// One device change: publishes the notice unless notices are paused. Always true.
bool WindowsDeviceChangePublication();
void PauseUsbDeviceNotifications();
void ResumeUsbDeviceNotifications();
bool UsbDeviceNotificationsPaused();

/// Watches a udev monitor on the running event loop and publishes one notice per
/// burst: a notice goes out once quietMs have passed without another message.
class UsbNoticeWatcher {
 public:
  explicit UsbNoticeWatcher(int quietMs = 300);
  ~UsbNoticeWatcher();
  UsbNoticeWatcher(const UsbNoticeWatcher&) = delete;
  UsbNoticeWatcher& operator=(const UsbNoticeWatcher&) = delete;

  /// Reads the waiting messages and restarts the quiet period.
  void onReadable();
  /// The quiet period has passed: one publication.
  void onQuiet();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellkit

#pragma once
// Device arrival and removal messages of USB devices and serial ports, from the
// udev monitor. The monitor's descriptor becomes readable when messages wait;
// the caller watches it on its event loop and drains it there.
#include <memory>

namespace vellkit {

class UsbMonitor {
 public:
  /// Listens for udev's messages on USB devices and terminal devices. Throws
  /// VellError when the monitor cannot be set up.
  UsbMonitor();
  ~UsbMonitor();
  UsbMonitor(const UsbMonitor&) = delete;
  UsbMonitor& operator=(const UsbMonitor&) = delete;

  /// Readable while messages wait (non-blocking).
  int fd() const;
  /// Reads every waiting message; the number read.
  int drain();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellkit

/*
 * Listens to udev for USB devices and ttys and offers a descriptor that an event loop can wait on.
 * Once it is readable, drain() empties the queue and tells only how many events came, not which
 * devices they concern.
 */
#include "platform/UsbMonitor.h"

#include <fcntl.h>
#include <libudev.h>

#include "toolkit/util/Errors.h"

namespace vellkit {

struct UsbMonitor::Impl {
  udev* u = nullptr;
  udev_monitor* mon = nullptr;
  // Also runs when the UsbMonitor constructor throws half way, hence the null checks.
  ~Impl() {
    if (mon) udev_monitor_unref(mon);
    if (u) udev_unref(u);
  }
};

UsbMonitor::UsbMonitor() : impl_(std::make_unique<Impl>()) {
  impl_->u = udev_new();
  if (!impl_->u) throw VellError("udev is not available");
  impl_->mon = udev_monitor_new_from_netlink(impl_->u, "udev");
  // The filters must be in place before receiving is enabled.
  if (!impl_->mon || udev_monitor_filter_add_match_subsystem_devtype(impl_->mon, "usb", "usb_device") < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(impl_->mon, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(impl_->mon) < 0)
    throw VellError("the udev device monitor could not be started");
  // Non-blocking, so that the loop in drain() ends on an empty queue instead of waiting for the
  // next event.
  int fd = udev_monitor_get_fd(impl_->mon);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

UsbMonitor::~UsbMonitor() = default;

int UsbMonitor::fd() const { return udev_monitor_get_fd(impl_->mon); }

int UsbMonitor::drain() {
  int n = 0;
  while (udev_device* d = udev_monitor_receive_device(impl_->mon)) {
    udev_device_unref(d);
    ++n;
  }
  return n;
}

}  // namespace vellkit

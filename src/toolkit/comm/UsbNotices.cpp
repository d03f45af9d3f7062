/*
 * Turns bursts of udev messages into single bus notices. The event loop calls the handler when the
 * monitor's descriptor is readable; the handler drains the messages and restarts a one-shot timer,
 * whose expiry publishes the notice. Both callbacks run on the event loop, inside a guard that
 * prints exceptions instead of letting them out.
 */
#include "toolkit/comm/UsbNotices.h"

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/timer.h>

#include <atomic>
#include <fmt/format.h>

#include "platform/UsbMonitor.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

std::atomic<bool> gPaused{false};
std::unique_ptr<UsbNoticeWatcher> gWatcher;

/// Runs a handler body so that nothing it throws leaves the event loop.
template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    print(fmt::format("USB change notice ({}) failed: {}", what, e.what()));
  } catch (...) {
    print(fmt::format("USB change notice ({}) failed", what));
  }
}

}  // namespace

bool WindowsDeviceChangePublication() {
  // The flag is read only when a notice falls due, so one due during a pause is dropped and does
  // not follow on resume.
  if (!gPaused) bus().publish(kUsbChangeTopic);
  return true;
}

void PauseUsbDeviceNotifications() { gPaused = true; }
void ResumeUsbDeviceNotifications() { gPaused = false; }
bool UsbDeviceNotificationsPaused() { return gPaused; }

struct UsbNoticeWatcher::Impl : wxEventLoopSourceHandler {
  class QuietTimer : public wxTimer {
   public:
    explicit QuietTimer(UsbNoticeWatcher& w) : w_(w) {}
    void Notify() override {
      guarded("publish", [&] { w_.onQuiet(); });
    }

   private:
    UsbNoticeWatcher& w_;
  };

  Impl(UsbNoticeWatcher& w, int quiet) : owner(w), quietMs(quiet), timer(w) {}
  ~Impl() override {
    timer.Stop();
    // Deleted before the members go, so the loop stops watching the descriptor while the monitor
    // still exists.
    delete source;
  }
  void OnReadWaiting() override {
    guarded("read", [&] { owner.onReadable(); });
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {
    guarded("read", [&] { owner.onReadable(); });
  }

  UsbNoticeWatcher& owner;
  int quietMs;
  UsbMonitor monitor;
  QuietTimer timer;
  wxEventLoopSource* source = nullptr;
};

UsbNoticeWatcher::UsbNoticeWatcher(int quietMs) : impl_(std::make_unique<Impl>(*this, quietMs)) {
  impl_->source = wxEventLoopBase::AddSourceForFD(impl_->monitor.fd(), impl_.get(),
                                                  wxEVENT_SOURCE_INPUT | wxEVENT_SOURCE_EXCEPTION);
  if (!impl_->source) print("USB change notices: the event loop cannot watch the udev monitor");
}

UsbNoticeWatcher::~UsbNoticeWatcher() = default;

void UsbNoticeWatcher::onReadable() {
  // Starting a running timer again restarts it: with 300 ms, messages at 0 and 200 ms give one
  // notice at about 500 ms.
  if (impl_->monitor.drain() > 0) impl_->timer.StartOnce(impl_->quietMs);
}

void UsbNoticeWatcher::onQuiet() { WindowsDeviceChangePublication(); }

void MonitorUsbDeviceNotifications() {
  if (gWatcher) return;
  try {
    // If the constructor throws, gWatcher stays empty and a later call tries again.
    gWatcher = std::make_unique<UsbNoticeWatcher>();
  } catch (const std::exception& e) {
    print(fmt::format("USB change notices are off: {}", e.what()));
  }
}

void StopUsbDeviceNotifications() { gWatcher.reset(); }

}  // namespace vellkit

// USB change notices from udev messages of fake devices, through the event loop.
#include <wx/evtloop.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/WaitFor.h"
#include "toolkit/comm/UsbNotices.h"
#include "toolkit/util/Bus.h"
#include "UdevFixture.h"

using namespace vellkit;

namespace {

/// Runs the event loop until `state` holds or `deadline` passes; true when it holds.
template <class State>
bool dispatchUntil(State&& state, std::chrono::milliseconds deadline = testsupport::kStateDeadline) {
  wxConsoleEventLoop loop;
  wxEventLoopActivator active(&loop);
  return testsupport::waitUntil(state, [&] { loop.DispatchTimeout(10); }, deadline);
}

struct NoticeCount {
  int n = 0;
  Bus::Subscription sub = bus().subscribe(kUsbChangeTopic, [this](const std::any&) { ++n; });

  /// Runs the event loop until the count reaches `expected`, which it must not pass.
  void reaches(int expected, const char* after) {
    EXPECT_TRUE(dispatchUntil([&] { return n >= expected; }))
        << "waited for notice " << expected << " (after " << after << "); had " << n;
    EXPECT_EQ(n, expected) << "after " << after;
  }
  /// Runs the event loop for `during` and fails at once when a notice comes. A
  /// notice that is not to come has no state to wait for: `during` spans several
  /// of the watcher's quiet periods, the time after which any notice goes out.
  void staysAt(int expected, std::chrono::milliseconds during, const char* after) {
    EXPECT_FALSE(dispatchUntil([&] { return n != expected; }, during))
        << "a notice came that should not (after " << after << "): " << n << " in place of " << expected;
  }
};

const char* kUsb = "/sys/devices/usb1/1-1";
const char* kTty = "/sys/devices/usb1/1-1/ttyUSB0";

}  // namespace

TEST(UsbNotices, OneNoticePerBurstOfDeviceMessagesAndNoneWhilePaused) {
  testsupport::UdevBed bed;
  NoticeCount notices;
  constexpr std::chrono::milliseconds quiet{80};
  UsbNoticeWatcher watcher(quiet.count());
  notices.staysAt(0, 5 * quiet, "the watcher started");

  // Plugging in: the USB device and its tty arrive together.
  bed.add(testsupport::usbSerial("/devices/usb1/1-1", "ttyUSB0", "0403", "6001", "FTDI", "FT232R", ""));
  bed.uevent(kUsb, "add");
  bed.uevent(kTty, "add");
  bed.uevent(kUsb, "change");
  notices.reaches(1, "a plug-in");
  notices.staysAt(1, 5 * quiet, "the plug-in's notice");

  // Two separate plug events give two notices: the second message comes after
  // the first one's notice, so in a burst of its own.
  bed.uevent(kTty, "remove");
  notices.reaches(2, "the tty's removal");
  bed.uevent(kTty, "add");
  notices.reaches(3, "the tty's return");

  PauseUsbDeviceNotifications();
  bed.uevent(kTty, "remove");
  bed.uevent(kUsb, "remove");
  notices.staysAt(3, 5 * quiet, "a removal while paused");
  ResumeUsbDeviceNotifications();
  bed.uevent(kUsb, "add");
  notices.reaches(4, "a plug-in once resumed");
  notices.staysAt(4, 5 * quiet, "the resumed plug-in's notice");
}

TEST(UsbNotices, ThePublicationStepHonoursPause) {
  NoticeCount notices;
  struct Step {
    bool pause;
    int expected;
  };
  const Step steps[] = {{false, 1}, {true, 1}, {true, 1}, {false, 2}};
  for (const auto& s : steps) {
    if (s.pause)
      PauseUsbDeviceNotifications();
    else
      ResumeUsbDeviceNotifications();
    EXPECT_TRUE(WindowsDeviceChangePublication());
    EXPECT_EQ(notices.n, s.expected);
  }
  ResumeUsbDeviceNotifications();
}

TEST(UsbNotices, TheProcessWatcherStartsOnce) {
  NoticeCount notices;
  testsupport::UdevBed bed;
  MonitorUsbDeviceNotifications();
  MonitorUsbDeviceNotifications();
  bed.add(testsupport::usbSerial("/devices/usb1/1-1", "ttyUSB0", "0403", "6001", "FTDI", "FT232R", ""));
  bed.uevent(kTty, "add");
  // A second watcher would have read the same message and published with the first.
  notices.reaches(1, "a plug-in");
  notices.staysAt(1, std::chrono::milliseconds(300), "the plug-in's notice");
  StopUsbDeviceNotifications();
}

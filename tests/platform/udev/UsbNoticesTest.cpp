// USB change notices from udev messages of fake devices, through the event loop.
#include <wx/evtloop.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "toolkit/comm/UsbNotices.h"
#include "toolkit/util/Bus.h"
#include "UdevFixture.h"

using namespace vellkit;

namespace {

/// Runs the event loop for the given time.
void pump(int ms) {
  wxConsoleEventLoop loop;
  wxEventLoopActivator active(&loop);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) loop.DispatchTimeout(10);
}

struct NoticeCount {
  int n = 0;
  Bus::Subscription sub = bus().subscribe(kUsbChangeTopic, [this](const std::any&) { ++n; });
};

const char* kUsb = "/sys/devices/usb1/1-1";
const char* kTty = "/sys/devices/usb1/1-1/ttyUSB0";

}  // namespace

TEST(UsbNotices, OneNoticePerBurstOfDeviceMessagesAndNoneWhilePaused) {
  testsupport::UdevBed bed;
  NoticeCount notices;
  UsbNoticeWatcher watcher(80);
  pump(50);
  ASSERT_EQ(notices.n, 0);

  // Plugging in: the USB device and its tty arrive together.
  bed.add(testsupport::usbSerial("/devices/usb1/1-1", "ttyUSB0", "0403", "6001", "FTDI", "FT232R", ""));
  bed.uevent(kUsb, "add");
  bed.uevent(kTty, "add");
  bed.uevent(kUsb, "change");
  pump(400);
  EXPECT_EQ(notices.n, 1);

  // Two separate plug events give two notices.
  bed.uevent(kTty, "remove");
  pump(300);
  bed.uevent(kTty, "add");
  pump(300);
  EXPECT_EQ(notices.n, 3);

  PauseUsbDeviceNotifications();
  bed.uevent(kTty, "remove");
  bed.uevent(kUsb, "remove");
  pump(300);
  EXPECT_EQ(notices.n, 3);
  ResumeUsbDeviceNotifications();
  bed.uevent(kUsb, "add");
  pump(300);
  EXPECT_EQ(notices.n, 4);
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
  pump(30);
  bed.add(testsupport::usbSerial("/devices/usb1/1-1", "ttyUSB0", "0403", "6001", "FTDI", "FT232R", ""));
  bed.uevent(kTty, "add");
  pump(800);
  EXPECT_EQ(notices.n, 1);
  StopUsbDeviceNotifications();
}

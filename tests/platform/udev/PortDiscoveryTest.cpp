// Port discovery against fake udev devices: which ports are listed, their names
// and friendly names, the busy mark from the exclusive-open probe.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SerialPortList.h"
#include "toolkit/comm/PortList.h"
#include "UdevFixture.h"

using namespace vellkit;
using testsupport::UdevBed;
using testsupport::usbSerial;

namespace {

const std::string kDigiById = "/dev/serial/by-id/usb-Digi_PKG-U_A1-if00-port0";
const std::string kMakerById = "/dev/serial/by-id/usb-Quillmont_USB_Serial_Q7-if00-port0";

/// The computer of these tests: the radio modem's adapter, the maker's adapter,
/// a modem-class device with a non-ASCII maker name, a real motherboard port, a
/// kernel slot for a legacy port with no hardware, and two consoles (one a
/// virtual terminal).
void addComputer(UdevBed& bed) {
  bed.add(usbSerial("/devices/usb1/1-1", "ttyUSB0", "0403", "ee18", "Digi", "PKG-U",
                    "usb-Digi_PKG-U_A1-if00-port0"));
  bed.add(usbSerial("/devices/usb1/1-2", "ttyUSB1", "10c4", "ea60", "Quillmont", "USB\\x20Serial",
                    "usb-Quillmont_USB_Serial_Q7-if00-port0"));
  bed.add(usbSerial("/devices/usb1/1-3", "ttyACM0", "2341", "0043", "Acm\\xc3\\xa9", "Meter", ""));
  bed.add("P: /devices/platform/serial8250\nE: SUBSYSTEM=platform\n\n"
          "P: /devices/platform/serial8250/ttyS1\nN: ttyS1\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyS1\n"
          "A: type=4\nA: dev=4:65\n\n"
          "P: /devices/platform/serial8250/ttyS2\nN: ttyS2\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyS2\n"
          "A: type=0\nA: dev=4:66\n\n"
          "P: /devices/tty0\nN: tty0\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/tty0\nA: dev=4:0\n\n"
          "P: /devices/virtual/tty/tty7\nN: tty7\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/tty7\nA: dev=4:7\n");
}

}  // namespace

TEST(PortDiscovery, ListsPresentPortsUnderStableNamesWithTheirFriendlyNames) {
  UdevBed bed;
  addComputer(bed);
  std::vector<SerialPortInfo> ports = listSerialPorts();
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{kDigiById, kMakerById, "/dev/ttyACM0", "/dev/ttyS1"}));
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0].devnode, "/dev/ttyUSB0");
  EXPECT_NE(std::find(ports[0].aliases.begin(), ports[0].aliases.end(), "/dev/ttyUSB0"), ports[0].aliases.end());
  EXPECT_EQ(ports[0].vendorId, "0403");
  EXPECT_EQ(ports[0].productId, "ee18");
  EXPECT_EQ(ports[1].friendlyName, "Quillmont USB Serial");
  EXPECT_EQ(ports[3].friendlyName, "");

  EXPECT_EQ(portList(), (std::vector<std::string>{
                            kDigiById + " Quillmont USB Rq5",
                            kMakerById + " Quillmont QSA Serial",
                            "/dev/ttyACM0 Acm Meter",
                            "/dev/ttyS1 Unknown Serial Port",
                        }));
  // Every path of a port finds its friendly name.
  PortMap map = getPortMap();
  EXPECT_EQ(map.at("/dev/ttyUSB0"), "MaxStream PKG-U");
  EXPECT_EQ(map.at(kDigiById), "MaxStream PKG-U");
}

TEST(PortDiscovery, APortHeldByAnotherProgramIsBusyExceptForTheOpenLink) {
  UdevBed bed;
  addComputer(bed);
  // Another program holds the maker's adapter with an exclusive lock.
  int held = ::open("/dev/ttyUSB1", O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  int master = umockdev_testbed_get_dev_fd(bed.get(), "/dev/ttyUSB1");

  EXPECT_EQ(probeSerialPort("/dev/ttyUSB1"), PortProbe::Busy);
  EXPECT_EQ(probeSerialPort("/dev/ttyUSB0"), PortProbe::Available);
  EXPECT_EQ(probeSerialPort("/dev/ttyUSB9"), PortProbe::Failed);

  struct Case {
    std::optional<std::string> connected;
    std::string makerEntry;
  };
  const Case cases[] = {
      {std::nullopt, kMakerById + " Quillmont QSA Serial (busy)"},
      {kMakerById, kMakerById + " Quillmont QSA Serial"},
      {"/dev/ttyUSB1", kMakerById + " Quillmont QSA Serial"},  // the link opened the kernel node
      {"/dev/ttyUSB0", kMakerById + " Quillmont QSA Serial (busy)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list = portList(c.connected);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1], c.makerEntry) << c.connected.value_or("(none)");
    EXPECT_EQ(list[0], kDigiById + " Quillmont USB Rq5");
  }

  // The probes sent nothing down the held line and left the holder's lock.
  if (master >= 0) {
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    char buf[16];
    EXPECT_LT(::read(master, buf, sizeof buf), 1);
  }
  int again = ::open("/dev/ttyUSB1", O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(again, 0);
  EXPECT_NE(::flock(again, LOCK_EX | LOCK_NB), 0);
  ::close(again);
  ::close(held);
  EXPECT_EQ(probeSerialPort("/dev/ttyUSB1"), PortProbe::Available);
}

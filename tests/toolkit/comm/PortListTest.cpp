// The display strings of the port chooser, from scan entries and friendly names.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/comm/PortList.h"

using namespace vellkit;

namespace {

const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0";

// The default alias must be copied from the port before the return statement moves the port away.
// It makes a port with one path match itself in the alias lookups.
ScanEntry entry(int n, std::string port, bool available, std::vector<std::string> aliases = {}) {
  if (aliases.empty()) aliases = {port};
  return {n, std::move(port), std::move(aliases), available};
}

}  // namespace

TEST(PortList, DisplayStringsFromScanEntriesAndFriendlyNames) {
  // The map is keyed by path and the connected port is a path too, but either may use another name
  // for the device than the entry does. Both are therefore compared with all aliases of the entry,
  // while the output shows the entry's own path.
  struct Case {
    const char* what;
    std::vector<ScanEntry> entries;
    PortMap map;
    std::optional<std::string> connected;
    std::vector<std::string> expected;
  };
  // The rows also fix the order of the steps: non-ASCII bytes go first, a name with no words left
  // falls back to the unknown text, and "(busy)" is added last. The scan alone decides which ports
  // appear, so a map entry without a scan entry yields nothing.
  const std::vector<Case> cases = {
      {"named port", {entry(0, "/dev/ttyUSB0", true)}, {{"/dev/ttyUSB0", "USB Serial Port"}}, {},
       {"/dev/ttyUSB0 USB Serial Port"}},
      {"busy port", {entry(0, "/dev/ttyUSB0", false)}, {{"/dev/ttyUSB0", "USB Serial Port"}}, {},
       {"/dev/ttyUSB0 USB Serial Port (busy)"}},
      {"the open link's port is never busy",
       {entry(0, "/dev/ttyUSB0", false), entry(1, "/dev/ttyUSB1", false)},
       {{"/dev/ttyUSB0", "A"}, {"/dev/ttyUSB1", "B"}},
       "/dev/ttyUSB1",
       {"/dev/ttyUSB0 A (busy)", "/dev/ttyUSB1 B"}},
      {"open link named by another path of the port",
       {entry(0, kById, false, {kById, "/dev/ttyUSB0"})}, {{kById, "FTDI FT232R"}}, "/dev/ttyUSB0",
       {kById + " FTDI FT232R"}},
      {"friendly name found under another path of the port",
       {entry(0, kById, true, {kById, "/dev/ttyUSB0"})}, {{"/dev/ttyUSB0", "FTDI FT232R"}}, {},
       {kById + " FTDI FT232R"}},
      {"radio modem adapters", {entry(0, "/dev/ttyUSB6", true), entry(1, "/dev/ttyUSB7", true)},
       {{"/dev/ttyUSB6", "MaxStream PKG-U"}, {"/dev/ttyUSB7", "Digi PKG-U"}}, {},
       {"/dev/ttyUSB6 Quillmont USB Rq5", "/dev/ttyUSB7 Quillmont USB Rq5"}},
      {"the maker's adapter gets its product code", {entry(0, "/dev/ttyUSB0", true)},
       {{"/dev/ttyUSB0", "Quillmont USB Serial Cable"}}, {},
       {"/dev/ttyUSB0 Quillmont QSA Serial Cable"}},
      {"non-ASCII dropped", {entry(0, "/dev/ttyACM0", true)}, {{"/dev/ttyACM0", "Caf\xc3\xa9 Meter\xe2\x84\xa2"}},
       {}, {"/dev/ttyACM0 Caf Meter"}},
      {"no map entry", {entry(0, "/dev/ttyS2", true)}, {}, {}, {"/dev/ttyS2 Unknown Serial Port"}},
      {"a name of no words, busy", {entry(0, "/dev/ttyS3", false)}, {{"/dev/ttyS3", "\xc3\xa9 "}}, {},
       {"/dev/ttyS3 Unknown Serial Port (busy)"}},
      {"nothing found", {}, {{"/dev/ttyUSB0", "A"}}, {}, {}},
  };
  // Whole lists are compared, so the order of the scan entries has to be kept as well.
  for (const auto& c : cases)
    EXPECT_EQ(buildPortList(c.entries, c.map, c.connected), c.expected) << c.what;
}

// This is the way back from the chooser's text to a path that can be opened. It cuts at the first
// blank, so the friendly name and the busy mark may change freely as long as the path stays first
// and holds no blank.
TEST(PortList, ThePortIsTheFirstWordOfTheDisplayString) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/ttyUSB0 USB Serial Port (busy)", "/dev/ttyUSB0"},
      {"/dev/serial/by-id/usb-Digi_PKG-U_A1-if00-port0 Quillmont USB Rq5",
       "/dev/serial/by-id/usb-Digi_PKG-U_A1-if00-port0"},
      {"/dev/ttyS0", "/dev/ttyS0"},
      {"", ""},
  };
  for (const auto& [display, port] : cases) EXPECT_EQ(portFromDisplayString(display), port) << display;
}

#pragma once
// The serial ports offered in the connection window, as display strings: the
// port's name, a blank and the device's friendly name, with " (busy)" for a port
// another program holds. The port is the first word of the string.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellkit {

/// One port found by scan(): its position, its name, every other path of it,
/// and whether it opened.
struct ScanEntry {
  int n = 0;
  std::string port;
  std::vector<std::string> aliases;
  bool available = true;
};

/// Port path -> friendly name, for every path of every port (a port is found
/// under its kernel node as well as under its stable links).
using PortMap = std::map<std::string, std::string>;

/// Every present serial port, each probed with an exclusive open that leaves a
/// port held by another program alone. Throws VellError when udev cannot be asked.
std::vector<ScanEntry> scan();
/// Friendly names of the present ports (the maker's and the radio modem's
/// adapters named by their USB ids where the device gives no name).
PortMap getPortMap();

/// The maker's renames of adapter names, then only the ASCII characters kept.
std::string renameAdapter(std::string friendly);

/// The display strings of the scanned ports; connected is the port of the link
/// that is open now, which is never marked busy.
std::vector<std::string> buildPortList(const std::vector<ScanEntry>& entries, const PortMap& map,
                                       const std::optional<std::string>& connected);

/// The display strings of the ports of this computer. Never throws: when udev
/// cannot be asked, the plain port paths found in /dev.
std::vector<std::string> portList(const std::optional<std::string>& connected = std::nullopt);

/// The port of a display string (its first word).
std::string portFromDisplayString(std::string_view display);

}  // namespace vellkit

/*
 * Builds the port choices for display and reads the port back out of a chosen one. portList takes
 * one listing of the ports, from which scanOf probes which can be offered and mapOf collects their
 * names; buildPortList joins the two by port path. When listing or probing throws, portList falls
 * back to bare paths, without names or busy marks.
 */
#include "toolkit/comm/PortList.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "platform/SerialPortList.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

/// Adapters named by their USB ids, as their drivers name them on other systems;
/// these adapters often carry only the chip maker's strings.
struct KnownAdapter {
  const char* vendorId;
  const char* productId;
  const char* name;
};
constexpr KnownAdapter kKnownAdapters[] = {
    {"0403", "ee18", "MaxStream PKG-U"},  // the radio modem's USB adapter (FTDI chip)
};

// The table wins even when the device reports a name of its own. Ids are compared as exact text,
// so table entries must match the listing's letter case.
std::string knownName(const SerialPortInfo& p) {
  for (const auto& k : kKnownAdapters)
    if (p.vendorId == k.vendorId && p.productId == k.productId) return k.name;
  return p.friendlyName;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. from must not be empty, or the loop would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

bool hasWord(std::string_view s) { return s.find_first_not_of(" \t\r\n") != std::string_view::npos; }

std::vector<ScanEntry> scanOf(const std::vector<SerialPortInfo>& ports) {
  std::vector<ScanEntry> out;
  int n = 0;
  for (const auto& p : ports) {
    PortProbe probe = probeSerialPort(p.devnode);
    if (probe == PortProbe::Failed) continue;  // gone since it was listed, or no terminal
    // A port the user may not open is still offered: connecting to it explains
    // which group the user must be in.
    out.push_back({n++, p.name, p.aliases, probe != PortProbe::Busy});
  }
  return out;
}

PortMap mapOf(const std::vector<SerialPortInfo>& ports) {
  PortMap map;
  for (const auto& p : ports) {
    std::string friendly = knownName(p);
    // Nameless ports stay out of the map, which makes buildPortList show them as unknown.
    if (friendly.empty()) continue;
    for (const auto& alias : p.aliases) map[alias] = friendly;
    map[p.name] = friendly;
  }
  return map;
}

}  // namespace

std::vector<ScanEntry> scan() { return scanOf(listSerialPorts()); }

PortMap getPortMap() { return mapOf(listSerialPorts()); }

std::string renameAdapter(std::string friendly) {
  // This rename must come first: the two below produce "Quillmont USB Rq5", which it would
  // otherwise turn into "Quillmont QSA Rq5".
  replaceAll(friendly, "Quillmont USB", "Quillmont QSA");
  replaceAll(friendly, "MaxStream PKG-U", "Quillmont USB Rq5");
  replaceAll(friendly, "Digi PKG-U", "Quillmont USB Rq5");
  std::string ascii;
  for (char c : friendly)
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  return ascii;
}

std::vector<std::string> buildPortList(const std::vector<ScanEntry>& entries, const PortMap& map,
                                       const std::optional<std::string>& connected) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    auto it = map.find(e.port);
    // The aliases are tried in order, and only when the port's own name is not in the map.
    for (std::size_t i = 0; it == map.end() && i < e.aliases.size(); ++i) it = map.find(e.aliases[i]);
    std::string friendly = it == map.end() ? std::string() : renameAdapter(it->second);
    std::string display;
    // A name can be blank here even if the map held one, as renameAdapter drops non-ASCII
    // characters.
    if (hasWord(friendly)) {
      display = e.port + " " + friendly;
    } else {
      print(fmt::format("no friendly name for serial port {}", e.port));
      display = fmt::sprintf(_("%s Unknown Serial Port"), e.port);
    }
    bool isConnected = false;
    if (connected) {
      isConnected = *connected == e.port;
      // The link may have been opened through an alias, so every path of the port is compared.
      for (const auto& a : e.aliases) isConnected = isConnected || *connected == a;
    }
    if (!e.available && !isConnected) display += " (busy)";
    out.push_back(std::move(display));
  }
  return out;
}

std::vector<std::string> portList(const std::optional<std::string>& connected) {
  try {
    // Both helpers get the same listing, so a device plugged in meanwhile cannot appear in one and
    // be absent from the other.
    std::vector<SerialPortInfo> ports = listSerialPorts();
    return buildPortList(scanOf(ports), mapOf(ports), connected);
  } catch (const std::exception& e) {
    print(fmt::format("initial scan failed with message '{}'.  Using alternative scan.", e.what()));
    return listSerialPortPathsWithoutUdev();
  }
}

// Skips leading blanks and cuts at the next one, so "/dev/ttyUSB0 Quillmont QSA (busy)" gives
// "/dev/ttyUSB0"; an empty or blank text gives an empty string.
std::string portFromDisplayString(std::string_view display) {
  std::size_t b = display.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  std::size_t e = display.find(' ', b);
  return std::string(display.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
}

}  // namespace vellkit

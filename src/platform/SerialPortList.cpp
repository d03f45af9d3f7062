// Serial port enumeration over libudev, and the exclusive-open probe.
#include "platform/SerialPortList.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>

#include "toolkit/util/Errors.h"

namespace vellkit {
namespace {

struct UdevFree {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string prop(udev_device* d, const char* key) {
  const char* v = udev_device_get_property_value(d, key);
  return v ? v : "";
}

/// udev's encoded texts carry "\xNN" for every byte that is not plain.
std::string decodeUdevText(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string underscoresToBlanks(std::string s) {
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

/// "maker model" from the device's own USB strings, then from the hardware
/// database; the model alone when it already names the maker.
std::string friendlyOf(udev_device* d) {
  auto pick = [&](const char* enc, const char* plain, const char* db) {
    std::string v = trimmed(decodeUdevText(prop(d, enc)));
    if (v.empty()) v = trimmed(underscoresToBlanks(prop(d, plain)));
    if (v.empty()) v = trimmed(prop(d, db));
    return v;
  };
  std::string vendor = pick("ID_VENDOR_ENC", "ID_VENDOR", "ID_VENDOR_FROM_DATABASE");
  std::string model = pick("ID_MODEL_ENC", "ID_MODEL", "ID_MODEL_FROM_DATABASE");
  if (model.empty()) return vendor;
  if (vendor.empty() || model.rfind(vendor, 0) == 0) return model;
  return vendor + " " + model;
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

/// The tty class's devices, without the virtual ones (consoles, virtual
/// terminals, pseudo-terminals: no serial port is among them), which are most of
/// the class and would each cost udev a walk through sysfs. udev's own list when
/// the class folder cannot be read.
std::vector<std::string> ttySysPaths(udev* u) {
  std::vector<std::string> out;
  const std::string folder = "/sys/class/tty";
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* ent = ::readdir(d)) {
      if (ent->d_name[0] == '.') continue;
      const std::string path = folder + "/" + ent->d_name;
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      const std::string_view to(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (to.find("/devices/virtual/") != std::string_view::npos) continue;
      out.push_back(path);
    }
    ::closedir(d);
    return out;
  }
  std::unique_ptr<udev_enumerate, UdevFree> e(udev_enumerate_new(u));
  if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 || udev_enumerate_scan_devices(e.get()) < 0)
    throw VellError("the udev device list could not be read");
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) out.push_back(udev_list_entry_get_name(entry));
  return out;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts() {
  std::unique_ptr<udev, UdevFree> u(udev_new());
  if (!u) throw VellError("udev is not available");
  std::vector<SerialPortInfo> out;
  for (const std::string& syspath : ttySysPaths(u.get())) {
    std::unique_ptr<udev_device, UdevFree> d(udev_device_new_from_syspath(u.get(), syspath.c_str()));
    if (!d) continue;
    const char* node = udev_device_get_devnode(d.get());
    if (!node) continue;
    // Consoles and pseudo-terminals hang off no device; legacy UARTs that only
    // exist as kernel slots report the port type 0 (unknown).
    if (!udev_device_get_parent(d.get())) continue;
    const char* type = udev_device_get_sysattr_value(d.get(), "type");
    if (type && std::strcmp(type, "0") == 0) continue;

    SerialPortInfo info;
    info.devnode = node;
    info.name = info.devnode;
    info.aliases.push_back(info.devnode);
    std::vector<std::string> links;
    udev_list_entry* link;
    udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(d.get()))
      links.push_back(udev_list_entry_get_name(link));
    std::istringstream listed(prop(d.get(), "DEVLINKS"));
    for (std::string path; listed >> path;) links.push_back(path);
    for (const auto& path : links) {
      if (std::find(info.aliases.begin(), info.aliases.end(), path) != info.aliases.end()) continue;
      info.aliases.push_back(path);
      if (startsWith(path, "/dev/serial/by-id/") && info.name == info.devnode) info.name = path;
    }
    info.friendlyName = friendlyOf(d.get());
    if (prop(d.get(), "ID_BUS") == "usb") {
      info.vendorId = prop(d.get(), "ID_VENDOR_ID");
      info.productId = prop(d.get(), "ID_MODEL_ID");
    }
    std::transform(info.vendorId.begin(), info.vendorId.end(), info.vendorId.begin(), ::tolower);
    std::transform(info.productId.begin(), info.productId.end(), info.productId.begin(), ::tolower);
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::vector<std::string> listSerialPortPathsWithoutUdev() {
  std::vector<std::string> out;
  auto scanDir = [&](const std::string& dir, auto keep) {
    std::vector<std::string> found;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* ent = ::readdir(d)) {
        std::string n = ent->d_name;
        if (n != "." && n != ".." && keep(n)) found.push_back(dir + "/" + n);
      }
      ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
  };
  scanDir("/dev/serial/by-id", [](const std::string&) { return true; });
  scanDir("/dev", [](const std::string& n) { return startsWith(n, "ttyUSB") || startsWith(n, "ttyACM"); });
  return out;
}

PortProbe probeSerialPort(const std::string& path) {
  // For reading only: the probe writes nothing and sets nothing, and a port the
  // user may only read is never opened for writing by a look at the list.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) return PortProbe::Busy;
    return errno == EACCES || errno == EPERM ? PortProbe::NoPermission : PortProbe::Failed;
  }
  PortProbe result = PortProbe::Available;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result = errno == EWOULDBLOCK ? PortProbe::Busy : PortProbe::Failed;
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return result;
}

}  // namespace vellkit

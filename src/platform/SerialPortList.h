#pragma once
// The serial ports this computer has, with what udev knows of each: the kernel
// device node, its stable links, the USB vendor, model and product texts. Only
// ports that exist as devices are listed: virtual consoles and legacy UARTs that
// the kernel registers without hardware behind them are left out.
#include <string>
#include <vector>

namespace vellkit {

/// One serial port as udev describes it.
struct SerialPortInfo {
  std::string devnode;               ///< kernel node, "/dev/ttyUSB0"
  std::string name;                  ///< the port's name: its by-id link when it has one, else devnode
  std::vector<std::string> aliases;  ///< every path of the port: devnode and all its links
  std::string friendlyName;          ///< "maker model" of the device; empty when udev knows none
  std::string vendorId;              ///< USB vendor id, four lower-case hex digits; empty for others
  std::string productId;             ///< USB product id
};

/// Every present serial port, ordered by name. Throws VellError when udev cannot
/// be asked at all.
std::vector<SerialPortInfo> listSerialPorts();

/// The port paths found without udev: the stable by-id links, then the USB and
/// ACM nodes of /dev (for when udev cannot be asked).
std::vector<std::string> listSerialPortPathsWithoutUdev();

/// What an exclusive-open probe learnt of a port.
enum class PortProbe {
  Available,  ///< it opened and was closed again
  Busy,          ///< another program holds it (exclusive open or lock)
  NoPermission,  ///< the user may not open it (not in the group that owns it)
  Failed         ///< it did not open for another reason (gone since it was listed)
};

/// Opens the port for reading only, without taking it as the controlling terminal
/// and without waiting for carrier, and closes it again. A port held exclusively (TIOCEXCL or
/// flock) by another program is refused by the kernel before anything reaches the
/// line, so the probe never disturbs it.
PortProbe probeSerialPort(const std::string& path);

}  // namespace vellkit

#pragma once
// The serial port facility the instrument links talk through. A port is named by
// its device path ("/dev/ttyUSB0", preferably a stable "/dev/serial/by-id/..."
// link); that name is what settings store and the user sees. Links only see this
// interface and never touch a file descriptor.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/util/Errors.h"

namespace vellkit {

/// What went wrong with a port, so callers can pick the message they show.
enum class SerialErrorKind {
  Missing,       ///< no such device (unplugged, mistyped path)
  Busy,          ///< another program holds the port
  NoPermission,  ///< the user may not open the device
  NotSerial,     ///< the path is not a terminal device
  Setting,       ///< a rate or setting the port does not accept
  Closed,        ///< the port is not open
  Io,            ///< reading, writing or controlling the open port failed
};

/// A port operation failed; what() is the message for the user and names the port.
class SerialPortError : public VellError {
 public:
  SerialPortError(SerialErrorKind kind, std::string port, const std::string& message);
  SerialErrorKind kind() const { return kind_; }
  const std::string& port() const { return port_; }

 private:
  SerialErrorKind kind_;
  std::string port_;
};

/// Gives the port's messages for the user (what() of SerialPortError) in the
/// user's language: the translation layer, which stands above this one, installs
/// its translation before main; until then the messages stay English.
void setSerialMessageTranslator(std::function<std::string(std::string_view)> translate);

/// Maps an errno value of open(2) or flock(2) to the error kind the user is told.
SerialErrorKind serialErrorKindForErrno(int err);

/// True for the rates the port layer can set (the instruments use 9600 to 115200).
bool isSupportedBaudRate(int baud);

/// One serial line. Raw 8N1, no flow control; the time-out applies to read().
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  /// The port's name (its device path for real ports).
  virtual const std::string& name() const = 0;

  /// Opens the port exclusively at the configured rate. Throws SerialPortError.
  virtual void open() = 0;
  /// Closes the port; closing a closed port does nothing.
  virtual void close() noexcept = 0;
  virtual bool isOpen() const = 0;

  /// Sets the line rate (applied at once when open, else at open()).
  virtual void setBaudRate(int baud) = 0;
  virtual int baudRate() const = 0;

  /// Read time-out in seconds: the longest read() waits for its bytes.
  virtual void setTimeout(double seconds) = 0;
  virtual double timeout() const = 0;

  /// Writes all bytes (waiting for room in the output queue when needed).
  virtual void write(std::string_view bytes) = 0;
  /// Reads until maxBytes have come or the time-out has passed; may return fewer
  /// bytes, or none.
  virtual std::string read(std::size_t maxBytes) = 0;
  /// Bytes received and not yet read.
  virtual std::size_t bytesWaiting() = 0;
  /// Waits at most the given seconds for input; true as soon as some is waiting.
  virtual bool waitReadable(double seconds) = 0;

  /// Drops received bytes not yet read.
  virtual void discardInput() = 0;
  /// Drops written bytes not yet sent.
  virtual void discardOutput() = 0;
  /// Waits until every written byte has left.
  virtual void drain() = 0;
};

/// A port on a terminal device path (POSIX termios); not opened yet.
std::unique_ptr<SerialPort> makeSerialPort(std::string path, int baud = 9600,
                                           double timeoutSeconds = 1.0);

}  // namespace vellkit

// POSIX termios serial ports. Exclusive use is taken twice: flock(2) keeps out
// every program that also locks, TIOCEXCL keeps out plain opens of the tty.
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/printf.h>
#include <functional>
#include <utility>

#include "toolkit/util/Clock.h"

namespace vellkit {

SerialPortError::SerialPortError(SerialErrorKind kind, std::string port, const std::string& message)
    : VellError(message), kind_(kind), port_(std::move(port)) {}

namespace {

// Function-local, so the translator exists at first use whatever the order of static
// initialisation. No lock guards it, so it must be installed before other threads use ports.
std::function<std::string(std::string_view)>& portMessageTranslator() {
  static std::function<std::string(std::string_view)> translate;
  return translate;
}

/// The user's language of an English message, once the translation is installed.
std::string portText(std::string_view english) {
  // The translator receives the format string before its values are filled in, so a translation
  // has to keep the %s and %d placeholders in the same order.
  const auto& translate = portMessageTranslator();
  return translate ? translate(english) : std::string(english);
}

}  // namespace

void setSerialMessageTranslator(std::function<std::string(std::string_view)> translate) {
  portMessageTranslator() = std::move(translate);
}

// Sorts system errors by what the user can do about them. EWOULDBLOCK is the same number as EAGAIN
// on Linux, so both count as Busy, and a code not listed becomes Io.
SerialErrorKind serialErrorKindForErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return SerialErrorKind::Missing;
    case EBUSY:
    case EWOULDBLOCK:
      return SerialErrorKind::Busy;
    case EACCES:
    case EPERM:
    case EROFS:
      return SerialErrorKind::NoPermission;
    case ENOTTY:
      return SerialErrorKind::NotSerial;
    default:
      return SerialErrorKind::Io;
  }
}

namespace {

struct RateCode {
  int baud;
  speed_t code;
};
// isSupportedBaudRate, open and setBaudRate all search this table, so a rate added here is
// accepted by each of them.
constexpr RateCode kRates[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600},   {115200, B115200},
    {230400, B230400}};

// code is left untouched when the rate is unknown, so callers must test the result before using
// it.
bool speedCode(int baud, speed_t& code) {
  for (const RateCode& r : kRates)
    if (r.baud == baud) {
      code = r.code;
      return true;
    }
  return false;
}

// err is used only for the general failure text. Setting and Closed errors do not pass through
// here; badRate and requireOpen build their own messages.
std::string messageFor(SerialErrorKind kind, const std::string& port, int err) {
  switch (kind) {
    case SerialErrorKind::Missing:
      return fmt::sprintf(portText("Serial port \"%s\" does not exist.\nPlease check that the device is "
                            "plugged in and choose its port again."),
                          port);
    case SerialErrorKind::Busy:
      return fmt::sprintf(portText("Serial port \"%s\" is already in use by another application."), port);
    case SerialErrorKind::NoPermission:
      return fmt::sprintf(portText("You are not allowed to open serial port \"%s\".\nAsk your "
                            "administrator to add your account to the \"dialout\" group."),
                          port);
    case SerialErrorKind::NotSerial:
      return fmt::sprintf(portText("\"%s\" is not a serial port."), port);
    default:
      return fmt::sprintf(portText("Serial port \"%s\" failed: %s"), port, std::strerror(err));
  }
}

// fd_ is the whole open state: -1 means closed. Reads and writes never block in the system call
// itself; they try, then wait in pollFor for the time that is left. Failures leave through fail,
// which turns an errno into a SerialPortError.
class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort(std::string path, int baud, double timeout)
      : path_(std::move(path)), baud_(baud), timeout_(timeout) {}
  ~PosixSerialPort() override { close(); }

  const std::string& name() const override { return path_; }
  bool isOpen() const override { return fd_ >= 0; }

  void open() override {
    if (fd_ >= 0) return;
    speed_t code;
    if (!speedCode(baud_, code)) throw badRate(baud_);
    // O_NONBLOCK keeps open from waiting for a carrier signal and stays on for the later reads and
    // writes. O_NOCTTY stops the port from becoming the controlling terminal, and O_CLOEXEC keeps
    // it out of programs started later.
    int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(errno);
    if (!::isatty(fd)) {
      ::close(fd);
      fail(ENOTTY);
    }
    // The lock is tried before TIOCEXCL and the new settings, so a port held by another locking
    // program is left as that program set it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // close can change errno, so the code is saved first, as in the failure branches below.
      int err = errno;
      ::close(fd);
      fail(err == EWOULDBLOCK ? EBUSY : err);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
      int err = errno;
      ::close(fd);
      fail(err);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
      int err = errno;
      // The exclusive flag is set from here on, so failures go through closeFd, which clears it,
      // and not through a plain close.
      closeFd(fd);
      fail(err);
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a device that does not drive carrier detect still
    // works; CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    // One stop bit, no parity, no hardware flow control. The size bits have to be cleared before
    // CS8 is set, as they form one field.
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8;
    // With software flow control on, the bytes 0x11 and 0x13 would be taken as XON and XOFF and be
    // lost from binary data.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero, read returns at once with whatever is queued; all waiting is left to
    // poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, code);
    ::cfsetospeed(&tio, code);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
      int err = errno;
      closeFd(fd);
      fail(err);
    }
    ::tcflush(fd, TCIOFLUSH);
    // Stored only after every step has passed, so a failed open leaves the object closed and it
    // can be tried again. Until then fail also keeps the specific error kinds.
    fd_ = fd;
  }

  void close() noexcept override {
    if (fd_ < 0) return;
    closeFd(fd_);
    fd_ = -1;
  }

  // On a closed port only the stored rate changes, and the next open applies it. On an open one
  // baud_ is updated last, so a failed change leaves the old value in place.
  void setBaudRate(int baud) override {
    speed_t code;
    if (!speedCode(baud, code)) throw badRate(baud);
    if (fd_ >= 0) {
      termios tio{};
      if (::tcgetattr(fd_, &tio) != 0) fail(errno);
      ::cfsetispeed(&tio, code);
      ::cfsetospeed(&tio, code);
      if (::tcsetattr(fd_, TCSANOW, &tio) != 0) fail(errno);
    }
    baud_ = baud;
  }
  int baudRate() const override { return baud_; }

  // A negative time counts as 0, with which read takes only what is already queued.
  void setTimeout(double seconds) override { timeout_ = seconds < 0 ? 0 : seconds; }
  double timeout() const override { return timeout_; }

  void write(std::string_view bytes) override {
    requireOpen();
    // The output queue only fills when the line is stuck; give up after a while
    // rather than hang the program.
    const std::int64_t limitMs = 2000 + static_cast<std::int64_t>(timeout_ * 1000);
    // The limit runs from here for the whole call and is not restarted by progress: a timeout of
    // 1.5 s gives 3500 ms. It is checked only when the queue accepts nothing.
    const std::int64_t start = clockMonotonicMs();
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) fail(errno);
      std::int64_t left = limitMs - (clockMonotonicMs() - start);
      if (left <= 0) fail(ETIMEDOUT);
      // The result can be ignored: after a timeout the loop tries once more and, if still nothing
      // goes out, finds no time left and fails with ETIMEDOUT.
      pollFor(POLLOUT, static_cast<int>(left));
    }
  }

  // Gathers bytes until maxBytes are there or the time is up. Running out of time is no error: the
  // caller gets what has arrived, possibly an empty string, and must check the length.
  std::string read(std::size_t maxBytes) override {
    requireOpen();
    std::string out;
    const std::int64_t start = clockMonotonicMs();
    // Adding 0.5 rounds to the nearest millisecond: 0.0296 s is 29.6 + 0.5, cut to 30. The time
    // covers the whole call, not the gap between two bytes.
    const std::int64_t limitMs = static_cast<std::int64_t>(timeout_ * 1000 + 0.5);
    while (out.size() < maxBytes) {
      char buf[4096];
      std::size_t want = std::min(sizeof buf, maxBytes - out.size());
      ssize_t n = ::read(fd_, buf, want);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) fail(errno);
      // With VMIN 0 an empty queue can give 0 as well as EAGAIN, so neither is treated as the end
      // of input; both come here to wait.
      std::int64_t left = limitMs - (clockMonotonicMs() - start);
      if (left <= 0) break;
      if (!pollFor(POLLIN, static_cast<int>(left))) break;
    }
    return out;
  }

  std::size_t bytesWaiting() override {
    requireOpen();
    // A vanished device shows as a hang-up before FIONREAD notices anything.
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r < 0 && errno != EINTR) fail(errno);
    // A hang-up with input still queued is not reported yet, so the remaining bytes can be read
    // first.
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP)) && !(p.revents & POLLIN))
      fail(EIO);
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) fail(errno);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  bool waitReadable(double seconds) override {
    requireOpen();
    // Zero or less checks once without waiting; other times are rounded, so 0.0126 s becomes 13
    // ms.
    int ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000 + 0.5);
    return pollFor(POLLIN, ms);
  }

  void discardInput() override {
    requireOpen();
    if (::tcflush(fd_, TCIFLUSH) != 0) fail(errno);
  }
  void discardOutput() override {
    requireOpen();
    if (::tcflush(fd_, TCOFLUSH) != 0) fail(errno);
  }
  void drain() override {
    requireOpen();
    // tcdrain waits until the output has been sent and has no time limit here, unlike write. A
    // signal only starts the wait again.
    while (::tcdrain(fd_) != 0) {
      if (errno != EINTR) fail(errno);
    }
  }

 private:
  // The flag and the lock are released while the descriptor is still valid. The explicit unlock
  // frees the lock even if a forked child holds a copy of the descriptor.
  static void closeFd(int fd) {
    ::ioctl(fd, TIOCNXCL);  // the flag outlives this descriptor on a tty held open elsewhere
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }

  [[noreturn]] void fail(int err) const {
    SerialErrorKind kind = serialErrorKindForErrno(err);
    // On an open port the kinds about choosing or opening a port no longer fit, so ENODEV is
    // Missing during open but Io during a read, with the system's error text in the message.
    if (fd_ >= 0 && kind != SerialErrorKind::Io) kind = SerialErrorKind::Io;
    throw SerialPortError(kind, path_, messageFor(kind, path_, err));
  }

  SerialPortError badRate(int baud) const {
    return SerialPortError(SerialErrorKind::Setting, path_,
                           fmt::sprintf(portText("Serial port \"%s\" cannot run at %d baud."), path_, baud));
  }

  void requireOpen() const {
    if (fd_ < 0)
      throw SerialPortError(SerialErrorKind::Closed, path_,
                            fmt::sprintf(portText("Serial port \"%s\" is not open."), path_));
  }

  /// Waits up to ms for the event; true when it is there.
  bool pollFor(short events, int ms) const {
    pollfd p{fd_, events, 0};
    const std::int64_t deadline = clockMonotonicMs() + ms;
    for (;;) {
      int r = ::poll(&p, 1, ms);
      if (r > 0) {
        // The wanted event is tested before the error bits, so data that arrives together with a
        // hang-up is still delivered; the error shows on a later call.
        if (p.revents & events) return true;
        if (p.revents & (POLLERR | POLLNVAL | POLLHUP)) fail(EIO);
        return false;
      }
      if (r == 0) return false;
      if (errno != EINTR) fail(errno);
      // Only a signal leads here. The wait resumes with the rest of its time: interrupted after 30
      // of 100 ms, it goes on for 70, so repeated signals cannot stretch it.
      ms = static_cast<int>(std::max<std::int64_t>(0, deadline - clockMonotonicMs()));
    }
  }

  std::string path_;
  int baud_;
  double timeout_;
  int fd_ = -1;
};

}  // namespace

bool isSupportedBaudRate(int baud) {
  speed_t code;
  return speedCode(baud, code);
}

// The port is returned closed, and neither path nor rate has been checked; open does that and
// throws.
std::unique_ptr<SerialPort> makeSerialPort(std::string path, int baud, double timeoutSeconds) {
  return std::make_unique<PosixSerialPort>(std::move(path), baud, timeoutSeconds);
}

}  // namespace vellkit

// The termios port layer on real pseudo-terminals.
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/SerialPortList.h"
#include "support/TestEnv.h"
#include "support/WaitFor.h"

using namespace vellkit;

namespace {

/// A bare pty pair: the test plays the device on the master.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path = ttyname(slave);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  /// What the port wrote, once `n` bytes have come (or the deadline of a fault).
  std::string readMaster(std::size_t n) {
    std::string out;
    fcntl(master, F_SETFL, O_NONBLOCK);
    testsupport::waitUntil([&] { return out.size() >= n; },
                           [&] {
                             char buf[256];
                             const ssize_t r = ::read(master, buf, sizeof buf);
                             if (r > 0)
                               out.append(buf, static_cast<std::size_t>(r));
                             else
                               std::this_thread::sleep_for(std::chrono::milliseconds(2));
                           });
    return out;
  }
  void writeMaster(std::string_view s) { ASSERT_EQ(::write(master, s.data(), s.size()), (ssize_t)s.size()); }
  termios lineSettings() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }
};

SerialErrorKind openError(const std::string& path) {
  auto port = makeSerialPort(path);
  try {
    port->open();
  } catch (const SerialPortError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << "message names the port: " << e.what();
    EXPECT_EQ(e.port(), path);
    return e.kind();
  }
  ADD_FAILURE() << "opened " << path;
  return SerialErrorKind::Io;
}

}  // namespace

TEST(SerialPort, OpensRaw8N1AtTheRequestedRate) {
  Pty pty;
  auto port = makeSerialPort(pty.path, 115200, 0.5);
  port->open();
  termios t = pty.lineSettings();
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
  EXPECT_FALSE(t.c_oflag & OPOST);

  // Bytes go through untouched both ways: CR stays CR, 0xFF stays 0xFF.
  port->write("get -ver\r\n\xFF");
  EXPECT_EQ(pty.readMaster(11), "get -ver\r\n\xFF");
  pty.writeMaster("\r\nQM7 1.34\r\n>\x80");
  ASSERT_TRUE(port->waitReadable(1.0));
  EXPECT_TRUE(testsupport::waitFor([&] { return port->bytesWaiting() >= 14u; }));
  EXPECT_EQ(port->bytesWaiting(), 14u);
  EXPECT_EQ(port->read(14), "\r\nQM7 1.34\r\n>\x80");
  EXPECT_EQ(port->bytesWaiting(), 0u);
}

TEST(SerialPort, EveryRateOfTheCodeTableAndRefusedRates) {
  Pty pty;
  auto port = makeSerialPort(pty.path);
  port->open();
  const std::pair<int, speed_t> rates[] = {
      {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (auto [baud, code] : rates) {
    port->setBaudRate(baud);
    termios t = pty.lineSettings();
    EXPECT_EQ(cfgetospeed(&t), code) << baud;
    EXPECT_EQ(port->baudRate(), baud);
  }
  try {
    port->setBaudRate(12345);
    FAIL();
  } catch (const SerialPortError& e) {
    EXPECT_EQ(e.kind(), SerialErrorKind::Setting);
  }
  EXPECT_EQ(port->baudRate(), 115200);
  EXPECT_TRUE(isSupportedBaudRate(9600));
  EXPECT_FALSE(isSupportedBaudRate(0));
}

TEST(SerialPort, ReadStopsAtTheTimeOutWithWhatCame) {
  Pty pty;
  auto port = makeSerialPort(pty.path, 9600, 0.05);
  port->open();
  EXPECT_EQ(port->read(10), "");
  EXPECT_FALSE(port->waitReadable(0.02));
  pty.writeMaster("abc");
  EXPECT_EQ(port->read(10), "abc");  // fewer than asked once the time-out is over

  // A reply arriving in pieces is gathered until the count is reached.
  port->setTimeout(2.0);
  std::thread later([&] {
    // Written after the read has begun, so that the read waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.writeMaster("de");
  });
  EXPECT_EQ(port->read(2), "de");
  later.join();
}

TEST(SerialPort, DiscardDropsPendingInput) {
  Pty pty;
  auto port = makeSerialPort(pty.path, 9600, 0.05);
  port->open();
  pty.writeMaster("stale>");
  ASSERT_TRUE(port->waitReadable(1.0));
  port->discardInput();
  port->discardOutput();
  port->drain();
  EXPECT_EQ(port->bytesWaiting(), 0u);
  EXPECT_EQ(port->read(6), "");
}

TEST(SerialPort, ExclusiveOpenAndReopenAfterClose) {
  Pty pty;
  auto first = makeSerialPort(pty.path);
  first->open();
  EXPECT_EQ(openError(pty.path), SerialErrorKind::Busy);
  first->close();
  EXPECT_FALSE(first->isOpen());
  first->close();  // twice is harmless
  auto second = makeSerialPort(pty.path);
  EXPECT_NO_THROW(second->open());
  // The exclusive flag of the tty is released with the port, so the first object
  // can open the line again after the second let go.
  second->close();
  EXPECT_NO_THROW(first->open());
}

TEST(SerialPort, OpenErrorsAreSortedIntoKinds) {
  std::string folder = testsupport::makeTestFolder("serialport");
  EXPECT_EQ(openError(folder + "/ttyUSB9"), SerialErrorKind::Missing);
  std::string plain = folder + "/plain";
  std::ofstream(plain) << "x";
  EXPECT_EQ(openError(plain), SerialErrorKind::NotSerial);

  const std::pair<int, SerialErrorKind> errnos[] = {
      {ENOENT, SerialErrorKind::Missing},     {ENODEV, SerialErrorKind::Missing},
      {ENXIO, SerialErrorKind::Missing},      {EBUSY, SerialErrorKind::Busy},
      {EWOULDBLOCK, SerialErrorKind::Busy},   {EACCES, SerialErrorKind::NoPermission},
      {EPERM, SerialErrorKind::NoPermission}, {ENOTTY, SerialErrorKind::NotSerial},
      {EIO, SerialErrorKind::Io},
  };
  for (auto [err, kind] : errnos) EXPECT_EQ(serialErrorKindForErrno(err), kind) << err;
}

TEST(SerialPort, ClosedPortAndVanishedDeviceRaise) {
  auto pty = std::make_unique<Pty>();
  auto port = makeSerialPort(pty->path, 9600, 0.05);
  try {
    port->write("x");
    FAIL();
  } catch (const SerialPortError& e) {
    EXPECT_EQ(e.kind(), SerialErrorKind::Closed);
  }
  port->open();
  // The device goes away: only the port's own descriptor is left on the slave.
  ::close(pty->slave);
  pty->slave = -1;
  ::close(pty->master);
  pty->master = -1;
  try {
    port->bytesWaiting();
    FAIL() << "a hang-up must not look like an idle line";
  } catch (const SerialPortError& e) {
    EXPECT_EQ(e.kind(), SerialErrorKind::Io);
  }
}

// The probe of the port list looks at a port without ever opening it for writing:
// the kernel reports how the node was opened when it is closed again.
TEST(SerialPortProbe, OpensThePortForReadingOnly) {
  Pty pty;
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, pty.path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
  EXPECT_EQ(probeSerialPort(pty.path), PortProbe::Available);
  std::uint32_t seen = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
      seen |= reinterpret_cast<inotify_event*>(p)->mask;
  ::close(watch);
  EXPECT_TRUE(seen & IN_CLOSE_NOWRITE) << "the probe did not open the port";
  EXPECT_FALSE(seen & IN_CLOSE_WRITE) << "the probe opened the port for writing";
}

// The series-4 meter of the journey, reached the way a real one is: a fake USB
// serial adapter in a umockdev test bed, so the program's port discovery lists it,
// with the simulated meter on the far side of the adapter's tty.
//
//   orvath-journey-meter --owner UID:GID --records N [--serial TEXT] [--version TEXT]
//
// Prints "UMOCKDEV_DIR=<test bed>" and "DEVICE=/dev/ttyUSB0" once the bed is up,
// then serves until SIGTERM or SIGINT, and prints every command the meter
// understood ("COMMAND <text>") before it ends.
//
// umockdev's preload treats the adapter's node as a device of its own: it answers
// ENOTTY to ioctls it does not emulate, the terminal ones included, so the program's
// terminal check, exclusive open and FIONREAD would fail where a real adapter passes
// them. An ioctl handler on the node runs every ioctl on the program's own
// descriptor of the tty instead, so the program sees a real terminal and keeps all
// its checks. The simulator serves its own pseudo-terminal; a bridge copies bytes
// both ways and the line speed the program set on the adapter to the simulator's
// line, where the simulator watches it.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <umockdev.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/udev/UdevFixture.h"
#include "support/CalvaneModel.h"
#include "support/SimInstrument.h"

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

gboolean passThrough(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
  gint err = 0;
  GError* error = nullptr;
  const gint res = umockdev_ioctl_client_execute(client, &err, &error);
  if (error) {
    std::fprintf(stderr, "ioctl pass-through failed: %s\n", error->message);
    g_error_free(error);
  }
  umockdev_ioctl_client_complete(client, res, err);
  return TRUE;
}

/// Copies the line speed of `from` (the adapter's tty as the program set it) to `to`.
void copySpeed(int from, int to, speed_t& last) {
  termios a{};
  if (tcgetattr(from, &a) != 0) return;
  const speed_t s = cfgetospeed(&a);
  if (s == last) return;
  termios b{};
  if (tcgetattr(to, &b) != 0) return;
  cfsetispeed(&b, s);
  cfsetospeed(&b, s);
  if (tcsetattr(to, TCSANOW, &b) == 0) last = s;
}

bool forward(int from, int to) {
  char buf[4096];
  const ssize_t n = ::read(from, buf, sizeof buf);
  if (n <= 0) return false;
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    done += w;
  }
  return true;
}

/// Makes the test bed's files reachable for the account the program runs as.
void openBedTo(const std::string& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const auto& p = it->path();
    if (fs::is_symlink(p, ec)) continue;
    ::chmod(p.c_str(), fs::is_directory(p, ec) || fs::is_socket(p, ec) ? 0777 : 0666);
  }
  ::chmod(root.c_str(), 0755);
}

// A real adapter's exclusive mode (TIOCEXCL) ends with its last close; the
// pseudo-terminal behind the fake one stays alive while this side holds it, and
// with it the flag. So once the program has closed it (a program ended by a
// signal never clears the flag), the flag is cleared here, as root may open an
// exclusive tty.
void releaseExclusive(const std::string& slave) {
  const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != EBUSY) std::fprintf(stderr, "cannot reopen %s: %s\n", slave.c_str(), std::strerror(errno));
    return;
  }
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int records = 3;
  std::string serial;
  std::string version = "QM7 1.12";
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], value = argv[i + 1];
    if (opt == "--records") records = std::atoi(value.c_str());
    else if (opt == "--serial") serial = value;
    else if (opt == "--version") version = value;
    else if (opt == "--owner") std::sscanf(value.c_str(), "%u:%u", &uid, &gid);
  }

  UMockdevTestbed* bed = umockdev_testbed_new();
  GError* error = nullptr;
  // umockdev's isatty() takes an emulated node for a terminal only by a major number
  // of the serial terminals (4, as the ttyS ports have); the record says so. The
  // adapter has no /dev/serial/by-id link: the test bed would not resolve it to
  // the node, so the port is listed by its node.
  std::string devices = testsupport::usbSerial("/devices/pci0000:00/0000:00:14.0/usb1/1-1", "ttyUSB0", "0403",
                                               "6001", "Quillmont", "Meter\\x20Adapter", "");
  const std::string usbMajor = "A: dev=188:0";
  devices.replace(devices.find(usbMajor), usbMajor.size(), "A: dev=4:80");
  if (!umockdev_testbed_add_from_string(bed, devices.c_str(), &error)) {
    std::fprintf(stderr, "umockdev refused the adapter: %s\n", error ? error->message : "?");
    return 2;
  }
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(passThrough), nullptr);
  if (!umockdev_testbed_attach_ioctl(bed, "/dev/ttyUSB0", handler, &error)) {
    std::fprintf(stderr, "umockdev refused the ioctl handler: %s\n", error ? error->message : "?");
    return 2;
  }
  const int adapter = umockdev_testbed_get_dev_fd(bed, "/dev/ttyUSB0");
  if (adapter < 0) {
    std::fprintf(stderr, "the adapter has no tty\n");
    return 2;
  }
  const std::string root = umockdev_testbed_get_root_dir(bed);
  // The program opens the slave side of the adapter's tty through the bed's node.
  const std::string slave = ptsname(adapter) ? ptsname(adapter) : "";
  if (!slave.empty() && ::chown(slave.c_str(), uid, gid) != 0)
    std::fprintf(stderr, "cannot hand %s to the account: %s\n", slave.c_str(), std::strerror(errno));
  openBedTo(root);

  auto model = std::make_shared<sim::CalvaneModel>();
  model->version = version;
  model->serial = serial;
  // The model's record positions are the meter's record ids (index i holds id i)
  // and a first download asks from id 1: id 0 is the meter's own, never fetched.
  for (int i = 0; i <= records; ++i) {
    char line[96];
    // id, time (time-base seconds), user, type 0 (measurement), aw, temperature, test time, annotation
    std::snprintf(line, sizeof line, "%d,%d,Meter,0,0.%03d,25.%d,%d,", i, 777000000 + i * 3600, 400 + 37 * i,
                  i, 300 + 10 * i);
    model->records.emplace_back(line);
  }
  sim::SimInstrument instrument(model);
  const int line = ::open(instrument.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (line < 0) {
    std::fprintf(stderr, "cannot open the simulator's line: %s\n", std::strerror(errno));
    return 2;
  }
  termios raw{};
  tcgetattr(line, &raw);
  cfmakeraw(&raw);
  tcsetattr(line, TCSANOW, &raw);
  ::fcntl(adapter, F_SETFL, ::fcntl(adapter, F_GETFL) | O_NONBLOCK);

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("UMOCKDEV_DIR=%s\nDEVICE=/dev/ttyUSB0\n", root.c_str());
  std::fflush(stdout);

  speed_t last = 0;
  bool held = false;  // the program has the adapter open
  while (!stopRequested) {
    copySpeed(adapter, line, last);
    pollfd fds[2] = {{adapter, POLLIN, 0}, {line, POLLIN, 0}};
    if (::poll(fds, 2, 20) < 0) continue;
    // A closed adapter shows as a hang-up until the program opens it again.
    const bool hungUp = fds[0].revents & POLLHUP;
    if (!hungUp) held = true;
    if (hungUp && held) {
      held = false;
      releaseExclusive(slave);
    }
    if (fds[0].revents & POLLIN) {
      copySpeed(adapter, line, last);
      forward(adapter, line);
    }
    if (fds[1].revents & POLLIN) forward(line, adapter);
    if (hungUp && !(fds[0].revents & POLLIN)) ::usleep(20000);
  }
  for (const auto& cmd : instrument.commands()) std::printf("COMMAND %s\n", cmd.c_str());
  std::fflush(stdout);
  ::close(line);
  umockdev_testbed_detach_ioctl(bed, "/dev/ttyUSB0", nullptr);
  g_object_unref(handler);
  g_object_unref(bed);
  return 0;
}

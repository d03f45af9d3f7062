/*
 * Decides at start whether this process is the running instance or must pass its request on. The
 * constructor tries the first-instance lock; the holder binds a socket in a folder beside it, and
 * any other process goes through handOver and exchange, which send one message and read one reply.
 * writeLock starts the thread that runs listen, which replies on the socket itself but posts the
 * effects to the GUI thread. The destructor wakes that thread through the stop pipe and joins it
 * before closing the descriptors it uses.
 */
#include "toolkit/app/InstanceLock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "toolkit/app/VellLogging.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace fs = std::filesystem;

namespace vellkit {
namespace {

// A longer message is cut at this size, not refused: readAll stops there and returns what it has.
constexpr std::size_t kMaxMessage = 1024;
constexpr const char* kShowReply = "Received 'Show' Message";
constexpr const char* kOpenReply = "Received 'Open' Message";
// How long the listener waits for one message: a second start writes its message
// at once, and while one peer is served the next waits, so a peer that connects
// and says nothing must not hold up a hand-over for long.
constexpr std::chrono::seconds kMessageWait{2};

// The socket's own folder: made owner-only, and refused when it exists with any
// other owner or mode (or as a link), so no other account can put a socket there.
std::string socketFolder(const std::string& lockFile, const std::string& lockName) {
  std::string dir = (fs::path(lockFile).parent_path() / lockName).string();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw FileError(fmt::format("Cannot create the folder {}: {}", dir, std::strerror(errno)));
  // mkdir's mode passes through the umask, so a folder just made is checked as well as an old one.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0777) != 0700)
    throw FileError("The instance lock folder " + dir + " is not a private folder of this user");
  return dir;
}

sockaddr_un address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The terminating zero has to fit too, so a path exactly as long as sun_path is already too
  // long.
  if (path.size() >= sizeof(a.sun_path)) throw FileError("The instance lock path is too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// Waits until fd is ready for `events`, at most until the deadline.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline, int stopFd = -1) {
  for (;;) {
    // Worked out anew in each round, so signals cannot stretch the wait. Less than one millisecond
    // left rounds down to 0 and counts as a timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    int r = ::poll(p, stopFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // A stop request wins over data that is ready at the same moment.
    if (stopFd >= 0 && p[1].revents) return false;
    return true;
  }
}

// Reads until the peer closes its side, at most kMaxMessage bytes.
std::optional<std::string> readAll(int fd, std::chrono::steady_clock::time_point deadline, int stopFd = -1) {
  std::string text;
  char buf[256];
  while (text.size() < kMaxMessage) {
    // On a timeout, a stop or a read error the part read so far is dropped, so half a message is
    // not acted on.
    if (!waitFor(fd, POLLIN, deadline, stopFd)) return std::nullopt;
    ssize_t n = ::read(fd, buf, std::min(sizeof(buf), kMaxMessage - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The peer has closed its side, which is what ends a message; the text may be empty.
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LockMessage parseLockMessage(std::string_view message) {
  LockMessage m;
  if (message == "Show") {
    m.kind = LockMessage::Kind::Show;
  } else if (message.find("OpenFile") != std::string_view::npos) {
    // "OpenFile::/d/a.qlx" has its "::" at 8, so the path starts at 10 and runs to the end;
    // "OpenFile::/d/a.qlx::x" gives the same path.
    auto start = message.find("::");
    if (start == std::string_view::npos) return m;  // no path: unknown
    start += 2;
    auto end = message.find("::", start);
    m.kind = LockMessage::Kind::OpenFile;
    m.path = std::string(message.substr(start, end == std::string_view::npos ? end : end - start));
  }
  return m;
}

std::optional<std::string> fileArgument(const std::vector<std::string>& args,
                                        const std::vector<std::string>& extensions) {
  for (const std::string& a : args) {
    // Only the argument is lowered, so the extensions must be given in lower case. The argument is
    // returned as it was typed.
    std::string lower = a;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const std::string& ext : extensions)
      if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) return a;
  }
  return std::nullopt;
}

InstanceLock::InstanceLock(LockOptions options, const std::vector<std::string>& args) : opts_(std::move(options)) {
  if (!opts_.showinfo)
    opts_.showinfo = [](const std::string& t, const std::string& m) { printErr(t + ": " + m); };
  // Comes first because the socket folder lies beside the lock's path. Both processes must arrive
  // at the same socket path, which is why it is built from the port and name alike.
  first_ = std::make_unique<FirstInstanceLock>(opts_.port, opts_.appName);
  socketPath_ =
      (fs::path(socketFolder(first_->path(), instanceLockName(opts_.port, opts_.appName))) / "socket").string();
  if (first_->isFirst()) {
    // The first-instance lock is ours, so any socket file left is a crashed run's.
    ::unlink(socketPath_.c_str());
    // Connections are accepted into the queue from here on, so a second start that comes before
    // writeLock waits for its reply.
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = address(socketPath_);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(listenFd_, 1) != 0)
      throw FileError(fmt::format("Cannot listen on {}: {}", socketPath_, std::strerror(errno)));
    outcome_ = LockOutcome::Holder;
    return;
  }
  first_.reset();
  if (opts_.applicationCallback) opts_.applicationCallback();
  handOver(args);
}

InstanceLock::~InstanceLock() {
  // The byte wakes the poll in listen and a wait inside readAll; without it the join could block
  // for good.
  if (stopPipe_[1] >= 0) {
    char c = 1;
    (void)!::write(stopPipe_[1], &c, 1);
  }
  if (listener_.joinable()) listener_.join();
  for (int fd : {stopPipe_[0], stopPipe_[1]})
    if (fd >= 0) ::close(fd);
  // Only the holder has this descriptor, so a process that handed over does not delete the running
  // instance's socket file.
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
}

void InstanceLock::alreadyRunning() {
  const std::string& n = opts_.appName;
  opts_.showinfo(fmt::format("Unable to Launch {}", n),
                 fmt::format("{0} is already running.  Please quit {0} before relaunching.\nIf {0} is not currently "
                             "running, you may need to restart your computer.",
                             n));
}

bool InstanceLock::exchange(const std::string& message) {
  // One deadline covers the connect and the reply together, not each of them.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(opts_.timeoutSeconds * 1000));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un a = address(socketPath_);
  bool ok = false;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  if (rc == 0 || (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline))) {
    // A socket that becomes writable shows only that the connect has finished; SO_ERROR tells
    // whether it succeeded.
    int err = 0;
    socklen_t len = sizeof(err);
    if (rc == 0 || (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)) {
      writeAll(fd, message);
      ::shutdown(fd, SHUT_WR);  // the end of the message
      if (auto reply = readAll(fd, deadline)) {
        // Success means the peer closed its side in time; the reply itself may be empty.
        serverSaid_ = *reply;
        ok = true;
      }
    }
  }
  ::close(fd);
  return ok;
}

// The file argument is looked at before allowMultiple, so a start with a file hands it over even
// where several instances may run. The outcome stays Exit when the exchange fails.
void InstanceLock::handOver(const std::vector<std::string>& args) {
  outcome_ = LockOutcome::Exit;
  if (auto file = fileArgument(args, opts_.extensions)) {
    if (!exchange("OpenFile::" + *file)) {
      alreadyRunning();
      return;
    }
    print("Server said: " + escapeForLog(serverSaid_));
    return;
  }
  if (opts_.allowMultiple) {
    outcome_ = LockOutcome::RunOn;
    return;
  }
  if (!exchange("Show")) {
    alreadyRunning();
    return;
  }
  print("Server said: " + escapeForLog(serverSaid_));
}

void InstanceLock::writeLock() {
  if (!holdsLock()) {
    print("Socket in use by another instance.  Not listening!");
    return;
  }
  // A second call changes nothing: assigning to a thread that is still joinable would terminate
  // the program.
  if (listener_.joinable()) return;
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw FileError("Cannot start the instance listener");
  listener_ = std::thread([this] { listen(); });
}

void InstanceLock::listen() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      // Another account's process: no reply and nothing delivered.
      unsigned uid = peer.uid;
      postToGuiThread([uid] { printErr(fmt::format("Refused an instance message from user id {}", uid)); });
      ::close(fd);
      continue;
    }
    auto deadline = std::chrono::steady_clock::now() + kMessageWait;
    // The stop pipe is passed along so that the destructor need not wait out a silent peer.
    std::optional<std::string> message = readAll(fd, deadline, stopPipe_[0]);
    if (message) {
      LockMessage m = parseLockMessage(*message);
      switch (m.kind) {
        case LockMessage::Kind::Show:
          // The reply goes out before the GUI thread has acted, so it confirms receipt and no
          // more.
          writeAll(fd, kShowReply);
          postToGuiThread([] { bus().publish("BringToFront"); });
          break;
        case LockMessage::Kind::OpenFile:
          writeAll(fd, kOpenReply);
          postToGuiThread([path = m.path] { bus().publish("OpenFile", path); });
          break;
        case LockMessage::Kind::Unknown:
          // The sender of an unknown message gets no reply text, only the close.
          postToGuiThread([text = escapeForLog(*message)] { print("received unknown message: " + text); });
      }
    }
    ::close(fd);
  }
}

}  // namespace vellkit

// The single-instance lock between two real processes over its socket: a second
// start hands over its file or a "Show" and ends, runs on when several may run,
// and shows the "already running" box when the first instance does not answer.
// The listener serves only its own user and reads a message until the peer
// closes. Messages parse by the table below.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/PrintCapture.h"
#include "support/WaitFor.h"
#include "toolkit/app/InstanceLock.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/util/Bus.h"

using namespace vellkit;

namespace {

// The holder's "GUI thread": what the listener hands over is queued and run here.
struct PostedQueue {
  std::mutex mutex;
  std::vector<std::function<void()>> fns;
  PostedQueue() {
    setGuiPoster([this](std::function<void()> fn) {
      std::lock_guard<std::mutex> lock(mutex);
      fns.push_back(std::move(fn));
    });
  }
  ~PostedQueue() { setGuiPoster({}); }
  // Runs what was posted until pred holds or the deadline of a fault passes.
  template <class Pred>
  bool runUntil(Pred pred) {
    return testsupport::waitUntil(pred, [this] {
      std::vector<std::function<void()>> now;
      {
        std::lock_guard<std::mutex> lock(mutex);
        now.swap(fns);
      }
      for (auto& f : now) f();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  }
};

struct SecondStart {
  int exitCode = -1;
  std::string report;  // outcome, then what the server said or the box
};

// Starts a second instance in a child process and collects what it saw.
SecondStart secondStart(LockOptions opts, std::vector<std::string> args) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string box;
    opts.showinfo = [&](const std::string& t, const std::string& m) { box = t + "|" + m; };
    int code = 0;
    std::string report;
    try {
      InstanceLock lock(opts, args);
      report = lock.outcome() == LockOutcome::Exit ? "exit" : lock.outcome() == LockOutcome::RunOn ? "run on" : "holder";
      report += "|" + (box.empty() ? lock.serverSaid() : box);
    } catch (const std::exception& e) {
      report = std::string("error|") + e.what();
      code = 3;
    }
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(code);
  }
  ::close(out[1]);
  SecondStart s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof(buf))) > 0) s.report.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  s.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

// Sends raw bytes to the listener and returns its reply.
std::string rawExchange(const std::string& path, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  // In two writes with a pause: the listener must not take the first part for the message.
  std::size_t half = message.size() / 2;
  // The listener may close before the rest is sent (a message past its limit).
  (void)!::send(fd, message.data(), half, MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (void)!::send(fd, message.data() + half, message.size() - half, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof(buf))) > 0) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

LockOptions options(int port) {
  LockOptions o;
  o.appName = "KSR Downloader";
  o.port = port;
  o.extensions = {".qlx", ".ksr"};
  o.timeoutSeconds = 2;
  return o;
}

}  // namespace

TEST(InstanceLock, MessagesParse) {
  struct Case {
    const char* message;
    LockMessage::Kind kind;
    const char* path;
  };
  using K = LockMessage::Kind;
  const Case cases[] = {
      {"OpenFile::C:\\a.qlx", K::OpenFile, "C:\\a.qlx"},
      {"OpenFile::a::b", K::OpenFile, "a"},
      {"OpenFile::/home/lab/run 1.ksr", K::OpenFile, "/home/lab/run 1.ksr"},
      {"OpenFile::", K::OpenFile, ""},
      {"OpenFile", K::Unknown, ""},
      {"Show", K::Show, ""},
      {"Show ", K::Unknown, ""},
      {"show", K::Unknown, ""},
      {"", K::Unknown, ""},
      {"Quit", K::Unknown, ""},
  };
  for (const Case& c : cases) {
    LockMessage m = parseLockMessage(c.message);
    EXPECT_EQ(m.kind, c.kind) << c.message;
    EXPECT_EQ(m.path, c.path) << c.message;
  }
  const std::vector<std::string> ext = {".qlx", ".qlz"};
  EXPECT_EQ(fileArgument({"-v", "C:\\data\\log.QLX"}, ext), "C:\\data\\log.QLX");
  EXPECT_EQ(fileArgument({"a.qlz", "b.qlx"}, ext), "a.qlz");
  EXPECT_EQ(fileArgument({"notes.txt", "qlx"}, ext), std::nullopt);
  // A longer extension is compared in its whole length.
  EXPECT_EQ(fileArgument({"run.dlx", "/lab/Oats.MDLX"}, {".mdlx"}), "/lab/Oats.MDLX");
  EXPECT_EQ(fileArgument({"oats.mdl"}, {".mdlx"}), std::nullopt);
}

TEST(InstanceLock, ASecondStartHandsOverAndEnds) {
  PostedQueue gui;
  InstanceLock first(options(47001), {});
  ASSERT_TRUE(first.holdsLock());
  first.writeLock();
  std::vector<std::string> opened;
  int fronts = 0;
  auto s1 = bus().subscribe("OpenFile", [&](const std::any& p) { opened.push_back(std::any_cast<std::string>(p)); });
  auto s2 = bus().subscribe("BringToFront", [&](const std::any&) { ++fronts; });

  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool allowMultiple;
    const char* report;
    const char* opened;  // or nullptr
    int fronts;
  };
  const Case cases[] = {
      {"a file argument, any letter case", {"--x", "C:\\data\\log.QLX"}, false, "exit|Received 'Open' Message",
       "C:\\data\\log.QLX", 0},
      {"a file argument with allowMultiple still hands over", {"/lab/run.ksr"}, true, "exit|Received 'Open' Message",
       "/lab/run.ksr", 0},
      {"no file argument", {"notes.txt"}, false, "exit|Received 'Show' Message", nullptr, 1},
      {"no file argument, several may run", {}, true, "run on|", nullptr, 1},
  };
  for (const Case& c : cases) {
    opened.clear();
    LockOptions o = options(47001);
    o.allowMultiple = c.allowMultiple;
    SecondStart s = secondStart(o, c.args);
    EXPECT_EQ(s.exitCode, 0) << c.what;
    EXPECT_EQ(s.report, c.report) << c.what;
    if (c.opened) {
      EXPECT_TRUE(gui.runUntil([&] { return !opened.empty(); })) << c.what;
      EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    }
    EXPECT_TRUE(gui.runUntil([&] { return fronts == c.fronts; })) << c.what;
  }
}

TEST(InstanceLock, ListenerReadsTheWholeMessageAndIgnoresUnknownOnes) {
  PostedQueue gui;
  InstanceLock first(options(47002), {});
  first.writeLock();
  std::vector<std::string> opened;
  auto s1 = bus().subscribe("OpenFile", [&](const std::any& p) { opened.push_back(std::any_cast<std::string>(p)); });

  const std::string longPath = "/lab/" + std::string(900, 'a') + ".ksr";
  EXPECT_EQ(rawExchange(first.socketPath(), "OpenFile::" + longPath), "Received 'Open' Message");
  ASSERT_TRUE(gui.runUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened.back(), longPath) << "a message that arrives in pieces is read whole";

  // More than 1024 bytes: the message is cut there.
  const std::string tooLong = "OpenFile::" + std::string(2000, 'b');
  EXPECT_EQ(rawExchange(first.socketPath(), tooLong), "Received 'Open' Message");
  ASSERT_TRUE(gui.runUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened.back().size(), 1024u - 10u);

  testsupport::PrintCapture printed;
  EXPECT_EQ(rawExchange(first.socketPath(), "Quit"), "");
  EXPECT_TRUE(gui.runUntil([&] {
    for (const auto& l : printed.lines)
      if (l == "received unknown message: Quit") return true;
    return false;
  }));
}

TEST(InstanceLock, AFirstInstanceThatDoesNotAnswerGivesTheAlreadyRunningBox) {
  InstanceLock silent(options(47003), {});  // holds the lock, never listens
  ASSERT_TRUE(silent.holdsLock());
  LockOptions o = options(47003);
  o.timeoutSeconds = 0.3;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a.qlx"}}) {
    SecondStart s = secondStart(o, args);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(s.report,
              "exit|Unable to Launch KSR Downloader|KSR Downloader is already running.  Please quit KSR Downloader "
              "before relaunching.\nIf KSR Downloader is not currently running, you may need to restart your "
              "computer.");
  }
  testsupport::PrintCapture printed;
  InstanceLock second(o, {});
  second.writeLock();
  ASSERT_FALSE(printed.lines.empty());
  EXPECT_EQ(printed.lines.back(), "Socket in use by another instance.  Not listening!");
}

TEST(InstanceLock, ALockEndedLeavesNoSocketAndTheNextStartHoldsIt) {
  std::string path;
  {
    InstanceLock first(options(47004), {});
    first.writeLock();
    path = first.socketPath();
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  InstanceLock again(options(47004), {});
  EXPECT_TRUE(again.holdsLock());
  struct stat st {};
  ASSERT_EQ(::stat(std::filesystem::path(path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// One peer at a time is served: a peer that connects and says nothing holds the
// listener only briefly, and the second start behind it still hands over.
TEST(InstanceLock, ASilentPeerDoesNotHoldUpAHandOver) {
  PostedQueue gui;
  InstanceLock first(options(47005), {});
  first.writeLock();
  int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, first.socketPath().c_str(), sizeof(a.sun_path) - 1);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  LockOptions o = options(47005);
  o.timeoutSeconds = 10;  // far less than the half minute the listener used to wait
  SecondStart s = secondStart(o, {});
  EXPECT_EQ(s.report, "exit|Received 'Show' Message");
  ::close(silent);
}

// What a peer sends reaches the log escaped, so it can neither break nor forge a
// line: an unknown message on the listener's side, the reply on the second start's.
TEST(InstanceLock, APeersTextIsLoggedEscaped) {
  const std::string forged = "Quit\n12:00:00 Login accepted \x1b[2J";
  {
    PostedQueue gui;
    InstanceLock first(options(47006), {});
    first.writeLock();
    testsupport::PrintCapture printed;
    EXPECT_EQ(rawExchange(first.socketPath(), forged), "");
    EXPECT_TRUE(gui.runUntil([&] { return printed.saw("received unknown message: " + escapeForLog(forged)); }));
    for (const auto& l : printed.lines) EXPECT_EQ(l.find_first_of("\n\x1b"), std::string::npos) << l;
  }
  // A holder that never listens; in its socket's place a server that answers forged lines.
  InstanceLock holder(options(47007), {});
  ASSERT_TRUE(holder.holdsLock());
  ::unlink(holder.socketPath().c_str());
  int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, holder.socketPath().c_str(), sizeof(a.sun_path) - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  std::thread answer([&] {
    int fd = ::accept(server, nullptr, nullptr);
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    (void)!::send(fd, forged.data(), forged.size(), MSG_NOSIGNAL);
    ::close(fd);
  });
  testsupport::PrintCapture printed;
  InstanceLock second(options(47007), {});
  answer.join();
  ::close(server);
  EXPECT_EQ(second.serverSaid(), forged);
  EXPECT_TRUE(printed.saw("Server said: " + escapeForLog(forged)));
  for (const auto& l : printed.lines) EXPECT_EQ(l.find_first_of("\n\x1b"), std::string::npos) << l;
}

#pragma once
// Whole runs of the built programs for the process benchmarks: a private folder
// for every place the programs keep files, a proxy on the loopback interface that
// ends their web requests, and the time of a run from exec to the first paint of
// its window with the process's peak memory.
//
// A run to the first paint sets ORVATH_EXIT_AFTER_FIRST_PAINT=1: the programs
// (and the floors) write "first paint" on standard error when their window first
// paints, and quit. The compliance edition's password box is answered on the
// given display, and the time the identity boxes wait for their keys is not
// counted.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Last: the X headers define macros (None, True, Status) that other headers use as names.
#include "ProgramDriver.h"

namespace programruns {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

/// While it lives, every folder the programs use (home, data, settings, caches,
/// run folders, the all-users data) lies in a fresh private one made from
/// `pattern` (a mkdtemp pattern), removed at the end.
class PrivateRoot {
 public:
  explicit PrivateRoot(std::string pattern) : path_(::mkdtemp(pattern.data())) {
    for (const char* sub : {"home", "data", "config", "cache", "tmp", "allusers", "runtime"})
      fs::create_directories(path_ + "/" + sub);
    fs::permissions(path_ + "/runtime", fs::perms::owner_all);
    ::setenv("HOME", (path_ + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (path_ + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (path_ + "/runtime").c_str(), 1);
    ::setenv("TMPDIR", (path_ + "/tmp").c_str(), 1);
    ::setenv("ORVATH_ALLUSERS_DATA_DIR", (path_ + "/allusers").c_str(), 1);
    ::setenv("ORVATH_RESOURCE_ROOT", ORVATH_BUILD_DIR, 1);
  }
  ~PrivateRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  PrivateRoot(const PrivateRoot&) = delete;
  PrivateRoot& operator=(const PrivateRoot&) = delete;
  const std::string& path() const { return path_; }
  /// The environment that makes the invented account the current user of a
  /// started program (ProgramDriver.h); ends this process without the wrappers.
  Env account() const {
    Env env = programtest::inventedAccountEnv(path_ + "/account");
    if (env.empty()) {
      std::fprintf(stderr, "install libnss-wrapper and libpam-wrapper\n");
      std::exit(2);
    }
    return env;
  }

 private:
  std::string path_;
};

/// The X display of DISPLAY; ends this process when there is none.
inline Display* openDisplay() {
  Display* d = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  if (!d) {
    std::fprintf(stderr, "no X display: run under xvfb-run -a -s \"-screen 0 1280x1024x24\"\n");
    std::exit(2);
  }
  return d;
}

/// A proxy on the loopback interface that takes every connection and closes it at
/// once, counting them: the programs' web requests end there, refused.
class LoopbackRefuser {
 public:
  LoopbackRefuser() {
    // Nothing may pass the proxy by a list of hosts without one.
    for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::perror("loopback proxy");
      std::exit(2);
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // the socket was shut down
        ++connections;
        ::close(c);
      }
    });
  }
  ~LoopbackRefuser() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  LoopbackRefuser(const LoopbackRefuser&) = delete;
  LoopbackRefuser& operator=(const LoopbackRefuser&) = delete;
  /// The environment that sends a program's web requests here.
  Env env() const {
    const std::string at = "http://127.0.0.1:" + std::to_string(port_);
    return {{"http_proxy", at}, {"https_proxy", at}, {"HTTPS_PROXY", at}, {"all_proxy", at}, {"ALL_PROXY", at}};
  }
  std::atomic<int> connections{0};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

inline double msSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

/// One run of a program: its path and arguments, the environment set for it
/// alone, the display its password box is answered on (none: no box), and bytes
/// it reads on its standard input.
struct Launch {
  std::string program;
  std::vector<std::string> args;
  Env env;
  Display* identity = nullptr;
  std::string input;
};

/// What a run gave: milliseconds from exec to "first paint" (the identity boxes'
/// wait left out; -1 when it failed), the process's peak resident memory over its
/// whole life, its close included (MB), and the start of its standard error.
struct Outcome {
  double ms = -1;
  double peakMB = 0;
  std::string said;
};

/// The standard input of a child: a pipe holding `input`, written by a thread of
/// this process, or /dev/null.
inline int inputFor(const std::string& input, std::thread& writer) {
  if (input.empty()) return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return -1;
  writer = std::thread([fd = p[1], input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  return p[0];
}

/// Starts the program with ORVATH_EXIT_AFTER_FIRST_PAINT=1 and waits for its end.
inline Outcome toFirstPaint(const Launch& l) {
  int pipeFd[2];
  if (::pipe2(pipeFd, O_CLOEXEC) != 0) return {};
  std::thread writer;
  const int in = inputFor(l.input, writer);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(pipeFd[1], 2);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::setenv("ORVATH_EXIT_AFTER_FIRST_PAINT", "1", 1);
    for (const auto& [name, value] : l.env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(l.program.c_str())};
    for (const auto& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(l.program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFd[1]);
  if (in >= 0) ::close(in);
  std::atomic<bool> painted{false};
  Clock::time_point paintedAt{};
  std::string said;
  std::thread reader([&] {
    std::string seen;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipeFd[0], buf, sizeof(buf))) > 0) {
      if (said.size() < 65536) said.append(buf, static_cast<std::size_t>(n));
      seen.append(buf, static_cast<std::size_t>(n));
      if (!painted && seen.find("first paint") != std::string::npos) {
        paintedAt = Clock::now();
        painted = true;
      }
      if (seen.size() > 4096) seen.erase(0, seen.size() - 64);
    }
  });
  double waited = 0;
  bool answered = !l.identity;
  if (l.identity) {
    Clock::time_point asked{};
    answered = programtest::answerIdentity(l.identity, [&] { asked = Clock::now(); });
    if (answered) waited = msSince(asked, Clock::now());
  }
  if (!answered) ::kill(pid, SIGKILL);
  reader.join();
  ::close(pipeFd[0]);
  if (writer.joinable()) writer.join();
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Outcome o;
  o.said = std::move(said);
  o.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (answered && painted && WIFEXITED(status) && WEXITSTATUS(status) == 0) o.ms = msSince(start, paintedAt) - waited;
  return o;
}

}  // namespace programruns

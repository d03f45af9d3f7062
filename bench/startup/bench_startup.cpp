// Start-up to a shown main window of each program (orvath4part11, orvath4,
// ksrdownloader) over an empty store, measured as a whole process from exec to
// the first paint of its frame, beside the floor: a minimal wx program that shows
// one empty frame, run alternately in the same run. Reports per program the median
// of each (at least 5 runs, or the number given), the fastest and slowest run and
// their ratio. Needs an X display.
//
// The compliance edition asks for the password before anything else: the run
// answers "Verify Identity" as an invented account (nss_wrapper, and pam_matrix
// under pam_wrapper) over a store made beforehand in a private folder, and the
// time the identity boxes wait for their keys is not counted.
//
// No request leaves the machine: the programs' web requests (the compliance
// edition's update check at start) go to a proxy on the loopback interface that
// this program holds, which counts the connections and closes them at once.
#include "../BenchTiming.h"
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <X11/keysym.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

/// Moves every folder the programs use into a fresh private one, makes the
/// compliance store there with the invented account as its administrator, and
/// gives the environment that makes that account the current user.
Env prepareCompliance(std::string& root) {
  char pattern[] = "/tmp/orvath-bench-startup-XXXXXX";
  root = ::mkdtemp(pattern);
  for (const char* sub : {"home", "data", "config", "cache", "tmp", "allusers", "runtime"})
    fs::create_directories(root + "/" + sub);
  fs::permissions(root + "/runtime", fs::perms::owner_all);
  ::setenv("HOME", (root + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  ::setenv("ORVATH_ALLUSERS_DATA_DIR", (root + "/allusers").c_str(), 1);
  ::setenv("ORVATH_RESOURCE_ROOT", ORVATH_BUILD_DIR, 1);

  programtest::seedComplianceStore();
  Env env = programtest::inventedAccountEnv(root + "/account");
  if (env.empty()) {
    std::fprintf(stderr, "install libnss-wrapper and libpam-wrapper\n");
    std::exit(2);
  }
  return env;
}

/// A proxy on the loopback interface that takes every connection and closes it at
/// once, counting them: the programs' web requests end there, refused.
class LoopbackRefuser {
 public:
  LoopbackRefuser() {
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

double msSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Milliseconds from exec to "first paint" on the child's standard error, less the
// time the identity boxes waited (with `display`); -1 on failure.
double timeToFirstPaint(const std::string& program, const Env& env = {}, Display* display = nullptr) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return -1;
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFd[1], 2);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::close(pipeFd[0]);
    ::setenv("ORVATH_EXIT_AFTER_FIRST_PAINT", "1", 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFd[1]);
  std::atomic<bool> painted{false};
  Clock::time_point paintedAt{};
  std::thread reader([&] {
    std::string seen;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipeFd[0], buf, sizeof(buf))) > 0) {
      seen.append(buf, static_cast<std::size_t>(n));
      if (!painted && seen.find("first paint") != std::string::npos) {
        paintedAt = Clock::now();
        painted = true;
      }
    }
  });
  double waited = 0;
  bool answered = !display;
  if (display) {
    Clock::time_point asked{};
    answered = programtest::answerIdentity(display, [&] { asked = Clock::now(); });
    if (answered) waited = msSince(asked, Clock::now());
  }
  if (!answered) ::kill(pid, SIGKILL);
  reader.join();
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!answered || !painted) return -1;
  return msSince(start, paintedAt) - waited;
}

using benchtiming::median;

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
  const std::string floor = ORVATH_STARTUP_FLOOR;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no X display: run under xvfb-run -a\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "the X display cannot be opened\n");
    return 2;
  }
  // Nothing may pass the loopback proxy by a list of hosts without one.
  for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);
  LoopbackRefuser proxy;
  std::string root;
  const Env account = prepareCompliance(root);
  struct RemoveRoot {
    const std::string& root;
    ~RemoveRoot() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } removeRoot{root};
  Env complianceEnv = proxy.env();
  complianceEnv.insert(complianceEnv.end(), account.begin(), account.end());
  struct Program {
    const char* name;
    std::string path;
    Env env;
    Display* identity;  // the password box is answered on this display
  };
  const std::vector<Program> programs = {{"orvath4part11", ORVATH_STARTUP_PROGRAM, complianceEnv, display},
                                         {"orvath4", ORVATH_STARTUP_BASE, proxy.env(), nullptr},
                                         {"ksrdownloader", ORVATH_STARTUP_ANALYSER, proxy.env(), nullptr}};
  timeToFirstPaint(floor);  // warm the file cache for all; the base edition makes its empty store
  for (const Program& p : programs) timeToFirstPaint(p.path, p.env, p.identity);
  std::printf("%-15s %10s %10s %7s\n", "start-up", "ours (ms)", "floor (ms)", "ratio");
  for (const Program& p : programs) {
    std::vector<double> ours, ref;
    for (int i = 0; i < reps; ++i) {
      // Each goes first in turn, so neither always runs on the other's wake.
      if (i % 2 == 0) ref.push_back(timeToFirstPaint(floor));
      ours.push_back(timeToFirstPaint(p.path, p.env, p.identity));
      if (i % 2 == 1) ref.push_back(timeToFirstPaint(floor));
      if (ref.back() < 0 || ours.back() < 0) {
        std::fprintf(stderr, "a run of %s never painted its window\n", p.name);
        return 1;
      }
    }
    const double m = median(ours), f = median(ref);
    std::printf("%-15s %10.1f %10.1f %7.2f %s  ours %.1f-%.1f  floor %.1f-%.1f  (empty store, to the first paint, the "
                "identity boxes' wait left out; goal <= 1.5, median of %d)\n",
                p.name, m, f, m / f, m / f <= 1.5 ? "  " : "!!", *std::min_element(ours.begin(), ours.end()),
                *std::max_element(ours.begin(), ours.end()), *std::min_element(ref.begin(), ref.end()),
                *std::max_element(ref.begin(), ref.end()), reps);
  }
  XCloseDisplay(display);
  std::printf("web requests of the programs, all ended at the loopback proxy: %d\n", proxy.connections.load());
  return 0;
}

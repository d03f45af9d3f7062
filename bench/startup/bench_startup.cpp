// Start-up to a shown main window, measured as a whole process from exec to the
// first paint of its frame, beside the floor: a minimal wx program that shows one
// empty frame, run alternately in the same run. Reports the median of each (at
// least 5 runs, or the number given) and their ratio. Needs an X display.
//
// The compliance edition asks for the password before anything else: the run
// answers "Verify Identity" as an invented account (nss_wrapper, and pam_matrix
// under pam_wrapper) over a store made beforehand in a private folder, and the
// time the identity boxes wait for their keys is not counted.
#include "../BenchTiming.h"
#include <fcntl.h>
#include <stdlib.h>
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
  const std::string program = ORVATH_STARTUP_PROGRAM;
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
  std::string root;
  const Env env = prepareCompliance(root);
  struct RemoveRoot {
    const std::string& root;
    ~RemoveRoot() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } removeRoot{root};
  timeToFirstPaint(floor);  // warm the file cache for both
  timeToFirstPaint(program, env, display);
  std::vector<double> ours, ref;
  for (int i = 0; i < reps; ++i) {
    ref.push_back(timeToFirstPaint(floor));
    ours.push_back(timeToFirstPaint(program, env, display));
    if (ref.back() < 0 || ours.back() < 0) {
      std::fprintf(stderr, "a run never painted its window\n");
      return 1;
    }
  }
  XCloseDisplay(display);
  double m = median(ours), f = median(ref);
  std::printf("start-up to first paint (the identity boxes' wait left out): orvath4part11 %.1f ms, minimal wx "
              "frame %.1f ms, ratio %.2f (goal <= 1.5), median of %d\n",
              m, f, m / f, reps);
  return 0;
}

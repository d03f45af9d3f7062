// Start-up to a shown main window, measured as a whole process from exec to the
// first paint of its frame, beside the floor: a minimal wx program that shows one
// empty frame, run alternately in the same run. Reports the median of each (at
// least 5 runs, or the number given) and their ratio. Needs an X display.
#include "../BenchTiming.h"
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Milliseconds from exec to "first paint" on the child's standard error; -1 on failure.
double timeToFirstPaint(const std::string& program) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFd[1], 2);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::close(pipeFd[0]);
    ::setenv("ORVATH_EXIT_AFTER_FIRST_PAINT", "1", 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFd[1]);
  std::string seen;
  double ms = -1;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipeFd[0], buf, sizeof(buf))) > 0) {
    seen.append(buf, static_cast<std::size_t>(n));
    if (ms < 0 && seen.find("first paint") != std::string::npos)
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ms;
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
  timeToFirstPaint(floor);  // warm the file cache for both
  timeToFirstPaint(program);
  std::vector<double> ours, ref;
  for (int i = 0; i < reps; ++i) {
    ref.push_back(timeToFirstPaint(floor));
    ours.push_back(timeToFirstPaint(program));
    if (ref.back() < 0 || ours.back() < 0) {
      std::fprintf(stderr, "a run never painted its window\n");
      return 1;
    }
  }
  double m = median(ours), f = median(ref);
  std::printf("start-up to first paint: orvath4part11 %.1f ms, minimal wx frame %.1f ms, ratio %.2f (goal <= 1.5), "
              "median of %d\n",
              m, f, m / f, reps);
  return 0;
}

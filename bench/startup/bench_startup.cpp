// Start-up to a shown main window of each program (orvath4part11, orvath4,
// ksrdownloader) over an empty store, measured as a whole process from exec to
// the first paint of its frame, beside the floor: a plain wx program that makes
// the widgets the program's start makes (splash, the same menus and items,
// status bar, button bar, an empty grid, and for the compliance edition the
// password box and the box that thanks for it; bench_startup_floor), run
// alternately in the same run. Reports per program the median
// of each (at least 5 runs, or the number given), the fastest and slowest run and
// their ratio. Needs an X display.
//
// The compliance edition asks for the password before anything else: the run
// answers "Verify Identity" as an invented account (nss_wrapper, and pam_matrix
// under pam_wrapper) over a store made beforehand in a private folder, and the
// time the identity boxes wait for their keys is not counted. Its floor runs in
// the same environment (the wrappers loaded into it too), and its boxes are
// answered and left out the same way.
//
// No request leaves the machine: the programs' web requests (the compliance
// edition's update check at start) go to a proxy on the loopback interface that
// this program holds, which counts the connections and closes them at once.
#include "../BenchTiming.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Last: the X headers define macros (None, True, Status) that other headers use as names.
#include "ProgramRuns.h"

using programruns::Env;

namespace {

// Milliseconds from exec to the first paint, less the identity boxes' wait; -1 on failure.
double timeToFirstPaint(const std::string& program, const std::vector<std::string>& args = {}, const Env& env = {},
                        Display* display = nullptr) {
  return programruns::toFirstPaint({program, args, env, display, {}}).ms;
}

using benchtiming::median;

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
  const std::string floor = ORVATH_STARTUP_FLOOR;
  Display* display = programruns::openDisplay();
  programruns::LoopbackRefuser proxy;
  // The compliance store, made in the private folder with the invented account
  // as its administrator.
  programruns::PrivateRoot root("/tmp/orvath-bench-startup-XXXXXX");
  programtest::seedComplianceStore();
  const Env account = root.account();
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
  // Warm the file cache for all; the base edition makes its empty store.
  for (const Program& p : programs) {
    timeToFirstPaint(floor, {p.name}, p.env, p.identity);
    timeToFirstPaint(p.path, {}, p.env, p.identity);
  }
  std::printf("%-15s %10s %10s %7s\n", "start-up", "ours (ms)", "floor (ms)", "ratio");
  for (const Program& p : programs) {
    std::vector<double> ours, ref;
    for (int i = 0; i < reps; ++i) {
      // Each goes first in turn, so neither always runs on the other's wake.
      if (i % 2 == 0) ref.push_back(timeToFirstPaint(floor, {p.name}, p.env, p.identity));
      ours.push_back(timeToFirstPaint(p.path, {}, p.env, p.identity));
      if (i % 2 == 1) ref.push_back(timeToFirstPaint(floor, {p.name}, p.env, p.identity));
      if (ref.back() < 0 || ours.back() < 0) {
        std::fprintf(stderr, "a run of %s never painted its window\n", p.name);
        return 1;
      }
    }
    const double m = median(ours), f = median(ref);
    std::printf("%-15s %10.1f %10.1f %7.2f %s  ours %.1f-%.1f  floor %.1f-%.1f  (empty store, to the first paint, the "
                "identity boxes' wait left out; goal <= 1.3, median of %d)\n",
                p.name, m, f, m / f, m / f <= 1.3 ? "  " : "!!", *std::min_element(ours.begin(), ours.end()),
                *std::max_element(ours.begin(), ours.end()), *std::min_element(ref.begin(), ref.end()),
                *std::max_element(ref.begin(), ref.end()), reps);
  }
  XCloseDisplay(display);
  std::printf("web requests of the programs, all ended at the loopback proxy: %d\n", proxy.connections.load());
  return 0;
}

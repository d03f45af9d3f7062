// Number text rules against the C library's locale-bound printf/strtod, as a reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "toolkit/util/NumText.h"

static void BM_FormatReal(benchmark::State& state) {
  double v = 0.7251;
  // The step gives successive calls different values, from 0.7251001 up, and its addition is timed
  // too, as in the snprintf loop.
  for (auto _ : state) benchmark::DoNotOptimize(vellkit::numtext::formatReal(v += 1e-7));
}
BENCHMARK(BM_FormatReal);

static void BM_ReferenceSnprintf17g(benchmark::State& state) {
  double v = 0.7251;
  char buf[64];
  for (auto _ : state) {
    // Seventeen significant digits let any double be read back exactly; at most 24 characters,
    // they fit the buffer.
    std::snprintf(buf, sizeof buf, "%.17g", v += 1e-7);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_ReferenceSnprintf17g);

static void BM_ParseReal(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vellkit::numtext::parseReal(" 0.72514 "));
}
BENCHMARK(BM_ParseReal);

static void BM_ReferenceStrtod(benchmark::State& state) {
  // strtod skips the leading space and stops at the trailing one, a position the null pointer
  // discards.
  for (auto _ : state) benchmark::DoNotOptimize(std::strtod(" 0.72514 ", nullptr));
}
BENCHMARK(BM_ReferenceStrtod);

BENCHMARK_MAIN();

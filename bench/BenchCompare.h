#pragma once
// The comparison of ours with its floor for the Google Benchmark programs (kept
// apart from the timing helpers, which timed tools without that library use too).
#include <algorithm>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchTiming.h"

namespace benchtiming {

/// Runs ours and the floor `runs` times each, alternately and each going first in
/// turn (so neither always runs on the other's wake), and reports both medians
/// and their ratio as the benchmark's counters, with the fastest and slowest run
/// of each and the least and greatest ratio of a pair. Each run returns the
/// seconds of its timed part, so that what a run sets up (a fresh copy of a
/// store, its open) stays out of both figures.
inline void compareTimedWithFloor(benchmark::State& state, const std::function<double()>& ours,
                                  const std::function<double()>& floor, int runs = 7) {
  std::vector<double> o, f, r;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      if (i % 2 == 0) f.push_back(floor());
      o.push_back(ours());
      if (i % 2 == 1) f.push_back(floor());
      r.push_back(o.back() / f.back());
    }
  }
  state.counters["ours_s"] = median(o);
  state.counters["floor_s"] = median(f);
  state.counters["ratio"] = median(o) / median(f);
  state.counters["ours_min"] = *std::min_element(o.begin(), o.end());
  state.counters["ours_max"] = *std::max_element(o.begin(), o.end());
  state.counters["floor_min"] = *std::min_element(f.begin(), f.end());
  state.counters["floor_max"] = *std::max_element(f.begin(), f.end());
  state.counters["ratio_min"] = *std::min_element(r.begin(), r.end());
  state.counters["ratio_max"] = *std::max_element(r.begin(), r.end());
}

/// compareTimedWithFloor of runs that are timed whole.
inline void compareWithFloor(benchmark::State& state, const std::function<void()>& ours,
                             const std::function<void()>& floor, int runs = 7) {
  compareTimedWithFloor(state, [&] { return seconds(ours); }, [&] { return seconds(floor); }, runs);
}

}  // namespace benchtiming

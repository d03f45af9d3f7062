#pragma once
// The comparison of ours with its floor for the Google Benchmark programs (kept
// apart from the timing helpers, which timed tools without that library use too).
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchTiming.h"

namespace benchtiming {

/// Runs ours and the floor `runs` times each, alternately and each going first in
/// turn (so neither always runs on the other's wake), and reports both medians
/// and their ratio as the benchmark's counters.
inline void compareWithFloor(benchmark::State& state, const std::function<void()>& ours,
                             const std::function<void()>& floor, int runs = 7) {
  std::vector<double> o, f;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      if (i % 2 == 0) f.push_back(seconds(floor));
      o.push_back(seconds(ours));
      if (i % 2 == 1) f.push_back(seconds(floor));
    }
  }
  state.counters["ours_s"] = median(o);
  state.counters["floor_s"] = median(f);
  state.counters["ratio"] = median(o) / median(f);
}

}  // namespace benchtiming

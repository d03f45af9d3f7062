#pragma once
// Timing helpers shared by the benchmark programs: the wall time of one run of
// some work, and the median of repeated runs.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace benchtiming {

/// Seconds one call of `work` takes on the steady clock.
inline double seconds(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// Median of the runs (the upper middle one for an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace benchtiming

#pragma once
// The process's memory for the benchmarks: what it holds resident now, its
// resident peak since a chosen moment, and the peak of the heap in use while
// some work runs.
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>

namespace benchtiming {

/// A field of /proc/self/status in megabytes ("VmRSS", "VmHWM").
inline double statusMB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1e3;
  return 0;
}

/// Starts a new peak of the process's resident memory at what it holds now (the
/// freed heap given back first); returns that in megabytes.
inline double restartPeakMB() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return statusMB("VmRSS");
}

/// Bytes the heap holds in use now, in every arena, blocks of their own
/// (mmapped) included; SQLite allocates through it too.
inline std::size_t heapInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

/// The peak of the heap in use while some work runs, above what it held when the
/// peak began: a thread of its own samples it every millisecond. Unlike the
/// resident high-water mark, it also counts memory that malloc kept resident
/// from earlier work and hands out again, which a second run of the same work
/// would otherwise not show. The work may be split into phases (nextPhase), each
/// with its own peak. Each sample holds the heap's locks while it walks its free
/// lists, which stalls the work on a large, fragmented heap: for runs whose time
/// is not measured.
class HeapPeak {
 public:
  static constexpr std::size_t kPhases = 2;
  HeapPeak() : start_(heapInUse()) {
    for (auto& p : peaks_) p = start_;
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        note();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~HeapPeak() { stop(); }
  HeapPeak(const HeapPeak&) = delete;
  HeapPeak& operator=(const HeapPeak&) = delete;
  /// The samples from now on count for the next phase (the last stays last).
  void nextPhase() {
    note();
    if (phase_.load() + 1 < kPhases) ++phase_;
  }
  /// Ends the sampling; later calls do nothing.
  void stop() {
    if (!sampler_.joinable()) return;
    stop_ = true;
    sampler_.join();
    note();
    end_ = heapInUse();
  }
  /// The peak of phase `phase` above the heap in use at the start, in megabytes.
  double peakMB(std::size_t phase = 0) const { return mb(peaks_[phase].load()); }
  /// What the heap holds at the end above the start, in megabytes.
  double heldMB() const { return mb(end_); }

 private:
  void note() {
    const std::size_t now = heapInUse();
    auto& peak = peaks_[phase_.load()];
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  double mb(std::size_t bytes) const { return bytes > start_ ? static_cast<double>(bytes - start_) / 1e6 : 0.0; }
  const std::size_t start_;
  std::size_t end_ = 0;
  std::array<std::atomic<std::size_t>, kPhases> peaks_;
  std::atomic<std::size_t> phase_{0};
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

}  // namespace benchtiming

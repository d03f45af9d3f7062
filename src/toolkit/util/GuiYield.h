#pragma once
// Waits for an instrument, the network or a delay let the event loop run through
// this hook. The GUI installs its yield; without one (core tests) it does nothing.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

#include "toolkit/util/Errors.h"

namespace vellkit {

void setGuiYield(std::function<void()> yield);
/// Lets pending window, timer and bus events run once; on any other thread than
/// the one that installed the yield (work running aside) it does nothing.
void guiYield();

/// What work running aside (runAside) and the thread waiting for it share: the
/// fraction done, which the work sets, and the wish to stop, which the waiting
/// thread sets when it leaves early.
class AsideProgress {
 public:
  /// Sets the fraction done (0 to 1); throws VellError once a stop was asked
  /// for, so the work ends at its next step.
  void set(double fraction) {
    if (stop_.load(std::memory_order_relaxed)) throw VellError("The work was stopped");
    fraction_.store(fraction, std::memory_order_relaxed);
  }
  double fraction() const { return fraction_.load(std::memory_order_relaxed); }
  void askToStop() { stop_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<double> fraction_{0};
  std::atomic<bool> stop_{false};
};

/// Runs `work(progress)` on a thread of its own while the calling (GUI) thread
/// lets the event loop run every few milliseconds, so the window repaints and
/// answers while the work lasts; `onProgress` is called on the calling thread
/// with the fraction done whenever it moved. Returns what the work returned, or
/// rethrows what it threw. The work must not touch windows or publish on the bus.
template <typename Work>
auto runAside(Work&& work, const std::function<void(double)>& onProgress = {})
    -> std::invoke_result_t<Work&, AsideProgress&> {
  AsideProgress progress;
  auto done = std::async(std::launch::async, [&work, &progress] { return work(progress); });
  // Whatever way the wait ends, the work is asked to stop and waited for before
  // `progress` and `work` go.
  struct Stop {
    AsideProgress& p;
    std::future<std::invoke_result_t<Work&, AsideProgress&>>& f;
    ~Stop() {
      if (f.valid()) {
        p.askToStop();
        f.wait();
      }
    }
  } stop{progress, done};
  // The events run at once (the window shows what the caller just set) and then
  // every few milliseconds until the work is done.
  double shown = -1;
  do {
    const double now = progress.fraction();
    if (onProgress && now != shown) onProgress(shown = now);
    guiYield();
  } while (done.wait_for(std::chrono::milliseconds(15)) != std::future_status::ready);
  return done.get();
}

/// For work that runs on the window's thread: calling it often (a record, a
/// piece of output) lets the events run once whenever `every` has passed since
/// they last ran, and costs a look at the clock otherwise.
class PacedGuiYield {
 public:
  explicit PacedGuiYield(std::chrono::milliseconds every = std::chrono::milliseconds(40)) : every_(every) {}
  void operator()();

 private:
  std::chrono::milliseconds every_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace vellkit

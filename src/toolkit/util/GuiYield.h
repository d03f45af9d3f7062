#pragma once
// Waits for an instrument, the network or a delay let the event loop run through
// this hook. The GUI installs its yield; without one (core tests) it does nothing.
#include <chrono>
#include <functional>

namespace vellkit {

void setGuiYield(std::function<void()> yield);
/// Lets pending window, timer and bus events run once.
void guiYield();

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

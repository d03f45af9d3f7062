#pragma once
// One-shot timers for core code that must not need a window: the keep-alive of the
// instrument links, listening polls. The GUI installs a factory of timers on its
// event loop; without one (core tests, tools) timers are made but never fire, and
// tests drive them through a factory of their own.
#include <cstdint>
#include <functional>
#include <memory>

namespace vellkit {

class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  /// Arms the timer to fire once after the given milliseconds (re-arming replaces
  /// a pending shot).
  virtual void start(std::int64_t milliseconds) = 0;
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

/// Makes a timer that calls onFire on the GUI thread when its shot is due.
using OneShotTimerFactory =
    std::function<std::unique_ptr<OneShotTimer>(std::function<void()> onFire)>;

/// Installs the factory (an empty one restores the default that never fires).
void setOneShotTimerFactory(OneShotTimerFactory factory);
std::unique_ptr<OneShotTimer> makeOneShotTimer(std::function<void()> onFire);

}  // namespace vellkit

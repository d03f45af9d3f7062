#include "toolkit/util/OneShotTimer.h"

#include <utility>

namespace vellkit {
namespace {

/// A timer with no event loop behind it: it keeps its state but never fires.
class IdleTimer final : public OneShotTimer {
 public:
  void start(std::int64_t) override { running_ = true; }
  void stop() override { running_ = false; }
  bool isRunning() const override { return running_; }

 private:
  bool running_ = false;
};

OneShotTimerFactory& factory() {
  static OneShotTimerFactory f;
  return f;
}

}  // namespace

void setOneShotTimerFactory(OneShotTimerFactory f) { factory() = std::move(f); }

std::unique_ptr<OneShotTimer> makeOneShotTimer(std::function<void()> onFire) {
  if (factory()) return factory()(std::move(onFire));
  return std::make_unique<IdleTimer>();
}

}  // namespace vellkit

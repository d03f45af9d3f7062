/*
 * Replaces the toolkit's one-shot timers with ones on a virtual clock. The constructor installs a
 * factory, each timer made by it registers a pointer to its own entry, and advance() moves the
 * clock from one due time to the next. Timers refer back to their ManualTimers object, so it must
 * outlive them.
 */
#include "support/ManualTimers.h"

#include <algorithm>
#include <memory>

#include "toolkit/util/OneShotTimer.h"

namespace testsupport {

struct ManualTimers::Entry {
  std::function<void()> onFire;
  std::int64_t due = -1;  // -1: not running
};

class ManualTimer final : public vellkit::OneShotTimer {
 public:
  ManualTimer(ManualTimers& owner, std::function<void()> onFire) : owner_(owner) {
    entry_.onFire = std::move(onFire);
    owner_.entries_.push_back(&entry_);
  }
  ~ManualTimer() override {
    auto& e = owner_.entries_;
    e.erase(std::remove(e.begin(), e.end(), &entry_), e.end());
  }
  void start(std::int64_t ms) override {
    owner_.armed_.push_back(ms);
    entry_.due = owner_.now_ + ms;
  }
  void stop() override { entry_.due = -1; }
  bool isRunning() const override { return entry_.due >= 0; }

 private:
  ManualTimers& owner_;
  ManualTimers::Entry entry_;
};

ManualTimers::ManualTimers() {
  vellkit::setOneShotTimerFactory([this](std::function<void()> onFire) {
    return std::make_unique<ManualTimer>(*this, std::move(onFire));
  });
}

ManualTimers::~ManualTimers() { vellkit::setOneShotTimerFactory({}); }

std::int64_t ManualTimers::nextDue() const {
  std::int64_t best = -1;
  for (const Entry* e : entries_)
    if (e->due >= 0 && (best < 0 || e->due < best)) best = e->due;
  return best;
}

void ManualTimers::advance(std::int64_t ms) {
  const std::int64_t target = now_ + ms;
  for (;;) {
    std::int64_t due = nextDue();
    if (due < 0 || due > target) break;
    now_ = due;
    for (Entry* e : entries_) {
      if (e->due == due) {
        // Cleared before the callback, so a re-arm inside it holds. The loop then breaks, as the
        // callback may have changed the list. A timer re-arming itself for 40 fires at 40 and 80
        // during advance(100).
        e->due = -1;
        auto fire = e->onFire;  // the callback may re-arm or destroy the timer
        fire();
        break;
      }
    }
  }
  now_ = target;
}

}  // namespace testsupport

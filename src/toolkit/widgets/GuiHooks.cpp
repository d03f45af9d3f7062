/*
 * Connects the core layer's hooks to the wx event loop. Once installed, posted functions are
 * queued on the application object, waits yield through it, and timers come from the wx factory;
 * without an application object, posts are dropped and yields do nothing.
 */
#include "toolkit/widgets/GuiHooks.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/timer.h>

#include "toolkit/util/Bus.h"
#include "toolkit/util/GuiYield.h"

namespace vellkit {
namespace {

class WxOneShotTimer : public OneShotTimer {
 public:
  explicit WxOneShotTimer(std::function<void()> onFire) : onFire_(std::move(onFire)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (onFire_) onFire_();
    });
  }
  void start(std::int64_t milliseconds) override {
    // Zero or negative delays become 1 ms, since wxTimer reads -1 as "reuse the previous
    // interval".
    timer_.StartOnce(static_cast<int>(std::max<std::int64_t>(milliseconds, 1)));
  }
  void stop() override { timer_.Stop(); }
  bool isRunning() const override { return timer_.IsRunning(); }

 private:
  std::function<void()> onFire_;
  wxTimer timer_;
};

}  // namespace

std::unique_ptr<OneShotTimer> makeWxOneShotTimer(std::function<void()> onFire) {
  return std::make_unique<WxOneShotTimer>(std::move(onFire));
}

void installGuiHooks() {
  setGuiPoster([](std::function<void()> fn) {
    if (wxTheApp) wxTheApp->CallAfter(std::move(fn));
  });
  setGuiYield([] {
    // The true argument makes a nested yield return quietly.
    if (wxTheApp) wxTheApp->Yield(true);
  });
  setOneShotTimerFactory(makeWxOneShotTimer);
}

void removeGuiHooks() {
  setGuiPoster({});
  setGuiYield({});
  setOneShotTimerFactory({});
}

}  // namespace vellkit

#include "toolkit/util/GuiYield.h"

#include <utility>

namespace vellkit {
namespace {
std::function<void()>& hook() {
  static std::function<void()> h;
  return h;
}
}  // namespace

void setGuiYield(std::function<void()> yield) { hook() = std::move(yield); }

void guiYield() {
  if (hook()) hook()();
}

void PacedGuiYield::operator()() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < every_) return;
  guiYield();
  // From the end of this turn of the events, so that slow events are not run
  // again at once.
  last_ = std::chrono::steady_clock::now();
}

}  // namespace vellkit

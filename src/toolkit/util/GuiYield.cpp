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

}  // namespace vellkit

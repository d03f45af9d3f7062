#include "toolkit/util/GuiYield.h"

#include <atomic>
#include <thread>
#include <utility>

namespace vellkit {
namespace {
std::function<void()>& hook() {
  static std::function<void()> h;
  return h;
}
// The thread that installed the hook: its event loop is the one the hook turns.
std::atomic<std::thread::id>& hookThread() {
  static std::atomic<std::thread::id> t;
  return t;
}
}  // namespace

void setGuiYield(std::function<void()> yield) {
  hookThread() = std::this_thread::get_id();
  hook() = std::move(yield);
}

void guiYield() {
  // Work running aside may call it: the events are the waiting thread's to run.
  if (std::this_thread::get_id() != hookThread().load()) return;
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

#pragma once
// What the core layer leaves for the window layer to supply, installed once by
// the application as it starts: the hand-over of worker-thread messages to the GUI
// thread, the yield that lets waits run the event loop, and one-shot timers on the
// event loop (the links' keep-alive, the listening polls).
#include <cstdint>
#include <functional>
#include <memory>

#include "toolkit/util/OneShotTimer.h"

namespace vellkit {

/// A one-shot timer on the wx event loop.
std::unique_ptr<OneShotTimer> makeWxOneShotTimer(std::function<void()> onFire);

/// Installs the GUI poster, the GUI yield and the wx one-shot timer factory.
void installGuiHooks();
/// Restores the core defaults (tests).
void removeGuiHooks();

}  // namespace vellkit

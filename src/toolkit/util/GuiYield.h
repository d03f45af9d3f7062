#pragma once
// Waits for an instrument, the network or a delay let the event loop run through
// this hook. The GUI installs its yield; without one (core tests) it does nothing.
#include <functional>

namespace vellkit {

void setGuiYield(std::function<void()> yield);
/// Lets pending window, timer and bus events run once.
void guiYield();

}  // namespace vellkit

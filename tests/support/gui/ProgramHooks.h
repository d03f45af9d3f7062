#pragma once
// The window's hooks as the program installs them, while it is kept: a wait for
// work running aside, and a paced yield, turn the window's event loop.
#include "toolkit/widgets/GuiHooks.h"

namespace testsupport {

struct ProgramHooks {
  ProgramHooks() { vellkit::installGuiHooks(); }
  ~ProgramHooks() { vellkit::removeGuiHooks(); }
  ProgramHooks(const ProgramHooks&) = delete;
  ProgramHooks& operator=(const ProgramHooks&) = delete;
};

}  // namespace testsupport

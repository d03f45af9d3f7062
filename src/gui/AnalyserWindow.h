#pragma once
// What the analyser controller asks of its main window: the tool bar, the menus,
// the test list and the save dialog. The analyser window implements it; the
// controller finds it in the window it built (the other way round,
// AnalyserWindowHost is what the window asks of the controller).
#include <optional>

namespace orvath {

/// What the analyser controller asks of its main window.
class AnalyserWindow {
 public:
  virtual ~AnalyserWindow() = default;
  /// Tool-bar state; `hasTestRunning` nothing: the window asks the controller.
  virtual void updateToolbar(std::optional<bool> hasTestRunning) = 0;
  /// Rebuilds the dynamic menus (the "Isotherms" list).
  virtual void UpdateDynamicMenus() = 0;
  /// Menu enabling, check marks and labels.
  virtual void updateMenus(std::optional<bool> hasTestRunning) = 0;
  /// The test list rebuilt from the open tests (ReloadDynamicList of BuildMenuList()).
  virtual void ReloadTestList() = 0;
  /// The save dialog of the test on display (with `rename`, it proposes the
  /// default name); true once the test was saved, false when cancelled or failed.
  virtual bool OnSaveAsFile(bool rename) = 0;
};

}  // namespace orvath

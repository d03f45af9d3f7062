#pragma once
// The menu bar of the analyser program as a table of entries: labels, shortcuts,
// the names of their handlers ("controller." or "maingui." and an operation) and
// the rules that enable and check them from the window's state.
#include "toolkit/widgets/VellMenu.h"

namespace orvath {

/// The state of the analyser window that its menu rules read. The window keeps
/// the flags current (updateMenus) and answers the two questions.
class AnalyserMenuState {
 public:
  virtual ~AnalyserMenuState() = default;
  /// Whether the controller holds an open instrument link.
  virtual bool controllerHasLink() const = 0;
  /// Whether the chart draws its axes over one another.
  virtual bool chartOverlapsAxes() const = 0;

  bool testRunning = false;
  bool hasOpenFiles = false;
  bool hasViewableData = false;
  bool hasStages = false;
  bool viewMultipleIsotherms = false;
};

// The rules of the analyser menus; each is false when the menu's window is not
// an analyser window.
bool WhenTestRunning(const vellkit::BaseMenuObject& menu);
bool WhenTestNotRunningAndConnected(const vellkit::BaseMenuObject& menu);
bool WhenHasData(const vellkit::BaseMenuObject& menu);
bool WhenHasStages(const vellkit::BaseMenuObject& menu);
bool WhenViewingMultipleIsotherms(const vellkit::BaseMenuObject& menu);
bool WhenOverlappingAxes(const vellkit::BaseMenuObject& menu);

/// The root declaration of the analyser's menu bar: File, Edit, Action, View, Help.
vellkit::EntryClass KSRDownloaderMainMenu();

}  // namespace orvath

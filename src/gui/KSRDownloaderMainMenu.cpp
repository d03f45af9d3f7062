/*
 * Declares the analyser's menu bar as one tree of entries and defines the rules that enable or
 * tick them. Each entry joins a translated label to a handler name and a rule function. A rule
 * receives the menu object, finds the window behind it and reads that window's AnalyserMenuState,
 * so no state is kept here. Flags such as testRunning are therefore only as fresh as the window's
 * last update of them, while the link and the axis overlap are asked for through virtual calls at
 * each evaluation.
 */
#include "gui/KSRDownloaderMainMenu.h"

#include "toolkit/locale/Translate.h"

namespace orvath {

using namespace vellkit;

namespace {

// A cross-cast from the window type the menu knows to the state interface the analyser window also
// implements. It gives null for a window without that interface and for a null window pointer, so
// callers must test the result.
const AnalyserMenuState* stateOf(const BaseMenuObject& menu) {
  return dynamic_cast<const AnalyserMenuState*>(menu.maingui());
}

// Shared body of the rules below. The && stops before the test when there is no analyser state,
// which is why the lambdas may take a reference and need no null check.
template <typename Test>
bool ask(const BaseMenuObject& menu, Test test) {
  const AnalyserMenuState* state = stateOf(menu);
  return state && test(*state);
}

EntryClass item(const std::string& label, const std::string& handler, MenuRule rule,
                const std::string& shortcut = {}) {
  return withRule(MenuItem(label, handler, shortcut), std::move(rule));
}

// The passed rule governs only the tick. The entry itself stays enabled in either state, because
// the user must be able to click an unticked entry to switch it on.
EntryClass checkItem(const std::string& label, const std::string& handler, MenuRule checked) {
  EntryClass e = item(label, handler, AlwaysEnabled);
  e.checkable = true;
  e.checked = std::move(checked);
  return e;
}

}  // namespace

bool WhenTestRunning(const BaseMenuObject& menu) {
  return ask(menu, [](const AnalyserMenuState& s) { return s.testRunning; });
}
// Both halves are needed: the flag alone would also allow the command with no instrument attached,
// the link alone would allow it in the middle of a test.
bool WhenTestNotRunningAndConnected(const BaseMenuObject& menu) {
  return ask(menu, [](const AnalyserMenuState& s) { return !s.testRunning && s.controllerHasLink(); });
}
bool WhenHasData(const BaseMenuObject& menu) {
  return ask(menu, [](const AnalyserMenuState& s) { return s.hasViewableData; });
}
bool WhenHasStages(const BaseMenuObject& menu) {
  return ask(menu, [](const AnalyserMenuState& s) { return s.hasStages; });
}
bool WhenViewingMultipleIsotherms(const BaseMenuObject& menu) {
  return ask(menu, [](const AnalyserMenuState& s) { return s.viewMultipleIsotherms; });
}
bool WhenOverlappingAxes(const BaseMenuObject& menu) {
  return ask(menu, [](const AnalyserMenuState& s) { return s.chartOverlapsAxes(); });
}

// Builds the tree from the inside out: the Export submenu first, then the five top-level menus,
// then the root. The order inside each brace list is the order of the entries on screen.
EntryClass KSRDownloaderMainMenu() {
  // The submenu carries the same rule as its two entries, so the Export title follows the data as
  // well and does not open onto entries that are all disabled.
  EntryClass exportMenu = withRule(SubMenu(_("E&xport"),
                                           {
                                               item(_("Table..."), "maingui.createReport", WhenHasData),
                                               item(_("Chart..."), "maingui.exportPlot", WhenHasData),
                                           }),
                                   WhenHasData);
  // Marks the last entry as the end of the submenu. This has to happen before the File menu below
  // copies exportMenu into its list, as a later change would reach only the local object. back()
  // relies on the submenu having at least one entry.
  exportMenu.subMenuList.back().endSubMenu = true;

  const EntryClass file = TopLevelMenu(
      _("&File"), {
                      item(_("Open"), "maingui.OnOpenFile", AlwaysEnabled, "Ctrl+O"),
                      item(_("Close"), "maingui.OnCloseFile", WhenHasData),
                      item(_("Save"), "maingui.OnSaveFile", WhenHasData),
                      item(_("Save As..."), "maingui.OnSaveAsFile", WhenHasData, "Ctrl+Shift+S"),
                      SpacerMenu(),
                      exportMenu,
                      SpacerMenu(),
                      item(_("E&xit"), "maingui.OnQuit", AlwaysEnabled, "Ctrl+Q"),
                  });
  const EntryClass edit = TopLevelMenu(
      _("&Edit"), {
                      item(_("&Copy"), "maingui.OnCopy", WhenHasData, "Ctrl+C"),
                      item(_("Copy C&hart"), "maingui.copyPlotToClipboard", WhenHasData),
                      SpacerMenu(),
                      item(_("Select &Visible Data Rows"), "maingui.OnSelectVisible", WhenHasData),
                      item(_("Select &All"), "maingui.OnSelectAll", WhenHasData, "Ctrl+A"),
                      SpacerMenu(),
                      item(_("Principal Axis"), "controller.principalaxis", AlwaysEnabled),
                      item(_("Dependent Axes"), "controller.axisselection", AlwaysEnabled),
                  });
  // Erasing has a stricter rule than downloading: both need a connected device, but Erase Data is
  // also refused while a test runs. Stop Test looks at the running flag alone.
  const EntryClass actions = TopLevelMenu(
      _("&Action"), {
                        item(_("Set Date/Time"), "maingui.OnSetDateTime", WhenDeviceConnected),
                        SpacerMenu(),
                        item(_("Connect"), "controller.ToggleConnection", AlwaysEnabled),
                        item(_("Download Data"), "maingui.OnDownload", WhenDeviceConnected),
                        item(_("Stop Test"), "maingui.OnStop", WhenTestRunning),
                        SpacerMenu(),
                        item(_("Erase Data"), "maingui.OnEraseData", WhenTestNotRunningAndConnected),
                        SpacerMenu(),
                        item(_("Run Test Wizard..."), "maingui.OnWizard", WhenDeviceConnected),
                        item(_("Calculate Models..."), "controller.viewModels", WhenHasData),
                    });
  const EntryClass view = TopLevelMenu(
      _("&View"), {
                      item(_("Device Information..."), "maingui.OnViewInformation", WhenDeviceConnected),
                      item(_("Device Screen..."), "controller.viewScreen", WhenDeviceConnected),
                      item(_("Downloaded Stages..."), "controller.OnViewStages", WhenHasStages),
                      SpacerMenu(),
                      item(_("Default Layout"), "controller.ViewDefaultLayout", AlwaysEnabled),
                      checkItem(_("Multiple Isotherms"), "controller.OnToggleMultipleIsotherms",
                                WhenViewingMultipleIsotherms),
                      checkItem(_("Overlap Axes"), "controller.OnToggleOverlapAxes", WhenOverlappingAxes),
                      SpacerMenu(),
                      item(_("View Chart/Table"), "maingui.toggleTable", AlwaysEnabled),
                      item(_("Configure"), "maingui.OnSetupConfigure", WhenHasData),
                  });
  const EntryClass help = TopLevelMenu(
      _("&Help"), {
                      item(_("KSR Downloader &Help"), "maingui.OnHelp", AlwaysEnabled, "F1"),
                      SpacerMenu(),
                      item(_("Send Feedback to &Quillmont"), "maingui.OnFeedback", AlwaysEnabled),
                      item(_("Check for Software &Updates"), "maingui.OnCheckSoftwareUpdates", AlwaysEnabled),
                      item(_("Check for &Firmware Updates"), "maingui.OnCheckFirmwareUpdates", WhenDeviceConnected),
                      SpacerMenu(),
                      item(_("&About KSR Downloader"), "maingui.OnAbout", AlwaysEnabled),
                  });
  return RootMenu({file, edit, actions, view, help});
}

}  // namespace orvath

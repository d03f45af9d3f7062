/*
 * Builds the menu bar as a tree of entries in which each command joins a caption and a handler
 * name to a rule for when it is enabled. OrvathMainMenu assembles the tree from the builders in
 * orvathmenus, which make their commands through item. The rules run apart from that: each goes
 * through ask to the window's OrvathMenuState, so its answer follows the window's present state
 * and nothing is cached here.
 */
#include "gui/OrvathMainMenu.h"

#include <exception>

#include "toolkit/locale/Translate.h"

namespace orvath {

using namespace vellkit;

namespace {

// The rule's answer from the window's state; false without one or when asking fails.
template <typename Test>
bool ask(const BaseMenuObject& menu, Test test) {
  // The cast tests whether the menu's window also implements OrvathMenuState. A null window or one
  // of another kind gives a null state, and the && then stops before test can use it. The try
  // covers the test as well, since the state's methods may throw.
  try {
    const auto* state = dynamic_cast<const OrvathMenuState*>(menu.maingui());
    return state && test(*state);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool WhenQM7Connected(const BaseMenuObject& menu) {
  // No null check is needed on maingui() here, because ask runs this only after its cast
  // succeeded. The link's type is asked for only once connected() is true.
  return ask(menu, [&](const OrvathMenuState& s) { return menu.maingui()->connected() && s.linkIsMark7(); });
}

bool WhenHasFilters(const BaseMenuObject& menu) {
  return ask(menu, [](const OrvathMenuState& s) { return !s.filteredColumns().empty(); });
}

bool WhenIsAdmin(const BaseMenuObject& menu) {
  return ask(menu, [](const OrvathMenuState& s) { return s.userIsAdmin(); });
}

namespace orvathmenus {

// MenuItem takes the texts alone, so the rule is attached afterwards. The handler is plain text
// such as "maingui.OnCopy": the compiler does not notice when the method behind it is renamed.
EntryClass item(const std::string& label, const std::string& handler, MenuRule rule, const std::string& shortcut) {
  return withRule(MenuItem(label, handler, shortcut), std::move(rule));
}

EntryClass exportMenu() {
  EntryClass menu = withRule(SubMenu(_("E&xport"),
                                     {
                                         item(_("Table..."), "maingui.createReport", AlwaysEnabled, "Ctrl+S"),
                                         item(_("Filters..."), "controller.exportFilters", WhenHasFilters,
                                              "Ctrl+Shift+S"),
                                         item(_("Chart..."), "maingui.exportPlot", WhenViewingChart),
                                     }),
                             AlwaysEnabled);
  // The mark belongs to the last entry, so it is set once the list is complete. back() requires a
  // list that is not empty.
  menu.subMenuList.back().endSubMenu = true;
  return menu;
}

EntryClass editMenu(bool withUsers) {
  std::vector<EntryClass> entries = {
      item(_("&Copy"), "maingui.OnCopy", AlwaysEnabled, "Ctrl+C"),
      item(_("Copy C&hart"), "maingui.copyPlotToClipboard", AlwaysEnabled),
      SpacerMenu(),
      item(_("Select &Visible Data Rows"), "maingui.OnSelectVisible", WhenViewingTable),
      item(_("Select &All"), "maingui.OnSelectAll", WhenViewingTable, "Ctrl+A"),
      SpacerMenu(),
      item(_("Visible Columns"), "controller.columnmanager", WhenViewingTable),
  };
  // The separator is added together with the entry it sets apart; without users the menu ends at
  // Visible Columns and not in a loose line.
  if (withUsers) {
    entries.push_back(SpacerMenu());
    entries.push_back(item(_("Manage Users"), "controller.OnManageUsers", WhenIsAdmin));
  }
  return TopLevelMenu(_("&Edit"), std::move(entries));
}

EntryClass viewMenu() {
  return TopLevelMenu(_("&View"), {
                                      item(_("Table/Chart"), "maingui.toggleTable", AlwaysEnabled),
                                      item(_("Principal Axis"), "controller.principalaxis", AlwaysEnabled),
                                      item(_("View Filters"), "maingui.filterOverview", AlwaysEnabled),
                                  });
}

// Toggle Connection is always enabled because it has to work without a link. Download accepts any
// connected device, while the time and erase entries also need a Mark 7.
EntryClass deviceMenu() {
  return TopLevelMenu(_("&Device"), {
                                        item(_("Toggle Connection"), "controller.ToggleConnection", AlwaysEnabled),
                                        SpacerMenu(),
                                        item(_("Synchronize Time"), "controller.SetDeviceTime", WhenQM7Connected),
                                        SpacerMenu(),
                                        item(_("Download Data"), "maingui.OnDownload", WhenDeviceConnected),
                                        item(_("Erase Data"), "controller.erase", WhenQM7Connected),
                                        SpacerMenu(),
                                        item(_("Manage Models..."), "maingui.OnModels", AlwaysEnabled),
                                    });
}

EntryClass helpMenu() {
  return TopLevelMenu(
      _("&Help"), {
                      item(_("Orvath &Help"), "maingui.OnHelp", AlwaysEnabled, "F1"),
                      SpacerMenu(),
                      item(_("Send Feedback to &Quillmont"), "maingui.OnFeedback", AlwaysEnabled),
                      item(_("Check for Software &Updates"), "maingui.OnCheckSoftwareUpdates", AlwaysEnabled),
                      SpacerMenu(),
                      item(_("&About Orvath"), "maingui.OnAbout", AlwaysEnabled),
                  });
}

}  // namespace orvathmenus

EntryClass OrvathMainMenu() {
  using namespace orvathmenus;
  // Unlike its counterpart in exportMenu, Filters has no WhenHasFilters rule here: an import must
  // also work when no column has a filter yet.
  EntryClass import = withRule(SubMenu(_("&Import"),
                                       {
                                           item(_("Table..."), "controller.importTable", AlwaysEnabled, "Ctrl+O"),
                                           item(_("Filters..."), "controller.importFilters", AlwaysEnabled,
                                                "Ctrl+Shift+O"),
                                       }),
                               AlwaysEnabled);
  import.subMenuList.back().endSubMenu = true;
  const EntryClass file = TopLevelMenu(_("&File"), {
                                                       import,
                                                       exportMenu(),
                                                       SpacerMenu(),
                                                       item(_("E&xit"), "maingui.OnQuit", AlwaysEnabled, "Ctrl+Q"),
                                                   });
  return RootMenu({file, editMenu(false), viewMenu(), deviceMenu(), helpMenu()});
}

}  // namespace orvath

/*
 * Assembles the compliance edition's menu bar as one nested value, in which each command names its
 * handler by a string that is resolved when the window builds its menus from the table.
 */
#include "gui/Orvath4Part11MainMenu.h"

#include "toolkit/locale/Translate.h"

namespace orvath {

using namespace vellkit;

EntryClass Orvath4Part11MainMenu() {
  using namespace orvathmenus;
  EntryClass backup = withRule(
      SubMenu(_("&Backup/Restore"),
              {
                  item(_("&Create Backup"), "controller.createBackupMenu", AlwaysEnabled),
                  // The menu state is no access check: the handler asks for the rights again.
                  item(_("&Restore Backup"), "controller.restoreBackupMenu", WhenIsAdmin),
              }),
      AlwaysEnabled);
  // Marks whichever item is last, so an added entry takes over the mark; this must happen before
  // the submenu is copied into the File menu.
  backup.subMenuList.back().endSubMenu = true;
  const EntryClass file = TopLevelMenu(_("&File"), {
                                                       exportMenu(),
                                                       backup,
                                                       SpacerMenu(),
                                                       item(_("E&xit"), "maingui.OnQuit", AlwaysEnabled, "Ctrl+Q"),
                                                   });
  return RootMenu({file, editMenu(true), viewMenu(), deviceMenu(), helpMenu()});
}

}  // namespace orvath

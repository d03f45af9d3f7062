#pragma once
// The menu bars of the water-activity program as tables of entries: the base
// edition's (with the table and filter import) and, from the same pieces, the
// compliance edition's (with backups and user management), and the rules that
// enable their entries from the window's state.
#include <string>
#include <vector>

#include "toolkit/widgets/VellMenu.h"

namespace orvath {

/// The state of the water-activity window that its menu rules read.
class OrvathMenuState {
 public:
  virtual ~OrvathMenuState() = default;
  /// Whether the open link's version reply names a Mark 7 ("QM7").
  virtual bool linkIsMark7() const = 0;
  /// The grid columns that have a filter.
  virtual std::vector<int> filteredColumns() const = 0;
  /// Whether the current user is an administrator in the record store.
  virtual bool userIsAdmin() const = 0;
};

// The rules of the water-activity menus; each is false when the menu's window is
// not a water-activity window, and false when asking fails.
/// Connected, to a Mark 7.
bool WhenQM7Connected(const vellkit::BaseMenuObject& menu);
/// At least one column of the grid has a filter.
bool WhenHasFilters(const vellkit::BaseMenuObject& menu);
/// The current user is an administrator in the store.
bool WhenIsAdmin(const vellkit::BaseMenuObject& menu);
// WhenDeviceConnected, WhenViewingChart and WhenViewingTable are the menu
// framework's own.

/// The pieces both editions share.
namespace orvathmenus {
/// "E&xport": Table..., Filters..., Chart...
vellkit::EntryClass exportMenu();
/// "&Edit", with "Manage Users" at its end when `withUsers`.
vellkit::EntryClass editMenu(bool withUsers);
vellkit::EntryClass viewMenu();
vellkit::EntryClass deviceMenu();
vellkit::EntryClass helpMenu();
/// An item with a rule and an optional shortcut.
vellkit::EntryClass item(const std::string& label, const std::string& handler, vellkit::MenuRule rule,
                         const std::string& shortcut = {});
}  // namespace orvathmenus

/// The base edition's menu bar: File (Import, Export, Exit), Edit, View, Device, Help.
vellkit::EntryClass OrvathMainMenu();

}  // namespace orvath

#pragma once
// Menus declared as data. Each entry is an `EntryClass`: its label, shortcut,
// help text, the name of its handler, its children and the rules that decide
// whether it is enabled and checked. One root object per window is built from the
// root declaration; the window takes from it the menu table it builds its menu bar
// from and the enabling and check lists it applies after every change of state.
//
// Handler names are "controller.<operation>", "maingui.<operation>" or the name of
// an operation of the entry itself; they are looked up once, when the entry is
// built, in the named-operation tables of the controller and the window (no
// reflection: each class registers the operations a menu may name).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <wx/menu.h>

class wxCommandEvent;
class wxMenuBar;
class wxMenuItem;
class wxWindow;

namespace vellkit {

/// A menu handler.
using MenuCallback = std::function<void(wxCommandEvent&)>;

/// Reads the current value of a named field as text.
using FieldReader = std::function<std::string()>;

/// The operations of an object that menus may name, registered by name, and the
/// fields it lets a developer look at (the debug console shows both).
class NamedOperations {
 public:
  virtual ~NamedOperations() = default;
  /// The operation of that name, or nothing.
  const MenuCallback* findOperation(std::string_view name) const;
  /// The names of the operations, in name order.
  std::vector<std::string> operationNames() const;
  /// (name, current value) of each field, in name order.
  std::vector<std::pair<std::string, std::string>> fieldValues() const;

 protected:
  void addOperation(std::string name, MenuCallback call);
  /// An operation that needs nothing of the menu event.
  void addOperation(std::string name, std::function<void()> call);
  void addField(std::string name, FieldReader read);

 private:
  std::map<std::string, MenuCallback, std::less<>> operations_;
  std::map<std::string, FieldReader, std::less<>> fields_;
};

/// What the enabling rules ask of the window that shows the menus.
class MenuWindow : public NamedOperations {
 public:
  /// Whether an instrument is connected.
  virtual bool connected() const { return false; }
  /// Whether the chart pane is the current pane.
  virtual bool viewingChart() const { return false; }
};

class BaseMenuObject;

/// A rule: enabled (or checked) for this entry.
using MenuRule = std::function<bool(const BaseMenuObject&)>;

// The rule classes.
bool AlwaysEnabled(const BaseMenuObject&);
bool AlwaysDisabled(const BaseMenuObject&);
bool AlwaysUnchecked(const BaseMenuObject&);
/// At least one child that is not a spacer is enabled (each child is built afresh
/// for the test).
bool WhenMenuHasEnabledSubMenus(const BaseMenuObject&);
bool WhenDeviceConnected(const BaseMenuObject&);
bool WhenDeviceNotConnected(const BaseMenuObject&);
bool WhenViewingChart(const BaseMenuObject&);
bool WhenViewingTable(const BaseMenuObject&);

/// The declaration of one entry class. Build one with the kind functions below
/// and set the fields that differ; `checkEnable` and `checked`, when set, are the
/// rule named before the kind and take precedence over the kind's own.
struct EntryClass {
  enum class Kind { Item, SubMenu, TopLevel, Spacer, Root };
  Kind kind = Kind::Item;
  std::string menuName;          ///< "&" marks the mnemonic letter
  std::string keyboardShortcut;  ///< "Ctrl+Q", "F1"
  std::string toolTip;
  std::string callback_name = "NoOperation";
  std::vector<EntryClass> subMenuList;
  std::string subMenuType = "cascade";
  bool endSubMenu = false;
  bool checkable = false;
  MenuRule checkEnable;  ///< empty: the kind's rule
  MenuRule checked;      ///< empty: unchecked
  /// Operations of the entry itself that its callback_name may name.
  std::map<std::string, std::function<void(BaseMenuObject&, wxCommandEvent&)>, std::less<>> entryOperations;
};

// The entry kinds. A plain item is disabled and unchecked unless it names a rule;
// a submenu's handler is the window's help; a top-level menu has none and reports
// disabled (the status display switches top-level menus); a spacer is enabled.
EntryClass MenuItem(std::string menuName, std::string callback_name = "NoOperation",
                    std::string keyboardShortcut = {}, std::string toolTip = {});
EntryClass SubMenu(std::string menuName, std::vector<EntryClass> subMenuList);
EntryClass TopLevelMenu(std::string menuName, std::vector<EntryClass> subMenuList);
EntryClass SpacerMenu();
/// The invisible root ("BaseMenu") of a window's tree.
EntryClass RootMenu(std::vector<EntryClass> topLevelMenus);

/// The rule named before the kind: `withRule(MenuItem(...), WhenDeviceConnected)`.
EntryClass withRule(EntryClass entry, MenuRule checkEnable);

/// One row of a menu table:
///   {}                                   a separator in the current menu
///   {label}                              a new top-level menu
///   {label, help}                        an item, with `handler`
///   {label, help, "cascade"}             a submenu of the current menu
///   {label, help, "end"}                 an item that closes the submenu
/// The last text decides, so {label, help, "cascade", "end"} is an item that
/// closes the submenu. Labels keep their "&" and may carry a tab and a shortcut.
struct MenuTableRow {
  std::vector<std::string> texts;
  MenuCallback handler;
  std::string handlerName;  ///< the name the handler was resolved from
};

/// (path, rule): the rule is asked only when the list is applied.
struct MenuEnableRow {
  std::vector<std::string> path;
  MenuRule rule;
  const BaseMenuObject* entry = nullptr;
};
/// (path, checkable, checked), checked taken when the list is built.
struct MenuStateRow {
  std::vector<std::string> path;
  bool checkable = true;
  bool checked = false;
};

/// A built entry and, below it, its built children.
class BaseMenuObject {
 public:
  /// Builds the entry and its children, and resolves its handler once: a name
  /// that cannot be found leaves one "Menu Error:" line in the error log and a
  /// handler that does nothing.
  BaseMenuObject(const EntryClass& cls, const BaseMenuObject* parent = nullptr,
                 NamedOperations* controller = nullptr, MenuWindow* maingui = nullptr);

  const EntryClass& cls() const { return cls_; }
  const std::string& menuName() const { return cls_.menuName; }
  const BaseMenuObject* parent() const { return parent_; }
  NamedOperations* controller() const { return controller_; }
  MenuWindow* maingui() const { return maingui_; }
  const std::vector<std::unique_ptr<BaseMenuObject>>& subMenus() const { return subMenus_; }
  const MenuCallback& callback() const { return callback_; }

  bool isRoot() const { return cls_.kind == EntryClass::Kind::Root; }
  bool isSpacer() const { return cls_.kind == EntryClass::Kind::Spacer; }
  bool hasSubMenus() const;

  bool checkEnable() const;
  bool checked() const;

  /// The menu table of this entry and everything below it, in pre-order.
  std::vector<MenuTableRow> getMenuDataStructure() const;
  std::vector<MenuEnableRow> getMenuEnabledList() const;
  std::vector<MenuStateRow> getMenuCheckableList() const;
  /// The labels from the top-level menu down to this entry, without "&".
  std::vector<std::string> getPathToMainMenu() const;

  /// The handler of an entry that names none of its own.
  void NoOperation(wxCommandEvent& event);

 private:
  EntryClass cls_;
  const BaseMenuObject* parent_;
  NamedOperations* controller_;
  MenuWindow* maingui_;
  std::vector<std::unique_ptr<BaseMenuObject>> subMenus_;
  MenuCallback callback_;
  std::string handlerName_;
};

/// A label without its "&" markers.
std::string stripMnemonics(std::string_view label);

/// The item of the menu bar found by title (markers ignored) and label: a label
/// (markers removed, tab and shortcut kept) matches when it equals the name
/// (exact) or contains it; with subMenuName the item's submenu is searched the
/// same way. The first match wins; nothing without a menu name or an item name.
wxMenuItem* getMenuItem(wxMenuBar* menuBar, std::string_view menuName, std::string_view menuItemName,
                        std::optional<std::string_view> subMenuName = std::nullopt, bool exact = false);

/// Applies the enabling list and then the check list to the menu bar. Paths of
/// one name (top-level menus) are skipped.
void updateMenus(wxMenuBar* menuBar, const BaseMenuObject& root);

/// A menu of fixed items, a separator and a list of check items rebuilt on demand
/// (the open files).
class DynamicMenu : public wxMenu {
 public:
  struct StaticEntry {
    std::string label;
    MenuCallback handler;
    int id = -1;  ///< -1: a fresh id
  };
  struct DynamicEntry {
    bool checked = false;
    std::string name;  ///< full name; the label is its last path piece
    int id = -1;
    std::string label = {};  ///< shown in place of the last path piece when not empty
  };
  using HandlerFactory = std::function<MenuCallback(const std::string& fullName)>;

  DynamicMenu(wxWindow* parent, std::vector<StaticEntry> statics, HandlerFactory factory);
  /// Rebuilds the menu: the static items, a separator, then one check item per entry.
  void ReloadDynamicList(const std::vector<DynamicEntry>& dynamicList);

 private:
  void addStatics();
  wxWindow* parent_;
  std::vector<StaticEntry> statics_;
  HandlerFactory factory_;
  std::map<int, MenuCallback> dynamicHandlers_;
  std::set<int> boundIds_;
};

/// The last piece of a path split at "/" and "\".
std::string lastPathPiece(std::string_view name);

}  // namespace vellkit

/*
 * Turns menu declarations into a tree of built entries and keeps a wx menu bar in step with it.
 * The kind functions fill EntryClass values; BaseMenuObject copies them recursively and resolves
 * each handler name against the operations registered by the controller, the window or the entry.
 * The tree is then flattened into a table for building the bar and into lists that updateMenus
 * applies, finding each wx item by its label path. Rows of the enabling list point back into the
 * tree, so the tree must outlive them. DynamicMenu stands apart: it refills itself while its event
 * bindings on the parent window stay in place.
 */
#include "toolkit/widgets/VellMenu.h"

#include <wx/menu.h>
#include <wx/window.h>

#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/StackTrace.h"

namespace vellkit {

// The pointer leads into the map and stays valid while the entry exists. BaseMenuObject copies the
// handler, so an operation registered again later does not reach entries already built.
const MenuCallback* NamedOperations::findOperation(std::string_view name) const {
  auto it = operations_.find(name);
  return it == operations_.end() ? nullptr : &it->second;
}

std::vector<std::string> NamedOperations::operationNames() const {
  std::vector<std::string> names;
  for (const auto& [name, call] : operations_) names.push_back(name);
  return names;
}

std::vector<std::pair<std::string, std::string>> NamedOperations::fieldValues() const {
  std::vector<std::pair<std::string, std::string>> values;
  // Each reader runs during this call, so the values are those of this moment.
  for (const auto& [name, read] : fields_) values.emplace_back(name, read());
  return values;
}

void NamedOperations::addOperation(std::string name, MenuCallback call) {
  // A name registered a second time replaces the earlier operation.
  operations_[std::move(name)] = std::move(call);
}

void NamedOperations::addOperation(std::string name, std::function<void()> call) {
  // Wrapped to ignore the event, so both forms share one table and are looked up alike.
  addOperation(std::move(name), MenuCallback([call = std::move(call)](wxCommandEvent&) { call(); }));
}

void NamedOperations::addField(std::string name, FieldReader read) { fields_[std::move(name)] = std::move(read); }

bool AlwaysEnabled(const BaseMenuObject&) { return true; }
bool AlwaysDisabled(const BaseMenuObject&) { return false; }
bool AlwaysUnchecked(const BaseMenuObject&) { return false; }

// Spacers are left out because they report enabled, and a menu holding only separators would
// otherwise count as usable. A nested submenu without a rule of its own reports disabled and does
// not count either.
bool WhenMenuHasEnabledSubMenus(const BaseMenuObject& entry) {
  for (const auto& child : entry.subMenus())
    if (!child->isSpacer() && child->checkEnable()) return true;
  return false;
}

bool WhenDeviceConnected(const BaseMenuObject& entry) {
  return entry.maingui() && entry.maingui()->connected();
}
// An entry without a window counts as not connected, so this rule enables it.
bool WhenDeviceNotConnected(const BaseMenuObject& entry) { return !WhenDeviceConnected(entry); }
bool WhenViewingChart(const BaseMenuObject& entry) {
  return entry.maingui() && entry.maingui()->viewingChart();
}
// Likewise true when there is no window to ask.
bool WhenViewingTable(const BaseMenuObject& entry) { return !WhenViewingChart(entry); }

// The result has no rule, so it stays disabled until withRule or the caller sets one. An empty
// callback_name gives a handler that silently does nothing, without a lookup.
EntryClass MenuItem(std::string menuName, std::string callback_name, std::string keyboardShortcut,
                    std::string toolTip) {
  EntryClass c;
  c.menuName = std::move(menuName);
  c.callback_name = std::move(callback_name);
  c.keyboardShortcut = std::move(keyboardShortcut);
  c.toolTip = std::move(toolTip);
  return c;
}

EntryClass SubMenu(std::string menuName, std::vector<EntryClass> subMenuList) {
  EntryClass c;
  c.kind = EntryClass::Kind::SubMenu;
  c.menuName = std::move(menuName);
  // The window has to register "OnHelp"; without it, or without a window, each submenu built logs
  // a menu error.
  c.callback_name = "maingui.OnHelp";
  c.subMenuList = std::move(subMenuList);
  return c;
}

EntryClass TopLevelMenu(std::string menuName, std::vector<EntryClass> subMenuList) {
  EntryClass c = SubMenu(std::move(menuName), std::move(subMenuList));
  c.kind = EntryClass::Kind::TopLevel;
  // An empty name skips the handler lookup, so a top-level menu neither needs an operation nor
  // logs an error.
  c.callback_name.clear();
  return c;
}

// The default callback_name stays and resolves normally, but the table row of a spacer carries no
// handler.
EntryClass SpacerMenu() {
  EntryClass c;
  c.kind = EntryClass::Kind::Spacer;
  c.menuName = "Spacer";
  return c;
}

// Built on TopLevelMenu to inherit the empty handler name. The name "BaseMenu" never shows up in a
// path, because getPathToMainMenu stops at the root.
EntryClass RootMenu(std::vector<EntryClass> topLevelMenus) {
  EntryClass c = TopLevelMenu("BaseMenu", std::move(topLevelMenus));
  c.kind = EntryClass::Kind::Root;
  return c;
}

EntryClass withRule(EntryClass entry, MenuRule checkEnable) {
  entry.checkEnable = std::move(checkEnable);
  return entry;
}

// Drops every "&", doubled ones too: "&File" becomes "File". Paths and wx labels both pass through
// here, so they compare alike.
std::string stripMnemonics(std::string_view label) {
  std::string out;
  for (char c : label)
    if (c != '&') out += c;
  return out;
}

BaseMenuObject::BaseMenuObject(const EntryClass& cls, const BaseMenuObject* parent, NamedOperations* controller,
                               MenuWindow* maingui)
    : cls_(cls), parent_(parent), controller_(controller), maingui_(maingui) {
  // Gives an unnamed plain item a visible label, which also serves as its path name. Other kinds
  // keep an empty name.
  if (cls_.menuName.empty() && cls_.kind == EntryClass::Kind::Item) cls_.menuName = _("Not Valid");
  if (hasSubMenus())
    for (const EntryClass& child : cls_.subMenuList)
      subMenus_.push_back(std::make_unique<BaseMenuObject>(child, this, controller, maingui));

  handlerName_ = cls_.callback_name;
  const std::string& name = cls_.callback_name;
  // Remains in place when the name is empty or cannot be found, so a menu event still has
  // something to call.
  callback_ = [](wxCommandEvent&) {};
  if (name.empty()) return;
  const MenuCallback* found = nullptr;
  MenuCallback own;
  // Returns whether the prefix matched, not whether the operation exists. "controller.Start" looks
  // up "Start" in the controller only; if that fails, no other table is tried.
  auto lookIn = [&](NamedOperations* owner, std::string_view prefix) {
    if (name.rfind(prefix, 0) != 0) return false;
    if (owner) found = owner->findOperation(std::string_view(name).substr(prefix.size()));
    return true;
  };
  if (!lookIn(controller, "controller.") && !lookIn(maingui, "maingui.")) {
    // Tested before the entry's own operations, so an entry operation registered under this name
    // is not reached.
    if (name == "NoOperation") {
      own = [this](wxCommandEvent& e) { NoOperation(e); };
    } else if (auto it = cls_.entryOperations.find(name); it != cls_.entryOperations.end()) {
      auto op = it->second;
      own = [this, op](wxCommandEvent& e) { op(*this, e); };
    }
    // own is local to the constructor; this is sound because callback_ receives a copy below.
    if (own) found = &own;
  }
  if (found) {
    callback_ = *found;
  } else {
    std::string trace;
    for (const std::string& line : stackTrace()) trace += "\n" + line;
    // An unknown name is not fatal: the entry is still built and shown, and the trace tells which
    // declaration was being built.
    printErr("Menu Error: " + cls_.menuName + " can't find " + name + trace);
  }
}

bool BaseMenuObject::hasSubMenus() const {
  return cls_.kind == EntryClass::Kind::SubMenu || cls_.kind == EntryClass::Kind::TopLevel ||
         cls_.kind == EntryClass::Kind::Root;
}

bool BaseMenuObject::checkEnable() const {
  if (cls_.checkEnable) return cls_.checkEnable(*this);
  // A spacer's own rule; every other kind finds the plain item's "disabled" first.
  return isSpacer();
}

bool BaseMenuObject::checked() const { return cls_.checked ? cls_.checked(*this) : false; }

std::vector<MenuTableRow> BaseMenuObject::getMenuDataStructure() const {
  std::vector<MenuTableRow> rows;
  if (isRoot()) {
    // no row of its own
  } else if (cls_.kind == EntryClass::Kind::TopLevel) {
    rows.push_back({{cls_.menuName}, callback_, handlerName_});
  } else if (isSpacer()) {
    // A row without texts is how the table marks a separator.
    rows.push_back({{}, {}, {}});
  } else {
    std::string label = cls_.menuName;
    // The tab sets the shortcut apart in the wx label: "E&xit" with "Ctrl+Q" gives "E&xit", a tab,
    // then "Ctrl+Q".
    if (!cls_.keyboardShortcut.empty()) label += "\t" + cls_.keyboardShortcut;
    MenuTableRow row{{label, cls_.toolTip}, callback_, handlerName_};
    // The order of these two matters, since the last text decides the row's meaning: "end" has to
    // follow the submenu type.
    if (hasSubMenus()) row.texts.push_back(cls_.subMenuType);
    if (cls_.endSubMenu) row.texts.push_back("end");
    rows.push_back(std::move(row));
  }
  for (const auto& child : subMenus_) {
    auto below = child->getMenuDataStructure();
    rows.insert(rows.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
  }
  return rows;
}

std::vector<MenuEnableRow> BaseMenuObject::getMenuEnabledList() const {
  std::vector<MenuEnableRow> rows;
  if (!isRoot())
    rows.push_back({getPathToMainMenu(), [](const BaseMenuObject& e) { return e.checkEnable(); }, this});
  for (const auto& child : subMenus_) {
    auto below = child->getMenuEnabledList();
    rows.insert(rows.end(), below.begin(), below.end());
  }
  return rows;
}

std::vector<MenuStateRow> BaseMenuObject::getMenuCheckableList() const {
  std::vector<MenuStateRow> rows;
  // An entry that is not checkable adds no row, but its children are still visited.
  if (cls_.checkable) rows.push_back({getPathToMainMenu(), true, checked()});
  for (const auto& child : subMenus_) {
    auto below = child->getMenuCheckableList();
    rows.insert(rows.end(), below.begin(), below.end());
  }
  return rows;
}

// Builds the path from the top down by asking the parent first. An entry "PDF" below "&Export" in
// "&File" yields File, Export, PDF. Shortcuts are not part of it.
std::vector<std::string> BaseMenuObject::getPathToMainMenu() const {
  if (isRoot()) return {};
  std::vector<std::string> path = parent_ ? parent_->getPathToMainMenu() : std::vector<std::string>{};
  path.push_back(stripMnemonics(cls_.menuName));
  return path;
}

void BaseMenuObject::NoOperation(wxCommandEvent&) { print("No Operation Defined For Menu Item!"); }

namespace {

bool labelMatches(const wxMenuItem* item, std::string_view name, bool exact) {
  if (item->IsSeparator()) return false;
  std::string label = stripMnemonics(fromWx(item->GetItemLabel()));
  // The wx label may still hold a tab and shortcut, so the path name "Exit" matches an item with
  // "Ctrl+Q" only when exact is false.
  return exact ? label == name : label.find(name) != std::string::npos;
}

wxMenuItem* findIn(wxMenu* menu, std::string_view name, std::optional<std::string_view> subMenuName, bool exact) {
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (!labelMatches(item, name, exact)) continue;
    // Without a submenu name the matching item itself is the answer, even if it opens a submenu.
    if (!subMenuName) return item;
    if (wxMenu* sub = item->GetSubMenu())
      if (wxMenuItem* found = findIn(sub, *subMenuName, std::nullopt, exact)) return found;
  }
  return nullptr;
}

wxMenuItem* itemOfPath(wxMenuBar* bar, const std::vector<std::string>& path) {
  // A path of one name is a menu title, which has no wxMenuItem. Two names give title and item,
  // and the third is looked for in that item's submenu.
  if (path.size() < 2) return nullptr;
  std::optional<std::string_view> sub;
  if (path.size() > 2) sub = path[2];
  return getMenuItem(bar, path[0], path[1], sub);
}

// GTK cannot turn a plain item into a check item in place: a check item with the
// same id, label, help and state takes its position.
wxMenuItem* makeCheckable(wxMenuItem* item) {
  wxMenu* menu = item->GetMenu();
  if (!menu) return item;
  size_t pos = 0;
  menu->FindChildItem(item->GetId(), &pos);
  // Everything needed from the old item is read before it is deleted two lines below.
  bool enabled = item->IsEnabled();
  auto* check = new wxMenuItem(menu, item->GetId(), item->GetItemLabel(), item->GetHelp(), wxITEM_CHECK);
  // Remove detaches the item and passes its ownership to the caller, hence the delete. The caller
  // must go on with the returned pointer only.
  delete menu->Remove(item);
  menu->Insert(pos, check);
  // A new item starts enabled, so the state set by the enabling pass of updateMenus has to be
  // carried over.
  check->Enable(enabled);
  return check;
}

}  // namespace

wxMenuItem* getMenuItem(wxMenuBar* menuBar, std::string_view menuName, std::string_view menuItemName,
                        std::optional<std::string_view> subMenuName, bool exact) {
  if (!menuBar || menuName.empty() || menuItemName.empty()) return nullptr;
  for (size_t i = 0; i < menuBar->GetMenuCount(); ++i) {
    if (stripMnemonics(fromWx(menuBar->GetMenuLabel(i))) != stripMnemonics(menuName)) continue;
    // The first menu with this title decides; later menus with the same title are not searched,
    // even if nothing is found here.
    return findIn(menuBar->GetMenu(i), menuItemName, subMenuName, exact);
  }
  return nullptr;
}

void updateMenus(wxMenuBar* menuBar, const BaseMenuObject& root) {
  for (const MenuEnableRow& row : root.getMenuEnabledList()) {
    // The rule runs only when the item exists in the bar; rows without an item are passed over.
    if (wxMenuItem* item = itemOfPath(menuBar, row.path)) item->Enable(row.rule(*row.entry));
  }
  for (const MenuStateRow& row : root.getMenuCheckableList()) {
    wxMenuItem* item = itemOfPath(menuBar, row.path);
    print("MenuItem: " + (item ? fromWx(item->GetItemLabelText()) : std::string("None")));
    if (!item) continue;
    // The old item is gone after the conversion, so the pointer is replaced before Check, which
    // needs a checkable item.
    if (!item->IsCheckable()) item = makeCheckable(item);
    item->Check(row.checked);
  }
}

std::string lastPathPiece(std::string_view name) {
  // Either separator counts, whichever comes last: "data/run1.txt" gives "run1.txt". A name
  // without one is returned whole, and one ending in a separator gives an empty text.
  auto pos = name.find_last_of("/\\");
  return std::string(pos == std::string_view::npos ? name : name.substr(pos + 1));
}

DynamicMenu::DynamicMenu(wxWindow* parent, std::vector<StaticEntry> statics, HandlerFactory factory)
    : parent_(parent), statics_(std::move(statics)), factory_(std::move(factory)) {
  for (StaticEntry& s : statics_) {
    // The id is fixed once and stored, so the binding made here still fits when a reload appends
    // the same entry again.
    if (s.id == -1) s.id = wxWindow::NewControlId();
    if (parent_ && s.handler) parent_->Bind(wxEVT_MENU, s.handler, s.id);
  }
  addStatics();
}

void DynamicMenu::addStatics() {
  for (const StaticEntry& s : statics_) Append(s.id, toWx(s.label));
  AppendSeparator();
}

void DynamicMenu::ReloadDynamicList(const std::vector<DynamicEntry>& dynamicList) {
  print("Reloading dynamic list...");
  while (GetMenuItemCount() > 0) Destroy(FindItemByPosition(0));
  print("Adding static items...");
  addStatics();
  print("Adding dynamic items...");
  // Old handlers go before new ones arrive, so an id that is not in the new list no longer
  // triggers anything.
  dynamicHandlers_.clear();
  for (const DynamicEntry& d : dynamicList) {
    int id = d.id == -1 ? wxWindow::NewControlId() : d.id;
    wxMenuItem* item = AppendCheckItem(id, toWx(d.label.empty() ? lastPathPiece(d.name) : d.label));
    item->Check(d.checked);
    // Without a parent or factory the items are still shown and checked, but they get no handler.
    if (!parent_ || !factory_) continue;
    dynamicHandlers_[id] = factory_(d.name);
    // One dispatcher per id, bound once: a reload only replaces what it calls.
    if (boundIds_.insert(id).second)
      parent_->Bind(wxEVT_MENU, [this, id](wxCommandEvent& e) {
        // The handler is looked up when the event arrives, so the newest one for this id runs, and
        // nothing happens if the id is gone or its handler is empty.
        if (auto it = dynamicHandlers_.find(id); it != dynamicHandlers_.end() && it->second) it->second(e);
      }, id);
  }
}

}  // namespace vellkit

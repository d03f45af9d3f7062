/*
 * Runs the context menu of a grid column, from the click to the stored change. OpenContext has
 * makeColumnPopup collect the column's type and filters, turns them into a list of entries, shows
 * that list as a menu and passes the chosen action to OrvathPopup::run. The action changes the
 * database first and then tells the window through the host's callbacks, which take little or no
 * data, so the change must already be stored when they run.
 */
#include "gui/OrvathPopup.h"

#include <algorithm>
#include <utility>

#include <fmt/printf.h>
#include <wx/window.h>

#include "model/ColumnOperations.h"
#include "model/RecordTable.h"
#include "toolkit/widgets/HandlerGuard.h"
#include "toolkit/widgets/PromptString.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/Errors.h"

namespace orvath {

using vellkit::toWx;

namespace {

/// Longest column name the prompts take.
constexpr int kMaxColumnName = 30;

// The host may leave callbacks unset; calling an empty std::function would throw
// std::bad_function_call.
void call(const std::function<void()>& f) {
  if (f) f();
}
void call(const std::function<void(const std::string&)>& f, const std::string& name) {
  if (f) f(name);
}

}  // namespace

std::vector<ColumnMenuEntry> columnMenuEntries(const std::string& label, bool userColumn, bool hasFilters,
                                               bool canHide, bool hasHiddenColumns) {
  using A = ColumnMenuAction;
  std::vector<ColumnMenuEntry> out;
  // A separator carries Hide only to fill the field, so readers must test the separator flag
  // before they look at the action.
  const ColumnMenuEntry separator{true, A::Hide, {}, true, false};
  out.push_back({false, A::Hide, fmt::sprintf(_("Hide %s"), label), canHide, false});
  out.push_back({false, A::Insert, _("Insert Column"), true, false});
  // A user column with hidden columns present gets eight entries: Hide, Insert, Rename, Delete,
  // separator, Filters, separator, Hidden Columns. A column of the fixed set with none hidden gets
  // four.
  if (userColumn) {
    out.push_back({false, A::Rename, fmt::sprintf(_("Rename %s"), label), true, false});
    out.push_back({false, A::Delete, fmt::sprintf(_("Delete %s"), label), true, false});
  }
  out.push_back(separator);
  out.push_back({false, A::Filters, _("Filters..."), true, hasFilters});
  if (hasHiddenColumns) {
    out.push_back(separator);
    out.push_back({false, A::HiddenColumns, _("Hidden Columns"), true, false});
  }
  return out;
}

std::vector<FilterRow> filtersFromEditor(const std::string& name, const std::vector<vellkit::EditedCondition>& edited) {
  std::vector<FilterRow> out;
  for (const auto& c : edited) {
    if (c.filter.empty()) continue;  // an operator never chosen means nothing
    FilterRow row{name, c.filter, {}, c.type, c.order_id};
    // A row stores its value as text, so a date is converted to its number first. Any other value
    // must be a string, or std::get throws.
    if (const auto* day = std::get_if<wxDateTime>(&c.value))
      row.value = std::to_string(vellkit::vellsecond::wxdtToVell(*day));
    else
      row.value = std::get<std::string>(c.value);
    out.push_back(std::move(row));
  }
  return out;
}

OrvathPopup::OrvathPopup(wxWindow* parent, ColumnMenuHost host, vellkit::CtxTriggerData column, std::string type,
                         bool userColumn, std::vector<FilterRow> filters)
    : parent_(parent),
      host_(std::move(host)),
      column_(std::move(column)),
      type_(std::move(type)),
      userColumn_(userColumn),
      filters_(std::move(filters)) {}

void OrvathPopup::run(ColumnMenuAction action) {
  vellkit::runGuarded(parent_, [&] {
    switch (action) {
      case ColumnMenuAction::Hide: HideColumn(); break;
      case ColumnMenuAction::Insert: InsertColumn(); break;
      case ColumnMenuAction::Rename: RenameColumn(); break;
      case ColumnMenuAction::Delete: DeleteColumn(); break;
      case ColumnMenuAction::Filters: Filters(); break;
      case ColumnMenuAction::HiddenColumns: call(host_.hiddenColumns); break;
    }
  });
}

void OrvathPopup::HideColumn() {
  // Hiding goes by column id, while renaming and deleting go by label. Without a returned name
  // columnHidden is skipped, but the filters are applied again either way.
  const auto name = columns::hideColumn(*host_.db, column_.col_id);
  if (name) call(host_.columnHidden, *name);
  call(host_.applyFilters);
}

void OrvathPopup::InsertColumn() {
  const auto name = vellkit::PromptString(_("Insert A New Column"), _("Enter New Name:"), {}, kMaxColumnName, parent_);
  if (!name || name->empty()) return;
  try {
    // The new column is asked for one place after the clicked one: a click at order 2 gives 3. A
    // VellError is shown and ends the method before the reload.
    columns::insertColumn(*host_.db, column_.col_order + 1, *name);
  } catch (const vellkit::VellError& e) {
    vellkit::showerror(_("Insert Column"), e.what(), parent_);
    return;
  }
  call(host_.reload);
}

void OrvathPopup::RenameColumn() {
  const auto name = vellkit::PromptString(fmt::sprintf(_("Rename Column:%s"), column_.col_label), _("Enter New Name:"),
                                          {}, kMaxColumnName, parent_);
  if (!name || name->empty()) return;
  try {
    columns::renameColumn(*host_.db, column_.col_label, *name);
  } catch (const vellkit::VellError& e) {
    vellkit::showerror(fmt::sprintf(_("Rename %s"), column_.col_label), e.what(), parent_);
    return;
  }
  call(host_.reload);
}

void OrvathPopup::DeleteColumn() {
  // The question is asked only under compliance, and a refusal leaves the column as it was.
  // Otherwise the deletion follows at once.
  if (host_.compliance &&
      !vellkit::askyesno(fmt::sprintf(_("Delete %s"), column_.col_label),
                         fmt::sprintf(_("Delete the column \"%s\" and every value in it?\n\nEach value removed is "
                                        "recorded in the audit trail.",
                                        false, true),
                                      column_.col_label),
                         parent_, wxICON_EXCLAMATION))
    return;
  columns::deleteColumn(*host_.db, column_.col_label, host_.compliance);
  call(host_.columnDeleted, column_.col_label);
  call(host_.reload);
}

void OrvathPopup::Filters() {
  vellkit::FilterDialog dialog(parent_, wxID_ANY, fmt::sprintf(_("Manage Filters for %s"), column_.col_label),
                               wxSize(375, 310), "", false, type_);
  std::vector<vellkit::FilterEntry> stored;
  for (const auto& f : filters_) stored.push_back({f.name, f.filter, f.value, f.type, f.order_id});
  dialog.AddFilters(stored);
  // The handler captures by reference, which holds because ShowModal keeps this method, and with
  // it the dialog, alive while events arrive.
  dialog.Bind(vellkit::EVT_SAVE, [&](vellkit::SaveEvent& e) {
    // The dialog closes first: the refresh after the save may take a while.
    if (dialog.IsModal()) dialog.EndModal(wxID_OK);
    vellkit::runGuarded(parent_, [&] { SaveFilters(e.data); });
  });
  dialog.CentreOnParent();
  dialog.ShowModal();
}

void OrvathPopup::SaveFilters(const std::vector<vellkit::EditedCondition>& edited) {
  // Conditions without an operator are dropped here, so the list may become empty; it is still
  // passed on to the store.
  filters_ = filtersFromEditor(column_.col_label, edited);
  columns::saveFilters(*host_.db, column_.col_label, filters_);
  call(host_.applyFilters);
}

OrvathPopupMenu::OrvathPopupMenu(const std::vector<ColumnMenuEntry>& entries) {
  for (const auto& e : entries) {
    if (e.separator) {
      AppendSeparator();
      continue;
    }
    const bool checkable = e.action == ColumnMenuAction::Filters;
    // The item must be created as a check item, because wxMenuItem::Check is only valid on a
    // checkable one.
    wxMenuItem* item = Append(idOf(e.action), toWx(e.text), wxEmptyString, checkable ? wxITEM_CHECK : wxITEM_NORMAL);
    if (checkable) item->Check(e.checked);
    item->Enable(e.enabled);
  }
}

OrvathPopup makeColumnPopup(wxWindow* parent, const vellkit::CtxTriggerData& ctx,
                            const std::vector<ColumnInfoRow>& colInfo, const std::vector<std::string>& colData,
                            ColumnMenuHost host) {
  const auto def = std::find_if(colInfo.begin(), colInfo.end(),
                                [&](const ColumnInfoRow& c) { return c.label == ctx.col_label; });
  // A label absent from colInfo marks a user column. It has no declared type, so the type is
  // worked out from its data, and def must not be dereferenced.
  const bool userColumn = def == colInfo.end();
  const std::string type = userColumn ? columnFilterType(ctx.col_label, colData) : def->type;
  std::vector<FilterRow> filters;
  for (auto& f : host.db->getFilters())
    if (f.name == ctx.col_label) filters.push_back(std::move(f));
  return OrvathPopup(parent, std::move(host), ctx, type, userColumn, std::move(filters));
}

void OpenContext(wxWindow* parent, const vellkit::CtxTriggerData& ctx, const std::vector<ColumnInfoRow>& colInfo,
                 const std::vector<std::string>& colData, ColumnMenuHost host) {
  // Both are taken before host is moved into the popup; the reference stays good because it names
  // the database and not the host.
  OrvathDatabase& db = *host.db;
  auto menusChanged = host.menusChanged;
  OrvathPopup popup = makeColumnPopup(parent, ctx, colInfo, colData, std::move(host));
  // The last visible column cannot be hidden: the table would have nothing to show.
  const bool canHide = db.GetColMap().size() > 1;
  const auto entries = columnMenuEntries(ctx.col_label, popup.userColumn(), !popup.filters().empty(), canHide,
                                         !db.HiddenColumns().empty());
  int chosen = wxID_NONE;
  {
    // The inner scope destroys the menu before the chosen action opens dialogs of its own.
    OrvathPopupMenu menu(entries);
    chosen = parent->GetPopupMenuSelectionFromUser(menu);
  }
  // Without the separator test, choosing Hide in a menu with two separators would run it three
  // times. A dismissed menu returns wxID_NONE.
  for (const auto& e : entries)
    if (!e.separator && e.enabled && OrvathPopupMenu::idOf(e.action) == chosen) popup.run(e.action);
  // This runs after a dismissed menu too, not only after an action.
  call(menusChanged);
}

}  // namespace orvath

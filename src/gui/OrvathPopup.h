#pragma once
// The menu that opens from the filter button of a column label: hide, insert,
// rename and delete the column, edit its filters, and show hidden columns. The
// entries follow from the column (default or user column, filtered or not), and
// each runs one store operation that commits, then refreshes the program's
// table through the host's callbacks.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/menu.h>

#include "model/MeasurementUnitsOrvath.h"
#include "model/OrvathDatabase.h"
#include "toolkit/widgets/FilterEditor.h"
#include "toolkit/widgets/GridEvents.h"

namespace orvath {

enum class ColumnMenuAction { Hide, Insert, Rename, Delete, Filters, HiddenColumns };

/// One entry of the column menu, or a separator.
struct ColumnMenuEntry {
  bool separator = false;
  ColumnMenuAction action = ColumnMenuAction::Hide;
  std::string text;
  bool enabled = true;
  bool checked = false;  ///< "Filters..." of a filtered column
  bool operator==(const ColumnMenuEntry&) const = default;
};

/// The entries of the menu of column `label`: "Hide %s" (disabled unless
/// `canHide`), "Insert Column", for a user column "Rename %s" and "Delete %s", a
/// separator, "Filters..." (checked when the column has filters) and, when
/// columns are hidden, a separator and "Hidden Columns".
std::vector<ColumnMenuEntry> columnMenuEntries(const std::string& label, bool userColumn, bool hasFilters,
                                               bool canHide, bool hasHiddenColumns);

/// The filters the filter editor gave back, as stored filters of column `name`: a
/// date condition's day becomes the time-base seconds of its midnight; a row with
/// no operator chosen is left out.
std::vector<FilterRow> filtersFromEditor(const std::string& name, const std::vector<vellkit::EditedCondition>& edited);

/// What the column menu needs of its program.
struct ColumnMenuHost {
  OrvathDatabase* db = nullptr;
  /// The compliance edition: a deletion asks first and is audited.
  bool compliance = false;
  /// Reads the records again, sorts them and fills table and chart.
  std::function<void()> reload;
  /// The window's ApplyFilters: marks the filtered labels, then reloads as above.
  std::function<void()> applyFilters;
  std::function<void(const std::string&)> columnHidden;    ///< leaves the dependent axes
  std::function<void(const std::string&)> columnDeleted;   ///< the grid pane drops it
  std::function<void()> hiddenColumns;                     ///< the column manager
  std::function<void()> menusChanged;                      ///< menus and tool bar
};

/// The menu's column and what its entries do.
class OrvathPopup {
 public:
  OrvathPopup(wxWindow* parent, ColumnMenuHost host, vellkit::CtxTriggerData column, std::string type,
              bool userColumn, std::vector<FilterRow> filters);

  const vellkit::CtxTriggerData& column() const { return column_; }
  const std::string& type() const { return type_; }
  bool userColumn() const { return userColumn_; }
  const std::vector<FilterRow>& filters() const { return filters_; }

  /// Runs one entry (errors are shown over the window).
  void run(ColumnMenuAction action);

  void HideColumn();
  /// Asks for the name; an empty answer or Cancel does nothing.
  void InsertColumn();
  void RenameColumn();
  void DeleteColumn();
  /// The filter editor "Manage Filters for %s" with the column's filters.
  void Filters();
  /// Stores the column's filters from the editor and refreshes.
  void SaveFilters(const std::vector<vellkit::EditedCondition>& edited);

 private:
  wxWindow* parent_;
  ColumnMenuHost host_;
  vellkit::CtxTriggerData column_;
  std::string type_;
  bool userColumn_;
  std::vector<FilterRow> filters_;
};

/// The wx menu of the entries; item ids are wxID_HIGHEST + 1 + the action.
class OrvathPopupMenu : public wxMenu {
 public:
  explicit OrvathPopupMenu(const std::vector<ColumnMenuEntry>& entries);
  static int idOf(ColumnMenuAction action) { return wxID_HIGHEST + 1 + static_cast<int>(action); }
};

/// The column `ctx` names as the menu sees it: its type (a default column's own,
/// else worked out from `colData`, its shown cells), whether it is a user column,
/// and its stored filters in the order they were added.
OrvathPopup makeColumnPopup(wxWindow* parent, const vellkit::CtxTriggerData& ctx,
                            const std::vector<ColumnInfoRow>& colInfo, const std::vector<std::string>& colData,
                            ColumnMenuHost host);

/// Builds the column's menu, shows it at the pointer over `parent`, runs the
/// chosen entry, destroys the menu and refreshes menus and tool bar.
void OpenContext(wxWindow* parent, const vellkit::CtxTriggerData& ctx, const std::vector<ColumnInfoRow>& colInfo,
                 const std::vector<std::string>& colData, ColumnMenuHost host);

}  // namespace orvath

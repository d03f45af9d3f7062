#pragma once
// The panel that shows the records as a table: a grid over one TableData with
// column labels that carry a sort bullet and a filter button, a hide-marker toggle
// in column 0, per-click editing rules, sorting on a label double-click and an
// optional column dragger.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/bitmap.h>
#include <wx/grid.h>
#include <wx/panel.h>

#include "toolkit/widgets/GridEvents.h"
#include "toolkit/widgets/GridRules.h"
#include "toolkit/widgets/TableData.h"

namespace vellkit {

class JDragger;

/// Labels of display columns 0..49 are drawn by the grid's own renderers; later
/// columns get plain labels.
inline constexpr int kCustomLabelColumns = 50;

/// The record grid: a wxGrid whose column labels show the sort state and filter marks.
class CustomGrid : public wxGrid {
 public:
  CustomGrid(wxWindow* parent, bool filteringEnabled);
  ~CustomGrid() override;

  /// checkedCols becomes the display indexes of the columns whose label is listed.
  void CheckLabels(const std::vector<std::string>& labels);
  /// The selected cells as distinct (row, column) pairs sorted by row, then column.
  std::vector<std::pair<int, int>> GetSelection() const;
  /// The column under a label-window x, with its edges, in grid coordinates.
  gridrules::ColumnSpan columnAt(int windowX) const;
  /// A label-window x in grid coordinates (the horizontal scrolling counted in).
  int toGridX(int windowX) const;
  TableData* table() const { return static_cast<TableData*>(GetTable()); }

  /// The sort the labels show and a double-click starts from: the owner's
  /// (sortSource) when it keeps the sort, else the grid's own below.
  gridrules::SortState sortState() const;
  /// Where the sort lives when the owner keeps it with its records; a label
  /// double-click then hands the new sort to the owner (LargeGridPane's
  /// SortEntries) and the grid keeps no copy of it.
  std::function<gridrules::SortState()> sortSource;
  /// The grid's own sort, without a sortSource.
  int sortcol = -1;
  std::string sortdir = "ascending";
  std::vector<int> checkedCols;
  bool filteringEnabled;
  /// The column whose filter button lies under a label-window x, or -1 (the
  /// marker column has none). The pointer's hover and a press both ask it.
  int filterButtonAt(int windowX) const;
  /// The label the pointer was last seen on (hovercol) and whether over its
  /// filter button (hoverstate "hover"): what the labels draw.
  int hovercol = -1;
  std::string hoverstate = "unhover";
  /// The column whose filter button the last press in the label strip was on,
  /// found from the press's own position (-1: not on a button).
  int pressedButton = -1;
  wxBitmap bulletDown, bulletUp, filterButton, filterButtonGrey, filterMark;
  std::unique_ptr<JDragger> dragger;

 private:
  void onLabelMotion(wxMouseEvent& event);
  void onLabelLeave(wxMouseEvent& event);
  void onLabelPress(wxMouseEvent& event);
};

/// Base of the grid panes: selects the rows in view.
class GridPane : public wxPanel {
 public:
  using wxPanel::wxPanel;
  /// Selects, over every column, the rows whose marker cell is wholly in view.
  void SelectVisible();

 protected:
  CustomGrid* grid_ = nullptr;
};

/// The grid pane of the record windows. The table starts empty; the owner fills it
/// and shows the grid.
class LargeGridPane : public GridPane {
 public:
  LargeGridPane(wxWindow* parent, bool filteringEnabled = false, bool dragCols = false);

  /// Asks the owner to sort the records by the grid's sort column and direction
  /// (sortState).
  void resort();
  /// Tells the grid that the column with this label is gone; the owner rebuilds the table.
  void RemoveColumnByName(const std::string& label);

  /// Writes the compliance report of the records as the grid shows them (the
  /// marker column left out, hidden records included), with the filter texts of
  /// GetFilterTexts and the signature footer; the file at the path is replaced.
  void SavePDF_Part11(const std::string& path);

  /// The main window's texts of the filters in force; none while it is not set.
  std::function<std::vector<std::string>()> GetFilterTexts;

  /// The owner's sort (SortEntries of the controller): called with the sort column
  /// and direction; it re-sorts the records and rebuilds the table.
  std::function<void(int sortcol, const std::string& sortdir)> SortEntries;

  bool allowSort = false;
  bool CanDragCols;
  TableData* data;
  CustomGrid* grid;
  JDragger* gmv = nullptr;
  std::vector<int>& editableList() { return data->editableList; }

 private:
  void onCellLeftClick(wxGridEvent& event);
  void onLabelLeftClick(wxGridEvent& event);
  void onLabelRelease(wxMouseEvent& event);
  void onLabelPress(wxMouseEvent& event);
  void onLabelDoubleClick(wxGridEvent& event);
  void onCursorMoved(wxGridEvent& event);
  void onKeyDown(wxKeyEvent& event);

  /// The filter button pressed, reported once the button is released over it.
  std::optional<CtxTriggerData> pressedTrigger;
};

}  // namespace vellkit

#pragma once
// The record grid's decisions apart from the window: where a label's filter button
// lies, how a double-click changes the sort, which cells a selection covers, and
// the column-drag state machine with the way marks follow a moved column.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellkit::gridrules {

/// Width of the filter mark picture, which sizes the label's button zone.
inline constexpr int kFilterMarkWidth = 16;

/// Whether x (grid coordinates) lies on the filter button of a label spanning
/// [left, right): from right - mark - 3 (included) to right - 2 (excluded).
bool inButtonZone(int x, int right, int markWidth = kFilterMarkWidth);

/// The sort column and direction ("ascending" or "descending").
struct SortState {
  int sortcol = -1;
  std::string sortdir = "ascending";
  bool operator==(const SortState&) const = default;
};

/// A double-click on the label of `col`: nothing before sorting is allowed or on
/// the hovered filter button; otherwise the same column flips its direction and
/// another starts ascending. Returns whether the records must be sorted again.
bool labelDoubleClick(SortState& state, int col, bool allowSort, bool onFilterButton);

/// A rectangle of cells, corners included.
struct CellBlock {
  int top, left, bottom, right;
  bool operator==(const CellBlock&) const = default;
};

/// The (row, column) pairs a selection covers: single cells, whole rows (every
/// column), whole columns (every row) and blocks, distinct and sorted by row, then column.
std::vector<std::pair<int, int>> selectionPairs(const std::vector<std::pair<int, int>>& cells,
                                                const std::vector<int>& rows, const std::vector<int>& cols,
                                                const std::vector<CellBlock>& blocks, int nrows, int ncols);

/// A change of the grid's rows (or columns): `delta` of them inserted at `pos`
/// (positive; an append inserts at the old count) or deleted from `pos` on (negative).
struct ShapeChange {
  bool rows;     ///< rows, else columns
  int oldCount;  ///< rows (columns) before the change
  int pos;
  int delta;
};

/// The selection blocks after a change of the grid's shape: each block keeps the
/// cells that remain, moved past what was inserted before it; a block that spanned
/// every row (column) before spans every one after, so a selected column stays a
/// selected column; a block none of whose rows (columns) remain goes.
std::vector<CellBlock> blocksAfterChange(const std::vector<CellBlock>& blocks, const ShapeChange& change);

/// Where index i stands after the item at `from` is moved to `to` (the items
/// between shift by one towards `from`).
int movedIndex(int i, int from, int to);
/// Every mark of `marks` moved along with the same permutation.
void moveMarks(std::vector<int>& marks, int from, int to);

/// A column as the pointer finds it: its display index (-1 for none) and edges.
struct ColumnSpan {
  int col = -1;
  int left = 0;
  int right = 0;
};

/// Column dragging on the labels, in grid coordinates.
class DragMachine {
 public:
  struct Step {
    int from, to;
    bool operator==(const Step&) const = default;
  };
  /// A press on a label: a drag starts unless it is the marker column, within 2
  /// pixels of the left edge, or on the filter button and resize border (the last
  /// mark + 3 pixels). Returns whether it started.
  bool press(int x, const ColumnSpan& under, int markWidth = kFilterMarkWidth);
  /// A motion while dragging: moves of less than 2 pixels are ignored; a step
  /// happens when the pointer passes the other column's far edge less the dragged
  /// column's width.
  std::optional<Step> motion(int x, const ColumnSpan& under, int draggedWidth);
  /// The release or the loss of the mouse: whether a drag that moved its column ended.
  bool release();

  bool dragging = false;
  int StartCol = 0, DropCol = 0, TmpCol = 0;
  int lastX = -1000000;
};

}  // namespace vellkit::gridrules

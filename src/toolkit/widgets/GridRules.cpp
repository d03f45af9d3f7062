/*
 * Computes the grid's hit tests, sort changes, selection shapes and column moves from plain
 * numbers. Most functions depend on their arguments alone; labelDoubleClick and moveMarks edit
 * what they are given in place. DragMachine alone keeps state between calls: press starts a drag,
 * motion yields steps while it lasts, and release ends it. A step's from and to are display
 * positions in the form movedIndex and moveMarks take.
 */
#include "toolkit/widgets/GridRules.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace vellkit::gridrules {

// With right 100 and a 16-pixel mark, x from 81 to 97 hits.
bool inButtonZone(int x, int right, int markWidth) { return x >= right - markWidth - 3 && x < right - 2; }

bool labelDoubleClick(SortState& state, int col, bool allowSort, bool onFilterButton) {
  if (!allowSort || onFilterButton || col < 0) return false;
  if (col == state.sortcol) {
    state.sortdir = state.sortdir == "ascending" ? "descending" : "ascending";
  } else {
    state.sortcol = col;
    state.sortdir = "ascending";
  }
  return true;
}

// The ordered set removes cells covered twice and gives the row-then-column order.
std::vector<std::pair<int, int>> selectionPairs(const std::vector<std::pair<int, int>>& cells,
                                                const std::vector<int>& rows, const std::vector<int>& cols,
                                                const std::vector<CellBlock>& blocks, int nrows, int ncols) {
  std::set<std::pair<int, int>> out(cells.begin(), cells.end());
  for (int r : rows)
    for (int c = 0; c < ncols; ++c) out.emplace(r, c);
  for (int c : cols)
    for (int r = 0; r < nrows; ++r) out.emplace(r, c);
  for (const CellBlock& b : blocks)
    for (int r = b.top; r <= b.bottom; ++r)
      for (int c = b.left; c <= b.right; ++c) out.emplace(r, c);
  return {out.begin(), out.end()};
}

std::vector<CellBlock> blocksAfterChange(const std::vector<CellBlock>& blocks, const ShapeChange& change) {
  const int newCount = change.oldCount + change.delta;
  std::vector<CellBlock> out;
  if (newCount <= 0) return out;
  // Where an edge of a block lands: `low` for its first row (column), else its last.
  auto moved = [&](int edge, bool low) {
    // An insertion inside a block moves only its last edge, so the block grows over the new rows.
    if (change.delta > 0) return edge >= change.pos ? edge + change.delta : edge;
    const int gone = -change.delta;
    if (edge < change.pos) return edge;
    // Deleting rows 2 to 4 turns block 3..6 into 2..3, while block 3..4 becomes 2..1, which the
    // final check drops.
    if (edge < change.pos + gone) return low ? change.pos : change.pos - 1;
    return edge - gone;
  };
  for (CellBlock b : blocks) {
    int& lo = change.rows ? b.top : b.left;
    int& hi = change.rows ? b.bottom : b.right;
    // Full spans are handled apart because an insertion at either end would otherwise leave the
    // new rows outside.
    if (lo == 0 && hi == change.oldCount - 1) {
      hi = newCount - 1;
    } else {
      lo = std::max(0, moved(lo, true));
      hi = std::min(newCount - 1, moved(hi, false));
    }
    if (lo <= hi) out.push_back(b);
  }
  return out;
}

// Moving 2 to 5 sends 3 to 2 and 5 to 4.
int movedIndex(int i, int from, int to) {
  if (i == from) return to;
  if (from < to && i > from && i <= to) return i - 1;
  if (from > to && i >= to && i < from) return i + 1;
  return i;
}

void moveMarks(std::vector<int>& marks, int from, int to) {
  for (int& m : marks) m = movedIndex(m, from, to);
}

bool DragMachine::press(int x, const ColumnSpan& under, int markWidth) {
  if (under.col <= 0 || x < under.left + 2 || x > under.right - markWidth - 3) return false;
  lastX = x;
  dragging = true;
  StartCol = DropCol = TmpCol = under.col;
  return true;
}

std::optional<DragMachine::Step> DragMachine::motion(int x, const ColumnSpan& under, int draggedWidth) {
  if (!dragging || std::abs(x - lastX) < 2) return std::nullopt;
  const bool right = x > lastX;
  lastX = x;
  if (under.col == DropCol || under.col < 1) return std::nullopt;
  // Waiting for this point leaves the pointer over the dragged column after the swap, so unequal
  // widths don't make the two flip back and forth.
  const bool pass = right ? x > under.right - draggedWidth : x < under.left + draggedWidth;
  if (!pass) return std::nullopt;
  DropCol = under.col;
  // TmpCol is where the column stands now, so successive steps chain.
  Step step{TmpCol, DropCol};
  TmpCol = DropCol;
  return step;
}

bool DragMachine::release() {
  // A column dragged away and back counts as unmoved.
  const bool moved = dragging && StartCol != DropCol;
  dragging = false;
  return moved;
}

}  // namespace vellkit::gridrules

#pragma once
// The text that a copy of a table's selection puts on the clipboard, built from
// a description of the selection and the table's own cell texts, so that it
// needs no grid: the grid only reports what is selected.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vellkit {

/// The text a copied cell becomes: compatibility decomposition, then every
/// character outside ASCII dropped ("è" gives "e", a no-break space a space).
std::string asciiFold(const std::string& utf8);

/// What a grid has selected, each list in the grid's own order.
struct GridSelection {
  struct Block {
    int top, left, bottom, right;
  };
  int rows = 0;  ///< the grid's row count
  int cols = 0;  ///< the grid's column count
  bool any = false;  ///< whether the grid reports any selection
  int cursorRow = 0, cursorCol = 0;
  std::vector<std::pair<int, int>> cells;  ///< single cells: (row, column)
  std::vector<Block> blocks;
  std::vector<int> selectedCols;
  std::vector<int> selectedRows;
};

struct SelectionCopy {
  enum class Outcome {
    Text,             ///< `text` goes on the clipboard
    NothingSelected,  ///< no selection and the cursor on the first cell: nothing to copy
    Undetermined,     ///< a selection of no known form: the empty text is copied
  };
  Outcome outcome = Outcome::Text;
  std::string text;
};

/// The copy of `selection`, with `cellText(row, column)` the text a cell shows.
/// Without a selection it is the cursor cell's text as shown; otherwise the first
/// form that applies: single cells one a line; the first block that is neither
/// whole rows nor whole columns, its cells tab-separated a row a line; whole
/// columns over every row; whole rows over every column. Every cell of a
/// selection is folded (asciiFold); lines are joined by a line feed.
SelectionCopy selectionCopyText(const GridSelection& selection, const std::function<std::string(int, int)>& cellText);

}  // namespace vellkit

#pragma once
// A list of choices shows whole rows: the list is as high as a number of its rows,
// so that none is cut at its foot.
#include <cstddef>

class wxAnyChoiceDialog;
class wxListBox;

namespace vellkit {

/// The most rows a list of choices shows before it scrolls.
inline constexpr int kMaxWholeRows = 12;

/// The rows a list shows on the screen: how many whole ones, and the pixels of the
/// one cut at its foot (0 for none); nothing known (-1) before GTK laid them out.
struct ShownRows {
  int whole = -1;
  int cutPixels = -1;
  int rowHeight = 0;
};
ShownRows shownRows(wxListBox* list);

/// Makes `list` show `rows` whole rows (at least one) and its window fit it. GTK
/// lays the rows out once the list is on the screen: the height is measured and
/// set then, while the window's first events run.
void showWholeRows(wxListBox* list, int rows);

/// The choice dialog's list shows all its `items` choices, at most kMaxWholeRows,
/// each whole.
void showWholeRows(wxAnyChoiceDialog& dialog, std::size_t items);

}  // namespace vellkit

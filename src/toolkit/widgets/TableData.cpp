/*
 * Feeds a wxGrid with rows that are either held here or read from a TableRows source. A read turns
 * the display column into a stored index by its label, fetches the raw cell, swaps undefined
 * numbers for a marker text and turns the result into text; an edit uses the same column mapping
 * on its way in. Replacing the rows or the source does not tell the grid. ResetView does that
 * afterwards, by comparing the grid's counts with the table's and sending messages that keep the
 * selection inside the new shape.
 */
#include "toolkit/widgets/TableData.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <wx/dataobj.h>

#include "toolkit/widgets/Clipboard.h"
#include "toolkit/widgets/GridRules.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace vellkit {

namespace {

/// Our number formatting writes positive infinity as "inf"; "-1.#J" is how data
/// made on Windows writes an undefined number with two decimals.
bool isUndefinedNumber(const CellValue& v) {
  // Negative infinity and NaN fail this test and are shown as ordinary numbers.
  if (const double* d = std::get_if<double>(&v)) return std::isinf(*d) && *d > 0;
  if (const std::string* s = std::get_if<std::string>(&v)) return *s == "-1.#J" || *s == "inf";
  return false;
}

// The new attribute starts with one reference, which belongs to the table until its destructor
// gives it up.
wxGridCellAttr* makeAttr(const wxColour& background, bool readOnly) {
  auto* attr = new wxGridCellAttr;
  attr->SetBackgroundColour(background);
  if (readOnly) attr->SetReadOnly();
  return attr;
}

}  // namespace

std::string displayText(const CellValue& value) { return cellToText(value); }

// The counts are read before the grid handles the message, so they describe the old shape, which
// the selection blocks also refer to. Deleting 3 rows at row 7 of 10 becomes {true, 10, 7, -3};
// the sign tells a deletion from an insertion.
void processShapeMessage(wxGrid* grid, wxGridTableMessage& message) {
  const int rows = grid->GetNumberRows(), cols = grid->GetNumberCols();
  const int first = message.GetCommandInt(), count = message.GetCommandInt2();
  std::optional<gridrules::ShapeChange> change;
  switch (message.GetId()) {
    case wxGRIDTABLE_NOTIFY_ROWS_INSERTED: change = {true, rows, first, count}; break;
    // An append message has no position: its first number is the count, and the place is the old
    // end. Appending 2 rows to 10 gives {true, 10, 10, 2}.
    case wxGRIDTABLE_NOTIFY_ROWS_APPENDED: change = {true, rows, rows, first}; break;
    case wxGRIDTABLE_NOTIFY_ROWS_DELETED: change = {true, rows, first, -count}; break;
    case wxGRIDTABLE_NOTIFY_COLS_INSERTED: change = {false, cols, first, count}; break;
    case wxGRIDTABLE_NOTIFY_COLS_APPENDED: change = {false, cols, cols, first}; break;
    case wxGRIDTABLE_NOTIFY_COLS_DELETED: change = {false, cols, first, -count}; break;
    default: break;
  }
  // Messages that leave the shape alone, such as a request to read the values again, need no work
  // on the selection.
  if (!change) {
    grid->ProcessTableMessage(message);
    return;
  }
  std::vector<gridrules::CellBlock> blocks;
  for (const wxGridBlockCoords& b : grid->GetSelectedBlocks())
    blocks.push_back({b.GetTopRow(), b.GetLeftCol(), b.GetBottomRow(), b.GetRightCol()});
  // Cleared while every block still lies inside the grid, chosen again once the
  // grid has its new shape; in one batch, so nothing is painted in between.
  grid->BeginBatch();
  grid->ClearSelection();
  grid->ProcessTableMessage(message);
  // The last argument adds each block to the selection; without it a block would replace the one
  // chosen before it.
  for (const gridrules::CellBlock& b : gridrules::blocksAfterChange(blocks, *change))
    grid->SelectBlock(b.top, b.left, b.bottom, b.right, true);
  grid->EndBatch();
}

// Labels that are not given are numbered from 1: two rows of three cells get "col1" to "col3" and
// "row1", "row2". Columns are counted on the first row, so without rows no column labels are made.
// A list that is given but empty is kept empty.
TableData::TableData(std::vector<Row> rows, std::optional<std::vector<std::string>> rowLabels_,
                     std::optional<std::vector<std::string>> colLabels_)
    : data(std::move(rows)) {
  if (colLabels_) {
    colLabels = std::move(*colLabels_);
  } else if (!data.empty()) {
    for (std::size_t i = 0; i < data.front().size(); ++i) colLabels.push_back(fmt::format("col{}", i + 1));
  }
  if (rowLabels_) {
    rowLabels = std::move(*rowLabels_);
  } else {
    for (std::size_t i = 0; i < data.size(); ++i) rowLabels.push_back(fmt::format("row{}", i + 1));
  }
  const wxColour grey(224, 224, 224);
  // Four attributes, one for each mix of row colour and editability, serve all cells, so painting
  // creates none.
  evenAttr_ = makeAttr(grey, false);
  oddAttr_ = makeAttr(*wxWHITE, false);
  // The marker column is toggled by a click, never typed into; the other columns
  // outside the editable ones are read-only too.
  evenReadOnlyAttr_ = makeAttr(grey, true);
  oddReadOnlyAttr_ = makeAttr(*wxWHITE, true);
}

// The references are released rather than the objects deleted, because the grid may still hold its
// own.
TableData::~TableData() {
  for (wxGridCellAttr* a : {evenAttr_, oddAttr_, evenReadOnlyAttr_, oddReadOnlyAttr_}) a->DecRef();
}

int TableData::numberRows() const {
  return static_cast<int>(source_ ? source_->rowCount() : data.size());
}

int TableData::numberCols() const {
  // A table without rows has no columns either, whoever holds the rows.
  if (numberRows() == 0) return 0;
  // For held rows the first row sets the width. Shorter rows are filled with nothing by rawCell,
  // and cells of longer rows past that width are not reachable.
  return static_cast<int>(source_ ? source_->cellCount() : data.front().size());
}

// Only the upper end of `index` is checked, and only for held rows. The caller must have checked
// the row and ruled out a negative index, as cellValue does.
CellValue TableData::rawCell(int row, int index) const {
  if (source_) return source_->cell(static_cast<std::size_t>(row), static_cast<std::size_t>(index));
  const Row& r = data[static_cast<std::size_t>(row)];
  if (index >= static_cast<int>(r.size())) return CellNull{};
  return r[static_cast<std::size_t>(index)];
}

int TableData::GetNumberRows() { return numberRows(); }
int TableData::GetNumberCols() { return numberCols(); }

// An empty label list gives blank headers, while a list that is too short is logged: with 5
// columns and 3 labels, columns 3 and 4 read "Missing".
wxString TableData::GetColLabelValue(int col) {
  if (col < 0 || col >= numberCols() || colLabels.empty()) return wxString();
  if (col >= static_cast<int>(colLabels.size())) {
    print(fmt::format("Missing label for column {} of {} labels", col, colLabels.size()));
    return "Missing";
  }
  return toWx(colLabels[col]);
}

// Replacing the rows leaves the row labels as they are, so rows added beyond them have a blank
// label.
wxString TableData::GetRowLabelValue(int row) {
  if (row < 0 || row >= numberRows() || rowLabels.empty()) return wxString();
  if (row >= static_cast<int>(rowLabels.size())) return wxString();
  return toWx(rowLabels[row]);
}

// Only a position outside the table counts as empty; a cell inside it that holds nothing does not.
bool TableData::IsEmptyCell(int row, int col) {
  return row < 0 || col < 0 || row >= numberRows() || col >= numberCols();
}

// Columns are found by label, so moving a label in colLabels moves its column without touching the
// rows. With labels {"B", "A"} and the map A to 0, B to 1, display column 0 reads index 1. Without
// any mapping the number comes back unchecked, so callers test the result against the row.
int TableData::mapColumn(int col) const {
  const bool bySource = source_ && source_->placesByLabel();
  if (!bySource && !colMapOrder) return col;
  if (col < 0 || col >= static_cast<int>(colLabels.size())) {
    std::string labels, map;
    for (const auto& l : colLabels) labels += "'" + l + "' ";
    print("Labels: " + labels);
    if (colMapOrder && !bySource) {
      for (const auto& [k, v] : *colMapOrder) map += fmt::format("'{}': {} ", k, v);
      print("Order map: " + map);
    }
    throw VellError(fmt::format("Col index {} out of range", col));
  }
  // A source that places cells by label comes before colMapOrder, even when both are set.
  if (bySource) {
    const auto at = source_->cellOfLabel(colLabels[col]);
    if (!at) throw VellError(fmt::format("Col index {} out of range", col));
    return static_cast<int>(*at);
  }
  auto it = colMapOrder->find(colLabels[col]);
  if (it == colMapOrder->end()) throw VellError(fmt::format("Col index {} out of range", col));
  return it->second;
}

// Unlike mapColumn, an unknown label is no error here and gives nothing.
std::optional<std::int64_t> TableData::columnIdOf(const std::string& label) const {
  if (source_ && source_->placesByLabel()) return source_->columnIdOfLabel(label);
  if (!colMapId) return std::nullopt;
  const auto it = colMapId->find(label);
  if (it == colMapId->end()) return std::nullopt;
  return it->second;
}

// The column is mapped before the range test, so the test applies to the stored index, and a label
// that cannot be mapped throws even when the row is outside the table.
CellValue TableData::cellValue(int row, int col) const {
  col = mapColumn(col);
  if (row < 0 || col < 0 || row >= numberRows() || col >= numberCols()) return CellNull{};
  CellValue value = rawCell(row, col);
  // Only the returned copy is replaced; the stored number stays. GetColumn and copied text
  // therefore show the marker too.
  if (isUndefinedNumber(value)) return std::string(undefinedText);
  return value;
}

std::string TableData::shownText(int row, int col) const {
  // The grid asks while it paints: an error must not reach its paint code.
  try {
    return displayText(cellValue(row, col));
  } catch (const std::exception& e) {
    print(fmt::format("Cannot read cell ({}, {}): {}", row, col, e.what()));
  } catch (...) {
    print(fmt::format("Cannot read cell ({}, {})", row, col));
  }
  return {};
}

wxString TableData::GetValue(int row, int col) { return toWx(shownText(row, col)); }

// The display position is tested before mapping, so an edit outside the table is dropped where
// mapColumn might throw. The mapped index is then tested again, for held rows against that row's
// own length: a short row is not extended.
void TableData::setCell(int row, int col, CellValue value) {
  if (row < 0 || col < 0 || row >= numberRows() || col >= numberCols()) return;
  col = mapColumn(col);
  if (source_) {
    if (col >= 0 && col < numberCols())
      source_->setCell(static_cast<std::size_t>(row), static_cast<std::size_t>(col), std::move(value));
    return;
  }
  if (col < 0 || col >= static_cast<int>(data[row].size())) return;
  data[row][col] = std::move(value);
}

// The edit is passed on as text, so a held cell that was a number becomes a string. Errors end
// here because the grid is the caller.
void TableData::SetValue(int row, int col, const wxString& value) {
  try {
    setCell(row, col, fromWx(value));
  } catch (const std::exception& e) {
    print(fmt::format("Cannot store cell ({}, {}): {}", row, col, e.what()));
  }
}

// Cells are read without shownText's error handling, so a column that cannot be mapped throws to
// the caller.
std::vector<CellValue> TableData::GetColumn(int col) const {
  std::vector<CellValue> out;
  out.reserve(static_cast<std::size_t>(numberRows()));
  for (int r = 0; r < numberRows(); ++r) out.push_back(cellValue(r, col));
  return out;
}

// Column 0 is the marker column and is refused even if editableList names it. The annotation
// column is recognised by its translated label, so its label must be in the language in use.
bool TableData::isEditableColumn(int col) const {
  if (col <= 0) return false;
  if (std::find(editableList.begin(), editableList.end(), col) != editableList.end()) return true;
  return col < static_cast<int>(colLabels.size()) && colLabels[static_cast<std::size_t>(col)] == _("Annotation");
}

wxGridCellAttr* TableData::GetAttr(int row, int col, wxGridCellAttr::wxAttrKind) {
  const bool editable = isEditableColumn(col);
  wxGridCellAttr* attr = (row % 2 == 0) ? (editable ? evenAttr_ : evenReadOnlyAttr_)
                                        : (editable ? oddAttr_ : oddReadOnlyAttr_);
  attr->IncRef();  // the grid releases its reference when it is done
  return attr;
}

// Dropping the source first makes the held rows count again. An empty label list keeps the current
// labels.
void TableData::updateTable(std::vector<Row> rows, const std::vector<std::string>& labels) {
  source_ = nullptr;
  data = std::move(rows);
  if (!labels.empty()) colLabels = labels;
}

// The held rows' memory is given back, since the source now answers. The labels are replaced even
// by an empty list, unlike in updateTable, and a null source leaves a table without rows.
void TableData::showRows(TableRows* source, const std::vector<std::string>& labels) {
  data.clear();
  data.shrink_to_fit();
  source_ = source;
  colLabels = labels;
}

// Differences are settled at the end of the grid, whichever rows really changed: going from 10
// rows to 7 deletes 3 at row 7, going to 12 appends 2. A table that loses its last row also loses
// its columns, so both adjustments run then.
void TableData::ResetView(wxGrid* grid) {
  const int rows = GetNumberRows(), cols = GetNumberCols();
  const int shownRows = grid->GetNumberRows(), shownCols = grid->GetNumberCols();
  if (rows == shownRows && cols == shownCols) return;
  grid->BeginBatch();
  auto adjust = [&](int now, int shown, int deleted, int appended) {
    if (now < shown) {
      wxGridTableMessage msg(this, deleted, now, shown - now);
      processShapeMessage(grid, msg);
    } else if (now > shown) {
      wxGridTableMessage msg(this, appended, now - shown);
      processShapeMessage(grid, msg);
    }
  };
  adjust(rows, shownRows, wxGRIDTABLE_NOTIFY_ROWS_DELETED, wxGRIDTABLE_NOTIFY_ROWS_APPENDED);
  adjust(cols, shownCols, wxGRIDTABLE_NOTIFY_COLS_DELETED, wxGRIDTABLE_NOTIFY_COLS_APPENDED);
  UpdateValues(grid);
  grid->EndBatch();
  // A size change makes the grid compute its scroll bars again.
  const wxSize size = grid->GetSize();
  grid->SetSize(wxSize(size.x + 1, size.y));
  grid->SetSize(size);
  grid->ForceRefresh();
}

void TableData::UpdateValues(wxGrid* grid) {
  wxGridTableMessage msg(this, wxGRIDTABLE_REQUEST_VIEW_GET_VALUES);
  grid->ProcessTableMessage(msg);
}

// Text comes through shownText, so a cell that cannot be read is copied as empty instead of ending
// the copy.
SelectionCopy TableData::copyText(const GridSelection& selection) const {
  return selectionCopyText(selection, [this](int r, int c) { return shownText(r, c); });
}

namespace {

/// What the grid has selected, as it reports it.
GridSelection selectionOf(wxGrid* grid) {
  // Without a selection only the counts and the cursor are filled in, which leaves the cursor cell
  // for selectionCopyText to judge.
  GridSelection s;
  s.rows = grid->GetNumberRows();
  s.cols = grid->GetNumberCols();
  s.any = grid->IsSelection();
  s.cursorRow = grid->GetGridCursorRow();
  s.cursorCol = grid->GetGridCursorCol();
  if (!s.any) return s;
  const wxGridCellCoordsArray cells = grid->GetSelectedCells();
  for (std::size_t i = 0; i < cells.size(); ++i) s.cells.emplace_back(cells[i].GetRow(), cells[i].GetCol());
  // The two arrays run in parallel: entry i of each gives opposite corners of the same block.
  const wxGridCellCoordsArray tops = grid->GetSelectionBlockTopLeft();
  const wxGridCellCoordsArray bottoms = grid->GetSelectionBlockBottomRight();
  for (std::size_t i = 0; i < tops.size() && i < bottoms.size(); ++i)
    s.blocks.push_back({tops[i].GetRow(), tops[i].GetCol(), bottoms[i].GetRow(), bottoms[i].GetCol()});
  for (int c : grid->GetSelectedCols()) s.selectedCols.push_back(c);
  for (int r : grid->GetSelectedRows()) s.selectedRows.push_back(r);
  return s;
}

}  // namespace

// The text is returned even when the clipboard could not be opened; an empty result comes with the
// message when nothing is selected.
std::string TableData::gridToClipboard(wxGrid* grid, wxWindow* parent) {
  const SelectionCopy copy = copyText(selectionOf(grid));
  if (copy.outcome == SelectionCopy::Outcome::NothingSelected) {
    showinfo(_("Copy"), _("Nothing is selected to copy"), parent);
    return {};
  }
  if (copy.outcome == SelectionCopy::Outcome::Undetermined)
    print("Error!  Something is selected, but we can't determine what!");
  print(copy.text);
  if (!putOnClipboard(new wxTextDataObject(toWx(copy.text)))) printErr("copy: the clipboard could not be opened");
  return copy.text;
}

}  // namespace vellkit

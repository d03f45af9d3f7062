#pragma once
// The virtual table behind the record grid: the grid asks it for what it paints
// (counts, labels, cell texts, row colours) and hands it edited values. It holds
// the rows exactly as its owner built them, or shows the rows of an owner's
// TableRows without a copy; it never reads the record store.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <wx/grid.h>

#include "toolkit/model/CellValue.h"
#include "toolkit/model/SelectionCopy.h"
#include "toolkit/model/TableRows.h"

class wxWindow;

namespace vellkit {

class TableData : public wxGridTableBase {
 public:
  using Row = std::vector<CellValue>;

  explicit TableData(std::vector<Row> rows = {}, std::optional<std::vector<std::string>> rowLabels = std::nullopt,
                     std::optional<std::vector<std::string>> colLabels = std::nullopt);
  ~TableData() override;

  int GetNumberRows() override;
  int GetNumberCols() override;
  wxString GetColLabelValue(int col) override;
  wxString GetRowLabelValue(int row) override;
  bool IsEmptyCell(int row, int col) override;
  /// The cell's text; an error while it is read is logged and the cell shows empty.
  wxString GetValue(int row, int col) override;
  void SetValue(int row, int col, const wxString& value) override;
  wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) override;
  bool CanHaveAttributes() override { return true; }

  /// The display value of a cell: nothing outside the table, "***" for positive
  /// infinity and for the undefined-number texts, otherwise the cell. With the
  /// order map set, a display column past the labels throws VellError
  /// ("Col index %d out of range").
  CellValue cellValue(int row, int col) const;
  /// Stores an edited value (mapped as cellValue reads); ignored outside the table.
  void setCell(int row, int col, CellValue value);
  /// cellValue of every row for one display column.
  std::vector<CellValue> GetColumn(int col) const;

  /// The live label list (the column dragger moves labels in it).
  std::vector<std::string>& identifiers() { return colLabels; }
  /// Replaces the rows, and the labels when a non-empty list is given; the table
  /// holds those rows from now on, not a source's.
  void updateTable(std::vector<Row> rows, const std::vector<std::string>& labels = {});
  /// Shows the rows of `source` (which outlives the table or is replaced first)
  /// under `labels`; the table keeps no rows of its own then.
  void showRows(TableRows* source, const std::vector<std::string>& labels);
  /// The rows shown from a source; nothing when the table holds its own.
  TableRows* source() const { return source_; }
  /// Brings the grid's row and column counts in line with the table; nothing when
  /// they already match.
  void ResetView(wxGrid* grid);
  /// Asks the grid to read every value again.
  void UpdateValues(wxGrid* grid);
  /// The copy of a selection of this table's display cells, each cell's text as
  /// GetValue gives it (selectionCopyText).
  SelectionCopy copyText(const GridSelection& selection) const;
  /// Copies the grid's selection to the clipboard as tab- and line-separated text
  /// (copyText) and returns that text; without a selection and with the cursor on
  /// the first cell it shows "Nothing is selected to copy" over `parent` instead.
  std::string gridToClipboard(wxGrid* grid, wxWindow* parent = nullptr);

  std::vector<Row> data;
  std::vector<std::string> colLabels;
  std::vector<std::string> rowLabels;
  /// For rows the table holds: label -> index in a row, label -> store column id.
  /// A source that places its cells by label (TableRows::placesByLabel) answers
  /// both itself, and the maps are not read.
  std::optional<std::map<std::string, int>> colMapOrder;
  std::optional<std::map<std::string, int>> colMapId;
  /// The store column id of the column labelled `label`; nothing when unknown.
  std::optional<std::int64_t> columnIdOf(const std::string& label) const;
  std::vector<int> editableList;                          ///< editable display columns
  /// Whether a display column takes edits: one of editableList, or the
  /// "Annotation" column; never the marker column. Every other column's cells are
  /// read-only, so neither a click nor a key opens an editor there.
  bool isEditableColumn(int col) const;

 private:
  /// The row index of display column col (through the source's or the order map
  /// when there is one).
  int mapColumn(int col) const;
  int numberRows() const;
  int numberCols() const;
  /// The text GetValue gives: the display value's text, empty (and logged) when
  /// the cell cannot be read.
  std::string shownText(int row, int col) const;
  /// Cell `index` of row `row` as held or as the source gives it; nothing past the row.
  CellValue rawCell(int row, int index) const;
  TableRows* source_ = nullptr;
  wxGridCellAttr* evenAttr_;
  wxGridCellAttr* oddAttr_;
  wxGridCellAttr* evenReadOnlyAttr_;
  wxGridCellAttr* oddReadOnlyAttr_;
};

/// The text of a display value as the grid shows it ("" for nothing).
std::string displayText(const CellValue& value);

/// Hands the grid a table message; one that inserts, appends or deletes rows or
/// columns takes the grid's selection along (gridrules::blocksAfterChange), so
/// that no selected block reaches past the grid. Every change of a grid's shape
/// goes through here: the grid's own handling of the messages leaves a block
/// that reached the deleted rows one row past the last.
void processShapeMessage(wxGrid* grid, wxGridTableMessage& message);

}  // namespace vellkit

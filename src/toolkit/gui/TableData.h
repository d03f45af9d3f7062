#pragma once
// The virtual table behind the record grid: the grid asks it for what it paints
// (counts, labels, cell texts, row colours) and hands it edited values. It holds
// the rows exactly as its owner built them and never reads the record store.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <wx/grid.h>

#include "toolkit/model/CellValue.h"

class wxWindow;

namespace vellkit {

/// Hide markers of the first cell of every row.
inline constexpr const char* heavyX = "\xc3\x97";    ///< U+00D7: hidden from the chart
inline constexpr const char* emptyBox = "\xc2\xa0";  ///< U+00A0: shown on the chart

/// Cell values after the owner's formatting: "***" stands for an undefined number.
inline constexpr const char* undefinedText = "***";

/// The text a copied cell becomes: compatibility decomposition, then every
/// character outside ASCII dropped ("è" gives "e", a no-break space a space).
std::string asciiFold(const std::string& utf8);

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
  /// Replaces the rows, and the labels when a non-empty list is given.
  void updateTable(std::vector<Row> rows, const std::vector<std::string>& labels = {});
  /// Brings the grid's row and column counts in line with the table; nothing when
  /// they already match.
  void ResetView(wxGrid* grid);
  /// Asks the grid to read every value again.
  void UpdateValues(wxGrid* grid);
  /// Copies the grid's selection to the clipboard as tab- and line-separated text
  /// and returns that text (see the selection forms in the .cpp).
  std::string gridToClipboard(wxGrid* grid, wxWindow* parent = nullptr);

  std::vector<Row> data;
  std::vector<std::string> colLabels;
  std::vector<std::string> rowLabels;
  std::optional<std::map<std::string, int>> colMapOrder;  ///< label -> index in a row
  std::optional<std::map<std::string, int>> colMapId;     ///< label -> store column id
  std::vector<int> editableList;                          ///< editable display columns
  /// Whether a display column takes edits: one of editableList, or the
  /// "Annotation" column; never the marker column. Every other column's cells are
  /// read-only, so neither a click nor a key opens an editor there.
  bool isEditableColumn(int col) const;

 private:
  /// The row index of display column col (through the order map when set).
  int mapColumn(int col) const;
  int numberCols() const { return data.empty() ? 0 : static_cast<int>(data.front().size()); }
  wxGridCellAttr* evenAttr_;
  wxGridCellAttr* oddAttr_;
  wxGridCellAttr* evenReadOnlyAttr_;
  wxGridCellAttr* oddReadOnlyAttr_;
};

/// The text of a display value as the grid shows it ("" for nothing).
std::string displayText(const CellValue& value);

}  // namespace vellkit

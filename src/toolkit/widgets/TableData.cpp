#include "toolkit/widgets/TableData.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <wx/dataobj.h>

#include "toolkit/widgets/Clipboard.h"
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
  if (const double* d = std::get_if<double>(&v)) return std::isinf(*d) && *d > 0;
  if (const std::string* s = std::get_if<std::string>(&v)) return *s == "-1.#J" || *s == "inf";
  return false;
}

wxGridCellAttr* makeAttr(const wxColour& background, bool readOnly) {
  auto* attr = new wxGridCellAttr;
  attr->SetBackgroundColour(background);
  if (readOnly) attr->SetReadOnly();
  return attr;
}

}  // namespace

std::string asciiFold(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfkd->normalize(text, status) : text;
  if (U_FAILURE(status)) decomposed = text;
  std::string out;
  out.reserve(utf8.size());
  for (int32_t i = 0; i < decomposed.length(); ++i) {
    const char16_t c = decomposed.charAt(i);
    if (c < 128) out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string displayText(const CellValue& value) { return cellToText(value); }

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
  evenAttr_ = makeAttr(grey, false);
  oddAttr_ = makeAttr(*wxWHITE, false);
  // The marker column is toggled by a click, never typed into; the other columns
  // outside the editable ones are read-only too.
  evenReadOnlyAttr_ = makeAttr(grey, true);
  oddReadOnlyAttr_ = makeAttr(*wxWHITE, true);
}

TableData::~TableData() {
  for (wxGridCellAttr* a : {evenAttr_, oddAttr_, evenReadOnlyAttr_, oddReadOnlyAttr_}) a->DecRef();
}

int TableData::numberRows() const {
  return static_cast<int>(source_ ? source_->rowCount() : data.size());
}

int TableData::numberCols() const {
  // A table without rows has no columns either, whoever holds the rows.
  if (numberRows() == 0) return 0;
  return static_cast<int>(source_ ? source_->cellCount() : data.front().size());
}

CellValue TableData::rawCell(int row, int index) const {
  if (source_) return source_->cell(static_cast<std::size_t>(row), static_cast<std::size_t>(index));
  const Row& r = data[static_cast<std::size_t>(row)];
  if (index >= static_cast<int>(r.size())) return CellNull{};
  return r[static_cast<std::size_t>(index)];
}

int TableData::GetNumberRows() { return numberRows(); }
int TableData::GetNumberCols() { return numberCols(); }

wxString TableData::GetColLabelValue(int col) {
  if (col < 0 || col >= numberCols() || colLabels.empty()) return wxString();
  if (col >= static_cast<int>(colLabels.size())) {
    print(fmt::format("Missing label for column {} of {} labels", col, colLabels.size()));
    return "Missing";
  }
  return toWx(colLabels[col]);
}

wxString TableData::GetRowLabelValue(int row) {
  if (row < 0 || row >= numberRows() || rowLabels.empty()) return wxString();
  if (row >= static_cast<int>(rowLabels.size())) return wxString();
  return toWx(rowLabels[row]);
}

bool TableData::IsEmptyCell(int row, int col) {
  return row < 0 || col < 0 || row >= numberRows() || col >= numberCols();
}

int TableData::mapColumn(int col) const {
  if (!colMapOrder) return col;
  if (col < 0 || col >= static_cast<int>(colLabels.size())) {
    std::string labels, map;
    for (const auto& l : colLabels) labels += "'" + l + "' ";
    for (const auto& [k, v] : *colMapOrder) map += fmt::format("'{}': {} ", k, v);
    print("Labels: " + labels);
    print("Order map: " + map);
    throw VellError(fmt::format("Col index {} out of range", col));
  }
  auto it = colMapOrder->find(colLabels[col]);
  if (it == colMapOrder->end()) throw VellError(fmt::format("Col index {} out of range", col));
  return it->second;
}

CellValue TableData::cellValue(int row, int col) const {
  col = mapColumn(col);
  if (row < 0 || col < 0 || row >= numberRows() || col >= numberCols()) return CellNull{};
  CellValue value = rawCell(row, col);
  if (isUndefinedNumber(value)) return std::string(undefinedText);
  return value;
}

wxString TableData::GetValue(int row, int col) {
  // The grid asks while it paints: an error must not reach its paint code.
  try {
    return toWx(displayText(cellValue(row, col)));
  } catch (const std::exception& e) {
    print(fmt::format("Cannot read cell ({}, {}): {}", row, col, e.what()));
  } catch (...) {
    print(fmt::format("Cannot read cell ({}, {})", row, col));
  }
  return wxString();
}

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

void TableData::SetValue(int row, int col, const wxString& value) {
  try {
    setCell(row, col, fromWx(value));
  } catch (const std::exception& e) {
    print(fmt::format("Cannot store cell ({}, {}): {}", row, col, e.what()));
  }
}

std::vector<CellValue> TableData::GetColumn(int col) const {
  std::vector<CellValue> out;
  out.reserve(static_cast<std::size_t>(numberRows()));
  for (int r = 0; r < numberRows(); ++r) out.push_back(cellValue(r, col));
  return out;
}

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

void TableData::updateTable(std::vector<Row> rows, const std::vector<std::string>& labels) {
  source_ = nullptr;
  data = std::move(rows);
  if (!labels.empty()) colLabels = labels;
}

void TableData::showRows(TableRows* source, const std::vector<std::string>& labels) {
  data.clear();
  data.shrink_to_fit();
  source_ = source;
  colLabels = labels;
}

void TableData::ResetView(wxGrid* grid) {
  const int rows = GetNumberRows(), cols = GetNumberCols();
  const int shownRows = grid->GetNumberRows(), shownCols = grid->GetNumberCols();
  if (rows == shownRows && cols == shownCols) return;
  grid->BeginBatch();
  auto adjust = [&](int now, int shown, int deleted, int appended) {
    if (now < shown) {
      wxGridTableMessage msg(this, deleted, now, shown - now);
      grid->ProcessTableMessage(msg);
    } else if (now > shown) {
      wxGridTableMessage msg(this, appended, now - shown);
      grid->ProcessTableMessage(msg);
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

std::string TableData::gridToClipboard(wxGrid* grid, wxWindow* parent) {
  auto cell = [&](int r, int c) { return asciiFold(fromWx(grid->GetCellValue(r, c))); };
  auto joinLines = [](const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
  };
  const int nrows = grid->GetNumberRows(), ncols = grid->GetNumberCols();
  std::string text;
  if (!grid->IsSelection()) {
    if (grid->GetGridCursorRow() <= 0 && grid->GetGridCursorCol() <= 0) {
      showinfo(_("Copy"), _("Nothing is selected to copy"), parent);
      return {};
    }
    text = fromWx(grid->GetCellValue(grid->GetGridCursorRow(), grid->GetGridCursorCol()));
  } else {
    const wxGridCellCoordsArray cells = grid->GetSelectedCells();
    // Blocks that are whole rows or whole columns belong to the row and column forms.
    const wxGridCellCoordsArray tops = grid->GetSelectionBlockTopLeft();
    const wxGridCellCoordsArray bottoms = grid->GetSelectionBlockBottomRight();
    int block = -1;
    for (std::size_t i = 0; i < tops.size() && block < 0; ++i) {
      const bool wholeRows = tops[i].GetCol() == 0 && bottoms[i].GetCol() == ncols - 1;
      const bool wholeCols = tops[i].GetRow() == 0 && bottoms[i].GetRow() == nrows - 1;
      if (!wholeRows && !wholeCols) block = static_cast<int>(i);
    }
    const wxArrayInt cols = grid->GetSelectedCols();
    const wxArrayInt rows = grid->GetSelectedRows();
    std::vector<std::string> lines;
    if (!cells.empty()) {
      for (std::size_t i = 0; i < cells.size(); ++i) lines.push_back(cell(cells[i].GetRow(), cells[i].GetCol()));
    } else if (block >= 0) {
      for (int r = tops[block].GetRow(); r <= bottoms[block].GetRow(); ++r) {
        std::string line;
        for (int c = tops[block].GetCol(); c <= bottoms[block].GetCol(); ++c)
          line += (c == tops[block].GetCol() ? "" : "\t") + cell(r, c);
        lines.push_back(line);
      }
    } else if (!cols.empty()) {
      for (int r = 0; r < nrows; ++r) {
        std::string line;
        for (std::size_t i = 0; i < cols.size(); ++i) line += (i ? "\t" : "") + cell(r, cols[i]);
        lines.push_back(line);
      }
    } else if (!rows.empty()) {
      for (int r : rows) {
        std::string line;
        for (int c = 0; c < ncols; ++c) line += (c ? "\t" : "") + cell(r, c);
        lines.push_back(line);
      }
    } else {
      print("Error!  Something is selected, but we can't determine what!");
    }
    text = joinLines(lines);
  }
  print(text);
  if (!putOnClipboard(new wxTextDataObject(toWx(text)))) printErr("copy: the clipboard could not be opened");
  return text;
}

}  // namespace vellkit

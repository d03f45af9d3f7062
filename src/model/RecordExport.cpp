#include "model/RecordExport.h"

#include <algorithm>
#include <cmath>

#include "model/Importer.h"
#include "model/MeasurementUnitsOrvath.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"

namespace orvath {

std::vector<ExportType> exportTypes(bool withPdf) {
  std::vector<ExportType> types;
  if (withPdf) types.push_back({ExportKind::Pdf, _("Part 11 Report"), ".pdf"});
  types.push_back({ExportKind::Spreadsheet, _("Excel Document(**Not Part11 Compatible!)"), ".xls"});
  types.push_back({ExportKind::Text, _("Comma Separated Values"), ".csv"});
  return types;
}

const ExportType& chosenExportType(const std::vector<ExportType>& types, const std::string& name,
                                   std::optional<int> position) {
  if (position && *position >= 0 && static_cast<std::size_t>(*position) < types.size())
    return types[static_cast<std::size_t>(*position)];
  for (const ExportType& t : types)
    if (endsWithIgnoringCase(name, t.extension)) return t;
  for (const ExportType& t : types)
    if (t.kind == ExportKind::Spreadsheet) return t;
  return types.front();
}

double GetExportSize(const std::string& col_name) {
  const auto column = defaultColumn(col_name);
  return column ? column->size : 10.8;
}

vellkit::TableExport exportOfRecords(const std::vector<OrderedEntry>& entries,
                                     const std::vector<ColumnInfoTuple>& columns) {
  vellkit::TableExport out;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const ColumnInfoTuple& col = columns[c];
    out.labels.push_back(col.name);
    const std::string type = vellkit::isText(col.type) ? std::get<std::string>(col.type) : std::string("text");
    std::optional<std::string> format;
    if (vellkit::isText(col.cellFmt) && !std::get<std::string>(col.cellFmt).empty())
      format = std::get<std::string>(col.cellFmt);
    out.setCellStyle(static_cast<int>(c), type,
                     static_cast<int>(std::lround(MeasurementUnitsOrvath::XLWidthToPx(GetExportSize(col.name)))),
                     format);
  }
  // What each column's cells become, worked out once.
  enum class Cell { Seconds, DateText, Text };
  std::vector<Cell> kinds;
  for (std::size_t c = 0; c < columns.size(); ++c)
    kinds.push_back(columns[c].name == "Date Time"                 ? Cell::Seconds
                    : out.cellTypes[static_cast<int>(c)] == "date" ? Cell::DateText
                                                                   : Cell::Text);
  out.rows.reserve(entries.size());
  for (const OrderedEntry& e : entries) {
    if (e.hidden) continue;
    std::vector<CellValue> row;
    row.reserve(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string empty;
      const std::string& cell = c < e.entry.size() ? e.entry[c] : empty;
      if (kinds[c] == Cell::Seconds) {
        row.emplace_back(e.vellsec);
      } else if (kinds[c] == Cell::DateText) {
        // Another date column holds whole seconds as text; one that does not stays text.
        const auto secs = vellkit::numtext::parseInt(cell);
        row.push_back(secs ? CellValue(*secs) : CellValue(cell));
      } else {
        row.emplace_back(cell);
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

namespace {

// The sheet's columns with the header; `cell(r, c)` gives (or hands over) a cell.
template <typename Table, typename CellOf>
vellkit::ExcelSheet sheetOf(Table& table, std::size_t firstRow, CellOf cell) {
  vellkit::ExcelSheet sheet;
  sheet.name = kReportSheetName;
  const std::size_t first = std::min(firstRow, table.rows.size());
  for (std::size_t c = 0; c < table.labels.size(); ++c) {
    const int key = static_cast<int>(c);
    vellkit::ExcelColumn column;
    if (auto t = table.cellTypes.find(key); t != table.cellTypes.end()) column.cellType = t->second;
    if (auto s = table.cellStyles.find(key); s != table.cellStyles.end()) column.cellStyle = s->second;
    column.cellWidth = GetExportSize(table.labels[c]);
    column.columnData.reserve(table.rows.size() - first + 1);
    column.columnData.emplace_back(table.labels[c]);
    for (std::size_t r = first; r < table.rows.size(); ++r)
      column.columnData.push_back(c < table.rows[r].size() ? cell(table.rows[r][c]) : CellValue(std::string()));
    sheet.columns.push_back(std::move(column));
  }
  return sheet;
}

}  // namespace

vellkit::ExcelSheet reportSheet(const vellkit::TableExport& table, std::size_t firstRow) {
  return sheetOf(table, firstRow, [](const CellValue& v) { return v; });
}

vellkit::ExcelSheet reportSheet(vellkit::TableExport&& table, std::size_t firstRow) {
  return sheetOf(table, firstRow, [](CellValue& v) { return std::move(v); });
}

std::optional<std::size_t> firstSheetRow(std::size_t rows, const std::function<bool()>& askLastOnly) {
  if (rows <= kMaxSheetRecords) return 0;
  if (!askLastOnly()) return std::nullopt;
  return rows - kMaxSheetRecords;
}

}  // namespace orvath

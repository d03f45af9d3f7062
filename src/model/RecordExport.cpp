#include "model/RecordExport.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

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

namespace {

// What a column's cells become.
enum class Cell { Seconds, DateText, Text };

// The export's columns without their rows: labels, types, widths and number
// formats in a table, and what each column's cells become, worked out once per
// column for every export form.
struct ExportColumns {
  vellkit::TableExport table;
  std::vector<Cell> kinds;
};

ExportColumns exportColumns(const std::vector<ColumnInfoTuple>& columns) {
  ExportColumns out;
  out.table.labels.reserve(columns.size());
  out.kinds.reserve(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const ColumnInfoTuple& col = columns[c];
    out.table.labels.push_back(col.name);
    const std::string type = vellkit::isText(col.type) ? std::get<std::string>(col.type) : std::string("text");
    std::optional<std::string> format;
    if (vellkit::isText(col.cellFmt) && !std::get<std::string>(col.cellFmt).empty())
      format = std::get<std::string>(col.cellFmt);
    out.table.setCellStyle(static_cast<int>(c), type,
                           static_cast<int>(std::lround(MeasurementUnitsOrvath::XLWidthToPx(GetExportSize(col.name)))),
                           format);
    out.kinds.push_back(col.name == "Date Time" ? Cell::Seconds : type == "date" ? Cell::DateText : Cell::Text);
  }
  return out;
}

// The text of column `c` of a record (the empty text where it has none).
std::string_view cellText(const OrderedEntry& e, std::size_t c) {
  return c < e.entry.size() ? std::string_view(e.entry[c]) : std::string_view();
}

// The export's cell of a column of that kind, of a record with these seconds and
// this cell text; a text cell looks at the text given.
vellkit::SheetCell exportCell(Cell kind, std::int64_t vellsec, std::string_view cell) {
  if (kind == Cell::Seconds) return vellsec;
  // Another date column holds whole seconds as text; one that does not stays text.
  if (kind == Cell::DateText)
    if (const auto secs = vellkit::numtext::parseInt(cell)) return *secs;
  return cell;
}

// The sheet without cells: its name and one column per label with the table's
// type, number format and width, room for `cells` cells, and the header cell.
vellkit::ExcelSheet emptySheet(const vellkit::TableExport& table, std::size_t cells) {
  vellkit::ExcelSheet sheet;
  sheet.name = kReportSheetName;
  sheet.columns.reserve(table.labels.size());
  for (std::size_t c = 0; c < table.labels.size(); ++c) {
    const int key = static_cast<int>(c);
    vellkit::ExcelColumn& column = sheet.columns.emplace_back();
    if (auto t = table.cellTypes.find(key); t != table.cellTypes.end()) column.cellType = t->second;
    if (auto s = table.cellStyles.find(key); s != table.cellStyles.end()) column.cellStyle = s->second;
    column.cellWidth = GetExportSize(table.labels[c]);
    column.columnData.reserve(cells + 1);
    column.columnData.emplace_back(table.labels[c]);
  }
  return sheet;
}

}  // namespace

vellkit::TableExport exportOfRecords(const std::vector<OrderedEntry>& entries,
                                     const std::vector<ColumnInfoTuple>& columns) {
  ExportColumns cols = exportColumns(columns);
  vellkit::TableExport out = std::move(cols.table);
  out.rows.reserve(exportedRecordCount(entries));
  for (const OrderedEntry& e : entries) {
    if (e.hidden) continue;
    std::vector<CellValue>& row = out.rows.emplace_back();
    row.reserve(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const vellkit::SheetCell cell = exportCell(cols.kinds[c], e.vellsec, cellText(e, c));
      if (const auto* text = std::get_if<std::string_view>(&cell))
        row.emplace_back(std::in_place_type<std::string>, *text);
      else
        row.emplace_back(std::get<std::int64_t>(cell));
    }
  }
  return out;
}

std::size_t exportedRecordCount(const std::vector<OrderedEntry>& entries) {
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const OrderedEntry& e) { return !e.hidden; }));
}

vellkit::ExcelSheet reportSheet(const vellkit::TableExport& table, std::size_t firstRow) {
  const std::size_t first = std::min(firstRow, table.rows.size());
  vellkit::ExcelSheet sheet = emptySheet(table, table.rows.size() - first);
  for (std::size_t c = 0; c < sheet.columns.size(); ++c) {
    std::vector<CellValue>& data = sheet.columns[c].columnData;
    for (std::size_t r = first; r < table.rows.size(); ++r)
      data.push_back(c < table.rows[r].size() ? table.rows[r][c] : CellValue(std::string()));
  }
  return sheet;
}

void writeReportWorkbook(const std::string& fileName, const std::vector<OrderedEntry>& entries,
                         const std::vector<ColumnInfoTuple>& columns, std::size_t firstRow) {
  const ExportColumns cols = exportColumns(columns);
  std::vector<const OrderedEntry*> shown;
  shown.reserve(entries.size());
  for (const OrderedEntry& e : entries)
    if (!e.hidden) shown.push_back(&e);
  shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(std::min(firstRow, shown.size())));
  // Each record's cells are given together, read where they lie, record by record.
  vellkit::BuildExcelFile(fileName, emptySheet(cols.table, 0), shown.size(),
                          [&](std::size_t i, std::span<vellkit::SheetCell> into) {
                            const OrderedEntry& e = *shown[i];
                            for (std::size_t c = 0; c < into.size(); ++c)
                              into[c] = exportCell(cols.kinds[c], e.vellsec, cellText(e, c));
                          });
}

std::optional<std::size_t> firstSheetRow(std::size_t rows, const std::function<bool()>& askLastOnly) {
  if (rows <= kMaxSheetRecords) return 0;
  if (!askLastOnly()) return std::nullopt;
  return rows - kMaxSheetRecords;
}

}  // namespace orvath

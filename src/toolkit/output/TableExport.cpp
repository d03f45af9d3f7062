/*
 * Exports a table held as rows of cells to a worksheet, separated text or a PDF report. Column
 * types, widths and styles sit in maps keyed by zero-based column, and the writers fall back to
 * defaults for columns without an entry. The worksheet stores dates as serial numbers, while text
 * and PDF both go through cellText, which formats them with the column's number format. genPdf
 * reduces the table to strings and leaves the layout to create_pdf.
 */
#include "toolkit/output/TableExport.h"

#include <cmath>

#include <fmt/format.h>

#include "toolkit/locale/RegionalFormats.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/output/PdfFlow.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/NumText.h"

namespace vellkit {

namespace {

// A column without an entry counts as "text", so only other types need registering.
std::string typeOf(const TableExport& t, int c) {
  auto it = t.cellTypes.find(c);
  return it == t.cellTypes.end() ? "text" : it->second;
}

std::optional<std::int64_t> wholeSeconds(const CellValue& v) {
  return isText(v) ? numtext::parseInt(std::get<std::string>(v)) : cellAsInteger(v);
}

// The report's body style: 10 points.
const pdf::FontSpec kBody{10, false, false};

}  // namespace

// Quotes a value only when it holds the separator, a quote or a line break, and doubles inner
// quotes: a"b becomes "a""b". With ';' as separator, a comma needs no quoting.
std::string separatedValue(const std::string& text, char separator) {
  if (text.find_first_of(std::string{separator, '"', '\n', '\r'}) == std::string::npos) return text;
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// Calling it again for a column replaces the earlier settings. A "date" column needs a number
// format here, or cellText throws for its cells.
void TableExport::setCellStyle(int column, const std::string& cellType, int width,
                               const std::optional<std::string>& numFormat) {
  cellTypes[column] = cellType;
  cellWidths[column] = width;
  cellStyles[column] = txtStyleWithFormat(numFormat);
}

void TableExport::addExcelSheet(xls::Workbook& workbook, const std::string& sheetName) const {
  xls::Sheet& ws = workbook.addSheet(sheetName);
  // Sheet row of the first data row: 1 below a header, otherwise 0.
  const int first = writeHeader ? 1 : 0;
  ws.freezePanes(first, vertSplit.value_or(0));
  // The labels set the sheet's column count even when no header is written. Cells beyond them are
  // dropped, and a shorter row leaves its remaining cells unwritten.
  const int columns = static_cast<int>(labels.size());
  if (writeHeader)
    for (int c = 0; c < columns; ++c) ws.writeText(0, c, labels[static_cast<std::size_t>(c)], header_style());
  for (int c = 0; c < columns; ++c) {
    auto w = cellWidths.find(c);
    // A column without a width gets 50, which makes 50 x 37 = 1850 units.
    ws.setColumnWidth(c, (w == cellWidths.end() ? 50 : w->second) * 37);
  }
  const xls::CellFormat plain;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int sr = first + static_cast<int>(r);
    for (int c = 0; c < columns && c < static_cast<int>(rows[r].size()); ++c) {
      const CellValue& v = rows[r][static_cast<std::size_t>(c)];
      auto st = cellStyles.find(c);
      const xls::CellFormat& style = st == cellStyles.end() ? txt_style() : st->second;
      const std::string type = typeOf(*this, c);
      // Tested before the type, so an empty cell in a date or float column is accepted instead of
      // throwing. It is written in the default format, not the column's style.
      if (isNull(v) || (isText(v) && std::get<std::string>(v).empty())) {
        ws.writeText(sr, c, "", plain);
      } else if (type == "date") {
        const auto secs = wholeSeconds(v);
        if (!secs)
          throw FormatError(fmt::format("Row {}, column {}: the cell must hold a date-time, not \"{}\"", r + 1,
                                        c + 1, cellToText(v)));
        ws.writeNumber(sr, c, excelSerialOfVell(*secs), style);
      } else if (type == "float") {
        // Text is read only as a plain number here, without the decimal comma fallback that
        // SheetFiller has.
        const auto number = isText(v) ? numtext::parseReal(std::get<std::string>(v)) : cellAsReal(v);
        if (number && std::isfinite(*number))
          ws.writeNumber(sr, c, *number, style);
        else if (isReal(v))
          ws.writeText(sr, c, cellToText(v), style);  // nan and inf stay text
        else
          throw FormatError(fmt::format("Row {}, column {}: \"{}\" is not a number", r + 1, c + 1, cellToText(v)));
      } else {
        // Takes "text" and also any type name other than "date" and "float".
        ws.writeText(sr, c, cellToText(v), style);
      }
    }
  }
}

void TableExport::genExcel(const std::string& fileName) const {
  xls::Workbook wb;
  addExcelSheet(wb, "Sheet 1");
  // Reached only when every cell was accepted; a FormatError from the sheet leaves before the
  // save.
  wb.save(fileName);
}

// Null cells and columns of other types take the plain text form, so only filled date cells need a
// number format.
std::string TableExport::cellText(int column, const CellValue& value) const {
  if (typeOf(*this, column) != "date" || isNull(value)) return cellToText(value);
  auto st = cellStyles.find(column);
  // Checked before the value is parsed, so a date column without a usable format throws even for a
  // cell that holds no seconds.
  if (st == cellStyles.end() || st->second.numFormat == "General")
    throw FormatError(fmt::format("Column {} holds dates but has no number format", column + 1));
  const auto secs = wholeSeconds(value);
  // A value that isn't whole seconds is shown as it stands, where addExcelSheet would throw.
  if (!secs) return cellToText(value);
  return vellsecond::formatBrokenDown(vellsecond::vellToDatetime(*secs), excelToNative(st->second.numFormat));
}

// The whole output is built in memory and written in one go at the end, so a FormatError from
// cellText comes before the file is touched.
void TableExport::genText(const std::string& fileName, char separator) const {
  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) out += separator;
      out += separatedValue(cells[i], separator);
    }
    out += '\n';
  };
  if (writeHeader) line(labels);
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    // Runs over the row's own cells, so a row longer than the labels keeps its extra cells, unlike
    // in the worksheet.
    for (std::size_t c = 0; c < row.size(); ++c) cells.push_back(cellText(static_cast<int>(c), row[c]));
    line(cells);
  }
  writeFileAtomic(fileName, out, documentMode());
}

void TableExport::genCSV(const std::string& fileName) const { genText(fileName, ','); }

int TableExport::genPdf(const std::string& fileName, const ReportInfo& info) const {
  // The labels always come first, whatever writeHeader says, because create_pdf colours row 0 as
  // the header.
  std::vector<std::vector<std::string>> table = {labels};
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < row.size(); ++c) {
      try {
        cells.push_back(cellText(static_cast<int>(c), row[c]));
      } catch (const FormatError&) {
        // A date column without a format doesn't stop the report; its cells show their plain value
        // instead.
        cells.push_back(cellToText(row[c]));
      }
    }
    table.push_back(std::move(cells));
  }
  return create_pdf(fileName, table, info);
}

int create_pdf(const std::string& fileName, const std::vector<std::vector<std::string>>& rows,
               const ReportInfo& info) {
  pdf::PageTemplate page;
  // Sizes are in points: 792 x 612 is 11 x 8.5 inches, landscape. The half-inch margins leave 720
  // x 540.
  page.width = 792;
  page.height = 612;
  page.left = page.right = page.top = page.bottom = 36;
  page.drawFrame = true;
  pdf::Document doc(page);
  doc.setMetadata(kReportTitle, kReportAuthor);
  // Paragraphs read markup such as <b>, so each value put into one is escaped first; otherwise a
  // '<' in a name could be taken for a tag.
  auto esc = [](const std::string& t) { return pdf::escapeMarkup(t); };
  doc.emplace<pdf::Paragraph>("<b>Time Created:</b> " + esc(info.dateStr), kBody);
  doc.emplace<pdf::Paragraph>("<b>Created By:</b> " + esc(info.author) + " (" + esc(info.username) + ")", kBody);
  doc.emplace<pdf::HorizontalRule>(1.0, pdf::kBlack, 1.0, 1.0);
  doc.emplace<pdf::Paragraph>("<b>Source date time range:</b> " + esc(info.datetimeRange), kBody);
  doc.emplace<pdf::Paragraph>("<b>Template Name:</b> " + esc(info.templateName), kBody);
  for (const std::string& c : info.constraints) doc.emplace<pdf::Paragraph>(esc(c), kBody);

  std::size_t columns = 0;
  // Rows may differ in length, so the alignment list is sized by the longest one.
  for (const auto& r : rows) columns = std::max(columns, r.size());
  pdf::TableStyle style;
  style.padLeft = style.padRight = 1;
  style.padTop = style.padBottom = 2;
  const pdf::Colour grey = pdf::rgb255(128, 128, 128);
  style.grid = {0.25, grey};
  style.box = {0.25, grey};
  style.columnAlign.assign(columns, pdf::Align::Centre);
  // The guard matters for a table without cells, where back() on an empty list would be undefined.
  if (columns) style.columnAlign.back() = pdf::Align::Left;
  std::vector<pdf::TableRow> tableRows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    pdf::TableRow r;
    for (const auto& t : rows[i]) r.cells.push_back({t, false, {}, false});
    r.font = {10, false, false};
    r.height = 14.4;
    // Row 0 is pale yellow, then white and pale green take turns: row 1 is white, row 2 green.
    r.background = i == 0 ? pdf::rgb255(0xFF, 0xFF, 0xCC) : i % 2 == 0 ? pdf::rgb255(0xDD, 0xFF, 0xEE) : pdf::kWhite;
    // The last row is set to the left, but not when it is also the header, as in a table without
    // data.
    if (i + 1 == rows.size() && i > 0) r.align = pdf::Align::Left;
    tableRows.push_back(std::move(r));
  }
  doc.emplace<pdf::Table>(std::move(tableRows), style, 1);
  // A callback, since the stamp needs the total number of pages as well as the page's own. 260 mm
  // is about 737 of the 792 points across.
  doc.setPageStamps([](int pageNo, int total) {
    return std::vector<pdf::Stamp>{{fmt::format("Page {} of {}", pageNo, total), {7, false, false},
                                    260 * pdf::kPointsPerMm, 10 * pdf::kPointsPerMm}};
  });
  doc.save(fileName);
  return doc.pageCount();
}

}  // namespace vellkit

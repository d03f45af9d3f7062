/*
 * Turns column-ordered cells into a saved XLS workbook while publishing progress. Both
 * BuildExcelFile overloads pass writeWorkbook a callback that fills a sheet, and it saves once the
 * sheets are filled, so an exception from a cell skips the save. A SheetFiller first sets panes,
 * widths and formats for one sheet, then its write() turns each cell into text, a number or a date
 * serial by the column's kind. The second overload also pulls further rows from a callback, so
 * they need not be held in memory together.
 */
#include "toolkit/output/SpreadsheetWriter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace vellkit {

namespace {

// Serial day of 2000-01-01, the time base's zero.
constexpr double kSerialOfVellEpoch = 36526.0;

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last in
  // the shifted year. 2000-01-01 becomes year 1999, day 306 counted from March 1, and gives 10957.
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is lowered by 399 first to land in the
  // right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Replaces only the first "%s"; a pattern without one comes back unchanged.
std::string fillName(std::string pattern, const std::string& value) {
  const auto at = pattern.find("%s");
  if (at != std::string::npos) pattern.replace(at, 2, value);
  return pattern;
}

bool languageUsesDecimalComma() { return vellLocale().getLanguageCode() != "en"; }

// The plain form is tried first in every language, and the decimal comma only when that fails, so
// a text the plain parser accepts means the same number everywhere.
std::optional<double> readFloat(std::string_view text) {
  if (auto v = numtext::parseReal(text)) return v;
  if (languageUsesDecimalComma()) return numtext::parseRealDecimalComma(text);
  return std::nullopt;
}

// Null gives no value, as does a text that parseInt rejects; callers must test the result.
std::optional<std::int64_t> wholeSeconds(const SheetCell& v) {
  if (const auto* s = std::get_if<std::string_view>(&v)) return numtext::parseInt(*s);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return cellAsInteger(*d);
  return std::nullopt;
}

// cellToText of the cell.
std::string textOf(const SheetCell& v) {
  if (const auto* s = std::get_if<std::string_view>(&v)) return std::string(*s);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return numtext::formatInt(*i);
  if (const auto* d = std::get_if<double>(&v)) return numtext::formatReal(*d);
  return {};
}

}  // namespace

// Built on the first call and shared from then on, so the reference stays valid as a default
// argument and for callers that keep it.
const xls::CellFormat& header_style() {
  static const xls::CellFormat f = [] {
    xls::CellFormat h;
    h.bold = true;
    h.solidFill = true;
    h.patternFore = xls::kColourGrey25;
    h.patternBack = xls::kColourRed;
    h.wrap = true;
    h.hAlign = xls::HAlign::Centre;
    h.vAlign = xls::VAlign::Centre;
    h.left = h.right = h.top = h.bottom = xls::Line::Thin;
    return h;
  }();
  return f;
}

const xls::CellFormat& txt_style() {
  static const xls::CellFormat f = [] {
    xls::CellFormat t;
    t.wrap = true;
    t.hAlign = xls::HAlign::Centre;
    t.vAlign = xls::VAlign::Centre;
    t.left = t.right = xls::Line::Thin;
    return t;
  }();
  return f;
}

// Works on a copy, so the shared txt_style is not changed. A missing or empty format leaves its
// number format alone.
xls::CellFormat txtStyleWithFormat(const std::optional<std::string>& numFormat) {
  xls::CellFormat f = txt_style();
  if (numFormat && !numFormat->empty()) f.numFormat = *numFormat;
  return f;
}

// The text alternative is a view into v, so v must outlive the result and stay unmodified while it
// is used.
SheetCell sheetCell(const CellValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return std::string_view(*s);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return CellNull{};
}

// Goes through the calendar fields: whole days since 2000-01-01 plus the time of day as a
// fraction. 2000-01-02 06:00:00 gives 36526 + 1 + 21600 / 86400 = 36527.25.
double excelSerialOfVell(std::int64_t vellsec) {
  const vellsecond::BrokenDownTime t = vellsecond::vellToDatetime(vellsec);
  const std::int64_t days = daysFromCivil(t.year, static_cast<unsigned>(t.month),
                                          static_cast<unsigned>(t.day)) -
                            daysFromCivil(2000, 1, 1);
  const int seconds = t.hour * 3600 + t.minute * 60 + t.second;
  return kSerialOfVellEpoch + static_cast<double>(days) + seconds / 86400.0;
}

namespace {

// How the cells of one column are written.
enum class ColumnKind { Text, Float, Date };

// A sheet being filled as ExcelSheet::genSheet says: its panes, widths and
// formats set up front (the header's first, then each column's, as a fill
// column by column registers them), then each cell written by its column's rule.
class SheetFiller {
 public:
  // `cells` is the expected cell count and serves only to reserve room. An unknown column type
  // throws here, before a cell is written.
  SheetFiller(const ExcelSheet& sheet, xls::Sheet& ws, const xls::CellFormat& headerStyle, std::size_t cells)
      : sheet_(sheet), ws_(ws) {
    ws.freezePanes(sheet.numHeaderRows, 0);
    for (std::size_t c = 0; c < sheet.columns.size(); ++c) {
      const auto& w = sheet.columns[c].cellWidth;
      // A missing, zero or negative width leaves the column alone. The product is cut to a whole
      // number: 12.5 characters give 3750 units.
      if (w && *w > 0) ws.setColumnWidth(static_cast<int>(c), static_cast<int>(*w * 300));
    }
    headerId_ = ws.formatId(headerStyle);
    ws.reserve(cells);
    for (std::size_t c = 0; c < sheet.columns.size(); ++c) {
      const ExcelColumn& col = sheet.columns[c];
      if (col.cellType != "text" && col.cellType != "float" && col.cellType != "date")
        throw VellError(fmt::format("Column {} of sheet \"{}\" has the unknown cell type \"{}\"", c + 1,
                                    sheet.name, col.cellType));
      // Registered once per column, so a cell is not compared with every format.
      styles_.push_back(ws.formatId(col.cellStyle));
      // The check above has left only three names, so the last branch can only be "date".
      kinds_.push_back(col.cellType == "text" ? ColumnKind::Text
                       : col.cellType == "float" ? ColumnKind::Float
                                                 : ColumnKind::Date);
    }
  }

  // Writes the cell of row r of column c.
  void write(std::size_t c, std::size_t r, const SheetCell& v) {
    const int ri = static_cast<int>(r), ci = static_cast<int>(c);
    const xls::FormatId style = styles_[c];
    const std::string_view* text = std::get_if<std::string_view>(&v);
    // Tested before the column's kind, so a header over a float or date column is still written as
    // text, in the header format. With one header row this is row 0 only.
    if (ri < sheet_.numHeaderRows) {
      if (text)
        ws_.writeText(ri, ci, *text, headerId_);
      else
        ws_.writeText(ri, ci, textOf(v), headerId_);
      return;
    }
    switch (kinds_[c]) {
      case ColumnKind::Text:
        // A text that can't be written costs only its own cell; the rest of the sheet goes on.
        try {
          if (text)
            ws_.writeText(ri, ci, *text, style);
          else
            ws_.writeText(ri, ci, textOf(v), style);
        } catch (const xls::UnwritableText&) {
          ws_.writeText(ri, ci, "???", style);
        }
        return;
      case ColumnKind::Float: {
        std::optional<double> number;
        if (const auto* i = std::get_if<std::int64_t>(&v))
          number = static_cast<double>(*i);
        else if (const auto* d = std::get_if<double>(&v))
          number = *d;
        else if (text)
          number = readFloat(*text);
        // Parsing may succeed and still give NaN or infinity, so both go the text way below, as
        // does a cell without a number.
        if (number && std::isfinite(*number)) {
          ws_.writeNumber(ri, ci, *number, style);
          return;
        }
        const std::string shown = textOf(v);
        // A null cell is expected in a number column, so it becomes empty text without a log line.
        if (!std::holds_alternative<CellNull>(v)) printItems({fmt::format("{}({}) is not a float", shown, -1)});
        try {
          ws_.writeText(ri, ci, shown, style);
        } catch (const xls::UnwritableText&) {
          ws_.writeText(ri, ci, "???", style);
        }
        return;
      }
      case ColumnKind::Date: {
        const auto secs = wholeSeconds(v);
        if (!secs)
          throw FormatError(fmt::format(
              "Row {}, column {} of sheet \"{}\": the cell must hold a date-time, not \"{}\"", r + 1, c + 1,
              sheet_.name, textOf(v)));
        ws_.writeNumber(ri, ci, excelSerialOfVell(*secs), style);
        return;
      }
    }
  }

 private:
  // Held by reference, so the sheet description and the worksheet must both outlive the filler.
  const ExcelSheet& sheet_;
  xls::Sheet& ws_;
  xls::FormatId headerId_;
  // Runs parallel to kinds_: both get one entry per column in the constructor and are indexed by
  // column in write().
  std::vector<xls::FormatId> styles_;
  std::vector<ColumnKind> kinds_;
};

// Header cells are included, and columns may differ in length.
std::size_t ownCells(const ExcelSheet& sheet) {
  std::size_t cells = 0;
  for (const ExcelColumn& col : sheet.columns) cells += col.columnData.size();
  return cells;
}

// Writes the sheet's own cells, column by column.
void writeOwnCells(const ExcelSheet& sheet, SheetFiller& fill) {
  // Each column stops at its own end, so a shorter one simply leaves its lower rows unwritten.
  for (std::size_t c = 0; c < sheet.columns.size(); ++c)
    for (std::size_t r = 0; r < sheet.columns[c].columnData.size(); ++r)
      fill.write(c, r, sheetCell(sheet.columns[c].columnData[r]));
}

// Builds and saves the workbook of `n` sheets with their progress; `fill(i, ws)`
// fills sheet i, named `name(i)`.
template <typename NameOf, typename Fill>
bool writeWorkbook(const std::string& fileName, std::size_t n, double progressStart, NameOf name, Fill fill) {
  xls::Workbook wb;
  // Filling sheets takes the span from progressStart to 95. From 35 with three sheets, the
  // messages carry 35, 55 and 75.
  const double range = 95 - progressStart;
  for (std::size_t i = 0; i < n; ++i) {
    // Published before the sheet is filled, so a failure leaves the name of the sheet at fault on
    // display. The name is translated for the message only; the worksheet gets it as given. With
    // no sheets the loop is skipped and nothing is divided by zero.
    publishStatus(progressStart + (static_cast<double>(i) / static_cast<double>(n)) * range,
                  fillName(_("Adding Sheet \"%s\"..."), _(name(i))));
    fill(i, wb.addSheet(name(i)));
  }
  publishStatus(95, _("Writing file..."));
  wb.save(fileName);
  publishStatus(100, _("Cleaning up..."));
  publishReady();
  return true;
}

}  // namespace

void ExcelSheet::genSheet(xls::Sheet& ws, const xls::CellFormat& headerStyle) const {
  SheetFiller fill(*this, ws, headerStyle, ownCells(*this));
  writeOwnCells(*this, fill);
}

bool BuildExcelFile(const std::string& fileName, const std::vector<ExcelSheet>& sheets,
                    const xls::CellFormat& headerStyle, double progressStart) {
  // The explicit reference return type keeps the lambda from returning a copy of the name.
  return writeWorkbook(
      fileName, sheets.size(), progressStart, [&](std::size_t i) -> const std::string& { return sheets[i].name; },
      [&](std::size_t i, xls::Sheet& ws) { sheets[i].genSheet(ws, headerStyle); });
}

bool BuildExcelFile(const std::string& fileName, const ExcelSheet& sheet, std::size_t moreRows,
                    const SheetRows& rows, const xls::CellFormat& headerStyle, double progressStart) {
  return writeWorkbook(
      fileName, 1, progressStart, [&](std::size_t) -> const std::string& { return sheet.name; },
      [&](std::size_t, xls::Sheet& ws) {
        const std::size_t n = sheet.columns.size();
        // Reserves for the sheet's own cells and the streamed ones together.
        SheetFiller fill(sheet, ws, headerStyle, ownCells(sheet) + n * moreRows);
        // Row by row, each row's cells read together, and the file as of a fill
        // column by column.
        ws.beginColumnOrder();
        writeOwnCells(sheet, fill);
        // One buffer serves every row. An entry that `rows` leaves unset would repeat the previous
        // row's cell, so it must set all n.
        std::vector<SheetCell> row(n);
        for (std::size_t i = 0; i < moreRows; ++i) {
          rows(i, row);
          // Streamed cells continue below the column's own: with one header cell, i = 4 lands in
          // row 5. Texts are written here before the next `rows` call may invalidate them.
          for (std::size_t c = 0; c < n; ++c) fill.write(c, sheet.columns[c].columnData.size() + i, row[c]);
        }
        // Closes the span opened by beginColumnOrder before the workbook is saved. An exception
        // from `rows` or a cell skips it, but then the save is skipped too.
        ws.endColumnOrder();
      });
}

}  // namespace vellkit

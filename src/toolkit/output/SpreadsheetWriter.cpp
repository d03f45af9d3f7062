#include "toolkit/output/SpreadsheetWriter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/net/StatusMessage.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace vellkit {

namespace {

// Serial day of 2000-01-01, the time base's zero.
constexpr double kSerialOfVellEpoch = 36526.0;

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string fillName(std::string pattern, const std::string& value) {
  const auto at = pattern.find("%s");
  if (at != std::string::npos) pattern.replace(at, 2, value);
  return pattern;
}

bool languageUsesDecimalComma() { return vellLocale().getLanguageCode() != "en"; }

std::optional<double> readFloat(std::string_view text) {
  if (auto v = numtext::parseReal(text)) return v;
  if (languageUsesDecimalComma()) return numtext::parseRealDecimalComma(text);
  return std::nullopt;
}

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

xls::CellFormat txtStyleWithFormat(const std::optional<std::string>& numFormat) {
  xls::CellFormat f = txt_style();
  if (numFormat && !numFormat->empty()) f.numFormat = *numFormat;
  return f;
}

SheetCell sheetCell(const CellValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return std::string_view(*s);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return CellNull{};
}

double excelSerialOfVell(std::int64_t vellsec) {
  const vellsecond::BrokenDownTime t = vellsecond::vellToDatetime(vellsec);
  const std::int64_t days = daysFromCivil(t.year, static_cast<unsigned>(t.month),
                                          static_cast<unsigned>(t.day)) -
                            daysFromCivil(2000, 1, 1);
  const int seconds = t.hour * 3600 + t.minute * 60 + t.second;
  return kSerialOfVellEpoch + static_cast<double>(days) + seconds / 86400.0;
}

namespace {

// Fills a workbook sheet as ExcelSheet::genSheet says, column `c` holding
// `rowsOf(c)` cells that `cellAt(c, r)` gives (as a SheetCell).
template <typename RowsOf, typename CellAt>
void fillSheet(const ExcelSheet& sheet, xls::Sheet& ws, const xls::CellFormat& headerStyle, RowsOf rowsOf,
               CellAt cellAt) {
  const auto& columns = sheet.columns;
  const int numHeaderRows = sheet.numHeaderRows;
  ws.freezePanes(numHeaderRows, 0);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto& w = columns[c].cellWidth;
    if (w && *w > 0) ws.setColumnWidth(static_cast<int>(c), static_cast<int>(*w * 300));
  }
  const xls::FormatId headerId = ws.formatId(headerStyle);
  std::size_t cells = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) cells += rowsOf(c);
  ws.reserve(cells);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const ExcelColumn& col = columns[c];
    const int ci = static_cast<int>(c);
    // Registered once per column, so a cell is not compared with every format.
    const xls::FormatId style = ws.formatId(col.cellStyle);
    const bool isTextColumn = col.cellType == "text", isFloatColumn = col.cellType == "float";
    if (col.cellType != "text" && col.cellType != "float" && col.cellType != "date")
      throw VellError(fmt::format("Column {} of sheet \"{}\" has the unknown cell type \"{}\"", c + 1,
                                  sheet.name, col.cellType));
    const std::size_t rows = rowsOf(c);
    for (std::size_t r = 0; r < rows; ++r) {
      const int ri = static_cast<int>(r);
      const SheetCell v = cellAt(c, r);
      const std::string_view* text = std::get_if<std::string_view>(&v);
      if (ri < numHeaderRows) {
        if (text)
          ws.writeText(ri, ci, *text, headerId);
        else
          ws.writeText(ri, ci, textOf(v), headerId);
      } else if (isTextColumn) {
        try {
          if (text)
            ws.writeText(ri, ci, *text, style);
          else
            ws.writeText(ri, ci, textOf(v), style);
        } catch (const xls::UnwritableText&) {
          ws.writeText(ri, ci, "???", style);
        }
      } else if (isFloatColumn) {
        std::optional<double> number;
        if (const auto* i = std::get_if<std::int64_t>(&v))
          number = static_cast<double>(*i);
        else if (const auto* d = std::get_if<double>(&v))
          number = *d;
        else if (text)
          number = readFloat(*text);
        if (number && std::isfinite(*number)) {
          ws.writeNumber(ri, ci, *number, style);
        } else {
          const std::string text = textOf(v);
          if (!std::holds_alternative<CellNull>(v)) printItems({fmt::format("{}({}) is not a float", text, -1)});
          try {
            ws.writeText(ri, ci, text, style);
          } catch (const xls::UnwritableText&) {
            ws.writeText(ri, ci, "???", style);
          }
        }
      } else {
        const auto secs = wholeSeconds(v);
        if (!secs)
          throw FormatError(fmt::format(
              "Row {}, column {} of sheet \"{}\": the cell must hold a date-time, not \"{}\"", r + 1,
              c + 1, sheet.name, textOf(v)));
        ws.writeNumber(ri, ci, excelSerialOfVell(*secs), style);
      }
    }
  }
}

// Builds and saves the workbook of `n` sheets with their progress; `fill(i, ws)`
// fills sheet i, named `name(i)`.
template <typename NameOf, typename Fill>
bool writeWorkbook(const std::string& fileName, std::size_t n, double progressStart, NameOf name, Fill fill) {
  xls::Workbook wb;
  const double range = 95 - progressStart;
  for (std::size_t i = 0; i < n; ++i) {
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
  fillSheet(
      *this, ws, headerStyle, [this](std::size_t c) { return columns[c].columnData.size(); },
      [this](std::size_t c, std::size_t r) { return sheetCell(columns[c].columnData[r]); });
}

bool BuildExcelFile(const std::string& fileName, const std::vector<ExcelSheet>& sheets,
                    const xls::CellFormat& headerStyle, double progressStart) {
  return writeWorkbook(
      fileName, sheets.size(), progressStart, [&](std::size_t i) -> const std::string& { return sheets[i].name; },
      [&](std::size_t i, xls::Sheet& ws) { sheets[i].genSheet(ws, headerStyle); });
}

bool BuildExcelFile(const std::string& fileName, const ExcelSheet& sheet, std::size_t moreRows,
                    const SheetCells& cells, const xls::CellFormat& headerStyle, double progressStart) {
  return writeWorkbook(
      fileName, 1, progressStart, [&](std::size_t) -> const std::string& { return sheet.name; },
      [&](std::size_t, xls::Sheet& ws) {
        // The cells are asked for a batch at a time, each batch reusing the room of the last.
        std::vector<SheetCell> batch(std::min<std::size_t>(moreRows, 1024));
        std::size_t batchColumn = 0, batchStart = 0, batchSize = 0;
        fillSheet(
            sheet, ws, headerStyle, [&](std::size_t c) { return sheet.columns[c].columnData.size() + moreRows; },
            [&](std::size_t c, std::size_t r) {
              const auto& own = sheet.columns[c].columnData;
              if (r < own.size()) return sheetCell(own[r]);
              const std::size_t i = r - own.size();
              if (c != batchColumn || i < batchStart || i >= batchStart + batchSize) {
                batchColumn = c;
                batchStart = i;
                batchSize = std::min(batch.size(), moreRows - i);
                cells(c, i, std::span<SheetCell>(batch.data(), batchSize));
              }
              return batch[i - batchStart];
            });
      });
}

}  // namespace vellkit

#include "toolkit/output/SpreadsheetWriter.h"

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

std::optional<double> readFloat(const std::string& text) {
  if (auto v = numtext::parseReal(text)) return v;
  if (languageUsesDecimalComma()) return numtext::parseRealDecimalComma(text);
  return std::nullopt;
}

std::optional<std::int64_t> wholeSeconds(const CellValue& v) {
  if (isText(v)) return numtext::parseInt(std::get<std::string>(v));
  return cellAsInteger(v);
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

double excelSerialOfVell(std::int64_t vellsec) {
  const vellsecond::BrokenDownTime t = vellsecond::vellToDatetime(vellsec);
  const std::int64_t days = daysFromCivil(t.year, static_cast<unsigned>(t.month),
                                          static_cast<unsigned>(t.day)) -
                            daysFromCivil(2000, 1, 1);
  const int seconds = t.hour * 3600 + t.minute * 60 + t.second;
  return kSerialOfVellEpoch + static_cast<double>(days) + seconds / 86400.0;
}

void ExcelSheet::genSheet(xls::Sheet& ws, const xls::CellFormat& headerStyle) const {
  ws.freezePanes(numHeaderRows, 0);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto& w = columns[c].cellWidth;
    if (w && *w > 0) ws.setColumnWidth(static_cast<int>(c), static_cast<int>(*w * 300));
  }
  const xls::FormatId headerId = ws.formatId(headerStyle);
  std::size_t cells = 0;
  for (const auto& col : columns) cells += col.columnData.size();
  ws.reserve(cells);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const ExcelColumn& col = columns[c];
    const int ci = static_cast<int>(c);
    // Registered once per column, so a cell is not compared with every format.
    const xls::FormatId style = ws.formatId(col.cellStyle);
    const bool isTextColumn = col.cellType == "text", isFloatColumn = col.cellType == "float";
    if (col.cellType != "text" && col.cellType != "float" && col.cellType != "date")
      throw VellError(fmt::format("Column {} of sheet \"{}\" has the unknown cell type \"{}\"", c + 1,
                                  name, col.cellType));
    for (std::size_t r = 0; r < col.columnData.size(); ++r) {
      const int ri = static_cast<int>(r);
      const CellValue& v = col.columnData[r];
      if (ri < numHeaderRows) {
        ws.writeText(ri, ci, cellToText(v), headerId);
      } else if (isTextColumn) {
        try {
          if (isText(v))
            ws.writeText(ri, ci, std::get<std::string>(v), style);
          else
            ws.writeText(ri, ci, cellToText(v), style);
        } catch (const xls::UnwritableText&) {
          ws.writeText(ri, ci, "???", style);
        }
      } else if (isFloatColumn) {
        std::optional<double> number;
        if (isInteger(v) || isReal(v))
          number = *cellAsReal(v);
        else if (isText(v))
          number = readFloat(std::get<std::string>(v));
        if (number && std::isfinite(*number)) {
          ws.writeNumber(ri, ci, *number, style);
        } else {
          const std::string text = cellToText(v);
          if (!isNull(v)) printItems({fmt::format("{}({}) is not a float", text, -1)});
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
              c + 1, name, cellToText(v)));
        ws.writeNumber(ri, ci, excelSerialOfVell(*secs), style);
      }
    }
  }
}

bool BuildExcelFile(const std::string& fileName, const std::vector<ExcelSheet>& sheets,
                    const xls::CellFormat& headerStyle, double progressStart) {
  xls::Workbook wb;
  const double range = 95 - progressStart;
  const double n = static_cast<double>(sheets.size());
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    publishStatus(progressStart + (static_cast<double>(i) / n) * range,
                  fillName(_("Adding Sheet \"%s\"..."), _(sheets[i].name)));
    sheets[i].genSheet(wb.addSheet(sheets[i].name), headerStyle);
  }
  publishStatus(95, _("Writing file..."));
  wb.save(fileName);
  publishStatus(100, _("Cleaning up..."));
  publishReady();
  return true;
}

}  // namespace vellkit

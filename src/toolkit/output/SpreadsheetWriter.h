#pragma once
// Column-ordered data written as an XLS workbook: one sheet per ExcelSheet, the
// header rows frozen in a grey bold style, and typed data cells (text, number,
// date with a number format) in a bordered, centred style. Progress goes out on
// the "publishStatus" topic.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/model/CellValue.h"
#include "toolkit/output/XlsWriter.h"

namespace vellkit {

/// Header cells: Arial bold, solid grey 25 % fill over red, wrapped, centred, thin
/// borders all round.
const xls::CellFormat& header_style();
/// Data cells: Arial, wrapped, centred, thin borders left and right.
const xls::CellFormat& txt_style();
/// txt_style with a number format (none keeps "General").
xls::CellFormat txtStyleWithFormat(const std::optional<std::string>& numFormat);

/// One column: its values with the header first.
struct ExcelColumn {
  std::vector<CellValue> columnData;
  std::string cellType = "text";  ///< "text", "float" or "date"
  xls::CellFormat cellStyle = txt_style();
  std::optional<double> cellWidth;  ///< in characters; nothing or 0 keeps the default width
};

/// One worksheet.
struct ExcelSheet {
  std::string name;
  std::vector<ExcelColumn> columns;
  int numHeaderRows = 1;

  /// Fills a workbook sheet: panes frozen below the header rows, column widths of
  /// width x 300 units, the header cells in the header style and the data cells by
  /// the column's type:
  /// - "text": as text; a text that is not valid UTF-8 becomes "???";
  /// - "float": a number, read from a text as a plain decimal number or else with
  ///   the language's decimal comma; a text that is no finite number is logged and
  ///   written as text, so a number cell never holds NaN or infinity;
  /// - "date": a whole number of time-base seconds, written as the date-time's
  ///   serial day number (time base 0 is 36526.0, 2000-01-01 00:00:00).
  /// An empty cell of a number column is an empty text. Throws FormatError naming
  /// the cell for a date cell that holds no whole number, and VellError for a
  /// column type it does not know or data beyond the format's limits.
  void genSheet(xls::Sheet& ws, const xls::CellFormat& headerStyle = header_style()) const;
};

/// The serial day number of a time-base value in the 1900 date system.
double excelSerialOfVell(std::int64_t vellsec);

/// Writes the workbook, replacing any file at the path, and publishes its progress:
/// for sheet i of n, [s + (i / n) x (95 - s), "Adding Sheet "name"..."], then
/// [95, "Writing file..."], [100, "Cleaning up..."] and [0, "Ready"]. Returns true.
/// On an error the status stays at the last progress message and no file is written.
bool BuildExcelFile(const std::string& fileName, const std::vector<ExcelSheet>& sheets,
                    const xls::CellFormat& headerStyle = header_style(), double progressStart = 0);

/// A cell as the writer reads it: a text is looked at where it lies.
using SheetCell = std::variant<CellNull, std::int64_t, double, std::string_view>;
/// The SheetCell of a value (a text looking at the value's own).
SheetCell sheetCell(const CellValue& v);

/// The cells of the rows that follow each column's own: rows(i, into) sets
/// into[c] to cell i after those of column c, for every column c; a text it gives
/// need stay in place only until the next call (the writer has taken it by then).
using SheetRows = std::function<void(std::size_t index, std::span<SheetCell> into)>;

/// BuildExcelFile of the one sheet as if each of its columns held, after its own
/// cells, the `moreRows` cells that `rows` gives a row at a time: the same file,
/// without the cells held all at once, each row's cells asked for together.
bool BuildExcelFile(const std::string& fileName, const ExcelSheet& sheet, std::size_t moreRows,
                    const SheetRows& rows, const xls::CellFormat& headerStyle = header_style(),
                    double progressStart = 0);

}  // namespace vellkit

#pragma once
// A table written to files without the grid: tab- or comma-separated text, a
// one-sheet workbook with per-column types, widths and number formats, and a
// landscape PDF report with a block of report information above a striped table.
//
// Exporting never changes the table: date cells are turned into text for the
// text files only, so a later export of the same table still finds its dates.
// Separated text quotes every value that holds the separator, a quote or a line
// break, so a value never shifts or splits the columns.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/model/CellValue.h"
#include "toolkit/output/SpreadsheetWriter.h"

namespace vellkit {

/// The report information printed above the table; every field may stay empty.
struct ReportInfo {
  std::string dateStr;
  std::string author;
  std::string username;
  std::string templateName;
  std::string datetimeRange;
  std::vector<std::string> constraints;
};

/// Fixed document information of the reports.
inline constexpr const char* kReportTitle = "Table Report";
inline constexpr const char* kReportAuthor = "Vellkit";

/// Writes the report: the information paragraphs, a rule, and a table of the rows
/// (the header row first) on US Letter landscape pages numbered "Page i of N".
/// Returns the number of pages.
int create_pdf(const std::string& fileName, const std::vector<std::vector<std::string>>& rows,
               const ReportInfo& info = {});

/// The export side of a table: its labels, rows and per-column settings.
struct TableExport {
  std::vector<std::string> labels;
  std::vector<std::vector<CellValue>> rows;
  std::map<int, std::string> cellTypes;  ///< "text" (default), "float" or "date"
  std::map<int, int> cellWidths;         ///< pixels (default 50)
  std::map<int, xls::CellFormat> cellStyles;  ///< default txt_style
  std::optional<int> vertSplit;
  bool writeHeader = true;

  /// The type, width and number format of a column.
  void setCellStyle(int column, const std::string& cellType, int width,
                    const std::optional<std::string>& numFormat = std::nullopt);
  /// Adds and fills one sheet: header row (when writeHeader) frozen, widths of
  /// pixels x 37 units, only the labelled columns. A "date" cell must hold whole
  /// time-base seconds, a "float" cell a number (a value that is not finite is
  /// written as text); anything else throws FormatError naming the cell.
  void addExcelSheet(xls::Workbook& workbook, const std::string& sheetName) const;
  /// A workbook with the one sheet "Sheet 1".
  void genExcel(const std::string& fileName) const;
  /// Separated UTF-8 text, one line per row; date cells as text in the pattern of
  /// the column's number format (a date column without one throws FormatError).
  void genText(const std::string& fileName, char separator = '\t') const;
  void genCSV(const std::string& fileName) const;
  /// The labels and the rows through create_pdf.
  int genPdf(const std::string& fileName, const ReportInfo& info = {}) const;

  /// The text of one cell as the text files write it.
  std::string cellText(int column, const CellValue& value) const;
};

/// One value of separated text, quoted when it holds the separator, a quote or a
/// line break (quotes doubled inside).
std::string separatedValue(const std::string& text, char separator);

}  // namespace vellkit

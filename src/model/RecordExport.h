#pragma once
// The table export's side of the record model: which records and columns an
// export writes, with which cell types, number formats and widths. Every export
// form (the spreadsheet, the comma-separated text) takes them from the same
// column and cell rules (exportOfRecords, or writeReportWorkbook for the
// spreadsheet written straight from the records), so none restates the columns,
// formats or left-out records.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/OrvathDatabase.h"
#include "model/RecordTypes.h"
#include "toolkit/output/SpreadsheetWriter.h"
#include "toolkit/output/TableExport.h"

namespace orvath {

/// The most records a spreadsheet export writes (the sheet's rows less the header
/// and the rows the writer keeps free).
inline constexpr std::size_t kMaxSheetRecords = 65531;

/// The name of the export's spreadsheet.
inline constexpr const char* kReportSheetName = "OrvathReport";

/// The writers of a table export.
enum class ExportKind { Pdf, Spreadsheet, Text };

/// One type of the export's save dialog.
struct ExportType {
  ExportKind kind;
  std::string label;      ///< translated
  std::string extension;  ///< with its point
};

/// The save dialog's types in order: "Part 11 Report" (".pdf", the compliance
/// edition only), "Excel Document(**Not Part11 Compatible!)" (".xls") and "Comma
/// Separated Values" (".csv").
std::vector<ExportType> exportTypes(bool withPdf);

/// The type a save-dialog answer chose: the one at `position`; without a position
/// inside the list, the one whose extension the name ends with in any letter
/// case, else the spreadsheet. The writer and the file's extension follow it.
const ExportType& chosenExportType(const std::vector<ExportType>& types, const std::string& name,
                                   std::optional<int> position);

/// Spreadsheet width of the default column with that name, else 10.8.
double GetExportSize(const std::string& col_name);

/// The export side of the records: labels = the visible columns' names in display
/// order; one row per record not marked hidden (the records' order kept), its
/// cells as stored, the "Date Time" cell as the record's whole seconds; per column
/// its catalogue cell type and spreadsheet number format.
vellkit::TableExport exportOfRecords(const std::vector<OrderedEntry>& entries,
                                     const std::vector<ColumnInfoTuple>& columns);

/// The number of rows exportOfRecords gives: the records not marked hidden.
std::size_t exportedRecordCount(const std::vector<OrderedEntry>& entries);

/// The spreadsheet of an export: the sheet "OrvathReport", one column per label
/// with the export's type and number format and the width GetExportSize of its
/// name; the header, then the cells of rows `firstRow` on.
vellkit::ExcelSheet reportSheet(const vellkit::TableExport& table, std::size_t firstRow = 0);
/// Writes the workbook `fileName` of reportSheet(exportOfRecords(entries,
/// columns), firstRow), byte for byte, making the cells of each record in turn as
/// the writer reaches it instead of holding a copy of every cell.
void writeReportWorkbook(const std::string& fileName, const std::vector<OrderedEntry>& entries,
                         const std::vector<ColumnInfoTuple>& columns, std::size_t firstRow = 0);

/// The first row a spreadsheet export writes: 0 when the rows fit; otherwise
/// `askLastOnly` is asked once whether only the last kMaxSheetRecords rows are
/// to be written: yes gives the first of them, no gives nothing (write nothing).
std::optional<std::size_t> firstSheetRow(std::size_t rows, const std::function<bool()>& askLastOnly);

}  // namespace orvath

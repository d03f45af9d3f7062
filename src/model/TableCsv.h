#pragma once
// The text form of a table export: the "excel" dialect of comma-separated values
// (a field quoted only when it needs it, quotes doubled, lines ended by CR LF) in
// Latin-1. The "Date Time" cell is written as "%Y-%b-%d %H:%M:%S" with English month
// names whatever the program's language, so the file reads back in every language.
//
// A spreadsheet that opens the file runs a cell beginning with "=", "+", "-" or "@"
// as a formula (some skip a tab or carriage return before the mark), so a text
// beginning with one of these six characters is written with an apostrophe in
// front, the usual mark of a text cell. A number such as "-28.5" is no formula: a
// spreadsheet reads it as the number it is, so number texts stay as they are. A
// text that begins with an apostrophe gets one more, so the program's import,
// which takes exactly that apostrophe off, reads every text back as it was.
#include <string>
#include <vector>

#include "toolkit/model/CellValue.h"

namespace orvath {

/// `text` as the file writes it: with an apostrophe in front when a spreadsheet
/// would take it for a formula or when it begins with an apostrophe.
std::string spreadsheetSafeText(std::string text);
/// The text of a field of the file: `field` without the apostrophe that
/// spreadsheetSafeText put in front (any other text as it is).
std::string textFromSpreadsheetSafe(std::string field);

/// The file's bytes: the header line of `columns`, then one line per row of cells in
/// the same order, each text through spreadsheetSafeText. Throws
/// vellkit::FormatError naming the record (counted from 1) and the column when a
/// cell has no Latin-1 form or a "Date Time" cell is not a whole number, and when
/// the import could not read the file back: more than kMaxImportColumns columns,
/// or a line longer than kMaxImportLineBytes.
std::string recordsCsvText(const std::vector<std::string>& columns,
                           const std::vector<std::vector<vellkit::CellValue>>& rows);

/// Writes recordsCsvText to `fileName`, replacing it whole; on an error nothing is
/// written and an earlier file stays as it was.
void writeRecordsCsv(const std::string& fileName, const std::vector<std::string>& columns,
                     const std::vector<std::vector<vellkit::CellValue>>& rows);

}  // namespace orvath

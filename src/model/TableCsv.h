#pragma once
// The text form of a table export: the "excel" dialect of comma-separated values
// (a field quoted only when it needs it, quotes doubled, lines ended by CR LF) in
// Latin-1. The "Date Time" cell is written as "%Y-%b-%d %H:%M:%S" with English month
// names whatever the program's language, so the file reads back in every language.
#include <string>
#include <vector>

#include "toolkit/model/CellValue.h"

namespace orvath {

/// The file's bytes: the header line of `columns`, then one line per row of cells in
/// the same order. Throws vellkit::FormatError naming the record (counted from 1)
/// and the column when a cell has no Latin-1 form or a "Date Time" cell is not a
/// whole number.
std::string recordsCsvText(const std::vector<std::string>& columns,
                           const std::vector<std::vector<vellkit::CellValue>>& rows);

/// Writes recordsCsvText to `fileName`, replacing it whole; on an error nothing is
/// written and an earlier file stays as it was.
void writeRecordsCsv(const std::string& fileName, const std::vector<std::string>& columns,
                     const std::vector<std::vector<vellkit::CellValue>>& rows);

}  // namespace orvath

#include "model/TableCsv.h"

#include <fmt/format.h>

#include "toolkit/locale/CalendarNames.h"
#include "toolkit/locale/FixBadUnicode.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/output/TableExport.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"

namespace orvath {
namespace {

using vellkit::CellValue;
using vellkit::FormatError;

// A record is named by its place in the export, its column by its name.
std::string cellName(std::size_t record, const std::string& column) {
  return fmt::format("Record {}, column \"{}\"", record, column);
}

std::string toLatin1(const std::string& utf8, const std::string& where) {
  std::string out;
  out.reserve(utf8.size());
  for (char32_t c : vellkit::textrepair::decodeUtf8Lossy(utf8)) {
    if (c > 0xFF)
      throw FormatError(fmt::format("{}: \"{}\" holds a character that Latin-1 cannot write; nothing was exported",
                                    where, utf8));
    out += static_cast<char>(static_cast<unsigned char>(c));
  }
  return out;
}

std::string dateTimeText(const CellValue& v, std::size_t record, const std::string& column) {
  const auto secs = vellkit::isInteger(v) ? std::optional(std::get<std::int64_t>(v)) : std::nullopt;
  if (!secs)
    throw FormatError(fmt::format("{}: the Date Time \"{}\" is not a whole number; nothing was exported",
                                  cellName(record, column), vellkit::cellToText(v)));
  return vellkit::vellsecond::formatBrokenDown(vellkit::vellsecond::vellToDatetime(*secs), "%Y-%b-%d %H:%M:%S",
                                               vellkit::calendarNames("en"));
}

void appendLine(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += vellkit::separatedValue(fields[i], ',');
  }
  out += "\r\n";
}

}  // namespace

std::string recordsCsvText(const std::vector<std::string>& columns,
                           const std::vector<std::vector<CellValue>>& rows) {
  std::string out;
  std::vector<std::string> fields;
  for (const std::string& c : columns) fields.push_back(toLatin1(c, fmt::format("The column name \"{}\"", c)));
  appendLine(out, fields);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    fields.clear();
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& column = c < columns.size() ? columns[c] : fmt::format("{}", c + 1);
      fields.push_back(column == "Date Time" ? dateTimeText(rows[r][c], r + 1, column)
                                             : toLatin1(vellkit::cellToText(rows[r][c]), cellName(r + 1, column)));
    }
    appendLine(out, fields);
  }
  return out;
}

void writeRecordsCsv(const std::string& fileName, const std::vector<std::string>& columns,
                     const std::vector<std::vector<CellValue>>& rows) {
  vellkit::writeFileAtomic(fileName, recordsCsvText(columns, rows), vellkit::documentMode());
}

}  // namespace orvath

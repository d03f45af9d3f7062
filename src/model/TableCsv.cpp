/*
 * Turns a table of cells into Latin-1 CSV text and writes it to a file. Each text is converted to
 * Latin-1, then guarded with an apostrophe, then quoted as a field, while date cells take a
 * formatter of their own. The limits on columns and line length are those of the import, so a
 * table it would not take is refused here. Writing and reading back share one test for the
 * apostrophe, so a change to that test changes both directions.
 */
#include "model/TableCsv.h"

#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "model/Importer.h"
#include "toolkit/locale/CalendarNames.h"
#include "toolkit/locale/FixBadUnicode.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/output/TableExport.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"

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
    // Latin-1 bytes equal the first 256 code points: U+00E9 becomes the byte E9, while the euro
    // sign, U+20AC, is refused.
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

// Whether a spreadsheet would run the text as a formula: it begins with one of the
// formula marks or with a tab or carriage return (which some spreadsheets skip
// before a mark), and it is not a plain number, which a spreadsheet reads as the
// number it is.
bool formulaLike(std::string_view text) {
  if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos) return false;
  // Both tests count: "-1+2" passes the character test, so parseReal has to decide on it, while
  // the character test keeps out a word such as "-inf" whatever parseReal makes of it.
  const bool plainNumber = text.find_first_not_of("0123456789.eE+-") == std::string_view::npos &&
                           vellkit::numtext::parseReal(text).has_value();
  return !plainNumber;
}

bool needsGuard(std::string_view text) { return formulaLike(text) || (!text.empty() && text.front() == '\''); }

// Appends one line; `name` gives the record that it holds for a line too long for
// the import.
void appendLine(std::string& out, const std::vector<std::string>& fields, const std::function<std::string()>& name) {
  // The text already holds the earlier lines, so the line's length is measured from here; it
  // includes quotes, commas and the CR LF.
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += vellkit::separatedValue(fields[i], ',');
  }
  out += "\r\n";
  if (out.size() - start > kMaxImportLineBytes)
    throw FormatError(fmt::format("{} is longer than the {} bytes a line of the file may hold; nothing was exported",
                                  name(), kMaxImportLineBytes));
}

}  // namespace

std::string recordsCsvText(const std::vector<std::string>& columns,
                           const std::vector<std::vector<CellValue>>& rows) {
  if (columns.size() > kMaxImportColumns)
    throw FormatError(fmt::format("The table has {} columns, more than the {} that the import reads back; nothing "
                                  "was exported",
                                  columns.size(), kMaxImportColumns));
  std::string out;
  std::vector<std::string> fields;
  for (const std::string& c : columns)
    fields.push_back(spreadsheetSafeText(toLatin1(c, fmt::format("The column name \"{}\"", c))));
  appendLine(out, fields, [] { return std::string("The line of the column names"); });
  for (std::size_t r = 0; r < rows.size(); ++r) {
    fields.clear();
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // A cell beyond the last column name is called by its position: with three names the fourth
      // cell is "4". The reference keeps the temporary string alive for the rest of the loop body.
      const std::string& column = c < columns.size() ? columns[c] : fmt::format("{}", c + 1);
      fields.push_back(column == "Date Time"
                           ? dateTimeText(rows[r][c], r + 1, column)
                           : spreadsheetSafeText(toLatin1(vellkit::cellToText(rows[r][c]), cellName(r + 1, column))));
    }
    appendLine(out, fields, [r] { return fmt::format("Record {}", r + 1); });
  }
  return out;
}

std::string spreadsheetSafeText(std::string text) {
  if (needsGuard(text)) text.insert(text.begin(), '\'');
  return text;
}

std::string textFromSpreadsheetSafe(std::string field) {
  // The apostrophe goes only if the rest would have been given one: "'=A1" becomes "=A1" and "''x"
  // becomes "'x", but "'hello" stays, since "hello" is never guarded.
  if (!field.empty() && field.front() == '\'' && needsGuard(std::string_view(field).substr(1))) field.erase(0, 1);
  return field;
}

void writeRecordsCsv(const std::string& fileName, const std::vector<std::string>& columns,
                     const std::vector<std::vector<CellValue>>& rows) {
  // The whole text is built before the write starts, so a refused cell or line throws while the
  // file is still untouched.
  vellkit::writeFileAtomic(fileName, recordsCsvText(columns, rows), vellkit::documentMode());
}

}  // namespace orvath

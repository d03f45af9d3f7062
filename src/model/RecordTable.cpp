#include "model/RecordTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>

#include <fmt/printf.h>

#include "model/MeasurementUnitsOrvath.h"
#include "toolkit/model/TableRows.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/NumText.h"

namespace orvath {

namespace numtext = vellkit::numtext;

namespace {

/// A cell as a sort key: numbers (finite only, so the order stays strict and
/// weak) before texts.
struct SortKey {
  std::optional<double> number;
  const std::string* text;
};

bool keyLess(const SortKey& a, const SortKey& b) {
  if (a.number && b.number) return *a.number < *b.number;
  if (a.number || b.number) return a.number.has_value();
  // UTF-8 bytes compared as unsigned order the texts by code point.
  return *a.text < *b.text;
}

}  // namespace

bool isBlankCell(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

void sortEntries(std::vector<OrderedEntry>& entries, std::size_t cellIndex, bool descending) {
  static const std::string kNoCell;
  std::vector<SortKey> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) {
    const std::string& cell = cellIndex < e.entry.size() ? e.entry[cellIndex] : kNoCell;
    keys.push_back({numtext::parseReal(cell), &cell});
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto before = [&](std::size_t a, std::size_t b) {
    return descending ? keyLess(keys[b], keys[a]) : keyLess(keys[a], keys[b]);
  };
  // Records already in the order (records read in the stored order of their sort
  // column) are what a stable sort would give back: they stay where they are.
  if (std::is_sorted(order.begin(), order.end(), before)) return;
  std::stable_sort(order.begin(), order.end(), before);
  std::vector<OrderedEntry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

bool sortCellLess(const std::string& a, const std::string& b) {
  return keyLess({numtext::parseReal(a), &a}, {numtext::parseReal(b), &b});
}

std::vector<std::string> visibleNames(const std::vector<ColMapEntry>& colMap) {
  std::vector<const ColMapEntry*> shown;
  for (const ColMapEntry& c : colMap)
    if (c.col_order > 0) shown.push_back(&c);
  std::stable_sort(shown.begin(), shown.end(),
                   [](const ColMapEntry* a, const ColMapEntry* b) { return a->col_order < b->col_order; });
  std::vector<std::string> names;
  names.reserve(shown.size());
  for (const ColMapEntry* c : shown) names.push_back(c->name);
  return names;
}

namespace {

/// What a record's cell gives its column's numbers: a blank (an empty or blank
/// cell, NaN among the numbers), a number (into `number`), or no number, which
/// leaves the whole column without numbers.
enum class CellRead { Blank, Number, NotANumber };

CellRead readCell(const OrderedEntry& e, std::size_t cell, double& number) {
  if (cell >= e.entry.size() || isBlankCell(e.entry[cell])) return CellRead::Blank;
  const auto parsed = numtext::parseReal(e.entry[cell]);
  if (!parsed) return CellRead::NotANumber;
  number = *parsed;
  return CellRead::Number;
}

/// Whether cell `cell` of the records holds numbers; their numbers (NaN for an
/// empty or blank cell) go to `values` when it is given, until a cell is no number.
bool scanNumericCell(const std::vector<OrderedEntry>& entries, std::size_t cell, std::vector<double>* values) {
  bool anyValue = false;
  for (const auto& e : entries) {
    double number = std::numeric_limits<double>::quiet_NaN();
    const CellRead read = readCell(e, cell, number);
    if (read == CellRead::NotANumber) return false;
    if (values) values->push_back(number);
    anyValue = anyValue || read == CellRead::Number;
  }
  return anyValue;
}

}  // namespace

std::vector<std::size_t> numericColumns(const std::vector<std::string>& headers,
                                        const std::vector<OrderedEntry>& entries,
                                        std::vector<std::vector<double>>* numbers,
                                        const std::function<void()>& turn) {
  std::vector<std::size_t> out;
  if (numbers) numbers->assign(headers.size(), {});
  if (entries.empty() || entries.front().entry.empty()) return out;
  // One pass over the records, each record's cells together: a pass per column
  // would read every record again for each column. A column drops out at its
  // first cell that is no number.
  const std::size_t n = headers.size();
  std::vector<char> live(n), anyValue(n, 0);
  std::vector<std::vector<double>> values(numbers ? n : 0);
  std::size_t remaining = 0;
  for (std::size_t col = 0; col < n; ++col) {
    live[col] = headers[col] != "Device";
    if (!live[col]) continue;
    ++remaining;
    if (numbers) values[col].reserve(entries.size());
  }
  std::size_t seen = 0;
  for (const auto& e : entries) {
    if (remaining == 0) break;
    if (turn && ++seen % 256 == 0) turn();
    for (std::size_t col = 0; col < n; ++col) {
      if (!live[col]) continue;
      double number = std::numeric_limits<double>::quiet_NaN();
      const CellRead read = readCell(e, col, number);
      if (read == CellRead::NotANumber) {
        live[col] = 0;
        --remaining;
        if (numbers) std::vector<double>().swap(values[col]);
        continue;
      }
      if (numbers) values[col].push_back(number);
      if (read == CellRead::Number) anyValue[col] = 1;
    }
  }
  for (std::size_t col = 0; col < n; ++col) {
    if (!live[col] || !anyValue[col]) continue;
    out.push_back(col + 1);
    if (numbers) (*numbers)[col] = std::move(values[col]);
  }
  return out;
}

bool isNumericCell(const std::vector<OrderedEntry>& entries, std::size_t cell) {
  return scanNumericCell(entries, cell, nullptr);
}

std::optional<std::vector<double>> numericCellValues(const std::vector<OrderedEntry>& entries, std::size_t cell) {
  std::vector<double> values;
  values.reserve(entries.size());
  if (!scanNumericCell(entries, cell, &values)) return std::nullopt;
  return values;
}

std::string dateCellText(const std::string& cell) {
  std::int64_t seconds = 0;
  if (!isBlankCell(cell)) {
    const auto whole = numtext::parseInt(cell);
    if (!whole) return cell;
    seconds = std::max<std::int64_t>(*whole, 0);
  }
  const auto [date, time] = vellkit::vellsecond::vellToAsciiVell(seconds, "%H:%M:%S", "%Y-%b-%d");
  return date + " " + time;
}

std::string formatCell(const std::string& format, double value) {
  if (format.find('d') != std::string::npos && format.find('f') == std::string::npos) {
    const double whole = std::trunc(value);
    if (whole >= static_cast<double>(std::numeric_limits<long long>::min()) &&
        whole <= static_cast<double>(std::numeric_limits<long long>::max()))
      return fmt::sprintf(format, static_cast<long long>(whole));
    return numtext::formatReal(whole);
  }
  return fmt::sprintf(format, value);
}

vellkit::CellValue formatTableCell(const vellkit::CellValue& cell, const CellFormat& format) {
  if (!format.number) return cell;
  std::optional<double> value;
  if (const auto* text = std::get_if<std::string>(&cell)) {
    if (*text == "Inf" || *text == "-Inf" || *text == "inf" || *text == "-inf") return std::string(vellkit::undefinedText);
    value = numtext::parseReal(*text);
  } else {
    value = vellkit::cellAsReal(cell);
  }
  if (!value || std::isnan(*value)) return cell;
  if (std::isinf(*value)) return std::string(vellkit::undefinedText);
  return format.format ? formatCell(*format.format, *value) : numtext::formatReal(*value);
}

std::string columnFilterType(const std::string& label, const std::vector<std::string>& cells) {
  if (auto def = defaultColumn(label)) return def->type;
  for (const auto& cell : cells)
    if (!isBlankCell(cell) && !numtext::parseReal(cell)) return "text";
  return "float";
}

}  // namespace orvath

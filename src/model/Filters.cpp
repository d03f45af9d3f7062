/*
 * Decides which records pass a set of column filters, and turns filters into file text and back. A
 * check runs in two steps: each FilterRow is read once into a Prepared with its column number,
 * then passes() compares one cell with it. A row is accepted only if no filter fails, and what
 * cannot be read as its filter's type fails rather than throws. A Prepared points back to its
 * FilterRow, so the rows must stay in place while it is used. File text goes through a strict
 * reader that throws at the first problem, and an import touches the store only after the whole
 * file has been read.
 */
#include "model/Filters.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include "model/StrictJson.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace orvath::filters {

using nlohmann::json;
using vellkit::FormatError;
namespace numtext = vellkit::numtext;
namespace vellsecond = vellkit::vellsecond;

namespace {

/// A date cell as time-base seconds: a whole number as it stands, any other text
/// read in the table's date-time form; nothing when it is neither.
std::optional<std::int64_t> cellTime(const std::string& value) {
  // Whole numbers are tried first, so "86400" is taken as seconds and does not reach the date
  // parser, which throws on text it cannot read.
  if (auto whole = numtext::parseInt(value)) return whole;
  try {
    return vellsecond::parseVellTimeStr(value);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

bool startsWith(const std::string& text, const std::string& part) { return text.starts_with(part); }
// An empty part matches each text in this helper and its two neighbours, so "contains" with an
// empty value accepts all cells and "does not contain" accepts none.
bool endsWith(const std::string& text, const std::string& part) { return text.ends_with(part); }
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The keys a filter record may have. The reader refuses others against this list and checks
// separately that each of the five is there, so a new key needs a change in both places and in the
// writer.
const char* const kKeys[] = {"name", "filter", "value", "type", "order_id"};

// One list for the operators of all kinds. Never stands for an operator text that its kind does
// not know, and passes() answers false for it.
enum class Op {
  Never,
  BeforeAndIncludes, AfterAndIncludes, DayIs, DayIsNot,  // dates
  Equal, NotEqual, Less, Greater, LessOrEqual, GreaterOrEqual,  // numbers
  Contains, DoesNotContain, StartsWith, DoesNotStartWith, EndsWith, DoesNotEndWith, Is, IsNot,  // texts
};

/// A filter read once: its operator, and its value as the comparisons take it,
/// so that a list of records is checked without reading the filter again for each.
struct Prepared {
  // Not owned: points to the caller's row, whose value the text comparisons and the float "equal"
  // and "not equal" read at check time.
  const FilterRow* row = nullptr;
  enum class Kind { Date, Float, Text, None } kind = Kind::None;
  Op op = Op::Never;
  // Empty when the filter's value is no whole number; then no cell passes, not even for "is not".
  std::optional<std::int64_t> day;  ///< a date filter's midnight
  std::string dayText;              ///< its day as "is" and "is not" compare it
  std::optional<double> bound;      ///< a float filter's value as a number
};

// The kind selects the table because the same words mean different things: "is" gives DayIs for a
// date but Is for a text. The match is exact, so "Equal" or a number operator on a text filter
// gives Never.
Op opOf(Prepared::Kind kind, const std::string& op) {
  using K = Prepared::Kind;
  static const std::pair<const char*, Op> kDate[] = {
      {"before and includes", Op::BeforeAndIncludes},
      {"after and includes", Op::AfterAndIncludes},
      {"is", Op::DayIs},
      {"is not", Op::DayIsNot},
  };
  static const std::pair<const char*, Op> kFloat[] = {
      {"equal", Op::Equal},
      {"not equal", Op::NotEqual},
      {"less than", Op::Less},
      {"greater than", Op::Greater},
      {"less than or equal", Op::LessOrEqual},
      {"greater than or equal", Op::GreaterOrEqual},
  };
  static const std::pair<const char*, Op> kText[] = {
      {"contains", Op::Contains},
      {"does not contain", Op::DoesNotContain},
      {"starts with", Op::StartsWith},
      {"does not start with", Op::DoesNotStartWith},
      {"ends with", Op::EndsWith},
      {"does not end with", Op::DoesNotEndWith},
      {"is", Op::Is},
      {"is not", Op::IsNot},
  };
  auto find = [&](const auto& table) {
    for (const auto& [text, o] : table)
      if (op == text) return o;
    return Op::Never;
  };
  if (kind == K::Date) return find(kDate);
  if (kind == K::Float) return find(kFloat);
  if (kind == K::Text) return find(kText);
  return Op::Never;
}

Prepared prepared(const FilterRow& f, Prepared::Kind kind) {
  Prepared p;
  p.row = &f;
  p.kind = kind;
  p.op = opOf(kind, f.filter);
  if (kind == Prepared::Kind::Date) {
    // Unlike a cell, the filter's value is accepted only as whole seconds; a date written out as
    // text leaves the day empty.
    p.day = numtext::parseInt(f.value);
    if (p.day) p.dayText = vellsecond::vellToDate(*p.day);
  } else if (kind == Prepared::Kind::Float) {
    // A value typed in the editor's plain text field may be no number at all; no
    // record is then less or greater than it.
    p.bound = numtext::parseReal(f.value);
  }
  return p;
}

Prepared prepared(const FilterRow& f) {
  using K = Prepared::Kind;
  // A type other than these three becomes None, which rejects the record instead of being skipped.
  return prepared(f, f.type == "date" ? K::Date : f.type == "float" ? K::Float : f.type == "text" ? K::Text : K::None);
}

bool passes(const Prepared& p, const std::string& value) {
  switch (p.kind) {
    case Prepared::Kind::Date: {
      const auto cell = cellTime(value);
      if (!cell || !p.day) return false;
      switch (p.op) {
        // The limit is the stored second itself, not the end of the day: with a value of 86400, a
        // cell of 86400 passes and 86401 does not.
        case Op::BeforeAndIncludes: return *cell <= *p.day;
        case Op::AfterAndIncludes: return *cell >= *p.day;
        // Both sides are reduced to their day text, so the time of day in the cell plays no part.
        case Op::DayIs: return vellsecond::vellToDate(*cell) == p.dayText;
        case Op::DayIsNot: return vellsecond::vellToDate(*cell) != p.dayText;
        default: return false;
      }
    }
    case Prepared::Kind::Float: {
      const auto cell = numtext::parseReal(value);
      if (!cell) return false;
      // Equality is settled before the bound is looked at, since it needs no number in the filter:
      // for the cell "3" and the value "abc", "not equal" passes while "less than" fails.
      if (p.op == Op::Equal) return value == p.row->value;
      if (p.op == Op::NotEqual) return value != p.row->value;
      if (!p.bound) return false;
      switch (p.op) {
        case Op::Less: return *cell < *p.bound;
        case Op::Greater: return *cell > *p.bound;
        case Op::LessOrEqual: return *cell <= *p.bound;
        case Op::GreaterOrEqual: return *cell >= *p.bound;
        default: return false;
      }
    }
    case Prepared::Kind::Text: {
      const std::string& v = p.row->value;
      switch (p.op) {
        case Op::Contains: return contains(value, v);
        case Op::DoesNotContain: return !contains(value, v);
        case Op::StartsWith: return startsWith(value, v);
        case Op::DoesNotStartWith: return !startsWith(value, v);
        case Op::EndsWith: return endsWith(value, v);
        case Op::DoesNotEndWith: return !endsWith(value, v);
        case Op::Is: return value == v;
        case Op::IsNot: return value != v;
        default: return false;
      }
    }
    case Prepared::Kind::None:
      break;
  }
  return false;
}

/// The filters on visible columns, each with its column among `headers`; a
/// filter on a hidden or deleted column waits.
std::vector<std::pair<Prepared, std::size_t>> preparedFor(const std::vector<std::string>& headers,
                                                          const std::vector<FilterRow>& filters) {
  std::vector<std::pair<Prepared, std::size_t>> out;
  for (const auto& f : filters) {
    // With two headers of the same name, the first one supplies the column.
    const auto at = std::find(headers.begin(), headers.end(), f.name);
    if (at != headers.end()) out.emplace_back(prepared(f), static_cast<std::size_t>(at - headers.begin()));
  }
  return out;
}

bool passesAll(const std::vector<std::pair<Prepared, std::size_t>>& filters, const OrderedEntry& row,
               std::ptrdiff_t offset) {
  // Static so that the reference below can bind to it without copying a cell for each check.
  static const std::string kNoCell;
  for (const auto& [p, column] : filters) {
    // Signed arithmetic lets a negative offset fall below zero and be caught by the range test.
    // Column 2 with offset 1 reads entry 3; in a row of three cells that is past the end and
    // counts as empty text, which "is not" may still accept.
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(column) + offset;
    const std::string& cell =
        at >= 0 && at < static_cast<std::ptrdiff_t>(row.entry.size()) ? row.entry[static_cast<std::size_t>(at)] : kNoCell;
    if (!passes(p, cell)) return false;
  }
  return true;
}

}  // namespace

// This and the next two checks fix the kind themselves and ignore the type stored in the filter.
bool DateCheckFilter(const std::string& value, const FilterRow& filter) {
  return passes(prepared(filter, Prepared::Kind::Date), value);
}

bool FloatCheckFilter(const std::string& value, const FilterRow& filter) {
  return passes(prepared(filter, Prepared::Kind::Float), value);
}

bool TextCheckFilter(const std::string& value, const FilterRow& filter) {
  return passes(prepared(filter, Prepared::Kind::Text), value);
}

// Prepares the filters anew on each call; for many records filterCheck does that work once.
bool CheckFilter(const std::vector<std::string>& headers, const OrderedEntry& row,
                 const std::vector<FilterRow>& filters, std::ptrdiff_t offset) {
  return passesAll(preparedFor(headers, filters), row, offset);
}

std::function<bool(const OrderedEntry&)> filterCheck(const std::vector<std::string>& headers,
                                                     const std::vector<FilterRow>& filters) {
  // The closure owns the prepared list but not the rows it points to. Column positions are fixed
  // here, so a changed header order needs a new check.
  return [prepared = preparedFor(headers, filters)](const OrderedEntry& row) { return passesAll(prepared, row, 0); };
}

std::string filtersToFileText(const std::vector<FilterRow>& filters) {
  // The json type keeps object keys sorted, so a record is written as filter, name, order_id,
  // type, value; the reader does not depend on key order.
  json list = json::array();
  for (const auto& f : filters)
    list.push_back(json{{"name", f.name}, {"filter", f.filter}, {"value", f.value}, {"type", f.type},
                        {"order_id", f.order_id}});
  // Texts that are not UTF-8 (a cell typed in another encoding) are written with
  // replacement characters rather than refused: the file stays valid JSON.
  return list.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
}

std::vector<FilterRow> filtersFromFileText(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parsing work.
  if (text.size() > kMaxFilterFileBytes) throw FormatError(_("the file is far too large"));
  const json doc = parseStrictJson(text);
  if (!doc.is_array()) throw FormatError(_("a list of filters was expected"));
  std::vector<FilterRow> out;
  std::set<std::pair<std::string, std::int64_t>> keys;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const json& item = doc[i];
    // Counted from 1 for the message: the record at index 0 is reported as filter 1.
    const std::string where = fmt::sprintf(_("filter %d"), static_cast<int>(i + 1));
    if (!item.is_object()) throw FormatError(where + ": " + _("a filter record was expected"));
    // Unknown keys are looked for before missing ones, so a misspelt "valeu" is reported as
    // unknown rather than "value" as missing.
    for (const auto& [key, v] : item.items())
      if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
        throw FormatError(where + ": " + fmt::sprintf(_("unknown key \"%s\""), key));
    auto textOf = [&](const char* key) {
      if (!item.contains(key)) throw FormatError(where + ": " + fmt::sprintf(_("the key \"%s\" is missing"), key));
      if (!item[key].is_string()) throw FormatError(where + ": " + fmt::sprintf(_("\"%s\" must be a text"), key));
      return item[key].get<std::string>();
    };
    FilterRow f;
    f.name = textOf("name");
    f.filter = textOf("filter");
    f.value = textOf("value");
    f.type = textOf("type");
    if (!item.contains("order_id"))
      throw FormatError(where + ": " + fmt::sprintf(_("the key \"%s\" is missing"), "order_id"));
    if (!isWholeNumber(item["order_id"]))
      throw FormatError(where + ": " + fmt::sprintf(_("\"%s\" must be a whole number"), "order_id"));
    f.order_id = item["order_id"].get<std::int64_t>();
    // The store keeps one filter per column and order; a second would silently
    // replace the first.
    if (!keys.emplace(f.name, f.order_id).second)
      throw FormatError(where + ": " + _("a filter of the same column and order comes before it"));
    // Moved only after the duplicate test, which copies the name. "pH" with orders 0 and 1 gives
    // two filters; "pH" with order 0 twice is refused.
    out.push_back(std::move(f));
  }
  return out;
}

void exportFilterFile(OrvathDatabase& db, const std::string& path) {
  const std::vector<FilterRow> filters = db.getFilters();
  // The text is built completely before its size is tested. The size in the message is rounded up,
  // so 1048577 bytes read as 1025 KB against the limit of 1024 KB rather than as an equal number.
  const std::string text = filtersToFileText(filters);
  // A file the import would refuse is not written.
  if (text.size() > kMaxFilterFileBytes)
    throw vellkit::VellError(fmt::sprintf(_("The %d filters take %d KB as a filter file, more than the %d KB that "
                                            "a filter file may hold, so it could not be imported again.\n\nNo filter "
                                            "file was written. Remove some filters and export again.",
                                            false, true),
                                          static_cast<int>(filters.size()), static_cast<int>((text.size() + 1023) / 1024),
                                          static_cast<int>(kMaxFilterFileBytes / 1024)));
  vellkit::writeFileAtomic(path, text, vellkit::documentMode());
}

std::string importErrorTitle() { return _("Error Importing"); }

void importFilterFile(OrvathDatabase& db, const std::string& path) {
  std::vector<FilterRow> filters;
  // Reading and parsing finish before the store is changed, so a refused file needs no rollback.
  // The exact reason goes to the log, and the caller gets one general message.
  try {
    filters = filtersFromFileText(vellkit::readSmallFile(path, kMaxFilterFileBytes));
  } catch (const vellkit::VellError& e) {
    vellkit::printItems({"Filter file refused:", vellkit::escapeForLog(path), vellkit::escapeForLog(e.what())});
    throw FormatError(_("There is a problem with this file.  Unable to Import Filters"));
  }
  try {
    db.replaceAllFilters(filters);
    // Inside the try block so that a failed commit is rolled back like a failed replacement.
    db.commit();
  } catch (const std::exception& e) {
    vellkit::printItems({"Filter import failed:", vellkit::escapeForLog(e.what())});
    db.rollback();
    throw vellkit::VellError(_("There Was An Error Importing Filters.  Unable To Import Filters"));
  }
}

}  // namespace orvath::filters

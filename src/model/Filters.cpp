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
  if (auto whole = numtext::parseInt(value)) return whole;
  try {
    return vellsecond::parseVellTimeStr(value);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

bool startsWith(const std::string& text, const std::string& part) { return text.starts_with(part); }
bool endsWith(const std::string& text, const std::string& part) { return text.ends_with(part); }
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const kKeys[] = {"name", "filter", "value", "type", "order_id"};

}  // namespace

bool DateCheckFilter(const std::string& value, const FilterRow& filter) {
  const auto cell = cellTime(value);
  const auto day = numtext::parseInt(filter.value);
  if (!cell || !day) return false;
  const std::string& op = filter.filter;
  if (op == "before and includes") return *cell <= *day;
  if (op == "after and includes") return *cell >= *day;
  if (op == "is") return vellsecond::vellToDate(*cell) == vellsecond::vellToDate(*day);
  if (op == "is not") return vellsecond::vellToDate(*cell) != vellsecond::vellToDate(*day);
  return false;
}

bool FloatCheckFilter(const std::string& value, const FilterRow& filter) {
  const auto cell = numtext::parseReal(value);
  if (!cell) return false;
  const std::string& op = filter.filter;
  if (op == "equal") return value == filter.value;
  if (op == "not equal") return value != filter.value;
  // A value typed in the editor's plain text field may be no number at all; no
  // record is then less or greater than it.
  const auto bound = numtext::parseReal(filter.value);
  if (!bound) return false;
  if (op == "less than") return *cell < *bound;
  if (op == "greater than") return *cell > *bound;
  if (op == "less than or equal") return *cell <= *bound;
  if (op == "greater than or equal") return *cell >= *bound;
  return false;
}

bool TextCheckFilter(const std::string& value, const FilterRow& filter) {
  const std::string& op = filter.filter;
  const std::string& v = filter.value;
  if (op == "contains") return contains(value, v);
  if (op == "does not contain") return !contains(value, v);
  if (op == "starts with") return startsWith(value, v);
  if (op == "does not start with") return !startsWith(value, v);
  if (op == "ends with") return endsWith(value, v);
  if (op == "does not end with") return !endsWith(value, v);
  if (op == "is") return value == v;
  if (op == "is not") return value != v;
  return false;
}

bool CheckFilter(const std::vector<std::string>& headers, const OrderedEntry& row,
                 const std::vector<FilterRow>& filters, std::ptrdiff_t offset) {
  static const std::string kNoCell;
  for (const auto& f : filters) {
    std::ptrdiff_t column = -1;
    for (std::size_t i = 0; i < headers.size(); ++i)
      if (headers[i] == f.name) {
        column = static_cast<std::ptrdiff_t>(i);
        break;
      }
    if (column < 0) continue;  // the column is hidden or gone: its filters wait
    const std::ptrdiff_t at = column + offset;
    const std::string& cell =
        at >= 0 && at < static_cast<std::ptrdiff_t>(row.entry.size()) ? row.entry[static_cast<std::size_t>(at)] : kNoCell;
    bool pass = false;
    if (f.type == "date")
      pass = DateCheckFilter(cell, f);
    else if (f.type == "float")
      pass = FloatCheckFilter(cell, f);
    else if (f.type == "text")
      pass = TextCheckFilter(cell, f);
    if (!pass) return false;
  }
  return true;
}

std::vector<std::pair<const OrderedEntry*, std::size_t>> ApplyFiltersToList(
    const std::vector<std::string>& headers, const std::vector<OrderedEntry>& entryList,
    const std::vector<FilterRow>& filters) {
  std::vector<std::pair<const OrderedEntry*, std::size_t>> out;
  out.reserve(entryList.size());
  for (std::size_t i = 0; i < entryList.size(); ++i)
    if (CheckFilter(headers, entryList[i], filters)) out.emplace_back(&entryList[i], i);
  return out;
}

std::string filtersToFileText(const std::vector<FilterRow>& filters) {
  json list = json::array();
  for (const auto& f : filters)
    list.push_back(json{{"name", f.name}, {"filter", f.filter}, {"value", f.value}, {"type", f.type},
                        {"order_id", f.order_id}});
  // Texts that are not UTF-8 (a cell typed in another encoding) are written with
  // replacement characters rather than refused: the file stays valid JSON.
  return list.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
}

std::vector<FilterRow> filtersFromFileText(std::string_view text) {
  if (text.size() > kMaxFilterFileBytes) throw FormatError(_("the file is far too large"));
  const json doc = parseStrictJson(text);
  if (!doc.is_array()) throw FormatError(_("a list of filters was expected"));
  std::vector<FilterRow> out;
  std::set<std::pair<std::string, std::int64_t>> keys;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const json& item = doc[i];
    const std::string where = fmt::sprintf(_("filter %d"), static_cast<int>(i + 1));
    if (!item.is_object()) throw FormatError(where + ": " + _("a filter record was expected"));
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
    out.push_back(std::move(f));
  }
  return out;
}

void exportFilterFile(OrvathDatabase& db, const std::string& path) {
  const std::vector<FilterRow> filters = db.getFilters();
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
  try {
    filters = filtersFromFileText(vellkit::readSmallFile(path, kMaxFilterFileBytes));
  } catch (const vellkit::VellError& e) {
    vellkit::printItems({"Filter file refused:", vellkit::escapeForLog(path), vellkit::escapeForLog(e.what())});
    throw FormatError(_("There is a problem with this file.  Unable to Import Filters"));
  }
  try {
    db.replaceAllFilters(filters);
    db.commit();
  } catch (const std::exception& e) {
    vellkit::printItems({"Filter import failed:", vellkit::escapeForLog(e.what())});
    db.rollback();
    throw vellkit::VellError(_("There Was An Error Importing Filters.  Unable To Import Filters"));
  }
}

}  // namespace orvath::filters

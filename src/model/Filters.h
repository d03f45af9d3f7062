#pragma once
// Column filters: which records the table and the chart show, and the filter files
// (".flt") with which the whole set of stored filters is saved and loaded.
//
// A filter is one condition on one column (FilterRow): an operator text, a value
// text and the column's type when the filter was made. A record passes when every
// filter on a visible column passes; a filter on a hidden or deleted column is
// ignored until its column is shown again. Operator texts other than the ones of a
// type never pass.
//
// The filter file is a JSON list of plain records, one per stored filter in the
// store's order:
//   [{"name": "Water Activity", "filter": "greater than", "value": "0.5",
//     "type": "float", "order_id": 0}, ...]
// It is read strictly: nothing from it is run, every record must have exactly these
// five keys with texts and a whole-number order, and any other file is refused whole.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/OrvathDatabase.h"
#include "model/RecordTypes.h"

namespace orvath::filters {

/// A date cell (time-base seconds, or text "%Y-%b-%d %H:%M:%S") against a date
/// filter whose value is the seconds of its day's midnight. "before and includes"
/// and "after and includes" compare with that midnight; "is" and "is not" compare
/// the days as "%d-%b-%Y" texts. A cell or value that is not a time never passes.
bool DateCheckFilter(const std::string& value, const FilterRow& filter);

/// A number cell against a float filter. A cell that is not a number (empty
/// included) never passes. "equal" and "not equal" compare the texts exactly
/// ("0.5" is not "0.50"); the four ordering comparisons compare numbers and never
/// pass when the filter value is not a number.
bool FloatCheckFilter(const std::string& value, const FilterRow& filter);

/// A text cell against a text filter; every comparison is exact and case-sensitive.
bool TextCheckFilter(const std::string& value, const FilterRow& filter);

/// Whether the record passes every filter. `headers` are the visible column names
/// in display order; the cell of header i is row.entry[i + offset] (an empty text
/// past the end of the cells).
bool CheckFilter(const std::vector<std::string>& headers, const OrderedEntry& row,
                 const std::vector<FilterRow>& filters, std::ptrdiff_t offset = 0);

/// Whether a record passes every filter, as CheckFilter says, with the filters
/// made ready once for all the records it is asked about. `filters` must outlive it.
std::function<bool(const OrderedEntry&)> filterCheck(const std::vector<std::string>& headers,
                                                     const std::vector<FilterRow>& filters);

/// The filter file's text for a list of filters.
std::string filtersToFileText(const std::vector<FilterRow>& filters);
/// The filters a filter file's text holds; throws vellkit::FormatError naming the
/// first thing wrong when the text is not a list of filter records.
std::vector<FilterRow> filtersFromFileText(std::string_view text);

/// Largest filter file, read or written; a set of filters made in the editor is a
/// few kilobytes.
inline constexpr std::size_t kMaxFilterFileBytes = 1u << 20;

/// Writes every stored filter to `path`, replacing it atomically. A set of filters
/// whose file would be larger than kMaxFilterFileBytes (and so refused by the
/// import) throws vellkit::VellError saying so, and nothing is written.
void exportFilterFile(OrvathDatabase& db, const std::string& path);

/// Replaces every stored filter with the list of the filter file at `path` and
/// commits. A file that is not a filter list throws vellkit::FormatError with the
/// message "There is a problem with this file.  Unable to Import Filters"; a store
/// failure while replacing throws vellkit::VellError with "There Was An Error
/// Importing Filters.  Unable To Import Filters". Either way the stored filters are
/// left as they were. The messages' title is importErrorTitle().
void importFilterFile(OrvathDatabase& db, const std::string& path);
std::string importErrorTitle();

}  // namespace orvath::filters

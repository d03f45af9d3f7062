#pragma once
// The record table's rules that need no window: the sort order of a column, which
// columns hold numbers, the shown text of a date cell and the filter type of a
// column.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/RecordTypes.h"

namespace orvath {

/// Sorts the records on their cell at `cellIndex` (a missing cell counts as an
/// empty text). A cell that reads as a finite number compares as that number and
/// comes before every text ("nan" and "inf" are texts); texts compare by code
/// point. The sort is stable in both directions: descending reverses the order, not
/// the list, so records with equal cells keep their order.
void sortEntries(std::vector<OrderedEntry>& entries, std::size_t cellIndex, bool descending);

/// Whether cell text `a` sorts before `b` in sortEntries' ascending order.
bool sortCellLess(const std::string& a, const std::string& b);

/// The names of the visible columns (positive display position) in display order.
std::vector<std::string> visibleNames(const std::vector<ColMapEntry>& colMap);

/// Whether a cell text is empty or only blanks: no value, which a numeric column
/// may hold.
bool isBlankCell(const std::string& cell);

/// The display positions (1-based, in display order) of the numeric columns among
/// `headers`, the visible column names: every column but "Device" whose cells are
/// all numbers or empty (or blank), with at least one that is not empty. None when
/// there are no records or the first has no cells. With `numbers`, also each
/// column's numbers by cell index: one per record in the records' order (NaN for
/// an empty or blank cell) for a numeric column, none for the others. `turn`,
/// when given, is called every few hundred records.
std::vector<std::size_t> numericColumns(const std::vector<std::string>& headers,
                                        const std::vector<OrderedEntry>& entries,
                                        std::vector<std::vector<double>>* numbers = nullptr,
                                        const std::function<void()>& turn = {});
/// Whether cell `cell` of the records holds numbers (see numericColumns), whatever
/// its column's name.
bool isNumericCell(const std::vector<OrderedEntry>& entries, std::size_t cell);
/// The numbers of cell `cell` of the records in their order (NaN for an empty or
/// blank cell) when it holds numbers (see isNumericCell); nothing otherwise.
std::optional<std::vector<double>> numericCellValues(const std::vector<OrderedEntry>& entries, std::size_t cell);

/// The text a "Date Time" cell shows: its time-base seconds as
/// "%Y-%b-%d %H:%M:%S"; an empty or negative cell shows time 0
/// ("2000-Jan-01 00:00:00"), a text that is not a whole number as it stands.
std::string dateCellText(const std::string& cell);

/// The text a "%d" format gives a number: the number truncated toward zero.
std::string formatCell(const std::string& format, double value);

/// How the cells of one table column show.
struct CellFormat {
  /// A number column: its cells that read as numbers show in `format`.
  bool number = false;
  /// A printf form ("%.4f", "%d"); without one, the shortest real text.
  std::optional<std::string> format;
};

/// The text a table cell shows: in a number column, an infinite value (or an
/// "inf" text) as "***" and any other number in the column's format; a cell that
/// is no number, and every cell of another column, as stored.
vellkit::CellValue formatTableCell(const vellkit::CellValue& cell, const CellFormat& format);

/// The filter type of a column: a default column's own type, for any other column
/// "float" when every shown cell that is not empty or blank is a number, else "text".
std::string columnFilterType(const std::string& label, const std::vector<std::string>& cells);

}  // namespace orvath

#pragma once
// The column changes a user makes from the column menu and the column manager, as
// store operations: each either commits its change or, when the store refuses or
// fails, rolls back and raises, so no half-made change waits for another commit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/OrvathDatabase.h"
#include "model/RecordTypes.h"

namespace orvath::columns {

/// The column manager's check list: every column's name, the visible ones in
/// display order and each hidden one inserted at the list index that equals the
/// 1-based place it was hidden from, later places first (an index past the end of
/// the list appends it), and which items are visible.
struct VisibilityList {
  std::vector<std::string> items;
  std::vector<int> checked;  ///< indexes into items, ascending
  bool operator==(const VisibilityList&) const = default;
};
VisibilityList visibilityList(const std::vector<ColMapEntry>& visibleInOrder,
                              const std::vector<ColMapEntry>& hidden);
/// The list of the store's catalogue.
VisibilityList visibilityList(OrvathDatabase& db);

/// Shows every item named in `shown` again (at its former place) and hides every
/// other item, then commits. Throws VellError, changing nothing, when `shown`
/// holds no item: at least one column stays visible.
void applyVisibility(OrvathDatabase& db, const std::vector<std::string>& items,
                     const std::vector<std::string>& shown);

/// Replaces the stored filters of column `name` with `filters` (each given that
/// name) and commits.
void saveFilters(OrvathDatabase& db, const std::string& name, std::vector<FilterRow> filters);

/// Hides the column and commits; its name, or nothing when it was not visible.
std::optional<std::string> hideColumn(OrvathDatabase& db, std::int64_t col_id);

/// A user column named `name` at display position `pos` (the columns from there
/// on move right); commits and returns its id. Throws VellError when a column of
/// that name exists.
std::int64_t insertColumn(OrvathDatabase& db, std::int64_t pos, const std::string& name);

/// Renames a column and its filters and commits. Throws VellError when another
/// column has the new name.
void renameColumn(OrvathDatabase& db, const std::string& oldName, const std::string& newName);

/// The extra text of the audit rows a column deletion writes.
std::string deletedColumnNote(const std::string& name);

/// Deletes a column with all its cells and commits. With `audited` (the
/// compliance edition) the same commit holds one audit row per non-empty cell
/// removed, noted with deletedColumnNote. Returns the number of audit rows.
std::int64_t deleteColumn(OrvathDatabase& db, const std::string& name, bool audited);

}  // namespace orvath::columns

#pragma once
// Rows as records: write one row from a map of column name to value, read a table
// back as such maps.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "toolkit/model/CellValue.h"
#include "toolkit/model/DBCore.h"

namespace SQLite {
class Statement;
class Column;
}  // namespace SQLite

namespace vellkit {

/// Binds a cell to a statement parameter with its own storage class.
void bindCell(SQLite::Statement& st, int index, const CellValue& v);
/// A result column as a cell with the storage class SQLite gave it.
CellValue readCell(const SQLite::Column& c);

class DBGeneric : public DBCore {
 public:
  using DBCore::DBCore;

  /// Writes one row with REPLACE INTO (or INSERT INTO when `replace` is false), one
  /// bound value per column. A row that SQLite refuses by a constraint, or that
  /// names a table or column the file lacks, is logged and counted in
  /// failedSettingsInserts and the call returns normally; such a name never reaches
  /// SQL. Every other database error (full disk, I/O, read-only) is raised.
  void insert(const std::string& table, const EntryDict& settings, bool replace = true);
  void updateTableDict(const std::string& table, const EntryDict& settings, bool replace = true) {
    insert(table, settings, replace);
  }
  /// insert of each row in turn.
  void InsertMany(const std::string& table, const std::vector<EntryDict>& rows, bool replace = true);

  /// All rows of a table, each keyed by the table's column names, ordered by the
  /// column `orderby` when one is given, else in SQLite's order. Throws VellError
  /// for a table or order column the file lacks.
  std::vector<EntryDict> select(const std::string& table, const std::string& orderby = {});
  std::vector<EntryDict> getDictionaryList(const std::string& table,
                                           const std::string& orderby = {}) {
    return select(table, orderby);
  }
  /// The same rows keyed by their index in the result (the `asdict` form).
  std::map<std::int64_t, EntryDict> selectAsDict(const std::string& table,
                                                 const std::string& orderby = {});
  /// The row with the highest `timestamp`, or an empty record for an empty table
  /// (the `onlyLast` form).
  EntryDict selectOnlyLast(const std::string& table);

 private:
  std::vector<EntryDict> readRows(const std::string& table, const std::string& orderby,
                                  bool onlyLast);
};

}  // namespace vellkit

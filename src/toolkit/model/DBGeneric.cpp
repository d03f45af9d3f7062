/*
 * Moves records in and out of SQLite tables, building the SQL text from quoted names and passing
 * values as bound parameters. Writes go through insert, which checks names against the labels
 * cached by DBCore, opens a transaction if none is open and leaves the commit to the caller. The
 * select forms share readRows, which pairs result columns with those cached labels by position.
 */
#include "toolkit/model/DBGeneric.h"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <fmt/format.h>

#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace vellkit {

// Parameter indexes start at 1; a bind without a value binds NULL.
void bindCell(SQLite::Statement& st, int index, const CellValue& v) {
  if (auto i = std::get_if<std::int64_t>(&v)) st.bind(index, *i);
  else if (auto d = std::get_if<double>(&v)) st.bind(index, *d);
  else if (auto s = std::get_if<std::string>(&v)) st.bind(index, *s);
  else st.bind(index);
}

CellValue readCell(const SQLite::Column& c) {
  switch (c.getType()) {
    case SQLITE_INTEGER: return c.getInt64();
    case SQLITE_FLOAT: return c.getDouble();
    case SQLITE_NULL: return CellNull{};
    default: return c.getString();  // TEXT, and the bytes of a BLOB
  }
}

namespace {

// Builds text for the refusal log, not SQL: a text a, an integer 5 and a NULL give ('a', 5, None).
std::string valuesText(const EntryDict& row) {
  std::string out = "(";
  bool first = true;
  for (const auto& [k, v] : row) {
    if (!first) out += ", ";
    first = false;
    out += isText(v) ? "'" + cellToText(v) + "'" : isNull(v) ? "None" : cellToText(v);
  }
  return out + ")";
}

}  // namespace

void DBGeneric::insert(const std::string& table, const EntryDict& settings, bool replace) {
  std::string cols, marks;
  for (const auto& [k, v] : settings) {
    if (!cols.empty()) {
      cols += ", ";
      marks += ", ";
    }
    cols += quoteIdentifier(k);
    marks += '?';
  }
  std::string sql = fmt::format("{} INTO {} ({}) VALUES ({})", replace ? "REPLACE" : "INSERT",
                                quoteIdentifier(table), cols, marks);
  // Logs the row and counts it without throwing, so the caller of insert learns of a refusal only
  // through failedSettingsInserts.
  auto refuse = [&](const std::string& error) {
    printItems({"failed to insert/replace:", error, "failed to do:", sql, valuesText(settings),
                filename});
    ++failedSettingsInserts;
  };

  // Names are checked before any SQL is built from them.
  if (!hasTable(table)) return refuse("no such table: " + table);
  if (settings.empty()) return refuse("no columns given");
  for (const auto& [k, v] : settings)
    if (!hasColumn(table, k)) return refuse(fmt::format("table {} has no column named {}", table, k));

  SQLite::Statement st(conn(), sql);
  int i = 1;
  // Walks the record in the same order as the loop that wrote the column list, which is what
  // matches each value to its column.
  for (const auto& [k, v] : settings) bindCell(st, i++, v);
  // Comes after the name checks and the preparation, so a row turned away there opens no
  // transaction; one refused by a constraint leaves it open.
  beginChange();
  try {
    st.exec();
  } catch (const SQLite::Exception& e) {
    // The low byte is the primary result code: SQLITE_CONSTRAINT_UNIQUE, 2067, gives 19, which is
    // SQLITE_CONSTRAINT.
    if ((e.getErrorCode() & 0xFF) != SQLITE_CONSTRAINT) throw;
    refuse(e.what());
  }
}

void DBGeneric::InsertMany(const std::string& table, const std::vector<EntryDict>& rows,
                           bool replace) {
  // A refused row does not stop the ones after it; a raised error does, with the earlier rows
  // still in the open transaction.
  for (const auto& r : rows) insert(table, r, replace);
}

std::vector<EntryDict> DBGeneric::readRows(const std::string& table, const std::string& orderby,
                                           bool onlyLast) {
  if (!hasTable(table)) throw VellError("no such table: " + table);
  const auto& cols = getColLabels(table);
  std::string list;
  for (const auto& c : cols) {
    if (!list.empty()) list += ", ";
    list += quoteIdentifier(c);
  }
  std::string sql = fmt::format("SELECT {} FROM {}", list.empty() ? "*" : list,
                                quoteIdentifier(table));
  // With onlyLast set, orderby is ignored.
  if (onlyLast) {
    if (!hasColumn(table, "timestamp")) throw VellError("no such column: timestamp");
    sql += " ORDER BY \"timestamp\" DESC LIMIT 1";
  } else if (!orderby.empty()) {
    if (!hasColumn(table, orderby)) throw VellError("no such column: " + orderby);
    sql += " ORDER BY " + quoteIdentifier(orderby);
  }
  SQLite::Statement q(conn(), sql);
  std::vector<EntryDict> rows;
  while (q.executeStep()) {
    EntryDict row;
    // Result columns count from 0, in the order of the select list built from cols; the second
    // bound keeps the index inside cols when the list was "*".
    for (int i = 0; i < q.getColumnCount() && static_cast<std::size_t>(i) < cols.size(); ++i)
      row.set(cols[static_cast<std::size_t>(i)], readCell(q.getColumn(i)));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<EntryDict> DBGeneric::select(const std::string& table, const std::string& orderby) {
  return readRows(table, orderby, false);
}

std::map<std::int64_t, EntryDict> DBGeneric::selectAsDict(const std::string& table,
                                                          const std::string& orderby) {
  std::map<std::int64_t, EntryDict> out;
  std::int64_t i = 0;
  // Keys follow the result order from 0, so three rows get 0, 1 and 2; they are not row ids.
  for (auto& r : readRows(table, orderby, false)) out.emplace(i++, std::move(r));
  return out;
}

EntryDict DBGeneric::selectOnlyLast(const std::string& table) {
  auto rows = readRows(table, {}, true);
  return rows.empty() ? EntryDict{} : std::move(rows.front());
}

}  // namespace vellkit

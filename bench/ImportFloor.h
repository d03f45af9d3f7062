#pragma once
// The floor of storing imported or downloaded records: one cell and one audit row
// per value written into the store's two tables with two prepared statements in
// one transaction, and the comma-separated export the import benchmarks read.
#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "toolkit/model/CellValue.h"
#include "toolkit/model/DBGeneric.h"

namespace importfloor {

// The tables the floor writes into: the store's cells and audit rows.
inline void createFloorTables(SQLite::Database& db) {
  db.exec(
      "CREATE TABLE entries (row_id INTEGER NOT NULL, col_id INTEGER NOT NULL, value TEXT, "
      "PRIMARY KEY (row_id, col_id));"
      "CREATE TABLE edits (timestamp INT, row_id INT, col_id INT, old_val TEXT, new_val TEXT, "
      "edit_by INT, extra TEXT)");
}

// The floor's work: one cell and one audit row per value, with two prepared
// statements in one transaction.
inline void writeCellsAndAuditRows(SQLite::Database& db, const std::vector<vellkit::EntryDict>& records) {
  db.exec("BEGIN");
  SQLite::Statement cell(db, "INSERT INTO entries VALUES (?, ?, ?)");
  SQLite::Statement edit(db, "INSERT INTO edits VALUES (?, ?, ?, ?, ?, ?, ?)");
  std::int64_t row = 0;
  for (const auto& r : records) {
    std::int64_t col = 1;
    const std::string extra = "DeviceSN:" + vellkit::cellToText(r.at("Device"));
    for (const auto& [name, value] : r) {
      cell.reset();
      cell.bind(1, row);
      cell.bind(2, col);
      vellkit::bindCell(cell, 3, value);
      cell.exec();
      edit.reset();
      edit.bind(1, std::int64_t(1));
      edit.bind(2, row);
      edit.bind(3, col);
      edit.bind(4, "--+-New-+--");
      vellkit::bindCell(edit, 5, value);
      edit.bind(6, "user");
      edit.bind(7, extra);
      edit.exec();
      ++col;
    }
    ++row;
  }
  db.exec("COMMIT");
}

// An export of the current layout: `rows` records of the known columns, as the
// text export writes them.
inline std::string exportCsv(std::int64_t rows) {
  std::string out = "Date Time,Device,Water Activity,\xB0" "C,Test Time,User,Type,Sensor,Mode,Event,Annotation\r\n";
  for (std::int64_t r = 0; r < rows; ++r)
    out += fmt::format("{}-Mar-{:02} {:02}:{:02}:{:02},SN-{},0.{:04},25.{},300,lab user,Sample,Capacitance,Standard,"
                       "None,sample {} of the batch\r\n",
                       2000 + r / (31 * 86400), 1 + r / 86400 % 31, r / 3600 % 24, r / 60 % 60, r % 60, 1 + r % 3,
                       1000 + r % 9000, r % 10, r);
  return out;
}

}  // namespace importfloor

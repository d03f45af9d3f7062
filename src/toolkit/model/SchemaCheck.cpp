#include "toolkit/model/SchemaCheck.h"

#include <map>
#include <optional>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "toolkit/util/Errors.h"

namespace vellkit {

namespace {

/// Definitions compare with runs of blanks and line breaks as one blank.
std::string normalised(const std::string& sql) {
  std::string out;
  bool blank = false;
  for (char c : sql) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// (table, definition) by (type, name); an automatic index has no definition.
using Definition = std::pair<std::string, std::optional<std::string>>;
using Objects = std::map<std::pair<std::string, std::string>, Definition>;

/// Every object of the schema, SQLite's own ("sqlite_sequence", the automatic
/// indexes of UNIQUE and PRIMARY KEY) among them: a row that someone wrote into
/// the schema as data may bear any name. An object named twice is put in `twice`.
Objects objectsOf(SQLite::Database& db, std::vector<std::string>& twice) {
  Objects out;
  SQLite::Statement q(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema");
  while (q.executeStep()) {
    std::pair<std::string, std::string> key{q.getColumn(0).getString(), q.getColumn(1).getString()};
    const SQLite::Column sql = q.getColumn(3);
    Definition definition{q.getColumn(2).getString(),
                          sql.isNull() ? std::nullopt : std::optional(normalised(sql.getString()))};
    if (!out.emplace(key, std::move(definition)).second) twice.push_back(key.first + " " + key.second);
  }
  return out;
}

}  // namespace

std::vector<std::string> foreignSchemaObjects(SQLite::Database& db, const std::string& schema) {
  SQLite::Database made(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  made.exec(schema);
  std::vector<std::string> foreign;
  const Objects expected = objectsOf(made, foreign);  // the program's schema names nothing twice
  for (const auto& [key, definition] : objectsOf(db, foreign)) {
    const auto it = expected.find(key);
    if (it == expected.end() || it->second != definition) foreign.push_back(key.first + " " + key.second);
  }
  return foreign;
}

void makeConnectionDefensive(SQLite::Database& db) {
  int on = 0;
  if (sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DEFENSIVE, 1, &on) != SQLITE_OK || on != 1)
    throw VellError("The record store's connection cannot be made defensive");
  db.exec("PRAGMA trusted_schema = OFF");
}

}  // namespace vellkit

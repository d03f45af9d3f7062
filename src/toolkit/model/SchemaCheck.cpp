#include "toolkit/model/SchemaCheck.h"

#include <map>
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

/// (type, name) -> (table, definition) of every object outside SQLite's own.
std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> objectsOf(SQLite::Database& db) {
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> out;
  SQLite::Statement q(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  while (q.executeStep())
    out[{q.getColumn(0).getString(), q.getColumn(1).getString()}] = {q.getColumn(2).getString(),
                                                                      normalised(q.getColumn(3).getString())};
  return out;
}

}  // namespace

std::vector<std::string> foreignSchemaObjects(SQLite::Database& db, const std::string& schema) {
  SQLite::Database made(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  made.exec(schema);
  const auto expected = objectsOf(made);
  std::vector<std::string> foreign;
  for (const auto& [key, definition] : objectsOf(db)) {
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

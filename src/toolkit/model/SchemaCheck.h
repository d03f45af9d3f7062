#pragma once
// What a store file may hold besides its records: the schema objects its own
// schema text makes, and nothing else. A trigger, view, index or table that
// someone with the key added runs inside every later statement of the program
// (a trigger that deletes each new audit row, say), so a protected store that
// holds one is not the program's store.
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace vellkit {

/// The schema objects of `db` that `schema` (a script of CREATE statements) does
/// not make as they stand, each named by its type and name ("trigger keep_out",
/// "table edits"). Every object counts, whatever its name: SQLite's own
/// ("sqlite_sequence", automatic indexes) are those that the schema makes too, so
/// a trigger or view named "sqlite_..." is as foreign as any other. A table of the
/// schema that the file lacks is no difference (the schema makes it at open).
std::vector<std::string> foreignSchemaObjects(SQLite::Database& db, const std::string& schema);

/// Sets SQLite's defensive options on a connection: the schema cannot be written
/// as data, and schema objects call no function with side effects.
void makeConnectionDefensive(SQLite::Database& db);

}  // namespace vellkit

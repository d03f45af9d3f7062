#include "toolkit/model/DBCore.h"

#include <sqlite3.h>

#include <atomic>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>


#include <fmt/format.h>

#include "EmbeddedAssets.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

constexpr int kBusyTimeoutMs = 100;

/// A path for the log with every byte outside printable ASCII written as \xNN, so a
/// log line stays plain ASCII whatever the folder names hold.
std::string escapedPath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (c >= 0x20 && c < 0x7F && c != '\\')
      out += static_cast<char>(c);
    else
      out += fmt::format("\\x{:02x}", c);
  }
  return out;
}

bool isRefusal(const SQLite::Exception& e) {
  return (e.getErrorCode() & 0xFF) == SQLITE_CONSTRAINT;
}

}  // namespace

std::string schemaText(const std::string& name) {
  for (std::size_t i = 0; i < orvath::assets::kEmbeddedAssetCount; ++i) {
    const auto& a = orvath::assets::kEmbeddedAssets[i];
    if (a.name && name == a.name) return std::string(reinterpret_cast<const char*>(a.data), a.size);
  }
  throw VellError(fmt::format("No embedded asset named \"{}\"", name));
}

std::string quoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

DBCore::DBCore(std::string filename_, bool createNew_, std::string sql_fname)
    : schema(schemaText(sql_fname)), createNew(createNew_), filename(std::move(filename_)) {}

DBCore::~DBCore() {
  // A transaction still open here is discarded with the connection, as at close().
  dataVersion_.reset();
  connection.reset();
}

namespace {

std::atomic<std::uint64_t> epochs{0};

}  // namespace

void DBCore::open() {
  if (connection) throw VellError(fmt::format("Database {} is already open", filename));
  connection = makeDBFile(filename);
  epoch_ = ++epochs;
  genColLabels(getTableNames());
}

std::unique_ptr<SQLite::Database> DBCore::makeDBFile(const std::string& path) {
  printItems({"+++ CreatingDB:", escapedPath(path)});
  // A store's connection is used by one thread at a time: the window's, or work it
  // runs aside (a commit and its seal, an import; at the base edition's start the
  // open and the first read, before the window's thread has the store) while it
  // waits for that work and keeps the store out of its handlers' reach. So SQLite
  // takes no lock of its own on every call: reading a large store makes millions
  // of them.
  auto db = std::make_unique<SQLite::Database>(
      path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX, kBusyTimeoutMs, connectionVfs());
  print("OK Connection Established!");
  configureConnection(*db);
  if (createNew) makeTables(*db);
  return db;
}

void DBCore::configureConnection(SQLite::Database&) {}

std::vector<std::string> DBCore::getTableNames() {
  SQLite::Statement q(conn(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  std::vector<std::string> names;
  while (q.executeStep()) names.push_back(q.getColumn(0).getString());
  return names;
}

void DBCore::makeTables(SQLite::Database& db) {
  // The schema is the program's own embedded text, so it may run as a script.
  // It runs in one transaction: a statement that fails leaves the file as it was.
  if (!sqlite3_get_autocommit(db.getHandle())) db.exec("COMMIT");
  db.exec("BEGIN");
  try {
    db.exec(schema);
    db.exec("COMMIT");
  } catch (...) {
    if (!sqlite3_get_autocommit(db.getHandle())) db.tryExec("ROLLBACK");
    throw;
  }
  if (&db == connection.get()) genColLabels(getTableNames());
}

void DBCore::genColLabels(const std::vector<std::string>& tables) {
  columnLabels.clear();
  SQLite::Statement q(conn(), "SELECT name FROM pragma_table_info(?) ORDER BY cid");
  for (const auto& t : tables) {
    std::vector<std::string> cols;
    q.bind(1, t);
    while (q.executeStep()) cols.push_back(q.getColumn(0).getString());
    q.reset();
    columnLabels[t] = std::move(cols);
  }
}

const std::vector<std::string>& DBCore::getColLabels(const std::string& table) const {
  static const std::vector<std::string> none;
  auto it = columnLabels.find(table);
  return it == columnLabels.end() ? none : it->second;
}

std::vector<std::string> DBCore::getColumnLabels() {
  SQLite::Statement q(conn(),
                      "SELECT name FROM coldata WHERE col_order >= 0 ORDER BY col_order ASC");
  std::vector<std::string> names;
  while (q.executeStep()) names.push_back(q.getColumn(0).getString());
  return names;
}

bool DBCore::hasTable(std::string_view table) const {
  return columnLabels.find(table) != columnLabels.end();
}

bool DBCore::hasColumn(std::string_view table, std::string_view column) const {
  auto it = columnLabels.find(table);
  if (it == columnLabels.end()) return false;
  for (const auto& c : it->second)
    if (c == column) return true;
  return false;
}

void DBCore::clearTable(const std::string& table) {
  if (!hasTable(table)) {
    print(fmt::format("Failed to delete table {}: no such table: {} (OperationalError)", table,
                      table));
    return;
  }
  beginChange();
  try {
    conn().exec("DELETE FROM " + quoteIdentifier(table));
  } catch (const SQLite::Exception& e) {
    if (!isRefusal(e)) throw;
    print(fmt::format("Failed to delete table {}: {} (IntegrityError)", table, e.what()));
  }
}

void DBCore::drop_table(const std::string& table) {
  if (!hasTable(table)) {
    printItems({"table doesn't exist:", table, "no such table: " + table});
    return;
  }
  beginChange();
  conn().exec("DROP TABLE " + quoteIdentifier(table));
  epoch_ = ++epochs;  // a dropped table writes no row the connection counts
  columnLabels.erase(columnLabels.find(table));
}

void DBCore::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

DBCore::WriteMark DBCore::writeMark() const {
  if (!connection) return {};
  sqlite3* handle = connection->getHandle();
  if (!dataVersion_) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(handle, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) ==
        SQLITE_OK)
      dataVersion_.reset(statement);
    else
      sqlite3_finalize(statement);
  }
  std::int64_t others = -1;
  if (dataVersion_ && sqlite3_step(dataVersion_.get()) == SQLITE_ROW) others = sqlite3_column_int64(dataVersion_.get(), 0);
  if (dataVersion_) sqlite3_reset(dataVersion_.get());
  // Without the version, commits of others cannot be told: the mark is one of its own.
  if (others < 0) epoch_ = ++epochs;
  return {epoch_, sqlite3_total_changes64(handle), others};
}

bool DBCore::inTransaction() const {
  return connection && !sqlite3_get_autocommit(connection->getHandle());
}

void DBCore::beginChange() {
  if (!inTransaction()) conn().exec("BEGIN");
}

void DBCore::commit() {
  print("committing...");
  if (inTransaction()) conn().exec("COMMIT");
  else conn();  // a closed store is an error even with nothing to commit
}

void DBCore::commitReporting(const SealProgress&) {
  conn();  // a closed store is an error
  runAside([this](AsideProgress&) { commit(); });
}

void DBCore::rollback() {
  print("rolling back...");
  if (inTransaction()) conn().exec("ROLLBACK");
  else conn();
}

void DBCore::close() {
  printItems({"--- Closing:", escapedPath(filename)});
  if (!connection) {
    print("Database was already closed!");
    return;
  }
  print("Closing connection.");
  if (inTransaction()) connection->tryExec("ROLLBACK");
  dataVersion_.reset();
  connection.reset();
}

SQLite::Database& DBCore::conn() {
  if (!connection) throw VellError(fmt::format("Database {} is closed", filename));
  return *connection;
}

}  // namespace vellkit

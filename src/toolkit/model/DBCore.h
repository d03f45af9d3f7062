#pragma once
// The thin layer over one SQLite file: open it, create its tables from the schema
// text, list its tables and columns, clear and drop tables, and end transactions.
//
// Transactions are explicit: the first change after a commit opens one, and it
// stays open until commit(), rollback() or close() (which discards it), so a
// change is durable only after commit().
//
// Table and column names that reach SQL text are checked against the names read
// from the file at open and quoted; every value is bound.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace SQLite {
class Database;
}

namespace vellkit {

/// The text of the embedded schema asset `name`; throws VellError when there is none.
std::string schemaText(const std::string& name);

/// Where a seal stands: bytes of the store read and sealed, of all of it.
using SealProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

/// An SQLite file with the program's schema applied.
///
/// Construction only reads the schema text; open() then calls makeDBFile, which a
/// subclass may replace (a virtual call does not reach a subclass from inside a
/// constructor, so opening is a step of its own).
class DBCore {
 public:
  /// Reads the embedded schema asset `sql_fname`; throws VellError when there is none.
  explicit DBCore(std::string filename, bool createNew = true,
                  std::string sql_fname = "schema.sql");
  virtual ~DBCore();
  DBCore(const DBCore&) = delete;
  DBCore& operator=(const DBCore&) = delete;

  /// Opens the connection through makeDBFile and reads the table and column names.
  /// Throws the database error when the file cannot be opened or the schema fails.
  virtual void open();

  /// Opens `filename` with a 0.1 s busy time-out and, when createNew is set, runs
  /// the schema. Subclasses replace it (the encrypted store opens its working copy).
  virtual std::unique_ptr<SQLite::Database> makeDBFile(const std::string& filename);

  /// Names of all tables of the file, in the catalogue's order.
  std::vector<std::string> getTableNames();
  /// Runs the schema text as one script: a new file gets every table, an existing
  /// one only those it lacks. An open transaction is committed first.
  void makeTables(SQLite::Database& conn);
  /// Fills columnLabels with the column names of each table.
  void genColLabels(const std::vector<std::string>& tables);
  /// The cached column names of a table (empty for a table the file does not have).
  const std::vector<std::string>& getColLabels(const std::string& table) const;
  /// Names of the visible catalogue columns (col_order >= 0), by ascending col_order.
  std::vector<std::string> getColumnLabels();

  /// Deletes every row of a table. An unknown table or a refused delete is logged
  /// and not raised; any other database error is.
  void clearTable(const std::string& table);
  /// Drops a table. An unknown table is logged and not raised.
  void drop_table(const std::string& table);

  /// Commits the open transaction (nothing to do when none is open).
  virtual void commit();
  /// commit() telling how the seal that follows it goes along (a store that seals
  /// nothing only commits), run on a worker while the calling (window) thread
  /// lets the window's events run (runAside): `progress` is called on the
  /// calling thread, and nothing else may use the store until it returns. A
  /// throw from `progress` stops the work: the commit runs to its end, the seal
  /// is abandoned and the sealed file is as it was; the commit stays in the store.
  virtual void commitReporting(const SealProgress& progress);
  /// Whether the store holds commits its sealed file does not (a seal failed);
  /// a store that seals nothing never does.
  virtual bool unsealedChanges() const { return false; }
  /// Makes the store again what its sealed file holds, dropping what was
  /// committed since; a store that seals nothing keeps what it holds.
  virtual void returnToSeal() {}
  /// Rolls back the open transaction (nothing to do when none is open).
  virtual void rollback();
  /// Discards any open transaction and closes the connection; a second call only logs.
  virtual void close();

  bool isOpen() const { return connection != nullptr; }
  /// Marks the state of the store's tables: the mark changes with every row the
  /// connection writes (kept or rolled back), with every commit another
  /// connection makes to the file (another program), with every opening and
  /// with every dropped table, so an unchanged mark means that nothing was
  /// written between. A closed store has a mark of its own.
  struct WriteMark {
    std::uint64_t epoch = 0;
    std::int64_t rows = -1;
    std::int64_t others = -1;
    bool operator==(const WriteMark&) const = default;
  };
  WriteMark writeMark() const;
  /// Whether a transaction is open.
  bool inTransaction() const;
  /// Whether a table of that name was found in the file at open.
  bool hasTable(std::string_view table) const;
  /// Whether the table has a column of that name.
  bool hasColumn(std::string_view table, std::string_view column) const;
  /// Opens a transaction unless one is open; called before every change, also by
  /// the record model that works on this store.
  void beginChange();

  /// The full schema text.
  std::string schema;
  /// Whether the schema runs when the file is opened.
  bool createNew;
  /// Path of the SQLite file the connection is open on.
  std::string filename;
  /// The one connection; null after close().
  std::unique_ptr<SQLite::Database> connection;
  /// Table name to its column names in table order, read at open.
  std::map<std::string, std::vector<std::string>, std::less<>> columnLabels;
  /// Count of rows that insert refused.
  std::int64_t failedSettingsInserts = 0;

  /// The open connection; throws VellError after close().
  SQLite::Database& conn();

 protected:
  /// Called by makeDBFile on the new connection before the schema runs, for
  /// connection settings such as the journal mode. Does nothing here.
  virtual void configureConnection(SQLite::Database& conn);
  /// The SQLite file layer makeDBFile opens the file through; empty for the
  /// system's own.
  virtual std::string connectionVfs() const { return {}; }

 private:
  /// Taken anew from a count shared by every store at each opening and each
  /// dropped table (and when the data version cannot be read): no two states of
  /// any store share one.
  mutable std::uint64_t epoch_ = 0;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  /// "PRAGMA data_version" on the connection, kept: the mark is asked for often.
  mutable std::unique_ptr<sqlite3_stmt, Finalize> dataVersion_;
};

/// An identifier quoted for SQL text: in double quotes, inner quotes doubled.
std::string quoteIdentifier(std::string_view name);

}  // namespace vellkit

/*
 * Checks the SQLite-backed store from two sides: through its own methods, and through the sqlite3
 * command-line program, a separate process that sees only what has been committed to the file. A
 * golden list states the schema of a new store, and the schema tests walk it. The fixture supplies
 * a path and a capture of printed messages, since some refusals surface only as a message and a
 * counter. Order matters throughout: changes must be committed before the outside reader can see
 * them, and closing discards whatever is still pending.
 */
#include "toolkit/model/DBGeneric.h"

#include <sqlite3.h>

#include <functional>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include <gtest/gtest.h>

#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

using namespace vellkit;
using testsupport::runCommand;
using testsupport::shellQuote;

namespace {

/// PRAGMA table_info of every table of a new store, as "name|type|notnull|dflt_value|pk".
struct GoldenTable {
  const char* table;
  // The last field is the column's position in the primary key, not a flag: measurement has
  // timestamp at 1 and device at 2, so its key is (timestamp, device). Entries stand in table
  // order, because the tests take the column index from their position.
  std::vector<std::string> columns;
};

// Holds eleven tables plus sqlite_sequence, which SQLite adds by itself along with the first
// AUTOINCREMENT table; that is why it follows coldata. The order counts, as it is compared with
// getTableNames(). Defaults are kept as SQL literals, so the quotes in '"text"' show that the
// stored value includes the double quotes.
const std::vector<GoldenTable>& golden() {
  static const std::vector<GoldenTable> g = {
      {"measurement",
       {"rid|INTEGER|0||0", "device|TEXT|0||2", "aw|DOUBLE|0||0", "mc_value|DOUBLE|0||0",
        "model_name|TEXT|0||0", "tsample|TEXT|0||0", "duration|DOUBLE|0||0", "user|TEXT|0||0",
        "calibration|TEXT|0||0", "sensor|TEXT|0||0", "mode|TEXT|0||0", "event|TEXT|0||0",
        "annotation|TEXT|0||0", "custom0|TEXT|0||0", "custom1|TEXT|0||0", "custom2|TEXT|0||0",
        "custom3|TEXT|0||0", "custom4|TEXT|0||0", "custom5|TEXT|0||0", "custom6|TEXT|0||0",
        "custom7|TEXT|0||0", "custom8|TEXT|0||0", "custom9|TEXT|0||0",
        "timestamp|INTEGER|0||1"}},
      {"coldata",
       {"col_id|INTEGER|1||1", "name|TEXT|1||0", "type|TEXT|0|'\"text\"'|0", "cellFmt|TEXT|0||0",
        "size|FLOAT|0|10.8|0", "format|TEXT|0||0", "col_order|INTEGER|0|'-1'|0",
        "can_edit|INTEGER|0|2|0"}},
      {"sqlite_sequence", {"name||0||0", "seq||0||0"}},
      {"rids", {"maxid|INTEGER|1||0", "sn|TEXT|0||1"}},
      {"entries", {"row_id|INTEGER|1||1", "col_id|INTEGER|1||2", "value|TEXT|0||0"}},
      {"numericaxes",
       {"name|TEXT|0||1", "isEnabled|INTEGER|0|'1'|0", "isPrimary|INTEGER|0|'0'|0"}},
      {"customfield", {"name|TEXT|0||0", "type|TEXT|0||0", "id|INTEGER|0||1"}},
      {"hiddentimes", {"timestamp|TEXT|1||0"}},
      {"model",
       {"name|TEXT|0||1", "equationType|TEXT|0||2", "created|INTEGER|0||0",
        "basis|INTEGER|0||0", "direction|INTEGER|0||0", "b0|DOUBLE|0||0", "b1|DOUBLE|0||0",
        "b2|DOUBLE|0||0", "b3|DOUBLE|0||0", "temp|DOUBLE|0||0", "c|DOUBLE|0||0",
        "c1|DOUBLE|0||0", "kb|DOUBLE|0||0", "m0|DOUBLE|0||0", "offset|DOUBLE|0||0"}},
      {"filter",
       {"name|TEXT|0||1", "filter|TEXT|0||0", "value|TEXT|0||0", "type|TEXT|0||0",
        "order_id|INTEGER|0||2"}},
      {"edits",
       {"timestamp|INT|0||0", "row_id|INT|0||0", "col_id|INT|0||0", "old_val|TEXT|0||0",
        "new_val|TEXT|0||0", "edit_by|INT|0||0", "extra|TEXT|0||0"}},
      {"users",
       {"username|VARCHAR(50)|0||1", "password|VARCHAR(50)|0||0", "created_on|INT|0||0",
        "last_login|INT|0||0", "access_level|INT|0||0"}},
  };
  return g;
}

/// Collects everything printed while it lives.
class PrintCapture {
 public:
  PrintCapture() {
    // The sink captures this, so the object must stay at one address while installed. It is set in
    // the constructor body, when lines already exists.
    old_ = setPrintSink([this](PrintStream, std::string_view s) { lines.emplace_back(s); });
  }
  // Without putting the former sink back, later prints would append to a destroyed vector.
  ~PrintCapture() { setPrintSink(old_); }
  // Searches each printed piece by itself, so a text split over two prints is not found.
  bool saw(std::string_view text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;

 private:
  PrintSink old_;
};

// Runs in list mode: columns are joined by "|", a null prints as nothing, and each row ends in a
// newline. Error output is merged in so that a failure shows its message. The check is EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
std::string sqlite3Cli(const std::string& file, const std::string& sql) {
  auto r = runCommand("sqlite3 -batch " + shellQuote(file) + " " + shellQuote(sql) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

// The constructor only accepts the path and the asset name; the database file is first needed by
// open(), which also creates the tables a file lacks.
std::unique_ptr<DBGeneric> openStore(const std::string& path) {
  auto db = std::make_unique<DBGeneric>(path, true, "orvath.sql");
  db->open();
  return db;
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::makeTestFolder("db");
    path = dir + "/store.db";
  }
  std::string dir, path;
  // Built before the test body and destroyed after it, so messages printed by a local store's
  // destructor are still captured.
  PrintCapture printed;
};

}  // namespace

TEST_F(Store, NewFileHoldsTheElevenTablesExactly) {
  auto db = openStore(path);
  std::vector<std::string> names;
  for (const auto& g : golden()) names.push_back(g.table);
  EXPECT_EQ(db->getTableNames(), names);
  db->close();

  // An independent reader of the same file.
  for (const auto& g : golden()) {
    std::string expected;
    for (std::size_t i = 0; i < g.columns.size(); ++i)
      expected += std::to_string(i) + "|" + g.columns[i] + "\n";
    EXPECT_EQ(sqlite3Cli(path, std::string("PRAGMA table_info(") + g.table + ")"), expected)
        << g.table;
  }
  // Grouping by type gives one row per kind of object, so a view or trigger would add a line. A
  // lone INTEGER primary key such as col_id is the rowid itself and needs no index, while text and
  // composite keys each get an automatic one.
  EXPECT_EQ(sqlite3Cli(path, "SELECT type, count(*) FROM sqlite_master WHERE type != 'table' "
                             "OR name LIKE 'sqlite_autoindex%' GROUP BY type"),
            "index|9\n")
      << "no index, view or trigger besides the nine automatic ones of the keys and UNIQUE columns";
}

TEST_F(Store, ColumnLabelsFollowTheTables) {
  auto db = openStore(path);
  for (const auto& g : golden()) {
    std::vector<std::string> cols;
    // Everything before the first "|" is the name, which also works for the untyped "name||0||0"
    // of sqlite_sequence.
    for (const auto& c : g.columns) cols.push_back(c.substr(0, c.find('|')));
    EXPECT_EQ(db->getColLabels(g.table), cols) << g.table;
  }
  EXPECT_TRUE(db->getColLabels("nosuch").empty());
}

TEST_F(Store, ReopeningLeavesTheFileByteIdentical) {
  openStore(path)->close();
  // The digest also catches writes that leave schema and rows equal, such as a step of the change
  // counter in SQLite's file header. Neither opening an existing store nor an empty commit may
  // write.
  std::string before = md5HexOfFile(path);
  auto db = openStore(path);
  db->commit();
  db->close();
  EXPECT_EQ(md5HexOfFile(path), before);
}

TEST_F(Store, AFileLackingUsersGainsItAndNothingElseChanges) {
  {
    auto db = openStore(path);
    // This row is there to show later that adding the lacking table leaves existing data alone.
    db->insert("rids", {{"maxid", std::int64_t{17}}, {"sn", std::string("SN-1")}});
    db->drop_table("users");
    db->commit();
    db->close();
  }
  std::string othersBefore = sqlite3Cli(path, "SELECT name, sql FROM sqlite_master ORDER BY name");
  // Stops here if the drop did not last, since reopening would then prove nothing. The user column
  // of measurement does not match this search.
  ASSERT_EQ(othersBefore.find("users"), std::string::npos);

  auto db = openStore(path);
  EXPECT_TRUE(db->hasTable("users"));
  // Closing discards pending changes, so the outside reads below also show that open() committed
  // the new table itself.
  db->close();
  std::string after = sqlite3Cli(path, "SELECT name, sql FROM sqlite_master WHERE name != 'users' "
                                       "AND name NOT LIKE 'sqlite_autoindex_users%' ORDER BY name");
  EXPECT_EQ(after, othersBefore);
  EXPECT_EQ(sqlite3Cli(path, "SELECT maxid, sn FROM rids"), "17|SN-1\n");
  EXPECT_EQ(sqlite3Cli(path, "SELECT count(*) FROM users"), "0\n");
}

// What is stored depends on the declared column type as well as on the bound value. The text
// "1234" becomes an integer in the INT column edit_by but stays text in extra, and numbers put
// into the TEXT column value become text, the real one keeping its ".0". Null stays null.
TEST_F(Store, BoundValuesKeepTheirStorageClass) {
  auto db = openStore(path);
  db->insert("coldata", {{"name", std::string("Date Time")}});
  db->insert("edits", {{"edit_by", std::string("1234")}, {"extra", std::string("1234")}});
  db->insert("entries", {{"row_id", std::int64_t{0}}, {"col_id", std::int64_t{1}},
                         {"value", std::int64_t{364037819}}});
  db->insert("entries", {{"row_id", std::int64_t{0}}, {"col_id", std::int64_t{2}},
                         {"value", 364037819.0}});
  db->insert("entries", {{"row_id", std::int64_t{0}}, {"col_id", std::int64_t{3}},
                         {"value", CellNull{}}});
  // SQLite does not enforce the length in VARCHAR(50), so all 60 characters must come back.
  std::string longName(60, 'u');
  db->insert("users", {{"username", longName}, {"access_level", std::int64_t{1}}});
  db->commit();

  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT typeof(col_order), col_order, type, size, can_edit FROM coldata",
       "integer|-1|\"text\"|10.8|2\n"},
      {"SELECT typeof(edit_by), edit_by, typeof(extra) FROM edits", "integer|1234|text\n"},
      {"SELECT col_id, typeof(value), value FROM entries ORDER BY col_id",
       "1|text|364037819\n2|text|364037819.0\n3|null|\n"},
      {"SELECT length(username) FROM users", "60\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite3Cli(path, c.sql), c.expected) << c.sql;

  // And our own reader gives the storage classes back.
  auto edits = db->select("edits");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].at("edit_by"), CellValue(std::int64_t{1234}));
  EXPECT_EQ(edits[0].at("extra"), CellValue(std::string("1234")));
  // A column left out of the insert and without a default is still present in the row, as null.
  EXPECT_EQ(edits[0].at("old_val"), CellValue(CellNull{}));
  EXPECT_EQ(db->select("coldata")[0].at("size"), CellValue(10.8));
}

TEST_F(Store, ReplaceAndRefusalFollowTheKeys) {
  auto db = openStore(path);
  EntryDict gab{{"name", std::string("M1")}, {"equationType", std::string("GAB")},
                {"m0", 1.5}};
  db->insert("model", gab);
  // The key is (name, equationType), so BET under the same name is a new row, while the next
  // insert hits the GAB row and replaces it.
  db->insert("model", {{"name", std::string("M1")}, {"equationType", std::string("BET")}});
  db->insert("model", {{"name", std::string("M1")}, {"equationType", std::string("GAB")},
                       {"m0", 2.5}});
  EXPECT_EQ(db->failedSettingsInserts, 0);
  // Sorting by type puts BET at index 0 and GAB at index 1, which the checks on models[1] rely on.
  auto models = db->select("model", "equationType");
  ASSERT_EQ(models.size(), 2u) << "other type: a second row; same type: replaced";
  EXPECT_EQ(models[1].at("m0"), CellValue(2.5));

  db->insert("model", gab, /*replace=*/false);
  EXPECT_EQ(db->failedSettingsInserts, 1) << "INSERT on an existing key is refused and counted";
  db->insert("numericaxes", {{"name", std::string("Water Activity")}});
  db->insert("numericaxes", {{"name", std::string("Water Activity")}}, false);
  // Replacing does not help here: with no default to fall back on, SQLite aborts a REPLACE that
  // leaves a NOT NULL column null.
  db->insert("coldata", {{"type", std::string("float")}});  // name is NOT NULL
  EXPECT_EQ(db->failedSettingsInserts, 3);
  EXPECT_TRUE(printed.saw("failed to insert/replace:"));
  EXPECT_TRUE(printed.saw("failed to do:"));
  EXPECT_EQ(db->select("model", "equationType")[1].at("m0"), CellValue(2.5)) << "nothing changed";
}

TEST_F(Store, UnknownNamesAreRefusedWithoutReachingSql) {
  auto db = openStore(path);
  const std::string hostile = "x\") VALUES (1); DROP TABLE users; --";
  // Covers an unknown column, a column differing only in case, unknown tables and an empty row.
  // SQLite ignores case in column names, so MaxID beside maxid would name one column twice.
  struct Case {
    std::string table;
    EntryDict row;
  } cases[] = {
      {"rids", {{"maxid", std::int64_t{1}}, {hostile, std::int64_t{2}}}},
      {"rids", {{"maxid", std::int64_t{1}}, {"MaxID", std::int64_t{2}}}},
      {"users; DROP TABLE rids", {{"username", std::string("a")}}},
      {"nosuch", {{"a", std::int64_t{1}}}},
      {"rids", {}},
  };
  std::int64_t n = 0;
  for (const auto& c : cases) {
    EXPECT_NO_THROW(db->insert(c.table, c.row)) << c.table;
    // Each refusal adds exactly one to the counter and does not throw, so a caller notices it only
    // by looking there or at the printed text.
    EXPECT_EQ(db->failedSettingsInserts, ++n) << c.table;
  }
  EXPECT_FALSE(db->inTransaction()) << "nothing was run, so nothing began";
  db->commit();
  db->close();
  EXPECT_EQ(sqlite3Cli(path, "SELECT count(*) FROM sqlite_master WHERE name IN ('users','rids')"),
            "2\n");
  EXPECT_EQ(sqlite3Cli(path, "SELECT count(*) FROM rids"), "0\n");

  auto again = openStore(path);
  // Reads throw where inserts merely count, and the sort column is checked against the table's
  // columns just like the table name.
  EXPECT_THROW(again->select("nosuch"), VellError);
  EXPECT_THROW(again->select("rids", "sn; DROP TABLE rids"), VellError);
  EXPECT_THROW(again->selectOnlyLast("rids"), VellError) << "rids has no timestamp";
}

TEST_F(Store, OtherDatabaseErrorsReachTheCaller) {
  auto db = openStore(path);
  db->connection->exec("PRAGMA query_only = 1");  // every write now fails as on a read-only file
  try {
    db->insert("rids", {{"maxid", std::int64_t{1}}, {"sn", std::string("A")}});
    FAIL() << "a read-only refusal must not be swallowed";
  } catch (const SQLite::Exception& e) {
    // The low byte is the primary result code; extended codes add detail above it, as in 1544 &
    // 0xFF = 8 for SQLITE_READONLY_DIRECTORY.
    EXPECT_EQ(e.getErrorCode() & 0xFF, SQLITE_READONLY);
  }
  // The counter is for refused rows only; an error that reaches the caller is not counted as well.
  EXPECT_EQ(db->failedSettingsInserts, 0);
  EXPECT_THROW(db->clearTable("rids"), SQLite::Exception);
}

TEST_F(Store, ChangesLastOnlyThroughCommit) {
  auto db = openStore(path);
  EXPECT_FALSE(db->inTransaction());
  db->insert("rids", {{"maxid", std::int64_t{5}}, {"sn", std::string("A")}});
  EXPECT_TRUE(db->inTransaction()) << "the first change opens a transaction";
  EXPECT_EQ(sqlite3Cli(path, "SELECT count(*) FROM rids"), "0\n") << "not visible before commit";
  db->commit();
  EXPECT_FALSE(db->inTransaction());
  EXPECT_EQ(sqlite3Cli(path, "SELECT maxid FROM rids"), "5\n");

  db->insert("rids", {{"maxid", std::int64_t{6}}, {"sn", std::string("B")}});
  // Clearing joins the open transaction, so the rollback undoes it together with the insert of B,
  // leaving just the committed row A.
  db->clearTable("rids");
  EXPECT_TRUE(db->select("rids").empty());
  db->rollback();
  EXPECT_EQ(db->select("rids").size(), 1u) << "rollback undid the insert and the clear";

  db->insert("rids", {{"maxid", std::int64_t{7}}, {"sn", std::string("C")}});
  db->close();
  EXPECT_TRUE(printed.saw("Closing connection."));
  // A second close only prints a message, whereas commit on a closed store throws.
  db->close();
  EXPECT_TRUE(printed.saw("Database was already closed!"));
  EXPECT_THROW(db->commit(), VellError);

  auto reopened = openStore(path);
  EXPECT_EQ(reopened->select("rids").size(), 1u) << "close discarded the uncommitted insert";
}

// The write mark stays while only reads run, and moves with every kind of write
// the store's tables can take, whether it lasts or not: a caller that keeps what
// it read beside the mark reads again only after one.
TEST_F(Store, TheWriteMarkMovesWithEveryWriteAndOnlyThen) {
  auto db = openStore(path);
  db->insert("rids", {{"maxid", std::int64_t{5}}, {"sn", std::string("A")}});
  db->commit();
  // Taken after the commit, so that the setup insert cannot account for a later difference.
  const DBCore::WriteMark opened = db->writeMark();
  EXPECT_FALSE(db->select("rids").empty());
  (void)db->getColumnLabels();
  EXPECT_EQ(db->writeMark(), opened) << "reads leave it";
  db->commit();
  EXPECT_EQ(db->writeMark(), opened) << "a commit of nothing leaves it";

  struct Case {
    const char* what;
    std::function<void(DBGeneric&)> write;
  };
  // The cases run in order and lean on each other: the first adds row B for the delete to remove,
  // and row A remains for the clear. Some write straight through connection, so a mark that
  // counted only the store's own methods would miss them.
  const std::vector<Case> cases = {
      {"an insert", [](DBGeneric& d) { d.insert("rids", {{"maxid", std::int64_t{6}}, {"sn", std::string("B")}}); }},
      {"an update", [](DBGeneric& d) { d.connection->exec("UPDATE rids SET maxid = 9 WHERE sn = 'A'"); }},
      {"a delete", [](DBGeneric& d) { d.connection->exec("DELETE FROM rids WHERE sn = 'B'"); }},
      {"a cleared table", [](DBGeneric& d) { d.clearTable("rids"); }},
      {"a rolled back insert",
       [](DBGeneric& d) {
         d.insert("rids", {{"maxid", std::int64_t{7}}, {"sn", std::string("C")}});
         d.rollback();
       }},
      {"a dropped table", [](DBGeneric& d) { d.drop_table("hiddentimes"); }},
      {"a commit by another connection to the file",
       [&](DBGeneric&) { sqlite3Cli(path, "INSERT INTO rids (maxid, sn) VALUES (8, 'D')"); }},
  };
  for (const Case& c : cases) {
    const DBCore::WriteMark before = db->writeMark();
    c.write(*db);
    // Ends the transaction of this case, so that the separate sqlite3 process in the last one
    // finds no write lock. A commit of nothing leaves the mark, as shown above, so after the
    // rollback the change comes from the write itself.
    db->commit();
    EXPECT_NE(db->writeMark(), before) << c.what;
  }

  // A store closed and opened again, even one with no write since, is not taken
  // for the one before; nor is another store of the same file.
  const DBCore::WriteMark last = db->writeMark();
  db->close();
  // The mark can be read while the store is closed, and already differs from the last one taken
  // when open.
  EXPECT_NE(db->writeMark(), last) << "closed";
  db->open();
  EXPECT_NE(db->writeMark(), last) << "opened again";
  auto other = openStore(path);
  EXPECT_NE(other->writeMark(), db->writeMark()) << "another store of the same file";
}

TEST_F(Store, SelectForms) {
  auto db = openStore(path);
  EXPECT_TRUE(db->select("edits").empty());
  EXPECT_TRUE(db->selectOnlyLast("edits").empty());
  EXPECT_TRUE(db->selectAsDict("edits").empty());
  // Inserted out of order, so the last row added (20) is not the latest one: selectOnlyLast must
  // go by the greatest timestamp, 30.
  for (std::int64_t t : {30, 10, 20})
    db->insert("edits", {{"timestamp", t}, {"new_val", std::string("v") + std::to_string(t)}});
  auto last = db->selectOnlyLast("edits");
  EXPECT_EQ(last.at("timestamp"), CellValue(std::int64_t{30}));
  EXPECT_EQ(last.keys(), db->getColLabels("edits")) << "every column, in table order";
  auto ordered = db->select("edits", "timestamp");
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].at("new_val"), CellValue(std::string("v10")));
  auto byIndex = db->selectAsDict("edits", "timestamp");
  ASSERT_EQ(byIndex.size(), 3u);
  // Keys are positions in the sorted result, starting at 0: 10, 20, 30 puts timestamp 30 at 2.
  EXPECT_EQ(byIndex.at(2).at("timestamp"), CellValue(std::int64_t{30}));
}

TEST_F(Store, VisibleColumnLabelsByOrder) {
  auto db = openStore(path);
  db->InsertMany("coldata", {{{"name", std::string("B")}, {"col_order", std::int64_t{2}}},
                             {{"name", std::string("Hidden")}, {"col_order", std::int64_t{-3}}},
                             {{"name", std::string("Legacy")}, {"col_order", std::int64_t{0}}},
                             {{"name", std::string("A")}, {"col_order", std::int64_t{1}}},
                             {{"name", std::string("NoOrder")}}});
  // Labels with an order of 0 or more are listed in ascending order. Hidden has -3 and NoOrder
  // gets the column default of -1, so both are left out. Unlike getColLabels, this reads the rows
  // of coldata, not the columns of a table.
  EXPECT_EQ(db->getColumnLabels(), (std::vector<std::string>{"Legacy", "A", "B"}));
}

TEST_F(Store, ColumnIdsAreNeverReused) {
  auto db = openStore(path);
  db->insert("coldata", {{"name", std::string("a")}});
  db->insert("coldata", {{"name", std::string("b")}});
  db->commit();
  db->connection->exec("DELETE FROM coldata WHERE col_id = 2");
  // AUTOINCREMENT remembers the highest id ever given, so c gets 3; a plain rowid would take the
  // largest present plus one, 2 again. Leftover entries rows, which are keyed by col_id, would
  // then match the new column.
  db->insert("coldata", {{"name", std::string("c")}});
  auto rows = db->select("coldata", "col_id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("col_id"), CellValue(std::int64_t{3}));
}

TEST_F(Store, DropAndClearOfUnknownTablesOnlyLog) {
  auto db = openStore(path);
  EXPECT_NO_THROW(db->clearTable("nosuch"));
  EXPECT_TRUE(printed.saw("Failed to delete table nosuch"));
  EXPECT_NO_THROW(db->drop_table("nosuch"));
  EXPECT_TRUE(printed.saw("table doesn't exist:"));
  db->drop_table("hiddentimes");
  EXPECT_FALSE(db->hasTable("hiddentimes"));
  // Dropping a table is part of the transaction too, so without this commit the close would bring
  // hiddentimes back.
  db->commit();
  db->close();
  EXPECT_EQ(sqlite3Cli(path, "SELECT count(*) FROM sqlite_master WHERE name = 'hiddentimes'"),
            "0\n");
}

TEST_F(Store, OpeningFailuresRaise) {
  EXPECT_THROW(DBGeneric(path, true, "schema.sql"), VellError) << "no such asset";
  // Construction succeeds even though the folder does not exist; the failure comes only from
  // open().
  DBGeneric missingFolder(dir + "/no/such/folder/store.db", true, "orvath.sql");
  EXPECT_THROW(missingFolder.open(), SQLite::Exception);
  // A full page of "x" lacks the SQLite header, so the file exists but cannot be read as a
  // database.
  writeFileAtomic(path, std::string(4096, 'x'));
  DBGeneric notADatabase(path, true, "orvath.sql");
  EXPECT_THROW(notADatabase.open(), SQLite::Exception);
  // A failed open must not overwrite or truncate a file that is not a database.
  EXPECT_EQ(readFileBytes(path), std::string(4096, 'x'));
}

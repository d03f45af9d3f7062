/*
 * Tests the record store against a real SQLite file that each test creates for itself, under a
 * clock moved by hand. The column catalogue (coldata) gives a column an id that stays and a
 * position that moves; cells in entries and audit rows in edits refer to the id, while editCell
 * takes the position. Imports and edits stay in an open transaction until a commit, so the tests
 * compare what the store's own connection sees with what a second connection finds in the file.
 * Later tests read the cells back as a matrix, filtered or whole, and cover the side tables.
 */
#include "model/OrvathDatabase.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "model/Filters.h"
#include "model/MeasurementUnitsOrvath.h"
#include "model/RecordTable.h"
#include "support/SeedRecords.h"
#include "support/TestEnv.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Errors.h"
#include "toolkit/security/Users.h"
#include "toolkit/locale/VellSecond.h"

using namespace orvath;
using vellkit::CellNull;
using vellkit::CellValue;
using vellkit::EntryDict;

namespace {

std::string text(const char* s) { return s; }

// Fixture with one open store per test. The folder is named after suite and test, so two tests do
// not share a file. `now` must outlive the clock callback, which reads it through `this`.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone and the clock are fixed before the store opens, so anything it stamps while opening
    // already uses them. tzset() makes the C library take up the changed TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    now = 1'700'000'000;
    vellkit::setClockForTest([this] { return now; });
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = testsupport::makeTestFolder(std::string(info->test_suite_name()) + "_" + info->name()) + "/store.db";
    open();
  }
  void TearDown() override {
    // `db` is null if opening failed in SetUp, and TearDown still runs then. The clock callback is
    // dropped here because it points into this fixture, which is destroyed right after.
    if (db) db->close();
    vellkit::setClockForTest({});
  }
  void open() { db = std::make_unique<OrvathDatabase>(path); }
  void reopen() {
    // Closing has to come first: open() builds the new store before the assignment destroys the
    // old one, so both would otherwise be connected to the file at once.
    db->close();
    open();
  }
  /// Count of rows of a table as committed in the file, read over a second connection.
  std::int64_t durableRows(const char* table) {
    SQLite::Database other(path, SQLite::OPEN_READONLY);
    return other.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64();
  }
  // Counts over the store's own connection, so rows of the open transaction are included, unlike
  // in durableRows().
  std::int64_t rows(const char* table) {
    return db->db().conn().execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64();
  }

  // Test time in seconds. The callback reads it at each call, so `now += 60` takes effect at once.
  std::int64_t now = 0;
  std::string path;
  std::unique_ptr<OrvathDatabase> db;
};

/// name -> col_order of every catalogue row.
std::map<std::string, std::int64_t> positions(OrvathDatabase& db) {
  std::map<std::string, std::int64_t> out;
  for (const auto& row : db.db().select("coldata"))
    out[vellkit::cellToText(row.at("name"))] = *vellkit::cellAsInteger(row.at("col_order"));
  return out;
}

// Taken before and after an operation to show that rows were updated in place. Deleting a column
// and adding it again would give it another id and cut it off from its stored cells.
std::map<std::string, std::int64_t> ids(OrvathDatabase& db) {
  std::map<std::string, std::int64_t> out;
  for (const auto& row : db.db().select("coldata"))
    out[vellkit::cellToText(row.at("name"))] = *vellkit::cellAsInteger(row.at("col_id"));
  return out;
}

// A visible column has a positive position and a hidden one a negative position. After sorting,
// the i-th visible position must be i + 1: {1, 2, 4} fails at index 2, and so does {1, 2, 2}. A
// position of 0 is not collected here, so a catalogue still 0-based shows up only in the
// comparison with the full expected map.
void expectVisibleOneToN(OrvathDatabase& db) {
  std::vector<std::int64_t> visible;
  for (const auto& [name, p] : positions(db))
    if (p > 0) visible.push_back(p);
  std::sort(visible.begin(), visible.end());
  for (std::size_t i = 0; i < visible.size(); ++i) EXPECT_EQ(visible[i], std::int64_t(i + 1)) << "gap at " << i;
}

// Writes the rows directly instead of through the column methods, so a case can start with hidden
// or 0-based positions. The commit keeps the seed when a refused operation rolls back.
void seedCatalogue(OrvathDatabase& db, const std::vector<std::pair<std::string, std::int64_t>>& cols) {
  for (const auto& [name, order] : cols)
    db.db().insert("coldata", EntryDict{{"name", name}, {"col_order", order}}, false);
  db.commit();
}

// Pasted into a statement, this label would close the string literal, drop the entries table and
// comment out the rest. It also holds a double quote, for code that quotes names that way.
const std::string kHostile = "x'); DROP TABLE entries; --\"";

// `start` is the whole catalogue before `op` and `expected` the whole one after it, so a column
// moved by mistake fails the case too.
struct CatalogueCase {
  const char* what;
  std::vector<std::pair<std::string, std::int64_t>> start;
  std::function<void(OrvathDatabase&)> op;
  std::map<std::string, std::int64_t> expected;
};

TEST_F(StoreTest, CatalogueOperationsKeepVisiblePositionsOneToN) {
  const auto five = std::vector<std::pair<std::string, std::int64_t>>{{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"E", 5}};
  const auto four = std::vector<std::pair<std::string, std::int64_t>>{{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}};
  const auto three = std::vector<std::pair<std::string, std::int64_t>>{{"A", 1}, {"B", 2}, {"C", 3}};
  // Hiding negates the position and closes the gap: with B hidden from 2, B holds -2 and C, D, E
  // go from 3, 4, 5 to 2, 3, 4. The number kept in the negative value is where showing puts the
  // column back. A move shifts just the columns between the two places: from 1 to 3, B and C go
  // down by one and D stays at 4.
  const std::vector<CatalogueCase> cases = {
      {"hide position 2 of 5", five, [](OrvathDatabase& d) { EXPECT_EQ(d.HideColumn(d.getColumnId("B")), "B"); },
       {{"A", 1}, {"B", -2}, {"C", 2}, {"D", 3}, {"E", 4}}},
      {"hide then show restores the order", five,
       [](OrvathDatabase& d) {
         d.HideColumnByName("B");
         EXPECT_EQ(d.ShowColumn(d.getColumnId("B")), "B");
       },
       {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"E", 5}}},
      {"hiding a hidden column does nothing", {{"A", 1}, {"B", -2}, {"C", 2}},
       [](OrvathDatabase& d) {
         // Hiding a hidden column, showing a visible one and an unknown id all give nullopt. By
         // name there is no result, and an unknown name is passed over without an error.
         EXPECT_EQ(d.HideColumn(d.getColumnId("B")), std::nullopt);
         EXPECT_EQ(d.ShowColumn(d.getColumnId("A")), std::nullopt);
         EXPECT_EQ(d.HideColumn(999), std::nullopt);
         d.HideColumnByName("no such column");
       },
       {{"A", 1}, {"B", -2}, {"C", 2}}},
      {"move 1 to 3 of 4", four, [](OrvathDatabase& d) { d.MoveColId(1, 3); },
       {{"A", 3}, {"B", 1}, {"C", 2}, {"D", 4}}},
      {"move 4 to 1 of 4", four, [](OrvathDatabase& d) { d.MoveColId(4, 1); },
       {{"A", 2}, {"B", 3}, {"C", 4}, {"D", 1}}},
      {"insert at 2 leaves hidden columns alone", {{"A", 1}, {"B", 2}, {"H", -3}, {"C", 3}},
       [](OrvathDatabase& d) { d.InsertColumn(2, "X"); },
       {{"A", 1}, {"X", 2}, {"B", 3}, {"H", -3}, {"C", 4}}},
      {"insert at the end", three, [](OrvathDatabase& d) { d.InsertCol(-1, "X"); },
       {{"A", 1}, {"B", 2}, {"C", 3}, {"X", 4}}},
      {"insert past the end lands at the end", three, [](OrvathDatabase& d) { d.InsertCol(9, "X"); },
       {{"A", 1}, {"B", 2}, {"C", 3}, {"X", 4}}},
      {"Water Potential lands after Water Activity", {{"Date Time", 1}, {"Water Activity", 2}, {"Device", 3}},
       [](OrvathDatabase& d) { d.AddCol("Water Potential"); },
       {{"Date Time", 1}, {"Water Activity", 2}, {"Water Potential", 3}, {"Device", 4}}},
      {"Water Potential without Water Activity goes first", {{"Date Time", 1}, {"Device", 2}},
       [](OrvathDatabase& d) { d.AddCol("Water Potential"); },
       {{"Water Potential", 1}, {"Date Time", 2}, {"Device", 3}}},
      {"showing after fewer columns remain closes the gap", three,
       [](OrvathDatabase& d) {
         // C is stored as -3, then A as -1, which leaves B alone at 1. C asks for its old place 3,
         // but with one visible column the next free place is 2, so it lands there.
         d.HideColumnByName("C");
         d.HideColumnByName("A");
         d.ShowColumnByName("C");
       },
       {{"A", -1}, {"B", 1}, {"C", 2}}},
      {"delete position 2 of 4", four, [](OrvathDatabase& d) { d.DeleteColumn("B"); },
       {{"A", 1}, {"C", 2}, {"D", 3}}},
      {"delete a hidden column", {{"A", 1}, {"H", -2}, {"B", 2}}, [](OrvathDatabase& d) { d.DeleteColumn("H"); },
       {{"A", 1}, {"B", 2}}},
      {"a 0-based file with a hidden column", {{"A", 0}, {"B", 1}, {"H", -2}, {"C", 2}},
       [](OrvathDatabase& d) {
         // Visible positions go up by one and hidden ones away from zero: 0, 1, 2 become 1, 2, 3
         // and -2 becomes -3. The second call must change nothing, or each run on a converted file
         // would shift it again.
         d.fixOldDatabase();
         d.fixOldDatabase();  // a 1-based file is left alone
       },
       {{"A", 1}, {"B", 2}, {"H", -3}, {"C", 3}}},
      {"a label that looks like SQL is only data", three,
       [](OrvathDatabase& d) {
         // Takes the label through insert, hide, show, rename and delete, so each of these has to
         // pass it as a value. The catalogue ends as it began.
         d.InsertColumn(2, kHostile);
         d.HideColumnByName(kHostile);
         d.ShowColumnByName(kHostile);
         d.renameCustom(kHostile, kHostile + "2");
         EXPECT_TRUE(d.GetColumn(kHostile + "2"));
         d.DeleteColumn(kHostile + "2");
       },
       {{"A", 1}, {"B", 2}, {"C", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one store, so the rows of the previous case must go before the seed is
    // written.
    db->db().clearTable("coldata");
    seedCatalogue(*db, c.start);
    c.op(*db);
    EXPECT_EQ(positions(*db), c.expected);
    expectVisibleOneToN(*db);
    // Shows that the label did not run as SQL, and that changes to the catalogue write no cells.
    EXPECT_TRUE(db->db().hasTable("entries"));
    EXPECT_EQ(rows("entries"), 0);
  }
}

TEST_F(StoreTest, CatalogueRowsKeepTheirIdsAndRefuseBadRequests) {
  seedCatalogue(*db, {{"A", 1}, {"B", 2}, {"C", 3}});
  const auto before = ids(*db);
  db->HideColumnByName("B");
  db->ShowColumnByName("B");
  db->MoveColId(1, 3);
  // The width is set by position. The move has just taken A from 1 to 3, so 3 means A here.
  db->updateColumnWidth(3, 22.5);
  EXPECT_EQ(ids(*db), before);
  EXPECT_EQ(db->GetColumn("A")->at("size"), CellValue(22.5));

  // Filters refer to a column by name, so the rename has to carry them along; otherwise the filter
  // would be left with a column that is gone.
  db->insertFilters({{"A", ">", "1", "float", 0}});
  db->renameCustom("A", "A2");
  auto renamed = ids(*db);
  EXPECT_EQ(renamed.at("A2"), before.at("A"));
  EXPECT_EQ(db->GetFilteredColNames(), std::vector<std::string>{"A2"});

  // A second column of an existing name is refused and nothing moves.
  const auto pos = positions(*db);
  // Making room at position 1 would shift the other columns. The refusal must come before that or
  // undo it, as the unchanged positions show.
  EXPECT_THROW(db->InsertColumn(1, "B"), vellkit::VellError);
  EXPECT_THROW(db->renameCustom("A2", "B"), vellkit::VellError);
  EXPECT_EQ(positions(*db), pos);
  // Three columns are visible, so 4 is just past the end and 0 just before the start. A move
  // refuses both, whereas InsertCol puts a position past the end at the end.
  EXPECT_THROW(db->MoveColId(1, 4), vellkit::VellError);
  EXPECT_THROW(db->MoveColId(0, 1), vellkit::VellError);
  EXPECT_THROW(db->DeleteColumn("missing"), vellkit::VellError);
  EXPECT_EQ(positions(*db), pos);
}

TEST_F(StoreTest, NewCatalogueGetsTheDefaultColumnsCommitted) {
  const auto cols = db->GetOrderedColMap();
  const auto defaults = columnInfo();
  ASSERT_EQ(cols.size(), defaults.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(cols[i].name, defaults[i].label);
    EXPECT_EQ(cols[i].col_order, std::int64_t(i + 1));
  }
  // Nothing in this test commits, so the second connection finds the 14 rows only because reading
  // the empty catalogue both creates and commits them.
  EXPECT_EQ(durableRows("coldata"), 14);
  EXPECT_TRUE(db->GetEditableColumns().empty());
  EXPECT_EQ(db->GetDateColOrder(), 1);
  const auto tuples = db->GetColumnInfoTuples();
  ASSERT_EQ(tuples.size(), 14u);
  // The literal is split before the C because C is a hex digit: written in one piece, the escape
  // would run on as \xB0C.
  EXPECT_EQ(tuples[6], (ColumnInfoTuple{"\xC2\xB0" "C", text("float"), text("0.00\"\xC2\xB0\""), 10.86, text("%.2f")}));
  EXPECT_EQ(tuples[1], (ColumnInfoTuple{"Device", text("text"), CellNull{}, 10.8, CellNull{}}));
}

TEST_F(StoreTest, DefaultLabelsTakeTheirDefaultRow) {
  db->GetColMap();
  db->DeleteColumn("User");
  db->DeleteColumn("Annotation");
  // Type, size, formats and edit flag are all given, but for a default label the default row wins:
  // User comes out as text, 10.8 wide, without a cell format and not editable. The requested
  // position 2 is kept. Annotation also turns back to text but keeps the edit flag 2.
  db->InsertCol(2, "User", "float", text("0.0"), 3.0, text("%.1f"), 2);
  db->InsertCol(-1, "Annotation", "float", std::nullopt, 3.0, std::nullopt, 2);
  db->InsertColumn(3, "Batch");
  auto user = *db->GetColumn("User");
  EXPECT_EQ(user.at("type"), CellValue(text("text")));
  EXPECT_EQ(user.at("cellFmt"), CellValue(CellNull{}));
  EXPECT_EQ(user.at("size"), CellValue(10.8));
  EXPECT_EQ(user.at("can_edit"), CellValue(std::int64_t(0)));
  EXPECT_EQ(user.at("col_order"), CellValue(std::int64_t(2)));
  EXPECT_EQ(db->GetColumn("Annotation")->at("can_edit"), CellValue(std::int64_t(2)));
  EXPECT_EQ(db->GetColumn("Annotation")->at("type"), CellValue(text("text")));
  EXPECT_EQ(db->GetColumn("Batch")->at("can_edit"), CellValue(std::int64_t(2)));
  // These are positions, not ids. Two deletions leave 12 columns, User makes 13 and Annotation
  // goes last as 14; Batch then enters at 3 and pushes Annotation to 15.
  EXPECT_EQ(db->GetEditableColumns(), (std::vector<std::int64_t>{3, 15}));
  expectVisibleOneToN(*db);
}

TEST_F(StoreTest, AllHiddenCatalogueShowsItsDefaultsAgainWithTheirIds) {
  db->GetColMap();
  db->InsertColumn(15, "Batch");
  ASSERT_EQ(db->insertEntries({EntryDict{{"Date Time", std::int64_t(5)}, {"Device", text("SN1")}}}), 0);
  db->commit();
  const auto before = ids(*db);
  // Walks a map taken beforehand, so hiding a column does not disturb the loop. It takes in Batch,
  // which is not a default column.
  for (const auto& [name, id] : before) db->HideColumn(id);
  db->commit();
  EXPECT_EQ(db->db().getColumnLabels(), std::vector<std::string>{});

  // With no visible column left, reading the catalogue shows the 14 defaults again and leaves
  // Batch hidden. The rows must keep their ids, since the stored cells refer to them: with new ids
  // the record below could not be found.
  const auto cols = db->GetOrderedColMap();
  ASSERT_EQ(cols.size(), 14u);
  EXPECT_EQ(cols.front().name, "Date Time");
  EXPECT_EQ(ids(*db), before);
  EXPECT_LT(positions(*db).at("Batch"), 0);
  expectVisibleOneToN(*db);
  EXPECT_EQ(db->GetMeasurementMatrix().first.size(), 1u);
  // The record was given two fields, Date Time and Device, so it has two cells; columns without a
  // value get none.
  EXPECT_EQ(durableRows("entries"), 2);
}

// Gives a value for each of the 14 default columns, and the tests count on that number. The empty
// texts matter as well: they are stored as cells and get audit rows like other values.
EntryDict measurement(std::int64_t time, const char* device, CellValue aw = 0.5) {
  return testsupport::measurementRecord(time, device, std::move(aw),
                  {{"Water Potential", -95.41022298845594},
                   {"\xC2\xB0" "C", 25.0},
                   {"Test Time", std::int64_t(300)},
                   {"User", text("Admin")},
                   {"Type", text("Normal")},
                   {"Sensor", text("Dew Pt.")},
                   {"Mode", text("Single")},
                   {"Event", text("None")},
                   {"Annotation", text("")},
                   {"% M.C.", text("")},
                   {"Model", text("")}});
}

// `lastRefused` is the result of the last batch alone, while `cells` and `auditRows` are totals
// after all batches of the case.
struct BatchCase {
  const char* what;
  std::vector<std::vector<EntryDict>> batches;  // stored one after the other
  std::int64_t lastRefused;
  std::int64_t cells;
  std::int64_t auditRows;
};

TEST_F(StoreTest, ImportBatchesStoreOneAuditRowPerValue) {
  const std::vector<EntryDict> two = {measurement(100, "SN1"), measurement(200, "SN1")};
  EntryDict noDevice = measurement(300, "");
  EntryDict extraField = measurement(400, "SN1");
  extraField.set("Batch No", text("B-7"));
  EntryDict extraField2 = measurement(500, "SN1");
  extraField2.set("Batch No", text("B-8"));
  // A record is identified by its Date Time and Device together. Two new records store 2 * 14 = 28
  // cells, and a repeat is counted as refused and adds nothing. Within one batch the first of two
  // equal keys stays, even if the second has another water activity. An empty device is refused in
  // the same way. One extra field makes 2 * 15 = 30.
  const std::vector<BatchCase> cases = {
      {"one batch", {two}, 0, 28, 28},
      {"the same batch twice", {two, two}, 2, 28, 28},
      {"a duplicate within one batch", {{measurement(100, "SN1"), measurement(100, "SN1", 0.7)}}, 1, 14, 14},
      {"the same time from two devices", {{measurement(100, "SN1"), measurement(100, "SN2")}}, 0, 28, 28},
      {"an empty device", {{noDevice, measurement(100, "SN1")}}, 1, 14, 14},
      {"an unknown field", {{extraField, extraField2}}, 0, 30, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // coldata is cleared too, so a column added by one case does not reach the next; GetColMap
    // then makes the defaults again. The checks after the loop read what the last case leaves, so
    // the unknown field must stay the last one.
    for (const char* t : {"entries", "edits", "coldata"}) db->db().clearTable(t);
    db->GetColMap();
    std::int64_t refused = -1;
    for (const auto& batch : c.batches) refused = db->insertEntries(batch);
    db->commit();
    EXPECT_EQ(refused, c.lastRefused);
    EXPECT_EQ(durableRows("entries"), c.cells);
    EXPECT_EQ(durableRows("edits"), c.auditRows);
  }
  // The unknown field became one column at the end, editable, used by both records.
  auto batch = *db->GetColumn("Batch No");
  // The first record adds the column at 15 and the second has to find it; a second column would
  // have ended at 16.
  EXPECT_EQ(batch.at("col_order"), CellValue(std::int64_t(15)));
  EXPECT_EQ(batch.at("can_edit"), CellValue(std::int64_t(1)));
  EXPECT_EQ(db->GetColumnWithEntries("Batch No").second, (std::vector<CellValue>{text("B-7"), text("B-8")}));
}

TEST_F(StoreTest, ImportAuditRowsCarryTheBatchTimeUserAndDevice) {
  db->GetColMap();
  ASSERT_EQ(db->insertEntries({measurement(100, "SN1")}), 0);
  const auto user = vellkit::users::GetUserName();
  // Read after the import, yet equal to its stamp, because the test clock stands still until `now`
  // is changed.
  const auto batchTime = vellkit::vellsecond::getVellSec();
  const auto fields = db->GetFieldMap();
  for (const auto& [name, value] : measurement(100, "SN1")) {
    SCOPED_TRACE(name);
    // The first record in an empty store gets row id 0.
    const auto edits = db->GetCellEdits(0, fields.at(name));
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].timestamp, batchTime);
    EXPECT_EQ(edits[0].old_val, CellValue(text("--+-New-+--")));
    // Stored in a text column: numbers come back as the text SQLite made of them.
    SQLite::Statement cast(db->db().conn(), "SELECT CAST(? AS TEXT)");
    // SQLite numbers its parameters from 1.
    vellkit::bindCell(cast, 1, value);
    cast.executeStep();
    EXPECT_EQ(edits[0].new_val, CellValue(cast.getColumn(0).getString()));
    EXPECT_EQ(vellkit::cellToText(edits[0].edit_by), user);
    EXPECT_EQ(edits[0].extra, CellValue(text("DeviceSN:SN1")));
  }
  const auto [records, cols] = db->GetMeasurementMatrix();
  ASSERT_EQ(records.size(), 1u);
  // The key holds the Date Time and the Device as texts, while vellsec is the same time as a
  // number.
  EXPECT_EQ(records[0].uniqueKey, (RecordKey{"100", "SN1"}));
  EXPECT_EQ(records[0].vellsec, 100);
  EXPECT_EQ(records[0].entry[2], "0.5");
  EXPECT_EQ(records[0].entry[5], "");
  EXPECT_EQ(cols.size(), 14u);
}

TEST_F(StoreTest, RecordWithoutDeviceKeyFailsTheWholeBatch) {
  db->GetColMap();
  db->commit();
  EntryDict noKey = measurement(300, "SN1");
  // The field is missing altogether. Unlike an empty Device, which is counted as refused, this
  // throws, and the good record before it must go as well.
  noKey.erase("Device");
  EXPECT_THROW(db->insertEntries({measurement(100, "SN1"), noKey}), vellkit::VellError);
  // updateLastId commits whatever is pending. Had the failed batch been left in the open
  // transaction, its first record would now be in the file, so the zero counts show that it was
  // rolled back.
  db->updateLastId("SN1", 7);  // an unrelated commit
  EXPECT_EQ(durableRows("entries"), 0);
  EXPECT_EQ(durableRows("edits"), 0);
  EXPECT_EQ(db->getLastId("SN1"), 7);
}

TEST_F(StoreTest, FailedAuditRowRollsBackTheBatchAndTheEdit) {
  db->GetColMap();
  ASSERT_EQ(db->insertEntries({measurement(50, "SN0")}), 0);
  db->commit();
  // The audit table refuses one value, as a full or failing disk would.
  db->db().conn().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON edits WHEN NEW.new_val = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'audit write failed'); END");
  // Committed so that the rollbacks provoked below do not take the trigger away with them.
  db->commit();
  // ABORT undoes the failing statement and leaves the transaction open, so the cells written
  // before it would still be pending. The store has to roll back the batch itself: the counts stay
  // at the 14 rows of the first record.
  EXPECT_ANY_THROW(db->insertEntries({measurement(100, "SN1"), measurement(200, "SN1", text("boom"))}));
  db->updateLastId("SN1", 3);
  EXPECT_EQ(durableRows("entries"), 14);
  EXPECT_EQ(durableRows("edits"), 14);

  const auto aw = db->GetFieldMap().at("Water Activity");
  // Position 3 is Water Activity. The new value and its audit row stand or fall together: the cell
  // must still read 0.5 after the commit, with just its import row in the trail.
  EXPECT_ANY_THROW(db->editCell(0, 3, text("boom")));
  db->commit();
  EXPECT_EQ(db->GetColumnWithEntries("Water Activity").second, std::vector<CellValue>{text("0.5")});
  EXPECT_EQ(db->GetCellEdits(0, aw).size(), 1u);
  // The store is still usable after the failures.
  EXPECT_EQ(db->insertEntries({measurement(100, "SN1")}), 0);
}

TEST_F(StoreTest, DownloadWithUnknownEventTimeLeavesNothing) {
  db->GetColMap();
  db->commit();
  ExtraImportedData extra;
  // The new value comes before the old one here, while an EditRow holds old before new. No record
  // has the time 999, so the event has nowhere to go.
  extra.cal_times.push_back({"SN1", "999", "0.500", "0.501", "DEVICE USER", "Device Calibration"});
  EXPECT_THROW(
      {
        try {
          // The inner handler checks the text and throws again, because EXPECT_THROW checks just
          // the type and has to see the exception. Column 1 in the message is the id of Date Time.
          db->importDownload({measurement(100, "SN1")}, extra);
        } catch (const vellkit::VellError& e) {
          EXPECT_STREQ(e.what(), "Unable To Find timestamp 999 in column_id 1");
          throw;
        }
      },
      vellkit::VellError);
  EXPECT_EQ(extra.cal_times[0].device_id, "SN1");
  db->commit();
  EXPECT_EQ(durableRows("entries"), 0);
  EXPECT_EQ(durableRows("edits"), 0);
}

TEST_F(StoreTest, DeviceEventsGoToTheirRecordBeforeTheImportRow) {
  db->GetColMap();
  ExtraImportedData extra;
  // Both records have the time 100, so the device decides where an event goes: the calibration to
  // row 1 of SN2, the model to row 0 of SN1.
  extra.cal_times.push_back({"SN2", "100", "0.500", "0.501", "DEVICE USER", "Device Calibration"});
  extra.model_data.push_back({"SN1", "100", "Peanuts", "", "DEVICE USER", "Model Type:BET  -  Model Created:x"});
  EXPECT_EQ(db->importDownload({measurement(100, "SN1"), measurement(100, "SN2")}, extra), 0);
  db->commit();
  // importDownload changes the caller's list: an event is dated one second before its record, here
  // 100 - 1 = 99. The same list therefore no longer matches its records if it is passed in again.
  EXPECT_EQ(extra.cal_times[0].timestamp, "99");

  now += 60;
  // editCell takes a row id and a display position, and returns the audit row it wrote, with the
  // replaced value in it.
  EXPECT_EQ(db->editCell(1, 3, text("0.499")).old_val, CellValue(text("0.5")));
  db->editCell(1, 3, text("0.498"));  // same second: kept in the order written
  db->commit();
  reopen();

  const auto fields = db->GetFieldMap();
  // The clock has moved on by 60 since the import, so the import time is that much earlier.
  const auto importTime = vellkit::vellsecond::getVellSec() - 60;
  const auto user = vellkit::users::GetUserName();
  const auto edits = db->GetCellEdits(1, fields.at("Water Activity"));
  // One calibration row, one import row and two edits. Each edit's old value is the new value of
  // the one before, so the trail can be followed without gaps.
  ASSERT_EQ(edits.size(), 4u);
  EXPECT_EQ(edits[0], (EditRow{99, 1, fields.at("Water Activity"), text("0.501"), text("0.500"), text("DEVICE USER"),
                               text("Device Calibration")}));
  EXPECT_EQ(edits[1].old_val, CellValue(text("--+-New-+--")));
  EXPECT_EQ(edits[1].timestamp, importTime);
  EXPECT_EQ(edits[2].new_val, CellValue(text("0.499")));
  EXPECT_EQ(edits[3].old_val, CellValue(text("0.499")));
  EXPECT_EQ(edits[3].new_val, CellValue(text("0.498")));
  EXPECT_EQ(vellkit::cellToText(edits[3].edit_by), user);
  EXPECT_EQ(edits[3].extra, CellValue(CellNull{}));
  EXPECT_EQ(db->GetCellEdits(0, fields.at("Water Activity")).size(), 1u);

  const auto model = db->GetCellEdits(0, fields.at("Model"));
  // The model event and the import row. The import still writes its own row for the empty Model
  // value of the record.
  ASSERT_EQ(model.size(), 2u);
  EXPECT_EQ(model[0].new_val, CellValue(text("Peanuts")));
  EXPECT_EQ(model[0].extra, CellValue(text("Model Type:BET  -  Model Created:x")));

  const auto records = db->GetMeasurementMatrix().first;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].entry[2], "0.498");
}

TEST_F(StoreTest, CellEditsOfMissingCellsAndPositions) {
  db->GetColMap();
  db->InsertColumn(15, "Batch");
  ASSERT_EQ(db->insertEntries({measurement(100, "SN1")}), 0);
  EXPECT_EQ(db->GetNextRowID(), 1);
  // The record has no Batch cell yet. The edit creates one and notes an empty text as the old
  // value, not null.
  db->editCell(0, 15, text("B-1"));
  EXPECT_EQ(db->GetColumnWithEntries("Batch").second, std::vector<CellValue>{text("B-1")});
  EXPECT_EQ(db->GetCellEdits(0, db->getColumnId("Batch"))[0].old_val, CellValue(text("")));
  try {
    db->InsertOrUpdateEntryRowCol(0, 99, text("x"));
    FAIL() << "no error";
  } catch (const vellkit::VellError& e) {
    EXPECT_STREQ(e.what(), "Column 99 Not Found");
  }
  // Neither the import nor the edit was committed, so the rollback removes both and the next row
  // id goes back from 1 to 0.
  db->rollback();
  EXPECT_EQ(db->GetNextRowID(), 0);
}

TEST_F(StoreTest, MatrixLeavesOutRecordsWithoutKeyAndRefusesBadTimes) {
  db->GetColMap();
  const auto f = db->GetFieldMap();
  const std::int64_t dt = f.at("Date Time"), dev = f.at("Device"), aw = f.at("Water Activity");
  // Cells are given as row id, column id and value. Rows 1 and 2 have no Device or an empty one
  // and give no record. Row 0 has three cells but still gets 14 texts, one per visible column.
  std::vector<CellRow> cells = {{0, dt, text("10")}, {0, dev, text("SN1")}, {0, aw, text("0.5")},
                                {1, dt, text("20")}, {1, aw, text("0.6")},  // no Device
                                {2, dt, text("30")}, {2, dev, text("")}};
  const auto records = db->ProccessEntries(cells);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].row_id, 0);
  EXPECT_EQ(records[0].entry.size(), 14u);
  EXPECT_THROW(db->ProccessEntries({{0, dt, text("1.5")}, {0, dev, text("SN1")}}), vellkit::VellError);

  // The texts follow the display order of the given columns, "" where a record has
  // no cell; a column left out (Device) still keys its record; a number gives its text.
  const std::vector<ColMapEntry> shown = {{"Date Time", 2, dt}, {"Water Activity", 1, aw}};
  const auto two = db->ProccessEntries({{4, aw, std::int64_t(1)}, {4, dev, text("SN2")}, {4, dt, std::int64_t(40)},
                                        {5, dt, text("50")}, {5, dev, text("SN3")}},
                                       shown);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].entry, (std::vector<std::string>{"1", "40"}));
  EXPECT_EQ(two[0].uniqueKey, (RecordKey{"40", "SN2"}));
  EXPECT_EQ(two[0].vellsec, 40);
  EXPECT_EQ(two[0].row_id, 4);
  EXPECT_EQ(two[1].entry, (std::vector<std::string>{"", "50"}));
}

TEST_F(StoreTest, MatrixTakesCellsInTheOrderTheyWereStoredAndGivesRecordsByRowId) {
  db->GetColMap();
  const auto f = db->GetFieldMap();
  const std::int64_t dt = f.at("Date Time"), dev = f.at("Device"), aw = f.at("Water Activity"),
                     temp = f.at("\xC2\xB0" "C");
  // Writes a cell straight into the table, which lets the test pick row ids and storing order that
  // an import would not produce. No audit row is made.
  auto cell = [&](std::int64_t row, std::int64_t col, CellValue value) {
    db->db().insert("entries", EntryDict{{"row_id", row}, {"col_id", col}, {"value", std::move(value)}}, false);
  };
  for (std::int64_t row : {5, 6}) {
    cell(row, dt, CellValue(std::to_string(100 * row)));
    cell(row, dev, text("SN1"));
  }
  cell(5, aw, text("0.5"));  // a cell its record got later
  cell(2, dt, text("200"));  // a record of a smaller row id stored last
  cell(6, temp, 25.5);       // a number stored as one
  cell(2, dev, text("SN2"));
  db->commit();
  const auto [records, shown] = db->GetMeasurementMatrix();
  ASSERT_EQ(records.size(), 3u);
  std::vector<std::int64_t> rows;
  for (const auto& r : records) rows.push_back(r.row_id);
  EXPECT_EQ(rows, (std::vector<std::int64_t>{2, 5, 6}));
  // Gives the index of a column in the record's texts. An unknown name gives the number of
  // columns, which is past the end of `entry`, so the name must be visible.
  const auto at = [&](const std::string& name) {
    const auto names = orvath::visibleNames(shown);
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  EXPECT_EQ(records[0].uniqueKey, (RecordKey{"200", "SN2"}));
  EXPECT_EQ(records[1].entry[at("Water Activity")], "0.5");
  EXPECT_EQ(records[2].entry[at("\xC2\xB0" "C")], "25.5");
  EXPECT_EQ(records[2].vellsec, 600);
  // The same as the cells given record by record.
  EXPECT_EQ(records, db->ProccessEntries({{2, dt, text("200")}, {2, dev, text("SN2")}, {5, dt, text("500")},
                                          {5, dev, text("SN1")}, {5, aw, text("0.5")}, {6, dt, text("600")},
                                          {6, dev, text("SN1")}, {6, temp, 25.5}}));
}

TEST_F(StoreTest, MatrixOfRowIdsFarApartGivesEachRecordOnceAroundThoseLeftOut) {
  // Row ids far apart (records deleted between them, or ids given by hand), with
  // records without a key between those that have one: the read gives the keyed
  // ones by row id, each with its own cells, however wide the span of ids.
  db->GetColMap();
  const auto f = db->GetFieldMap();
  const std::int64_t dt = f.at("Date Time"), dev = f.at("Device"), aw = f.at("Water Activity");
  auto cell = [&](std::int64_t row, std::int64_t col, const std::string& value) {
    db->db().insert("entries", EntryDict{{"row_id", row}, {"col_id", col}, {"value", value}}, false);
  };
  // About 1.1 * 10^12, so a read that reserved a place for each id in the span could not finish.
  const std::int64_t far = std::int64_t(1) << 40;
  for (std::int64_t row : {std::int64_t(-3), std::int64_t(0), std::int64_t(1), std::int64_t(9), far - 1, far}) {
    // The remainder keeps the sign in C++, so row -3 gets the time 1000 - 3 = 997 and the water
    // activity 0.97. The row at `far` gets 1776 and 0.876. The values differ from row to row, so
    // cells that end up in the wrong record show up below.
    cell(row, dt, std::to_string(1000 + row % 1000));
    cell(row, aw, "0." + std::to_string(row % 1000 + 100));
    if (row != 0 && row != far - 1) cell(row, dev, "SN1");  // rows 0 and far - 1: no key
  }
  db->commit();
  const auto records = db->GetMeasurementMatrix().first;
  std::vector<std::int64_t> rows;
  for (const auto& r : records) rows.push_back(r.row_id);
  ASSERT_EQ(rows, (std::vector<std::int64_t>{-3, 1, 9, far}));
  for (const auto& r : records) {
    EXPECT_EQ(r.uniqueKey, (RecordKey{std::to_string(1000 + r.row_id % 1000), "SN1"})) << r.row_id;
    EXPECT_EQ(r.vellsec, 1000 + r.row_id % 1000) << r.row_id;
    EXPECT_NE(std::find(r.entry.begin(), r.entry.end(), "0." + std::to_string(r.row_id % 1000 + 100)), r.entry.end())
        << r.row_id;
  }
}

TEST_F(StoreTest, AFilteredMatrixHoldsTheRecordsThatAFilterOfTheWholeListKeeps) {
  // The records that fail are dropped as the cells come, record by record; a
  // cell stored apart from its record's others can still change whether the
  // record passes, and even give it its key.
  db->GetColMap();
  const auto f = db->GetFieldMap();
  const std::int64_t dt = f.at("Date Time"), dev = f.at("Device"), aw = f.at("Water Activity"),
                     sensor = f.at("Sensor");
  struct Cell {
    std::int64_t row, col;
    const char* value;
  };
  struct Case {
    const char* what;
    std::vector<FilterRow> filters;
    std::vector<Cell> later;  // stored after every record's first cells
  };
  // A record has to meet both conditions. Of rows 0 to 7 that leaves 0 and 7: row 6 would meet
  // them too but has no Device, and row 3 has no Sensor.
  const std::vector<FilterRow> dewPoint = {{"Sensor", "is", "Dew Pt.", "text", 1},
                                           {"Water Activity", "greater than", "0.3", "float", 1}};
  // A record without a Sensor cell passes this one, so row 3 is kept until a later cell says
  // Capacitance.
  const std::vector<FilterRow> notCapacitance = {{"Sensor", "is not", "Capacitance", "text", 1}};
  const Case cases[] = {
      {"record by record", dewPoint, {}},
      {"a dropped record's cell that makes it pass", dewPoint, {{3, sensor, "Dew Pt."}}},
      {"a record without a cell after a dropped one", notCapacitance, {}},
      {"a kept record's cell that makes it fail", notCapacitance, {{3, sensor, "Capacitance"}}},
      {"the key of a record dropped without one", dewPoint, {{6, dev, "SN2"}}},
      {"cells for two dropped records, one that still fails", dewPoint, {{6, dev, "SN2"}, {3, sensor, "Capacitance"}}},
      {"a record of a smaller row id stored last", dewPoint, {{-1, dt, "50"}, {-1, dev, "SN1"}, {-1, sensor, "Dew Pt."},
                                                             {-1, aw, "0.9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db->db().conn().exec("DELETE FROM entries");
    auto cell = [&](std::int64_t row, std::int64_t col, const char* value) {
      db->db().insert("entries", EntryDict{{"row_id", row}, {"col_id", col}, {"value", std::string(value)}}, false);
    };
    // Rows 0 to 7: passing and failing ones in turn, two failing side by side,
    // row 3 without a Sensor cell and row 6 without a Device, each after a record
    // that fails.
    const char* sensors[] = {"Dew Pt.", "Capacitance", "Capacitance", nullptr, "Dew Pt.", "Dew Pt.", "Dew Pt.", "Dew Pt."};
    const char* waters[] = {"0.5", "0.5", "0.6", "0.7", "0.2", "0.1", "0.9", "0.4"};
    // The two arrays are read by row id. Each record's cells are stored together, and the cells in
    // `later` come after all of them, which brings the read back to a record it has already
    // judged.
    for (std::int64_t row = 0; row < 8; ++row) {
      cell(row, dt, std::to_string(100 + row).c_str());
      if (row != 6) cell(row, dev, "SN1");
      cell(row, aw, waters[row]);
      if (sensors[row]) cell(row, sensor, sensors[row]);
    }
    for (const Cell& l : c.later) cell(l.row, l.col, l.value);
    db->commit();
    // The reference result: the whole list is read first, then each finished record is checked, so
    // it does not depend on the order of the cells.
    auto [all, shown] = db->GetMeasurementMatrix();
    const std::vector<std::string> names = visibleNames(shown);
    std::vector<OrderedEntry> expected;
    for (const OrderedEntry& r : all)
      if (filters::CheckFilter(names, r, c.filters)) expected.push_back(r);
    // With nothing kept or nothing dropped, the comparison below could pass without the filters
    // doing their work.
    ASSERT_FALSE(expected.empty());
    ASSERT_LT(expected.size(), all.size());
    EXPECT_EQ(db->GetMeasurementMatrix({}, c.filters).first, expected);
  }
  // A "Date Time" that is no whole number is refused in a record the filters
  // leave out too.
  db->db().conn().exec("UPDATE entries SET value = '1.5' WHERE row_id = 1 AND col_id = " + std::to_string(dt));
  db->commit();
  EXPECT_THROW(db->GetMeasurementMatrix({}, dewPoint), vellkit::VellError);
}

TEST_F(StoreTest, SideTables) {
  // Devices with a comma, quotes and brackets, which would break a key stored as joined or
  // carelessly quoted text.
  const std::vector<RecordKey> keys = {{"100", "SN,1"}, {"200", "S\"N 2"}, {"300", "[\"x\"]"}};
  db->InsertHiddenTimes(keys);
  db->InsertHiddenTimes(keys);  // replaces, does not add
  EXPECT_EQ(db->GetHiddenTimes(), keys);

  db->insertFilters({{"A", ">", "1", "float", 0}, {"A", "<", "9", "float", 1}, {"B", "=", "x", "text", 0}});
  // Replaces both filters of A with one and leaves B alone. The new row is added last, so B is now
  // listed before A. Without a column, deleteFiltersForCol removes them all.
  db->updateFilters({{"A", "=", "5", "float", 0}}, text("A"));
  EXPECT_EQ(rows("filter"), 2);
  EXPECT_EQ(db->GetFilteredColNames(), (std::vector<std::string>{"B", "A"}));
  db->deleteFiltersForCol();
  EXPECT_EQ(rows("filter"), 0);

  EXPECT_THROW(db->getPrimaryAxis(), vellkit::VellError);
  // Adding \xB0C a second time neither makes a new row nor resets its primary flag. Of the pair
  // with the empty name just one adds a row, which makes three.
  db->AddNumericAxes({"Water Activity", "\xC2\xB0" "C"});
  db->ToggleNumericAxes({"\xC2\xB0" "C"}, false, true);
  db->AddNumericAxes({"\xC2\xB0" "C"});  // keeps its flags
  db->ToggleNumericAxes({"", "Test Time"});
  EXPECT_EQ(db->getPrimaryAxis(), "\xC2\xB0" "C");
  EXPECT_EQ(rows("numericaxes"), 3);
  EXPECT_EQ(db->db().conn().execAndGet("SELECT isEnabled FROM numericaxes WHERE name = 'Water Activity'").getInt(), 1);

  for (const char* name : {"Peanut \"Mix\"", "Peanut"})
    db->db().insert("model", EntryDict{{"name", text(name)}, {"equationType", text("GAB")}});
  // One name is the start of the other and holds quotes, so the removal has to match the whole
  // name as a value.
  db->removeModels({EntryDict{{"name", text("Peanut \"Mix\"")}, {"equationType", text("GAB")}}});
  const auto models = db->db().select("model");
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].at("name"), CellValue(text("Peanut")));

  // A device without a stored id reads as 0. The second update replaces the first, so one row
  // remains, and it is in the file without a separate commit.
  EXPECT_EQ(db->getLastId("SN1"), 0);
  db->updateLastId("SN1", 41);
  db->updateLastId("SN1", 42);
  EXPECT_EQ(durableRows("rids"), 1);
  reopen();
  EXPECT_EQ(db->getLastId("SN1"), 42);
  EXPECT_EQ(db->GetHiddenTimes(), keys);  // committed with the last id

  db->GetColMap();
  // Returns the id of the column, or -1 for a name not in the catalogue, in which case no row is
  // written.
  EXPECT_EQ(db->addColumnLabel("Device"), db->getColumnId("Device"));
  EXPECT_EQ(db->addColumnLabel("nothing"), -1);
  EXPECT_EQ(rows("customfield"), 1);
}

}  // namespace

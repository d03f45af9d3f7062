// Column changes on a real compliance store, read back after reopening: the
// column manager's list and visibility, filters of one column, insert and rename
// refused for a name in use, and a deletion that leaves an audit row per value.
#include "model/ColumnOperations.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "model/RecordDump.h"
#include "model/SecureStoreFixture.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/security/Users.h"
#include "toolkit/util/Errors.h"

using namespace orvath;
using vellkit::CellValue;

namespace {

std::string text(const char* s) { return s; }

class ColumnStore : public testsupport::SecureStoreTest {
 protected:
  /// Three records of "SN-7" and a user column "Lab Note" at the end, holding a
  /// value in the first and last record and an empty text in the second.
  void SetUp() override {
    SecureStoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open());
    db->GetColMap();
    auto decoded = processDump_p11({"1,1000,Ann,0,0.900,25,300,first", "2,2000,,0,0.501,25.0,5,",
                                    "3,3000,Ann,0,0.5,25.0,60,"},
                                   "SN-7");
    db->importDownload(decoded.entries, decoded.extra);
    db->commit();
    noteOrder = static_cast<std::int64_t>(db->GetColMap().size()) + 1;
    noteId = columns::insertColumn(*db, noteOrder, "Lab Note");
    rows = db->GetMeasurementMatrix().first;
    ASSERT_EQ(rows.size(), 3u);
    db->editCell(rows[0].row_id, noteOrder, text("dried 2 h"));
    db->editCell(rows[1].row_id, noteOrder, text(""));
    db->editCell(rows[2].row_id, noteOrder, text("re-run"));
    db->commit();
  }

  std::vector<EditRow> deletionRows(std::int64_t row_id) {
    std::vector<EditRow> out;
    for (const auto& e : db->GetCellEdits(row_id, noteId))
      if (e.extra == CellValue(text("Column deleted: Lab Note"))) out.push_back(e);
    return out;
  }

  std::int64_t noteOrder = 0, noteId = 0;
  std::vector<OrderedEntry> rows;
};

}  // namespace

TEST_F(ColumnStore, AuditedDeletionWritesOneRowPerValueRemovedInItsCommit) {
  now += 60;
  EXPECT_EQ(columns::deleteColumn(*db, "Lab Note", true), 2);
  reopen();
  EXPECT_EQ(db->getColumnId("Lab Note"), -1);
  const auto first = deletionRows(rows[0].row_id);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].timestamp, vellkit::vellsecond::getVellSec());
  EXPECT_EQ(first[0].old_val, CellValue(text("dried 2 h")));
  EXPECT_EQ(first[0].new_val, CellValue(text("")));
  EXPECT_EQ(first[0].edit_by, CellValue(vellkit::users::GetUserName()));
  EXPECT_TRUE(deletionRows(rows[1].row_id).empty());  // the empty cell left nothing to record
  ASSERT_EQ(deletionRows(rows[2].row_id).size(), 1u);
  EXPECT_EQ(deletionRows(rows[2].row_id)[0].old_val, CellValue(text("re-run")));
  // The trail of the values before the deletion stays: the edit, then the deletion.
  EXPECT_EQ(db->GetCellEdits(rows[0].row_id, noteId).size(), 2u);
  for (const auto& r : db->GetMeasurementMatrix().first) EXPECT_EQ(r.entry.size(), rows[0].entry.size() - 1);
}

TEST_F(ColumnStore, PlainDeletionWritesNoAuditRow) {
  EXPECT_EQ(columns::deleteColumn(*db, "Lab Note", false), 0);
  reopen();
  EXPECT_EQ(db->getColumnId("Lab Note"), -1);
  EXPECT_TRUE(deletionRows(rows[0].row_id).empty());
}

TEST_F(ColumnStore, DeletionThatFailsLeavesNeitherItsAuditRowsNorItsRemovals) {
  // The store refuses to drop the catalogue row after the audit rows are written.
  db->db().conn().exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON coldata BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(columns::deleteColumn(*db, "Lab Note", true), std::exception);
  db->db().conn().exec("DROP TRIGGER refuse");
  db->updateLastId("SN-9", 5);  // a later commit must not make any of it durable
  reopen();
  EXPECT_EQ(db->getColumnId("Lab Note"), noteId);
  EXPECT_TRUE(deletionRows(rows[0].row_id).empty());
  EXPECT_EQ(db->GetMeasurementMatrix().first[0].entry.back(), "dried 2 h");
  EXPECT_THROW(columns::deleteColumn(*db, "No Such Column", true), vellkit::VellError);
}

TEST_F(ColumnStore, InsertAndRenameRefuseANameInUseAndChangeNothing) {
  const auto before = db->GetOrderedColMap();
  EXPECT_THROW(columns::insertColumn(*db, 2, "Lab Note"), vellkit::VellError);
  EXPECT_THROW(columns::insertColumn(*db, 2, "Water Activity"), vellkit::VellError);
  EXPECT_THROW(columns::renameColumn(*db, "Lab Note", "Device"), vellkit::VellError);
  reopen();
  EXPECT_EQ(db->GetOrderedColMap(), before);

  // A free name: inserted right of the second column, renamed with its filters.
  const auto id = columns::insertColumn(*db, 3, "Batch");
  columns::saveFilters(*db, "Batch", {{"", "contains", "B-", "text", 0}});
  columns::renameColumn(*db, "Batch", "Lot");
  reopen();
  EXPECT_EQ(db->GetOrderedColMap().at(2), (ColMapEntry{"Lot", 3, id}));
  EXPECT_EQ(db->getFilters(), (std::vector<FilterRow>{{"Lot", "contains", "B-", "text", 0}}));
}

TEST_F(ColumnStore, SavedFiltersReplaceOnlyThatColumnsFilters) {
  columns::saveFilters(*db, "Water Activity", {{"", "greater than", "0.5", "float", 0}});
  columns::saveFilters(*db, "Lab Note", {{"", "is", "x", "text", 0}, {"", "is not", "y", "text", 1}});
  columns::saveFilters(*db, "Lab Note", {{"", "contains", "re", "text", 0}});
  reopen();
  EXPECT_EQ(db->getFilters(), (std::vector<FilterRow>{{"Water Activity", "greater than", "0.5", "float", 0},
                                                      {"Lab Note", "contains", "re", "text", 0}}));
  columns::saveFilters(*db, "Water Activity", {});
  reopen();
  EXPECT_EQ(db->getFilters().size(), 1u);
}

TEST(ColumnVisibility, HiddenColumnsGoInAtTheIndexOfTheirPlace) {
  struct Case {
    std::vector<ColMapEntry> visible, hidden;
    columns::VisibilityList expected;
  };
  // A column hidden from place p (stored as -p) goes in at list index p.
  const Case cases[] = {
      {{{"A", 1, 1}, {"C", 2, 3}}, {{"B", -2, 2}}, {{"A", "C", "B"}, {0, 1}}},
      {{{"B", 1, 2}, {"C", 2, 3}}, {{"A", -1, 1}}, {{"B", "A", "C"}, {0, 2}}},
      // Hidden from a place past the end of what is visible now: appended.
      {{{"A", 1, 1}}, {{"D", -7, 4}, {"B", -2, 2}}, {{"A", "D", "B"}, {0}}},
      {{{"A", 1, 1}}, {}, {{"A"}, {0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(columns::visibilityList(c.visible, c.hidden), c.expected);
}

TEST_F(ColumnStore, VisibilityIsAppliedAndAtLeastOneColumnStays) {
  const auto list = columns::visibilityList(*db);
  const std::size_t total = db->GetColMap().size();
  ASSERT_EQ(total, static_cast<std::size_t>(noteOrder));
  EXPECT_EQ(list.items.size(), total);
  EXPECT_EQ(list.checked.size(), total);
  EXPECT_THROW(columns::applyVisibility(*db, list.items, {}), vellkit::VellError);
  EXPECT_THROW(columns::applyVisibility(*db, list.items, {"No Such Column"}), vellkit::VellError);
  reopen();
  EXPECT_EQ(db->GetColMap().size(), total);

  std::vector<std::string> shown = list.items;
  std::erase(shown, "Device");
  std::erase(shown, "Lab Note");
  columns::applyVisibility(*db, list.items, shown);
  reopen();
  EXPECT_EQ(db->GetColMap().size(), total - 2);
  const auto after = columns::visibilityList(*db);
  // "Device" (hidden from place 2) is listed at index 2, "Lab Note" (the last) at the end.
  std::vector<std::string> listed = list.items;
  std::swap(listed[1], listed[2]);
  EXPECT_EQ(after.items, listed);
  EXPECT_EQ(after.checked.size(), total - 2);
  columns::applyVisibility(*db, after.items, after.items);
  reopen();
  EXPECT_EQ(db->GetOrderedColMap().at(1).name, "Device");
}

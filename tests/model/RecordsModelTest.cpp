/*
 * Checks the records model against the store behind it: after an edit, sort, mark or filter
 * change, the model must hold what a second model gets by reading the same store from scratch. The
 * fixture gives a test its own store with 40 records and two hidden keys, and its edit() helper
 * commits a cell to the store before telling the model. The model counts the mark column as 0, so
 * a record's cells and the free series and sort functions take a model column less one. Tables of
 * cases run on one store, so a step starts from what earlier steps left.
 */
#include "model/RecordsModel.h"

#include "model/ColumnOperations.h"
#include "model/Filters.h"
#include "model/RecordTable.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/SeedRecords.h"
#include "support/TestEnv.h"
#include "toolkit/util/Clock.h"

using namespace orvath;
using vellkit::CellValue;
using vellkit::EntryDict;

namespace {

std::string text(const std::string& s) { return s; }

/// A store of 40 records with many equal cells in every column, so that the order
/// of equal cells shows; `filtered` adds a filter on Water Activity and one on Sensor.
class RecordsModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The time zone is fixed so that date texts cannot vary with the machine; tzset makes the C
    // library take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    vellkit::setClockForTest([] { return std::int64_t(1'700'000'000); });
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = testsupport::makeTestFolder(std::string(info->test_suite_name()) + "_" + info->name()) + "/store.db";
    db = std::make_unique<OrvathDatabase>(path);
    db->GetColMap();
    std::vector<EntryDict> records;
    // Record i is stamped i minutes after the first. Water Activity cycles through nine values: i
    // = 0 gives 0.1, i = 1 gives 0.8, and i = 9 gives 0.1 again. The other columns repeat with
    // periods of 3, 4, 5 and 6, so records that tie in one column can differ in the next.
    for (int i = 0; i < 40; ++i)
      records.push_back(testsupport::measurementRecord(std::int64_t(400'000'000 + i * 60), text(i % 3 == 0 ? "SN-1" : "SN-2"),
                                                       fmt::format("0.{}", 1 + (i * 7) % 9),
                                                       {{"\xC2\xB0" "C", fmt::format("{:.1f}", 24.0 + (i % 4) * 0.5)},
                                                        {"Sensor", text(i % 5 == 0 ? "Capacitance" : "Dew Pt.")},
                                                        {"Annotation", fmt::format("sample {}", i % 6)}}));
    ASSERT_EQ(db->insertEntries(records), 0);
    // A hidden key is the time as text plus the device, and both must match a record. 400000120 is
    // 400000000 + 2 * 60, so record 2, and 400000600 is record 10; neither 2 nor 10 divides by 3,
    // so both belong to SN-2.
    db->InsertHiddenTimes({{"400000120", "SN-2"}, {"400000600", "SN-2"}});
    db->commit();
  }
  void TearDown() override {
    db->close();
    vellkit::setClockForTest({});
  }
  void filtered() {
    // Of the 40 records 24 pass. The 8 with i % 5 == 0 fail on Sensor, the 9 with i % 9 equal to 0
    // or 4 hold 0.1 or 0.2 and fail on Water Activity, and record 0 fails on both, so 16 drop out.
    db->insertFilters({FilterRow{"Water Activity", "greater than", "0.25", "float", 1},
                       FilterRow{"Sensor", "is", "Dew Pt.", "text", 1}});
    db->commit();
  }
  // An unknown name gives -1, which setSort reads as stored order, so a name passed here has to
  // match a label exactly.
  int column(const RecordsModel& m, const std::string& name) { return m.positionOf(name).value_or(-1); }
  /// What the records are after the store is read again with the model's sort.
  std::vector<OrderedEntry> readAgain(const RecordsModel& m) {
    RecordsModel fresh;
    fresh.reload(*db, m.sort());
    return fresh.records();
  }
  /// An edit as the controller makes it: the store takes it, then the model.
  RecordsChange edit(RecordsModel& m, std::size_t row, const std::string& name, const std::string& value) {
    const int col = column(m, name);
    // The row id must be read before applyEdit runs: the edit may move the row or drop it from the
    // filter, and `row` would then stand for another record.
    db->editCell(m.records()[row].row_id, col, CellValue(value));
    db->commit();
    return m.applyEdit(row, col, value);
  }

  std::string path;
  std::unique_ptr<OrvathDatabase> db;
};

std::vector<std::int64_t> ids(const std::vector<OrderedEntry>& records) {
  std::vector<std::int64_t> out;
  for (const auto& e : records) out.push_back(e.row_id);
  return out;
}

TEST_F(RecordsModelTest, AnEditLeavesTheRecordsAsReadingThemAgainWould) {
  filtered();
  struct Case {
    const char* sortOn;  // nullptr: stored order
    bool descending;
    const char* edited;
    std::size_t row;
    const char* value;
  };
  // The edits add up in the store, so the order of the cases matters. The second case raises the
  // first ascending record from 0.3 to 0.99; the third, descending, finds that same record at row
  // 0 and puts it back among the other 0.3 cells.
  const Case cases[] = {
      {"Water Activity", false, "Annotation", 3, "typed"},        // cells only
      {"Water Activity", false, "Water Activity", 0, "0.99"},     // to the end
      {"Water Activity", true, "Water Activity", 0, "0.3"},       // among equal cells
      {"Water Activity", true, "Water Activity", 5, "0.1"},       // out of the filter
      {"Annotation", false, "Annotation", 7, "sample 3"},         // into a run of equal texts
      {"Annotation", true, "Annotation", 2, "zz"},                // first when descending
      {"\xC2\xB0" "C", false, "\xC2\xB0" "C", 4, "not a number"},  // numbers before texts
      {"Sensor", false, "Sensor", 1, "Capacitance"},              // out of the text filter
      {nullptr, false, "Water Activity", 2, "0.77"},              // unsorted
  };
  for (const Case& c : cases) {
    RecordsModel m;
    m.reload(*db, {});
    // The model reads in stored order and is sorted afterwards, while the fresh model below gets
    // its sort with the read, so the two ways of sorting are compared as well.
    m.setSort({c.sortOn ? column(m, c.sortOn) : -1, c.descending});
    ASSERT_FALSE(m.records().empty());
    const RecordsChange change = edit(m, c.row, c.edited, c.value);
    EXPECT_NE(change, RecordsChange::None);
    RecordsModel fresh;
    fresh.reload(*db, m.sort());
    const std::string what = fmt::format("{} / {} = {}", c.sortOn ? c.sortOn : "(stored order)", c.edited, c.value);
    // The ids are compared on their own first, so that a failure tells a wrong order from wrong
    // cells.
    EXPECT_EQ(ids(m.records()), ids(fresh.records())) << what;
    EXPECT_EQ(m.records(), fresh.records()) << what;
    EXPECT_EQ(m.numericPositions(), fresh.numericPositions()) << what;
  }
}

TEST_F(RecordsModelTest, AFilteredReadShowsEveryPassingRecordOnceInStoredOrder) {
  filtered();
  auto [all, shown] = db->GetMeasurementMatrix();
  const std::vector<std::string> names = visibleNames(shown);
  std::vector<OrderedEntry> passing;
  // The expected records are picked by hand from the whole matrix, which keeps its order, so the
  // filtered read is checked against CheckFilter and not against itself.
  for (const OrderedEntry& r : all)
    if (filters::CheckFilter(names, r, db->getFilters())) passing.push_back(r);
  // The filters have to drop some records and keep some; with none dropped or none left, the
  // comparison below would prove little.
  ASSERT_LT(passing.size(), all.size());
  ASSERT_FALSE(passing.empty());
  RecordsModel m;
  m.reload(*db, {});
  EXPECT_EQ(m.records(), passing);
  // Each keeps its numbers and mark: the series from them is the one from the texts.
  const auto date = static_cast<std::size_t>(column(m, "Date Time") - 1);
  const auto water = static_cast<std::size_t>(column(m, "Water Activity") - 1);
  EXPECT_EQ(m.series("Date Time", "Water Activity"), seriesPoints(passing, date, water, m.hiddenKeys()));
}

TEST_F(RecordsModelTest, SortsAreStableAndAnEditAfterTwoSortsOrdersAsAReadDoes) {
  RecordsModel m;
  m.reload(*db, {});
  EXPECT_EQ(m.setSort({-1, false}), RecordsChange::None);  // already so
  const int annotation = column(m, "Annotation"), water = column(m, "Water Activity");
  EXPECT_EQ(m.setSort({annotation, false}), RecordsChange::Rows);
  EXPECT_EQ(m.setSort({water, false}), RecordsChange::Rows);
  // Equal Water Activity cells are in Annotation order now, as two sorts in a row give.
  std::vector<OrderedEntry> twoSorts = m.records();
  {
    RecordsModel byAnnotation;
    byAnnotation.reload(*db, {annotation, false});
    std::vector<OrderedEntry> expected = byAnnotation.records();
    // This repeats the two sorts by hand: a read ordered by Annotation, then a sort of those
    // entries by Water Activity. It matches only if the second sort leaves ties as it found them.
    sortEntries(expected, static_cast<std::size_t>(water - 1), false);
    EXPECT_EQ(twoSorts, expected);
  }
  // Asking for the sort already in force reports None, as the stored-order request did on the
  // freshly read model.
  EXPECT_EQ(m.setSort({water, false}), RecordsChange::None);
  // An edit brings the order of a read: equal cells in the stored order.
  edit(m, 0, "Annotation", "changed");
  EXPECT_EQ(m.records(), readAgain(m));
  // The two orders must really differ, or the check above could not tell them apart. Records 0, 9,
  // 18, 27 and 36 all hold 0.1; with their Annotations the two sorts give 0, 18, 36, 9, 27, while
  // a read gives 0, 9, 18, 27, 36.
  EXPECT_NE(ids(m.records()), ids(twoSorts));
}

TEST_F(RecordsModelTest, CellsShowMarksDatesAndATypedValueUntilTheStoreTakesIt) {
  RecordsModel m;
  m.reload(*db, {});
  ASSERT_EQ(m.rowCount(), 40u);
  ASSERT_EQ(m.cellCount(), m.labels().size());
  const std::size_t date = static_cast<std::size_t>(column(m, "Date Time"));
  const std::size_t note = static_cast<std::size_t>(column(m, "Annotation"));
  // Record times count seconds from the start of 2000: 400000000 is 4629 days and 54400 seconds,
  // which is 3 September 2012 at 15:06:40.
  EXPECT_EQ(m.cell(0, date), CellValue(text("2012-Sep-03 15:06:40")));
  EXPECT_EQ(m.cell(0, 0), CellValue(text(vellkit::emptyBox)));
  EXPECT_EQ(m.cell(2, 0), CellValue(text(vellkit::heavyX)));  // stored as hidden
  EXPECT_EQ(m.cell(0, note), CellValue(text("sample 0")));

  // setCell changes what the cell shows and leaves the record as it was, so the two differ until
  // applyEdit.
  m.setCell(0, note, text("typed"));
  EXPECT_EQ(m.cell(0, note), CellValue(text("typed")));
  EXPECT_EQ(m.records()[0].entry[note - 1], "sample 0");  // the record waits for the store
  // applyEdit stands for the store having taken a value. It brings \"stored\" and not the typed
  // text, and the typed text gives way to it.
  m.applyEdit(0, static_cast<int>(note), "stored");
  EXPECT_EQ(m.cell(0, note), CellValue(text("stored")));

  // Toggled marks are the chart's at once and stay through a sort; a read brings
  // back the stored ones.
  EXPECT_FALSE(m.marksChanged());
  // One mark is set and one stored mark is cleared, so that both directions of a toggle are
  // covered.
  m.setCell(0, 0, text(vellkit::heavyX));
  m.setCell(2, 0, text(vellkit::emptyBox));
  EXPECT_TRUE(m.marksChanged());
  EXPECT_TRUE(m.hiddenKeys().count(m.records()[0].uniqueKey));
  EXPECT_FALSE(m.hiddenKeys().count(m.records()[2].uniqueKey));
  // The key is copied because the sort moves the rows: record 0 holds 0.1, the lowest reading, and
  // leaves row 0 when the order is descending.
  const RecordKey first = m.records()[0].uniqueKey;
  m.setSort({column(m, "Water Activity"), true});
  EXPECT_TRUE(m.hiddenKeys().count(first));
  m.reload(*db, m.sort());
  EXPECT_FALSE(m.marksChanged());
  EXPECT_FALSE(m.hiddenKeys().count(first));
  // Two again, for records 2 and 10: neither toggle was written to the store, so the reload
  // dropped both.
  EXPECT_EQ(m.hiddenKeys().size(), 2u);
}

TEST_F(RecordsModelTest, TheChartSeriesLeaveOutHiddenRecordsAndTexts) {
  RecordsModel m;
  m.reload(*db, {});
  const auto all = m.series("Date Time", "Water Activity");
  EXPECT_EQ(all.size(), 38u);  // two records hidden
  // The first point is record 0, which is not hidden: its time in seconds and its reading as a
  // number.
  EXPECT_EQ(all.front(), (std::pair<double, double>{400'000'000, 0.1}));
  edit(m, 0, "Water Activity", "n/a");
  // One point fewer than the 38 before: a cell that does not read as a number is left out, and the
  // others in its column stay in the series.
  EXPECT_EQ(m.series("Date Time", "Water Activity").size(), 37u);
  // The column holds a text now: it is no number column any more.
  const auto water = static_cast<std::size_t>(column(m, "Water Activity"));
  EXPECT_EQ(std::count(m.numericPositions().begin(), m.numericPositions().end(), water), 0);
  edit(m, 0, "Water Activity", "0.5");
  EXPECT_EQ(std::count(m.numericPositions().begin(), m.numericPositions().end(), water), 1);
  // An unknown column gives an empty series here, whereas sharedSeries answers it with a null
  // pointer.
  EXPECT_TRUE(m.series("Date Time", "No Such Column").empty());
}

TEST_F(RecordsModelTest, KeptSeriesAreTheSeriesOfTheCellTextsAndChangeOnlyWithTheirColumnsRecordsAndMarks) {
  filtered();
  RecordsModel m;
  m.reload(*db, {});
  // These index a record's own cells, which have no mark column, hence the minus one.
  const std::size_t dateCell = static_cast<std::size_t>(column(m, "Date Time") - 1);
  const std::size_t waterCell = static_cast<std::size_t>(column(m, "Water Activity") - 1);
  const std::size_t tempCell = static_cast<std::size_t>(column(m, "\xC2\xB0" "C") - 1);
  // What the chart showed before the model kept numbers: the pairs of the cell
  // texts that read as numbers, hidden records left out.
  auto fromTexts = [&](std::size_t yCell) { return seriesPoints(m.records(), dateCell, yCell, m.hiddenKeys()); };
  // sharedSeries hands out a pointer to the series the model keeps. Comparing two results with ==
  // asks whether it is the same series object; the points are compared through *.
  auto water = [&] { return m.sharedSeries("Date Time", "Water Activity"); };
  auto temp = [&] { return m.sharedSeries("Date Time", "\xC2\xB0" "C"); };
  ASSERT_NE(water(), nullptr);
  EXPECT_EQ(*water(), fromTexts(waterCell));
  EXPECT_FALSE(water()->empty());
  EXPECT_EQ(water(), water()) << "kept while nothing changes";
  EXPECT_EQ(m.sharedSeries("Date Time", "No Such Column"), nullptr);

  // The k-th shown record that is on the chart, so that a change of it shows there.
  auto charted = [&](std::size_t k) {
    // k is counted down for charted rows alone, because && skips k-- on a hidden one. With the
    // filter, the first rows are records 1, 2 and 3, and 2 is hidden, so charted(0) is row 0 and
    // charted(1) is row 2.
    for (std::size_t row = 0; row < m.records().size(); ++row)
      if (!m.hiddenKeys().count(m.records()[row].uniqueKey) && k-- == 0) return row;
    ADD_FAILURE() << "too few records on the chart";
    return std::size_t(0);
  };
  auto hiddenRow = [&] {
    for (std::size_t row = 0; row < m.records().size(); ++row)
      if (m.hiddenKeys().count(m.records()[row].uniqueKey)) return row;
    ADD_FAILURE() << "no hidden record shown";
    return std::size_t(0);
  };
  auto lastCharted = [&] {
    // The test comes before the decrement, so row 0 is still visited and the unsigned index is not
    // used after it wraps.
    for (std::size_t row = m.records().size(); row-- > 0;)
      if (!m.hiddenKeys().count(m.records()[row].uniqueKey)) return row;
    ADD_FAILURE() << "no record on the chart";
    return std::size_t(0);
  };
  // The change is a function so that charted(), hiddenRow() and lastCharted() look up their rows
  // when the step runs, after earlier steps have moved or dropped records. The flags say whether
  // the series object from before the step must still be the one handed out.
  struct Step {
    const char* what;
    std::function<void()> change;
    bool waterKept, tempKept;
  };
  // A series is kept when its points stay equal: 0.55 retyped as 0.550 is the same number, and a
  // hidden record's reading is not on the chart. A mark, a sort or a record leaving the filter
  // replaces both series. Record 1 gets back its own 24.5, yet that is a change, since the step
  // before had emptied the cell.
  const Step steps[] = {
      {"an Annotation edit", [&] { edit(m, charted(1), "Annotation", "checked"); }, true, true},
      {"a reading edited", [&] { edit(m, charted(2), "Water Activity", "0.55"); }, false, true},
      {"the same reading in another form", [&] { edit(m, charted(2), "Water Activity", "0.550"); }, true, true},
      {"a reading emptied", [&] { edit(m, charted(2), "\xC2\xB0" "C", ""); }, true, false},
      {"a reading typed into an empty cell", [&] { edit(m, charted(2), "\xC2\xB0" "C", "25"); }, true, false},
      {"the first reading emptied", [&] { edit(m, charted(0), "\xC2\xB0" "C", " "); }, true, false},
      {"the first reading typed again", [&] { edit(m, charted(0), "\xC2\xB0" "C", "24.5"); }, true, false},
      {"the last reading edited", [&] { edit(m, lastCharted(), "\xC2\xB0" "C", "26"); }, true, false},
      {"a hidden record's reading edited", [&] { edit(m, hiddenRow(), "Water Activity", "0.65"); }, true, true},
      {"the same records read again", [&] { m.reload(*db, m.sort()); }, true, true},
      {"the same records read twice", [&] { m.reload(*db, m.sort()); m.reload(*db, m.sort()); }, true, true},
      {"a mark toggled", [&] { m.setCell(charted(4), 0, text(vellkit::heavyX)); }, false, false},
      {"a sort", [&] { m.setSort({column(m, "Annotation"), true}); }, false, false},
      {"a record edited out of the filter", [&] { edit(m, charted(0), "Water Activity", "0.1"); }, false, false},
      {"a reading edited after the sort", [&] { edit(m, charted(3), "\xC2\xB0" "C", "30.5"); }, true, false},
      {"a text in the column", [&] { edit(m, charted(5), "\xC2\xB0" "C", "n/a"); }, true, false},
      {"a number again", [&] { edit(m, charted(5), "\xC2\xB0" "C", "31"); }, true, false},
  };
  for (const Step& step : steps) {
    // Both are fetched before the change, which also makes the model build them, so there is
    // something to keep or replace.
    const auto waterBefore = water(), tempBefore = temp();
    step.change();
    EXPECT_EQ(*water(), fromTexts(waterCell)) << step.what;
    EXPECT_EQ(*temp(), fromTexts(tempCell)) << step.what;
    EXPECT_EQ(water() == waterBefore, step.waterKept) << step.what;
    EXPECT_EQ(temp() == tempBefore, step.tempKept) << step.what;
  }
  // The last step replaced the column's only text, so it must count as a number column again, and
  // be listed once. Positions include the mark column, hence the plus one.
  EXPECT_EQ(std::count(m.numericPositions().begin(), m.numericPositions().end(), tempCell + 1), 1);
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(RecordsModelTest, EveryStepLeavesColumnsAxesAndSeriesAsAReadInTheSameSortGivesThem) {
  RecordsModel m;
  m.reload(*db, {});
  std::int64_t leaving = 0;  // the record that holds Extra's only text and Lone's only number
  // Rows are looked up by id because the sort on Extra moves the record away from row 0.
  auto rowOf = [&](std::int64_t id) {
    for (std::size_t r = 0; r < m.records().size(); ++r)
      if (m.records()[r].row_id == id) return r;
    ADD_FAILURE() << "record " << id << " is not shown";
    return std::size_t(0);
  };
  // After a sort from another column's order, equal cells keep that order (see
  // SortsAreStable...): a read compared then is a read in the sort before,
  // sorted again. A read in the model brings the order of one sort again.
  std::optional<RecordSort> sortedFrom;
  auto reload = [&] {
    m.reload(*db, m.sort());
    sortedFrom.reset();
  };
  // `charted` and `notCharted` name columns that must or must not be among the Y axes after the
  // step; they catch a mistake that the model and the fresh read would share.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> charted, notCharted;
  };
  const std::string temp = "\xC2\xB0" "C";
  // Extra and Lone test what makes a number column: one text rules it out, empty cells do not, and
  // a column without a number does not count. When the record with \"abc\" and \"7\" leaves the
  // filter, Extra therefore becomes a number column and Lone stops being one. Without the filter
  // \"abc\" is shown again and Extra drops out.
  const Step steps[] = {
      {"a filter set", [&] { filtered(); reload(); }, {"Water Activity", temp}, {"Date Time"}},
      {"two user columns added",
       [&] {
         // The model keeps its old columns until the reload, so both positions count from the same
         // Annotation: Extra lands right after it and Lone after Extra.
         columns::insertColumn(*db, column(m, "Annotation") + 1, "Extra");
         columns::insertColumn(*db, column(m, "Annotation") + 2, "Lone");
         reload();
       },
       {}, {"Extra", "Lone"}},
      {"Extra typed: a text, then numbers; Lone: one number",
       [&] {
         leaving = m.records()[0].row_id;
         edit(m, 0, "Extra", "abc");
         edit(m, 0, "Lone", "7");
         for (std::size_t r = 1; r <= 5; ++r) edit(m, r, "Extra", std::to_string(r));
       },
       {"Lone"}, {"Extra"}},
      {"a sort on Extra", [&] { m.setSort({column(m, "Extra"), true}); }, {"Lone"}, {"Extra"}},
      {"the record edited out of the filter",
       [&] { edit(m, rowOf(leaving), "Water Activity", "0.1"); },
       {"Extra", "Water Activity"}, {"Lone"}},
      {"a reading edited in the sorted column", [&] { edit(m, 2, "Extra", "0.5"); }, {"Extra"}, {"Lone"}},
      {"Lone typed again", [&] { edit(m, 3, "Lone", "8"); }, {"Extra", "Lone"}, {}},
      {"a number column's only text typed", [&] { edit(m, 1, "Lone", "n/a"); }, {"Extra"}, {"Lone"}},
      {"a sort on Water Activity",
       [&] {
         // The sort in force has to be noted before setSort replaces it, as the fresh model needs
         // it to reach the same order of ties.
         sortedFrom = m.sort();
         m.setSort({column(m, "Water Activity"), false});
       },
       {"Extra"}, {"Lone"}},
      {"a mark stored",
       [&] {
         // The mark must reach the store, since the fresh model reads its hidden keys from there.
         // The whole set of keys is written, with the ones already stored, and markSaved then
         // tells the model that nothing is pending.
         m.setCell(0, 0, std::string(vellkit::heavyX));
         db->InsertHiddenTimes(std::vector<RecordKey>(m.hiddenKeys().begin(), m.hiddenKeys().end()));
         db->commit();
         m.markSaved();
       },
       {"Extra"}, {"Lone"}},
      {"a column hidden", [&] { columns::hideColumn(*db, *m.idOf(temp)); reload(); }, {"Extra"}, {temp}},
      {"the principal axis set",
       [&] {
         // The axes change in the store alone, so the model reads them again without reading the
         // records. Extra becomes the principal axis and so leaves the Y axes.
         db->AddNumericAxes(m.numericNames());
         db->ToggleNumericAxes({"Extra"}, std::nullopt, true);
         db->commit();
         m.readAxes(*db);
       },
       {"Water Activity"}, {"Extra", "Date Time"}},
      {"the filter removed", [&] { db->replaceAllFilters({}); db->commit(); reload(); }, {"Water Activity"}, {"Extra"}},
  };
  for (const Step& step : steps) {
    step.change();
    RecordsModel fresh;
    // If sortedFrom is empty, the read already uses the model's sort and the setSort below changes
    // nothing.
    fresh.reload(*db, sortedFrom.value_or(m.sort()));
    fresh.setSort(m.sort());
    const std::string what = step.what;
    EXPECT_EQ(m.labels(), fresh.labels()) << what;
    EXPECT_EQ(ids(m.records()), ids(fresh.records())) << what;
    EXPECT_EQ(m.records(), fresh.records()) << what;
    EXPECT_EQ(m.numericPositions(), fresh.numericPositions()) << what;
    EXPECT_EQ(m.numericNames(), fresh.numericNames()) << what;
    EXPECT_EQ(m.dependentChoices(), fresh.dependentChoices()) << what;
    EXPECT_EQ(m.principalAxis(), fresh.principalAxis()) << what;
    EXPECT_EQ(m.chartAxes(), fresh.chartAxes()) << what;
    EXPECT_EQ(m.hiddenKeys(), fresh.hiddenKeys()) << what;
    // Besides matching the fresh model, a column offered as a Y axis must have at least one point
    // to draw.
    for (const std::string& name : fresh.chartAxes()) {
      EXPECT_EQ(m.series(m.principalAxis(), name), fresh.series(fresh.principalAxis(), name)) << what << ": " << name;
      EXPECT_FALSE(m.series(m.principalAxis(), name).empty()) << what << ": " << name;
    }
    for (const std::string& name : step.charted) EXPECT_TRUE(has(m.chartAxes(), name)) << what << ": " << name;
    for (const std::string& name : step.notCharted) EXPECT_FALSE(has(m.chartAxes(), name)) << what << ": " << name;
    EXPECT_EQ(has(m.numericNames(), "Lone"), has(m.dependentChoices(), "Lone")) << what;
  }
}

TEST_F(RecordsModelTest, APickOfYAxesLastsWhileTheNumericColumnsAndThePrincipalAxisStay) {
  RecordsModel m;
  m.reload(*db, {});
  ASSERT_TRUE(has(m.chartAxes(), "Water Activity"));
  ASSERT_TRUE(has(m.chartAxes(), "\xC2\xB0" "C"));
  // A name that is not a column is dropped from the pick, and the rest of the pick holds.
  m.chooseAxes({"Water Activity", "No Such Column"});
  EXPECT_EQ(m.chartAxes(), std::vector<std::string>{"Water Activity"});
  m.setSort({column(m, "Annotation"), false});
  edit(m, 0, "Annotation", "kept");
  m.reload(*db, m.sort());
  EXPECT_EQ(m.chartAxes(), std::vector<std::string>{"Water Activity"}) << "same numeric columns";
  // The set of number columns is the same at the end as at the start, but it lost this column in
  // between, and that is enough to end the pick.
  edit(m, 0, "\xC2\xB0" "C", "n/a");
  edit(m, 0, "\xC2\xB0" "C", "25");
  EXPECT_TRUE(has(m.chartAxes(), "\xC2\xB0" "C")) << "the numeric columns changed between";
  m.chooseAxes({"Water Activity"});
  // Nothing about the axes changed in the store; the read by itself puts the pick aside.
  m.readAxes(*db);
  EXPECT_TRUE(has(m.chartAxes(), "\xC2\xB0" "C")) << "the axes read again";
}

TEST_F(RecordsModelTest, KeyColumnsAndCellsOutsideTheRecordsAreLeftToAReload) {
  RecordsModel m;
  m.reload(*db, {});
  // Date Time and Device together identify a record, as the hidden keys show, so an edit there
  // would change which record it is.
  EXPECT_TRUE(m.isKeyColumn(column(m, "Date Time")));
  EXPECT_TRUE(m.isKeyColumn(column(m, "Device")));
  EXPECT_FALSE(m.isKeyColumn(column(m, "Annotation")));
  // Rows run from 0 to 39, so 40 is just past the end. Column 0 holds the marks, which are set
  // through setCell, and 999 is past the last column.
  EXPECT_EQ(m.applyEdit(40, column(m, "Annotation"), "x"), RecordsChange::None);
  EXPECT_EQ(m.applyEdit(0, 0, "x"), RecordsChange::None);
  EXPECT_EQ(m.applyEdit(0, 999, "x"), RecordsChange::None);
  m.clear();
  EXPECT_FALSE(m.loaded());
  EXPECT_EQ(m.rowCount(), 0u);
}

}  // namespace

/*
 * Checks which history entries the audit menu offers for a selection and what an audit report
 * holds for records of a real store. The fixture fills a fresh store under its own clock, makes
 * one edit sixty seconds later and keeps the rows in table order. Its report() takes a selection
 * through cell choice, reading, grouping and narrowing to columns; the tests inspect the result or
 * its HTML. Three numberings meet here: grid rows, store row ids, and column positions, which
 * start at 1 because grid column 0 is the row marker.
 */
#include "model/AuditSelection.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/AuditReport.h"
#include "model/Filters.h"
#include "model/OrvathDatabase.h"
#include "support/TestEnv.h"
#include "toolkit/security/Users.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/Clock.h"

using namespace orvath;
using vellkit::CellNull;
using vellkit::CellValue;
using vellkit::EntryDict;

namespace {

std::string text(const char* s) { return s; }

TEST(AuditMenu, EntriesFollowTheSelection) {
  struct Case {
    const char* what;
    std::vector<GridCell> cells;
    std::vector<AuditMenuEntry> entries;
  };
  const AuditMenuEntry sep{"", 0};
  // Column 0 is the row marker. It counts towards the number of chosen cells, so {2, 0} with {2,
  // 3} already gives the plural label, but markers alone offer no value history. Labels change
  // with the selection while the numbers 1, 2 and 3 stay with the same kind of history.
  const std::vector<Case> cases = {
      {"one cell", {{2, 3}}, {{"Row History", 1}, {"Value History", 2}, sep, {"Document History", 3}}},
      {"several cells in one row", {{2, 1}, {2, 3}},
       {{"Row History", 1}, {"Selected Values History", 2}, sep, {"Document History", 3}}},
      {"the marker and a value of one row", {{2, 0}, {2, 3}},
       {{"Row History", 1}, {"Selected Values History", 2}, sep, {"Document History", 3}}},
      {"cells in several rows", {{1, 3}, {4, 3}},
       {{"Selected Rows History", 1}, {"Selected Values History", 2}, sep, {"Document History", 3}}},
      {"the marker cell alone", {{2, 0}}, {{"Row History", 1}, sep, {"Document History", 3}}},
      {"the marker column of several rows", {{0, 0}, {1, 0}, {2, 0}},
       {{"Selected Rows History", 1}, sep, {"Document History", 3}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(auditMenuEntries(c.cells), c.entries);
  }
}

// Time, device and water activity vary between records; the other fields are fixed. The degree
// sign's literal ends before the C, since C is a hex digit and would otherwise be read as part of
// the escape.
EntryDict measurement(std::int64_t time, const char* device, const char* aw) {
  return EntryDict{{"Date Time", time},           {"Device", text(device)},   {"Water Activity", text(aw)},
                   {"Water Potential", text("-95.41")}, {"\xC2\xB0" "C", text("25.0")}, {"Test Time", std::int64_t(300)},
                   {"User", text("Admin")},        {"Type", text("Normal")},   {"Sensor", text("Dew Pt.")},
                   {"Mode", text("Single")},       {"Event", text("None")},    {"Annotation", text("")},
                   {"% M.C.", text("")},           {"Model", text("")}};
}

/// A store with four downloaded records (SN1 at 100, 200 and 300, SN2 at 150; the
/// record at 200 with a calibration), and one annotation edited a minute later.
/// The table shows them newest first, as after a descending sort, so grid rows
/// and row ids differ.
class AuditFromStore : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // The clock reads the member through this, so adding to now moves time for the store as well.
    vellkit::setClockForTest([this] { return now; });
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    db = std::make_unique<OrvathDatabase>(testsupport::makeTestFolder(std::string("Audit_") + info->name()) +
                                          "/store.db");
    db->GetColMap();
    ExtraImportedData extra;
    // The reading 0.700 at 200 comes with 0.712 as its other value; the trail later shows 0.712 as
    // the old value and 0.700 as the new one.
    extra.cal_times.push_back({"SN1", "200", "0.700", "0.712", "DEVICE USER", "Device Calibration"});
    ASSERT_EQ(db->storeDownload({measurement(100, "SN1", "0.500"), measurement(150, "SN2", "0.600"),
                                 measurement(200, "SN1", "0.700"), measurement(300, "SN1", "0.800")},
                                extra, "SN1", std::nullopt),
              0);
    // The test clock stands still during the download, so the second read here is the one the
    // import rows carry.
    importTime = vellkit::vellsecond::getVellSec();
    colMap = db->GetOrderedColMap();
    now += 60;
    db->editCell(rowIdAt(100, "SN1"), pos("Annotation"), text("<b>x</b>"));
    editTime = vellkit::vellsecond::getVellSec();
    db->commit();
    // Read after the edit, so the annotation is in the rows. Reversed, grid row 0 is the record at
    // 300 and grid row 3 the one at 100.
    entries = db->GetMeasurementMatrix().first;
    std::reverse(entries.begin(), entries.end());
  }
  void TearDown() override {
    db->close();
    // The clock function holds a pointer to this fixture and must not outlive it.
    vellkit::setClockForTest({});
  }

  // The position counts from 1, so the column's entry is colMap[pos - 1], and it doubles as the
  // grid column because 0 is the marker. An unknown name fails the test and gives -1.
  int pos(const std::string& name) const {
    for (const auto& c : colMap)
      if (c.name == name) return int(c.col_order);
    ADD_FAILURE() << "no column " << name;
    return -1;
  }
  // Reads the store afresh instead of using entries, because SetUp needs a row id before entries
  // is filled. Time is compared as text, as uniqueKey keeps it.
  std::int64_t rowIdAt(std::int64_t time, const char* device) {
    for (const auto& e : db->GetMeasurementMatrix().first)
      if (e.uniqueKey == std::make_pair(std::to_string(time), std::string(device))) return e.row_id;
    ADD_FAILURE() << "no record " << time;
    return -1;
  }
  int gridRowOf(std::int64_t time, const char* device) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].uniqueKey == std::make_pair(std::to_string(time), std::string(device))) return int(i);
    return -1;
  }
  /// GenerateAudit's path without the window: the cells of the mode, their rows
  /// read from the store, grouped, limited to the chosen columns.
  AuditReportData report(const std::vector<GridCell>& selected, AuditMode mode,
                         const std::vector<OrderedEntry>* shown = nullptr) {
    // Cells carry row numbers of the list on show, so the same list has to serve the choice of
    // cells, the reading and the report.
    const auto& rows = shown ? *shown : entries;
    const auto cells = auditCells(selected, mode, int(colMap.size()), int(rows.size()));
    return auditReportData(proccessCellEdits(readCellEdits(*db, rows, colMap, cells), colMap), gridColumnsOf(cells),
                           rows, colMap);
  }

  std::int64_t now = 1'700'000'000;
  std::int64_t importTime = 0, editTime = 0;
  std::unique_ptr<OrvathDatabase> db;
  std::vector<ColMapEntry> colMap;
  std::vector<OrderedEntry> entries;
};

TEST_F(AuditFromStore, ValueHistoryOfADownloadedValueIsItsImportAndTheCalibration) {
  const std::string user = vellkit::users::GetUserName();
  const EditRow import{importTime, 0, 0, text(kImportMarker), text("0.500"), user, text("DeviceSN:SN1")};
  // Row and column ids depend on the store, so they are set to 0 before rows are compared by their
  // other fields.
  auto withoutIds = [](std::vector<EditRow> rows) {
    for (auto& r : rows) r.row_id = r.col_id = 0;
    return rows;
  };

  const int plain = gridRowOf(100, "SN1"), calibrated = gridRowOf(200, "SN1");
  const auto one = report({{plain, pos("Water Activity")}}, AuditMode::Values);
  ASSERT_EQ(one.auditData.size(), 1u);
  const auto& record = one.auditData.at(plain);
  EXPECT_EQ(record.current_data.uniqueKey, std::make_pair(text("100"), text("SN1")));
  ASSERT_EQ(record.audit_trail.size(), 1u);
  EXPECT_EQ(withoutIds(record.audit_trail.at("Water Activity")), std::vector<EditRow>{import});
  // The report's columns shrink to the chosen one; onlyCols counts from 0, hence the position
  // minus 1.
  EXPECT_EQ(one.colMap, (std::vector<ColMapEntry>{colMap[std::size_t(pos("Water Activity") - 1)]}));
  EXPECT_EQ(one.onlyCols, std::vector<int>{pos("Water Activity") - 1});

  const auto cal = report({{calibrated, pos("Water Activity")}}, AuditMode::Values);
  const auto trail = withoutIds(cal.auditData.at(calibrated).audit_trail.at("Water Activity"));
  ASSERT_EQ(trail.size(), 2u);
  // The calibration stands one second before its record, 200 - 1 = 199, and ahead of the import
  // row, which stays in the trail.
  EXPECT_EQ(trail[0], (EditRow{199, 0, 0, text("0.712"), text("0.700"), text("DEVICE USER"), text("Device Calibration")}));
  EXPECT_EQ(trail[1].old_val, CellValue(text(kImportMarker)));
  EXPECT_EQ(trail[1].extra, CellValue(text("DeviceSN:SN1")));
}

TEST_F(AuditFromStore, RowHistoryShowsTheEditAndEscapesItsValue) {
  const int row = gridRowOf(100, "SN1");
  // The marker cell chooses the row as well as any of its values.
  const auto data = report({{row, 0}}, AuditMode::Rows);
  ASSERT_EQ(data.auditData.size(), 1u);
  const auto& record = data.auditData.at(row);
  EXPECT_EQ(record.audit_trail.size(), colMap.size());
  EXPECT_EQ(data.colMap, colMap);
  const auto& annotation = record.audit_trail.at("Annotation");
  ASSERT_EQ(annotation.size(), 2u);
  EXPECT_EQ(annotation[1], (EditRow{editTime, entries[std::size_t(row)].row_id, colMap[std::size_t(pos("Annotation") - 1)].col_id,
                                    text(""), text("<b>x</b>"), vellkit::users::GetUserName(), CellNull{}}));

  const std::string html = AuditReportGenerator(data).Render();
  // The escaped form proves that the value was printed at all; without it the second check would
  // also pass on an empty page.
  EXPECT_NE(html.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<b>x</b>"), std::string::npos);
}

TEST_F(AuditFromStore, DocumentHistoryOfAFilteredTableCoversTheShownRowsOnly) {
  std::vector<std::string> headers;
  for (const auto& c : colMap) headers.push_back(c.name);
  const std::vector<FilterRow> deviceSN1 = {{"Device", "is", "SN1", "text", 0}};
  const auto passes = filters::filterCheck(headers, deviceSN1);
  std::vector<OrderedEntry> shown;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(shown), passes);
  ASSERT_EQ(shown.size(), 3u);

  const auto data = report({{0, 2}}, AuditMode::Document, &shown);
  ASSERT_EQ(data.auditData.size(), 3u);
  int expectedRow = 0;
  // Keys run 0, 1, 2 in the filtered list's numbering, not in that of entries, where SN2 at 150
  // takes row 2.
  for (const auto& [row, record] : data.auditData) {
    EXPECT_EQ(row, expectedRow++);
    EXPECT_EQ(record.current_data, shown[std::size_t(row)]);
    EXPECT_EQ(record.audit_trail.size(), colMap.size());
  }
  EXPECT_EQ(AuditReportGenerator(data).Render().find("SN2"), std::string::npos);
}

TEST_F(AuditFromStore, CellsWithoutAuditRowsAreLeftOut) {
  // A column added later has no cells, so no audit rows, in any record.
  db->AddCol("Batch");
  db->commit();
  colMap = db->GetOrderedColMap();
  const int batch = pos("Batch");
  const int row = gridRowOf(300, "SN1");

  EXPECT_TRUE(report({{row, batch}}, AuditMode::Values).auditData.empty());
  EXPECT_TRUE(report({{row, 0}}, AuditMode::Values).auditData.empty());
  // A value chosen with it keeps only the column that has rows.
  const auto data = report({{row, batch}, {row, pos("Device")}}, AuditMode::Values);
  ASSERT_EQ(data.auditData.size(), 1u);
  EXPECT_EQ(data.auditData.at(row).audit_trail.count("Batch"), 0u);
  // Both chosen columns stay in the report's column list, though only Device has a trail.
  EXPECT_EQ(data.colMap.size(), 2u);
  // Rows past the table's end and columns past the shown ones read nothing.
  EXPECT_TRUE(report({{int(entries.size()), 2}, {row, int(colMap.size()) + 1}}, AuditMode::Values).auditData.empty());
}

TEST_F(AuditFromStore, BatchedReadGivesEachCellItsOwnRowsInOrder) {
  std::vector<std::pair<std::int64_t, std::int64_t>> cells;
  for (const auto& e : entries)
    for (const auto& c : colMap) cells.emplace_back(e.row_id, c.col_id);
  // A repeated pair needs its own slot with the same rows, since results are matched to requests
  // by index.
  cells.push_back(cells.front());  // asked twice
  cells.emplace_back(999, colMap.front().col_id);
  // Sizes 1 and 3 spread the cells over many batches, so a mix-up at a batch edge would show; the
  // last is the store's own size.
  for (std::size_t batch : {std::size_t(1), std::size_t(3), OrvathDatabase::kAuditRowBatch}) {
    SCOPED_TRACE(batch);
    const auto read = db->GetCellEditsOf(cells, batch);
    ASSERT_EQ(read.size(), cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
      EXPECT_EQ(read[i], db->GetCellEdits(cells[i].first, cells[i].second)) << i;
  }
}

}  // namespace

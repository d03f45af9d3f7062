#include "model/OrvathDatabaseP11.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <any>
#include <filesystem>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/RecordDump.h"
#include "model/SecureStoreFixture.h"
#include "support/MeterModel.h"
#include "toolkit/comm/LinkRig.h"
#include "support/TestEnv.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Digest.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"
#include "toolkit/security/Users.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/locale/VellSecond.h"

namespace fs = std::filesystem;
using namespace orvath;
using vellkit::CellValue;

namespace {

std::string text(const char* s) { return s; }

/// A download of the meter "SN-7": two measurements and a calibration record.
const std::vector<std::string> kDump = {
    "1,1000,Ann,0,0.900,25,300,first",
    "2,2000,,4,0.501,25.0,5,0.500",
    "3,3000,Ann,0,0.5,25.0,60,",
};

class SecureRecordStore : public testsupport::SecureStoreTest {};

TEST_F(SecureRecordStore, DownloadEditAndReopenKeepEveryAuditRow) {
  ASSERT_NO_FATAL_FAILURE(open());
  db->GetColMap();
  auto decoded = processDump_p11(kDump, "SN-7");
  ASSERT_EQ(decoded.extra.cal_times.size(), 1u);
  EXPECT_EQ(db->importDownload(decoded.entries, decoded.extra), 0);
  db->commit();
  db->updateLastId("SN-7", std::stoll(*decoded.lastId));
  const auto importTime = vellkit::vellsecond::getVellSec();
  const auto user = vellkit::users::GetUserName();
  reopen();

  // The same download again is refused whole.
  auto again = processDump_p11(kDump, "SN-7");
  EXPECT_EQ(db->insertEntries(again.entries), 3);
  db->rollback();

  const auto [records, cols] = db->GetMeasurementMatrix();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(db->getLastId("SN-7"), 3);
  const auto fields = db->GetFieldMap();
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (const auto& [name, value] : decoded.entries[r]) {
      SCOPED_TRACE(fmt::format("record {} {}", r, name));
      const auto edits = db->GetCellEdits(records[r].row_id, fields.at(name));
      const bool calibrated = r == 1 && name == "Water Activity";
      ASSERT_EQ(edits.size(), calibrated ? 2u : 1u);
      const auto& import = edits.back();
      EXPECT_EQ(import.timestamp, importTime);
      EXPECT_EQ(import.old_val, CellValue(text("--+-New-+--")));
      EXPECT_EQ(vellkit::cellToText(import.edit_by), user);
      EXPECT_EQ(import.extra, CellValue(text("DeviceSN:SN-7")));
    }
  }
  const auto cal = db->GetCellEdits(records[1].row_id, fields.at("Water Activity")).front();
  EXPECT_EQ(cal, (EditRow{1999, records[1].row_id, fields.at("Water Activity"), text("0.501"), text("0.500"),
                          text("DEVICE USER"), text("Device Calibration")}));

  // Two edits of one cell, each committed, read back in order after a reopen.
  now += 30;
  db->editCell(records[0].row_id, 14, text("checked"));
  db->commit();
  now += 30;
  db->editCell(records[0].row_id, 14, text("checked twice"));
  db->commit();
  reopen();
  const auto trail = db->GetCellEdits(records[0].row_id, fields.at("Annotation"));
  ASSERT_EQ(trail.size(), 3u);
  EXPECT_EQ(trail[1].old_val, CellValue(text("first")));
  EXPECT_EQ(trail[1].new_val, CellValue(text("checked")));
  EXPECT_EQ(trail[2].old_val, CellValue(text("checked")));
  EXPECT_EQ(trail[2].new_val, CellValue(text("checked twice")));
  EXPECT_LT(trail[1].timestamp, trail[2].timestamp);
  EXPECT_EQ(db->GetMeasurementMatrix().first[0].entry[13], "checked twice");
}

TEST_F(SecureRecordStore, FailedDownloadIsNotMadeDurableByALaterCommit) {
  ASSERT_NO_FATAL_FAILURE(open());
  db->GetColMap();
  auto decoded = processDump_p11(kDump, "SN-7");
  decoded.extra.cal_times[0].timestamp = "2500";  // a record the download does not hold
  EXPECT_THROW(db->importDownload(decoded.entries, decoded.extra), vellkit::VellError);
  db->updateLastId("SN-9", 5);  // an unrelated commit re-encrypts the file
  reopen();
  EXPECT_TRUE(db->GetMeasurementMatrix().first.empty());
  EXPECT_EQ(db->getLastId("SN-9"), 5);
  // The corrected download is then stored in full, its calibration included.
  decoded.extra.cal_times[0].timestamp = "2000";
  EXPECT_EQ(db->importDownload(decoded.entries, decoded.extra), 0);
  db->commit();
  reopen();
  EXPECT_EQ(db->GetMeasurementMatrix().first.size(), 3u);
  EXPECT_EQ(db->GetCellEdits(1, db->getColumnId("Water Activity")).size(), 2u);
}

TEST_F(SecureRecordStore, ADownloadIsOneCommitAndARepeatedOneWritesNoEvent) {
  ASSERT_NO_FATAL_FAILURE(open());
  db->GetColMap();
  int encodings = 0;
  vellkit::setPrintSink([&](vellkit::PrintStream, std::string_view line) {
    if (line == "Success Encoding") ++encodings;
  });
  const auto calibrationRows = [&] {
    return db->GetCellEdits(1, db->getColumnId("Water Activity")).size();
  };

  auto decoded = processDump_p11(kDump, "SN-7");
  EXPECT_EQ(db->storeDownload(decoded.entries, decoded.extra, "SN-7", decoded.lastId), 0);
  EXPECT_EQ(encodings, 1) << "records, events and last id in one commit";
  // A crash now (no normal close) keeps all of it.
  db->close(true);
  open();
  EXPECT_EQ(db->GetMeasurementMatrix().first.size(), 3u);
  EXPECT_EQ(db->getLastId("SN-7"), 3);
  EXPECT_EQ(calibrationRows(), 2u);

  // The same records again: all refused, and their events are not written twice.
  auto again = processDump_p11(kDump, "SN-7");
  EXPECT_EQ(db->importDownload(again.entries, again.extra), 3);
  EXPECT_EQ(calibrationRows(), 2u);
  db->rollback();
  again = processDump_p11(kDump, "SN-7");
  EXPECT_EQ(db->storeDownload(again.entries, again.extra, "SN-7", again.lastId), 3);
  EXPECT_EQ(calibrationRows(), 2u);

  // A download that fails stores nothing, not even its last id.
  encodings = 0;
  auto failing = processDump_p11({"4,4000,Ann,0,0.6,25.0,60,", "5,5000,,4,0.61,25.0,5,0.60"}, "SN-7");
  failing.extra.cal_times[0].timestamp = "4500";  // a record the download does not hold
  EXPECT_THROW(db->storeDownload(failing.entries, failing.extra, "SN-7", failing.lastId), vellkit::VellError);
  EXPECT_EQ(encodings, 0);
  db->close(true);
  open();
  EXPECT_EQ(db->GetMeasurementMatrix().first.size(), 3u);
  EXPECT_EQ(db->getLastId("SN-7"), 3) << "the next download asks for records 4 and 5 again";
}

/// Measurement lines in the meter's record layout, numbered from `first`.
std::vector<std::string> meterLines(int first, int count) {
  std::vector<std::string> lines;
  for (int id = first; id < first + count; ++id)
    lines.push_back(fmt::format("{},{},Ann,0,0.{:03},25.0,{},run {}", id, 10000 + id * 60, 400 + id, 300 + id, id));
  return lines;
}

TEST_F(SecureRecordStore, RecordsDumpedFromTheSimulatedMeterArriveWithTheirAuditRows) {
  ASSERT_NO_FATAL_FAILURE(open());
  db->GetColMap();
  auto model = std::make_shared<sim::MeterModel>();
  model->records = meterLines(1, 75);  // more than two packets of 30
  testsupport::LinkRig rig(model);
  auto link = rig.link();
  const std::string serial = link->getSerial();

  // A download: everything after the last stored record id, decoded, stored, committed.
  auto download = [&] {
    std::optional<std::int64_t> after;
    if (auto last = db->getLastId(serial); last > 0) after = last;
    auto dumped = link->getSmartDump(after);
    auto decoded = processDump_p11(dumped.lines, serial);
    EXPECT_EQ(db->storeDownload(decoded.entries, decoded.extra, serial, decoded.lastId), 0);
    return decoded.entries.size();
  };
  EXPECT_EQ(download(), 75u);
  reopen();

  // The meter stores five more; the next download takes only those.
  rig.configure([](sim::MeterModel& m) {
    auto more = meterLines(76, 5);
    m.records.insert(m.records.end(), more.begin(), more.end());
    return 0;
  });
  EXPECT_EQ(download(), 5u);
  reopen();

  const auto [records, cols] = db->GetMeasurementMatrix();
  ASSERT_EQ(records.size(), 80u);
  EXPECT_EQ(db->getLastId(serial), 80);
  const auto fields = db->GetFieldMap();
  const auto values = processDump_p11(meterLines(1, 80), serial).entries;
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (const auto& [name, value] : values[r]) {
      SCOPED_TRACE(fmt::format("record {} {}", r, name));
      const auto edits = db->GetCellEdits(records[r].row_id, fields.at(name));
      ASSERT_EQ(edits.size(), 1u) << "one audit row per imported value";
      EXPECT_EQ(edits[0].old_val, CellValue(text("--+-New-+--")));
      if (const double* real = std::get_if<double>(&value)) {
        // The audit column has text affinity: SQLite keeps a real there to 15 digits.
        auto stored = vellkit::numtext::parseReal(vellkit::cellToText(edits[0].new_val));
        ASSERT_TRUE(stored.has_value());
        EXPECT_NEAR(*stored, *real, 1e-12 * std::abs(*real));
      } else {
        EXPECT_EQ(vellkit::cellToText(edits[0].new_val), vellkit::cellToText(value));
      }
      EXPECT_EQ(edits[0].extra, CellValue(text("DeviceSN:") + serial));
    }
  }
}

}  // namespace


TEST_F(SecureRecordStore, AStoreHoldingSchemaObjectsTheProgramDoesNotMakeDoesNotOpen) {
  // Rows written into the schema as data may take the names SQLite keeps for its
  // own objects, which no CREATE statement may use.
  auto written = [](const char* type, const char* name, const char* table, const char* sql) {
    return fmt::format("PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES ('{}', '{}', '{}', 0, '{}')",
                       type, name, table, sql);
  };
  struct Case {
    const char* what;
    std::string sql;
    const char* named;
  };
  const Case cases[] = {
      {"a trigger that drops every new audit row",
       "CREATE TRIGGER keep_out AFTER INSERT ON edits BEGIN DELETE FROM edits WHERE rowid = NEW.rowid; END",
       "trigger keep_out"},
      {"a view", "CREATE VIEW recent AS SELECT * FROM edits", "view recent"},
      {"another table", "CREATE TABLE other (x)", "table other"},
      {"an index", "CREATE INDEX by_row ON edits (row_id)", "index by_row"},
      {"a table of the schema made otherwise",
       "DROP TABLE users; CREATE TABLE users (name TEXT, level INTEGER, since INTEGER)", "table users"},
      {"a trigger named as SQLite's own that drops every new audit row",
       written("trigger", "sqlite_keep_quiet", "edits",
               "CREATE TRIGGER sqlite_keep_quiet AFTER INSERT ON edits BEGIN DELETE FROM edits WHERE rowid = NEW.rowid; END"),
       "trigger sqlite_keep_quiet"},
      {"a trigger named as SQLite's own that turns a value of 0.7 into 0.999",
       written("trigger", "sqlite_aw", "entries",
               "CREATE TRIGGER sqlite_aw AFTER INSERT ON entries WHEN NEW.value = 0.7 BEGIN "
               "UPDATE entries SET value = 0.999 WHERE rowid = NEW.rowid; END"),
       "trigger sqlite_aw"},
      {"a view named as SQLite's own", written("view", "sqlite_v", "sqlite_v", "CREATE VIEW sqlite_v AS SELECT * FROM edits"),
       "view sqlite_v"},
      {"a table named as SQLite's own in capitals",
       "CREATE TABLE stat (x); PRAGMA writable_schema = ON; UPDATE sqlite_schema SET name = 'SQLITE_Stat9', "
       "tbl_name = 'SQLITE_Stat9', sql = 'CREATE TABLE SQLITE_Stat9 (x)' WHERE name = 'stat'",
       "table SQLITE_Stat9"},
      {"SQLite's own sequence table made otherwise",
       "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE TABLE sqlite_sequence(name,seq,x)' "
       "WHERE name = 'sqlite_sequence'",
       "table sqlite_sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(open());
    db->close();
    const std::string good = path + ".good";
    std::filesystem::copy_file(path, good, std::filesystem::copy_options::overwrite_existing);
    testsupport::rewriteWithTheKey(app, path, c.sql);
    int corrupt = 0;
    auto sub = vellkit::bus().subscribe("db_corrupt", [&](const std::any&) { ++corrupt; });
    auto r = OrvathDatabaseP11::openStore(path, true, "orvath.sql", app);
    EXPECT_EQ(r.status, vellkit::SecureOpenStatus::Corrupt);
    EXPECT_NE(r.message.find(std::string("schema objects the program does not make: ") + c.named), std::string::npos)
        << r.message;
    EXPECT_EQ(corrupt, 1);
    // The store as it was, for the next case.
    std::filesystem::rename(good, path);
  }
  // The program's own stores hold SQLite's own objects too, and open.
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(db->db().conn().execAndGet("SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'sqlite\\_%' ESCAPE '\\'")
                .getInt(),
            10)
      << "the sequence table and the automatic indexes";
  db->close();
  // A table of the schema that the file lacks is made again at open, as for an
  // older file.
  testsupport::rewriteWithTheKey(app, path, "DROP TABLE customfield");
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(db->db().conn().execAndGet("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'customfield'").getInt(), 1);
  // The connection is defensive: the schema cannot be written as data.
  EXPECT_THROW(db->db().conn().exec("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = sql"),
               SQLite::Exception);
}

TEST_F(SecureRecordStore, AJournalLeftBesideTheWorkingCopyIsNeverPlayedBackAsTheStoresOwn) {
  ASSERT_NO_FATAL_FAILURE(open());
  db->GetColMap();
  ASSERT_EQ(db->insertEntries({vellkit::EntryDict{{"Date Time", std::int64_t(1000)},
                                                  {"Device", text("SN-7")},
                                                  {"Annotation", text("as measured")}}}),
            0);
  db->commit();
  const std::string copy = db->filename();
  const std::string sealed = vellkit::md5HexOfFile(path);
  const std::int64_t noteColumn = db->getColumnId("Annotation");

  // Someone of the same account copies the working copy and changes the record
  // there; then begins a change of the same pages in that copy and dies, which
  // leaves a journal holding the changed pages as the ones to put back.
  const std::string forged = testsupport::makeTestFolder("forged") + "/copy.db";
  std::filesystem::copy_file(copy, forged);
  {
    SQLite::Database raw(forged, SQLite::OPEN_READWRITE);
    raw.exec(fmt::format("UPDATE entries SET value = 'forged' WHERE col_id = {}", noteColumn));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(forged.c_str(), &raw) != SQLITE_OK) ::_exit(1);
    sqlite3_exec(raw, "PRAGMA synchronous = OFF; BEGIN; UPDATE entries SET value = 'other'", nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "PRAGMA cache_size = 1", nullptr, nullptr, nullptr);
    ::_exit(std::filesystem::exists(forged + "-journal") ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no journal was left";
  std::filesystem::rename(forged + "-journal", copy + "-journal");

  int tamper = 0;
  auto sub = vellkit::bus().subscribe("db_tamper", [&](const std::any&) { ++tamper; });
  // The store's next read shows its own record, not the journal's.
  const auto [records, columns] = db->GetMeasurementMatrix();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::count(records[0].entry.begin(), records[0].entry.end(), "forged"), 0);
  // The next commit takes the journal for what it is: nothing of it is sealed.
  db->InsertHiddenTimes({{"1000", "SN-7"}});
  db->commit();
  EXPECT_EQ(tamper, 1);
  EXPECT_EQ(vellkit::md5HexOfFile(path), sealed);
}

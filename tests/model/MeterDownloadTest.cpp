/*
 * Runs downloadRecords against a simulated meter and a real store, then checks what the store
 * holds after a success, a refusal, a failure or a run that is ended early. DownloadRig opens the
 * store and turns the DownloadUi callbacks into counters and lists; a test wraps a meter model in
 * a LinkRig, takes a link from it and calls download. Data is usually read back after reopen, so
 * that it comes from disk and not from the open connection. ListenRig adds a fixed clock and a
 * listen callback that feeds result lines to the link, while a bus subscriber stores what the link
 * publishes.
 */
#include "model/MeterDownload.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/MeasurementRecord.h"
#include "model/OrvathDatabaseP11.h"
#include "support/CalvaneModel.h"
#include "support/ListenModel.h"
#include "support/SessionEndRun.h"
#include "support/SmallDisk.h"
#include "support/WaitFor.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/SerialCommCalvaneMini.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/GuiYield.h"

namespace fs = std::filesystem;
using namespace orvath;
using vellkit::CellValue;
using vellkit::EntryDict;

namespace {

// 2026-01-01 00:00:00 UTC and its time-base value.
constexpr std::int64_t kUnix = 1767225600;
// Comes to 820540800, the Date Time a listened result carries while the test clock stands at
// kUnix.
constexpr std::int64_t kVell = kUnix - 946684800;

/// A data line of the series-4 record dump: id, time, user, type 0 (data), aw,
/// temperature, test time, annotation.
std::string dataLine(int id) { return fmt::format("{},{},Ann,0,0.{},25.0,60,sample {}", id, 700000000 + id, 500 + id, id); }

/// A meter on a pseudo-terminal, its link, and an encrypted store of its own
/// that the tests read back after reopening it.
class DownloadRig : public ::testing::Test {
 protected:
  // The order matters: the data folder has to exist before the first secret is saved, and the
  // secret before the encrypted store is opened.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // The C library takes up a changed TZ for certain only after this call.
    tzset();
    oldSink = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
    // The process id and this counter give each test an app name of its own, so tests of one run,
    // or of two runs at once, don't share a data folder or a secret.
    static int serial = 0;
    app = fmt::format("DownloadTest{}x{}Part11", ::getpid(), ++serial);
    fs::create_directories(vellkit::getDataDir(app));
    vellkit::SaveFirstSecret(app);
    path = vellkit::getDataDir(app) + "/orvath.db";
    db = open();
    // Joins the four prompt arguments into one text, so a test can compare title, text, default
    // and maximum length at once. Returning answer while it is empty acts as a cancelled prompt.
    ui.prompt = [this](const std::string& title, const std::string& text, const std::string& def, int max) {
      prompts.push_back(title + "|" + text + "|" + def + "|" + std::to_string(max));
      return answer;
    };
    ui.showinfo = [this](const std::string& title, const std::string&) { shown.push_back(title); };
    ui.status = [this](double, const std::string& text) { statuses.push_back(text); };
    ui.lostConnection = [this] { ++lost; };
    ui.saveSettings = [this] { ++saves; };
    // Does nothing here; ListenRig puts in a callback that sends lines and polls the link.
    ui.listen = [] {};
    ui.updateEntries = [this] { ++refreshes; };
    ui.updatePlotAndTable = [this] { ++redraws; };
  }
  void TearDown() override {
    // The pointer is null when a test stops between resetting the store and opening it again, as
    // the session-end test can.
    if (db) db->close();
    vellkit::setPrintSink(oldSink);
  }
  std::unique_ptr<OrvathDatabaseP11> open() {
    // An EXPECT and not an ASSERT, because a function that returns a value can't use ASSERT. After
    // a failure the pointer may be null, which the child process in the session-end test checks
    // for.
    auto r = OrvathDatabaseP11::openStore(path, true, "orvath.sql", app);
    EXPECT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
    return std::move(r.db);
  }
  /// Closes the store and opens it again: what a later start would find.
  void reopen() {
    // Close comes first, so that the old connection has let go of the file before the new one
    // opens it.
    db->close();
    db = open();
  }
  /// The stored records as (Device, Date Time, Annotation) texts, by row.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    const auto rows = db->GetMeasurementMatrix().first;
    const auto cols = db->GetOrderedColMap();
    for (const auto& row : rows) {
      std::string line;
      // A row may hold fewer values than there are columns, so both lengths bound the loop. The
      // parts of the text follow the column order of the store, not the order of the names tested
      // below.
      for (std::size_t i = 0; i < cols.size() && i < row.entry.size(); ++i)
        if (cols[i].name == "Device" || cols[i].name == "Date Time" || cols[i].name == "Annotation")
          line += cols[i].name + "=" + row.entry[i] + ";";
      out.push_back(line);
    }
    return out;
  }
  DownloadOutcome download(vellkit::SerialComm& link, DownloadEdition edition = DownloadEdition::Compliance) {
    // manual_sn and settings belong to the fixture and are changed by the call, so a second
    // download in the same test starts from what the first one left there.
    return downloadRecords(link, *db, manual_sn, settings, edition, ui);
  }

  vellkit::PrintSink oldSink;
  std::string app, path;
  std::unique_ptr<OrvathDatabaseP11> db;
  DownloadUi ui;
  vellkit::Settings settings;
  // Becomes true once the user has typed an identifier; a test sets it back to false to be asked
  // again.
  bool manual_sn = false;
  std::optional<std::string> answer;
  std::vector<std::string> prompts, shown, statuses;
  int lost = 0, saves = 0, refreshes = 0, redraws = 0;
};

// Holds records + 1 lines, because index 0 is filled too: meter(3) has ids 0 to 3, of which a
// first download stores three. Id 3 becomes "3,700000003,Ann,0,0.503,25.0,60,sample 3". The water
// activity is 500 plus the id behind "0.", so ids must stay below 500 to keep three digits: id 300
// gives 0.800, but id 500 would give 0.1000.
std::shared_ptr<sim::CalvaneModel> meter(int records) {
  auto m = std::make_shared<sim::CalvaneModel>();
  // Index i holds record id i; a first download asks from id 1.
  for (int i = 0; i <= records; ++i) m->records.push_back(dataLine(i));
  return m;
}

/// A calibration line of the record dump (type 4): the water activity before
/// calibration, then the one after it; a device event for the audit rows.
std::string calibrationLine(int id) { return fmt::format("{},{},Ann,4,0.{},25.0,5,0.{}", id, 700000000 + id, 600 + id % 100, 500 + id % 100); }

/// Records 1 to `upTo` on the meter, every tenth a calibration.
void fillMeter(sim::MeterModel& m, int upTo) {
  // Goes on from the current size, which is the next free id because index and id are equal. After
  // a fill to 40, a fill to 140 appends 41 to 140 and leaves the older lines alone. Id 110 becomes
  // a calibration from 0.610 to 0.510.
  for (int i = static_cast<int>(m.records.size()); i <= upTo; ++i)
    m.records.push_back(i % 10 == 0 ? calibrationLine(i) : dataLine(i));
}

/// Every row of the tables a download writes (records, audit rows, last ids),
/// as text: what "the store as before" compares.
std::string storePicture(OrvathDatabase& db) {
  // The table name goes in front of its rows, so a row that turns up in another table changes the
  // picture too. Two pictures are equal only if the rows also come back in the same order.
  std::string out;
  for (const char* table : {"entries", "edits", "rids", "coldata"}) {
    out += std::string("[") + table + "]\n";
    for (const EntryDict& row : db.db().select(table)) {
      for (const auto& [name, value] : row) out += name + "=" + vellkit::cellToText(value) + ";";
      out += "\n";
    }
  }
  return out;
}

/// The status texts of the steps after the transfer, as they begin.
constexpr const char* kStoreSteps[] = {"Storing records:", "Storing device events:", "Encrypting the record store"};

// With start position 0, rfind tries the prefix at the beginning only and doesn't search the rest
// of the text.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

TEST_F(DownloadRig, EmptySerialIsNamedOnceAndARepeatFindsNothingToDownload) {
  testsupport::LinkRig rig(meter(3));
  // An empty serial gives the download nothing to file the records under, so it has to ask the
  // user.
  rig.configure([](sim::MeterModel& m) { m.serial = ""; });
  auto link = rig.link<vellkit::SerialCommCalvane>();
  answer = "Bench meter";
  EXPECT_EQ(download(*link), DownloadOutcome::Stored);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0],
            "Identify Device|Please specify a unique identifier for this device (e.g. serial number):|QM7 Device|30");
  EXPECT_TRUE(manual_sn);
  // The typed name is also kept in the settings; both at and get throw if it is missing or not a
  // text, which fails the test.
  EXPECT_EQ(std::get<std::string>(settings.at("defaultserial")), "Bench meter");
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(link->keepAlive());

  // The same connection: no prompt, no serial read, nothing new.
  rig.sim->clearLog();
  // manual_sn is still true from the first download, so the typed name is used again. The last
  // stored id is 3 and the meter has nothing after it.
  EXPECT_EQ(download(*link), DownloadOutcome::NothingToDownload);
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(rig.sim->count("get -sn"), 0);
  EXPECT_EQ(shown, std::vector<std::string>{"Nothing to Download"});
  EXPECT_EQ(statuses.back(), "Ready");
  EXPECT_TRUE(link->keepAlive()) << "an unplugged meter must still be noticed";

  reopen();
  EXPECT_EQ(db->getLastId("Bench meter"), 3);
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          "Date Time=700000001;Device=Bench meter;Annotation=sample 1;",
                          "Date Time=700000002;Device=Bench meter;Annotation=sample 2;",
                          "Date Time=700000003;Device=Bench meter;Annotation=sample 3;"}));
}

TEST_F(DownloadRig, LaterRecordsFollowTheLastStoredId) {
  testsupport::LinkRig rig(meter(2));
  auto link = rig.link<vellkit::SerialCommCalvane>();
  EXPECT_EQ(download(*link), DownloadOutcome::Stored);
  // The first download stored ids 1 and 2, so the second has to ask from id 3. Four rows at the
  // end, and not six, show that the first two didn't come down again.
  rig.configure([](sim::MeterModel& m) {
    m.records.push_back(dataLine(3));
    m.records.push_back(dataLine(4));
  });
  EXPECT_EQ(download(*link), DownloadOutcome::Stored);
  EXPECT_TRUE(prompts.empty());
  reopen();
  EXPECT_EQ(db->getLastId(link->getSerial()), 4);
  EXPECT_EQ(stored().size(), 4u);
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(redraws, 2);
}

TEST_F(DownloadRig, AnotherMeterOnTheLineStoresNothing) {
  struct Case {
    const char* name;
    std::function<void(sim::MeterModel&)> change;
  } cases[] = {
      {"changed serial", [](sim::MeterModel& m) { m.serial = "SN-9999"; }},
      {"changed version", [](sim::MeterModel& m) { m.version = "QM7 1.35"; }},
      {"silent meter", [](sim::MeterModel& m) { m.silent = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LinkRig rig(meter(3));
    auto link = rig.link<vellkit::SerialCommCalvane>();
    // Reads the serial while the meter is still unchanged, so that the link knows which meter it
    // had before the change below.
    link->getSerial(false);
    rig.configure(c.change);
    // The cases share one fixture, so the counter starts again for each of them. The store is
    // shared as well and must still be empty after all three.
    lost = 0;
    EXPECT_EQ(download(*link), DownloadOutcome::LostConnection);
    EXPECT_EQ(lost, 1);
    // The change has to be noticed before the dump is requested; checking afterwards would already
    // have fetched another meter's records.
    EXPECT_EQ(rig.sim->count("dump -enum -range 1"), 0);
  }
  reopen();
  EXPECT_TRUE(stored().empty());
}

TEST_F(DownloadRig, QuestionMarkSerialLogsOutAndAsksForAnIdentifier) {
  testsupport::LinkRig rig(meter(1));
  rig.configure([](sim::MeterModel& m) { m.serial = "?"; });
  auto link = rig.link<vellkit::SerialCommCalvane>();
  settings["defaultserial"] = std::string("Kitchen");
  answer = "Kitchen";
  EXPECT_EQ(download(*link), DownloadOutcome::Stored);
  // A serial of "?" differs from an empty one in that the download sends a logout before it asks
  // for an identifier.
  EXPECT_EQ(rig.sim->count("logout"), 1);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].find("|Kitchen|"), std::string::npos) << "the last identifier is offered";
  // Cancel at the prompt stops the download.
  manual_sn = false;
  rig.configure([](sim::MeterModel& m) { m.serial = ""; });
  // The earlier reply to the serial query is kept in the link. Without erasing it the download
  // could go on with that reply and not see that the serial is empty now.
  link->cachedResponses().erase("get -sn");
  answer.reset();
  EXPECT_EQ(download(*link), DownloadOutcome::NoIdentifier);
}

TEST_F(DownloadRig, ADumpCutOffMidWayStoresNothing) {
  testsupport::LinkRig rig(meter(80));
  auto link = rig.link<vellkit::SerialCommCalvane>();
  // The meter still answers other commands, so the dump starts, but it stalls as soon as it needs
  // an answer to "ack" or "nack".
  rig.configure([](sim::MeterModel& m) { m.silentCommands = {"ack", "nack"}; });
  EXPECT_EQ(download(*link), DownloadOutcome::LostConnection);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(statuses.back(), "Ready");
  EXPECT_FALSE(link->keepAlive()) << "the link is going";
  reopen();
  EXPECT_TRUE(stored().empty());
  // An id of 0 means nothing is stored for this serial, so the next download begins at id 1 again.
  EXPECT_EQ(db->getLastId(link->getSerial()), 0);
}

TEST_F(DownloadRig, AnUndecodableLineStoresNothingAndKeepsTheMeterAlive) {
  testsupport::LinkRig rig(meter(3));
  // Only the time field of record 2 is spoiled. Record 1 before it decodes well and still must not
  // be stored, because a download is kept as a whole or not at all.
  rig.configure([](sim::MeterModel& m) { m.records[2] = "2,notatime,,0,0.5,25,60,x"; });
  auto link = rig.link<vellkit::SerialCommCalvane>();
  EXPECT_THROW(download(*link), DumpDecodeError);
  // Unlike a dump that is cut off, a bad line says nothing against the connection, so the link
  // stays up.
  EXPECT_TRUE(link->keepAlive());
  reopen();
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(db->getLastId(link->getSerial()), 0);
}

// The base edition's plain store on a disk that fills up during a download: the
// message names the folder and what to do, and the records stored before stay;
// once there is room the same records come down again.
TEST_F(DownloadRig, AFullDiskNamesTheFolderAndLosesNothingStored) {
  testsupport::SmallDisk disk(vellkit::getDataDir("SmallDisk" + std::to_string(::getpid())), "1m");
  // Where the small disk can't be set up, the reason is in why and the test is skipped, not
  // failed.
  if (!disk.why.empty()) GTEST_SKIP() << disk.why;
  const std::string file = disk.dir + "/orvath.db";
  auto plain = std::make_unique<OrvathDatabase>(file);
  testsupport::LinkRig rig(meter(3));
  auto link = rig.link<vellkit::SerialCommCalvane>();
  // Stores records 1 to 3 while there is still room; they are the ones that must outlive the
  // failed download.
  ASSERT_EQ(downloadRecords(*link, *plain, manual_sn, settings, DownloadEdition::Base, ui), DownloadOutcome::Stored);
  rig.configure([](sim::MeterModel& m) {
    for (int i = 4; i <= 300; ++i) m.records.push_back(dataLine(i));
  });
  // Filled only after the store exists and holds records, so that the shortage strikes during the
  // second download.
  ASSERT_TRUE(disk.fill());
  try {
    downloadRecords(*link, *plain, manual_sn, settings, DownloadEdition::Base, ui);
    ADD_FAILURE() << "the download stored its records on a full disk";
  } catch (const vellkit::VellError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(disk.dir), std::string::npos) << message;
    EXPECT_NE(message.find("is full"), std::string::npos) << message;
    EXPECT_NE(message.find("free some space"), std::string::npos) << message;
    // This is SQLite's own wording, which the user should not see in place of the message with the
    // folder and the advice.
    EXPECT_EQ(message.find("database or disk is full"), std::string::npos) << message;
  }
  EXPECT_TRUE(link->keepAlive()) << "the meter stays connected";
  plain->close();
  disk.makeRoom();
  plain = std::make_unique<OrvathDatabase>(file);
  EXPECT_EQ(plain->getLastId(link->getSerial()), 3);
  EXPECT_EQ(plain->GetMeasurementMatrix().first.size(), 3u);
  // The last id is still 3, so this asks from id 4 and gets the 297 records that found no room
  // before.
  EXPECT_EQ(downloadRecords(*link, *plain, manual_sn, settings, DownloadEdition::Base, ui), DownloadOutcome::Stored);
  EXPECT_EQ(plain->getLastId(link->getSerial()), 300);
  EXPECT_EQ(plain->GetMeasurementMatrix().first.size(), 300u);
  plain->close();
}

// The steps after the transfer each show their own text and let the window's
// events run; the audit rows of the device events go to their records.
TEST_F(DownloadRig, EachStepAfterTheTransferShowsItsTextAndLetsTheWindowRun) {
  auto m = meter(0);
  // Gives 270 data lines and 30 calibrations, hence the totals 300 and 30 in the status texts
  // below.
  fillMeter(*m, 300);
  testsupport::LinkRig rig(m);
  auto link = rig.link<vellkit::SerialCommCalvane>();
  // The window's event loop, as the download sees it: which step was shown when it ran.
  std::vector<std::string> yieldedIn;
  vellkit::setGuiYield([&] {
    // Keeps the status shown at the moment the event loop runs, and drops repeats in a row. A step
    // that shows its text but doesn't yield leaves no entry.
    if (!statuses.empty() && (yieldedIn.empty() || yieldedIn.back() != statuses.back())) yieldedIn.push_back(statuses.back());
  });
  // The hook refers to local variables, so it must be gone before they are. Declared after
  // yieldedIn, this object is destroyed before it, also when an ASSERT leaves the test early.
  struct Restore {
    ~Restore() { vellkit::setGuiYield({}); }
  } restore;
  ASSERT_EQ(download(*link), DownloadOutcome::Stored);
  // Walks the list once and moves on only when the expected step turns up, with other texts
  // allowed in between. It reaches 3 only if all three steps yielded in the order of kStoreSteps.
  std::size_t next = 0;
  for (const std::string& text : yieldedIn)
    if (next < std::size(kStoreSteps) && startsWith(text, kStoreSteps[next])) ++next;
  EXPECT_EQ(next, std::size(kStoreSteps)) << "each step in turn showed its text and let the window run";
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [](const std::string& t) { return t == "Storing records: 300 of 300"; }));
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [](const std::string& t) { return t == "Storing device events: 30 of 30"; }));

  reopen();
  EXPECT_EQ(db->getLastId(link->getSerial()), 300);
  EXPECT_EQ(stored().size(), 300u);
  const auto aw = db->GetFieldMap().at("Water Activity");
  const auto records = db->GetMeasurementMatrix().first;
  for (int i = 10; i <= 300; i += 10) {
    // Ids start at 1 and rows at 0, so record 10 is in row 9.
    const std::int64_t row = records[static_cast<std::size_t>(i - 1)].row_id;
    const auto edits = db->GetCellEdits(row, aw);
    ASSERT_EQ(edits.size(), 2u) << i;
    // For i = 10 the audit row has the time 700000009, one less than the record's own 700000010,
    // and the change goes from 0.610 to 0.510.
    EXPECT_EQ(edits[0], (EditRow{700000000 + i - 1, row, aw, CellValue(fmt::format("0.{}", 600 + i % 100)),
                                 CellValue(fmt::format("0.{}", 500 + i % 100)), CellValue("DEVICE USER"),
                                 CellValue("Device Calibration")}))
        << i;
  }
}

// A failure in any step after the transfer leaves the store as it was before the
// download, the seal's included; the meter keeps the records, and the next
// download stores them all.
TEST_F(DownloadRig, AFailureInAnyStepLeavesTheStoreAsBefore) {
  auto m = meter(0);
  fillMeter(*m, 40);
  testsupport::LinkRig rig(m);
  auto link = rig.link<vellkit::SerialCommCalvane>();
  ASSERT_EQ(download(*link), DownloadOutcome::Stored);
  rig.configure([](sim::MeterModel& meterModel) { fillMeter(meterModel, 140); });
  reopen();
  // Taken after a reopen, so the picture shows what is on disk with the first 40 records.
  const std::string before = storePicture(*db);
  // The wrappers in the loop call this copy, so texts are still recorded and each round replaces
  // the last wrapper instead of wrapping it again.
  const auto keepStatus = ui.status;
  for (const char* step : kStoreSteps) {
    SCOPED_TRACE(step);
    ui.status = [&, step](double percent, const std::string& text) {
      keepStatus(percent, text);
      // Throws from inside the download, at the first text of the step. In the later steps the
      // earlier ones have already done their writing, which then has to be undone.
      if (startsWith(text, step)) throw vellkit::FileError(std::string("failed in: ") + text);
    };
    EXPECT_THROW(download(*link), vellkit::FileError);
    EXPECT_TRUE(link->keepAlive());
    EXPECT_EQ(storePicture(*db), before) << "the store in use";
    reopen();
    EXPECT_EQ(storePicture(*db), before) << "the store as the next start finds it";
  }
  ui.status = keepStatus;
  // Asks from id 41, since the failed rounds left the last id at 40; 40 old and 100 new records
  // make 140.
  ASSERT_EQ(download(*link), DownloadOutcome::Stored);
  reopen();
  EXPECT_EQ(db->getLastId(link->getSerial()), 140);
  EXPECT_EQ(stored().size(), 140u);
}

// The end of the session (SIGTERM) in any step after the transfer ends the run
// at once, normally, with the store as it was before the download: a run of its
// own in a child process, which the parent signals once the step has begun.
TEST_F(DownloadRig, TheSessionEndInAnyStepEndsTheRunWithTheStoreAsBefore) {
  {
    auto m = meter(0);
    fillMeter(*m, 40);
    testsupport::LinkRig rig(m);
    auto link = rig.link<vellkit::SerialCommCalvane>();
    ASSERT_EQ(download(*link), DownloadOutcome::Stored);
  }
  reopen();
  const std::string before = storePicture(*db);
  // The meters here keep the model's default serial, so the parent can look up the last id without
  // a link.
  const std::string serial = sim::CalvaneModel().serial;
  // The child opens the same file, so the parent must not hold it open while the child runs.
  db->close();
  db.reset();
  for (const char* step : kStoreSteps) {
    SCOPED_TRACE(step);
    const auto run = testsupport::endSessionDuring([&](const std::function<void()>& begun) {
      auto store = open();
      // Leaves the child at once without running the rest of the test there; the parent then sees
      // a status other than 0.
      if (!store) ::_exit(3);
      auto m = meter(0);
      // The store the child opened holds ids up to 40, so its download fetches 41 to 140 and has
      // work to do in each step.
      fillMeter(*m, 140);
      testsupport::LinkRig rig(m);
      auto link = rig.link<vellkit::SerialCommCalvane>();
      DownloadUi childUi = ui;
      childUi.status = [&](double, const std::string& text) {
        // Tells the parent that the step has begun, which is its cue to send the signal.
        if (startsWith(text, step)) begun();
      };
      bool sn = false;
      vellkit::Settings childSettings;
      downloadRecords(*link, *store, sn, childSettings, DownloadEdition::Compliance, childUi);
    });
    EXPECT_TRUE(run.begun) << "the step began";
    EXPECT_TRUE(run.endedInTime) << "the run ended within seconds";
    // The exit status checked next means something only if the child exited by itself and was not
    // killed by the signal.
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << "the end of the session is a normal end";
    db = open();
    EXPECT_EQ(storePicture(*db), before);
    EXPECT_EQ(db->getLastId(serial), 40) << "the next download asks for the same records";
    db->close();
    db.reset();
  }
  db = open();
}

// The parts of a version are compared as whole numbers: 1.2 is older than 1.12 because 2 is less
// than 12, though as a decimal it would be larger. Up to two words may follow the version; a third
// one, a missing dot or a part that is no number is refused.
TEST(FirmwareAge, VersionTable) {
  struct Case {
    const char* reply;
    int old;  // 1 old, 0 accepted, -1 refused as a connection error
  } cases[] = {
      {"QM7 1.11", 1}, {"QM7 1.12", 0}, {"QM7 1.2", 1},        {"QM7 2.0.7 extra", 0}, {"QM7 1.34 a b", 0},
      {"QM7", -1},     {"QM7 134", -1}, {"QM7 1.x", -1},       {"QM7 1.12 a b c", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    if (c.old < 0) {
      EXPECT_THROW(isOldFirmware(c.reply), vellkit::CommunicationError);
    } else {
      EXPECT_EQ(isOldFirmware(c.reply), c.old == 1);
    }
  }
}

// ---- listening

namespace {

class ListenRig : public DownloadRig {
 protected:
  // The clock is fixed after the base has set up its store and freed before the base tears it
  // down, because the hook reads a member of this object.
  void SetUp() override {
    DownloadRig::SetUp();
    vellkit::setClockForTest([this] { return now; });
  }
  void TearDown() override {
    vellkit::setClockForTest({});
    DownloadRig::TearDown();
  }
  /// Downloads from a listen-only meter; while "listening", the meter sends
  /// `lines` in one tick and each published result is stored as the controller does.
  void listenTo(const std::string& kind, const std::string& lines, const std::optional<std::string>& annotation) {
    testsupport::LinkRig rig(std::make_shared<sim::ListenModel>(kind));
    if (kind == "QWX9") rig.configure([](sim::MeterModel& m) { m.serial = "QW-0017"; });
    std::shared_ptr<vellkit::SerialCommCalvaneMini> link;
    if (kind == "QWX9")
      link = rig.link<vellkit::SerialCommQWX9>();
    else
      link = rig.link<vellkit::SerialCommCalvaneMini>();
    if (kind == "QWX9") {
      // The alias Secret is declared further down in the class; that works because member function
      // bodies see the whole class.
      Secret code("4711");
      link->setServiceAccessCode(code);
    }
    auto sub = vellkit::bus().subscribe(vellkit::listen::kAddRecordTopic, [&](const std::any& p) {
      auto list = std::any_cast<std::vector<EntryDict>>(p);
      const EntryDict record = listenedRecord(list.at(0), link->getSerial(false), annotation);
      // Gives back a text when the record is refused; the text is kept so that a test can tell a
      // refused result from a lost one.
      if (auto refused = storeListenedRecord(*db, record)) refusals.push_back(*refused);
    });
    // Called from inside download. It refers to locals of this function, so it must not be called
    // after listenTo has returned.
    ui.listen = [&] {
      link->startPolling();
      // Waits for the bytes already there plus the full length of lines, so that the single poll
      // below finds all results together. Otherwise two results could fall into separate polls.
      const std::size_t before = link->port().bytesWaiting();
      rig.sim->send(lines);
      EXPECT_TRUE(testsupport::waitFor([&] { return link->port().bytesWaiting() >= before + lines.size(); }))
          << "the sent lines are readable at the port";
      link->poll();
      link->stopPolling();
    };
    EXPECT_EQ(download(*link), DownloadOutcome::Listened);
  }
  using Secret = vellkit::Secret;
  /// The one stored record, by column name.
  std::map<std::string, std::string> onlyRecord() {
    const auto rows = db->GetMeasurementMatrix().first;
    const auto cols = db->GetOrderedColMap();
    std::map<std::string, std::string> got;
    EXPECT_EQ(rows.size(), 1u);
    // Returns an empty map unless there is exactly one row; the at calls in the tests then throw
    // instead of reading a wrong record.
    if (rows.size() != 1) return got;
    for (std::size_t i = 0; i < cols.size() && i < rows[0].entry.size(); ++i) got[cols[i].name] = rows[0].entry[i];
    return got;
  }
  std::int64_t now = kUnix;
  std::vector<std::string> refusals;
};

}  // namespace

TEST_F(ListenRig, AnnouncedResultCarriesTheAnnotationAndItsWaterPotential) {
  listenTo("QMINI", "12.5 25.0 0.650\n", "batch 7");
  reopen();
  const auto got = onlyRecord();
  EXPECT_EQ(got.at("Annotation"), "batch 7");
  EXPECT_EQ(got.at("Date Time"), std::to_string(kVell));
  EXPECT_EQ(got.at("Water Activity"), "0.65");
  // 25.0 degrees count as 298.0 kelvin, which with a water activity of 0.65 gives about -59.30.
  EXPECT_NEAR(std::stod(got.at("Water Potential")), 8.3143 * 298.0 / 18.0 * std::log(0.65), 1e-9);
  EXPECT_TRUE(refusals.empty());
}

TEST_F(ListenRig, WaterPotentialMeterGetsItsWaterActivity) {
  listenTo("QWX9", "300 20.0 -3.5\n", std::nullopt);
  reopen();
  const auto got = onlyRecord();
  ASSERT_EQ(got.count("Water Activity"), 1u) << ::testing::PrintToString(got);
  // The same formula solved for the water activity: -3.5 at 20.0 degrees, or 293.0 kelvin, gives
  // about 0.9745.
  EXPECT_NEAR(std::stod(got.at("Water Activity")), std::exp(-3.5 * 18.0 / (8.3143 * 293.0)), 1e-12);
  EXPECT_EQ(got.at("Device"), "QW-0017");
  EXPECT_EQ(got.count("Annotation") ? got.at("Annotation") : "", "") << "no annotation without one typed";
}

TEST_F(ListenRig, TwoResultsInOneTickAreNeverDroppedSilently) {
  // The clock stands still, so both results fall into the same second. One is stored and the other
  // has to come back as a refusal text.
  listenTo("QK2", "10 25.0 0.600\n11 25.0 0.610\n", std::nullopt);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find("was not stored"), std::string::npos) << refusals[0];
  reopen();
  EXPECT_EQ(db->GetMeasurementMatrix().first.size(), 1u);
}

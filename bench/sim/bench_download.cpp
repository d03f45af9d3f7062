// The whole download of a series-4 meter's records into the encrypted record
// store, from the simulated meter on a pseudo-terminal, as the program runs it
// (checks, transfer, decoding, the records with their audit rows and device
// events in one transaction, the last id, one commit and its seal).
//
// BM_DownloadUnpaced: 10,000 and 100,000 records (every tenth a calibration, a
// device event) into an empty store and into one of 100,000 records of another
// meter, the pseudo-terminal moving bytes at memory speed. The floor is the
// physical work of the same download without the link: decoding the same lines,
// one SQLite transaction on a plain copy of the same store that inserts the same
// cells, audit rows, events and last id, and one seal (the plain file's digest
// and the encrypted file's bytes written durably, storefloor::sealFromMemory).
// Alternated with ours, each going first in turn, each timed from the start of
// its download to its end (the copy of the store a run starts from and the
// store's open are outside the timing); "ratio" is the median of ours over that
// of the floor (goal: at most 1.5).
//
// BM_DownloadPaced: 10,000 records into an empty store over a line paced at
// 115200 baud (10 bits a byte, both ways); the floor is the line's time for the
// bytes that crossed it (goal: at most 1.05).
//
// "stretch_ms": the longest time in our unpaced downloads in which the window's
// events were not handled (goal: at most 100).
// Run: build/bench/bench_download
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "../BenchCompare.h"
#include "../StoreFloor.h"
#include "model/MeasurementRecord.h"
#include "model/MeterDownload.h"
#include "model/OrvathDatabaseP11.h"
#include "model/RecordDump.h"
#include "model/RecordTypes.h"
#include "support/CalvaneModel.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/model/DBGeneric.h"
#include "toolkit/model/DBGenericSecure.h"
#include "toolkit/security/Users.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

namespace fs = std::filesystem;
using namespace orvath;

namespace {

const std::string& benchDir() {
  static const std::string dir = [] {
    std::string pattern = fs::temp_directory_path().string() + "/orvath-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("ORVATH_ALLUSERS_DATA_DIR", pattern.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    return pattern;
  }();
  return dir;
}

/// Record `id` of a meter: every tenth a calibration, the others data lines.
std::string recordLine(int id, std::int64_t firstTime) {
  const std::int64_t t = firstTime + 60 * id;
  if (id % 10 == 0) return fmt::format("{},{},Ann,4,0.{},25.0,5,0.{}", id, t, 600 + id % 100, 500 + id % 100);
  return fmt::format("{},{},Ann,0,0.{},25.{},{},sample {}", id, t, 300 + id % 600, id % 100, 300 + id % 40, id);
}

std::vector<std::string> recordLines(int records, std::int64_t firstTime) {
  std::vector<std::string> lines;
  for (int i = 1; i <= records; ++i) lines.push_back(recordLine(i, firstTime));
  return lines;
}

constexpr std::int64_t kMeterTime = 800000000;
constexpr std::int64_t kStoredTime = 600000000;

/// The data folder's encrypted store made once per size: the catalogue, and
/// `records` records of another meter with their audit rows, sealed and closed.
/// Returns the path of a copy of its encrypted file to start each run from.
std::string storeTemplate(const std::string& app, int records) {
  const std::string path = vellkit::getDataDir(app) + "/orvath.db";
  const std::string copy = benchDir() + fmt::format("/template-{}.db", records);
  if (fs::exists(copy)) return copy;
  fs::remove(path);
  auto r = OrvathDatabaseP11::openStore(path, true, "orvath.sql", app);
  if (!r.db) std::abort();
  r.db->GetColMap();
  if (records > 0) {
    const DumpDecodeResult seeded = processDump_p11(recordLines(records, kStoredTime), "SN-OLD");
    if (r.db->insertEntries(seeded.entries) != 0) std::abort();
  }
  r.db->commit();
  r.db->close();
  fs::copy_file(path, copy);
  return copy;
}

/// A meter model whose replies cross a line of `baud` (10 bits a byte): each
/// reply leaves once the line has carried the command and the reply, in one
/// wait per reply (each wait of the simulator oversleeps a little, so one per
/// packet keeps the line's pace closest to its rate).
class PacedMeter : public sim::DeviceModel {
 public:
  PacedMeter(std::shared_ptr<sim::CalvaneModel> inner, int lineBaud) : inner_(std::move(inner)), lineBaud_(lineBaud) {}
  std::optional<std::string> takeCommand(std::string& pending) override { return inner_->takeCommand(pending); }
  sim::Reply answer(const std::string& cmd) override {
    inner_->baud = baud;
    sim::Reply r = inner_->answer(cmd);
    if (r.pieces.empty()) return r;
    const double bytesPerMs = lineBaud_ / 10.0 / 1000.0;
    std::string bytes;
    double owedMs = owedMs_ + static_cast<double>(cmd.size() + 1) / bytesPerMs;
    for (const sim::ReplyPiece& p : r.pieces) {
      owedMs += p.delayMs;
      bytes += p.bytes;
    }
    owedMs += static_cast<double>(bytes.size()) / bytesPerMs;
    const int wait = static_cast<int>(owedMs);
    owedMs_ = owedMs - wait;
    r.pieces = {{wait, std::move(bytes)}};
    return r;
  }
  sim::Reply garbled(std::string_view bytes) override { return inner_->garbled(bytes); }

 private:
  std::shared_ptr<sim::CalvaneModel> inner_;
  int lineBaud_;
  double owedMs_ = 0;  // the part of a millisecond not waited yet
};

DownloadUi quietUi() {
  DownloadUi ui;
  ui.prompt = [](const std::string&, const std::string&, const std::string&, int) { return std::nullopt; };
  ui.showinfo = [](const std::string&, const std::string&) {};
  ui.status = [](double, const std::string&) {};
  ui.lostConnection = [] {};
  ui.saveSettings = [] {};
  ui.listen = [] {};
  ui.updateEntries = [] {};
  ui.updatePlotAndTable = [] {};
  return ui;
}

std::shared_ptr<sim::CalvaneModel> meterWith(int records) {
  auto m = std::make_shared<sim::CalvaneModel>();
  m->records.push_back("0,0,,0,0.5,25,60,x");  // index i holds record id i
  for (const std::string& line : recordLines(records, kMeterTime)) m->records.push_back(line);
  return m;
}

/// The longest stretch of our downloads so far in which the window's events were
/// not handled (between two turns of the event loop, or from the start or to
/// the end of a download), in seconds.
double longestStretch = 0;

/// One of our downloads into a fresh copy of the template; seconds from the
/// download's start to its end. `encrypted` gets the store's sealed file.
double ourDownload(const std::string& app, const std::string& templ, vellkit::SerialComm& link, int records,
                   std::string* encrypted = nullptr) {
  const std::string path = vellkit::getDataDir(app) + "/orvath.db";
  fs::copy_file(templ, path, fs::copy_options::overwrite_existing);
  auto r = OrvathDatabaseP11::openStore(path, true, "orvath.sql", app);
  if (!r.db) std::abort();
  bool manual = false;
  vellkit::Settings settings;
  const auto t0 = std::chrono::steady_clock::now();
  auto turn = t0;
  auto stretch = [&turn] {
    const auto now = std::chrono::steady_clock::now();
    longestStretch = std::max(longestStretch, std::chrono::duration<double>(now - turn).count());
    turn = now;
  };
  vellkit::setGuiYield(stretch);
  if (downloadRecords(link, *r.db, manual, settings, DownloadEdition::Compliance, quietUi()) != DownloadOutcome::Stored)
    std::abort();
  stretch();
  vellkit::setGuiYield({});
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.db->getLastId(link.getSerial(false)) != records) std::abort();
  if (encrypted) *encrypted = vellkit::readFileBytes(path);
  r.db->close(true);
  return t;
}

/// The floor's side: a plain copy of the template's database, and the physical
/// work of the same download on it.
struct FloorDownload {
  std::string plainTemplate, plain, target;
  std::vector<std::string> lines;
  std::string device;
  storefloor::Scratch scratch;

  double run(const std::string& encrypted) {
    fs::copy_file(plainTemplate, plain, fs::copy_options::overwrite_existing);
    fs::remove(plain + "-journal");
    const auto t0 = std::chrono::steady_clock::now();
    const DumpDecodeResult decoded = processDump_p11(lines, device);
    SQLite::Database db(plain, SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode = DELETE");
    db.exec("PRAGMA cache_spill = OFF");
    db.exec("PRAGMA cache_size = -262144");
    std::unordered_map<std::string, std::int64_t> cols;
    {
      SQLite::Statement q(db, "SELECT name, col_id FROM coldata");
      while (q.executeStep()) cols[q.getColumn(0).getString()] = q.getColumn(1).getInt64();
    }
    std::int64_t row = 0;
    {
      SQLite::Statement q(db, "SELECT COALESCE(MAX(row_id) + 1, 0) FROM entries");
      q.executeStep();
      row = q.getColumn(0).getInt64();
    }
    const std::string user = vellkit::users::GetUserName();
    const std::string extra = "DeviceSN:" + device;
    db.exec("BEGIN");
    SQLite::Statement cell(db, "INSERT INTO entries (row_id, col_id, value) VALUES (?, ?, ?)");
    SQLite::Statement edit(db,
                           "INSERT INTO edits (timestamp, row_id, col_id, old_val, new_val, edit_by, extra) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)");
    std::unordered_map<std::string, std::int64_t> rowOfTime;
    for (const EntryDict& record : decoded.entries) {
      for (const auto& [name, value] : record) {
        const std::int64_t col = cols.at(name);
        cell.reset();
        cell.bind(1, row);
        cell.bind(2, col);
        vellkit::bindCell(cell, 3, value);
        cell.exec();
        edit.reset();
        edit.bind(1, std::int64_t{1});
        edit.bind(2, row);
        edit.bind(3, col);
        edit.bind(4, kImportMarker);
        vellkit::bindCell(edit, 5, value);
        edit.bind(6, user);
        edit.bind(7, extra);
        edit.exec();
      }
      rowOfTime.emplace(vellkit::cellToText(*record.find(field::DateTime)), row++);
    }
    for (const auto* events : {&decoded.extra.cal_times, &decoded.extra.model_data})
      for (const DeviceEvent& e : *events) {
        edit.reset();
        edit.bind(1, std::int64_t{1});
        edit.bind(2, rowOfTime.at(e.timestamp));
        edit.bind(3, cols.at(events == &decoded.extra.cal_times ? "Water Activity" : "Model"));
        edit.bind(4, e.old_val);
        edit.bind(5, e.new_val);
        edit.bind(6, e.edit_by);
        edit.bind(7, e.extra);
        edit.exec();
      }
    SQLite::Statement rid(db, "INSERT OR REPLACE INTO rids (maxid, sn) VALUES (?, ?)");
    rid.bind(1, static_cast<std::int64_t>(std::stoll(*decoded.lastId)));
    rid.bind(2, device);
    rid.exec();
    db.exec("COMMIT");
    storefloor::sealFromMemory(plain, encrypted, target, scratch);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

void quiet() { vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {}); }

std::string appFor(int storeRecords) {
  const std::string app = fmt::format("BenchDownload{}x{}Part11", ::getpid(), storeRecords);
  benchDir();
  fs::create_directories(vellkit::getDataDir(app));
  if (!vellkit::GetSecrets(app)) vellkit::SaveFirstSecret(app);
  return app;
}

void BM_DownloadUnpaced(benchmark::State& state) {
  quiet();
  const int records = static_cast<int>(state.range(0));
  const int storeRecords = static_cast<int>(state.range(1));
  const std::string app = appFor(storeRecords);
  const std::string templ = storeTemplate(app, storeRecords);
  sim::SimInstrument instrument(meterWith(records));
  vellkit::SerialCommOptions o;
  o.timeout = 1.0;
  o.timing.openSettleSeconds = 0;
  auto link = vellkit::SerialComm::create<vellkit::SerialCommCalvane>(instrument.devicePath(), o);

  FloorDownload floor;
  floor.plainTemplate = benchDir() + fmt::format("/floor-template-{}.db", storeRecords);
  floor.plain = vellkit::runTempDir() + "/floor-copy.db";
  floor.target = vellkit::getDataDir(app) + "/orvath.db.floor";
  floor.lines = recordLines(records, kMeterTime);
  floor.device = link->getSerial(false);
  if (!fs::exists(floor.plainTemplate)) vellkit::VellDataSafe(app).DecryptAndVerify(templ, floor.plainTemplate);

  std::string encrypted;
  ourDownload(app, templ, *link, records, &encrypted);  // warms the caches and gives the floor its bytes
  longestStretch = 0;
  // Each side times its download alone: the fresh copy of the store that a run
  // starts from, and the open of ours, are set up outside the timing.
  benchtiming::compareTimedWithFloor(
      state, [&] { return ourDownload(app, templ, *link, records); }, [&] { return floor.run(encrypted); },
      records >= 100000 || storeRecords >= 100000 ? 5 : 7);
  state.counters["out_MB"] = static_cast<double>(encrypted.size()) / 1e6;
  state.counters["stretch_ms"] = 1e3 * longestStretch;
  fs::remove(floor.plain);
  fs::remove(floor.target);
}
BENCHMARK(BM_DownloadUnpaced)
    ->ArgNames({"records", "store"})
    ->Args({10000, 0})
    ->Args({10000, 100000})
    ->Args({100000, 0})
    ->Args({100000, 100000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_DownloadPaced(benchmark::State& state) {
  quiet();
  const int records = static_cast<int>(state.range(0));
  const std::string app = appFor(0);
  const std::string templ = storeTemplate(app, 0);
  sim::SimInstrument instrument(std::make_shared<PacedMeter>(meterWith(records), 115200));
  vellkit::SerialCommOptions o;
  o.timeout = 2.0;
  o.timing.openSettleSeconds = 0;
  auto link = vellkit::SerialComm::create<vellkit::SerialCommCalvane>(instrument.devicePath(), o);
  std::vector<double> ours, line;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      const std::size_t before = instrument.sentBytes() + instrument.readBytes();
      ours.push_back(ourDownload(app, templ, *link, records));
      const std::size_t bytes = instrument.sentBytes() + instrument.readBytes() - before;
      line.push_back(static_cast<double>(bytes) * 10.0 / 115200.0);
    }
  }
  state.counters["ours_s"] = benchtiming::median(ours);
  state.counters["floor_s"] = benchtiming::median(line);
  state.counters["ratio"] = benchtiming::median(ours) / benchtiming::median(line);
}
BENCHMARK(BM_DownloadPaced)->ArgNames({"records"})->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(benchDir());
  return 0;
}

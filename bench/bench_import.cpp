// Storing one download: decoded records with one cell and one audit row per value,
// in one batch, commit included, on a plain file and on the encrypted store (whose
// commit re-encrypts the whole file). The reference writes the same cells and audit
// rows into the same tables with two prepared statements in one transaction, the
// fastest plain SQLite bulk insert, measured in the same run.
//
// The base edition's import of a comma-separated export of 100,000 records, which
// stores each record as it reads it, beside the same cells and audit rows written
// into the same tables with two prepared statements in one transaction; with the
// import's working memory (the peak of the heap in use above its start) against
// the file's size.
//
// Reading files users open: a comma-separated table of the most columns the import
// takes, beside splitting the same bytes into one text per cell; model files of the
// most models, and of equations of the most data elements, beside parsing the same
// XML and visiting every element's text. The ratio stays the same as the files
// grow when the readers are linear.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <pugixml.hpp>

#include "BenchCompare.h"
#include "BenchMemory.h"
#include "ImportFloor.h"
#include "model/Importer.h"
#include "model/ModelFile.h"
#include "model/OrvathDatabase.h"
#include "model/OrvathDatabaseP11.h"
#include "model/RecordDump.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"
#include "toolkit/security/VellCrypto.h"

namespace {

using importfloor::createFloorTables;
using importfloor::exportCsv;
using importfloor::writeCellsAndAuditRows;

std::vector<vellkit::EntryDict> decodedRecords(std::int64_t n) {
  std::vector<std::string> dump;
  dump.reserve(n);
  for (std::int64_t i = 0; i < n; ++i)
    dump.push_back(fmt::format("{},{},Ann,0,0.{:03},25.0,300,sample {}", i + 1, 400'000'000 + i * 60,
                               100 + i % 900, i));
  return orvath::processDump_p11(dump, "SN-0042").entries;
}

std::string freshPath(const char* name) {
  const std::string path = vellkit::runTempDir() + "/" + name;
  std::filesystem::remove(path);
  return path;
}

void setCounters(benchmark::State& state, std::int64_t records, std::int64_t values) {
  state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rows/s"] =
      benchmark::Counter(double(2 * values), benchmark::Counter::kIsIterationInvariantRate);  // cells + audit rows
}

void BM_ImportBatch(benchmark::State& state) {
  const auto records = decodedRecords(state.range(0));
  std::int64_t values = 0;
  for (const auto& r : records) values += std::int64_t(r.size());
  // The log lines of opening and committing are not what is measured.
  auto previous = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<orvath::OrvathDatabase>(freshPath("import.db"));
    db->GetColMap();
    state.ResumeTiming();
    if (db->insertEntries(records) != 0) state.SkipWithError("records refused");
    db->commit();
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  vellkit::setPrintSink(previous);
  setCounters(state, std::int64_t(records.size()), values);
}
BENCHMARK(BM_ImportBatch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ImportBatchSecure(benchmark::State& state) {
  const auto records = decodedRecords(state.range(0));
  std::int64_t values = 0;
  for (const auto& r : records) values += std::int64_t(r.size());
  auto previous = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  // The stores' data folders live in this run's private folder, never the user's.
  const std::string base = vellkit::runTempDir() + "/data";
  std::filesystem::create_directories(base);
  ::setenv("ORVATH_ALLUSERS_DATA_DIR", base.c_str(), 1);
  // Every store has a name of its own across all repetitions of the run, so none
  // finds an earlier store's key file.
  static int serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string app = fmt::format("BenchImport{}x{}Part11", state.range(0), ++serial);
    std::filesystem::create_directories(vellkit::getDataDir(app));
    vellkit::SaveFirstSecret(app);
    auto opened = orvath::OrvathDatabaseP11::openStore(vellkit::getDataDir(app) + "/orvath.db", true,
                                                       "orvath.sql", app);
    if (!opened.db) {
      state.SkipWithError(opened.message.c_str());
      break;
    }
    auto& db = *opened.db;
    db.GetColMap();
    state.ResumeTiming();
    if (db.insertEntries(records) != 0) state.SkipWithError("records refused");
    db.commit();
    state.PauseTiming();
    db.close(true);
    state.ResumeTiming();
  }
  vellkit::setPrintSink(previous);
  setCounters(state, std::int64_t(records.size()), values);
}
BENCHMARK(BM_ImportBatchSecure)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReferenceBulkInsert(benchmark::State& state) {
  const auto records = decodedRecords(state.range(0));
  std::int64_t values = 0;
  for (const auto& r : records) values += std::int64_t(r.size());
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = freshPath("reference.db");
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    createFloorTables(db);
    state.ResumeTiming();
    writeCellsAndAuditRows(db, records);
  }
  setCounters(state, std::int64_t(records.size()), values);
}
BENCHMARK(BM_ReferenceBulkInsert)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A table of the most columns the import reads, `rows` records of short numbers.
std::string wideCsv(std::int64_t rows) {
  std::string out = "Date Time,Device";
  for (std::size_t c = 2; c < orvath::kMaxImportColumns; ++c) out += fmt::format(",C{}", c);
  out += "\r\n";
  for (std::int64_t r = 0; r < rows; ++r) {
    out += fmt::format("2024-Mar-01 {:02}:{:02}:{:02},SN-1", r / 3600 % 24, r / 60 % 60, r % 60);
    for (std::size_t c = 2; c < orvath::kMaxImportColumns; ++c) out += fmt::format(",{}", (r + c) % 1000);
    out += "\r\n";
  }
  return out;
}

void BM_CsvImportWide(benchmark::State& state) {
  const std::string path = freshPath("wide.csv");
  vellkit::writeFileAtomic(path, wideCsv(state.range(0)));
  std::size_t cells = 0;
  benchtiming::compareWithFloor(
      state, [&] { benchmark::DoNotOptimize(orvath::OVimporter::importCSV(path).rows.size()); },
      [&] {
        // The file's bytes split at commas and line ends into one text per cell.
        const std::string bytes = vellkit::readSmallFile(path, orvath::kMaxImportFileBytes);
        std::vector<std::vector<std::string>> records(1);
        std::size_t start = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          const char b = bytes[i];
          if (b != ',' && b != '\r' && b != '\n') continue;
          if (i > start) records.back().emplace_back(bytes, start, i - start);
          if (b == '\n') records.emplace_back();
          start = i + 1;
        }
        cells = 0;
        for (const auto& r : records) cells += r.size();
        benchmark::DoNotOptimize(cells);
      },
      5);
  state.counters["cells"] = double(cells);
}
BENCHMARK(BM_CsvImportWide)->Arg(250)->Arg(2'500)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CsvImportIntoStore(benchmark::State& state) {
  const std::string path = freshPath("export.csv");
  const std::string bytes = exportCsv(state.range(0));
  vellkit::writeFileAtomic(path, bytes);
  auto previous = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  // The floor's values: the records the file holds, read before the floor runs.
  const auto records = orvath::OVimporter::importCSV(path).rows;
  const auto importOnce = [&] {
    auto db = std::make_unique<orvath::OrvathDatabase>(freshPath("imported.db"));
    db->GetColMap();
    if (orvath::Importer_OVDB(*db).ImportFileToDB(path).stored != records.size())
      state.SkipWithError("records refused");
  };
  benchtiming::compareWithFloor(
      state, importOnce,
      [&] {
        SQLite::Database db(freshPath("floor.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        createFloorTables(db);
        writeCellsAndAuditRows(db, records);
      },
      5);
  // The working memory in runs of their own, untimed (the sampler takes the
  // heap's lock). The heap's peak, not the resident one: the import's memory
  // freed by the run before stays resident and is handed out again, so the
  // resident peak would not rise above what a run began with.
  std::vector<double> peaks;
  for (int run = 0; run < 3; ++run) {
    benchtiming::HeapPeak heap;
    importOnce();
    heap.stop();
    peaks.push_back(heap.peakMB());
  }
  vellkit::setPrintSink(previous);
  const double fileMB = double(bytes.size()) / 1e6;
  state.counters["file_MB"] = fileMB;
  state.counters["peak_MB"] = benchtiming::median(peaks);
  state.counters["peak_per_file"] = benchtiming::median(peaks) / fileMB;
}
BENCHMARK(BM_CsvImportIntoStore)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// `models` equations of `extra` data elements each beyond the ones every model has.
std::string modelFile(std::int64_t models, std::size_t extra) {
  std::string out = "<?xml version=\"1.0\"?>\n<ZAVModelFile><Group>";
  for (std::int64_t m = 0; m < models; ++m) {
    out += fmt::format("<GABModel><Name>M{}</Name><Created>2013-01-15T10:00:00</Created><Temperature>25</Temperature>"
                       "<C1>1.5</C1><K>0.8</K><Mo>7</Mo><RSquared>0.99</RSquared><SSE>0.01</SSE><Basis>wet</Basis>",
                       m);
    for (std::size_t e = 0; e < extra; ++e) out += fmt::format("<x{}>{}</x{}>", e, e, e);
    out += "</GABModel>";
  }
  return out + "</Group></ZAVModelFile>\n";
}

void BM_MdlxRead(benchmark::State& state) {
  const std::size_t extra = std::size_t(state.range(1));
  const std::string bytes = modelFile(state.range(0), extra);
  std::size_t models = 0;
  benchtiming::compareWithFloor(
      state, [&] { models = orvath::parseMdlxText(bytes).models.size(); },
      [&] {
        // The same XML parsed, and every element's text visited.
        pugi::xml_document doc;
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype);
        std::size_t chars = 0;
        for (const auto& group : doc.document_element().children())
          for (const auto& eq : group.children())
            for (const auto& data : eq.children()) chars += std::strlen(data.text().get());
        benchmark::DoNotOptimize(chars);
      },
      5);
  state.counters["models"] = double(models);
  state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_MdlxRead)
    ->Args({100, 0})
    ->Args({1'000, 0})
    ->Args({100, orvath::kMaxMdlxDataElements - 9})
    ->Args({1'000, orvath::kMaxMdlxDataElements - 9})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

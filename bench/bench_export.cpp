// The table export of 65,531 records (the most a workbook export writes), as the
// controller makes it from the records and the column catalogue, beside the
// writers alone on the same cells, measured in the same run, alternately (taking
// turns to go first), median of 7 runs each:
// - the workbook: writeReportWorkbook (as doExport: the writer taking the cells
//   of each record in turn from the record), beside BuildExcelFile of the sheet
//   of the same cells built beforehand (handed over as it is, not copied);
// - the text: exportOfRecords and writeRecordsCsv, beside writeRecordsCsv of the
//   labels and rows built beforehand.
// Goal: at most 1.2 times. The counters are the medians in seconds and "ratio",
// ours over the floor.
#include "BenchCompare.h"
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/MeasurementUnitsOrvath.h"
#include "model/RecordExport.h"
#include "model/TableCsv.h"
#include "toolkit/output/SpreadsheetWriter.h"
#include "toolkit/util/Print.h"

namespace {


struct BenchFolder {
  std::string path;
  BenchFolder() {
    path = std::filesystem::temp_directory_path().string() + "/orvath-bench-XXXXXX";
    if (!::mkdtemp(path.data())) std::abort();
  }
  ~BenchFolder() { std::filesystem::remove_all(path); }
};

const std::string& benchDir() {
  static const BenchFolder folder;
  return folder.path;
}

using benchtiming::median;
using benchtiming::seconds;

using benchtiming::compareWithFloor;

// The default catalogue's columns, as the store gives them.
std::vector<orvath::ColumnInfoTuple> catalogue() {
  std::vector<orvath::ColumnInfoTuple> out;
  auto opt = [](const std::optional<std::string>& s) { return s ? vellkit::CellValue(*s) : vellkit::CellValue(); };
  for (const auto& c : orvath::columnInfo()) out.push_back({c.label, c.type, opt(c.cellFmt), c.size, opt(c.format)});
  return out;
}

// Records as the store gives them: one text per visible column.
std::vector<orvath::OrderedEntry> records(std::size_t columns) {
  std::vector<orvath::OrderedEntry> out(orvath::kMaxSheetRecords);
  for (std::size_t i = 0; i < out.size(); ++i) {
    orvath::OrderedEntry& e = out[i];
    e.vellsec = 400'000'000 + std::int64_t(i) * 60;
    e.row_id = std::int64_t(i);
    e.entry = {std::to_string(e.vellsec), fmt::format("SN-{}", i % 7), fmt::format("0.{:04}", 1000 + i % 9000),
               fmt::format("-{}.12", i % 90), fmt::format("{}.5", i % 30), i % 3 ? "GAB" : "",
               fmt::format("25.{}", i % 100), fmt::format("{}", 300 + i % 60), "labuser", "Sample",
               "Capacitance", "Single", i % 11 ? "None" : "Event", fmt::format("sample {}, batch {}", i, i % 40)};
    e.entry.resize(columns);
  }
  return out;
}

void BM_ExportWorkbook(benchmark::State& state) {
  auto previous = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  const auto columns = catalogue();
  const auto entries = records(columns.size());
  std::vector<vellkit::ExcelSheet> prepared;
  prepared.push_back(orvath::reportSheet(orvath::exportOfRecords(entries, columns)));
  const std::string path = benchDir() + "/export.xls";
  compareWithFloor(
      state, [&] { orvath::writeReportWorkbook(path, entries, columns); },  // as doExport
      [&] { vellkit::BuildExcelFile(path, prepared); });
  vellkit::setPrintSink(previous);
}
BENCHMARK(BM_ExportWorkbook)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportText(benchmark::State& state) {
  auto previous = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  const auto columns = catalogue();
  const auto entries = records(columns.size());
  const vellkit::TableExport prepared = orvath::exportOfRecords(entries, columns);
  const std::string path = benchDir() + "/export.csv";
  compareWithFloor(
      state,
      [&] {
        const auto table = orvath::exportOfRecords(entries, columns);
        orvath::writeRecordsCsv(path, table.labels, table.rows);
      },
      [&] { orvath::writeRecordsCsv(path, prepared.labels, prepared.rows); });
  vellkit::setPrintSink(previous);
}
BENCHMARK(BM_ExportText)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// "Document History" of 10,000 records (140,000 audited cells, every tenth record
// with an edited annotation), from the record store to the written report file:
// the columns refreshed from the store, the audit rows of every shown cell read in
// batches, grouped per record and column, rendered and written. Beside it, in the
// same run, alternately (taking turns to go first), median of 7 runs each, the
// floor: one SQLite query reading the same audit rows in one pass straight into
// the report's data, writing the same HTML the same way. Goal: at most 2 times.
// The counters are the medians in seconds and "ratio", ours over the floor.
#include "BenchCompare.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "model/AuditReport.h"
#include "model/AuditSelection.h"
#include "model/OrvathDatabase.h"
#include "toolkit/model/DBGeneric.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

namespace {

constexpr int kRecords = 10000;

using benchtiming::median;
using benchtiming::seconds;
using namespace orvath;

std::string text(const char* s) { return s; }

vellkit::EntryDict measurement(std::int64_t i) {
  return vellkit::EntryDict{{"Date Time", 400'000'000 + i * 60},
                            {"Device", text("SN-0042")},
                            {"Water Activity", fmt::format("0.{:03}", 100 + i % 900)},
                            {"Water Potential", text("-95.41")},
                            {"\xC2\xB0" "C", text("25.0")},
                            {"Test Time", std::int64_t(300)},
                            {"User", text("Admin")},
                            {"Type", text("Normal")},
                            {"Sensor", text("Dew Pt.")},
                            {"Mode", text("Single")},
                            {"Event", text("None")},
                            {"Annotation", fmt::format("sample {}", i)},
                            {"% M.C.", text("")},
                            {"Model", text("")}};
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using benchtiming::compareWithFloor;

/// The report as the program makes it for "Document History".
void documentHistory(OrvathDatabase& db, const std::vector<OrderedEntry>& entries, const std::string& file) {
  const auto colMap = db.GetOrderedColMap();
  const auto cells = auditCells({}, AuditMode::Document, int(colMap.size()), int(entries.size()));
  AuditReportGenerator(auditReportData(proccessCellEdits(readCellEdits(db, entries, colMap, cells), colMap),
                                       gridColumnsOf(cells), entries, colMap))
      .SaveHTML(file);
}

/// The floor: one query over the audit rows in one pass into the report's data.
void floorHistory(OrvathDatabase& db, const std::vector<OrderedEntry>& entries, const std::string& file) {
  AuditReportData data;
  data.colMap = db.GetOrderedColMap();
  std::unordered_map<std::int64_t, std::string> names;
  for (const auto& c : data.colMap) {
    names[c.col_id] = c.name;
    data.onlyCols.push_back(int(c.col_order - 1));
  }
  std::unordered_map<std::int64_t, int> gridRow;
  for (std::size_t i = 0; i < entries.size(); ++i) gridRow[entries[i].row_id] = int(i);
  SQLite::Statement st(db.db().conn(),
                       "SELECT timestamp, row_id, col_id, old_val, new_val, edit_by, extra FROM edits ORDER BY rowid");
  // The rows come mostly record by record: the last record's place is kept.
  std::int64_t lastRowId = -1;
  AuditRecordData* record = nullptr;
  while (st.executeStep()) {
    const std::int64_t rowId = st.getColumn(1).getInt64(), colId = st.getColumn(2).getInt64();
    if (rowId != lastRowId) {
      auto row = gridRow.find(rowId);
      record = row == gridRow.end() ? nullptr : &data.auditData[row->second];
      lastRowId = rowId;
    }
    auto name = names.find(colId);
    if (!record || name == names.end()) continue;
    record->audit_trail[name->second].push_back(
        EditRow{st.getColumn(0).getInt64(), rowId, colId, vellkit::readCell(st.getColumn(3)),
                vellkit::readCell(st.getColumn(4)), vellkit::readCell(st.getColumn(5)),
                vellkit::readCell(st.getColumn(6))});
  }
  for (auto& [row, rowData] : data.auditData) {
    rowData.current_data = entries[std::size_t(row)];
    rowData.onlyCols = data.onlyCols;
    for (auto& [name, trail] : rowData.audit_trail)
      std::stable_sort(trail.begin(), trail.end(),
                       [](const EditRow& a, const EditRow& b) { return a.timestamp < b.timestamp; });
  }
  AuditReportGenerator(std::move(data)).SaveHTML(file);
}

void BM_DocumentHistory10000(benchmark::State& state) {
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  const std::string path = vellkit::runTempDir() + "/audit.db";
  std::filesystem::remove(path);
  OrvathDatabase db(path);
  db.GetColMap();
  std::vector<vellkit::EntryDict> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(measurement(i));
  if (db.insertEntries(records) != 0) state.SkipWithError("records refused");
  const auto annotation = db.GetColumn("Annotation");
  const std::int64_t annotationPos = vellkit::cellAsInteger(annotation->at("col_order")).value_or(0);
  for (std::int64_t row = 0; row < kRecords; row += 10) db.editCell(row, annotationPos, fmt::format("checked {}", row));
  db.commit();
  const auto entries = db.GetMeasurementMatrix().first;

  const std::string ours = vellkit::createRunTempFile(".html"), floor = vellkit::createRunTempFile(".html");
  documentHistory(db, entries, ours);
  floorHistory(db, entries, floor);
  if (readAll(ours) != readAll(floor)) state.SkipWithError("the floor's report differs from ours");
  compareWithFloor(state, [&] { documentHistory(db, entries, ours); }, [&] { floorHistory(db, entries, floor); });
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(ours)) / 1e6;
  db.close();
}
BENCHMARK(BM_DocumentHistory10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

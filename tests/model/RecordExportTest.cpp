// The export side of the records, written as the spreadsheet and read back with
// xlrd (python3-xlrd), and the spreadsheet's row cap.
#include "model/RecordExport.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "model/AuditReport.h"
#include "model/AuditSelection.h"
#include "model/MeasurementUnitsOrvath.h"
#include "model/OrvathDatabase.h"
#include "model/RecordDump.h"
#include "model/RecordsModel.h"
#include "model/TableCsv.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/output/SpreadsheetWriter.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Print.h"

using nlohmann::json;
using orvath::OrderedEntry;
using vellkit::CellValue;

namespace {

std::int64_t at(int year, int month, int day, int hour, int minute, int second) {
  vellkit::vellsecond::BrokenDownTime t;
  t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute, t.second = second;
  return vellkit::vellsecond::getVellSec(t);
}

// What xlrd reads of the first sheet: name, row count, header, widths, the number
// formats and values of the first and last data rows.
json inspect(const std::string& path) {
  const std::string script =
      "import json,sys,xlrd\n"
      "b = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
      "s = b.sheet_by_index(0)\n"
      "fmt = lambda c: b.format_map[b.xf_list[c.xf_index].format_key].format_str\n"
      "row = lambda r: [c.value for c in s.row(r)]\n"
      "print(json.dumps({'sheets': b.sheet_names(), 'rows': s.nrows, 'header': row(0),\n"
      "  'widths': [s.colinfo_map[c].width for c in range(s.ncols)],\n"
      "  'formats': [fmt(c) for c in s.row(1)], 'first': row(1), 'last': row(s.nrows - 1),\n"
      "  'types': [c.ctype for c in s.row(1)], 'datemode': b.datemode}))\n";
  const auto r = testsupport::runCommand("/usr/bin/python3 -c " + testsupport::shellQuote(script) + " " +
                                         testsupport::shellQuote(path) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.status == 0 ? json::parse(r.output) : json::object();
}

// Records that reach every cell rule of the export: the "Date Time" cell from
// the record's seconds, another date column's whole seconds as text, number texts
// and ones that are no number, short records, hidden ones, texts seen again and
// ones that are not ASCII; more records than the writer takes in one batch.
std::vector<orvath::ColumnInfoTuple> mixedColumns() {
  return {{"Date Time", "date", "MM/dd/yy HH:mm:ss", 20.86, {}}, {"Device", "text", {}, 10.8, {}},
          {"Water Activity", "float", "0.0000", 10.86, {}},      {"Calibrated", "date", "yyyy-mm-dd", 10.8, {}},
          {"°C", "float", {}, 10.8, {}},                         {"Annotation", "text", {}, 10.8, {}}};
}

std::vector<orvath::OrderedEntry> mixedRecords() {
  std::vector<orvath::OrderedEntry> out(2600);
  for (std::size_t i = 0; i < out.size(); ++i) {
    orvath::OrderedEntry& e = out[i];
    e.vellsec = 700'000'000 + std::int64_t(i) * 37;
    e.hidden = i % 7 == 3;
    e.entry = {std::to_string(e.vellsec), fmt::format("SN-{}", i % 5), fmt::format("0.{:04}", i % 10000),
               std::to_string(600'000'000 + i), i % 9 ? fmt::format("{}.5", i % 40) : (i % 2 ? "n/a" : ""),
               i % 4 ? fmt::format("sample {}, batch {}; café", i, i % 30) : "same note"};
    if (i % 13 == 5) e.entry.resize(4);  // a record without its last cells
  }
  return out;
}

class RecordExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = testsupport::makeTestFolder(std::string(info->test_suite_name()) + "_" + info->name());
    quiet = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  }
  void TearDown() override { vellkit::setPrintSink(quiet); }
  std::string folder;
  vellkit::PrintSink quiet;
};

}  // namespace

// The writer follows the type chosen in the dialog, whatever the typed name ends with.
TEST(RecordExportType, WriterFollowsTheChosenType) {
  using orvath::ExportKind;
  const auto compliance = orvath::exportTypes(true);
  const auto base = orvath::exportTypes(false);
  ASSERT_EQ(compliance.size(), 3u);
  EXPECT_EQ(compliance[0].label, "Part 11 Report");
  EXPECT_EQ(compliance[1].label, "Excel Document(**Not Part11 Compatible!)");
  EXPECT_EQ(compliance[2].label, "Comma Separated Values");
  EXPECT_EQ(base.size(), 2u);
  EXPECT_EQ(base[0].extension, ".xls");
  struct Case {
    bool withPdf;
    const char* name;
    std::optional<int> position;
    ExportKind kind;
  } cases[] = {
      {true, "report.PDF", 0, ExportKind::Pdf},        {true, "report", 0, ExportKind::Pdf},
      {true, "report.pdf", 1, ExportKind::Spreadsheet}, {true, "data.CSV", 2, ExportKind::Text},
      {true, "data.CSV", std::nullopt, ExportKind::Text}, {true, "r.Pdf", std::nullopt, ExportKind::Pdf},
      {true, "notes", std::nullopt, ExportKind::Spreadsheet}, {true, "x.csv", 7, ExportKind::Text},
      {false, "report.pdf", std::nullopt, ExportKind::Spreadsheet}, {false, "data.csv", 1, ExportKind::Text},
      {false, "data.csv", 0, ExportKind::Spreadsheet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.position ? std::to_string(*c.position) : "-"));
    EXPECT_EQ(orvath::chosenExportType(orvath::exportTypes(c.withPdf), c.name, c.position).kind, c.kind);
  }
}

TEST(RecordExportSize, DefaultColumnsGiveTheirWidthOthersTenPointEight) {
  EXPECT_DOUBLE_EQ(orvath::GetExportSize("Date Time"), 20.86);
  EXPECT_DOUBLE_EQ(orvath::GetExportSize("Water Activity"), 10.86);
  EXPECT_DOUBLE_EQ(orvath::GetExportSize("Device"), 10.8);
  EXPECT_DOUBLE_EQ(orvath::GetExportSize("Batch"), 10.8);
}

// A real store's records and catalogue: the visible columns in display order with
// their types and formats, the records not marked hidden, "Date Time" as seconds.
TEST_F(RecordExportTest, StoredRecordsBecomeTheReportSheet) {
  auto db = std::make_unique<orvath::OrvathDatabase>(folder + "/store.db");
  std::vector<std::string> dump;
  for (int i = 0; i < 4; ++i)
    dump.push_back(fmt::format("{},{},Ann,0,0.{:04},25.5,300,sample {}", i + 1, at(2024, 2, 10 + i, 9, 0, 0),
                               5000 + i, i));
  db->insertEntries(orvath::processDump_p11(dump, "SN-0042").entries);
  db->HideColumnByName("User");
  for (const auto& c : db->GetOrderedColMap())
    if (c.name == "Annotation") db->MoveColId(c.col_order, 1);  // "Annotation" first
  db->commit();
  auto entries = db->GetMeasurementMatrix().first;
  ASSERT_EQ(entries.size(), 4u);
  entries[1].hidden = true;

  const auto table = orvath::exportOfRecords(entries, db->GetColumnInfoTuples());
  std::vector<std::string> names;
  for (const auto& c : db->GetOrderedColMap()) names.push_back(c.name);
  EXPECT_EQ(table.labels, names);
  EXPECT_EQ(table.labels.front(), "Annotation");
  EXPECT_EQ(std::count(table.labels.begin(), table.labels.end(), "User"), 0);
  ASSERT_EQ(table.rows.size(), 3u);
  const auto dateAt = std::size_t(std::find(names.begin(), names.end(), "Date Time") - names.begin());
  EXPECT_EQ(table.rows[1][dateAt], CellValue(at(2024, 2, 12, 9, 0, 0)));  // the hidden record left out

  const std::string path = folder + "/report.xls";
  vellkit::BuildExcelFile(path, {orvath::reportSheet(table)});
  const json sheet = inspect(path);
  EXPECT_EQ(sheet["sheets"], json::array({"OrvathReport"}));
  EXPECT_EQ(sheet["rows"], 4);
  EXPECT_EQ(sheet["header"], json(names));
  for (std::size_t c = 0; c < names.size(); ++c) {
    SCOPED_TRACE(names[c]);
    EXPECT_EQ(sheet["widths"][c], int(orvath::GetExportSize(names[c]) * 300));
    const auto column = orvath::defaultColumn(names[c]);
    ASSERT_TRUE(column);
    EXPECT_EQ(sheet["formats"][c], column->cellFmt.value_or("General"));
  }
  // Cell kinds of the first record's cells (xlrd: 1 text, 2 number, 3 date).
  for (const auto& [name, kind] : std::vector<std::pair<std::string, int>>{{"Date Time", 3}, {"Water Activity", 2},
                                                                            {"Device", 1}, {"Annotation", 1}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sheet["types"][std::size_t(std::find(names.begin(), names.end(), name) - names.begin())], kind);
  }
  EXPECT_EQ(sheet["first"][0], "sample 0");
  const auto waterAt = std::size_t(std::find(names.begin(), names.end(), "Water Activity") - names.begin());
  EXPECT_DOUBLE_EQ(sheet["last"][waterAt].get<double>(), 0.5003);
  // 2024-02-13 09:00:00 as a serial day number of the 1900 system.
  EXPECT_NEAR(sheet["last"][dateAt].get<double>(), 45335.375, 1e-9);
}

// A meter sends model names in its name encoding ("Apple`_dried" for "Apple,
// dried"). The store keeps them as sent, in the cells and their audit rows; every
// place a user reads them shows the name: the grid's cells (which the compliance
// PDF reads), a filter on the name, the comma-separated text, the workbook and
// the audit report.
TEST_F(RecordExportTest, AModelNameShowsAsTheUserNamedItWhileTheStoreKeepsWhatTheMeterSent) {
  const std::string path = folder + "/store.db";
  auto db = std::make_unique<orvath::OrvathDatabase>(path);
  const std::vector<std::string> dump = {
      fmt::format("1,{},Ann,0,0.5000,25.5,300,s1,12.5,Apple`_dried,{},0", at(2024, 2, 10, 9, 0, 0),
                  at(2024, 1, 5, 8, 0, 0)),
      fmt::format("2,{},Ann,0,0.6000,25.5,300,s2,13.5,Wheat_flour,{},1", at(2024, 2, 11, 9, 0, 0),
                  at(2024, 1, 6, 8, 0, 0)),
  };
  orvath::DumpDecodeResult decoded = orvath::processDump_p11(dump, "SN-0042");
  ASSERT_EQ(db->storeDownload(decoded.entries, decoded.extra, "SN-0042", decoded.lastId), 0);
  db->commit();

  std::vector<std::string> stored, trail;
  {
    SQLite::Database raw(path, SQLite::OPEN_READONLY);
    SQLite::Statement cells(raw, "SELECT e.value FROM entries e JOIN coldata c ON c.col_id = e.col_id "
                                 "WHERE c.name = 'Model' ORDER BY e.row_id");
    while (cells.executeStep()) stored.push_back(cells.getColumn(0).getString());
    SQLite::Statement edits(raw, "SELECT DISTINCT e.new_val FROM edits e JOIN coldata c ON c.col_id = e.col_id "
                                 "WHERE c.name = 'Model' ORDER BY e.new_val");
    while (edits.executeStep()) trail.push_back(edits.getColumn(0).getString());
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"Apple`_dried", "Wheat_flour"}));
  EXPECT_EQ(trail, (std::vector<std::string>{"Apple`_dried", "Wheat_flour"}));

  orvath::RecordsModel grid;
  grid.reload(*db, {});
  const int model = grid.positionOf("Model").value_or(-1);
  ASSERT_GT(model, 0);
  ASSERT_EQ(grid.rowCount(), 2u);
  EXPECT_EQ(grid.cell(0, std::size_t(model)), CellValue(std::string("Apple, dried")));
  EXPECT_EQ(grid.cell(1, std::size_t(model)), CellValue(std::string("Wheat flour")));
  db->insertFilters({orvath::FilterRow{"Model", "is", "Apple, dried", "text", 1}});
  db->commit();
  grid.reload(*db, {});
  ASSERT_EQ(grid.rowCount(), 1u) << "a filter on the name the user reads";
  db->deleteFiltersForCol(std::nullopt);
  db->commit();

  const auto entries = db->GetMeasurementMatrix().first;
  const auto table = orvath::exportOfRecords(entries, db->GetColumnInfoTuples());
  const std::string csv = orvath::recordsCsvText(table.labels, table.rows);
  EXPECT_NE(csv.find("\"Apple, dried\""), std::string::npos) << csv;
  EXPECT_NE(csv.find("Wheat flour"), std::string::npos) << csv;
  EXPECT_EQ(csv.find('`'), std::string::npos) << csv;
  EXPECT_EQ(csv.find("Wheat_flour"), std::string::npos) << csv;

  const std::string xls = folder + "/models.xls";
  orvath::writeReportWorkbook(xls, entries, db->GetColumnInfoTuples());
  const json sheet = inspect(xls);
  const auto modelAt = std::size_t(std::find(table.labels.begin(), table.labels.end(), "Model") - table.labels.begin());
  ASSERT_LT(modelAt, table.labels.size());
  EXPECT_EQ(sheet["first"][modelAt], "Apple, dried");
  EXPECT_EQ(sheet["last"][modelAt], "Wheat flour");

  const auto colMap = db->GetOrderedColMap();
  std::vector<orvath::GridCell> cells;
  for (int row = 0; row < 2; ++row) cells.push_back({row, model});
  const auto edits = orvath::readCellEdits(*db, entries, colMap, cells);
  const std::string report =
      orvath::AuditReportGenerator(orvath::auditReportData(orvath::proccessCellEdits(edits, colMap),
                                                           orvath::gridColumnsOf(cells), entries, colMap))
          .Render();
  EXPECT_NE(report.find("Apple, dried"), std::string::npos) << report;
  EXPECT_NE(report.find("Wheat flour"), std::string::npos) << report;
  EXPECT_EQ(report.find("Apple`_dried"), std::string::npos) << report;
  EXPECT_EQ(report.find("Wheat_flour"), std::string::npos) << report;
  db->close();
}

// 65531 records fit without a question; 65532 ask once, and yes writes the header
// and the last 65531.
TEST_F(RecordExportTest, SheetKeepsTheLast65531RecordsWhenAskedYes) {
  int asked = 0;
  auto yes = [&] { ++asked; return true; };
  EXPECT_EQ(orvath::firstSheetRow(65531, yes), 0u);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(orvath::firstSheetRow(65532, yes), 1u);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(orvath::firstSheetRow(70000, [&] { ++asked; return false; }), std::nullopt);
  EXPECT_EQ(asked, 2);

  std::vector<orvath::ColumnInfoTuple> columns{{"Date Time", "date", "yyyy-mm-dd hh:mm:ss", 20.86, {}},
                                               {"Device", "text", {}, 10.8, {}}};
  std::vector<OrderedEntry> entries(65532);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].vellsec = std::int64_t(i) * 60;
    entries[i].entry = {std::to_string(i * 60), fmt::format("SN-{}", i)};
  }
  const auto table = orvath::exportOfRecords(entries, columns);
  const auto first = orvath::firstSheetRow(table.rows.size(), yes);
  ASSERT_EQ(first, 1u);
  const std::string path = folder + "/big.xls";
  vellkit::BuildExcelFile(path, {orvath::reportSheet(table, *first)});
  const json sheet = inspect(path);
  EXPECT_EQ(sheet["rows"], 65532);  // header + 65531
  EXPECT_EQ(sheet["header"], json::array({"Date Time", "Device"}));
  EXPECT_EQ(sheet["first"][1], "SN-1");
  EXPECT_EQ(sheet["last"][1], "SN-65531");
}

// The workbook written straight from the records is, byte for byte, the file of
// the sheet of their export table, from the first row on and from a later one; and
// the workbook and the text of the same records keep the bytes they were pinned at.
TEST_F(RecordExportTest, WorkbookFromTheRecordsIsTheFileOfTheirSheet) {
  const auto columns = mixedColumns();
  const auto entries = mixedRecords();
  const auto table = orvath::exportOfRecords(entries, columns);
  ASSERT_EQ(table.rows.size(), orvath::exportedRecordCount(entries));
  ASSERT_GT(table.rows.size(), 2048u);
  const struct {
    std::size_t firstRow;
    const char* md5;
  } cases[] = {{0, "f9cc205480335cd21f220d0985c03f0a"},
               {5, "16cbeff0e725a86ab335f7b7ff32471a"},
               {10000, "fe0cbbf376f736c37ec5d88550b09d51"}};  // past the last row: the header alone
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstRow);
    const std::string direct = folder + "/direct.xls", viaSheet = folder + "/sheet.xls";
    orvath::writeReportWorkbook(direct, entries, columns, c.firstRow);
    vellkit::BuildExcelFile(viaSheet, {orvath::reportSheet(table, c.firstRow)});
    EXPECT_EQ(vellkit::md5HexOfFile(direct), c.md5);
    EXPECT_EQ(vellkit::md5HexOfFile(viaSheet), c.md5);
  }
  const std::string csv = folder + "/records.csv";
  orvath::writeRecordsCsv(csv, table.labels, table.rows);
  EXPECT_EQ(vellkit::md5HexOfFile(csv), "6c12775742b0dd01a2acf600337c5b72");
}

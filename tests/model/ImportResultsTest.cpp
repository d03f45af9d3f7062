// What an import leaves behind, for a table of ordinary and hostile files: the
// stored cells, their audit rows, the catalogue, the column labels, the counts,
// the warning or the refusal, and what was logged. The results are compared with
// import-results.json, recorded from the import that read every file whole before
// it stored anything; the import that stores records as it reads them must leave
// exactly the same. ORVATH_RECORD_IMPORT_RESULTS=<file> writes the results anew.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/Importer.h"
#include "model/OrvathDatabase.h"
#include "model/WorkbookCells.h"
#include "support/TestEnv.h"
#include "toolkit/util/Print.h"

using nlohmann::json;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
  return text;
}

// The rows of a query, each cell as its type and text: the count, a digest of
// them all and the first few as they are, so that a difference shows where it starts.
json rowsOf(SQLite::Database& db, const std::string& query) {
  json all = json::array();
  SQLite::Statement st(db, query);
  while (st.executeStep()) {
    json row = json::array();
    for (int c = 0; c < st.getColumnCount(); ++c) {
      const SQLite::Column col = st.getColumn(c);
      if (col.isNull())
        row.push_back(nullptr);
      else if (col.isInteger())
        row.push_back(json{{"i", col.getInt64()}});
      else if (col.isFloat())
        row.push_back(json{{"r", fmt::format("{}", col.getDouble())}});
      else
        row.push_back(json{{"s", std::string(static_cast<const char*>(col.getBlob()),
                                             static_cast<std::size_t>(col.getBytes()))}});
    }
    all.push_back(row);
  }
  // FNV-1a over the rows' text: the same on every machine.
  std::uint64_t digest = 14695981039346656037ull;
  for (const unsigned char b : all.dump(-1, ' ', false, json::error_handler_t::replace)) {
    digest ^= b;
    digest *= 1099511628211ull;
  }
  json head = json::array();
  for (std::size_t i = 0; i < all.size() && i < 12; ++i) head.push_back(all[i]);
  return json{{"count", all.size()}, {"digest", fmt::format("{:016x}", digest)}, {"head", head}};
}

struct Input {
  std::string name;   // the file's name, which picks the reader
  std::string bytes;  // a text file's bytes, or the cells the stand-in workbook reader prints
  int readerStatus = 0;
};

std::vector<Input> inputs() {
  std::vector<Input> out;
  // The fuzzers' seeds for the text reader: exports of every kind and hostile texts.
  std::vector<std::filesystem::path> seeds;
  for (const auto& e : std::filesystem::directory_iterator(std::string(ORVATH_TEST_SOURCE_DIR) + "/fuzz/seeds/table_csv"))
    seeds.push_back(e.path());
  std::sort(seeds.begin(), seeds.end());
  for (const auto& p : seeds) out.push_back({"seed-" + p.filename().string() + ".csv", readAll(p.string())});

  const std::string header = "Date Time,Device,Water Activity,Annotation,Batch\r\n";
  auto rows = [](int from, int count, const std::string& device) {
    std::string s;
    for (int i = from; i < from + count; ++i)
      s += fmt::format("2024-Mar-{:02} {:02}:{:02}:00,{},0.{:03},note {},B{}\r\n", 1 + i / 1440, i / 60 % 24, i % 60,
                       device, 100 + i % 900, i, i % 7);
    return s;
  };
  out.push_back({"ordinary.csv", header + rows(0, 450, "SN-1")});
  // Texts a spreadsheet would run, as the export writes them; a record without a
  // device; a record twice and one already stored by an earlier record of the file.
  out.push_back({"formulas.csv", header +
                                     "2024-Mar-01 00:00:00,SN-1,0.5,'=1+2,'+SUM(A1)\r\n"
                                     "2024-Mar-01 00:01:00,SN-1,-0.25,'@cmd,'-x\r\n"
                                     "2024-Mar-01 00:02:00,SN-1,0.5,''quoted',-\r\n"
                                     "2024-Mar-01 00:03:00,,0.5,no device,\r\n"
                                     "2024-Mar-01 00:04:00,SN-1,0.5,\"a, \"\"b\"\"\r\nc\",\r\n"
                                     "2024-Mar-01 00:04:00,SN-1,0.6,twice,\r\n"
                                     "\r\n"
                                     "2024-Mar-01 00:05:00,SN-2,caf\xE9,\t=tab,\r\n"});
  out.push_back({"refused-late.csv", header + rows(0, 300, "SN-1") + "yesterday,SN-1,0.5,,\r\n" + rows(300, 10, "SN-1")});
  out.push_back({"cut-late.csv", header + rows(0, 300, "SN-1") + "2024-Mar-09 00:00:00,SN-1\r\n"});
  out.push_back({"control-late.csv", header + rows(0, 300, "SN-1") + "2024-Mar-09 00:00:00,SN-1,\x01,,\r\n"});
  out.push_back({"wide-late.csv", header + rows(0, 300, "SN-1") + "2024-Mar-09 00:00:00,SN-1" + std::string(1100, ',') +
                                      "\r\n"});
  out.push_back({"quote-late.csv", header + rows(0, 300, "SN-1") + "2024-Mar-09 00:00:00,SN-1,\"open,,\r\n"});
  out.push_back({"old12.csv",
                 "06/01/2024 12:30:00 AM,SN-1, 0.5 ,25.0,300,ann,Sample,Capacitance,Standard,None,note,x\r\n"
                 "06/01/2024 01:05:09 pm,SN-1,0.7,25.0,300,ann,Sample,Capacitance,Standard,None,,x\n"});
  out.push_back({"old12-bad-late.csv",
                 "06/01/2024 12:30:00 AM,SN-1,0.5,25.0,300,ann,Sample,Capacitance,Standard,None,note,x\r\n"
                 "06/01/2024 13:30:00 PM,SN-1,0.7,25.0,300,ann,Sample,Capacitance,Standard,None,,x\r\n"});
  out.push_back({"no-device.csv", "Date Time,Water Activity\r\n2024-Mar-01 00:00:00,0.5\r\n"});
  out.push_back({"header-only.csv", header});

  // Workbooks through a stand-in reader that prints these cells and ends with the status given.
  const std::string magic = "orvath-xls-cells 1\n";
  auto cell = [](int r, int c, char kind, const std::string& payload) {
    return fmt::format("C {} {} {} {}\n{}\n", r, c, kind, payload.size(), payload);
  };
  std::string current = magic + "D 0 400 5\n";
  int count = 0;
  for (const char* h : {"Date Time", "Device", "Water Activity", "Annotation", "Batch"}) current += cell(0, count++, 's', h);
  for (int r = 1; r < 400; ++r) {
    current += cell(r, 0, r % 3 ? 'r' : 'd', r % 3 ? fmt::format("{}.25", 45000 + r) : "2024-06-01 12:30:15");
    ++count;
    if (r % 50 != 7) current += cell(r, 1, 's', "SN-1"), ++count;
    current += cell(r, 2, 'r', fmt::format("0.{}", r)), ++count;
    if (r % 5 == 0) current += cell(r, 4, 'i', std::to_string(r)), ++count;
  }
  const std::string currentEnd = current + fmt::format("E {}\n", count);
  out.push_back({"current.xls", currentEnd});
  out.push_back({"current-status2.xls", currentEnd, 2});
  out.push_back({"current-status3.xls", currentEnd, 3});
  out.push_back({"current-cut.xls", current});
  out.push_back({"current-after-end.xls", currentEnd + "C"});
  out.push_back({"current-wrong-count.xls", current + "E 7\n"});
  out.push_back({"current-out-of-order.xls", current + cell(1, 0, 'i', "5") + fmt::format("E {}\n", count + 1)});
  std::string old = magic + "D 1 40 6\n" + cell(1, 1, 's', "Report") + cell(4, 1, 's', "Date Time") +
                    cell(4, 2, 's', "Device") + cell(4, 3, 's', "Mode") + cell(4, 4, 's', "Event") +
                    cell(4, 5, 's', "Extra");
  int oldCount = 6;
  for (int r = 6; r < 40; ++r) {
    old += cell(r, 1, 'r', fmt::format("{}.5", 44000 + r)) + cell(r, 2, 's', "SN-3") + cell(r, 5, 's', "x");
    oldCount += 3;
  }
  out.push_back({"old-report.xls", old + fmt::format("E {}\n", oldCount)});
  std::string noHeader = magic + "D 0 30 3\n";
  int noHeaderCount = 0;
  for (int r = 3; r < 30; ++r) noHeader += cell(r, 1, 's', fmt::format("v{}", r)), ++noHeaderCount;
  out.push_back({"old-report-no-header.xls", noHeader + fmt::format("E {}\n", noHeaderCount)});
  out.push_back({"missing.xls", magic + "D 0 2 2\n" + cell(0, 0, 's', "Name") + cell(1, 0, 's', "x") + "E 2\n"});
  out.push_back({"missing-damaged.xls", magic + "D 0 2 2\n" + cell(0, 0, 's', "Name") + "C 9"});
  out.push_back({"empty-sheet.xls", magic + "D 0 0 0\nE 0\n"});
  out.push_back({"wide-sheet.xls", magic + "D 0 2 2000\n" + cell(0, 0, 's', "Date Time") + cell(0, 1, 's', "Device") +
                                       cell(1, 0, 'r', "45000.5") + cell(1, 1, 's', "SN-1") + "E 4\n"});
  out.push_back({"wide-sheet-damaged.xls", magic + "D 0 2 2000\n" + cell(0, 0, 's', "Date Time") + "X"});
  out.push_back({"garbage.xls", "D 0 1 1\nE 0\n"});
  return out;
}

class ImportResults : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testsupport::makeTestFolder("ImportResults");
    quiet = vellkit::setPrintSink([this](vellkit::PrintStream, std::string_view s) { printed.emplace_back(s); });
  }
  void TearDown() override {
    vellkit::setPrintSink(quiet);
    orvath::OVimporter::setWorkbookReaderForTest({});
  }

  // Imports one input into a store of its own and describes what it left.
  json resultOf(const Input& in) {
    const std::string path = folder + "/" + in.name;
    if (in.name.size() > 4 && in.name.substr(in.name.size() - 4) == ".xls") {
      // The stand-in reader prints the cells that lie beside the workbook.
      const std::string cells = path + ".cells";
      std::ofstream(cells, std::ios::binary) << in.bytes;
      std::ofstream(path, std::ios::binary) << "workbook";
      const std::string script = path + ".sh";
      std::ofstream(script) << "#!/bin/sh\ncat \"$1.cells\"\nexit " << in.readerStatus << "\n";
      EXPECT_EQ(::chmod(script.c_str(), 0700), 0);
      orvath::WorkbookReader reader;
      reader.program = script;
      orvath::OVimporter::setWorkbookReaderForTest(reader);
    } else {
      std::ofstream(path, std::ios::binary) << in.bytes;
    }
    printed.clear();
    auto db = std::make_unique<orvath::OrvathDatabase>(path + ".db");
    json out;
    try {
      const auto result = orvath::Importer_OVDB(*db).ImportFileToDB(path);
      out["read"] = result.read;
      out["stored"] = result.stored;
      if (result.warning) out["warning"] = {result.warning->first, result.warning->second};
    } catch (const orvath::ImportRefused& e) {
      out["refused"] = {e.title(), replaceAll(e.what(), folder, "<folder>")};
    }
    auto& conn = db->db().conn();
    out["entries"] = rowsOf(conn, "SELECT row_id, col_id, value FROM entries ORDER BY row_id, col_id");
    // The audit rows but for their time and account, which are the run's.
    out["edits"] = rowsOf(conn, "SELECT row_id, col_id, old_val, new_val, extra FROM edits ORDER BY rowid");
    out["columns"] = rowsOf(conn, "SELECT * FROM coldata ORDER BY col_id");
    out["labels"] = rowsOf(conn, "SELECT * FROM customfield ORDER BY rowid");
    json log = json::array();
    // The process's first translation logs the locale's start, whichever import it is.
    for (const auto& line : printed)
      if (line != "Initialize Locale") log.push_back(replaceAll(line, folder, "<folder>"));
    out["log"] = log;
    return out;
  }

  std::string folder;
  std::vector<std::string> printed;
  vellkit::PrintSink quiet;
};

TEST_F(ImportResults, EveryInputLeavesWhatTheWholeFileImportLeft) {
  json results = json::object();
  for (const Input& in : inputs()) results[in.name] = resultOf(in);
  if (const char* record = std::getenv("ORVATH_RECORD_IMPORT_RESULTS")) {
    std::ofstream(record) << results.dump(1, ' ', false, json::error_handler_t::replace) << "\n";
    GTEST_SKIP() << "results recorded in " << record;
  }
  const json expected = json::parse(readAll(std::string(ORVATH_TEST_SOURCE_DIR) + "/model/import-results.json"));
  ASSERT_EQ(results.size(), expected.size());
  for (const auto& [name, want] : expected.items()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(results.contains(name));
    const json& got = results.at(name);
    for (const auto& [part, value] : want.items()) {
      SCOPED_TRACE(part);
      ASSERT_TRUE(got.contains(part));
      EXPECT_EQ(got.at(part), value) << got.at(part).dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 2000);
    }
    EXPECT_EQ(got.size(), want.size());
  }
}

}  // namespace

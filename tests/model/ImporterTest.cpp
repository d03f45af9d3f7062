// The table import: workbooks made with xlwt, comma-separated files as the export
// and older exports write them, hostile files, and the round trip from a real
// store through the text export into a fresh store.
#include "model/Importer.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/OrvathDatabase.h"
#include "model/RecordDump.h"
#include "model/RecordExport.h"
#include "model/TableCsv.h"
#include "support/SessionEndRun.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/locale/CalendarNames.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/output/SpreadsheetWriter.h"
#include "toolkit/output/XlsWriter.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

using nlohmann::json;
using orvath::ImportedTable;
using orvath::Importer_OVDB;
using orvath::ImportRefused;
using orvath::OrvathDatabase;
using orvath::OVimporter;
using vellkit::CellValue;
using vellkit::EntryDict;

namespace {

std::int64_t at(int year, int month, int day, int hour, int minute, int second) {
  vellkit::vellsecond::BrokenDownTime t;
  t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute, t.second = second;
  return vellkit::vellsecond::getVellSec(t);
}

json dateCell(const std::string& iso) { return json{{"date", iso}}; }

class ImporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = testsupport::makeTestFolder(std::string(info->test_suite_name()) + "_" + info->name());
    quiet = vellkit::setPrintSink([this](vellkit::PrintStream, std::string_view s) { printed.emplace_back(s); });
    OVimporter::setWorkbookReaderForTest(realReader());
  }
  void TearDown() override {
    vellkit::setPrintSink(quiet);
    vellkit::setCalendarLanguage("en");
    OVimporter::setWorkbookReaderForTest({});
  }
  // The workbook reader the build puts beside the programs, with the shipped limits.
  static orvath::WorkbookReader realReader() {
    orvath::WorkbookReader reader;
    reader.program = std::string(ORVATH_BUILD_DIR) + "/" + orvath::kWorkbookReaderProgram;
    return reader;
  }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A workbook written by xlwt from rows of cells (see xls_fixture.py).
  std::string workbook(const std::string& name, const json& rows, bool dates1904 = false) {
    const std::string spec = file(name + ".json", json{{"rows", rows}, {"dates1904", dates1904}}.dump());
    const std::string path = folder + "/" + name;
    const auto r = testsupport::runCommand("/usr/bin/python3 " +
                                           testsupport::shellQuote(std::string(ORVATH_TEST_SOURCE_DIR) +
                                                                   "/model/xls_fixture.py") +
                                           " " + testsupport::shellQuote(path) + " " + testsupport::shellQuote(spec) +
                                           " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return path;
  }
  std::unique_ptr<OrvathDatabase> store(const std::string& name = "store.db") {
    return std::make_unique<OrvathDatabase>(folder + "/" + name);
  }
  static std::int64_t records(OrvathDatabase& db) { return std::int64_t(db.GetMeasurementMatrix().first.size()); }

  // Every stored record by (time, device): column name to cell text.
  static std::map<std::pair<std::int64_t, std::string>, std::map<std::string, std::string>> contents(
      OrvathDatabase& db) {
    auto [entries, cols] = db.GetMeasurementMatrix();
    std::vector<std::string> names;
    for (const auto& c : db.GetOrderedColMap()) names.push_back(c.name);
    std::map<std::pair<std::int64_t, std::string>, std::map<std::string, std::string>> out;
    for (const auto& e : entries) {
      auto& cells = out[{e.vellsec, e.uniqueKey.second}];
      for (std::size_t i = 0; i < e.entry.size() && i < names.size(); ++i)
        if (!e.entry[i].empty()) cells[names[i]] = e.entry[i];
    }
    return out;
  }

  std::string folder;
  std::vector<std::string> printed;
  vellkit::PrintSink quiet;
};

std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const ImportRefused& e) {
    return e.title() + " / " + e.what();
  }
  return "not refused";
}

}  // namespace

TEST(ImportProgress, StagesShareTheBarInWholePercents) {
  struct Case {
    std::size_t done, total;
    int stage;
    int percent;
    const char* text;
  } cases[] = {
      {0, 200, 0, 0, "Reading Records 0/200"},      {100, 200, 0, 12, "Reading Records 100/200"},
      {50, 200, 1, 37, "Cooking Data 50/200"},      {200, 200, 1, 75, "Cooking Data 200/200"},
      {1, 3, 2, 83, "Inserting Records 1/3"},       {3, 3, 2, 100, "Inserting Records 3/3"},
      {0, 0, 2, 75, "Inserting Records 0/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [percent, text] = orvath::importProgress(c.done, c.total, c.stage);
    EXPECT_EQ(percent, c.percent);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(ImporterTest, WorkbookLayouts) {
  const std::int64_t june = at(2024, 6, 1, 12, 30, 15);
  // The current layout with its headers in another order; one time as a date cell,
  // one as a bare serial number, and rows without a device or a time are skipped.
  const auto current = workbook("current.xls", json::array({
      json::array({"Device", "Date Time", "Water Activity", "Annotation", "Batch"}),
      json::array({"SN-1", dateCell("2024-06-01 12:30:15"), 0.5012, "dry, then wet", "B7"}),
      json::array({"SN-1", 45444.5, 0.25, nullptr, nullptr}),
      json::array({nullptr, dateCell("2024-06-01 13:00:00"), 0.3, nullptr, nullptr}),
      json::array({"SN-1", "yesterday", 0.3, nullptr, nullptr}),
  }));
  ImportedTable t = OVimporter::importXLS(current);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0], (EntryDict{{"Device", std::string("SN-1")}, {"Date Time", june},
                                  {"Water Activity", 0.5012}, {"Annotation", std::string("dry, then wet")},
                                  {"Batch", std::string("B7")}}));
  EXPECT_EQ(t.rows[1].at("Date Time"), CellValue(at(2024, 6, 1, 12, 0, 0)));
  EXPECT_EQ(t.headers, (std::vector<std::string>{"Device", "Date Time", "Water Activity", "Annotation", "Batch"}));
  ASSERT_TRUE(t.warning);
  EXPECT_EQ(t.warning->first, "Import Error");
  EXPECT_EQ(t.warning->second, "There was an error importing some of the data.\n    imported 2/4 entries");

  // The 1904 date system: the same serial is four years and a day later.
  const auto mac = workbook("mac.xls", json::array({json::array({"Date Time", "Device"}),
                                                    json::array({dateCell("2024-06-01 12:30:15"), "SN-2"}),
                                                    json::array({44002.5, "SN-2"})}),
                            true);
  t = OVimporter::importXLS(mac);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0].at("Date Time"), CellValue(june));
  EXPECT_EQ(t.rows[1].at("Date Time"), CellValue(at(2024, 6, 21, 12, 0, 0)));
  EXPECT_FALSE(t.warning);

  // The old report layout: 15 empty cells first, the header row found in column B,
  // data on every second row below it.
  json old = json::array();
  for (int r = 0; r < 4; ++r) old.push_back(json::array({nullptr, r == 1 ? json("Report") : json(nullptr)}));
  old.push_back(json::array({nullptr, "Date Time", "Device", "Water Activity", "Mode", "Event"}));
  old.push_back(json::array({nullptr}));
  old.push_back(json::array({nullptr, dateCell("2024-06-01 12:30:15"), "SN-3", 0.7, "Standard", "None"}));
  old.push_back(json::array({nullptr, "ignored row between records"}));
  old.push_back(json::array({nullptr, 45444.5, "SN-3", nullptr, "Standard", "None"}));
  t = OVimporter::importXLS(workbook("old.xls", old));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0], (EntryDict{{"Date Time", june}, {"Device", std::string("SN-3")}, {"Water Activity", 0.7},
                                  {"Mode", std::string("Standard")}, {"Event", std::string("None")}}));
  EXPECT_FALSE(t.rows[1].contains("Water Activity"));
  EXPECT_EQ(t.headers, (std::vector<std::string>{"Date Time", "Device", "Water Activity", "Mode", "Event"}));

  // A header row without "Device" is refused.
  const auto noDevice =
      workbook("nodevice.xls", json::array({json::array({"Date Time", "Water Activity"}),
                                            json::array({dateCell("2024-06-01 12:30:15"), 0.5})}));
  EXPECT_EQ(refusal([&] { OVimporter::importXLS(noDevice); }),
            "Import Error / Missing Entry Information, please re-export '" + noDevice + "'");
}

TEST_F(ImporterTest, ExtraWorkbookHeaderBecomesAColumnWithItsLabel) {
  auto db = store();
  const auto path = workbook("extra.XLS", json::array({json::array({"Date Time", "Device", "Batch"}),
                                                       json::array({dateCell("2024-06-01 12:30:15"), "SN-1", "B7"}),
                                                       json::array({dateCell("2024-06-01 12:31:15"), "SN-1", 8})}));
  std::vector<int> stages;
  Importer_OVDB importer(*db, [&](std::size_t, std::size_t, int stage) { stages.push_back(stage); });
  const auto result = importer.ImportFileToDB(path);
  EXPECT_EQ(result.read, 2u);
  EXPECT_EQ(result.stored, 2u);
  // Each record is stored as it is made: the first row's status, then every 100th.
  EXPECT_EQ(stages, (std::vector<int>{2}));
  const auto rows = contents(*db);
  EXPECT_EQ(rows.at({at(2024, 6, 1, 12, 30, 15), "SN-1"}).at("Batch"), "B7");
  EXPECT_EQ(rows.at({at(2024, 6, 1, 12, 31, 15), "SN-1"}).at("Batch"), "8");
  const auto batch = db->getColumnId("Batch");
  EXPECT_GE(batch, 0);
  EXPECT_EQ(db->db().conn().execAndGet("SELECT id FROM customfield WHERE name = 'Batch'").getInt64(), batch);
  EXPECT_EQ(printed.back(), "Successfully imported 2/2 records");

  // The same file again: every record is already stored.
  EXPECT_EQ(importer.ImportFileToDB(path).stored, 0u);
  EXPECT_EQ(records(*db), 2);
}

TEST_F(ImporterTest, OldTextLayoutsAndTheirTimes) {
  // 12 cells: the 12th is ignored; 15 cells: the 15th is ignored. Cells are
  // stripped and empty ones left out.
  const auto twelve = file("twelve.csv",
                           "06/01/2024 12:30:00 AM,SN-1, 0.5012 ,25.0,300,ann,Sample,Capacitance,Standard,None,"
                           "note,x\r\n"
                           "06/01/2024 12:00:00 PM,SN-1,0.6,25.0,300,ann,Sample,Capacitance,Standard,None,,x\r\n"
                           "06/01/2024 01:05:09 pm,SN-1,0.7,25.0,300,ann,Sample,Capacitance,Standard,None,,x\n");
  ImportedTable t = OVimporter::importCSV(twelve);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_FALSE(t.headers);
  EXPECT_EQ(t.rows[0].keys(), (std::vector<std::string>{"Date Time", "Device", "Water Activity", "\xC2\xB0" "C",
                                                         "Test Time", "User", "Type", "Sensor", "Mode", "Event",
                                                         "Annotation"}));
  EXPECT_EQ(t.rows[0].at("Date Time"), CellValue(at(2024, 6, 1, 0, 30, 0)));  // 12:30 AM is hour 0
  EXPECT_EQ(t.rows[0].at("Water Activity"), CellValue("0.5012"));
  EXPECT_EQ(t.rows[1].at("Date Time"), CellValue(at(2024, 6, 1, 12, 0, 0)));  // 12 PM is noon
  EXPECT_FALSE(t.rows[1].contains("Annotation"));
  EXPECT_EQ(t.rows[2].at("Date Time"), CellValue(at(2024, 6, 1, 13, 5, 9)));

  const auto fifteen = file("fifteen.csv",
                            "12/31/2023 11:59:59 PM,SN-2,0.5,12.5,11.0,GAB,25.0,300,ann,Sample,Capacitance,"
                            "Standard,None,note,x\r\n");
  t = OVimporter::importCSV(fifteen);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0].at("Date Time"), CellValue(at(2023, 12, 31, 23, 59, 59)));
  EXPECT_EQ(t.rows[0].at("Ref M.C."), CellValue("11.0"));
  EXPECT_EQ(t.rows[0].at("Annotation"), CellValue("note"));

  EXPECT_EQ(refusal([&] { OVimporter::importCSV(file("eleven.csv", "a,b,c,d,e,f,g,h,i,j,k\r\n")); }),
            "Unable To Import File / Unknown Format for Imported CSV File, please re-export");

  // One malformed time fails the whole import: nothing is stored.
  auto db = store();
  for (const char* bad : {"06/01/2024 13:30:00 PM", "06/01/2024 00:30:00 AM", "06/01/2024 12:30:00",
                          "2024-06-01 12:30:00 AM", "06/31/2024 10:00:00 AM"}) {
    SCOPED_TRACE(bad);
    const auto path = file("bad.csv", "06/01/2024 10:00:00 AM,SN-1,0.5,25,300,u,t,s,m,e,a,x\r\n" + std::string(bad) +
                                          ",SN-1,0.5,25,300,u,t,s,m,e,a,x\r\n");
    EXPECT_NE(refusal([&] { Importer_OVDB(*db).ImportFileToDB(path); }).find("is not of the form"), std::string::npos);
    EXPECT_EQ(records(*db), 0);
  }
}

TEST_F(ImporterTest, CurrentTextLayoutReadsMonthsOfEveryLanguage) {
  // "févr." and "août" in Latin-1, as a French export of an older version wrote them.
  const auto path = file("fr.csv",
                         "Date Time,Device,Water Activity,Annotation\r\n"
                         "2024-f\xE9vr.-29 13:05:09,SN-1,0.5,\"dry, then \"\"wet\"\"\"\r\n"
                         "2024-ao\xFBt-01 00:00:00,SN-1,0.25,caf\xE9\r\n"
                         "2024-Mar-01 00:00:00,SN-1,,\r\n");
  const ImportedTable t = OVimporter::importFile(path);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0].at("Date Time"), CellValue(at(2024, 2, 29, 13, 5, 9)));
  EXPECT_EQ(t.rows[0].at("Annotation"), CellValue("dry, then \"wet\""));
  EXPECT_EQ(t.rows[1].at("Date Time"), CellValue(at(2024, 8, 1, 0, 0, 0)));
  EXPECT_EQ(t.rows[1].at("Annotation"), CellValue("caf\xC3\xA9"));
  EXPECT_FALSE(t.rows[2].contains("Water Activity"));

  const auto noDevice = file("nodevice.csv", "Date Time,Water Activity\r\n2024-Mar-01 00:00:00,0.5\r\n");
  EXPECT_EQ(refusal([&] { OVimporter::importFile(noDevice); }),
            "Unable To Import File / No Device Column Found! Unable to import");
}

TEST_F(ImporterTest, ExtensionsInAnyLetterCase) {
  const std::string body = "Date Time,Device\r\n2024-Mar-01 00:00:00,SN-1\r\n";
  for (const char* name : {"a.csv", "B.CSV", "c.Csv"}) EXPECT_EQ(OVimporter::importFile(file(name, body)).rows.size(), 1u);
  EXPECT_EQ(refusal([&] { OVimporter::importFile(file("d.txt", body)); }),
            "Unable To Import File / Unkown File Type, please import only *.csv, or *.xls files");
}

TEST_F(ImporterTest, HostileFilesAreRefusedWithNothingStored) {
  const std::string header = "Date Time,Device,Annotation\r\n";
  const std::string good = header + "2024-Mar-01 00:00:00,SN-1,a\r\n2024-Mar-01 00:01:00,SN-1,b\r\n";
  const auto xls = workbook("good.xls", json::array({json::array({"Date Time", "Device"}),
                                                     json::array({dateCell("2024-06-01 12:30:15"), "SN-1"})}));
  std::string xlsBytes;
  {
    std::ifstream in(xls, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    xlsBytes = s.str();
  }
  std::u16string wide = u"Date Time,Device\r\n2024-Mar-01 00:00:00,SN-1\r\n";
  const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);

  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"empty.csv", "", "Unknown Format"},
      {"empty.xls", "", "cannot be read as an Excel workbook"},
      {"cut.csv", good.substr(0, good.size() - 8), "may be cut short"},
      {"open-quote.csv", header + "2024-Mar-01 00:00:00,SN-1,\"never closed\r\n", "ends inside a quoted field"},
      {"cut.xls", xlsBytes.substr(0, xlsBytes.size() / 2), "cannot be read as an Excel workbook"},
      {"long.csv", header + "2024-Mar-01 00:00:00,SN-1," + std::string(orvath::kMaxImportLineBytes + 1, 'a') + "\r\n",
       "a record longer than"},
      {"utf16.csv", utf16, "is not text in Latin-1"},
      {"c1.csv", header + "2024-Mar-01 00:00:00,SN-1,\x9E" "ub\r\n", "the byte 0x9E is not text in Latin-1"},
      {"garbage.csv", header + "2024-Mar-01 00:00:00,SN-1,\"a\"b\r\n", "a character follows a closing quote"},
      {"badtime.csv", good + "yesterday,SN-1,c\r\n", "is not of the form"},
  };
  auto db = store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = file(c.name, c.bytes);
    const std::string said = refusal([&] { Importer_OVDB(*db).ImportFileToDB(path); });
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(records(*db), 0);
  }
  // A folder named like a file is not read.
  EXPECT_NE(refusal([&] { Importer_OVDB(*db).ImportFileToDB(folder); }), "not refused");
}

namespace {

// A workbook of `sheets` sheets of one cell each whose DIMENSIONS records claim
// the largest sheet, 65,536 rows by 256 columns: the XLS reader allocates every
// declared cell of every sheet as it opens the file, 3 GiB for twelve such
// sheets in 10 KB.
std::string hugeDeclaredWorkbook(int sheets) {
  vellkit::xls::Workbook book;
  for (int i = 0; i < sheets; ++i) book.addSheet("S" + std::to_string(i)).writeText(0, 0, "Date Time", vellkit::xls::CellFormat{});
  std::string stream = book.workbookStream();
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(stream[at]) | static_cast<unsigned char>(stream[at + 1]) << 8);
  };
  int patched = 0;
  for (std::size_t at = 0; at + 4 <= stream.size(); at += 4 + u16(at + 2)) {
    if (u16(at) != 0x0200 || u16(at + 2) != 14) continue;
    const unsigned char lastRow[4] = {0x00, 0x00, 0x01, 0x00}, lastColumn[2] = {0x00, 0x01};
    std::memcpy(&stream[at + 8], lastRow, 4);
    std::memcpy(&stream[at + 14], lastColumn, 2);
    ++patched;
  }
  EXPECT_EQ(patched, sheets);
  return vellkit::xls::compoundFileOf(stream);
}

}  // namespace

// The workbook reader runs in a process of its own: a workbook that makes it go
// beyond its memory, crash, hang, spin or say something that is not cells is
// refused with a message that says so, nothing is stored, and the next good
// workbook imports.
TEST_F(ImporterTest, WorkbookReaderFailuresAreRefusedAndTheNextWorkbookImports) {
  const std::string good = workbook("good.xls", json::array({json::array({"Date Time", "Device"}),
                                                             json::array({dateCell("2024-06-01 12:30:15"), "SN-1"})}));
  auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = file(name, "#!/bin/sh\n" + body + "\n");
    EXPECT_EQ(::chmod(path.c_str(), 0700), 0);
    return path;
  };
  const std::string hostile = file("huge.xls", hugeDeclaredWorkbook(12));
  // A stand-in reader under tight limits: a second of processor time, 4 KB of output.
  auto tight = [](const std::string& program, int deadlineMs = 20000) {
    orvath::WorkbookReader reader = realReader();
    reader.program = program;
    reader.cpuSeconds = 1;
    reader.deadline = std::chrono::milliseconds(deadlineMs);
    reader.maxOutputBytes = 4096;
    return reader;
  };
  auto withMemory = [](orvath::WorkbookReader reader, std::uint64_t bytes) {
    reader.memoryBytes = bytes;
    return reader;
  };
  struct Case {
    const char* name;
    orvath::WorkbookReader reader;
    std::string workbook;
    std::string says;
  } cases[] = {
      // A quarter of the shipped limit, which the reader reaches in a second (the
      // shipped one in six).
      {"memory", withMemory(realReader(), 256u << 20), hostile, "needed more than the 256 MB a workbook may take"},
      {"crash", tight(script("crash.sh", "kill -SEGV $$")), good,
       "The workbook reader stopped on '" + good + "' (signal 11)"},
      // Killed before its deadline, as the system does when memory runs out.
      {"killed", tight(script("killed.sh", "kill -KILL $$")), good,
       "The workbook reader was killed while it read '" + good + "' (signal 9)"},
      // The script sets the processor limit it is given, as the reader does.
      {"processor", tight(script("spin.sh", "ulimit -t \"$3\"; while :; do :; done")), good,
       "took longer than a workbook may take (1 s)"},
      {"clock", tight(script("hang.sh", "exec sleep 30"), 300), good, "took longer than a workbook may take (0.3 s)"},
      {"not cells", tight(script("garbage.sh", "printf 'D 0 1 1\\nE 0\\n'")), good,
       "cannot be read as an Excel workbook: the workbook reader's output is damaged at byte 0"},
      {"too many cells", tight(script("flood.sh", "head -c 5000 /dev/zero")), good,
       "holds more cells than an import takes"},
      {"missing", tight(folder + "/no-such-reader"), good, "The workbook reader cannot be started"},
      // By default the reader is the one beside the running program (here the
      // test program, which has none beside it), never one found on PATH.
      {"beside the program", orvath::WorkbookReader{}, good,
       std::string("cannot start ") + ORVATH_TEST_BINARY_DIR + "/" + orvath::kWorkbookReaderProgram + ":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = store(std::string(c.name) + ".db");
    OVimporter::setWorkbookReaderForTest(c.reader);
    const std::string said = refusal([&] { Importer_OVDB(*db).ImportFileToDB(c.workbook); });
    EXPECT_EQ(said.rfind("Import Error / ", 0), 0u) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(records(*db), 0);

    OVimporter::setWorkbookReaderForTest(realReader());
    EXPECT_EQ(Importer_OVDB(*db).ImportFileToDB(good).stored, 1u);
  }
}

// Columns are bounded: 20,000 columns x 50 rows (49 s when every cell searched the
// record built so far) are refused at the first record, as is a data record wider
// than the bound. At the bound every record keeps every cell in its column, and a
// name given twice keeps its first place and its last non-empty cell.
TEST_F(ImporterTest, TextColumnsAreBoundedAndEveryCellKept) {
  const std::size_t bound = orvath::kMaxImportColumns;
  auto table = [](std::size_t columns, std::size_t rows, std::size_t wideRow = 0) {
    std::string out = "Date Time,Device";
    for (std::size_t c = 2; c < columns; ++c) out += ",C" + std::to_string(c);
    out += "\r\n";
    for (std::size_t r = 1; r <= rows; ++r) {
      out += fmt::format("2024-Mar-01 00:{:02}:{:02},SN-1", r / 60, r % 60);
      for (std::size_t c = 2; c < columns + (r == wideRow ? 1 : 0); ++c) out += fmt::format(",{}.{}", r, c);
      out += "\r\n";
    }
    return out;
  };
  auto db = store();
  struct Refused {
    const char* name;
    std::string bytes;
    const char* says;
  } refused[] = {
      {"wide.csv", table(20000, 50), "line 1: more than 1024 columns"},
      {"bound-plus-one.csv", table(bound + 1, 2), "line 1: more than 1024 columns"},
      {"wide-record.csv", table(bound, 3, 2), "line 3: more than 1024 columns"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string said = refusal([&] { Importer_OVDB(*db).ImportFileToDB(file(c.name, c.bytes)); });
    EXPECT_NE(said.find(c.says), std::string::npos) << said.substr(0, 300);
    EXPECT_EQ(records(*db), 0);
  }

  const ImportedTable t = OVimporter::importCSV(file("bound.csv", table(bound, 50)));
  ASSERT_EQ(t.rows.size(), 50u);
  ASSERT_TRUE(t.headers);
  EXPECT_EQ(t.headers->size(), bound);
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    const EntryDict& row = t.rows[r];
    ASSERT_EQ(row.size(), bound);
    EXPECT_EQ(row.keys()[bound - 1], "C" + std::to_string(bound - 1));
    EXPECT_EQ(row.at("C" + std::to_string(bound - 1)), CellValue(fmt::format("{}.{}", r + 1, bound - 1)));
  }

  const ImportedTable twice = OVimporter::importCSV(
      file("twice.csv", "Date Time,Note,Device,Note\r\n2024-Mar-01 00:00:00,a,SN-1,b\r\n2024-Mar-01 00:00:01,a,SN-1,\r\n"
                        "2024-Mar-01 00:00:02,,SN-1,b\r\n"));
  ASSERT_EQ(twice.rows.size(), 3u);
  const std::vector<std::string> order{"Date Time", "Note", "Device"};
  const char* notes[] = {"b", "a", "b"};
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(twice.rows[r].keys(), order);
    EXPECT_EQ(twice.rows[r].at("Note"), CellValue(notes[r]));
  }
}

namespace {

// Imports the text file in an address space of what the process maps now and
// 96 MiB more (room for the file twice over), then ends the process: 0 when it
// gave `rows` records, 2 when the import failed.
[[noreturn]] void importInLittleMemory(const std::string& path, std::size_t rows) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (96u << 20);
  const rlimit limit{room, room};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  try {
    std::_Exit(OVimporter::importCSV(path).rows.size() == rows ? 0 : 1);
  } catch (...) {
    std::_Exit(2);
  }
}

}  // namespace

// 16 MB of commas: the reader holds one record at a time and an empty cell makes
// nothing, so the import runs in a small address space (holding every field of
// the file took 32 bytes a comma, 1 GiB for 33 MB).
TEST_F(ImporterTest, TextOfEmptyFieldsReadsInLittleMemory) {
  const std::size_t columns = orvath::kMaxImportColumns;
  std::string bytes = "Date Time,Device" + std::string(columns - 2, ',') + "\r\n";
  const std::string empty = std::string(columns - 1, ',') + "\r\n";
  std::size_t rows = 0;
  for (; bytes.size() < (16u << 20); ++rows) bytes += empty;
  const std::string path = file("commas.csv", bytes);
  bytes = std::string();
  EXPECT_EXIT(importInLittleMemory(path, rows), ::testing::ExitedWithCode(0), "");
}

// The text and spreadsheet exports of a real store, made in English and in
// Turkish (names and regional date format), import into a fresh store with the
// same times and values.
TEST_F(ImporterTest, ExportsRoundTripInEveryLanguage) {
  std::vector<std::string> dump;
  for (int i = 0; i < 30; ++i)
    dump.push_back(fmt::format("{},{},Ann,0,0.{:04},25.{},300,sample {}", i + 1, at(2024, 1 + i % 12, 10, i % 24, i, 7),
                               1000 + i * 37, i % 10, i));
  auto decoded = orvath::processDump_p11(dump, "SN-0042").entries;
  for (std::size_t i = 0; i < decoded.size(); i += 3) decoded[i].set("Annotation", std::string("dry, then \"wet\""));
  // Texts a spreadsheet would run as formulas go out with an apostrophe and come
  // back without it; a text with an apostrophe of its own keeps it; numbers below
  // zero are numbers.
  const char* formulas[] = {"=1+2", "+SUM(A1:A9)", "-2+3", "@SUM(A1)", "'quoted'", "-", "=HYPERLINK(\"x\",\"y\")"};
  for (std::size_t i = 1, f = 0; i < decoded.size() && f < std::size(formulas); i += 3, ++f)
    decoded[i].set("Annotation", std::string(formulas[f]));
  decoded[2].set("\xC2\xB0" "C", -28.5);
  decoded[5].set("\xC2\xB0" "C", std::string("-0.25"));

  for (const char* language : {"en", "tr"}) {
    SCOPED_TRACE(language);
    vellkit::setCalendarLanguage(language);
    const std::string previous = std::setlocale(LC_TIME, nullptr);
    ASSERT_TRUE(std::setlocale(LC_TIME, language == std::string("tr") ? "tr_TR.UTF-8" : "en_US.UTF-8"));
    auto source = store(std::string("source-") + language + ".db");
    source->insertEntries(decoded);
    source->commit();
    const auto expected = contents(*source);
    ASSERT_EQ(expected.size(), 30u);
    const auto table = orvath::exportOfRecords(source->GetMeasurementMatrix().first, source->GetColumnInfoTuples());
    const std::string csv = folder + "/export-" + language + ".csv";
    const std::string xls = folder + "/export-" + language + ".xls";
    orvath::writeRecordsCsv(csv, table.labels, table.rows);
    vellkit::BuildExcelFile(xls, {orvath::reportSheet(table)});
    std::setlocale(LC_TIME, previous.c_str());

    for (const std::string& path : {csv, xls}) {
      SCOPED_TRACE(path);
      auto target = store(path.substr(folder.size() + 1) + ".db");
      const auto result = Importer_OVDB(*target).ImportFileToDB(path);
      EXPECT_EQ(result.stored, 30u);
      const auto got = contents(*target);
      ASSERT_EQ(got.size(), expected.size());
      for (const auto& [key, cells] : expected) {
        ASSERT_TRUE(got.count(key)) << key.first;
        const auto& back = got.at(key);
        EXPECT_EQ(back.size(), cells.size());
        for (const auto& [name, text] : cells) {
          SCOPED_TRACE(name);
          ASSERT_TRUE(back.count(name));
          // The workbook gives numbers back as numbers: "300" may read as "300.0".
          const auto a = vellkit::numtext::parseReal(text), b = vellkit::numtext::parseReal(back.at(name));
          if (a && b)
            EXPECT_DOUBLE_EQ(*a, *b);
          else
            EXPECT_EQ(back.at(name), text);
        }
      }
    }
  }
}

namespace {

// Imports the text file into a fresh store in an address space of what the
// process maps now and `room` more, then ends the process: 0 when it stored
// `rows` records, 1 when it stored another number, 2 when the import failed.
[[noreturn]] void importIntoStoreInLittleMemory(const std::string& path, const std::string& storePath,
                                                std::size_t rows, rlim_t room) {
  auto previous = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  (void)previous;
  auto db = std::make_unique<OrvathDatabase>(storePath);
  db->GetColMap();
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + room;
  const rlimit bound{limit, limit};
  if (::setrlimit(RLIMIT_AS, &bound) != 0) std::_Exit(3);
  try {
    std::_Exit(Importer_OVDB(*db).ImportFileToDB(path).stored == rows ? 0 : 1);
  } catch (...) {
    std::_Exit(2);
  }
}

}  // namespace

// Records go into the store as they are read: an export of 24 MB imports in an
// address space of three times the file (holding every record first took 35
// times, 883 MiB for 24.8 MB).
TEST_F(ImporterTest, TextExportImportsIntoTheStoreInThreeTimesItsSize) {
  std::string bytes = "Date Time,Device,Water Activity,\xB0" "C,Test Time,User,Type,Sensor,Mode,Event,Annotation\r\n";
  std::size_t rows = 0;
  for (; bytes.size() < (24u << 20); ++rows)
    bytes += fmt::format("{}-Mar-{:02} {:02}:{:02}:{:02},SN-{},0.{:04},25.{},300,lab user,Sample,Capacitance,Standard,"
                         "None,sample {} of the batch\r\n",
                         2000 + rows / (31 * 86400), 1 + rows / 86400 % 31, rows / 3600 % 24, rows / 60 % 60,
                         rows % 60, 1 + rows % 3, 1000 + rows % 9000, rows % 10, rows);
  const std::string path = file("export.csv", bytes);
  const rlim_t room = 3 * rlim_t(bytes.size());
  bytes = std::string();
  EXPECT_EXIT(importIntoStoreInLittleMemory(path, folder + "/little.db", rows, room), ::testing::ExitedWithCode(0), "");
  // The process ended: the store it left holds every record, once.
  auto db = store("little.db");
  EXPECT_EQ(records(*db), std::int64_t(rows));
}

// The end of the session (SIGTERM) while the file is counted or its records are
// stored ends the run within seconds, normally, with the store as it was before
// the import: a run of its own in a child process, which the parent signals once
// the stage's first status is shown.
TEST_F(ImporterTest, TheSessionEndDuringTheImportEndsTheRunWithTheStoreAsBefore) {
  const std::string header = "Date Time,Device,Water Activity,Annotation\r\n";
  {
    auto db = store();
    ASSERT_EQ(Importer_OVDB(*db).ImportFileToDB(file("first.csv", header + "2020-Jan-02 10:00:00,SN-1,0.5,kept\r\n")).stored,
              1u);
  }
  std::string bytes = header;
  for (int r = 0; r < 100000; ++r)
    bytes += fmt::format("2021-Feb-{:02} {:02}:{:02}:{:02},SN-2,0.{:04},row {}\r\n", 1 + r / 86400, r / 3600 % 24,
                         r / 60 % 60, r % 60, r % 10000, r);
  const std::string path = file("large.csv", bytes);
  const auto before = contents(*store());
  struct Case {
    const char* what;
    int stage;  // of the status after which the end comes
  } cases[] = {{"counting", 0}, {"storing", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = testsupport::endSessionDuring([&](const std::function<void()>& begun) {
      auto db = store();
      Importer_OVDB importer(*db, [&](std::size_t, std::size_t, int stage) {
        if (stage == c.stage) begun();
      });
      importer.ImportFileToDB(path);
    });
    EXPECT_TRUE(run.begun) << "the stage began";
    EXPECT_TRUE(run.endedInTime) << "the run ended within seconds";
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << "the end of the session is a normal end";
    EXPECT_EQ(contents(*store()), before);
  }
}

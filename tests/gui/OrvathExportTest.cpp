// Table exports and the table import of the water-activity window under Xvfb, over
// a real plain store: the save dialog's chosen type decides the writer and the
// file's extension, the hidden-column warning, the written files read back with
// Python's csv module, xlrd and pdftotext, and the import of what was exported.
#include "Orvath.h"
#include "gui/OrvathGUI.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>
#include <wx/filedlg.h>
#include <wx/timer.h>

#include "model/Importer.h"
#include "model/OrvathDatabase.h"
#include "support/CalvaneModel.h"
#include "support/SeedRecords.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/ProgramHooks.h"
#include "support/gui/UiDriver.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/GuiHooks.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/Bus.h"

using namespace orvath;
using nlohmann::json;
using testsupport::ModalAnswers;
using vellkit::CellValue;
using vellkit::EntryDict;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFeb = 413251200;  // 2013-Feb-04 00:00:00

// The compliance edition's controller over the same window, for the report type.
class ComplianceOrvath : public Orvath {
 public:
  ComplianceOrvath() : Orvath(Edition::Compliance) {}
};

struct Window {
  explicit Window(std::unique_ptr<Orvath> controller, int records, const std::string& folder) : dt(std::move(controller)) {
    const std::string store = (fs::path(vellkit::makeDataDir(dt->long_name)) / "orvath.db").string();
    fs::remove(store);
    {
      OrvathDatabase db(store);
      testsupport::seedStore(db, testsupport::hourlyRecords(records, [](int i, std::int64_t time) {
        return testsupport::measurementRecord(time, "SN1", fmt::format("{:.4f}", 0.3 + 0.01 * i),
                                              {{"Annotation", std::string(i == 0 ? "dry, then \"wet\"" : "plain")}});
      }, kFeb));
    }
    dt->initBaseEdition();
    win = dt->orvathWindow();
    if (win) {
      EXPECT_TRUE(testsupport::waitShown(win)) << "the window is shown";
    }
    dir = folder;
  }
  ~Window() {
    if (win) testsupport::destroyAndWait(win);
    dt.reset();
  }
  std::unique_ptr<Orvath> dt;
  OrvathGUI* win = nullptr;
  std::string dir;
};


// Exports four records from a window of their own as the chosen type (0 the
// workbook, 1 the text file).
void exportFourRecords(const std::string& dir, const std::string& path, int type) {
  Window w(std::make_unique<Orvath>(), 4, dir);
  ASSERT_NE(w.win, nullptr);
  ModalAnswers answers;
  answers.answerFile(path, type);
  answers.answer(wxID_OK);
  w.win->OnExport();
}

json pythonCsv(const std::string& path) {
  const std::string script =
      "import csv,json,sys\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
      "    print(json.dumps({'rows': list(csv.reader(f)), 'crlf': raw.count(b'\\r\\n'), 'lf': raw.count(b'\\n')}))\n";
  const auto r = testsupport::runCommand("/usr/bin/python3 -c " + testsupport::shellQuote(script) + " " +
                                         testsupport::shellQuote(path) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.status == 0 ? json::parse(r.output) : json::object();
}

std::string head(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

// The type chosen in the dialog decides the writer; the name gets that type's
// extension unless it has it already (in any letter case).
TEST(OrvathExport, ChosenTypeDecidesTheWriterAndTheExtension) {
  const std::string dir = testsupport::makeTestFolder("orvath-export-types");
  Window w(std::make_unique<Orvath>(), 3, dir);
  ASSERT_NE(w.win, nullptr);
  struct Case {
    const char* typed;
    int type;
    const char* written;
    const char* magic;
  } cases[] = {
      {"data.CSV", 1, "data.CSV", "Date Time,"},
      {"table", 1, "table.csv", "Date Time,"},
      {"report.csv", 0, "report.csv.xls", "\xD0\xCF\x11\xE0"},  // an OLE2 workbook
      {"sheet", 0, "sheet.xls", "\xD0\xCF\x11\xE0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ModalAnswers answers;
    answers.answerFile(w.dir + "/" + c.typed, c.type);
    answers.answer(wxID_OK);
    w.win->OnExport();  // the "export" tool
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[1].title, "Export Successful");
    EXPECT_EQ(answers.shown()[1].message, "Export to " + w.dir + "/" + c.written + " completed successfully!");
    EXPECT_EQ(head(w.dir + "/" + c.written, std::string(c.magic).size()), c.magic);
  }
  const json csv = pythonCsv(w.dir + "/table.csv");
  ASSERT_EQ(csv["rows"].size(), 4u);
  EXPECT_EQ(csv["crlf"], 4);
  EXPECT_EQ(csv["lf"], 4);
  const auto& header = csv["rows"][0];
  const auto column = [&](const std::string& name) {
    return std::size_t(std::find(header.begin(), header.end(), name) - header.begin());
  };
  EXPECT_EQ(csv["rows"][1][column("Date Time")], "2013-Feb-04 00:00:00");
  EXPECT_EQ(csv["rows"][1][column("Annotation")], "dry, then \"wet\"");
  EXPECT_NE(head(w.dir + "/table.csv", 4096).find("\"dry, then \"\"wet\"\"\""), std::string::npos);
}

// "report.PDF" and "report" chosen as "Part 11 Report" both give the signed PDF.
TEST(OrvathExport, ComplianceReportTypeWritesThePdf) {
  const std::string dir = testsupport::makeTestFolder("orvath-export-pdf");
  Window w(std::make_unique<ComplianceOrvath>(), 3, dir);
  ASSERT_NE(w.win, nullptr);
  for (const auto& [typed, written] : std::vector<std::pair<std::string, std::string>>{
           {"report.PDF", "report.PDF"}, {"report", "report.pdf"}}) {
    SCOPED_TRACE(typed);
    ModalAnswers answers;
    answers.answerFile(w.dir + "/" + typed, 0);
    w.win->OnExport();
    ASSERT_GE(answers.shown().size(), 1u);
    const auto text = testsupport::runCommand("pdftotext -layout " + testsupport::shellQuote(w.dir + "/" + written) + " -");
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.output.find("Printed By"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("SN1"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(w.dir + "/report.PDF.xls"));
}

// Exporting with "Date Time" or "Device" hidden asks first; No writes nothing.
TEST(OrvathExport, HiddenKeyColumnAsksBeforeExporting) {
  const std::string dir = testsupport::makeTestFolder("orvath-export-hidden");
  Window w(std::make_unique<Orvath>(), 2, dir);
  ASSERT_NE(w.win, nullptr);
  w.dt->db->HideColumnByName("Device");
  w.dt->db->commit();
  w.dt->updateEntries();
  ModalAnswers answers;
  answers.answer(wxID_NO);
  w.win->OnExport();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Export Warning");
  EXPECT_EQ(answers.shown()[0].message,
            "Device Column Hidden\n\nWarning:\n        you are attempting to export a table with the Device column "
            "hidden.\n\n       You will NOT be able to import this table into Orvath \n       unless BOTH  the Date "
            "Time  AND the Device columns are visible\n\n Are you sure you wish to export this file?");
  EXPECT_NE(answers.shown()[0].style & wxICON_WARNING, 0);

  // Yes goes on: the file is written without the hidden column.
  answers.whileShown([&](wxDialog& d) {
    testsupport::snapshot(&d, "orvath-export-warning");
    d.EndModal(wxID_YES);
  });
  answers.answerFile(w.dir + "/nodevice", 1);
  answers.answer(wxID_OK);
  w.win->OnExport();
  const json csv = pythonCsv(w.dir + "/nodevice.csv");
  ASSERT_EQ(csv["rows"].size(), 3u);
  EXPECT_EQ(std::count(csv["rows"][0].begin(), csv["rows"][0].end(), "Device"), 0);
}

TEST(OrvathExport, EmptyTableHasNothingToExport) {
  Window w(std::make_unique<Orvath>(), 0, testsupport::makeTestFolder("orvath-export-empty"));
  ASSERT_NE(w.win, nullptr);
  ModalAnswers answers;
  answers.answer(wxID_OK);
  w.win->OnExport();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Nothing to export");
  EXPECT_EQ(answers.shown()[0].message, "No data is loaded to export!");
}

// The export's text file imports into another store with the same records; a
// name that is neither "xls" nor "csv" is refused before anything is read.
TEST(OrvathExport, ImportReadsBackWhatTheExportWrote) {
  const std::string dir = testsupport::makeTestFolder("orvath-import");
  std::string exported = dir + "/records.CSV";
  exportFourRecords(dir, exported, 1);
  ASSERT_TRUE(fs::exists(exported));
  Window w(std::make_unique<Orvath>(), 0, dir);
  ASSERT_NE(w.win, nullptr);
  ModalAnswers answers;
  std::ofstream(dir + "/notes.txt") << "Date Time,Device\r\n";
  answers.answerFile(dir + "/notes.txt");
  answers.answer(wxID_OK);
  w.dt->importTable();
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.shown()[1].title, "Unknown File Type txt");
  EXPECT_EQ(answers.shown()[1].message, "Orvath can only import files that have been exported as either a csv or xls file");

  answers.answerFile(exported);
  w.dt->importTable();
  EXPECT_EQ(answers.shown()[2].title, "Choose a file to import");
  EXPECT_EQ(answers.pending(), 0u);
  ASSERT_TRUE(w.dt->records.loaded());
  ASSERT_EQ(w.dt->records.size(), 4u);
  EXPECT_EQ(w.win->grid->GetNumberRows(), 4);
  EXPECT_EQ(w.dt->records.records().front().vellsec, kFeb);
}

// The window's import of the export's own workbook goes through the workbook
// reader program; a workbook that crashes the reader is an error box saying so,
// nothing is imported, and the window imports the next workbook.
TEST(OrvathExport, WorkbookThatCrashesTheReaderIsAnErrorBoxAndTheNextImports) {
  const std::string dir = testsupport::makeTestFolder("orvath-import-xls");
  const std::string exported = dir + "/records.xls";
  exportFourRecords(dir, exported, 0);
  ASSERT_TRUE(fs::exists(exported));
  WorkbookReader real;
  real.program = std::string(ORVATH_BUILD_DIR) + "/" + kWorkbookReaderProgram;
  WorkbookReader crashing = real;
  crashing.program = dir + "/crash.sh";
  std::ofstream(crashing.program) << "#!/bin/sh\nkill -SEGV $$\n";
  ASSERT_EQ(::chmod(crashing.program.c_str(), 0700), 0);
  struct ResetReader {
    ~ResetReader() { OVimporter::setWorkbookReaderForTest({}); }
  } reset;

  Window w(std::make_unique<Orvath>(), 0, dir);
  ASSERT_NE(w.win, nullptr);
  ModalAnswers answers;
  OVimporter::setWorkbookReaderForTest(crashing);
  answers.answerFile(exported);
  answers.answer(wxID_OK);
  w.dt->importTable();
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.shown()[1].title, "Import Error");
  std::string said = answers.shown()[1].message;  // as the box wraps it
  std::replace(said.begin(), said.end(), '\n', ' ');
  EXPECT_EQ(said, "The workbook reader stopped on '" + exported +
                      "' (signal 11); the file is damaged or not a workbook, and nothing was imported");
  EXPECT_EQ(w.dt->records.size(), 0u);
  EXPECT_EQ(w.win->grid->GetNumberRows(), 0);

  OVimporter::setWorkbookReaderForTest(real);
  answers.answerFile(exported);
  w.dt->importTable();
  EXPECT_EQ(answers.pending(), 0u);
  ASSERT_EQ(answers.shown().size(), 3u);
  ASSERT_EQ(w.dt->records.size(), 4u);
  EXPECT_EQ(w.win->grid->GetNumberRows(), 4);
  EXPECT_EQ(w.dt->records.records().front().vellsec, kFeb);
}

namespace {

// What the window showed while an import ran: a timer started before it fires
// during it when the window's events run (the window repaints and answers), and
// each time looks at the status bar and whether the window takes input.
struct LooksDuringImport {
  explicit LooksDuringImport(OrvathGUI* win) {
    timer.Bind(wxEVT_TIMER, [this, win](wxTimerEvent&) {
      statuses.push_back(vellkit::fromWx(win->sb()->GetStatusText(0)));
      if (win->IsThisEnabled()) ++enabledLooks;
    });
    timer.Start(10);
  }
  void stop() { timer.Stop(); }
  bool showed(const std::string& start) const {
    return std::any_of(statuses.begin(), statuses.end(), [&](const std::string& s) { return s.rfind(start, 0) == 0; });
  }
  wxTimer timer;
  std::vector<std::string> statuses;
  int enabledLooks = 0;
};

}  // namespace

// A long import keeps the window painting: records are stored as they are read,
// the status shows their count going up, and the window takes no other command
// meanwhile; a workbook's reader that takes its time leaves the window answering.
TEST(OrvathExport, ImportsLetTheWindowPaintAndShowTheirProgress) {
  const std::string dir = testsupport::makeTestFolder("orvath-import-long");
  const std::string csv = dir + "/long.csv";
  {
    std::ofstream out(csv, std::ios::binary);
    out << "Date Time,Device,Water Activity,Annotation\r\n";
    for (int r = 0; r < 30000; ++r)
      out << fmt::format("2024-Mar-{:02} {:02}:{:02}:{:02},SN-{},0.{:04},sample {}\r\n", 1 + r / 86400, r / 3600 % 24,
                         r / 60 % 60, r % 60, 1 + r % 2, 1000 + r % 9000, r);
  }
  // The workbook export of a window of its own, made before this test's window.
  const std::string xls = dir + "/records.xls";
  exportFourRecords(dir, xls, 0);
  // The program's hooks: long work lets the window's events run through them.
  vellkit::installGuiHooks();
  struct RemoveHooks {
    ~RemoveHooks() { vellkit::removeGuiHooks(); }
  } removeHooks;
  Window w(std::make_unique<Orvath>(), 0, dir);
  ASSERT_NE(w.win, nullptr);
  {
    LooksDuringImport looks(w.win);
    w.dt->doImport(csv);
    looks.stop();
    EXPECT_FALSE(looks.statuses.empty()) << "no event ran during the import";
    EXPECT_TRUE(looks.showed("Status:  Inserting Records ")) << ::testing::PrintToString(looks.statuses);
    EXPECT_EQ(looks.enabledLooks, 0);
  }
  EXPECT_EQ(w.dt->records.size(), 30000u);
  EXPECT_TRUE(w.win->IsThisEnabled());
  // The axes of the imported columns are committed to the file (off the
  // window's thread, while its events ran): another connection reads them.
  EXPECT_FALSE(w.dt->db->db().inTransaction());
  {
    SQLite::Database other(w.dt->db->filename(), SQLite::OPEN_READONLY);
    EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM numericaxes WHERE name = 'Water Activity'").getInt(), 1);
  }

  // The workbook through a reader that waits before it reads.
  WorkbookReader slow;
  slow.program = dir + "/slow.sh";
  std::ofstream(slow.program) << "#!/bin/sh\nsleep 1\nexec '" << ORVATH_BUILD_DIR << "/" << kWorkbookReaderProgram
                              << "' \"$@\"\n";
  ASSERT_EQ(::chmod(slow.program.c_str(), 0700), 0);
  struct ResetReader {
    ~ResetReader() { OVimporter::setWorkbookReaderForTest({}); }
  } reset;
  OVimporter::setWorkbookReaderForTest(slow);
  LooksDuringImport looks(w.win);
  w.dt->doImport(xls);
  looks.stop();
  EXPECT_GE(looks.statuses.size(), 2u) << "the window did not answer while the reader worked";
  EXPECT_EQ(looks.enabledLooks, 0);
  EXPECT_EQ(w.dt->records.size(), 30004u);
}

// A file that a second start hands over while an import stores its records is
// opened once the import is over, not from the window's events that the import
// lets run: the import holds the tool bar's lock, as a download does, and the
// queued file waits for it.
namespace {

/// A text file of `rows` records of one device, a second apart.
std::string recordsCsv(const std::string& dir, int rows) {
  const std::string csv = dir + "/records.csv";
  std::ofstream out(csv, std::ios::binary);
  out << "Date Time,Device,Water Activity\r\n";
  for (int r = 0; r < rows; ++r)
    out << fmt::format("2024-Mar-{:02} {:02}:{:02}:{:02},SN-1,0.{:04}\r\n", 1 + r / 86400, r / 3600 % 24,
                       r / 60 % 60, r % 60, 1000 + r % 9000);
  return csv;
}

}  // namespace

TEST(OrvathExport, AFileHandedOverDuringAnImportOpensAfterIt) {
  const std::string dir = testsupport::makeTestFolder("orvath-import-handover");
  const std::string csv = recordsCsv(dir, 20000);
  const testsupport::ProgramHooks hooks;
  Window w(std::make_unique<Orvath>(), 0, dir);
  ASSERT_NE(w.win, nullptr);
  // The hand-over, from the window's events once the import runs.
  const std::string handed = dir + "/handed-over.ksr";
  bool handedOver = false;
  wxTimer handOver;
  handOver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    handedOver = true;
    vellkit::bus().publish("OpenFile", handed);
  });
  handOver.StartOnce(1);
  ModalAnswers answers;
  answers.answer(wxID_OK);  // the open's failure: there is no such test file
  w.dt->doImport(csv);
  ASSERT_TRUE(handedOver) << "no event ran during the import";
  EXPECT_TRUE(answers.shown().empty()) << "the file was opened inside the import";
  EXPECT_EQ(w.dt->records.size(), 20000u);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !answers.shown().empty(); })) << "the file is opened afterwards";
  EXPECT_EQ(answers.shown()[0].title, "open Failed");
  EXPECT_TRUE(w.dt->importQueue.empty());
  EXPECT_TRUE(w.win->tryButtonLock()) << "the lock is free after the import";
  w.win->releaseButtonLock();
}

// A meter lost while an import stores its records is told and dropped at once,
// and the window stays disabled until the import is over: the lost link's
// "Ready" would hand the window's commands (the archive key, a cell edit) the
// store in the middle of the import.
TEST(OrvathExport, AMeterLostDuringAnImportLeavesTheWindowDisabledUntilItEnds) {
  const std::string dir = testsupport::makeTestFolder("orvath-import-lost");
  const std::string csv = recordsCsv(dir, 100000);
  const testsupport::ProgramHooks hooks;
  Window w(std::make_unique<Orvath>(), 0, dir);
  ASSERT_NE(w.win, nullptr);
  testsupport::LinkRig rig(std::make_shared<sim::CalvaneModel>());
  w.dt->comm = rig.link<vellkit::SerialCommCalvane>();
  rig.configure([](sim::MeterModel& m) { m.silent = true; });
  ModalAnswers answers;
  answers.answer(wxID_OK);  // "Connection Lost"
  LooksDuringImport looks(w.win);
  // The keep-alive's first ping comes almost at once and finds no meter.
  w.dt->comm->startTimer();
  w.dt->doImport(csv);
  looks.stop();
  ASSERT_EQ(answers.shown().size(), 1u) << "the lost meter was not told during the import";
  EXPECT_EQ(answers.shown()[0].title, "Connection Lost");
  EXPECT_FALSE(w.dt->comm);
  EXPECT_EQ(looks.enabledLooks, 0) << "the window took commands during the import";
  EXPECT_EQ(w.dt->records.size(), 100000u);
  EXPECT_TRUE(w.win->IsThisEnabled());
}

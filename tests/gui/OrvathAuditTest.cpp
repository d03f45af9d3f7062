// Audit reports reached as a user reaches them: a right click on a cell of the
// compliance edition's grid opens the audit menu, a key choice opens the "Audit
// Report" of the shown records, and no report file is left once it closes; the
// base edition's grid opens no menu.
#include "Orvath.h"
#include "Orvath4Part11.h"
#include "gui/AuditFrame.h"
#include "gui/OrvathGUI.h"

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/grid.h>
#include <wx/uiaction.h>

#include "model/OrvathDatabase.h"
#include "model/OrvathDatabaseP11.h"
#include "platform/AccountDirectory.h"
#include "platform/EventReporter.h"
#include "support/SeedRecords.h"
#include "support/Shell.h"
#include "support/gui/AuditReportFiles.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/security/VellCrypto.h"

using namespace orvath;
using vellkit::CellValue;
using vellkit::EntryDict;
namespace fs = std::filesystem;

namespace {

CellValue text(const std::string& s) { return CellValue(s); }

EntryDict measurement(std::int64_t time, const std::string& device, const std::string& aw) {
  return testsupport::measurementRecord(time, device, text(aw),
                                        {{"\xC2\xB0" "C", text("25.0")}, {"User", text("Admin")}, {"Annotation", text("")}});
}

/// Three downloaded records, one of SN2, the one at 411526800 with a calibration;
/// with `filtered` a stored filter shows SN1 only.
void seedRecords(OrvathDatabase& db, bool filtered) {
  db.GetColMap();
  ExtraImportedData extra;
  extra.cal_times.push_back({"SN1", "411526800", "0.650", "0.661", "DEVICE USER", "Device Calibration"});
  ASSERT_EQ(db.storeDownload({measurement(411523200, "SN1", "0.600"), measurement(411526800, "SN1", "0.650"),
                              measurement(411530400, "SN2", "0.700")},
                             extra, "SN1", std::nullopt),
            0);
  if (filtered) db.insertFilters({{"Device", "is", "SN1", "text", 0}});
  db.commit();
  db.close();
}

/// The base edition's store with the three records.
void seedStore(bool filtered) {
  const std::string path = (fs::path(vellkit::makeDataDir("Orvath")) / "orvath.db").string();
  fs::remove(path);
  OrvathDatabase db(path);
  seedRecords(db, filtered);
}

/// The base edition started over the seeded store, its window shown.
std::unique_ptr<Orvath> startedBaseEdition() {
  auto dt = std::make_unique<Orvath>();
  dt->initBaseEdition();
  if (OrvathGUI* win = dt->orvathWindow()) testsupport::showAndSettle(win);
  return dt;
}

/// The base edition started over the seeded store; its window goes with the test.
struct ShownWindow {
  std::unique_ptr<Orvath> dt;
  OrvathGUI* win = nullptr;
  ShownWindow() {
    seedStore(false);
    dt = startedBaseEdition();
    win = dt->orvathWindow();
  }
  vellkit::CustomGrid* grid() const { return win ? win->tablePane->grid : nullptr; }
  ~ShownWindow() {
    if (win) testsupport::destroyAndWait(win);
    dt.reset();
  }
};

/// The compliance edition started by its administrator "alice" over an encrypted
/// store with the three records; its window goes with the test.
struct ShownComplianceWindow {
  std::unique_ptr<Orvath4Part11> dt;
  OrvathGUI* win = nullptr;
  std::string dir = vellkit::makeDataDir("Orvath4Part11");
  explicit ShownComplianceWindow(bool filtered) {
    auto accounts = std::make_unique<vellkit::FakeAccountDirectory>();
    accounts->current = "alice";
    accounts->accounts["alice"] = {{"lab"}, "pw"};
    vellkit::setAccountDirectoryForTest(std::move(accounts));
    vellkit::setEventReporterForTest(std::make_unique<vellkit::RecordingEventReporter>());
    clearDataFolder();
    vellkit::SaveFirstSecret("Orvath4Part11");
    auto r = OrvathDatabaseP11::openStore(dir + "/orvath.db", true, "orvath.sql", "Orvath4Part11");
    EXPECT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
    if (!r.db) return;
    r.db->ManageUsers({{}, {"alice"}});
    seedRecords(*r.db, filtered);
    dt = std::make_unique<Orvath4Part11>();
    dt->ui.reverifyIdentity = [] { return true; };
    dt->softwareUpdateCheck = [](vellkit::MainGUI&) {};
    dt->initComplianceEdition();
    win = dt->orvathWindow();
    if (win) testsupport::showAndSettle(win);
  }
  ~ShownComplianceWindow() {
    if (win) testsupport::destroyAndWait(win);
    dt.reset();
    // Later tests of the program find the compliance edition's folder as new.
    clearDataFolder();
    vellkit::setEventReporterForTest(nullptr);
    vellkit::setAccountDirectoryForTest(nullptr);
  }
  void clearDataFolder() const {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  }
};

/// Right-clicks the grid cell (row, col) as a user does; `keys` are pressed once
/// the menu is open. True when a menu opened.
bool rightClickCell(vellkit::CustomGrid* grid, int row, int col, const std::vector<int>& keys) {
  bool clicked = false;
  testsupport::KeysForNextMenu menu(keys);
  // Bound last, so it runs before the program's own handler and sees every click.
  auto onClick = [&clicked, grid](wxGridEvent& e) {
    e.Skip();
    grid->CallAfter([&clicked] { clicked = true; });
  };
  grid->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, onClick);
  wxRect cell = grid->CellToRect(row, col);
  const wxPoint at = grid->CalcScrolledPosition(cell.GetPosition()) + wxPoint(cell.width / 2, cell.height / 2);
  testsupport::pointAt(grid->GetGridWindow(), at);
  wxUIActionSimulator().MouseClick(wxMOUSE_BTN_RIGHT);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return clicked; })) << "the click reached the grid";
  testsupport::settleEvents();
  grid->Unbind(wxEVT_GRID_CELL_RIGHT_CLICK, onClick);
  return menu.pressed();
}

/// The grid cell that shows the calibrated record's water activity.
std::pair<int, int> calibratedCell(vellkit::CustomGrid* grid) {
  for (int r = 0; r < grid->GetNumberRows(); ++r)
    for (int k = 1; k < grid->GetNumberCols(); ++k)
      if (vellkit::fromWx(grid->GetCellValue(r, k)) == "0.6500") return {r, k};
  return {-1, -1};
}

TEST(OrvathAudit, RightClickOnACellOpensTheChosenReportOfTheShownRecords) {
  struct Case {
    const char* what;
    bool filtered;
    std::vector<int> keys;  ///< pressed in the audit menu
    std::vector<std::string> shown, absent;
  };
  const std::vector<Case> cases = {
      {"value history of a calibrated record", false,
       {WXK_DOWN, WXK_DOWN, WXK_RETURN},
       {"Water Activity=0.650", "Device Calibration", "From Device: SN1"},
       {"0.600", "SN2"}},
      {"document history of a filtered table", true,
       {WXK_DOWN, WXK_DOWN, WXK_DOWN, WXK_RETURN},
       {"Water Activity=0.600", "Water Activity=0.650", "Device Calibration"},
       {"0.700", "SN2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShownComplianceWindow shown(c.filtered);
    OrvathGUI* win = shown.win;
    ASSERT_NE(win, nullptr);
    vellkit::CustomGrid* grid = win->tablePane->grid;
    ASSERT_EQ(grid->GetNumberRows(), c.filtered ? 2 : 3);

    const auto [row, col] = calibratedCell(grid);
    ASSERT_GE(row, 0);
    ASSERT_EQ(vellkit::fromWx(grid->GetColLabelValue(col)), "Water Activity");

    testsupport::ModalAnswers answers;
    std::string reportText, reportFile;
    answers.whileShown([&](wxDialog& d) {
      auto& frame = static_cast<AuditFrame&>(d);
      reportFile = frame.panel()->reportFile();
      reportText = vellkit::fromWx(frame.panel()->ToText());
      ASSERT_TRUE(testsupport::waitShown(&frame)) << "the report is shown";
      testsupport::snapshot(&frame, c.filtered ? "audit-document-history" : "audit-value-history");
      testsupport::clickAt(frame.okButton(), wxPoint(5, 5));
    });
    EXPECT_TRUE(rightClickCell(grid, row, col, c.keys));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !answers.shown().empty() && !reportText.empty(); }))
        << "the report opens";
    testsupport::settleEvents();

    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Audit Report");
    for (const auto& s : c.shown) EXPECT_NE(reportText.find(s), std::string::npos) << s << "\n" << reportText;
    for (const auto& s : c.absent) EXPECT_EQ(reportText.find(s), std::string::npos) << s << "\n" << reportText;
    EXPECT_FALSE(reportFile.empty());
    EXPECT_FALSE(fs::exists(reportFile));
    EXPECT_TRUE(testsupport::auditReportFiles().empty());
  }
}

// The base edition keeps no audit menu: a right click on a cell opens nothing.
TEST(OrvathAudit, TheBaseEditionOpensNoAuditMenu) {
  ShownWindow shown;
  vellkit::CustomGrid* grid = shown.grid();
  ASSERT_NE(grid, nullptr);
  const auto [row, col] = calibratedCell(grid);
  ASSERT_GE(row, 0);
  testsupport::ModalAnswers answers;  // a report would fail the test
  EXPECT_FALSE(rightClickCell(grid, row, col, {WXK_ESCAPE}));
  EXPECT_TRUE(answers.shown().empty());
}

/// What another program pastes from an X selection, read by xclip while this
/// program's event loop runs to answer xclip's request.
std::string pasted(const char* selection) {
  auto reading = std::async(std::launch::async, [selection] {
    return testsupport::runCommand(std::string("xclip -o -selection ") + selection + " 2>/dev/null").output;
  });
  EXPECT_TRUE(testsupport::pumpUntil(
      [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10));
  return reading.get();
}

// Selecting text in the report with the mouse puts it on the PRIMARY selection;
// a later Copy of the table must still reach the CLIPBOARD, which a paste reads.
TEST(OrvathAudit, CopyReachesTheClipboardAfterTextWasSelectedInTheReport) {
  ShownWindow shown;
  OrvathGUI* win = shown.win;
  vellkit::CustomGrid* grid = shown.grid();
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(grid->GetNumberRows(), 3);

  // What the clipboard held before.
  wxTheClipboard->UsePrimarySelection(false);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject("held before"));
  wxTheClipboard->Close();
  ASSERT_EQ(pasted("clipboard"), "held before");

  testsupport::ModalAnswers answers;
  std::string selected;
  answers.whileShown([&](wxDialog& d) {
    auto& frame = static_cast<AuditFrame&>(d);
    ASSERT_TRUE(testsupport::waitShown(&frame)) << "the report is shown";
    // Across the report's first lines, as a user drags over them.
    AuditPanel* panel = frame.panel();
    testsupport::dragFromTo(panel, wxPoint(4, 4), wxPoint(panel->GetClientSize().x - 10, 60));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !panel->SelectionToText().empty(); }))
        << "the drag selects lines";
    selected = vellkit::fromWx(panel->SelectionToText());
    testsupport::clickAt(frame.okButton(), wxPoint(5, 5));
  });
  shown.dt->GenerateAudit({{0, 1}}, AuditMode::Document);
  ASSERT_EQ(answers.shown().size(), 1u);
  ASSERT_FALSE(selected.empty());
  EXPECT_EQ(pasted("primary"), selected);

  // Edit > Copy of two cells of the table.
  grid->SelectBlock(0, 1, 1, 2);
  testsupport::settleEvents();
  win->OnCopy();
  const std::string copied = vellkit::fromWx(grid->GetCellValue(0, 1)) + "\t" +
                             vellkit::fromWx(grid->GetCellValue(0, 2)) + "\n" +
                             vellkit::fromWx(grid->GetCellValue(1, 1)) + "\t" +
                             vellkit::fromWx(grid->GetCellValue(1, 2));
  EXPECT_EQ(pasted("clipboard"), copied);
}

}  // namespace

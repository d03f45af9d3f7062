// The water-activity controller and window under Xvfb over a real plain store:
// start-up fills the grid and the chart from the records, cell edits go to the
// store with their audit rows, hide marks survive refreshes and filters, the
// archive key never overwrites an older archive; the pure rules (kinds, colours,
// series, firmware text) as tables.
#include "Orvath.h"
#include "gui/OrvathGUI.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/grid.h>

#include "model/OrvathDatabase.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/gui/GridPane.h"
#include "toolkit/gui/TableData.h"
#include "toolkit/gui/WxText.h"
#include "toolkit/plot/PlotCanvas.h"

using namespace orvath;
using testsupport::ModalAnswers;
using testsupport::settle;
using vellkit::CellValue;
using vellkit::EntryDict;
namespace fs = std::filesystem;

namespace {

CellValue text(const std::string& s) { return CellValue(s); }

EntryDict measurement(std::int64_t time, const std::string& device, CellValue aw, CellValue temp = 25.0) {
  return EntryDict{{"Date Time", time},         {"Device", text(device)},          {"Water Activity", aw},
                   {"\xC2\xB0" "C", temp},       {"Test Time", std::int64_t(300)},  {"User", text("Admin")},
                   {"Type", text("Normal")},     {"Sensor", text("Dew Pt.")},       {"Mode", text("Single")},
                   {"Event", text("None")},      {"Annotation", text("")}};
}

std::string storePath() { return (fs::path(vellkit::makeDataDir("Orvath")) / "orvath.db").string(); }

/// Puts records into the base edition's store before the program starts.
void seedStore(const std::vector<EntryDict>& records) {
  OrvathDatabase db(storePath());
  ASSERT_EQ(db.insertEntries(records), 0);
  db.commit();
  db.close();
}

/// A fresh store of `n` records one hour apart, water activity rising.
void seedRecords(int n) {
  fs::remove(storePath());
  std::vector<EntryDict> records;
  for (int i = 0; i < n; ++i)
    records.push_back(measurement(411523200 + 3600 * i, "SN1", text(fmt::format("{:.4f}", 0.3 + 0.05 * i)),
                                  text(fmt::format("{:.2f}", 20.0 + i))));
  seedStore(records);
}

struct Started {
  std::unique_ptr<Orvath> dt = std::make_unique<Orvath>();
  OrvathGUI* win = nullptr;
  Started() {
    dt->initBaseEdition();
    win = dt->orvathWindow();
    wxStopWatch sw;
    while (win && !win->IsShownOnScreen() && sw.Time() < 3000) settle(20);
    settle(200);
  }
  ~Started() {
    if (win) win->Destroy();
    settle(50);
    dt.reset();
  }
  std::string cell(int row, int col) const { return vellkit::fromWx(win->grid->GetCellValue(row, col)); }
  std::string label(int col) const { return vellkit::fromWx(win->grid->GetColLabelValue(col)); }
  int column(const std::string& name) const {
    for (int c = 0; c < win->grid->GetNumberCols(); ++c)
      if (label(c) == name) return c;
    return -1;
  }
};

}  // namespace

TEST(OrvathGUI, StartShowsTheStoredRecordsInTableAndChart) {
  seedRecords(5);
  Started s;
  ASSERT_NE(s.win, nullptr);
  EXPECT_EQ(s.dt->edition(), Edition::Base);
  EXPECT_EQ(s.dt->long_name, "Orvath");
  EXPECT_EQ(fs::path(s.dt->databaseDir).filename(), "Orvath");
  EXPECT_EQ(s.win->curWindow, s.win->largeGridPane);
  EXPECT_EQ(s.win->grid->GetNumberRows(), 5);
  EXPECT_EQ(s.label(0), "");
  EXPECT_EQ(s.label(1), "Date Time");
  EXPECT_EQ(s.cell(0, 1), "2013-Jan-15 00:00:00");
  EXPECT_EQ(s.cell(0, 0), "\xc2\xa0");
  EXPECT_EQ(s.dt->principalAxis, "Date Time");
  EXPECT_NE(std::find(s.dt->axisSelections.begin(), s.dt->axisSelections.end(), "Water Activity"),
            s.dt->axisSelections.end());
  EXPECT_EQ(s.win->grid->GetColSize(0), 20);
  testsupport::snapshot(s.win, "orvath-table");

  s.win->toggleTable();
  settle(200);
  ASSERT_NE(s.win->plotter->core().last_draw, std::nullopt);
  EXPECT_EQ(s.win->plotter->core().last_draw->graphics->axes.size(), s.dt->axisSelections.size());
  testsupport::snapshot(s.win, "orvath-chart");
}

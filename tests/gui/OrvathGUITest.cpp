// The water-activity controller and window under Xvfb over a real plain store:
// start-up fills the grid and the chart from the records, cell edits go to the
// store with their audit rows, hide marks survive refreshes and filters, the
// archive key never overwrites an older archive; the pure rules (kinds, colours,
// series, firmware text) as tables.
#include "Orvath.h"
#include "gui/OrvathGUI.h"

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <wx/aboutdlg.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/dcclient.h>
#include <wx/grid.h>
#include <wx/timer.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/uiaction.h>

#include "gui/ColumnManager.h"
#include "model/Filters.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "model/OrvathDatabase.h"
#include "toolkit/plot/PlotSeries.h"
#include "toolkit/security/Users.h"
#include "toolkit/locale/VellSecond.h"
#include "support/CalvaneModel.h"
#include "support/SeedRecords.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/ProgramHooks.h"
#include "support/gui/SamePicture.h"
#include "support/gui/ScreenPixels.h"
#include "support/gui/UiDriver.h"
#include "toolkit/app/DataFolders.h"
#include "model/ColumnOperations.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/VellMenu.h"
#include "toolkit/widgets/TableData.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/plot/PlotPane.h"
#include "toolkit/plot/ScreenPixels.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Bus.h"

using namespace orvath;
using testsupport::ModalAnswers;
using vellkit::CellValue;
using vellkit::EntryDict;
namespace fs = std::filesystem;

namespace {

CellValue text(const std::string& s) { return CellValue(s); }

EntryDict measurement(std::int64_t time, const std::string& device, CellValue aw, CellValue temp = 25.0) {
  return testsupport::measurementRecord(time, device, std::move(aw),
                                        {{"\xC2\xB0" "C", std::move(temp)}, {"Test Time", std::int64_t(300)},
                                         {"User", text("Admin")}, {"Type", text("Normal")},
                                         {"Sensor", text("Dew Pt.")}, {"Mode", text("Single")},
                                         {"Event", text("None")}, {"Annotation", text("")}});
}

std::string storePath() { return (fs::path(vellkit::makeDataDir("Orvath")) / "orvath.db").string(); }

/// Puts records into the base edition's store before the program starts.
void seedStore(const std::vector<EntryDict>& records) {
  OrvathDatabase db(storePath());
  testsupport::seedStore(db, records);
}

/// A fresh store of `n` records one hour apart, water activity rising.
void seedRecords(int n) {
  fs::remove(storePath());
  seedStore(testsupport::hourlyRecords(n, [](int i, std::int64_t time) {
    return measurement(time, "SN1", text(fmt::format("{:.4f}", 0.3 + 0.05 * i)), text(fmt::format("{:.2f}", 20.0 + i)));
  }));
}

struct Started {
  std::unique_ptr<Orvath> dt = std::make_unique<Orvath>();
  OrvathGUI* win = nullptr;
  Started() {
    dt->initBaseEdition();
    win = dt->orvathWindow();
    if (win) {
      EXPECT_TRUE(testsupport::waitShown(win)) << "the window is shown";
    }
  }
  ~Started() {
    if (win) testsupport::destroyAndWait(win);
    dt.reset();
  }
  std::string cell(int row, int col) const { return vellkit::fromWx(win->grid->GetCellValue(row, col)); }
  std::string label(int col) const { return vellkit::fromWx(win->grid->GetColLabelValue(col)); }
  int column(const std::string& name) const {
    for (int c = 0; c < win->grid->GetNumberCols(); ++c)
      if (label(c) == name) return c;
    return -1;
  }
  /// The middle of a cell, in the grid window's coordinates.
  wxPoint inCell(int row, int col) const {
    const wxRect r = win->grid->CellToRect(row, col);
    int x = 0, y = 0;
    win->grid->CalcScrolledPosition(r.x + r.width / 2, r.y + r.height / 2, &x, &y);
    return wxPoint(x, y);
  }
  void clickCell(int row, int col) const {
    win->grid->MakeCellVisible(row, col);
    testsupport::settleEvents();  // scrolled there, so that the cell is where it is computed
    testsupport::clickAt(win->grid->GetGridWindow(), inCell(row, col));
    testsupport::settleEvents();
  }
  wxWindow* labels() const { return win->grid->GetGridColLabelWindow(); }
  wxPoint labelMiddle(int col) const {
    const wxRect r = win->grid->CellToRect(0, col);
    int x = 0, y = 0;
    win->grid->CalcScrolledPosition(r.x + r.width / 2, 0, &x, &y);
    return wxPoint(x, win->grid->GetColLabelSize() / 2);
  }
  /// Table to chart, or back, as the tool button does.
  void toggle() const {
    win->toggleTable();
    testsupport::settleEvents();
  }
  bool tableShown() const { return win->curWindow == win->largeGridPane; }
  /// The points of every drawn series, by axis name.
  std::map<std::string, std::vector<vellkit::plot::Point>> series() const {
    std::map<std::string, std::vector<vellkit::plot::Point>> out;
    if (!win->plotter) return out;  // the chart was never shown
    const auto& draw = win->plotter->core().last_draw;
    if (!draw || !draw->graphics) return out;
    for (const auto& g : draw->graphics->axes)
      for (const auto& object : g.objects)
        if (auto lines = std::dynamic_pointer_cast<vellkit::plot::PolyLinesDeluxe>(object))
          for (const auto& group : lines->line_groups)
            out[g.getYLabel()].insert(out[g.getYLabel()].end(), group.begin(), group.end());
    return out;
  }
};

/// GTK's warnings and criticals while it is kept, held here instead of written out.
struct GtkComplaints {
  std::vector<std::string> seen;
  guint handler = g_log_set_handler(
      "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer to) {
        static_cast<std::vector<std::string>*>(to)->push_back(message);
      },
      &seen);
  GtkComplaints() = default;
  GtkComplaints(const GtkComplaints&) = delete;
  GtkComplaints& operator=(const GtkComplaints&) = delete;
  ~GtkComplaints() {
    if (handler) g_log_remove_handler("Gtk", handler);
  }
  std::vector<std::string> stop() {
    g_log_remove_handler("Gtk", handler);
    handler = 0;
    return seen;
  }
};

/// The store's file read again by a connection of its own (what another program,
/// or the next start, sees).
struct Reread {
  OrvathDatabase db{storePath()};
  std::int64_t count(const char* table) {
    SQLite::Statement st(db.db().conn(), std::string("SELECT COUNT(*) FROM ") + table);
    st.executeStep();
    return st.getColumn(0).getInt64();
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
  EXPECT_EQ(s.dt->records.principalAxis(), "Date Time");
  const std::vector<std::string>& axes = s.dt->records.chartAxes();
  EXPECT_NE(std::find(axes.begin(), axes.end(), "Water Activity"), axes.end());
  EXPECT_EQ(s.win->grid->GetColSize(0), 20);
  testsupport::snapshot(s.win, "orvath-table");

  s.win->toggleTable();
  testsupport::settleEvents();
  ASSERT_NE(s.win->plotter->core().last_draw, std::nullopt);
  EXPECT_EQ(s.win->plotter->core().last_draw->graphics->axes.size(), s.dt->records.chartAxes().size());
  testsupport::snapshot(s.win, "orvath-chart");
}

// The start shows the table: the chart pane is made when something first needs
// it (the switch, or "Copy Chart" from the table), once, and then fills its
// place as one made with the window would.
// The base edition's store opens and its records are read while the window is
// made, off the window's thread: the log holds their lines where the start's
// steps put them, and a store that cannot be opened still ends the start with
// its reason and no window shown.
TEST(OrvathGUI, TheStoreReadWhileTheWindowIsMadeKeepsTheStartsOrder) {
  seedRecords(30);
  {
    testsupport::PrintCapture log;
    Started s;
    ASSERT_NE(s.win, nullptr);
    EXPECT_EQ(s.win->grid->GetNumberRows(), 30);
    auto at = [&](const std::string& prefix) {
      for (std::size_t i = 0; i < log.lines.size(); ++i)
        if (log.lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
      return -1L;
    };
    // The window's making ends with the program's user agent.
    ASSERT_GE(at("UserAgent::"), 0);
    ASSERT_GE(at("OK Connection Established!"), 0);
    EXPECT_LT(at("UserAgent::"), at("+++ CreatingDB:")) << "the window is made before the store opens";
    EXPECT_LT(at("+++ CreatingDB:"), at("OK Connection Established!"));
  }
  // The store's file is a folder: its open fails on the thread aside, and the
  // start throws that failure where the open stands.
  fs::remove(storePath());
  fs::create_directory(storePath());
  auto dt = std::make_unique<Orvath>();
  EXPECT_ANY_THROW(dt->initBaseEdition());
  OrvathGUI* win = dt->orvathWindow();
  if (win) {
    EXPECT_FALSE(win->IsShown()) << "a failed start shows no window";
    testsupport::destroyAndWait(win);
  }
  dt.reset();
  fs::remove(storePath());
}

TEST(OrvathGUI, TheReloadAfterADownloadOrImportTurnsTheEventsAndShowsWhatAPlainReloadShows) {
  // Records enough that the reload takes several paces of the window's events
  // on a fast machine too (20,000 were read within one pace there).
  constexpr int kStored = 50000;
  seedRecords(kStored);
  Started s;
  ASSERT_NE(s.win, nullptr);
  const testsupport::ProgramHooks hooks;
  // What a download or an import leaves in the store before the reload: more
  // records, and a filter they all pass.
  ASSERT_EQ(s.dt->db->insertEntries(testsupport::hourlyRecords(
                500, [](int, std::int64_t time) { return measurement(time, "SN1", text("0.5")); },
                testsupport::kFirstRecordTime + std::int64_t{kStored} * 3600)),
            0);
  s.dt->db->insertFilters({FilterRow{"Device", "is", "SN1", "text", 1}});
  s.dt->db->commit();
  // A timer of the window's thread: it fires only while that thread handles its
  // events, and sees what the grid and the records show meanwhile.
  int ticks = 0;
  std::set<std::size_t> sizesSeen;
  std::set<int> rowsSeen;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ++ticks;
    sizesSeen.insert(s.dt->records.size());
    rowsSeen.insert(s.win->grid->GetNumberRows());
  });
  timer.Start(5);
  s.dt->updateEntriesTurningEvents();
  timer.Stop();
  EXPECT_GT(ticks, 0) << "the window's events ran during the reload";
  EXPECT_EQ(sizesSeen, (std::set<std::size_t>{kStored})) << "the records stay whole until the new ones are read";
  EXPECT_EQ(rowsSeen, (std::set<int>{kStored}));
  ASSERT_EQ(s.win->grid->GetNumberRows(), kStored + 500);
  auto shown = [&] {
    std::vector<std::string> cells;
    for (int r = 0; r < s.win->grid->GetNumberRows(); ++r)
      for (int c = 0; c < s.win->grid->GetNumberCols(); ++c) cells.push_back(s.cell(r, c));
    return std::make_pair(cells, s.dt->records.chartAxes());
  };
  const auto turning = shown();
  s.dt->updateEntries();
  EXPECT_EQ(turning, shown()) << "the same table and axes as a reload that turns no events";
}

TEST(OrvathGUI, TheChartPaneIsMadeWhenFirstNeededAndOnlyOnce) {
  seedRecords(5);
  for (const bool copyFirst : {false, true}) {
    SCOPED_TRACE(copyFirst ? "Copy Chart from the table first" : "the switch first");
    Started s;
    ASSERT_TRUE(s.tableShown());
    EXPECT_EQ(s.win->plotPane, nullptr);
    EXPECT_EQ(s.win->plotter, nullptr);
    if (copyFirst) {
      s.win->copyPlotToClipboard();
      ASSERT_NE(s.win->plotPane, nullptr);
      EXPECT_TRUE(s.tableShown());
    }
    vellkit::plot::PlotPane* const first = s.win->plotPane;
    s.toggle();
    ASSERT_FALSE(s.tableShown());
    ASSERT_NE(s.win->plotPane, nullptr);
    if (copyFirst) {
      EXPECT_EQ(s.win->plotPane, first);
    }
    EXPECT_TRUE(s.win->plotter->canvas->IsShownOnScreen());
    EXPECT_EQ(s.win->plotPane->GetSize(), s.win->splitter2->GetClientSize());
    ASSERT_TRUE(s.win->plotter->core().last_draw);
    EXPECT_EQ(s.win->plotter->core().last_draw->graphics->axes.size(), s.dt->records.chartAxes().size());
    vellkit::plot::PlotPane* const made = s.win->plotPane;
    s.toggle();
    s.toggle();
    EXPECT_EQ(s.win->plotPane, made) << "the pane is made once";
    EXPECT_EQ(s.win->splitter2->GetWindow1(), made);
  }
}

// At the window's default width every column label shows whole, with room for
// the filter mark at its right edge, also after a sort; the stored widths (those
// of the spreadsheet export) stay as they were.
TEST(OrvathGUI, EveryColumnLabelShowsWhole) {
  seedRecords(2);
  Started s;
  ASSERT_NE(s.win, nullptr);
  auto* grid = dynamic_cast<vellkit::CustomGrid*>(s.win->grid);
  ASSERT_NE(grid, nullptr);
  const std::vector<int> stored = s.dt->GetColWidths();
  auto check = [&](const char* when) {
    wxClientDC dc(grid->GetGridColLabelWindow());
    dc.SetFont(grid->GetLabelFont());
    const int mark = grid->filterMark.GetWidth() + 3;
    for (int c = 1; c < grid->GetNumberCols(); ++c) {
      const int text = dc.GetTextExtent(grid->GetColLabelValue(c)).x;
      EXPECT_GE(grid->GetColSize(c), text + 2 * mark) << when << ": " << s.label(c);
    }
  };
  check("at start");
  testsupport::snapshot(s.win, "orvath-labels");
  testsupport::doubleClickAt(s.labels(), s.labelMiddle(s.column("Water Activity")));
  testsupport::settleEvents();
  check("after a sort");
  EXPECT_EQ(s.dt->GetColWidths(), stored);
}

// A download started from the menu holds the tool bar as one started from its
// button does: while the records are stored the buttons are disabled and the
// tool bar's lock is taken (no other tool command, nor a queued file to open,
// runs in its waits); both come back once it is done.
TEST(OrvathGUI, ADownloadFromTheMenuHoldsTheToolBarAsTheButtonDoes) {
  seedRecords(2);
  Started s;
  ASSERT_NE(s.win, nullptr);
  auto meter = std::make_shared<sim::CalvaneModel>();
  meter->records.push_back("0,0,,0,0.5,25,60,x");  // index i holds record id i
  testsupport::LinkRig rig(meter);
  s.dt->comm = rig.link<vellkit::SerialCommCalvane>();
  s.win->updateToolbar();
  int next = 1;
  const auto startFromMenu = [&] {
    wxMenuItem* item = vellkit::getMenuItem(s.win->GetMenuBar(), "Device", "Download Data");
    ASSERT_NE(item, nullptr);
    wxCommandEvent pick(wxEVT_MENU, item->GetId());
    s.win->GetEventHandler()->ProcessEvent(pick);
  };
  const auto startFromButton = [&] {
    wxButton* b = s.win->toolbaritems.at("download");
    wxCommandEvent click(wxEVT_BUTTON, b->GetId());
    click.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(click);
  };
  const struct {
    const char* way;
    std::function<void()> start;
  } ways[] = {{"from the menu", startFromMenu}, {"from the button", startFromButton}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    rig.configure([&](sim::MeterModel& m) {
      for (int i = 0; i < 300; ++i, ++next)
        m.records.push_back(fmt::format("{},{},Ann,0,0.{},25.0,60,sample {}", next, 700000000 + next, 500 + next % 400, next));
    });
    const int rowsBefore = s.win->grid->GetNumberRows();
    // What the tool bar is at each step the download shows.
    int steps = 0, enabledButtons = 0, lockFree = 0;
    vellkit::Bus::Subscription watch =
        vellkit::bus().subscribe(vellkit::kPublishStatusTopic, [&](const std::any& m) {
          const auto* status = std::any_cast<vellkit::StatusMessage>(&m);
          if (!status || status->text.rfind("Storing records", 0) != 0) return;
          ++steps;
          for (const auto& [name, button] : s.win->toolbaritems) enabledButtons += button->IsEnabled();
          if (s.win->tryButtonLock()) {
            ++lockFree;
            s.win->releaseButtonLock();
          }
        });
    way.start();
    watch.reset();
    EXPECT_EQ(s.win->grid->GetNumberRows(), rowsBefore + 300) << "the download stored the records";
    EXPECT_GT(steps, 0) << "the download showed its steps";
    EXPECT_EQ(enabledButtons, 0) << "a tool bar button was enabled while the download ran";
    EXPECT_EQ(lockFree, 0) << "the tool bar's lock was free while the download ran";
    for (const char* tool : {"download", "table", "connect"})
      EXPECT_TRUE(s.win->toolbaritems.at(tool)->IsEnabled()) << tool << " after the download";
    ASSERT_TRUE(s.win->tryButtonLock()) << "the lock is free after the download";
    s.win->releaseButtonLock();
  }
  s.dt->comm->close();
  s.dt->comm.reset();
}

// A download onto a full disk as the user meets it: one box titled "Download
// Failed" that names the folder that is full and what to do; the table keeps the
// records stored before.
TEST(OrvathGUI, ADownloadOntoAFullDiskSaysWhichFolderIsFull) {
  testsupport::SmallDisk disk(vellkit::makeDataDir("Orvath"), "1m");
  if (!disk.why.empty()) GTEST_SKIP() << disk.why;
  seedRecords(2);
  Started s;
  ASSERT_NE(s.win, nullptr);
  auto meter = std::make_shared<sim::CalvaneModel>();
  for (int i = 0; i <= 300; ++i)
    meter->records.push_back(fmt::format("{},{},Ann,0,0.{},25.0,60,sample {}", i, 700000000 + i, 500 + i, i));
  testsupport::LinkRig rig(meter);
  s.dt->comm = rig.link<vellkit::SerialCommCalvane>();
  ASSERT_TRUE(disk.fill());
  ModalAnswers answers;
  answers.answer(wxID_OK);
  s.dt->download();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Download Failed");
  const std::string& message = answers.shown()[0].message;
  EXPECT_NE(message.find(disk.dir + "\n"), std::string::npos) << message;
  EXPECT_NE(message.find("Please free some space on that disk, then download again."), std::string::npos) << message;
  EXPECT_EQ(s.win->grid->GetNumberRows(), 2);
  EXPECT_EQ(vellkit::fromWx(s.win->sb()->GetStatusText(0)), "Status:  Ready");
  s.dt->comm->close();
  s.dt->comm.reset();
  disk.makeRoom();
}

TEST(OrvathGUI, PureRules) {
  const struct {
    const char* column;
    int kind;
  } kindsByName[] = {
      {"Water Activity", 0}, {"Water Potential", 1}, {"Water Potential (MPa)", 1}, {"% M.C.", 2},
      {"\xC2\xB0" "C", 3},   {"Test Time", 3},       {"Brix", 3},
  };
  for (const auto& c : kindsByName) EXPECT_EQ(orvathKindIndex(c.column), c.kind) << c.column;

  ASSERT_EQ(orvathAxisColours().size(), 15u);
  EXPECT_EQ(orvathAxisColour(0), "blue");
  EXPECT_EQ(orvathAxisColour(14), "black");
  EXPECT_EQ(orvathAxisColour(15), "blue");  // a 16th axis starts the list again
  EXPECT_EQ(orvathAxisColour(16), "red");

  const std::vector<OrderedEntry> records = {
      {{"1", "0.5"}, {"1", "A"}}, {{"2", "n/a"}, {"2", "A"}}, {{"3", ""}, {"3", "A"}},
      {{"4", "nan"}, {"4", "A"}}, {{"5", "0.7"}, {"5", "A"}}, {{"6", "0.9"}, {"6", "A"}},
  };
  const std::vector<std::pair<double, double>> shown = {{1, 0.5}, {6, 0.9}};
  EXPECT_EQ(seriesPoints(records, 0, 1, {{"5", "A"}}), shown);  // hidden and non-numeric pairs left out
  EXPECT_TRUE(seriesPoints(records, 0, 7, {}).empty());          // a column no record has: empty, no error

  EXPECT_EQ(firmwareText({1, 5}), "Firmware:Firmware Version 1.05");
  EXPECT_EQ(firmwareText({2, 12}), "Firmware:Firmware Version 2.12");
  EXPECT_EQ(firmwareText({}), "");

  EXPECT_FALSE(vellkit::openFixedAddress("http://www.calvane.com/orvath"));
  EXPECT_EQ(std::string(OrvathGUI::helpAddress).rfind("https://", 0), 0u);
}

TEST(OrvathGUI, AnEditStoresTheValueAndItsAuditRowInOneCommit) {
  seedRecords(3);
  Started s;
  const int annotation = s.column("Annotation");
  ASSERT_GT(annotation, 0);
  const std::int64_t rowId = s.dt->records.records()[1].row_id;
  const std::int64_t before = vellkit::vellsecond::getVellSec();
  std::vector<int> widths;
  for (int c = 0; c < s.win->grid->GetNumberCols(); ++c) widths.push_back(s.win->grid->GetColSize(c));

  // GTK's complaints from here on, as the program's log would get them: the save
  // refills the table and fits its columns, and Enter moves the cursor on, each a
  // scroll of the cells' window with the editor just hidden.
  GtkComplaints complaints;
  // Every commit of the program's connection to its store, as SQLite counts them
  // (a statement outside a transaction is a commit of its own).
  int commits = 0;
  sqlite3* handle = s.dt->db->db().conn().getHandle();
  sqlite3_commit_hook(
      handle, [](void* count) { ++*static_cast<int*>(count); return 0; }, &commits);
  wxWindow* cellsWindow = s.win->grid->GetGridWindow();
  testsupport::settleEvents();
  const wxImage shownBefore = testsupport::shownImage(cellsWindow);
  // As a user edits: click the cell, type, Enter.
  s.clickCell(1, annotation);
  testsupport::typeText("checked");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return s.win->grid->IsCellEditControlShown(); }))
      << "typing opens the cell's editor";
  testsupport::settleEvents();
  testsupport::PaintCount cellPaints(s.win->grid->GetGridWindow());
  testsupport::PaintCount labelPaints(s.win->grid->GetGridColLabelWindow());
  testsupport::pressKey(WXK_RETURN);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return !s.win->grid->IsCellEditControlShown(); }))
      << "Enter closes the editor";
  testsupport::settleEvents();  // the value saved, the table refilled
  EXPECT_EQ(commits, 1) << "the value and its audit row are stored in one commit";
  // The edit changed no label and no width: the cells repaint, the labels do not.
  EXPECT_TRUE(cellPaints.waitForMore());
  EXPECT_EQ(labelPaints.count(), 0) << "an edit repaints the column labels";
  // The edit repaints only what it changed, and the screen then shows what a
  // repaint of every cell shows: the new text in its cell, the rows around it
  // as they are, nothing of the editor left over the cells.
  const wxImage edited = testsupport::shownImage(cellsWindow);
  testsupport::snapshot(s.win, "edit-enter");
  const wxRect cell = s.win->grid->BlockToDeviceRect({1, annotation}, {1, annotation});
  ASSERT_TRUE(wxRect(edited.GetSize()).Contains(cell));
  const wxImage cellBefore = shownBefore.GetSubImage(cell), cellAfter = edited.GetSubImage(cell);
  EXPECT_FALSE(std::equal(cellBefore.GetData(), cellBefore.GetData() + 3 * cell.width * cell.height,
                          cellAfter.GetData()))
      << "the edited cell shows its new text";
  cellsWindow->Refresh();
  cellsWindow->Update();
  testsupport::settleEvents();
  // The rows' cells, without the strips along the right and bottom edges where
  // GTK's overlay scroll bars fade in and out by a clock of their own.
  const int lastRow = s.win->grid->GetNumberRows() - 1, lastCol = s.win->grid->GetNumberCols() - 1;
  const wxRect rows = s.win->grid->BlockToDeviceRect({0, 0}, {lastRow, lastCol})
                          .Intersect(wxRect(0, 0, edited.GetWidth() - 8, edited.GetHeight() - 8));
  ASSERT_FALSE(rows.IsEmpty());
  testsupport::expectSamePicture(edited.GetSubImage(rows), testsupport::shownImage(cellsWindow).GetSubImage(rows));

  // The next edit's editor is in the cells' window again, over its cell; Escape
  // leaves the value as it was.
  s.clickCell(2, annotation);
  testsupport::typeText("not kept");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return s.win->grid->IsCellEditControlShown(); }))
      << "typing opens the cell's editor";
  wxGridCellEditor* editor = s.win->grid->GetCellEditor(2, annotation);
  wxWindow* editorWindow = editor->GetWindow();
  editor->DecRef();
  ASSERT_NE(editorWindow, nullptr);
  EXPECT_EQ(editorWindow->GetParent(), s.win->grid->GetGridWindow());
  EXPECT_TRUE(editorWindow->GetRect().Contains(s.inCell(2, annotation)));
  testsupport::pressKey(WXK_ESCAPE);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return !s.win->grid->IsCellEditControlShown(); }))
      << "Escape closes the editor";
  testsupport::settleEvents();
  EXPECT_EQ(s.cell(2, annotation), "");
  EXPECT_EQ(commits, 1) << "an edit left with Escape stores nothing";
  sqlite3_commit_hook(handle, nullptr, nullptr);

  // The table scrolled back and refilled with no editor shown.
  s.clickCell(2, 0);
  s.dt->updateEntries();
  testsupport::settleEvents();
  EXPECT_EQ(complaints.stop(), std::vector<std::string>{});

  Reread again;  // committed: another connection sees it while the program runs
  const std::int64_t col = again.db.getColumnId("Annotation");
  const std::vector<EditRow> edits = again.db.GetCellEdits(rowId, col);
  ASSERT_EQ(edits.size(), 2u);  // the value's entry, then the edit
  EXPECT_EQ(edits[1].old_val, CellValue(std::string("")));
  EXPECT_EQ(edits[1].new_val, CellValue(std::string("checked")));
  EXPECT_EQ(vellkit::cellToText(edits[1].edit_by), vellkit::users::GetUserName());
  EXPECT_GE(edits[1].timestamp, before);
  EXPECT_LE(edits[1].timestamp, vellkit::vellsecond::getVellSec());
  EXPECT_EQ(s.cell(1, annotation), "checked");
  for (int c = 0; c < s.win->grid->GetNumberCols(); ++c)  // the columns keep their stored widths
    EXPECT_EQ(s.win->grid->GetColSize(c), widths[static_cast<std::size_t>(c)]) << "column " << c;

  // A column that is not there: nothing is stored and the error is raised.
  const std::int64_t cells = again.count("entries"), audit = again.count("edits");
  EXPECT_THROW(s.dt->updateDatabase(rowId, 99, "x", ""), vellkit::VellError);
  EXPECT_EQ(again.count("entries"), cells);
  EXPECT_EQ(again.count("edits"), audit);
}

namespace {

/// The entries of the list of a choice dialog (the single or the multiple one).
std::vector<std::string> choicesOf(wxDialog& d) {
  std::vector<std::string> out;
  for (wxWindow* child : d.GetChildren())
    if (auto* list = dynamic_cast<wxListBox*>(child))
      for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(vellkit::fromWx(list->GetString(i)));
  return out;
}

}  // namespace

// An edit that takes a record out of the filter: the columns that record alone
// kept from holding numbers ("Extra": its text) or made hold them ("Lone": its
// number) change with it, in the chart and in both axis dialogs, without a reload.
TEST(OrvathGUI, AnEditThatLeavesTheFilterChangesTheChartedColumnsAndTheAxisChoices) {
  seedRecords(6);
  {
    OrvathDatabase db(storePath());
    columns::insertColumn(db, static_cast<std::int64_t>(db.GetColMap().size()) + 1, "Extra");
    columns::insertColumn(db, static_cast<std::int64_t>(db.GetColMap().size()) + 1, "Lone");
    std::map<std::string, std::int64_t> at;
    for (const ColMapEntry& c : db.GetColMap()) at[c.name] = c.col_order;
    const auto [records, shown] = db.GetMeasurementMatrix();
    ASSERT_EQ(records.size(), 6u);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::int64_t id = records[i].row_id;
      db.editCell(id, at["Annotation"], text("keep"));
      db.editCell(id, at["Extra"], text(i == 0 ? "abc" : std::to_string(i)));
      if (i == 0) db.editCell(id, at["Lone"], text("7"));
    }
    db.insertFilters({{"Annotation", "is", "keep", "text", 0}});
    db.commit();
  }
  Started s;
  ASSERT_NE(s.win, nullptr);
  ASSERT_EQ(s.win->grid->GetNumberRows(), 6);
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  auto chart = [&] {
    s.toggle();
    EXPECT_FALSE(s.tableShown());
    auto drawn = s.series();
    s.toggle();
    EXPECT_TRUE(s.tableShown());
    return drawn;
  };
  // The entries a choice dialog offers when `open` opens it; it is cancelled.
  auto offered = [&](const char* title, const std::function<void()>& open) {
    std::vector<std::string> choices;
    ModalAnswers answers;
    answers.respond([&](wxDialog& d) {
      EXPECT_EQ(vellkit::fromWx(d.GetTitle()), title);
      choices = choicesOf(d);
      return wxID_CANCEL;
    });
    open();
    EXPECT_EQ(answers.shown().size(), 1u) << title;
    return choices;
  };
  auto principalChoices = [&] {
    return offered("Principal Axis", [&] {
      wxMenuItem* item = vellkit::getMenuItem(s.win->GetMenuBar(), "View", "Principal Axis");
      ASSERT_NE(item, nullptr);
      wxCommandEvent pick(wxEVT_MENU, item->GetId());
      s.win->GetEventHandler()->ProcessEvent(pick);
    });
  };
  // As a double-click on a y axis of the chart asks.
  auto dependentChoices = [&] { return offered("Dependent Axes", [&] { s.dt->axisselection(); }); };

  auto drawn = chart();
  EXPECT_FALSE(drawn.count("Extra")) << "a text in the column";
  ASSERT_TRUE(drawn.count("Lone"));
  EXPECT_EQ(drawn["Lone"].size(), 1u);
  EXPECT_TRUE(has(principalChoices(), "Lone"));
  EXPECT_FALSE(has(dependentChoices(), "Extra"));

  // The first record's annotation typed over, as a user edits: it leaves the filter.
  const int annotation = s.column("Annotation");
  ASSERT_EQ(s.cell(0, s.column("Extra")), "abc");
  s.clickCell(0, annotation);
  testsupport::typeText("gone");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return s.win->grid->IsCellEditControlShown(); }));
  testsupport::pressKey(WXK_RETURN);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return s.win->grid->GetNumberRows() == 5; }))
      << "the edited record leaves the table";

  drawn = chart();
  ASSERT_TRUE(drawn.count("Extra")) << "numbers only now";
  EXPECT_EQ(drawn["Extra"].size(), 5u);
  EXPECT_FALSE(drawn.count("Lone")) << "no number left in it";
  EXPECT_TRUE(drawn.count("Water Activity"));
  const std::vector<std::string> principal = principalChoices();
  EXPECT_TRUE(has(principal, "Extra"));
  EXPECT_FALSE(has(principal, "Lone"));
  const std::vector<std::string> dependent = dependentChoices();
  EXPECT_TRUE(has(dependent, "Extra"));
  EXPECT_FALSE(has(dependent, "Lone"));
  EXPECT_FALSE(has(dependent, "Date Time"));
}

TEST(OrvathGUI, KeysReachNoEditorOutsideTheEditableColumns) {
  seedRecords(3);
  Started s;
  const int annotation = s.column("Annotation"), aw = s.column("Water Activity");
  ASSERT_GT(annotation, aw);
  const std::string value = s.cell(0, aw);
  s.clickCell(0, annotation);  // the click opens the Annotation cell's editor
  ASSERT_TRUE(s.win->grid->IsCellEditControlShown());
  testsupport::pressKey(WXK_ESCAPE);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !s.win->grid->IsCellEditControlShown(); }))
      << "Escape closes the editor";
  for (int i = 0; i < annotation - aw; ++i) {
    const int from = s.win->grid->GetGridCursorCol();
    testsupport::pressKey(WXK_LEFT);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return s.win->grid->GetGridCursorCol() == from - 1; }))
        << "Left moves the cursor from column " << from;
  }
  ASSERT_EQ(s.win->grid->GetGridCursorCol(), aw);
  // Each key handled, and what it queued run, before the editor is looked at.
  testsupport::pressKey(WXK_RETURN);
  testsupport::settleEvents();
  EXPECT_FALSE(s.win->grid->IsCellEditControlShown());
  s.win->grid->SetGridCursor(0, aw);
  testsupport::typeText("9");
  testsupport::settleEvents();
  EXPECT_FALSE(s.win->grid->IsCellEditControlShown());
  testsupport::pressKey(WXK_RETURN);
  testsupport::settleEvents();
  EXPECT_EQ(s.cell(0, aw), value);
  Reread again;
  EXPECT_EQ(again.count("edits"), again.count("entries"));  // only the rows of the records' entry
}

TEST(OrvathGUI, HiddenRowsLeaveTheChartAndKeepTheirMarkThroughRefreshesAndFilters) {
  seedRecords(5);
  Started s;
  s.clickCell(0, 0);
  s.clickCell(1, 0);
  EXPECT_EQ(s.cell(0, 0), "\xc3\x97");
  s.toggle();
  ASSERT_FALSE(s.tableShown());
  auto drawn = s.series();
  ASSERT_FALSE(drawn.empty());
  for (const auto& [name, points] : drawn) EXPECT_EQ(points.size(), 3u) << name;

  s.toggle();  // back to the table: both are still marked
  ASSERT_TRUE(s.tableShown());
  s.dt->updateEntries();
  EXPECT_EQ(s.cell(0, 0), "\xc3\x97");
  EXPECT_EQ(s.cell(1, 0), "\xc3\x97");
  EXPECT_EQ(s.cell(2, 0), "\xc2\xa0");

  // A filter hides the two marked records; the chart is drawn from the filtered
  // table; when the filter goes, both are marked still.
  s.dt->db->insertFilters({{"Water Activity", "greater than", "0.38", "float", 0}});
  s.dt->db->commit();
  s.win->ApplyFilters();
  testsupport::settleEvents();
  EXPECT_EQ(s.win->grid->GetNumberRows(), 3);
  EXPECT_EQ(s.win->GetFilterTexts(), std::vector<std::string>{"Water Activity is greater than 0.38"});
  s.toggle();
  for (const auto& [name, points] : s.series()) EXPECT_EQ(points.size(), 3u) << name;
  s.toggle();
  s.win->SaveFiltersOverview({});
  testsupport::settleEvents();
  ASSERT_EQ(s.win->grid->GetNumberRows(), 5);
  EXPECT_EQ(s.cell(0, 0), "\xc3\x97");
  EXPECT_EQ(s.cell(1, 0), "\xc3\x97");
  EXPECT_EQ(Reread().db.GetHiddenTimes().size(), 2u);
}

// The window's commands through changes of the table's shape, as a user took
// them: Edit > Select All, two columns hidden in Visible Columns, a click on the
// "Water Activity" label and Edit > Copy; then a filter on that column, a click on
// a cell, Select All and Copy. The grid's selection outlived each change and the
// next click failed a check of the toolkit (a failed check fails the test here),
// while the copy asked for meanwhile never happened.
TEST(OrvathGUI, SelectionsOutliveHiddenColumnsAndFilters) {
  seedRecords(5);
  Started s;
  testsupport::ModalAnswers answers;
  const int before = s.win->grid->GetNumberCols();
  s.win->OnSelectAll();
  std::vector<std::string> hidden;
  answers.respond([&](wxDialog& d) {
    wxCheckListBox* list = dynamic_cast<ColumnManager&>(d).list();
    for (unsigned i = list->GetCount(); i-- > 0 && hidden.size() < 2;) {
      const std::string name = vellkit::fromWx(list->GetString(i));
      if (!list->IsChecked(i) || name == "Annotation" || name == "Water Activity") continue;
      list->Check(i, false);
      hidden.push_back(name);
    }
    return wxID_OK;
  });
  s.dt->columnmanager();
  testsupport::settleEvents();
  ASSERT_EQ(hidden.size(), 2u);
  ASSERT_EQ(s.win->grid->GetNumberCols(), before - 2);
  for (const std::string& name : hidden) EXPECT_EQ(s.column(name), -1) << name;
  const int aw = s.column("Water Activity");
  ASSERT_GT(aw, 0);
  // A press inside a label starts a column drag; on its filter button it is the
  // grid's too, which chooses the column, while the label's menu opens (and is
  // closed again here).
  {
    testsupport::KeysForNextMenu close({WXK_ESCAPE});
    const wxPoint button = s.labelMiddle(aw) + wxPoint(s.win->grid->GetColSize(aw) / 2 - 10, 0);
    testsupport::pointAt(s.labels(), button - wxPoint(20, 0));
    testsupport::clickAt(s.labels(), button);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return close.pressed(); })) << "the label's menu opened";
    testsupport::settleEvents();
  }
  ASSERT_TRUE(s.win->grid->IsInSelection(0, aw));
  ASSERT_FALSE(s.win->grid->IsInSelection(0, aw - 1));
  s.win->OnCopy();
  EXPECT_EQ(testsupport::clipboardText(), "0.3000\n0.3500\n0.4000\n0.4500\n0.5000");

  // The column stays chosen through a filter that leaves three records.
  s.dt->db->insertFilters({{"Water Activity", "greater than", "0.38", "float", 0}});
  s.dt->db->commit();
  s.win->ApplyFilters();
  testsupport::settleEvents();
  ASSERT_EQ(s.win->grid->GetNumberRows(), 3);
  s.win->OnCopy();
  EXPECT_EQ(testsupport::clipboardText(), "0.4000\n0.4500\n0.5000");
  s.clickCell(1, aw);
  s.win->OnSelectAll();
  testsupport::settleEvents();
  s.win->OnCopy();
  const std::string all = testsupport::clipboardText();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2) << all;
}

TEST(OrvathGUI, ASwitchToTheChartShowsWhatADrawFromNothingShowsAndDrawsOnlyForAChange) {
  seedRecords(30);
  Started s;
  wxUIActionSimulator sim;
  // The pointer off the window: no hover label comes with a switch.
  auto pointerAway = [&] {
    sim.MouseMove(s.win->GetScreenRect().GetBottomRight() + wxPoint(20, 20));
    testsupport::settleEvents();
  };
  auto toChart = [&] {
    pointerAway();
    s.toggle();
    ASSERT_FALSE(s.tableShown());
  };
  auto shown = [&] { return plottest::onScreen(s.win, s.win->plotter->canvas); };
  const int annotation = s.column("Annotation");
  const struct {
    const char* what;
    std::function<void()> inChart, inTable;
    bool draws;
  } cases[] = {
      {"nothing", [] {}, [] {}, false},
      {"the same records read again", [] {}, [&] { s.dt->updateEntries(); }, false},
      {"an annotation typed",
       [] {},
       [&] {
         s.clickCell(2, annotation);
         testsupport::typeText("checked");
         ASSERT_TRUE(testsupport::pumpUntil([&] { return s.win->grid->IsCellEditControlShown(); }))
             << "typing opens the cell's editor";
         testsupport::pressKey(WXK_RETURN);
         ASSERT_TRUE(testsupport::pumpUntil([&] { return !s.win->grid->IsCellEditControlShown(); }))
             << "Enter closes the editor";
         testsupport::settleEvents();
       },
       false},
      {"a record marked hidden", [] {}, [&] { s.clickCell(3, 0); }, true},
      {"a record stored elsewhere",
       [] {},
       [&] {
         OrvathDatabase other(storePath());
         ASSERT_EQ(other.insertEntries({measurement(411000000, "SN2", text("0.9000"))}), 0);
         other.commit();
         other.close();
         s.win->OnActivate();
       },
       true},
      {"a zoom on the chart", [&] { s.win->plotter->core().ZoomIn({400, 200}); }, [] {}, true},
      {"the window made wider",
       [] {},
       [&] {
         const wxSize wider = s.win->GetSize() + wxSize(60, 0);
         s.win->SetSize(wider);
         ASSERT_TRUE(testsupport::pumpUntil([&] { return s.win->GetSize() == wider; })) << "the window widens";
         testsupport::settleEvents();
       },
       true},
  };
  toChart();
  const vellkit::plot::PlotCanvasCore& core = s.win->plotter->core();
  for (const auto& c : cases) {
    c.inChart();
    s.toggle();
    ASSERT_TRUE(s.tableShown()) << c.what;
    c.inTable();
    const std::uint64_t before = core.pictureCount();
    {
      // Drawn or kept, the chart is shown by the window's next paint, once the
      // swapped panes are laid out: the switch itself paints nothing at the old sizes.
      pointerAway();
      testsupport::PaintCount paints(s.win->plotter->canvas);
      s.win->toggleTable();
      EXPECT_EQ(paints.count(), 0) << c.what;
      ASSERT_TRUE(paints.waitForMore()) << c.what << ": the chart comes to the front in a paint";
      ASSERT_FALSE(s.tableShown()) << c.what;
    }
    EXPECT_EQ(core.pictureCount() != before, c.draws) << c.what;
    const wxImage afterSwitch = shown();
    // The same chart drawn from nothing, shown in the same place.
    s.win->clearChart();
    s.dt->drawChart();
    const wxImage drawnAnew = shown();
    ASSERT_EQ(afterSwitch.GetSize(), drawnAnew.GetSize()) << c.what;
    EXPECT_EQ(plottest::differingPixels(afterSwitch, drawnAnew, wxRect(afterSwitch.GetSize())), 0) << c.what;
  }
  testsupport::snapshot(s.win, "orvath-chart-after-switches");
}

// Each switch sets the chart's axes up from the store as it is then: a pick of y
// axes made meanwhile is dropped, and a principal axis stored meanwhile (the
// records' columns unchanged, an edit after it or not, by this program or
// another) is the one drawn over.
TEST(OrvathGUI, EachSwitchSetsTheAxesUpFromTheStoreAsItIsThen) {
  seedRecords(30);
  Started s;
  const std::vector<std::string> all = s.dt->records.chartAxes();
  ASSERT_GE(all.size(), 2u);
  const std::vector<std::string> numeric = s.dt->records.numericNames();
  auto storePrincipalIn = [&](OrvathDatabase& store, const std::string& name) {
    std::vector<std::string> others;
    for (const std::string& n : numeric)
      if (n != name) others.push_back(n);
    store.ToggleNumericAxes({name}, std::nullopt, true);
    store.ToggleNumericAxes(others, std::nullopt, false);
    store.commit();
  };
  auto storePrincipal = [&](const std::string& name) { storePrincipalIn(*s.dt->db, name); };
  const int annotation = s.column("Annotation");
  ASSERT_GT(annotation, 0);
  int edits = 0;
  auto editCell = [&] {
    const OrderedEntry& first = s.dt->records.records().front();
    const std::string old = first.entry[static_cast<std::size_t>(annotation - 1)];
    s.dt->updateDatabase(first.row_id, annotation, fmt::format("edit {}", ++edits), old);
  };
  std::vector<std::string> withoutFirst(all.begin() + 1, all.end());
  const struct {
    const char* what;
    std::function<void()> meanwhile;
    std::string principal;
    std::vector<std::string> axes;
  } cases[] = {
      {"nothing", [] {}, "Date Time", all},
      {"a pick of y axes", [&] { s.dt->records.chooseAxes({all.back()}); }, "Date Time", all},
      {"a cell edited", editCell, "Date Time", all},
      {"a principal axis stored", [&] { storePrincipal(all.front()); }, all.front(), withoutFirst},
      {"a pick of y axes over it", [&] { s.dt->records.chooseAxes({all.back()}); }, all.front(), withoutFirst},
      {"the first principal axis stored again, then a cell edited",
       [&] {
         storePrincipal("Date Time");
         editCell();
       },
       "Date Time", all},
      {"a principal axis stored by another program",
       [&] {
         OrvathDatabase other(storePath());
         storePrincipalIn(other, all.front());
         other.close();
       },
       all.front(), withoutFirst},
  };
  for (const auto& c : cases) {
    for (int swap = 0; swap < 2; ++swap) {  // to the chart, and back to the table
      c.meanwhile();
      s.toggle();
      EXPECT_EQ(s.dt->records.principalAxis(), c.principal) << c.what << (swap ? " (to the table)" : " (to the chart)");
      EXPECT_EQ(s.dt->records.chartAxes(), c.axes) << c.what << (swap ? " (to the table)" : " (to the chart)");
    }
  }
  ASSERT_TRUE(s.tableShown());
}

// A principal axis whose column was hidden since the last switch (the records
// read again, a cell edited after that) is asked about at the next one: No keeps
// the table, Yes shows the column and the chart.
TEST(OrvathGUI, TheSwitchAsksAboutAPrincipalAxisHiddenSinceTheLastOne) {
  seedRecords(30);
  Started s;
  s.toggle();
  s.toggle();
  ASSERT_TRUE(s.tableShown());
  const std::string axis = s.dt->records.chartAxes().front();
  std::vector<std::string> others;
  for (const std::string& n : s.dt->records.numericNames())
    if (n != axis) others.push_back(n);
  s.dt->db->ToggleNumericAxes({axis}, std::nullopt, true);
  s.dt->db->ToggleNumericAxes(others, std::nullopt, false);
  s.dt->db->commit();
  ASSERT_TRUE(columns::hideColumn(*s.dt->db, *s.dt->records.idOf(axis)));
  s.dt->updateEntries();
  testsupport::settleEvents();
  const int annotation = s.column("Annotation");
  const OrderedEntry& first = s.dt->records.records().front();
  s.dt->updateDatabase(first.row_id, annotation, "after the hide",
                       first.entry[static_cast<std::size_t>(annotation - 1)]);
  ModalAnswers answers;
  answers.answer(wxID_NO);
  s.toggle();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Principal Axis Hidden");
  EXPECT_TRUE(s.tableShown());
  answers.answer(wxID_YES);
  s.toggle();
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_FALSE(s.tableShown());
  EXPECT_EQ(s.dt->records.principalAxis(), axis);
  EXPECT_TRUE(s.dt->records.positionOf(axis).has_value()) << "the column is shown again";
  s.toggle();
  s.toggle();
  EXPECT_EQ(answers.shown().size(), 2u) << "nothing to ask once it is shown";
}

TEST(OrvathGUI, ASwitchBackToTheTableGivesTheColumnsTheWidthsOfAFit) {
  seedRecords(5);
  Started s;
  const int annotation = s.column("Annotation");
  auto widths = [&] {
    std::vector<int> w;
    for (int c = 0; c < s.win->grid->GetNumberCols(); ++c) w.push_back(s.win->grid->GetColSize(c));
    return w;
  };
  auto toChartAndBack = [&] {
    s.toggle();
    ASSERT_FALSE(s.tableShown());
    s.toggle();
    ASSERT_TRUE(s.tableShown());
  };
  // Sorted (as the table starts): the widths of a fill, the store's and the labels'.
  toChartAndBack();
  const std::vector<int> sorted = widths();
  toChartAndBack();
  EXPECT_EQ(widths(), sorted) << "nothing changed";
  s.win->grid->SetColSize(annotation, 12);  // as a drag of the label's border leaves it
  toChartAndBack();
  EXPECT_EQ(widths(), sorted) << "a column narrowed by hand takes its width again";

  // Unsorted: every column fitted to its texts, also to those read while the
  // chart is in front.
  s.dt->records.setSort({-1, false});
  toChartAndBack();
  const std::vector<int> unsorted = widths();
  s.win->fitColumns(0);
  EXPECT_EQ(widths(), unsorted);
  s.toggle();
  {
    OrvathDatabase other(storePath());
    EntryDict longer = measurement(411000000, "SN2", text("0.9000"));
    longer.set("Annotation", text("a much longer annotation than any of the others"));
    ASSERT_EQ(other.insertEntries({longer}), 0);
    other.commit();
    other.close();
  }
  s.dt->updateEntries();
  s.toggle();
  ASSERT_TRUE(s.tableShown());
  EXPECT_GT(s.win->grid->GetColSize(annotation), unsorted[static_cast<std::size_t>(annotation)]);
  const std::vector<int> afterRead = widths();
  s.win->fitColumns(0);
  EXPECT_EQ(widths(), afterRead);
}

TEST(OrvathGUI, ADraggedColumnTakesItsLabelAxesAndChartAlong) {
  seedRecords(4);
  Started s;
  const int aw = s.column("Water Activity");
  ASSERT_EQ(aw, 3);
  testsupport::dragFromTo(s.labels(), s.labelMiddle(aw), s.labelMiddle(1), 12);
  // Each step of the drag posts a column move, stored with a commit, and the
  // release posts the reload: all of them handled, however long they take.
  ASSERT_TRUE(testsupport::pumpUntil([] { return !wxTheApp->HasPendingEvents(); }));
  testsupport::settleEvents();
  EXPECT_EQ(s.label(1), "Water Activity");
  EXPECT_EQ(s.label(2), "Date Time");
  EXPECT_EQ(s.cell(0, 1), "0.3000");
  EXPECT_EQ(s.dt->getAxisNumFromLabel("Water Activity"), 1);
  EXPECT_EQ(s.dt->getAxisNumFromLabel("Date Time"), 2);
  Reread again;
  EXPECT_EQ(again.db.GetOrderedColMap().front().name, "Water Activity");
  s.win->toggleTable();
  // The chart draws once its pane has its size.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return s.series().count("Water Activity") > 0; }))
      << "the chart draws the water activity";
  const auto drawn = s.series();
  ASSERT_TRUE(drawn.count("Water Activity"));
  EXPECT_DOUBLE_EQ(drawn.at("Water Activity").front().y, 0.3);
  EXPECT_EQ(drawn.at("Water Activity").size(), 4u);
  testsupport::snapshot(s.win, "orvath-dragged-chart");
}

TEST(OrvathGUI, ActivationDoesNotReloadUnderAnOpenEditor) {
  seedRecords(3);
  Started s;
  const int annotation = s.column("Annotation");
  const std::int64_t rowId = s.dt->records.records()[0].row_id;
  s.clickCell(0, annotation);
  testsupport::typeText("pending");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return s.win->grid->IsCellEditControlShown(); }))
      << "typing opens the cell's editor";
  {  // a record stored elsewhere, earlier than all: a reload would sort it first
    OrvathDatabase other(storePath());
    ASSERT_EQ(other.insertEntries({measurement(411000000, "SN2", text("0.9000"))}), 0);
    other.commit();
  }
  s.win->OnActivate();
  EXPECT_EQ(s.win->grid->GetNumberRows(), 3);
  EXPECT_TRUE(s.win->grid->IsCellEditControlShown());
  testsupport::pressKey(WXK_RETURN);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !s.win->grid->IsCellEditControlShown(); }))
      << "Enter closes the editor";
  testsupport::settleEvents();
  Reread again;  // the edit went to the record it was typed into
  EXPECT_EQ(again.db.GetCellEdits(rowId, again.db.getColumnId("Annotation")).size(), 2u);
  s.win->OnActivate();
  EXPECT_EQ(s.win->grid->GetNumberRows(), 4);
}

TEST(OrvathGUI, TheArchiveKeyNeverReplacesAnOlderArchive) {
  seedRecords(2);
  Started s;
  const fs::path archives = fs::path(s.dt->databaseDir) / "ArchivedData";
  fs::remove_all(archives);
  for (int i = 0; i < 2; ++i) {
    ModalAnswers answers;
    answers.answer(wxID_YES);
    s.dt->archiveDatabase();
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Archive Database");
    if (i == 0) seedStore({measurement(411600000, "SN3", text("0.6000"))});
  }
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(archives)) names.push_back(f.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  for (const auto& n : names) EXPECT_EQ(n.rfind("orvath.db.bak_", 0), 0u) << n;
  EXPECT_EQ(s.win->grid->GetNumberRows(), 0);
  EXPECT_TRUE(s.dt->db->isOpen());
  EXPECT_EQ(s.dt->records.sort(), (RecordSort{1, false})) << "the table's sort stays";
  {  // the first archive still holds the two first records
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::size_t total = 0;
    for (const auto& n : sorted) total += OrvathDatabase((archives / n).string()).GetMeasurementMatrix().first.size();
    EXPECT_EQ(total, 3u);
  }

  {  // No: nothing moves
    ModalAnswers answers;
    answers.answer(wxID_NO);
    s.dt->archiveDatabase();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(archives), fs::directory_iterator()), 2);
}

namespace {

/// The controller as the compliance edition builds it, over a plain store here.
class ComplianceEdition : public Orvath {
 public:
  ComplianceEdition() : Orvath(Edition::Compliance) {}
};

}  // namespace

TEST(OrvathGUI, TheComplianceEditionsArchiveKeyLeavesTheStoreOpen) {
  ComplianceEdition c;
  EXPECT_TRUE(c.isCompliance());
  EXPECT_EQ(c.long_name, "Orvath4Part11");
  c.databaseDir = testsupport::makeTestFolder("compliance-archive");
  c.db = std::make_unique<OrvathDatabase>((fs::path(c.databaseDir) / "orvath.db").string());
  ModalAnswers answers;  // a question would fail the test
  c.archiveDatabase();
  EXPECT_TRUE(answers.shown().empty());
  EXPECT_TRUE(c.db->isOpen());
  EXPECT_FALSE(fs::exists(fs::path(c.databaseDir) / "ArchivedData"));
}

TEST(OrvathGUI, HelpOpensTheBuiltInPage) {
  seedRecords(1);
  Started s;
  std::vector<std::string> opened;
  s.win->openHelpPage = [&](const std::string& a, std::function<void()>) {
    opened.push_back(a);
    return true;
  };
  wxCommandEvent e;
  s.win->OnHelp(e);
  EXPECT_EQ(opened, std::vector<std::string>{OrvathGUI::helpAddress});
}

// Help through the real xdg-open of the PATH: without one, or when it finds no
// browser, a box gives the address to open by hand; a browser that opens shows none.
TEST(OrvathGUI, HelpWithoutABrowserSaysWhereTheHelpIs) {
  struct Case {
    const char* what;
    const char* xdgOpen;  ///< the script of the PATH's xdg-open, none when null
    bool told;
  };
  const Case cases[] = {
      {"no xdg-open", nullptr, true},
      {"xdg-open finds no browser", "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n", true},
      {"a browser opens", "#!/bin/sh\necho $$ > \"${0%/*}/opened\"\n", false},
  };
  seedRecords(1);
  Started s;
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bin = testsupport::makeTestFolder(std::string("help-") + (c.xdgOpen ? "script" : "none") +
                                                        (c.told ? "-fails" : "-opens"));
    if (c.xdgOpen) {
      std::ofstream(bin + "/xdg-open") << c.xdgOpen;
      fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    }
    setenv("PATH", bin.c_str(), 1);
    ModalAnswers answers;
    if (c.told) answers.answer(wxID_OK);
    s.win->openHelpPage = [](const std::string& a, std::function<void()> failed) {
      return vellkit::openFixedAddress(a, std::move(failed));
    };
    wxCommandEvent e;
    s.win->OnHelp(e);
    if (c.told) {
      EXPECT_TRUE(testsupport::pumpUntil([&] { return !answers.shown().empty(); }, 10));
      ASSERT_EQ(answers.shown().size(), 1u);
      EXPECT_EQ(answers.shown()[0].title, "Help Not Opened");
      EXPECT_NE(answers.shown()[0].message.find(OrvathGUI::helpAddress), std::string::npos)
          << answers.shown()[0].message;
    } else {
      // Its end is heard of as it is reaped: once its process is gone.
      pid_t pid = 0;
      EXPECT_TRUE(testsupport::pumpUntil([&] {
        std::ifstream in(bin + "/opened");
        return static_cast<bool>(in >> pid);
      }, 10));
      EXPECT_TRUE(testsupport::pumpUntil([&] { return pid > 0 && ::kill(pid, 0) != 0; }, 10));
      EXPECT_TRUE(answers.shown().empty());
    }
    setenv("PATH", oldPath.c_str(), 1);
  }
}

TEST(OrvathGUI, TheTableShowsNumberCellsInTheirColumnsDisplayFormats) {
  fs::remove(storePath());
  EntryDict record = measurement(411523200, "SN1", text("0.814"), text("24.5"));
  record.set("Water Potential", text("-28.2796995490785"));
  record.set("Test Time", text("3"));
  record.set("% M.C.", text("12.5"));
  record.set("Annotation", text("1.23456"));
  EntryDict other = measurement(411526800, "SN1", text("inf"), text("n/a"));
  other.set("Water Potential", text(""));
  other.set("Test Time", std::int64_t(300));
  other.set("% M.C.", text("-1.#J"));
  other.set("Annotation", text("kept"));
  seedStore({record, other});
  Started s;
  struct Case {
    const char* column;
    const char* first;   // the shown text of the first record
    const char* second;  // and of the second
  };
  const Case cases[] = {
      {"Water Activity", "0.8140", "***"},        // "%.4f"; an infinite value
      {"Water Potential", "-28.2797", ""},        // "%.4f"; an empty cell stays empty
      {"\xC2\xB0" "C", "24.50", "n/a"},           // "%.2f"; a text stays as stored
      {"Test Time", "3.0", "300.0"},              // "%.1f"
      {"% M.C.", "12.5000", "***"},               // "%.4f"; the undefined-number text
      {"Device", "SN1", "SN1"},                   // text columns as stored
      {"Annotation", "1.23456", "kept"},
      {"Date Time", "2013-Jan-15 00:00:00", "2013-Jan-15 01:00:00"},
  };
  for (const Case& c : cases) {
    const int col = s.column(c.column);
    ASSERT_GT(col, 0) << c.column;
    EXPECT_EQ(s.cell(0, col), c.first) << c.column;
    EXPECT_EQ(s.cell(1, col), c.second) << c.column;
  }
  // The store keeps the values as they were given.
  EXPECT_EQ(s.dt->records.records()[0].entry[static_cast<std::size_t>(s.column("Water Potential") - 1)],
            "-28.2796995490785");
}

namespace {

/// What the shown About box says, read from the box itself.
struct ShownAbout {
  std::string name, version, website, websiteLabel;
  int logoWidth = 0, logoHeight = 0;  ///< the logo's picture; 0 when the box shows none of its own
};

/// Opens the About box as Help > About does, reads it, saves its picture under
/// `shot` and closes it again.
ShownAbout showAbout(OrvathGUI* win, const std::string& shot) {
  wxCommandEvent e;
  win->OnAbout(e);
  auto mappedBox = [] {
    GtkAboutDialog* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
      if (GTK_IS_ABOUT_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) found = GTK_ABOUT_DIALOG(l->data);
    g_list_free(tops);
    return found;
  };
  ShownAbout shown;
  if (!testsupport::pumpUntil([&] { return mappedBox() != nullptr; })) {
    ADD_FAILURE() << "the About box opens";
    return shown;
  }
  testsupport::settleEvents();  // laid out and drawn
  GtkAboutDialog* box = mappedBox();
  auto str = [](const gchar* s) { return std::string(s ? s : ""); };
  shown = {str(gtk_about_dialog_get_program_name(box)), str(gtk_about_dialog_get_version(box)),
           str(gtk_about_dialog_get_website(box)), str(gtk_about_dialog_get_website_label(box))};
  if (GdkPixbuf* logo = gtk_about_dialog_get_logo(box)) {
    shown.logoWidth = gdk_pixbuf_get_width(logo);
    shown.logoHeight = gdk_pixbuf_get_height(logo);
  }
  // The box drawn as it is laid out, for a person to look at.
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(box));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(box));
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(picture);
  gtk_widget_draw(GTK_WIDGET(box), cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(picture, testsupport::shotPath(shot).c_str());
  cairo_surface_destroy(picture);
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return mappedBox() == nullptr; })) << "the About box closes";
  return shown;
}

}  // namespace

// Both water-activity editions name the instrument line and its web site in the
// About box, not the analyser's.
TEST(OrvathGUI, AboutBoxNamesTheInstrumentLine) {
  seedRecords(1);
  const struct {
    bool compliance;
    const char* name;
  } cases[] = {{false, "Orvath 4"}, {true, "Orvath 4 Part11"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Orvath> dt = c.compliance ? std::make_unique<ComplianceEdition>() : std::make_unique<Orvath>();
    dt->initBaseEdition();
    OrvathGUI* win = dt->orvathWindow();
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(testsupport::waitShown(win)) << "the window is shown";

    const wxAboutDialogInfo info = win->aboutInfo();
    EXPECT_EQ(vellkit::fromWx(info.GetName()), c.name);
    EXPECT_EQ(vellkit::fromWx(info.GetWebSiteURL()), "https://www.calvane.com");
    EXPECT_EQ(vellkit::fromWx(info.GetWebSiteDescription()), "Calvane Mark 7");

    const ShownAbout shown = showAbout(win, c.compliance ? "about-part11" : "about-base");
    EXPECT_EQ(shown.name, c.name);
    EXPECT_EQ(shown.website, "https://www.calvane.com");
    EXPECT_EQ(shown.websiteLabel, "Calvane Mark 7");
    EXPECT_EQ(shown.version, vellkit::fromWx(info.GetVersion()));
    // The window's logo "Orvath.png", not the toolkit's missing-image symbol.
    EXPECT_EQ(win->cls().big_logo, "Orvath.png");
    const wxBitmap logo = vellkit::assetBitmap("Orvath.png");
    ASSERT_TRUE(logo.IsOk());
    EXPECT_EQ(shown.logoWidth, logo.GetWidth());
    EXPECT_EQ(shown.logoHeight, logo.GetHeight());
    testsupport::destroyAndWait(win);
    dt.reset();
  }
}

// Long work shows its status with the window disabled while it lets the window's
// events run; then neither the menus' keys (Ctrl+O, the import), nor the window's
// own (Ctrl+Shift+A, the archive), nor the window manager's close reach a handler
// that would take the store from under the work. Once "Ready" is shown the keys
// work again.
TEST(OrvathGUI, KeysAndTheCloseButtonReachNoHandlerWhileLongWorkHoldsTheWindow) {
  seedRecords(2);
  Started s;
  ASSERT_NE(s.win, nullptr);
  ModalAnswers answers;
  testsupport::focusOn(s.win->grid);
  vellkit::publishStatus(40, "Storing records: 40 of 100");
  ASSERT_FALSE(s.win->IsThisEnabled());
  testsupport::pressKey('O', wxMOD_CONTROL);
  testsupport::pressKey('A', wxMOD_CONTROL | wxMOD_SHIFT);
  gtk_window_close(GTK_WINDOW(s.win->GetHandle()));
  testsupport::settleEvents();
  EXPECT_TRUE(answers.shown().empty()) << answers.shown().front().title;
  EXPECT_TRUE(s.win->IsShown());
  EXPECT_FALSE(s.win->IsBeingDeleted());
  EXPECT_TRUE(s.dt->db->isOpen());

  vellkit::publishReady();
  ASSERT_TRUE(s.win->IsThisEnabled());
  answers.answer(wxID_CANCEL);
  testsupport::focusOn(s.win->grid);
  testsupport::pressKey('O', wxMOD_CONTROL);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !answers.shown().empty(); })) << "the key works when ready";
  EXPECT_EQ(answers.shown()[0].title, "Choose a file to import");
}

// A quit asked for by a handler that runs inside a download's turns of the
// window's events (the start's update check, whose "Yes" quits to the
// installer's download) waits for the download's end, as it waits for a device
// wait: the records are stored whole, and then the window and the store close.
TEST(OrvathGUI, AQuitFromInsideADownloadWaitsForItsEnd) {
  seedRecords(2);
  auto s = std::make_unique<Started>();
  ASSERT_NE(s->win, nullptr);
  auto meter = std::make_shared<sim::CalvaneModel>();
  for (int i = 0; i <= 300; ++i)
    meter->records.push_back(fmt::format("{},{},Ann,0,0.{},25.0,60,sample {}", i, 700000000 + i, 500 + i, i));
  testsupport::LinkRig rig(meter);
  s->dt->comm = rig.link<vellkit::SerialCommCalvane>();
  s->win->updateToolbar();
  wxWeakRef<OrvathGUI> window(s->win);
  bool asked = false;
  vellkit::Bus::Subscription quitWhileStoring =
      vellkit::bus().subscribe(vellkit::kPublishStatusTopic, [&](const std::any& m) {
        const auto* status = std::any_cast<vellkit::StatusMessage>(&m);
        if (asked || !status || status->text.rfind("Storing records", 0) != 0) return;
        asked = true;
        wxCommandEvent quit(wxEVT_MENU);
        window->OnQuit(quit);
      });
  wxButton* b = s->win->toolbaritems.at("download");
  wxCommandEvent click(wxEVT_BUTTON, b->GetId());
  click.SetEventObject(b);
  b->GetEventHandler()->ProcessEvent(click);
  quitWhileStoring.reset();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(window) << "the window went inside the download";
  EXPECT_EQ(s->win->grid->GetNumberRows(), 2 + 300) << "the download stored its records";
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !window; })) << "the quit runs once the download is over";
  s->win = nullptr;
  EXPECT_FALSE(s->dt->db->isOpen());
  s.reset();
  EXPECT_EQ(OrvathDatabase(storePath()).GetMeasurementMatrix().first.size(), 2u + 300u);
}

// The water-activity window at 100,000 records (14 columns, two stored filters,
// every 50th record hidden from the chart, the grid sorted on Water Activity
// descending), in the base edition's plain store:
//  1. a reload as the program runs it (updateEntries, then the grid's sort):
//     records read, filtered and sorted, the table filled, the chart drawn and the
//     pending paints processed. Beside it the floor: one plain SQLite select of the
//     same cells into vectors, then the same rows and series handed ready-made to
//     the table and the chart. Goal: at most 1.5 times the floor.
//  2. a cell edit (an Annotation typed into the grid, to the repainted grid),
//     beside one commit of the same edit with its audit row plus that reload.
// Alternating runs (taking turns to go first), median of 7 each. Needs an X
// display (xvfb-run -a); the program's folders are moved into a private test
// folder as the tests do.
#include "../BenchTiming.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <wx/app.h>
#include <wx/grid.h>
#include <wx/init.h>

#include "Orvath.h"
#include "gui/OrvathGUI.h"
#include "model/OrvathDatabase.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/gui/GridPane.h"
#include "toolkit/gui/TableData.h"
#include "toolkit/gui/WxText.h"
#include "toolkit/model/DBGeneric.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/util/Print.h"

namespace testsupport {
void initTestRoot();
void removeTestRoot();
}  // namespace testsupport

namespace {

constexpr int kRecords = 100'000, kReps = 7;

using benchtiming::median;
using benchtiming::seconds;
using namespace orvath;
namespace fs = std::filesystem;

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

std::string text(const std::string& s) { return s; }

vellkit::EntryDict measurement(std::int64_t i) {
  return vellkit::EntryDict{{"Date Time", 400'000'000 + i * 60},
                            {"Device", text(i % 3 == 0 ? "SN-0042" : "SN-0043")},
                            {"Water Activity", fmt::format("0.{:03}", 100 + (i * 7919) % 900)},
                            {"Water Potential", fmt::format("{:.2f}", -95.41 + (i % 200) * 0.1)},
                            {"\xC2\xB0" "C", fmt::format("{:.1f}", 24.0 + (i % 30) * 0.1)},
                            {"Test Time", std::int64_t(300 + i % 60)},
                            {"User", text("Admin")},
                            {"Type", text("Normal")},
                            {"Sensor", text(i % 10 == 0 ? "Capacitance" : "Dew Pt.")},
                            {"Mode", text("Single")},
                            {"Event", text("None")},
                            {"Annotation", fmt::format("sample {}", i)},
                            {"% M.C.", text("")},
                            {"Model", text("")}};
}

/// The store the program opens at start-up, with its records, filters and marks.
void seedStore(const std::string& path) {
  fs::remove(path);
  OrvathDatabase db(path);
  db.GetColMap();
  std::vector<vellkit::EntryDict> records;
  records.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) records.push_back(measurement(i));
  if (db.insertEntries(records) != 0) std::puts("records refused");
  db.insertFilters({FilterRow{"Water Activity", "greater than", "0.150", "float", 1},
                    FilterRow{"Sensor", "is", "Dew Pt.", "text", 1}});
  std::vector<RecordKey> hidden;
  for (int i = 0; i < kRecords; i += 50) hidden.emplace_back(std::to_string(400'000'000 + i * 60), i % 3 == 0 ? "SN-0042" : "SN-0043");
  db.InsertHiddenTimes(hidden);
  db.commit();
  db.close();
}

/// The floor's read: every cell of the visible columns, one plain select, one
/// vector of texts a record in display order.
std::vector<std::vector<std::string>> selectCells(SQLite::Database& conn, std::size_t columns) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(kRecords);
  SQLite::Statement st(conn,
                       "SELECT e.row_id, c.col_order, e.value FROM entries e JOIN coldata c ON c.col_id = e.col_id "
                       "WHERE c.col_order > 0 ORDER BY e.row_id, c.col_order");
  std::int64_t last = -1;
  while (st.executeStep()) {
    const std::int64_t row = st.getColumn(0).getInt64();
    if (row != last) {
      rows.emplace_back(columns);
      last = row;
    }
    const auto at = static_cast<std::size_t>(st.getColumn(1).getInt64() - 1);
    if (at < columns) rows.back()[at] = st.getColumn(2).getString();
  }
  return rows;
}

void printRuns(const char* what, const std::vector<double>& runs) {
  std::printf("  %s:", what);
  for (double r : runs) std::printf(" %.1f", 1e3 * r);
  std::printf(" ms\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::puts("bench_orvath_reload needs an X display: run it under xvfb-run -a");
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  testsupport::initTestRoot();
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  const std::string path = (fs::path(vellkit::makeDataDir("Orvath")) / "orvath.db").string();
  const double seeding = seconds([&] { seedStore(path); });
  std::printf("store of %d records made in %.1f s\n", kRecords, seeding);
  {
    auto dt = std::make_unique<Orvath>();
    dt->initBaseEdition();
    OrvathGUI* win = dt->orvathWindow();
    if (!win || !dt->records.loaded()) return 3;
    wxTheApp->Yield(true);
    vellkit::CustomGrid* grid = win->tablePane->grid;
    const auto& labels0 = win->tablePane->data->colLabels;
    const auto waterActivity = std::find(labels0.begin(), labels0.end(), "Water Activity");
    const auto annotation = std::find(labels0.begin(), labels0.end(), "Annotation");
    if (waterActivity == labels0.end() || annotation == labels0.end()) return 4;
    grid->sortcol = static_cast<int>(waterActivity - labels0.begin());
    grid->sortdir = "descending";
    const int annotationCol = static_cast<int>(annotation - labels0.begin());
    auto reload = [&] {
      dt->updateEntries();
      dt->SortEntries();
      wxTheApp->Yield(true);
    };
    reload();

    // The floor's input: the rows as the table holds them and the chart's series.
    std::vector<vellkit::TableData::Row> rows;
    for (std::size_t r = 0; r < dt->records.rowCount(); ++r) {
      rows.emplace_back();
      for (std::size_t c = 0; c < dt->records.cellCount(); ++c) rows.back().push_back(dt->records.cell(r, c));
    }
    const auto labels = win->tablePane->data->colLabels;
    const auto graphics = win->plotter->core().last_draw->graphics;
    const auto colours = win->plotter->core().axis_colors;
    SQLite::Database& conn = dt->db->db().conn();
    const std::size_t columns = labels.size() - 1;
    if (selectCells(conn, columns).size() != static_cast<std::size_t>(kRecords)) return 5;
    auto floorTableFill = [&](std::vector<vellkit::TableData::Row> copy) {
      vellkit::TableData* table = win->tablePane->data;
      table->updateTable(std::move(copy), labels);
      table->ResetView(grid);
      table->UpdateValues(grid);
      grid->ForceRefresh();
    };
    auto floorChartDraw = [&] {
      win->plotter->reset();
      win->plotter->core().axis_colors = colours;
      win->plotter->Draw(graphics);
      win->plotter->core().dirtyZoom = true;  // as after every drawing of new data
      win->plotter->Redraw();
      win->plotter->Redraw();
    };
    auto floorReload = [&] {
      const auto cells = selectCells(conn, columns);
      floorTableFill(rows);
      floorChartDraw();
      wxTheApp->Yield(true);
      if (cells.size() != static_cast<std::size_t>(kRecords)) std::abort();
    };

    std::vector<double> ours, floor;
    for (int rep = 0; rep < kReps; ++rep) {
      if (rep % 2 == 0) floor.push_back(seconds(floorReload));
      ours.push_back(seconds(reload));
      if (rep % 2 == 1) floor.push_back(seconds(floorReload));
    }
    const double o = median(ours), f = median(floor);
    std::printf("reload of %d records (%zu shown), two filters, sort, table and chart: %.1f ms, floor %.1f ms, "
                "ratio %.2f (goal at most 1.50)\n",
                kRecords, dt->records.size(), 1e3 * o, 1e3 * f, o / f);
    printRuns("ours", ours);
    printRuns("floor", floor);

    {  // where the time goes: the parts of the reload, each alone
      std::vector<double> read, axes, table, chart, sort;
      for (int rep = 0; rep < kReps; ++rep) {
        read.push_back(seconds([&] { dt->reloadRecords(); }));
        axes.push_back(seconds([&] { dt->setupAxes(); }));
        table.push_back(seconds([&] { dt->updateTable(); }));
        chart.push_back(seconds([&] { dt->updatePlot(); }));
        sort.push_back(seconds([&] { dt->SortEntries(); }));
        wxTheApp->Yield(true);
      }
      std::printf("  parts: read and filters %.1f ms, axes %.1f ms, table fill %.1f ms, chart %.1f ms, "
                  "sort and table fill %.1f ms\n",
                  1e3 * median(read), 1e3 * median(axes), 1e3 * median(table), 1e3 * median(chart),
                  1e3 * median(sort));
      std::vector<double> select, series, floorTable, floorChart;
      const auto x = static_cast<std::size_t>(*dt->getAxisNumFromLabel(dt->principalAxis) - 1);
      for (int rep = 0; rep < kReps; ++rep) {
        select.push_back(seconds([&] { selectCells(conn, columns); }));
        series.push_back(seconds([&] {
          for (const std::string& name : dt->axisSelections)
            seriesPoints(dt->records.records(), x, static_cast<std::size_t>(*dt->getAxisNumFromLabel(name) - 1),
                         dt->records.hiddenKeys());
        }));
        auto copy = rows;
        floorTable.push_back(seconds([&] { floorTableFill(std::move(copy)); }));
        floorChart.push_back(seconds(floorChartDraw));
        wxTheApp->Yield(true);
      }
      std::printf("  floor parts: select %.1f ms, table fill %.1f ms, chart %.1f ms; our series alone %.1f ms\n",
                  1e3 * median(select), 1e3 * median(floorTable), 1e3 * median(floorChart), 1e3 * median(series));
    }

    // 2. A cell edit in a record near the middle of the grid.
    int edits = 0;
    auto typedEdit = [&] {
      const int row = static_cast<int>(dt->records.size() / 2);
      grid->SetCellValue(row, annotationCol, vellkit::toWx(fmt::format("edited {}", ++edits)));
      wxGridEvent changed(grid->GetId(), wxEVT_GRID_CELL_CHANGED, grid, row, annotationCol);
      grid->GetEventHandler()->ProcessEvent(changed);
      wxTheApp->Yield(true);
    };
    auto commitAndReload = [&] {
      const int row = static_cast<int>(dt->records.size() / 2);
      dt->db->editCell(dt->records.records()[static_cast<std::size_t>(row)].row_id, annotationCol,
                       vellkit::CellValue(fmt::format("edited {}", ++edits)));
      dt->db->commit();
      reload();
    };
    std::vector<double> edit, beside;
    for (int rep = 0; rep < kReps; ++rep) {
      if (rep % 2 == 0) beside.push_back(seconds(commitAndReload));
      edit.push_back(seconds(typedEdit));
      if (rep % 2 == 1) beside.push_back(seconds(commitAndReload));
    }
    const double e = median(edit), b = median(beside);
    std::printf("cell edit at %d records: %.1f ms, one commit plus the reload %.1f ms, ratio %.2f\n", kRecords,
                1e3 * e, 1e3 * b, e / b);
    printRuns("edit", edit);
    printRuns("commit and reload", beside);

    win->Destroy();
    wxTheApp->Yield(true);
    dt.reset();
  }
  vellkit::setPrintSink({});
  wxTheApp->OnExit();
  wxEntryCleanup();
  testsupport::removeTestRoot();
  return 0;
}

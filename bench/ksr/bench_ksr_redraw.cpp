// Analyser redraw speed: updatePlotAndTable of a test of 20,000 record lines with
// all six dependent axes (rows and series computed, the table filled, the chart
// drawn), beside the floor of the same work: the same 17-column rows and six
// series handed ready-made to the table model and the chart (as new series
// objects, since the chart keeps work of a draw in them), with the status texts
// a redraw shows ("Drawing...", then "Ready" after the chart and after the table,
// each repainting the window at once). Runs alternate, each side going first in
// turn; median of 7. Needs an X display (xvfb-run -a); the program's folders are moved
// into a private test folder as the tests do.
#include "../BenchTiming.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <wx/app.h>
#include <wx/init.h>
#include <nlohmann/json.hpp>

#include "KSRDownloader.h"
#include "gui/KSRDownloaderGUI.h"
#include "model/MeasurementUnits.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Print.h"

namespace testsupport {
void initTestRoot();
void removeTestRoot();
}  // namespace testsupport

namespace {

constexpr int kLines = 20'000, kReps = 7;

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

using benchtiming::seconds;
using benchtiming::median;

/// A DVS test: one record a minute over four stages, weights and water activity drifting.
orvath::TestRecord bigTest() {
  nlohmann::json data = nlohmann::json::array();
  for (int i = 1; i <= kLines; ++i) {
    const int stage = i * 4 / kLines;
    data.push_back(fmt::format("{},{},{},{:.4f},{:.2f},,,25.0,{},1,1,{},0,{},30,0.0000,0,9,{:.6f}", i, 100000 + 60 * i,
                               60 * i, 0.1 + 0.8 * i / kLines, 1000.0 + 0.01 * i, i % 50 == 0 ? 4 : 5, stage,
                               i % 7 == 0 ? 8192 : 0, -0.001 * (i % 13)));
  }
  return orvath::TestRecord(nlohmann::json{{"data", data},
                                           {"name", "bench"},
                                           {"basis", "wet"},
                                           {"init_mc_percent", 12.5},
                                           {"refWeightType", "Beginning Stage Weight"},
                                           {"software", {1, 0}},
                                           {"firmware", "KSR 1.2.3"},
                                           {"dirty", false}});
}

/// The chart's input made anew, as a redraw of new data has it: fresh series
/// objects over copies of the same points, with the same attributes, labels and
/// visibility. Drawing the objects of an earlier draw again would reuse what they
/// kept of it (their bounds and scaled points), work a redraw of new data must do.
std::shared_ptr<vellkit::plot::GraphicsList> freshCopy(const vellkit::plot::GraphicsList& from) {
  auto to = std::make_shared<vellkit::plot::GraphicsList>(from.pointLabels);
  for (const auto& axis : from.axes) {
    vellkit::plot::PlotGraphics g = axis;
    for (auto& object : g.objects) {
      const auto& old = dynamic_cast<const vellkit::plot::PolyMarkersDeluxe&>(*object);
      auto made = std::make_shared<vellkit::plot::PolyMarkersDeluxe>(old.line_groups, old.attr, old.port, old.outputID);
      made->visible = old.visible;
      object = made;
    }
    to->axes.push_back(std::move(g));
  }
  return to;
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::puts("bench_ksr_redraw needs an X display: run it under xvfb-run -a");
    return 0;
  }
  testsupport::initTestRoot();
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  {
    auto dt = std::make_unique<orvath::KSRDownloader>();
    dt->init();
    auto* win = dynamic_cast<orvath::KSRDownloaderGUI*>(dt->window());
    if (!win) return 3;
    wxTheApp->Yield(true);
    dt->openFiles["/tmp/bench.ksr"] = bigTest();
    dt->currentOpen = "/tmp/bench.ksr";
    dt->updatePlotAndTable(false, false);

    // The floor's input: the rows as the table holds them and the chart's series.
    const auto rows = win->tablePane->data->data;
    const auto labels = win->tablePane->data->colLabels;
    const auto graphics = win->plotter->core().last_draw->graphics;
    const auto colours = win->plotter->core().axis_colors;

    std::vector<double> ours, floor;
    auto runOurs = [&] {
      // Each side's pending paints are processed inside its own time.
      ours.push_back(seconds([&] {
        dt->updatePlotAndTable(false, false);
        wxTheApp->Yield(true);
      }));
    };
    auto runFloor = [&] {
      auto copy = rows;
      auto chart = freshCopy(*graphics);
      floor.push_back(seconds([&] {
        // The status texts every redraw shows, each repainting the window at once.
        vellkit::publishStatus(0, "Drawing...");
        vellkit::TableData* table = win->tablePane->data;
        table->updateTable(std::move(copy), labels);
        table->ResetView(win->grid);
        table->UpdateValues(win->grid);
        win->grid->ForceRefresh();
        win->plotter->reset();
        win->plotter->core().axis_colors = colours;
        win->plotter->Draw(chart);
        win->plotter->core().dirtyZoom = true;  // as after every drawing of new data
        win->plotter->Redraw();
        win->plotter->Redraw();
        vellkit::publishStatus(0, vellkit::readyText());
        vellkit::publishStatus(0, vellkit::readyText());
        wxTheApp->Yield(true);
      }));
    };
    for (int rep = 0; rep < kReps; ++rep) {
      // Each goes first in turn, so neither always runs on the other's wake.
      if (rep % 2 == 0) runFloor();
      runOurs();
      if (rep % 2 == 1) runFloor();
    }
    {  // where the time goes: the parts of the redraw, each alone

      std::vector<double> gen, fill;
      for (int rep = 0; rep < kReps; ++rep) {
        std::optional<orvath::PlotAndTable> d;
        gen.push_back(seconds([&] { d = dt->genPlotAndTableData(dt->openFiles.at("/tmp/bench.ksr")); }));
        auto r = d->rows;
        fill.push_back(seconds([&] { win->updateTable(std::move(r), labels); }));
      }
      std::vector<double> draw, floorDraw;
      for (int rep = 0; rep < kReps; ++rep) {
        auto d = dt->genPlotAndTableData(dt->openFiles.at("/tmp/bench.ksr"));
        auto chart = freshCopy(*graphics);
        draw.push_back(seconds([&] { win->drawPlot({d->chart}, "/tmp/bench.ksr", {"/tmp/bench.ksr"}, false, false); }));
        floorDraw.push_back(seconds([&] {
          win->plotter->reset();
          win->plotter->core().axis_colors = colours;
          win->plotter->Draw(chart);
          win->plotter->core().dirtyZoom = true;
          win->plotter->Redraw();
          win->plotter->Redraw();
        }));
      }
      std::vector<double> status;
      for (int rep = 0; rep < kReps; ++rep)
        status.push_back(seconds([&] {
          vellkit::publishStatus(0, "Drawing...");
          vellkit::publishStatus(0, vellkit::readyText());
        }));
      std::printf("status round %.1f ms\n", 1e3 * median(status));
      std::printf("parts: rows and series %.1f ms, table fill %.1f ms, chart %.1f ms (floor %.1f ms)\n",
                  1e3 * median(gen), 1e3 * median(fill), 1e3 * median(draw), 1e3 * median(floorDraw));
    }
    const double o = median(ours), f = median(floor);
    std::printf("redraw of %d record lines, six axes: %.1f ms, floor %.1f ms, ratio %.2f (goal at most 1.30)\n", kLines,
                1e3 * o, 1e3 * f, o / f);
    for (auto& [key, record] : dt->openFiles) record.setDirty(false);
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

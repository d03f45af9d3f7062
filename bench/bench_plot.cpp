// Chart drawing speed: one full redraw of a chart with 20,000 and 100,000 marker
// points beside the floor of the same work (the same markers drawn onto the same
// off-screen image by plain wx calls with no chart logic), and pan frames of the
// chart windows at both sizes beside their floor, the cached image of the same
// size painted into a window of its own: a drag over the multi-axis chart's plot,
// a drag on one extra axis's strip of a two-axis chart (half the markers on each
// axis; its floor paints a layer with transparency over the image as well), and a
// drag over the single-axis chart. A frame counts until the X server has done it.
// Alternating runs, medians with min-max. Needs an X display (xvfb-run -a).
#include "BenchTiming.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include <gdk/gdk.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/graphics.h>
#include <wx/init.h>

#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/plot/PlotCanvasCore.h"
#include "toolkit/plot/SingleAxisChart.h"
#include "toolkit/plot/WxPlotDC.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/OneShotTimer.h"
#include "toolkit/util/Print.h"

using namespace vellkit::plot;

namespace {

constexpr int kW = 1200, kH = 800, kReps = 7, kPanFrames = 15;

/// The chart's off-screen image, as the canvas keeps it.
class BitmapSurface : public ChartSurface {
 public:
  wxBitmap bitmap{kW, kH};
  wxMemoryDC memory;
  std::unique_ptr<WxPlotDC> target;
  TextSize canvasSize() const override { return {kW, kH}; }
  PlotDC& beginDraw() override {
    memory.SelectObject(bitmap);
    target = std::make_unique<WxPlotDC>(memory, nullptr);
    return *target;
  }
  void endDraw() override {
    target.reset();
    memory.SelectObject(wxNullBitmap);
  }
};

/// Hover timers never fire during the measurements.
class NoTimer : public vellkit::OneShotTimer {
 public:
  void start(std::int64_t) override {}
  void stop() override {}
  bool isRunning() const override { return false; }
};

using benchtiming::seconds;
using benchtiming::median;

std::vector<Point> readings(int n) {
  std::mt19937 rng(3);
  std::normal_distribution<double> step(0, 0.004);
  std::vector<Point> pts;
  double y = 0.5;
  for (int i = 0; i < n; ++i) {
    y = std::clamp(y + step(rng), 0.05, 0.95);
    pts.push_back({3.0e8 + i * 60.0, y});
  }
  return pts;
}

/// The floor: every marker ellipse of the series, drawn after clearing the image
/// by plain wx calls: one wxDC call per marker (group 0) or graphics-context
/// paths of `group` ellipses each; the fastest is taken.
double floorDraw(BitmapSurface& s, const std::vector<IntRect>& boxes, std::size_t group) {
  return seconds([&] {
    s.memory.SelectObject(s.bitmap);
    s.memory.SetBackground(*wxWHITE_BRUSH);
    s.memory.Clear();
    s.memory.SetPen(wxPen(*wxBLUE, 1));
    s.memory.SetBrush(wxBrush(*wxBLUE));
    if (group) {
      wxGraphicsContext* gc = s.memory.GetGraphicsContext();
      gc->SetPen(s.memory.GetPen());
      gc->SetBrush(s.memory.GetBrush());
      for (std::size_t i = 0; i < boxes.size(); i += group) {
        wxGraphicsPath p = gc->CreatePath();
        for (std::size_t k = i; k < std::min(boxes.size(), i + group); ++k)
          p.AddEllipse(boxes[k].x, boxes[k].y, boxes[k].width, boxes[k].height);
        gc->DrawPath(p);
      }
    } else {
      for (const IntRect& b : boxes) s.memory.DrawEllipse(b.x, b.y, b.width, b.height);
    }
    s.memory.SelectObject(wxNullBitmap);
  });
}

/// Waits until the X server has done every request sent so far.
void serverDone() { gdk_display_sync(gdk_display_get_default()); }

void settle(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) wxTheApp->Yield(true);
}

/// The floor of a pan frame: a window of the chart's size that paints an image
/// and, where it has one, a layer with transparency over it.
class ImageWindow : public wxFrame {
 public:
  wxBitmap image, layer;
  wxWindow* view;
  ImageWindow() : wxFrame(nullptr, wxID_ANY, "floor", wxPoint(0, 0)) {
    view = new wxWindow(this, wxID_ANY);
    view->SetBackgroundStyle(wxBG_STYLE_PAINT);
    view->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(view);
      if (image.IsOk()) dc.DrawBitmap(image, 0, 0);
      if (layer.IsOk()) dc.DrawBitmap(layer, 0, 0, true);
    });
    SetClientSize(kW, kH);
  }
  void frame() {
    view->Refresh(false);
    view->Update();
    serverDone();
  }
};

/// The image as a layer: its white clear, everything else opaque.
wxBitmap layerOf(const wxBitmap& image) {
  wxImage i = image.ConvertToImage();
  i.InitAlpha();
  for (int y = 0; y < i.GetHeight(); ++y)
    for (int x = 0; x < i.GetWidth(); ++x)
      if (i.GetRed(x, y) == 255 && i.GetGreen(x, y) == 255 && i.GetBlue(x, y) == 255) i.SetAlpha(x, y, 0);
  return wxBitmap(i, 32);
}

void setUp(PlotCanvasCore& core) {
  core.settings.enableDrag = true;
  core.settings.grid = GridMode::On;
  core.settings.legend = true;
  core.settings.title = false;
  core.settings.xSpec = std::string("min");
  core.settings.ySpec = std::string("min");
  core.axis_colors = {"blue", "red"};
}

std::shared_ptr<PolyMarkersDeluxe> markersOf(std::vector<Point> pts, const std::string& colour, const std::string& legend,
                                             int outputID) {
  SeriesAttributes a;
  a.colour = colour;
  a.size = 1;
  a.legend = legend;
  return std::make_shared<PolyMarkersDeluxe>(std::vector<std::vector<Point>>{std::move(pts)}, a, 0, outputID);
}

/// `n` markers on one axis, or half of them on each of two.
std::shared_ptr<GraphicsList> chartOf(int n, int axes = 1, std::shared_ptr<PolyMarkersDeluxe>* markers = nullptr) {
  auto g = std::make_shared<GraphicsList>();
  auto marks = markersOf(readings(n / axes), "blue", "Water Activity", 0);
  if (markers) *markers = marks;
  g->axes.emplace_back(std::vector<std::shared_ptr<PlotObject>>{marks}, "", "Date Time", "Water Activity");
  if (axes > 1) {
    std::vector<Point> temp = readings(n / axes);
    for (Point& p : temp) p.y = 20 + 10 * p.y;
    g->axes.emplace_back(std::vector<std::shared_ptr<PlotObject>>{markersOf(temp, "red", "°C", 1)}, "", "Date Time",
                         "°C");
  }
  return g;
}

void report(const char* what, int n, const std::vector<double>& ours, const std::vector<double>& floor,
            const wxSize& size) {
  const double o = median(ours) * 1000, f = median(floor) * 1000;
  std::printf("%-20s %6d markers %8.2f %12.2f %8.2f   (ours %.2f-%.2f ms, floor %.2f-%.2f ms, %zu frames, %dx%d; "
              "goal 16 ms)\n",
              what, n, o, f, o / f, *std::min_element(ours.begin(), ours.end()) * 1000,
              *std::max_element(ours.begin(), ours.end()) * 1000, *std::min_element(floor.begin(), floor.end()) * 1000,
              *std::max_element(floor.begin(), floor.end()) * 1000, ours.size(), size.x, size.y);
}

/// Frames of one drag from `p` (the pointer moved 3 px across and `dy` px up or
/// down each frame) alternating with the floor's frames.
void dragFrames(const std::function<void(Point)>& motion, Point p, double dy, ImageWindow& floorWindow,
                std::vector<double>& ours, std::vector<double>& floor) {
  for (int r = 0; r < kPanFrames; ++r) {
    const Point q{p.x + ((r % 2) ? 3.0 : -3.0), p.y + ((r % 4) < 2 ? dy : -dy)};
    auto floorFrame = [&] { floor.push_back(seconds([&] { floorWindow.frame(); })); };
    if (r % 2 == 0) floorFrame();
    ours.push_back(seconds([&] {
      motion(q);
      serverDone();
    }));
    if (r % 2 == 1) floorFrame();
    p = q;
  }
}

template <typename Chart>
Chart* openChart(wxFrame*& top, vellkit::Bus& bus) {
  top = new wxFrame(nullptr, wxID_ANY, "chart", wxPoint(0, 0));
  Chart* chart;
  if constexpr (std::is_same_v<Chart, PlotCanvas>)
    chart = new PlotCanvas(top, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "plotCanvas", {}, {}, &bus);
  else
    chart = new Chart(top);
  top->SetClientSize(kW, kH);
  top->Show();
  settle(300);
  return chart;
}

/// Pan frames of the multi-axis chart window: over the plot of a one-axis chart,
/// and on the second axis's strip of a two-axis chart, whose first frame puts that
/// axis's series in a layer (timed apart, over several drags, beside a full draw).
void multiAxisPanFrames(int n, vellkit::Bus& bus) {
  for (int axes : {1, 2}) {
    wxFrame* top = nullptr;
    auto* chart = openChart<PlotCanvas>(top, bus);
    auto& floorWindow = *new ImageWindow;
    floorWindow.Show();
    PlotCanvasCore& core = chart->core();
    setUp(core);
    core.panRestMs = 60000;  // the drags never rest
    chart->Draw(chartOf(n, axes));
    floorWindow.image = chart->image();
    if (axes == 2) floorWindow.layer = layerOf(chart->image());
    settle(100);
    const wxSize size = chart->canvas->GetClientSize();
    const Point p = axes == 1 ? core.PositionUserToScreen({3.0e8 + n / axes * 30.0, 0.5}, 0)
                              : Point{core.axes_starts[1] + 8, (core.plotTop + core.x_axis_start) / 2};
    auto motion = [&](Point q) { core.onMotion(q, true); };
    std::vector<double> ours, floor, first, full;
    if (axes == 2) {
      for (int r = 0; r < kReps; ++r) {
        core.onLeftDown(p);
        first.push_back(seconds([&] {
          core.onMotion({p.x, p.y - 2}, true);
          serverDone();
        }));
        core.onLeftUp({p.x, p.y - 2});
        full.push_back(seconds([&] {
          chart->Redraw();
          serverDone();
        }));
      }
    }
    core.onLeftDown(p);
    core.onMotion({p.x, p.y - 2}, true);  // the strip's layer is drawn
    dragFrames(motion, {p.x, p.y - 2}, 2, floorWindow, ours, floor);
    core.onLeftUp(p);
    report(axes == 1 ? "pan frame" : "strip pan frame", n, ours, floor, size);
    if (axes == 2)
      std::printf("%-20s %6d markers %8.2f %12.2f %8.2f   (first frame of a strip drag: its layer drawn; beside a "
                  "full draw of the window; %zu drags)\n",
                  "strip pan, 1st frame", n, median(first) * 1000, median(full) * 1000, median(first) / median(full),
                  first.size());
    floorWindow.Destroy();
    top->Destroy();
    settle(50);
  }
}

/// Pan frames of the single-axis chart window over its plot.
void singleAxisPanFrames(int n, vellkit::Bus& bus) {
  wxFrame* top = nullptr;
  auto* chart = openChart<PlotCanvas1Axis>(top, bus);
  auto& floorWindow = *new ImageWindow;
  floorWindow.Show();
  chart->SetEnableDrag(true);
  chart->SetEnableGrid(true);
  SeriesAttributes a;
  a.colour = "blue";
  a.size = 1;
  a.legend = "Water Activity";
  chart->Draw(std::make_shared<PlotGraphics>(std::vector<std::shared_ptr<PlotObject>>{std::make_shared<PolyMarker>(
                                                 readings(n), a)},
                                             "", "Date Time", "Water Activity"));
  SingleAxisChart& single = chart->singleChart();
  single.panRestMs = 60000;
  floorWindow.image = chart->image();
  settle(100);
  const IntRect plot = single.plot;
  Point from{plot.x + plot.width / 2.0, plot.y + plot.height / 2.0};
  std::vector<double> ours, floor;
  dragFrames(
      [&](Point q) {
        single.pan(from, q);
        from = q;
      },
      from, 2, floorWindow, ours, floor);
  single.endPan();
  report("single-axis pan", n, ours, floor, chart->canvas->GetClientSize());
  floorWindow.Destroy();
  top->Destroy();
  settle(50);
}

}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "needs an X display: run under xvfb-run -a\n");
    return 2;
  }
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  vellkit::Bus bus;
  std::printf("%-35s %8s %12s %8s\n", "work", "ours (ms)", "floor (ms)", "ratio");
  for (int n : {20000, 100000}) {
    BitmapSurface surface;
    PlotCanvasCore core(surface, &bus, [](std::function<void()>) { return std::make_unique<NoTimer>(); });
    setUp(core);
    std::shared_ptr<PolyMarkersDeluxe> marks;
    core.Draw(chartOf(n, 1, &marks));

    // The markers the chart places, for the floor.
    std::vector<IntRect> boxes;
    const auto& group = static_cast<const PolyMarkerDeluxe&>(*marks->deluxe_lines[0]);
    for (const Point& p : group.scaled())
      boxes.push_back(markerSquare(IntPoint{int(std::floor(p.x)), int(std::floor(p.y))}, 1));
    std::size_t best = 0;
    double bestTime = floorDraw(surface, boxes, 0);
    for (std::size_t group : {std::size_t{1}, std::size_t{8}, std::size_t{32}, boxes.size()}) {
      double t = floorDraw(surface, boxes, group);
      if (t < bestTime) {
        bestTime = t;
        best = group;
      }
    }

    std::vector<double> ours, floor;
    for (int r = 0; r < kReps; ++r) {
      floor.push_back(floorDraw(surface, boxes, best));
      ours.push_back(seconds([&] {
        core.dirtyZoom = true;
        core.Redraw();
      }));
    }
    double o = median(ours) * 1000, f = median(floor) * 1000;
    std::printf("%-20s %6d markers %8.2f %12.2f %8.2f   (floor: %s %zu)\n", "full redraw", n, o, f, o / f,
                best ? "paths of" : "one call per marker", best);

    // A pan frame drawn in full, as on a surface that cannot move its image.
    std::vector<double> frames;
    Point p = core.PositionUserToScreen({3.0e8 + n * 30.0, 0.5}, 0);
    core.onLeftDown(p);
    for (int r = 0; r < kReps; ++r) {
      Point q{p.x + ((r % 2) ? 3.0 : -3.0), p.y};
      frames.push_back(seconds([&] { core.onMotion(q, true); }));
      p = q;
    }
    core.onLeftUp(p);
    std::printf("%-20s %6d markers %8.2f %12s %8s\n", "pan drawn in full", n, median(frames) * 1000, "-", "-");

    multiAxisPanFrames(n, bus);
    singleAxisPanFrames(n, bus);
  }
  wxEntryCleanup();
  return 0;
}

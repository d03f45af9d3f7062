// Chart drawing speed: one full redraw of a chart with 20,000 and 100,000 marker
// points beside the floor of the same work (the same markers drawn onto the same
// off-screen image by plain wx calls with no chart logic), and one pan frame of
// the chart window at both sizes beside its floor, the cached image of the same
// size painted into a window of its own. A frame counts until the X server has
// done it. Alternating runs, medians with min-max. Needs an X display (xvfb-run -a).
#include "BenchTiming.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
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

/// The floor of a pan frame: a window of the chart's size that paints an image.
class ImageWindow : public wxFrame {
 public:
  wxBitmap image;
  wxWindow* view;
  ImageWindow() : wxFrame(nullptr, wxID_ANY, "floor", wxPoint(0, 0)) {
    view = new wxWindow(this, wxID_ANY);
    view->SetBackgroundStyle(wxBG_STYLE_PAINT);
    view->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(view);
      if (image.IsOk()) dc.DrawBitmap(image, 0, 0);
    });
    SetClientSize(kW, kH);
  }
  void frame() {
    view->Refresh(false);
    view->Update();
    serverDone();
  }
};

void setUp(PlotCanvasCore& core) {
  core.settings.enableDrag = true;
  core.settings.grid = GridMode::On;
  core.settings.legend = true;
  core.settings.title = false;
  core.settings.xSpec = std::string("min");
  core.settings.ySpec = std::string("min");
  core.axis_colors = {"blue"};
}

std::shared_ptr<GraphicsList> chartOf(int n, std::shared_ptr<PolyMarkersDeluxe>* markers = nullptr) {
  SeriesAttributes a;
  a.colour = "blue";
  a.size = 1;
  a.legend = "Water Activity";
  auto marks = std::make_shared<PolyMarkersDeluxe>(std::vector<std::vector<Point>>{readings(n)}, a, 0, 0);
  if (markers) *markers = marks;
  auto g = std::make_shared<GraphicsList>();
  g->axes.emplace_back(std::vector<std::shared_ptr<PlotObject>>{marks}, "", "Date Time", "Water Activity");
  return g;
}

/// Pan frames of the chart window (the pointer dragged 3 px across and 2 px up or
/// down each frame, over the plot) alternating with the floor's frames.
void panFrames(int n, vellkit::Bus& bus) {
  auto* top = new wxFrame(nullptr, wxID_ANY, "chart", wxPoint(0, 0));
  auto* chart = new PlotCanvas(top, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "plotCanvas", {}, {}, &bus);
  top->SetClientSize(kW, kH);
  top->Show();
  auto* floorWindow = new ImageWindow;
  floorWindow->Show();
  settle(300);
  PlotCanvasCore& core = chart->core();
  setUp(core);
  chart->Draw(chartOf(n));
  floorWindow->image = chart->image();
  settle(100);
  const wxSize size = chart->canvas->GetClientSize();

  std::vector<double> ours, floor;
  Point p = core.PositionUserToScreen({3.0e8 + n * 30.0, 0.5}, 0);
  core.onLeftDown(p);
  for (int r = 0; r < kPanFrames; ++r) {
    const Point q{p.x + ((r % 2) ? 3.0 : -3.0), p.y + ((r % 4) < 2 ? 2.0 : -2.0)};
    auto oursFrame = [&] {
      ours.push_back(seconds([&] {
        core.onMotion(q, true);
        serverDone();
      }));
    };
    if (r % 2 == 0) floor.push_back(seconds([&] { floorWindow->frame(); }));
    oursFrame();
    if (r % 2 == 1) floor.push_back(seconds([&] { floorWindow->frame(); }));
    p = q;
  }
  core.onLeftUp(p);
  const double o = median(ours) * 1000, f = median(floor) * 1000;
  std::printf("pan frame, %6d markers     %12.2f %12.2f %8.2f   (ours %.2f-%.2f ms, floor %.2f-%.2f ms, %d frames, "
              "%dx%d; goal 16 ms)\n",
              n, o, f, o / f, *std::min_element(ours.begin(), ours.end()) * 1000,
              *std::max_element(ours.begin(), ours.end()) * 1000, *std::min_element(floor.begin(), floor.end()) * 1000,
              *std::max_element(floor.begin(), floor.end()) * 1000, kPanFrames, size.x, size.y);
  floorWindow->Destroy();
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
  std::printf("%-28s %12s %12s %8s\n", "work", "ours (ms)", "floor (ms)", "ratio");
  for (int n : {20000, 100000}) {
    BitmapSurface surface;
    PlotCanvasCore core(surface, &bus, [](std::function<void()>) { return std::make_unique<NoTimer>(); });
    setUp(core);
    std::shared_ptr<PolyMarkersDeluxe> marks;
    core.Draw(chartOf(n, &marks));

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
    std::printf("full redraw, %6d markers   %12.2f %12.2f %8.2f   (floor: %s %zu)\n", n, o, f, o / f,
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
    std::printf("pan frame drawn in full, %6d %10.2f %12s %8s\n", n, median(frames) * 1000, "-", "-");

    panFrames(n, bus);
  }
  wxEntryCleanup();
  return 0;
}

// Chart drawing speed, each beside the floor of the same work measured in the
// same run (alternating runs, medians with min-max):
// - one draw of the water-activity window's chart in its window (circle markers
//   of size 1 on each of three axes in the axis colours, over the Date Time
//   axis; readings scattered about a slow drift) at 10,000 and 100,000 points;
//   floor: a marker picture made beforehand for each series, blended at each
//   distinct pixel of the same points (found beforehand) on the window's own
//   image in memory, cleared to white first, by the faster of cairo paints and
//   rows of pixels four to an instruction, and that image painted into a window
//   of the same size, by plain cairo calls with no chart logic (no axes or
//   labels); beside it a memset of as many bytes as the stamps cover;
// - one full redraw of an off-screen chart with 20,000 and 100,000 markers;
//   floor: the same stamps onto the same off-screen image;
// - pan frames of the chart windows at both sizes; floor: the cached image of
//   the same size, held in the window's own image, its plot (the part a pan
//   frame moves, as the chart repaints it) painted into a window of its own: a drag over the multi-axis chart's plot, a drag on one extra axis's
//   strip of a two-axis chart (half the markers on each axis; its floor paints a
//   layer with transparency over the image as well), and a drag over the
//   single-axis chart. A frame counts until the X server has done it.
// Needs an X display (xvfb-run -a).
#include "BenchTiming.h"
#include "ChartFloor.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <cairo.h>
#include <gdk/gdk.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/graphics.h>
#include <wx/image.h>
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

/// The floor's stamping: cairo paints the picture at each centre (false), or its
/// box's rows of premultiplied pixels go over the image's, four pixels to an
/// instruction (true).
void stampFloor(cairo_t* cr, const chartfloor::Picture& pic, const std::vector<IntPoint>& centres, const IntRect& clip,
                bool loop) {
  cairo_surface_t* image = cairo_get_target(cr);
  if (loop) {
    cairo_surface_flush(image);
    chartfloor::stamp(chartfloor::Raster(image), pic, centres, clip);
    cairo_surface_mark_dirty(image);
    return;
  }
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(pic.box.data())), CAIRO_FORMAT_ARGB32, pic.width,
      pic.height, pic.width * 4);
  cairo_save(cr);
  cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
  cairo_clip(cr);
  for (IntPoint c : centres) {
    cairo_set_source_surface(cr, source, c.x + pic.left, c.y + pic.top);
    cairo_rectangle(cr, c.x + pic.left, c.y + pic.top, pic.width, pic.height);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  cairo_surface_destroy(source);
}

/// The floor's work on an image: cleared to white, then each series' marker
/// picture (made beforehand) blended at the distinct pixels of its points
/// (found beforehand), by the faster of cairo paints and rows of pixels.
struct StampFloor {
  std::vector<chartfloor::Picture> pictures;
  std::vector<std::vector<IntPoint>> centres;
  IntRect clip;
  bool byLoop = false;

  StampFloor(PlotCanvasCore& core, const std::vector<std::shared_ptr<PolyMarkersDeluxe>>& series) {
    clip = IntRect{int(std::lround(core.plotLeft)), int(std::lround(core.plotTop)),
                   int(std::lround(core.plotEnd - core.plotLeft)),
                   int(std::lround(core.x_axis_start - core.plotTop))};
    for (const auto& s : series) {
      const auto& group = static_cast<const PolyMarkerDeluxe&>(*s->deluxe_lines[0]);
      centres.push_back(distinctMarkerCentres(group.scaled(), clip, 1));
      pictures.push_back(chartfloor::circleMarker(toWxColour(s->attr.colour)));
    }
  }

  std::size_t stamps() const {
    std::size_t n = 0;
    for (const auto& c : centres) n += c.size();
    return n;
  }
  /// The pixels the stamps cover, counted with their overlaps.
  std::size_t stampedPixels() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < centres.size(); ++i) n += centres[i].size() * pictures[i].box.size();
    return n;
  }
  void draw(cairo_t* cr, bool loop) const {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (std::size_t i = 0; i < pictures.size(); ++i) stampFloor(cr, pictures[i], centres[i], clip, loop);
  }
  void draw(wxBitmap& image, bool loop) const {
    wxMemoryDC memory(image);
    draw(static_cast<cairo_t*>(memory.GetGraphicsContext()->GetNativeContext()), loop);
  }
  void draw(cairo_surface_t* image, bool loop) const {
    cairo_t* cr = cairo_create(image);
    draw(cr, loop);
    cairo_destroy(cr);
  }
  /// Times `run` (one floor of the job, stamping by the way given) both ways and
  /// keeps the faster.
  void choose(const std::function<double(bool)>& run) {
    std::vector<double> paints, loops;
    for (int r = 0; r < 3; ++r) {
      paints.push_back(run(false));
      loops.push_back(run(true));
    }
    byLoop = median(loops) < median(paints);
  }
  const char* way() const { return byLoop ? "rows of pixels" : "cairo paints"; }
};

/// Waits until the X server has done every request sent so far.
void serverDone() { gdk_display_sync(gdk_display_get_default()); }

void settle(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) wxTheApp->Yield(true);
}

/// The floor of a pan frame: a window of the chart's size that paints its own
/// image in memory (made for the window's surface, so that the X server takes
/// it the fastest way it can, as the chart's canvas keeps its picture) and,
/// where it has one, a layer with transparency over it.
class ImageWindow : public wxFrame {
 public:
  wxBitmap layer;
  cairo_surface_t* surface = nullptr;
  wxWindow* view;
  ImageWindow() : wxFrame(nullptr, wxID_ANY, "floor", wxPoint(0, 0)) {
    view = new wxWindow(this, wxID_ANY);
    view->SetBackgroundStyle(wxBG_STYLE_PAINT);
    view->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(view);
      if (surface) {
        auto* cr = static_cast<cairo_t*>(dc.GetGraphicsContext()->GetNativeContext());
        cairo_save(cr);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
      }
      if (layer.IsOk()) dc.DrawBitmap(layer, 0, 0, true);
    });
    SetClientSize(kW, kH);
  }
  ~ImageWindow() override {
    if (surface) cairo_surface_destroy(surface);
  }
  /// The window's own image, of its size, white; the window shown first.
  cairo_surface_t* ownImage() {
    if (!surface) {
      wxClientDC dc(view);
      auto* cr = static_cast<cairo_t*>(dc.GetGraphicsContext()->GetNativeContext());
      const wxSize s = view->GetClientSize();
      surface = cairo_surface_create_similar_image(cairo_get_target(cr), CAIRO_FORMAT_RGB24, s.x, s.y);
    }
    return surface;
  }
  /// The window's own image holding the picture's pixels.
  void show(const wxBitmap& picture) {
    cairo_surface_t* s = ownImage();
    cairo_surface_flush(s);
    const chartfloor::Raster r(s);
    const wxImage from = picture.ConvertToImage();
    for (int y = 0; y < std::min(r.height, from.GetHeight()); ++y)
      for (int x = 0; x < std::min(r.width, from.GetWidth()); ++x)
        r.row(y)[x] = 0xff000000u | (std::uint32_t(from.GetRed(x, y)) << 16) |
                      (std::uint32_t(from.GetGreen(x, y)) << 8) | from.GetBlue(x, y);
    cairo_surface_mark_dirty(s);
  }
  /// The part a pan frame repaints: the chart's plot, where the moved image
  /// goes, as the chart repaints it (the whole view until it is set).
  wxRect area;
  void frame() {
    if (area.IsEmpty())
      view->Refresh(false);
    else
      view->RefreshRect(area, false);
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
    floorWindow.show(chart->image());
    if (axes == 2) floorWindow.layer = layerOf(chart->image());
    // The plot inside its axis lines, which is what a pan frame moves.
    const int left = int(std::lround(core.plotLeft)) + 1, plotTop = int(std::lround(core.plotTop)) + 1;
    floorWindow.area = wxRect(left, plotTop, int(std::lround(core.plotEnd)) - left,
                              int(std::lround(core.x_axis_start)) - 1 - plotTop);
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

/// One draw of the water-activity window's chart in its window beside the floor.
void windowChartDraw(int n, vellkit::Bus& bus) {
  const std::vector<std::string> colours{"blue", "red", "dark olive green"};
  const char* names[] = {"Water Activity", "Temperature", "Water Content"};
  wxFrame* top = nullptr;
  auto* chart = openChart<PlotCanvas>(top, bus);
  PlotCanvasCore& core = chart->core();
  core.axis_colors = colours;
  core.xAxisType = kAbsoluteTime;
  auto g = std::make_shared<GraphicsList>();
  std::vector<std::shared_ptr<PolyMarkersDeluxe>> series;
  // Each reading scatters about its slow drift, as measured values do, so the
  // markers spread over many more pixels than the drift alone would.
  std::mt19937 rng(11);
  std::normal_distribution<double> scatter(0, 0.03);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    std::vector<Point> pts = readings(n / static_cast<int>(colours.size()));
    const double k = static_cast<double>(i);
    for (Point& p : pts) p.y = (p.y + scatter(rng)) * (1 + 10.0 * k) + 5.0 * k;
    series.push_back(markersOf(std::move(pts), colours[i], names[i], static_cast<int>(i)));
    g->axes.emplace_back(std::vector<std::shared_ptr<PlotObject>>{series.back()}, "Graph Title", "", names[i]);
  }
  chart->Draw(g);
  settle(100);
  const wxSize size = chart->canvas->GetClientSize();

  // The floor's input, made before it is timed: the distinct pixels of the
  // points the chart placed, inside its plot, and one picture per series.
  StampFloor stamps(core, series);
  auto& floorWindow = *new ImageWindow;
  floorWindow.SetClientSize(size);
  floorWindow.Show();
  settle(100);
  cairo_surface_t* image = floorWindow.ownImage();
  auto floorOnce = [&](bool byLoop) {
    return seconds([&] {
      stamps.draw(image, byLoop);
      floorWindow.frame();
    });
  };
  stamps.choose(floorOnce);
  const bool loop = stamps.byLoop;

  std::vector<double> ours, floor;
  for (int r = 0; r < kReps; ++r) {
    auto floorRun = [&] { floor.push_back(floorOnce(loop)); };
    if (r % 2 == 0) floorRun();
    ours.push_back(seconds([&] {
      core.dirtyZoom = true;
      chart->Redraw();
      serverDone();
    }));
    if (r % 2 == 1) floorRun();
  }
  // Beside it, the memory bandwidth of the stamps alone: a memset of as many
  // bytes as the stamped pictures cover.
  std::vector<std::uint32_t> covered(stamps.stampedPixels());
  std::vector<double> fills;
  for (int r = 0; r < kReps; ++r)
    fills.push_back(seconds([&] { std::memset(covered.data(), r, covered.size() * sizeof(std::uint32_t)); }));
  const double o = median(ours) * 1000, f = median(floor) * 1000;
  std::printf("%-20s %6d markers %8.2f %12.2f %8.2f   (ours %.2f-%.2f ms, floor %.2f-%.2f ms, %zu runs; %zu distinct "
              "pixels stamped, floor stamps by %s, a memset of their %zu pixels' bytes %.3f ms; %dx%d; goal 1.5)\n",
              "window chart draw", n, o, f, o / f, *std::min_element(ours.begin(), ours.end()) * 1000,
              *std::max_element(ours.begin(), ours.end()) * 1000, *std::min_element(floor.begin(), floor.end()) * 1000,
              *std::max_element(floor.begin(), floor.end()) * 1000, ours.size(), stamps.stamps(), stamps.way(),
              covered.size(), median(fills) * 1000, size.x, size.y);
  floorWindow.Destroy();
  top->Destroy();
  settle(50);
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
  floorWindow.show(chart->image());
  settle(100);
  const IntRect plot = single.plot;
  floorWindow.area = wxRect(plot.x + 1, plot.y + 1, plot.width - 1, plot.height - 1);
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
  for (int n : {10000, 100000}) windowChartDraw(n, bus);
  for (int n : {20000, 100000}) {
    BitmapSurface surface;
    PlotCanvasCore core(surface, &bus, [](std::function<void()>) { return std::make_unique<NoTimer>(); });
    setUp(core);
    std::shared_ptr<PolyMarkersDeluxe> marks;
    core.Draw(chartOf(n, 1, &marks));

    // The floor: the same markers stamped onto the same off-screen image.
    StampFloor stamps(core, {marks});
    auto floorOnce = [&](bool byLoop) { return seconds([&] { stamps.draw(surface.bitmap, byLoop); }); };
    stamps.choose(floorOnce);

    std::vector<double> ours, floor;
    for (int r = 0; r < kReps; ++r) {
      if (r % 2 == 0) floor.push_back(floorOnce(stamps.byLoop));
      ours.push_back(seconds([&] {
        core.dirtyZoom = true;
        core.Redraw();
      }));
      if (r % 2 == 1) floor.push_back(floorOnce(stamps.byLoop));
    }
    double o = median(ours) * 1000, f = median(floor) * 1000;
    std::printf("%-20s %6d markers %8.2f %12.2f %8.2f   (%zu distinct pixels stamped, floor stamps by %s)\n",
                "full redraw", n, o, f, o / f, stamps.stamps(), stamps.way());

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

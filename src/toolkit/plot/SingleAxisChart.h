#pragma once
// The single-axis chart without a window: one x and one y axis, title, labels,
// a legend at the right, four axis lines with inward ticks, the series clipped to
// the plot, zoom, scrolling and the scroll bars' positions, point labels and the
// closest-point search. It draws through a ChartSurface like the multi-axis chart.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/plot/PlotCanvasCore.h"
#include "toolkit/util/OneShotTimer.h"

namespace vellkit::plot {

/// A scroll bar's state in its 1000 units: the thumb's position and size.
struct ScrollBarState {
  bool shown = false;
  int position = 0;
  int thumb = 1000;
  static constexpr int range = 1000;
  bool operator==(const ScrollBarState&) const = default;
};

/// One answer of the single-axis closest-point search: the series, its legend,
/// and its closest point (index, data, pixel, distance).
struct SingleClosest {
  std::size_t series = 0;
  std::string legend;
  ClosestPoint point;
};

class SingleAxisChart {
 public:
  struct LastDraw {
    std::shared_ptr<PlotGraphics> graphics;
    Range x, y;
  };
  /// Draws a point label for a record onto the chart's target.
  using PointLabelFunc = std::function<void(PlotDC& dc, const HoverMarker& record)>;

  /// Without a timer factory the program's one-shot timers.
  explicit SingleAxisChart(ChartSurface& surface, OneShotTimerFactory timers = {});
  ~SingleAxisChart();

  /// Draws the graphics with the given ranges (missing ones from the data); a
  /// given range with equal ends draws nothing. Log scales take log10 of given ranges.
  void Draw(std::shared_ptr<PlotGraphics> graphics, std::optional<Range> xAxis = std::nullopt,
            std::optional<Range> yAxis = std::nullopt);
  void Redraw();
  /// Erases the image and forgets the drawing.
  void Clear();
  /// Draws the last graphics again with generated ranges.
  void Reset();
  /// The ranges scaled by `ratio` about `center` (data units).
  void Zoom(Point center, std::pair<double, double> ratio);
  void ScrollRight(double units);
  void ScrollUp(double units);
  /// Log scales: the drawing's ranges are dropped (the next draw generates them),
  /// the graphics take the new scale and both specs become "min".
  void setLogScale(std::pair<bool, bool> logscale);

  Point PositionUserToScreen(Point data) const { return {data.x * scale_.x + shift_.x, data.y * scale_.y + shift_.y}; }
  Point PositionScreenToUser(Point pixel) const {
    return {(pixel.x - shift_.x) / scale_.x, (pixel.y - shift_.y) / scale_.y};
  }
  /// The data position of a pixel, 10 to the power of a log-scaled coordinate.
  Point GetXY(Point pixel) const;
  /// The interval rule over the graphics' data.
  std::optional<Range> GetXMaxRange() const;
  std::optional<Range> GetYMaxRange() const;
  std::optional<Range> GetXCurrentRange() const;
  std::optional<Range> GetYCurrentRange() const;

  /// Per series with points: [series index, legend, point index, data, pixel,
  /// distance] of its point closest to a data position: in pixels with
  /// `pointScaled`, else in data units.
  std::vector<SingleClosest> GetClosestPoints(Point data, bool pointScaled = true) const;
  /// The closest of them (the first on ties).
  std::optional<SingleClosest> GetClosestPoint(Point data, bool pointScaled = true) const;
  /// Draws the chart with a point label for the record, after everything else.
  void UpdatePointLabel(const HoverMarker& record);
  /// Draws the last chart onto another target at its size (a printed page), then
  /// the screen again.
  void DrawOn(ChartSurface& target);
  /// One frame of a drag: the ranges move by the pointer's move from `from` to
  /// `to` (pixels). While the surface can, the frame moves the image as last
  /// drawn, and the chart is drawn in full when the pointer rests `panRestMs`
  /// or the drag ends.
  void pan(Point from, Point to);
  /// The drag's end: the moved ranges drawn in full.
  void endPan();
  int panRestMs = 150;

  /// The bars over the union of the full and the current range; shown only when
  /// the current range is smaller than the full one (and scroll bars are on).
  ScrollBarState horizontalBar() const;
  ScrollBarState verticalBar() const;
  /// Scrolls so that a bar's thumb stands at `position`.
  void scrollHorizontalTo(int position);
  void scrollVerticalTo(int position);

  PlotSettings settings;
  bool showScrollbars = false;
  PointLabelFunc pointLabelFunc;
  std::optional<LastDraw> last_draw;
  /// The plot rectangle of the last draw.
  IntRect plot;

 private:
  void draw(std::optional<HoverMarker> label = std::nullopt);
  /// (full, current) of one direction, or nothing before a draw.
  std::optional<std::pair<Range, Range>> extents(bool horizontal) const;

  ChartSurface& surface_;
  ChartSurface* page_ = nullptr;
  /// The ranges, transform and plot inside the axis lines of the image on the
  /// screen, while it shows the chart as drawn; a pan frame moves that image.
  struct ScreenImage {
    Range x, y;
    Point shift;
    IntRect area;
  };
  std::optional<ScreenImage> image_;
  std::unique_ptr<OneShotTimer> panRest_;
  bool panned() const;
  ChartSurface& target() { return page_ ? *page_ : surface_; }
  Point scale_{1, -1}, shift_{0, 0};
};

}  // namespace vellkit::plot

#pragma once
// The chart's series model: point series (lines and markers) with their styles,
// the per-axis container PlotGraphics, the chart-wide GraphicsList and the trace
// containers that carry the identity of a measured quantity (port, outputID).
// Line series are pruned to the points that are distinct at the current zoom and
// clipped to the visible x range; markers are drawn once per distinct pixel.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/plot/AxisRules.h"
#include "toolkit/plot/PlotDC.h"

namespace vellkit::plot {

using Box = std::pair<Point, Point>;  ///< (min x, min y), (max x, max y)

/// Style of a series. Lines use colour, width, style and legend; markers also
/// size, fill colour (none: the colour), fill style and marker shape.
struct SeriesAttributes {
  std::string colour = "black";
  int width = 1;
  PenStyle style = PenStyle::Solid;
  double size = 2;
  std::optional<std::string> fillcolour;
  BrushStyle fillstyle = BrushStyle::Solid;
  MarkerShape marker = MarkerShape::circle;
  std::string legend;
  bool operator==(const SeriesAttributes&) const = default;
};

/// Answer of a closest-point search.
struct ClosestPoint {
  std::size_t index = 0;
  Point data;
  Point pixel;
  double distance = 0;
};

/// What a PlotGraphics holds: a point series or a trace container.
class PlotObject {
 public:
  virtual ~PlotObject() = default;
  virtual void setLogScale(std::pair<bool, bool> logscale) = 0;
  /// Whether the object holds any point (an object without points takes no part
  /// in the range union).
  virtual bool hasPoints() const = 0;
  /// (−1, −1), (1, 1) without points.
  virtual Box boundingBox() const = 0;
  virtual void scaleAndShift(Point scale, Point shift) = 0;
  /// Draws into the plot, or with `coord` the legend symbol between the two points.
  virtual void draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord = std::nullopt) = 0;
  virtual std::pair<double, double> getSymExtent(double printerScale) const = 0;
  virtual std::string getLegend() const = 0;
  /// Nothing without points.
  virtual std::optional<ClosestPoint> getClosestPoint(Point point, bool pointScaled = true) const = 0;
};

/// Points of a series. Rows with a coordinate that is not finite are left out
/// when the series is built, so they never reach pixel arithmetic.
class PolyPoints : public PlotObject {
 public:
  PolyPoints(std::vector<Point> points, SeriesAttributes attr);

  void setLogScale(std::pair<bool, bool> logscale) override;
  bool hasPoints() const override { return !points_.empty(); }
  Box boundingBox() const override;
  void scaleAndShift(Point scale, Point shift) override;
  std::string getLegend() const override { return attributes.legend; }
  std::optional<ClosestPoint> getClosestPoint(Point point, bool pointScaled = true) const override;

  /// The points in use (log10 applied to a log-scaled column).
  const std::vector<Point>& points() const { return points_; }
  /// Points × scale + shift, in pixels.
  const std::vector<Point>& scaled() const { return scaled_; }
  Point currentScale() const { return currentScale_; }
  Point currentShift() const { return currentShift_; }

  SeriesAttributes attributes;

 protected:
  /// The data points that scaled() shows, index for index.
  virtual const std::vector<Point>& scaledSource() const { return points_; }

  std::vector<Point> raw_;     ///< the points as given, while a log scale is in use
  std::vector<Point> points_;  ///< the points in use: as given on linear axes
  std::vector<Point> scaled_;
  std::pair<bool, bool> logscale_{false, false};
  Point currentScale_{1, 1};
  Point currentShift_{0, 0};
  /// scaled_ holds the points in use at the current scale and shift.
  bool scaledShown_ = false;
};

class PolyLine : public PolyPoints {
 public:
  using PolyPoints::PolyPoints;
  void draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord = std::nullopt) override;
  std::pair<double, double> getSymExtent(double printerScale) const override;
  /// A legend symbol: a line between the two points.
  static void drawLegendLine(PlotDC& dc, const Pen& pen, const Box& coord);

 protected:
  Pen pen(double printerScale, bool bold) const;
};

/// The whole-pixel centres of markers of size s (size × printer scale) at the
/// pixel positions, each pixel once: positions on a pixel already taken add
/// nothing, and those farther outside the clip than a marker reaches are left out.
/// Without a clip only repeats of the pixel just before are left out.
std::vector<IntPoint> distinctMarkerCentres(const std::vector<Point>& at, const std::optional<IntRect>& clip, double s);

class PolyMarker : public PolyPoints {
 public:
  PolyMarker(std::vector<Point> points, SeriesAttributes attr);
  void draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord = std::nullopt) override;
  std::pair<double, double> getSymExtent(double printerScale) const override;

 protected:
  /// Draws the markers at the distinct pixels of the positions, one call.
  void drawMarkers(PlotDC& dc, const std::vector<Point>& at, double printerScale);
};

/// A marker series that a trace container holds.
class PolyMarkerDeluxe : public PolyMarker {
 public:
  using PolyMarker::PolyMarker;
  bool visible = true;
};

/// A line series that prunes itself to the points distinct at the current zoom.
class PolyLineDeluxe : public PolyLine {
 public:
  PolyLineDeluxe(std::vector<Point> points, SeriesAttributes attr);

  /// A scale change (more than 1e-6 in a component) resets the kept points and
  /// prunes again; a pan (same scale) only adds the shift to the kept pixels.
  /// Throws std::domain_error "infinity found in scale!" for an infinite scale.
  void scaleAndShift(Point scale, Point shift) override;
  void pruneForZoom();
  /// The scaled points inside [left, right] plus one neighbour beyond each edge.
  std::vector<Point> clipOutside(double left, double right) const;
  void draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord = std::nullopt) override;

  const std::vector<Point>& keptPoints() const { return kept_; }

 protected:
  const std::vector<Point>& scaledSource() const override { return kept_; }

 public:
  bool visible = true;
  bool bold = false;
  bool dirtyZoom = true;

 private:
  std::vector<Point> kept_;
  std::vector<Point> just_scaled_;
  bool pruned_ = false;
};

/// A trace container: one or more groups of points of one measured quantity.
class PolyLinesDeluxe : public PlotObject {
 public:
  /// Without a port, port and outputID are both 0.
  PolyLinesDeluxe(std::vector<std::vector<Point>> line_groups, SeriesAttributes attr,
                  std::optional<int> port = std::nullopt, int outputID = 0);

  void setLogScale(std::pair<bool, bool> logscale) override;
  bool hasPoints() const override;
  /// Computed once and kept: the points must not change after construction.
  Box boundingBox() const override;
  void scaleAndShift(Point scale, Point shift) override;
  void draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord = std::nullopt) override;
  /// The first group's, or (0, 0) without groups.
  std::pair<double, double> getSymExtent(double printerScale) const override;
  std::string getLegend() const override;
  /// The closest of the groups' answers, the first group on ties.
  std::optional<ClosestPoint> getClosestPoint(Point point, bool pointScaled = true) const override;

  /// Hands the canvas's zoom mark to every line group.
  void setDirtyZoom(bool dirty);
  std::size_t groupCount() const { return deluxe_lines.size(); }

  std::vector<std::vector<Point>> line_groups;
  std::vector<std::unique_ptr<PolyPoints>> deluxe_lines;
  SeriesAttributes attr;
  int port = 0;
  int outputID = 0;
  bool visible = true;
  bool isBar = false;
  bool isTargetRange = false;
  bool bold = false;

 protected:
  using GroupMaker = std::unique_ptr<PolyPoints> (*)(const std::vector<Point>&, const SeriesAttributes&);
  PolyLinesDeluxe(GroupMaker makeGroup, std::vector<std::vector<Point>> line_groups, SeriesAttributes attr,
                  std::optional<int> port, int outputID);

 private:
  std::pair<bool, bool> logscale_{false, false};  ///< the groups' scale
  mutable std::optional<Box> saved_min_max_;
};

/// The container the windows build: groups of markers.
class PolyMarkersDeluxe : public PolyLinesDeluxe {
 public:
  PolyMarkersDeluxe(std::vector<std::vector<Point>> line_groups, SeriesAttributes attr,
                    std::optional<int> port = std::nullopt, int outputID = 0);
};

/// Bars: each group is one bar from (x, y start) to (x, y end), drawn as a narrow
/// rectangle at x into the draw's rectangle batch with the container's pen and brush.
class BarLinesDeluxe : public PolyLinesDeluxe {
 public:
  /// Each group holds the bar's start point and its end point.
  BarLinesDeluxe(std::vector<std::vector<Point>> bars, SeriesAttributes attr, int port, int outputID);

  /// Rescales the bars only when the scale changed by more than 1e-10, dropping
  /// bars of no pixel height; the shift is taken on every draw.
  void scaleAndShift(Point scale, Point shift) override;
  void draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord = std::nullopt) override;
  std::pair<double, double> getSymExtent(double printerScale) const override;
  /// The bar whose end point is nearest in pixels: index 1, its end point as the
  /// data and the pixel point, and the distance.
  std::optional<ClosestPoint> getClosestPoint(Point point, bool pointScaled = true) const override;

  Pen pen;
  Brush brush;

 private:
  struct ScaledBar {
    Point end;       ///< data units
    double x = 0;    ///< pixels, without the shift
    double row = 0;  ///< pixel row of the start, without the shift
    int height = 0;  ///< pixels upwards
  };
  std::vector<ScaledBar> scaledBars_;
  std::optional<Point> barScale_;
  Point barShift_;
};

/// Target bands: each group is one band from (start, lower) to (end, upper),
/// drawn translucent over the plot, from its left edge unless `boundedStart` is
/// false (then from the band's start) to its right edge unless `boundedEnd` is
/// false (then to the band's end).
class AxisTargetsDeluxe : public PolyLinesDeluxe {
 public:
  AxisTargetsDeluxe(std::vector<std::vector<Point>> bands, SeriesAttributes attr, bool boundedStart, bool boundedEnd,
                    std::optional<int> port = std::nullopt, int outputID = 0);

  /// ((x min, bottom), (x max, top)) of the first band, x from the x extent.
  Box boundingBox() const override;
  void draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord = std::nullopt) override;
  std::pair<double, double> getSymExtent(double printerScale) const override;

  bool boundedStart;
  bool boundedEnd;
  /// The x extent the bounding box reports: (now - 6,000,000 s, now) at first,
  /// then the other series' (correctTargetRanges).
  Range xExtent;
};

class GraphicsList;
/// Gives every target band the x extent of the last series that is not one.
void correctTargetRanges(GraphicsList& graphics);

/// One y axis: its series, labels, optional display range and tick format.
class PlotGraphics {
 public:
  using DisplayRange = std::pair<std::optional<double>, std::optional<double>>;

  explicit PlotGraphics(std::vector<std::shared_ptr<PlotObject>> objects, std::string title = "",
                        std::string xLabel = "", std::string yLabel = "",
                        std::optional<DisplayRange> displayRange = std::nullopt,
                        std::optional<std::string> format = std::nullopt);

  void setLogScale(std::pair<bool, bool> logscale);
  /// Union of the boxes of the objects that hold points; (−1, −1), (1, 1) when none does.
  Box boundingBox() const;
  bool hasPoints() const;
  void scaleAndShift(Point scale, Point shift);
  void draw(PlotDC& dc);
  void setPrinterScale(double scale) { printerScale_ = scale; }
  double printerScale() const { return printerScale_; }
  /// Element-wise largest of the objects' extents.
  std::pair<double, double> getSymExtent(double printerScale) const;
  std::vector<std::string> getLegendNames() const;
  /// "<PlotGfx For '%s'>" with the y label, or the x label when it is empty.
  std::string toString() const;

  void setXLabel(std::string s) { xLabel_ = std::move(s); }
  void setYLabel(std::string s) { yLabel_ = std::move(s); }
  void setTitle(std::string s) { title_ = std::move(s); }
  const std::string& getXLabel() const { return xLabel_; }
  const std::string& getYLabel() const { return yLabel_; }
  const std::string& getTitle() const { return title_; }

  std::size_t size() const { return objects.size(); }
  PlotObject& operator[](std::size_t i) const { return *objects.at(i); }

  std::vector<std::shared_ptr<PlotObject>> objects;
  std::optional<DisplayRange> displayRange;
  std::optional<std::string> format;

 private:
  std::string title_, xLabel_, yLabel_;
  double printerScale_ = 1;
};

/// A hover or point label (built by the window, drawn by the chart).
struct HoverMarker {
  int port = 0;
  int outputID = 0;
  double pointX = 0;
  double pointY = 0;
  double scaledX = 0;
  double scaledY = 0;
  std::string text;
  std::optional<std::string> textColor;  ///< black when absent
};

/// The chart's y axes in order, and the point labels drawn on every pass.
class GraphicsList {
 public:
  explicit GraphicsList(std::vector<HoverMarker> labels = {}) : pointLabels(std::move(labels)) {}
  std::vector<PlotGraphics> axes;
  std::vector<HoverMarker> pointLabels;
  /// The canvas's x scale, kept while panning.
  std::optional<double> scalex;
};

/// Indices i where |v[i] − v[i−1]| or |v[i] − v[i+1]| exceeds the tolerance (the
/// ends compare with themselves); with a secondary array also where it jumps by
/// more than 20 to either neighbour.
std::vector<std::size_t> identify_mostly_distinct(const std::vector<double>& values, double tolerance = 0.5,
                                                  const std::vector<double>* secondary = nullptr);
/// Each point to the next, the last point to itself.
std::vector<Segment> breakLines(const std::vector<Point>& points);
/// The segments of every non-empty point list, concatenated.
std::vector<Segment> convertLineLists(const std::vector<LineBatchEntry>& lists);
/// One pen per point of each batched list: the list's pen.
std::vector<Pen> genPens(const std::vector<LineBatchEntry>& lists);

/// Indices i where v[i] differs from v[i−1] or v[i+1] (exact comparison, the
/// ends comparing with themselves).
std::vector<std::size_t> identify_distinct(const std::vector<double>& values);
/// Indices i where the whole-pixel position (each coordinate cut down to a whole
/// number) of row i differs from row i − 1's, the first row compared with (0, 0);
/// and the index one past the end when the last row is not at (0, 0).
std::vector<std::size_t> unique_indices(const std::vector<Point>& pixels);
/// The rows at unique_indices (the index past the end names no row and adds none).
std::vector<Point> uniquify(const std::vector<Point>& pixels);

/// Pixels with the data points they show, row for row.
struct PrunedRows {
  std::vector<Point> pixels;
  std::vector<Point> points;
  bool operator==(const PrunedRows&) const = default;
};
/// The pixels cut down to even whole numbers; of those, the rows whose position
/// differs from the previous row's (unique_indices without the index past the
/// end), with their points. Throws std::invalid_argument when the two lists differ in length.
PrunedRows weakPrune(const std::vector<Point>& pixels, const std::vector<Point>& points);
/// The x pixels smoothed (window 11), then every skip-th row (0, skip, 2 skip, …)
/// with its point. Throws std::invalid_argument for a skip of 0, lists of
/// different lengths, or fewer than 11 rows (smooth's error).
PrunedRows aggressivePrune(const std::vector<Point>& pixels, const std::vector<Point>& points, std::size_t skip);
/// Moving average over `window_len` values, x padded at both ends by point
/// reflection (2·x[0] − x[k] before, 2·x[last] − x[last − k] after), as long as x.
/// A window under 3 gives x. Throws std::invalid_argument "Input vector needs to
/// be bigger than window size." when x has fewer values than the window.
std::vector<double> smooth(const std::vector<double>& x, std::size_t window_len = 11);
/// The colour (a colour name or "#RRGGBB") with its HSV value times 0.25, as "#RRGGBB".
std::string makeDarker(const std::string& colour);

/// A trace as a record: its port, its measurement kind and its series.
struct PlotTrace {
  int portNum = 0;
  int outputID = 0;
  std::vector<std::shared_ptr<PlotObject>> objects;
};

}  // namespace vellkit::plot

/*
 * Turns series of data points into device pixels and draws them as lines, markers, bars and target
 * bands. Calls depend on an order: setLogScale fixes the points in use, boundingBox reports their
 * extent, scaleAndShift computes the pixels, and draw only reads what that left behind.
 * PlotGraphics passes each step to its objects, and a trace container passes it on to its groups.
 * Pruned lines and bars are queued in the batches of the PlotDC, while plain lines, markers, bands
 * and legend symbols go to the device at once. The free functions at the end thin out, smooth and
 * split point lists without touching any series.
 */
#include "toolkit/plot/PlotSeries.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "toolkit/locale/VellSecond.h"
#include "toolkit/plot/WxPlotDC.h"
#include "toolkit/util/Print.h"

namespace vellkit::plot {

namespace {

// The box has a width and height of 2 rather than 0, so a scale found by dividing by its extent
// stays finite.
const Box kEmptyBox{Point{-1, -1}, Point{1, 1}};

bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Needs at least one point, since the first one seeds both corners; boundingBox checks for an
// empty list before calling.
Box boxOf(const std::vector<Point>& pts) {
  Box b{Point{pts[0].x, pts[0].y}, Point{pts[0].x, pts[0].y}};
  for (const Point& p : pts) {
    b.first.x = std::min(b.first.x, p.x);
    b.first.y = std::min(b.first.y, p.y);
    b.second.x = std::max(b.second.x, p.x);
    b.second.y = std::max(b.second.y, p.y);
  }
  return b;
}

Box unite(const Box& a, const Box& b) {
  return {Point{std::min(a.first.x, b.first.x), std::min(a.first.y, b.first.y)},
          Point{std::max(a.second.x, b.second.x), std::max(a.second.y, b.second.y)}};
}

/// The indices a pruning pass keeps: the distinct ones with the first and last
/// added at the ends, or only the first and last when none is distinct.
std::vector<std::size_t> withEnds(std::vector<std::size_t> idx, std::size_t n) {
  // Needs n of at least 1, or n - 1 wraps around. An end already in idx comes out twice: {2, 3}
  // with n = 4 becomes {0, 2, 3, 3}.
  if (idx.empty()) return {0, n - 1};
  idx.insert(idx.begin(), 0);
  idx.push_back(n - 1);
  return idx;
}

}  // namespace

// ---- point series ---------------------------------------------------------

PolyPoints::PolyPoints(std::vector<Point> points, SeriesAttributes attr) : attributes(std::move(attr)) {
  // Indices reported later count the points left after this removal, so they can be lower than the
  // row numbers of the list passed in.
  points.erase(std::remove_if(points.begin(), points.end(), [](const Point& p) { return !finite(p); }), points.end());
  // On linear axes the points in use are the points as given; a second copy is
  // kept only while a log scale is in use.
  points_ = std::move(points);
}

// Keeps either one list or two: on linear axes points_ holds the given values and raw_ is empty,
// and on a log axis raw_ holds the given values while points_ holds the converted ones.
void PolyPoints::setLogScale(std::pair<bool, bool> logscale) {
  // Every draw sets the scale again: the points in use stay while it is the same.
  if (logscale == logscale_) return;
  // Only the step away from linear axes may move the list. Between two log scales points_ already
  // holds logarithms, and moving it would overwrite the given values in raw_.
  if (!logscale_.first && !logscale_.second) raw_ = std::move(points_);
  logscale_ = logscale;
  // The pixels belong to the old points, so the next scaleAndShift must compute them even at an
  // unchanged scale and shift.
  scaledShown_ = false;
  if (!logscale.first && !logscale.second) {
    points_ = std::move(raw_);
    raw_.clear();
    return;
  }
  points_.clear();
  // Each conversion starts from the given values, so logarithms are not taken twice. With a log x
  // axis (100, 5) becomes (2, 5).
  for (Point p : raw_) {
    if (logscale.first) {
      // Zero and negative values have no logarithm, so the whole point is dropped, and the points
      // after it move to lower indices.
      if (!(p.x > 0)) continue;
      p.x = std::log10(p.x);
    }
    if (logscale.second) {
      if (!(p.y > 0)) continue;
      p.y = std::log10(p.y);
    }
    points_.push_back(p);
  }
}

Box PolyPoints::boundingBox() const { return points_.empty() ? kEmptyBox : boxOf(points_); }

void PolyPoints::scaleAndShift(Point scale, Point shift) {
  // A draw at the same scale and shift over the same points (a series drawn
  // again unchanged) keeps the pixels it has.
  if (scaledShown_ && scale == currentScale_ && shift == currentShift_) return;
  // Set together with the scale and shift stored below; the early return above relies on all three
  // describing scaled_.
  scaledShown_ = true;
  scaled_.resize(points_.size());
  for (std::size_t i = 0; i < points_.size(); ++i)
    scaled_[i] = Point{points_[i].x * scale.x + shift.x, points_[i].y * scale.y + shift.y};
  currentScale_ = scale;
  currentShift_ = shift;
}

// Searches in pixels when pointScaled is set, otherwise in data units. The index counts the list
// that was searched: for a pruned line those are the kept points in pixels, but all points in use
// in data units.
std::optional<ClosestPoint> PolyPoints::getClosestPoint(Point point, bool pointScaled) const {
  if (points_.empty()) return std::nullopt;
  const std::vector<Point>& source = scaledSource();
  // Pixels can be used only if they match their data points index for index. Before the first
  // scaling scaled_ is empty, and the search falls back to data units.
  pointScaled = pointScaled && !scaled_.empty() && scaled_.size() == source.size();
  const std::vector<Point>& data = pointScaled ? source : points_;
  const std::vector<Point>& against = pointScaled ? scaled_ : points_;
  Point target = point;
  // The point arrives in data units and goes through the same scale and shift as the series, so
  // that both sides of the distance are pixels.
  if (pointScaled)
    target = Point{point.x * currentScale_.x + currentShift_.x, point.y * currentScale_.y + currentShift_.y};
  std::size_t best = 0;
  double bestD = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < against.size(); ++i) {
    double d = std::hypot(against[i].x - target.x, against[i].y - target.y);
    // The strict comparison keeps the earliest point when several are equally near.
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return ClosestPoint{best, data[best], against[best], bestD};
}

// ---- lines ------------------------------------------------------------------

Pen PolyLine::pen(double printerScale, bool bold) const {
  Pen p;
  p.colour = attributes.colour;
  // The product is cut down to a whole number and held at 1 or more, so thin lines do not vanish
  // at small printer scales: width 1 at scale 0.5 gives 0 and is raised to 1, width 3 at scale 1.5
  // gives 4.
  p.width = std::max(1, static_cast<int>(attributes.width * printerScale * (bold ? 2 : 1)));
  p.style = attributes.style;
  p.buttCap = true;
  return p;
}

void PolyLine::drawLegendLine(PlotDC& dc, const Pen& p, const Box& coord) {
  dc.SetPen(p);
  dc.DrawLine(static_cast<int>(coord.first.x), static_cast<int>(coord.first.y), static_cast<int>(coord.second.x),
              static_cast<int>(coord.second.y));
}

void PolyLine::draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord) {
  Pen p = pen(printerScale, false);
  if (coord) return drawLegendLine(dc, p, *coord);
  // Hands over a batch of its own with a single entry, so this line does not wait in dc.lineBatch
  // as a PolyLineDeluxe does.
  if (!scaled_.empty()) dc.DrawLineBatch({LineBatchEntry{p, scaled_}});
}

std::pair<double, double> PolyLine::getSymExtent(double printerScale) const {
  return {5.0 * attributes.width * printerScale, attributes.width * printerScale};
}

// ---- markers ----------------------------------------------------------------

PolyMarker::PolyMarker(std::vector<Point> points, SeriesAttributes attr) : PolyPoints(std::move(points), std::move(attr)) {}

std::pair<double, double> PolyMarker::getSymExtent(double printerScale) const {
  double e = 5 * attributes.size * printerScale;
  return {e, e};
}

void PolyMarker::draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord) {
  Pen p;
  p.colour = attributes.colour;
  p.width = std::max(1, static_cast<int>(attributes.width * printerScale));
  dc.SetPen(p);
  dc.SetBrush(Brush{attributes.fillcolour.value_or(attributes.colour), attributes.fillstyle});
  if (coord) {
    Point mid{(coord->first.x + coord->second.x) / 2, (coord->first.y + coord->second.y) / 2};
    // The legend symbol takes the same path as the plot's markers, clip test included, so a clip
    // that ends well short of the legend would leave the symbol out.
    drawMarkers(dc, {mid}, printerScale);
    return;
  }
  drawMarkers(dc, scaled_, printerScale);
}

std::vector<IntPoint> distinctMarkerCentres(const std::vector<Point>& at, const std::optional<IntRect>& clip,
                                            double s) {
  // Markers whose centre falls on a pixel already used draw the same picture
  // again, and those far outside the clip draw nothing: both are skipped, so the
  // device work follows the visible pixels rather than the number of points.
  const int margin = static_cast<int>(std::ceil(5 * s)) + 2;
  // Without a clip these limits keep every accepted coordinate well inside the range of int, so
  // that the conversion to whole pixels is defined.
  double left = -1e7, top = -1e7, right = 1e7, bottom = 1e7;
  // The margin lets a marker whose centre is outside still show its edge. With x = 10, width = 100
  // and s = 2 it is 12, which gives bounds of -2 and 122.
  if (clip) {
    left = clip->x - margin;
    top = clip->y - margin;
    right = clip->x + clip->width + margin;
    bottom = clip->y + clip->height + margin;
  }
  // The whole pixel at or below v, for |v| within the bounds above.
  auto floorOf = [](double v) {
    // The cast cuts towards zero, which is one too high for negative fractions: -1.5 becomes -1
    // and is corrected to -2, while 2.7 stays 2.
    const int i = static_cast<int>(v);
    return v < i ? i - 1 : i;
  };
  std::vector<IntPoint> centres;
  if (!clip) {
    // This start value lies far outside the bounds above, so the first accepted centre cannot be
    // taken for a repeat.
    IntPoint last{std::numeric_limits<int>::min(), 0};
    for (const Point& p : at) {
      // Written as a negated test so that a coordinate that is not a number fails it and is
      // skipped too.
      if (!(p.x >= left && p.x <= right && p.y >= top && p.y <= bottom)) continue;
      const IntPoint c{floorOf(p.x), floorOf(p.y)};
      if (c == last) continue;
      last = c;
      centres.push_back(c);
    }
    return centres;
  }
  // Two passes. The first puts each point inside the bounds in line with its
  // centre and the centre's place in the bounds, a pass without branches whose
  // points the processor takes many at a time. The second keeps a centre only
  // where its pixel's bit was not yet set: one bit a pixel of the clip and its
  // margin, so that a plot's area fits the processor's nearer caches, in a
  // buffer that stays between calls and is cleared, not allocated, each time.
  const int x0 = static_cast<int>(left), y0 = static_cast<int>(top);
  // Both edges count, hence the extra 1: bounds of -2 and 122 give 125 columns.
  const std::size_t usedW = static_cast<std::size_t>(right - left) + 1;
  thread_local std::vector<std::size_t> places;
  thread_local std::vector<std::uint64_t> used;
  // The buffer only grows. Its old contents do no harm, because the second pass reads just the
  // entries written in this call.
  if (places.size() < at.size()) places.resize(at.size());
  centres.resize(at.size());
  std::size_t inside = 0;
  for (const Point& p : at) {
    const bool in = p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
    // A point outside (or not a number) is written over by the next one.
    const IntPoint c{floorOf(in ? p.x : left), floorOf(in ? p.y : top)};
    // Numbers the pixels row by row from the top left corner of the bounds. With x0 = y0 = -2 and
    // 125 columns, pixel (0, 1) is in row 3, column 2, so its place is 3 * 125 + 2 = 377.
    places[inside] = static_cast<std::size_t>(c.y - y0) * usedW + static_cast<std::size_t>(c.x - x0);
    centres[inside] = c;
    inside += in;
  }
  // Adding 63 before the division rounds up to whole 64-bit words, so the last pixels have a bit
  // as well. The bits must be cleared on each call, or pixels of an earlier series would count as
  // taken.
  used.assign((usedW * (static_cast<std::size_t>(bottom - top) + 1) + 63) / 64, 0);
  std::size_t n = 0;
  for (std::size_t i = 0; i < inside; ++i) {
    // Place 377 is bit 57 of word 5.
    std::uint64_t& word = used[places[i] / 64];
    const std::uint64_t bit = std::uint64_t{1} << (places[i] % 64);
    // The centre is written first and counted only if its bit was clear; otherwise the next one
    // overwrites it. As n never passes i, no unread centre is lost, and the centres stay in the
    // order of their first appearance.
    centres[n] = centres[i];
    n += (word & bit) == 0;
    word |= bit;
  }
  centres.resize(n);
  return centres;
}

void PolyMarker::drawMarkers(PlotDC& dc, const std::vector<Point>& at, double printerScale) {
  const double s = attributes.size * printerScale;
  std::vector<IntPoint> centres = distinctMarkerCentres(at, dc.GetClip(), s);
  if (!centres.empty()) dc.DrawMarkers(attributes.marker, s, centres);
}

// ---- pruned lines -----------------------------------------------------------

PolyLineDeluxe::PolyLineDeluxe(std::vector<Point> points, SeriesAttributes attr)
    : PolyLine(std::move(points), std::move(attr)) {
  // Gives scaledSource a valid list before the first scaling, when nothing has been pruned yet.
  kept_ = points_;
}

void PolyLineDeluxe::scaleAndShift(Point scale, Point shift) {
  // Compares with the scale of the last call, not with the one last pruned for.
  if (std::abs(scale.x - currentScale_.x) > 1e-6 || std::abs(scale.y - currentScale_.y) > 1e-6) {
    // The throw comes before currentScale_ is assigned, so the stored scale stays finite and an
    // infinite one always shows up as a change here.
    if (std::isinf(scale.x) || std::isinf(scale.y)) {
      print("found infinity in scale!  This would crash if allowed!");
      throw std::domain_error("infinity found in scale!");
    }
    kept_ = points_;
    // Nothing in this class clears the mark, so each call prunes again until setDirtyZoom(false)
    // arrives through the container.
    dirtyZoom = true;
  }
  // Must be stored before pruning, which reads the scale from here.
  currentScale_ = scale;
  currentShift_ = shift;
  if (dirtyZoom || !pruned_) pruneForZoom();
  // The kept pixels are stored without the shift, so a pan costs one addition per kept point and
  // no pruning.
  scaled_.resize(just_scaled_.size());
  for (std::size_t i = 0; i < just_scaled_.size(); ++i)
    scaled_[i] = Point{just_scaled_[i].x + shift.x, just_scaled_[i].y + shift.y};
}

// Prunes in two passes: the first keeps points where the pixel row changes, the second drops those
// of them that hardly move in x. Fills kept_ and just_scaled_ with the same rows, so an index is
// valid in both.
void PolyLineDeluxe::pruneForZoom() {
  pruned_ = true;
  const std::size_t n = points_.size();
  std::vector<Point> px(n);
  for (std::size_t i = 0; i < n; ++i) px[i] = Point{points_[i].x * currentScale_.x, points_[i].y * currentScale_.y};
  // Such short lists skip the passes: n - 1 would wrap around for an empty list, and a single
  // point would come out twice.
  if (n <= 1) {
    kept_ = points_;
    just_scaled_ = px;
    return;
  }
  std::vector<double> rows(n);
  // Rounded to whole rows, any change is at least 1 and exceeds the tolerance of 0.5. Rows 5, 5,
  // 5, 8 give indices 2 and 3, so both ends of a jump survive and a flat run keeps its last point.
  for (std::size_t i = 0; i < n; ++i) rows[i] = std::nearbyint(px[i].y);
  std::vector<std::size_t> byY = withEnds(identify_mostly_distinct(rows, 0.5), n);

  std::vector<double> xs(byY.size()), rs(byY.size());
  for (std::size_t k = 0; k < byY.size(); ++k) {
    xs[k] = px[byY[k]].x;
    rs[k] = rows[byY[k]];
  }
  // Points within 0.05 pixels of both neighbours go, unless the row jumps by more than 20 there,
  // which keeps tall spikes visible.
  std::vector<std::size_t> byX = withEnds(identify_mostly_distinct(xs, 0.05, &rs), byY.size());

  kept_.clear();
  just_scaled_.clear();
  kept_.reserve(byX.size());
  just_scaled_.reserve(byX.size());
  // Two levels of index: k picks an entry of byY, and that entry names the point in points_.
  for (std::size_t k : byX) {
    kept_.push_back(points_[byY[k]]);
    just_scaled_.push_back(px[byY[k]]);
  }
}

// Relies on x rising along the series. With x at 0, 10, 20, 30, 40 and edges 12 and 28 it keeps
// 10, 20 and 30, so the line still runs to both edges instead of stopping at its last visible
// point.
std::vector<Point> PolyLineDeluxe::clipOutside(double left, double right) const {
  std::vector<Point> out;
  const std::size_t n = scaled_.size();
  for (std::size_t i = 0; i < n; ++i) {
    double nextX = i + 1 < n ? scaled_[i + 1].x : scaled_[i].x;
    double prevX = i > 0 ? scaled_[i - 1].x : scaled_[i].x;
    if (nextX > left && prevX < right) out.push_back(scaled_[i]);
  }
  return out;
}

void PolyLineDeluxe::draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord) {
  if (!visible) return;
  Pen p = pen(printerScale, bold);
  if (coord) return drawLegendLine(dc, p, *coord);
  std::optional<IntRect> clip = dc.GetClip();
  std::vector<Point> pts = clip ? clipOutside(clip->x, clip->x + clip->width) : scaled_;
  // Queued, not drawn. The entry owns its list, so later changes to scaled_ do not reach it.
  if (!pts.empty()) dc.lineBatch.push_back(LineBatchEntry{p, std::move(pts)});
}

// ---- trace containers -------------------------------------------------------

PolyLinesDeluxe::PolyLinesDeluxe(std::vector<std::vector<Point>> groups, SeriesAttributes a,
                                 std::optional<int> portIn, int outputIDIn)
    : PolyLinesDeluxe([](const std::vector<Point>& g, const SeriesAttributes& s) -> std::unique_ptr<PolyPoints> {
        return std::make_unique<PolyLineDeluxe>(g, s);
      }, std::move(groups), std::move(a), portIn, outputIDIn) {}

// Takes the group factory as an argument because a virtual call from this constructor would not
// reach the derived class, whose part does not exist yet.
PolyLinesDeluxe::PolyLinesDeluxe(GroupMaker makeGroup, std::vector<std::vector<Point>> groups, SeriesAttributes a,
                                 std::optional<int> portIn, int outputIDIn)
    : line_groups(std::move(groups)), attr(std::move(a)) {
  if (portIn) {
    port = *portIn;
    outputID = outputIDIn;
  }
  // Reads the member attr, since the parameter a has already been moved from.
  for (const auto& g : line_groups) deluxe_lines.push_back(makeGroup(g, attr));
}

PolyMarkersDeluxe::PolyMarkersDeluxe(std::vector<std::vector<Point>> groups, SeriesAttributes a,
                                     std::optional<int> portIn, int outputIDIn)
    : PolyLinesDeluxe([](const std::vector<Point>& g, const SeriesAttributes& s) -> std::unique_ptr<PolyPoints> {
        return std::make_unique<PolyMarkerDeluxe>(g, s);
      }, std::move(groups), std::move(a), portIn, outputIDIn) {}

void PolyLinesDeluxe::setLogScale(std::pair<bool, bool> logscale) {
  // Every draw sets the scale again: the kept box stays while it is the same.
  if (logscale == logscale_) return;
  logscale_ = logscale;
  for (auto& g : deluxe_lines) g->setLogScale(logscale);
  // The saved box is in the units of the old scale, so it has to be worked out anew.
  saved_min_max_.reset();
}

bool PolyLinesDeluxe::hasPoints() const {
  return std::any_of(deluxe_lines.begin(), deluxe_lines.end(), [](const auto& g) { return g->hasPoints(); });
}

Box PolyLinesDeluxe::boundingBox() const {
  if (!saved_min_max_) {
    std::optional<Box> b;
    for (const auto& g : deluxe_lines)
      if (g->hasPoints()) b = b ? unite(*b, g->boundingBox()) : g->boundingBox();
    saved_min_max_ = b.value_or(kEmptyBox);
  }
  return *saved_min_max_;
}

void PolyLinesDeluxe::scaleAndShift(Point scale, Point shift) {
  for (auto& g : deluxe_lines) g->scaleAndShift(scale, shift);
}

void PolyLinesDeluxe::setDirtyZoom(bool dirty) {
  // Only pruned lines carry the mark; marker and plain groups are passed over.
  for (auto& g : deluxe_lines)
    if (auto* line = dynamic_cast<PolyLineDeluxe*>(g.get())) line->dirtyZoom = dirty;
}

void PolyLinesDeluxe::draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord) {
  if (!visible) return;
  for (auto& g : deluxe_lines) {
    // Copied down on every draw, so setting bold on the container is enough for the next draw to
    // show it.
    if (auto* line = dynamic_cast<PolyLineDeluxe*>(g.get())) line->bold = bold;
    g->draw(dc, printerScale, coord);
  }
}

std::pair<double, double> PolyLinesDeluxe::getSymExtent(double printerScale) const {
  if (deluxe_lines.empty()) return {0, 0};
  return deluxe_lines.front()->getSymExtent(printerScale);
}

std::string PolyLinesDeluxe::getLegend() const {
  return deluxe_lines.empty() ? attr.legend : deluxe_lines.front()->getLegend();
}

std::optional<ClosestPoint> PolyLinesDeluxe::getClosestPoint(Point point, bool pointScaled) const {
  std::optional<ClosestPoint> best;
  for (const auto& g : deluxe_lines) {
    std::optional<ClosestPoint> c = g->getClosestPoint(point, pointScaled);
    // The index in the answer counts within its own group and does not say which group that was.
    if (c && (!best || c->distance < best->distance)) best = c;
  }
  return best;
}

// ---- bars -------------------------------------------------------------------

namespace {
// Bars and bands read their corner points by position, so they use plain groups, which do not
// prune.
std::unique_ptr<PolyPoints> plainGroup(const std::vector<Point>& g, const SeriesAttributes& s) {
  return std::make_unique<PolyLine>(g, s);
}
}  // namespace

BarLinesDeluxe::BarLinesDeluxe(std::vector<std::vector<Point>> bars, SeriesAttributes a, int portIn, int outputIDIn)
    : PolyLinesDeluxe(plainGroup, std::move(bars), a, portIn, outputIDIn) {
  pen = Pen{a.colour, a.width, a.style, true};
  brush = Brush{a.colour, BrushStyle::Solid};
  isBar = true;
}

// Works out the bars without the shift, which is stored ahead of the early return; panning
// therefore moves them without rebuilding the list.
void BarLinesDeluxe::scaleAndShift(Point scale, Point shift) {
  PolyLinesDeluxe::scaleAndShift(scale, shift);
  barShift_ = shift;
  if (barScale_ && std::abs(barScale_->x - scale.x) <= 1e-10 && std::abs(barScale_->y - scale.y) <= 1e-10) return;
  barScale_ = scale;
  scaledBars_.clear();
  for (const auto& g : deluxe_lines) {
    const std::vector<Point>& p = g->points();
    if (p.size() < 2) continue;
    const double startRow = p[0].y * scale.y, endRow = p[1].y * scale.y;
    const int height = static_cast<int>(std::lround(std::abs(endRow - startRow)));
    if (height == 0) continue;
    // Pixel rows grow downwards, so the larger row is the bottom edge whichever way the bar
    // points. From y 0 to 10 at a scale of -3 the rows are 0 and -30, which gives row 0 and height
    // 30.
    scaledBars_.push_back(ScaledBar{p[1], p[1].x * scale.x, std::max(startRow, endRow), height});
  }
}

void BarLinesDeluxe::draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord) {
  if (!visible) return;
  Pen p = pen;
  p.width = std::max(1, static_cast<int>(pen.width * printerScale));
  if (coord) return PolyLine::drawLegendLine(dc, p, *coord);
  // These widths are in device pixels and do not follow the printer scale, unlike the outline's.
  const int width = bold ? 5 : 3;
  for (const ScaledBar& b : scaledBars_) {
    const int x = static_cast<int>(std::lround(b.x + barShift_.x));
    // Only the bottom is rounded and the whole-number height is taken off it, so a bar keeps its
    // height while panning: row 0 with a shift of 200.4 spans 170 to 200.
    const int bottom = static_cast<int>(std::lround(b.row + barShift_.y));
    dc.rectBatch.push_back(RectBatchEntry{p, brush, IntRect{x, bottom - b.height, width, b.height}});
  }
}

std::pair<double, double> BarLinesDeluxe::getSymExtent(double printerScale) const {
  return {5.0 * pen.width * printerScale, pen.width * printerScale};
}

std::optional<ClosestPoint> BarLinesDeluxe::getClosestPoint(Point point, bool pointScaled) const {
  if (!barScale_ || scaledBars_.empty()) return std::nullopt;
  // The distance is in pixels in both cases; without pointScaled the point is taken as a pixel
  // position already, whereas PolyPoints then compares in data units.
  const Point target = pointScaled ? Point{point.x * barScale_->x + barShift_.x, point.y * barScale_->y + barShift_.y}
                                   : point;
  std::optional<ClosestPoint> best;
  for (const ScaledBar& b : scaledBars_) {
    const Point px{b.end.x * barScale_->x + barShift_.x, b.end.y * barScale_->y + barShift_.y};
    const double d = std::hypot(px.x - target.x, px.y - target.y);
    if (!best || d < best->distance) best = ClosestPoint{1, b.end, b.end, d};
  }
  return best;
}

// ---- target bands -----------------------------------------------------------

AxisTargetsDeluxe::AxisTargetsDeluxe(std::vector<std::vector<Point>> bands, SeriesAttributes a, bool start, bool end,
                                     std::optional<int> portIn, int outputIDIn)
    : PolyLinesDeluxe(plainGroup, std::move(bands), std::move(a), portIn, outputIDIn),
      boundedStart(start),
      boundedEnd(end) {
  const double now = static_cast<double>(vellsecond::getVellSec());
  xExtent = {now - 6000000, now};
  isTargetRange = true;
}

// Reports the shared x extent instead of the band's own start and end, so a long band does not
// widen the x range. Only the first band with two points counts for y.
Box AxisTargetsDeluxe::boundingBox() const {
  for (const auto& g : deluxe_lines) {
    const std::vector<Point>& p = g->points();
    if (p.size() < 2) continue;
    return {Point{xExtent.first, std::min(p[0].y, p[1].y)}, Point{xExtent.second, std::max(p[0].y, p[1].y)}};
  }
  return kEmptyBox;
}

void AxisTargetsDeluxe::draw(PlotDC& dc, double printerScale, const std::optional<Box>& coord) {
  if (!visible) return;
  Pen outline{attr.colour, std::max(1, static_cast<int>(attr.width * printerScale)), PenStyle::Solid};
  if (coord) return PolyLine::drawLegendLine(dc, outline, *coord);
  const std::optional<IntRect> plot = dc.GetClip();
  if (!plot) return;  // bands cover the plot, which the clip gives
  const double left = plot->x, right = plot->x + plot->width;
  for (const auto& g : deluxe_lines) {
    const std::vector<Point>& p = g->points();
    if (p.size() < 2) continue;
    // The container stores no scale of its own; the groups received it in scaleAndShift.
    const Point scale = g->currentScale(), shift = g->currentShift();
    double x0 = boundedStart ? left : p[0].x * scale.x + shift.x;
    double x1 = boundedEnd ? right : p[1].x * scale.x + shift.x;
    // A band entirely to one side collapses onto that edge and is skipped below: in a plot from 50
    // to 250, a band from 300 to 400 gives 250 for both ends.
    x0 = std::clamp(x0, left, right);
    x1 = std::clamp(x1, left, right);
    const double bottomRow = p[0].y * scale.y + shift.y, topRow = p[1].y * scale.y + shift.y;
    const int height = std::min(plot->height, static_cast<int>(std::lround(std::abs(bottomRow - topRow))));
    if (height == 0 || x1 <= x0) continue;
    dc.SetPen(outline);
    dc.SetBrush(Brush{attr.colour, BrushStyle::Solid, 128});
    dc.DrawRectangle(static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(std::min(topRow, bottomRow))),
                     static_cast<int>(std::lround(x1 - x0)), height);
  }
}

std::pair<double, double> AxisTargetsDeluxe::getSymExtent(double printerScale) const {
  return {5.0 * attr.width * printerScale, attr.width * printerScale};
}

void correctTargetRanges(GraphicsList& graphics) {
  std::optional<Range> extent;
  for (const PlotGraphics& axis : graphics.axes)
    for (const auto& o : axis.objects) {
      auto series = std::dynamic_pointer_cast<PolyLinesDeluxe>(o);
      if (series && series->isTargetRange) continue;
      if (!o->hasPoints()) continue;
      Box b = o->boundingBox();
      // Each later series replaces the extent rather than widening it: after one from 0 to 100 and
      // one from 50 to 80, the bands get 50 to 80.
      extent = Range{b.first.x, b.second.x};
    }
  // With target bands alone there is nothing to copy, and they keep the extent they have.
  if (!extent) return;
  for (const PlotGraphics& axis : graphics.axes)
    for (const auto& o : axis.objects)
      if (auto band = std::dynamic_pointer_cast<AxisTargetsDeluxe>(o)) band->xExtent = *extent;
}

// ---- one axis ---------------------------------------------------------------

PlotGraphics::PlotGraphics(std::vector<std::shared_ptr<PlotObject>> objs, std::string title, std::string xLabel,
                           std::string yLabel, std::optional<DisplayRange> dr, std::optional<std::string> fmt)
    : objects(std::move(objs)), displayRange(std::move(dr)), format(std::move(fmt)), title_(std::move(title)),
      xLabel_(std::move(xLabel)), yLabel_(std::move(yLabel)) {}

void PlotGraphics::setLogScale(std::pair<bool, bool> logscale) {
  for (auto& o : objects) o->setLogScale(logscale);
}

bool PlotGraphics::hasPoints() const {
  return std::any_of(objects.begin(), objects.end(), [](const auto& o) { return o->hasPoints(); });
}

Box PlotGraphics::boundingBox() const {
  std::optional<Box> b;
  for (const auto& o : objects)
    if (o->hasPoints()) b = b ? unite(*b, o->boundingBox()) : o->boundingBox();
  return b.value_or(kEmptyBox);
}

void PlotGraphics::scaleAndShift(Point scale, Point shift) {
  for (auto& o : objects) o->scaleAndShift(scale, shift);
}

void PlotGraphics::draw(PlotDC& dc) {
  // Hidden trace containers return from their own draw, so visibility is not tested here.
  for (auto& o : objects) o->draw(dc, printerScale_);
}

std::pair<double, double> PlotGraphics::getSymExtent(double printerScale) const {
  std::pair<double, double> e{0, 0};
  for (const auto& o : objects) {
    auto [w, h] = o->getSymExtent(printerScale);
    e.first = std::max(e.first, w);
    e.second = std::max(e.second, h);
  }
  return e;
}

std::vector<std::string> PlotGraphics::getLegendNames() const {
  std::vector<std::string> names;
  for (const auto& o : objects) names.push_back(o->getLegend());
  return names;
}

std::string PlotGraphics::toString() const {
  return "<PlotGfx For '" + (yLabel_.empty() ? xLabel_ : yLabel_) + "'>";
}

// ---- helpers ----------------------------------------------------------------

std::vector<std::size_t> identify_mostly_distinct(const std::vector<double>& v, double tolerance,
                                                  const std::vector<double>* secondary) {
  // Each value is compared with its neighbours, not with the last one kept, so a slow drift goes
  // unseen: 0, 0.4, 0.8, 1.2 at a tolerance of 0.5 keeps nothing. Callers that need the ends add
  // them themselves.
  std::vector<std::size_t> out;
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    double prev = i > 0 ? v[i - 1] : v[i];
    double next = i + 1 < n ? v[i + 1] : v[i];
    bool keep = std::abs(v[i] - prev) > tolerance || std::abs(v[i] - next) > tolerance;
    // Consulted only where v gives no reason to keep the value. It is read at the same indices
    // without a check, so it must be at least as long as v.
    if (!keep && secondary) {
      const std::vector<double>& s = *secondary;
      double sp = i > 0 ? s[i - 1] : s[i];
      double sn = i + 1 < n ? s[i + 1] : s[i];
      keep = std::abs(s[i] - sp) > 20 || std::abs(s[i] - sn) > 20;
    }
    if (keep) out.push_back(i);
  }
  return out;
}

std::vector<Segment> breakLines(const std::vector<Point>& pts) {
  std::vector<Segment> out;
  out.reserve(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point& a = pts[i];
    // The closing segment of zero length makes the number of segments equal the number of points,
    // which is the count genPens produces.
    const Point& b = i + 1 < pts.size() ? pts[i + 1] : pts[i];
    out.push_back(Segment{a.x, a.y, b.x, b.y});
  }
  return out;
}

std::vector<Segment> convertLineLists(const std::vector<LineBatchEntry>& lists) {
  std::vector<Segment> out;
  for (const LineBatchEntry& e : lists) {
    if (e.points.empty()) continue;
    std::vector<Segment> s = breakLines(e.points);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

std::vector<Pen> genPens(const std::vector<LineBatchEntry>& lists) {
  std::vector<Pen> out;
  // Empty lists add no pens here and no segments in convertLineLists, so pen i belongs to segment
  // i when both are given the same lists.
  for (const LineBatchEntry& e : lists) out.insert(out.end(), e.points.size(), e.pen);
  return out;
}

std::vector<std::size_t> identify_distinct(const std::vector<double>& v) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double prev = i > 0 ? v[i - 1] : v[i];
    const double next = i + 1 < v.size() ? v[i + 1] : v[i];
    if (v[i] != prev || v[i] != next) out.push_back(i);
  }
  return out;
}

std::vector<std::size_t> unique_indices(const std::vector<Point>& pixels) {
  std::vector<std::size_t> out;
  auto whole = [](const Point& p) { return Point{std::floor(p.x), std::floor(p.y)}; };
  // Rows at (0, 0) at the start of the list equal this value and are left out until the position
  // changes.
  Point previous{0, 0};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Point here = whole(pixels[i]);
    // Pixels (3.2, 4.9), (3.8, 4.1), (5, 4) fall on (3, 4), (3, 4), (5, 4), so rows 0 and 2 are
    // listed, followed by the closing index 3.
    if (here != previous) out.push_back(i);
    previous = here;
  }
  // By now previous holds the last row; for an empty list it is still (0, 0), and nothing is
  // added.
  if (previous != Point{0, 0}) out.push_back(pixels.size());
  return out;
}

std::vector<Point> uniquify(const std::vector<Point>& pixels) {
  std::vector<Point> out;
  for (std::size_t i : unique_indices(pixels))
    if (i < pixels.size()) out.push_back(pixels[i]);
  return out;
}

namespace {
void sameLength(const std::vector<Point>& pixels, const std::vector<Point>& points) {
  if (pixels.size() != points.size())
    throw std::invalid_argument(fmt::format("{} pixels for {} points", pixels.size(), points.size()));
}
}  // namespace

PrunedRows weakPrune(const std::vector<Point>& pixels, const std::vector<Point>& points) {
  sameLength(pixels, points);
  // Snapping to a grid of two pixels merges more neighbours than whole pixels would: 7.9 goes to 6
  // and -1 to -2. The result carries the snapped pixels but the original data points.
  std::vector<Point> snapped(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i)
    snapped[i] = Point{2 * std::floor(pixels[i].x / 2), 2 * std::floor(pixels[i].y / 2)};
  PrunedRows out;
  for (std::size_t i : unique_indices(snapped)) {
    if (i >= snapped.size()) continue;  // the index past the end
    out.pixels.push_back(snapped[i]);
    out.points.push_back(points[i]);
  }
  return out;
}

PrunedRows aggressivePrune(const std::vector<Point>& pixels, const std::vector<Point>& points, std::size_t skip) {
  sameLength(pixels, points);
  // A step of 0 would keep the loop below from ending.
  if (skip == 0) throw std::invalid_argument("aggressivePrune needs a skip of at least 1");
  std::vector<double> xs(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) xs[i] = pixels[i].x;
  // Smoothing comes before thinning, so rows that are skipped still influence the x of those kept.
  // The length is unchanged, so xs[i] still belongs to row i.
  xs = smooth(xs, 11);
  PrunedRows out;
  for (std::size_t i = 0; i < pixels.size(); i += skip) {
    out.pixels.push_back(Point{xs[i], pixels[i].y});
    out.points.push_back(points[i]);
  }
  return out;
}

std::vector<double> smooth(const std::vector<double>& x, std::size_t window_len) {
  if (window_len < 3) return x;
  // The padding reads up to window_len - 1 values in from each end, which would run past a shorter
  // list.
  if (x.size() < window_len) throw std::invalid_argument("Input vector needs to be bigger than window size.");
  // x with window_len − 1 reflected values before and after it.
  const std::size_t n = x.size(), pad = window_len - 1;
  std::vector<double> s;
  s.reserve(n + 2 * pad);
  // Counts down so that the padding continues the order of x: 1, 2, 3 with a window of 3 becomes
  // -1, 0, 1, 2, 3, 4, 5. Reflecting through the end point carries a slope on, so a straight line
  // passes through unchanged.
  for (std::size_t k = pad; k >= 1; --k) s.push_back(2 * x[0] - x[k]);
  s.insert(s.end(), x.begin(), x.end());
  for (std::size_t k = 1; k <= pad; ++k) s.push_back(2 * x[n - 1] - x[n - 1 - k]);
  // Value m averages the window_len values of s ending (window_len − 1) / 2 past
  // x[m]: centred for odd windows, one further back for even ones.
  const std::size_t ahead = pad / 2;
  std::vector<double> out(n);
  for (std::size_t m = 0; m < n; ++m) {
    // Index m of x sits at m + pad in s. In the example above m = 0 gives last = 3, and the
    // average of 0, 1, 2 is 1, the value it had.
    const std::size_t last = m + pad + ahead;
    double sum = 0;
    for (std::size_t k = last + 1 - window_len; k <= last; ++k) sum += s[k];
    out[m] = sum / static_cast<double>(window_len);
  }
  return out;
}

std::string makeDarker(const std::string& colour) {
  // With hue and saturation kept, a quarter of the HSV value is a quarter of each component.
  const wxColour c = toWxColour(colour);
  // Rounds to the nearest whole number: 255 gives 63.75 and so 64, which turns #FF8000 into
  // #402000.
  auto quarter = [](unsigned char v) { return static_cast<int>(std::lround(v * 0.25)); };
  return fmt::format("#{:02X}{:02X}{:02X}", quarter(c.Red()), quarter(c.Green()), quarter(c.Blue()));
}

}  // namespace vellkit::plot

/*
 * Lays out and paints a chart on a surface and lets its visible ranges be zoomed, scrolled and
 * panned. last_draw holds the graphics and the current ranges: Draw fills it, the navigation
 * methods change its ranges, and draw derives scale_ and shift_ from them and paints everything. A
 * pan first tries to move the finished image and leaves the full draw to a timer or to endPan. On
 * a log axis the stored ranges are exponents of ten, so 1 to 1000 is kept as 0 to 3.
 */
#include "toolkit/plot/SingleAxisChart.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "toolkit/util/Print.h"

namespace vellkit::plot {

namespace {

int roundPx(double v) { return static_cast<int>(std::lround(v)); }

// Pairs beginDraw with endDraw through the destructor, so the early return in draw and an
// exception thrown while painting both still end the drawing.
struct Scope {
  ChartSurface& surface;
  PlotDC& dc;
  explicit Scope(ChartSurface& s) : surface(s), dc(s.beginDraw()) {}
  ~Scope() { surface.endDraw(); }
};

std::vector<Tick> ticksOf(double lo, double hi, bool log, bool scientific) {
  return log ? logticks(lo, hi) : ticks(lo, hi, std::nullopt, scientific, currentDecimalPoint()).ticks;
}

TextSize larger(TextSize a, TextSize b) { return {std::max(a.width, b.width), std::max(a.height, b.height)}; }

}  // namespace

SingleAxisChart::SingleAxisChart(ChartSurface& surface, OneShotTimerFactory timers) : surface_(surface) {
  settings.scientific = false;
  // The rest's shot draws the moved ranges; a failure is logged and never leaves the event loop.
  std::function<void()> rest = [this] {
    try {
      // A full draw made since the timer was started has already caught up with the ranges; panned
      // is then false and nothing is painted twice.
      if (panned()) draw();
    } catch (const std::exception& e) {
      printErr(std::string("drawing the panned chart failed: ") + e.what());
    }
  };
  panRest_ = timers ? timers(rest) : makeOneShotTimer(rest);
}

SingleAxisChart::~SingleAxisChart() = default;

// True while the kept image was painted for other ranges than last_draw now holds. Without an
// image there is nothing to lag behind, so the answer is false.
bool SingleAxisChart::panned() const {
  return last_draw && image_ && (image_->x != last_draw->x || image_->y != last_draw->y);
}

void SingleAxisChart::pan(Point from, Point to) {
  if (!last_draw) return;
  const Point a = PositionScreenToUser(from), b = PositionScreenToUser(to);
  // The ranges move against the drag, so the data follow the pointer: dragging from 4 to 6 on a
  // range of 0 to 10 gives -2 to 8.
  last_draw->x = {last_draw->x.first - (b.x - a.x), last_draw->x.second - (b.x - a.x)};
  last_draw->y = {last_draw->y.first - (b.y - a.y), last_draw->y.second - (b.y - a.y)};
  if (image_) {
    // Until the next draw the scales stay, so the image moves by the ranges' move in pixels.
    const Point move{(image_->x.first - last_draw->x.first) * scale_.x,
                     (image_->y.first - last_draw->y.first) * scale_.y};
    // The offset is measured from the image's own ranges, not from the previous pan step, so
    // rounding does not add up over a long drag. An image starting at 0 with 50 px per unit and a
    // range now starting at -2 moves (0 + 2) * 50 = 100 px to the right.
    const IntPoint offset{roundPx(move.x), roundPx(move.y)};
    // When the surface does not show the moved image, control falls through to the full draw at
    // the end.
    if (surface_.showPanned(image_->area, offset, offset, settings.background)) {
      // The transform of the moved ranges at the image's scales.
      shift_ = Point{image_->shift.x + move.x, image_->shift.y + move.y};
      // Tick labels lie outside the moved area and still show the old ranges until the full draw,
      // which comes from this timer or from endPan.
      panRest_->start(panRestMs);
      return;
    }
  }
  draw();
}

void SingleAxisChart::endPan() {
  panRest_->stop();
  if (panned()) draw();
}

void SingleAxisChart::Draw(std::shared_ptr<PlotGraphics> graphics, std::optional<Range> xAxis,
                           std::optional<Range> yAxis) {
  // The scale is set before boundingBox is read, because intervals made from the box go into
  // last_draw without a log10 of their own.
  graphics->setLogScale(settings.logScale);
  // A given range of zero width keeps the previous chart, since the scale is a division by the
  // range's width.
  if ((xAxis && xAxis->first == xAxis->second) || (yAxis && yAxis->first == yAxis->second)) return;
  // Given ranges are in data units, so 10 to 1000 becomes 1 to 3 here. Both bounds must be above
  // zero on a log axis.
  if (settings.logScale.first && xAxis) *xAxis = {std::log10(xAxis->first), std::log10(xAxis->second)};
  if (settings.logScale.second && yAxis) *yAxis = {std::log10(yAxis->first), std::log10(yAxis->second)};
  const Box b = graphics->boundingBox();
  if (!xAxis) xAxis = axisInterval(settings.xSpec, b.first.x, b.second.x);
  if (!yAxis) yAxis = axisInterval(settings.ySpec, b.first.y, b.second.y);
  last_draw = LastDraw{std::move(graphics), *xAxis, *yAxis};
  draw();
}

void SingleAxisChart::Redraw() {
  if (last_draw) draw();
}

void SingleAxisChart::Clear() {
  // Dropping both makes Redraw, zooming, scrolling and panning do nothing until the next Draw, and
  // a timer still running finds panned false.
  last_draw.reset();
  image_.reset();
  Scope scope(surface_);
  scope.dc.Clear(settings.background);
}

void SingleAxisChart::Reset() {
  // Without ranges, Draw takes both from the specs again, which undoes zooming, scrolling and
  // panning.
  if (last_draw) Draw(last_draw->graphics);
}

void SingleAxisChart::Zoom(Point center, std::pair<double, double> ratio) {
  if (!last_draw) return;
  // The ratio is the part of the current width to keep: 0.5 on 0 to 10 around 4 gives 1.5 to 6.5.
  // The center is in axis units, so it is an exponent on a log axis.
  const double w = (last_draw->x.second - last_draw->x.first) * ratio.first;
  const double h = (last_draw->y.second - last_draw->y.first) * ratio.second;
  last_draw->x = {center.x - w / 2, center.x + w / 2};
  last_draw->y = {center.y - h / 2, center.y + h / 2};
  draw();
}

void SingleAxisChart::ScrollRight(double units) {
  if (!last_draw) return;
  last_draw->x = {last_draw->x.first + units, last_draw->x.second + units};
  draw();
}

void SingleAxisChart::ScrollUp(double units) {
  if (!last_draw) return;
  last_draw->y = {last_draw->y.first + units, last_draw->y.second + units};
  draw();
}

void SingleAxisChart::setLogScale(std::pair<bool, bool> logscale) {
  settings.logScale = logscale;
  // The scale and both specs change even when nothing has been drawn, so they hold for the next
  // Draw.
  settings.xSpec = std::string("min");
  settings.ySpec = std::string("min");
  if (!last_draw) return;
  // The ranges are dropped: the next draw generates them in the new scale.
  std::shared_ptr<PlotGraphics> g = last_draw->graphics;
  // The local pointer keeps the graphics alive while last_draw is dropped.
  g->setLogScale(logscale);
  last_draw.reset();
  Draw(g);
}

Point SingleAxisChart::GetXY(Point pixel) const {
  Point p = PositionScreenToUser(pixel);
  // Screen positions convert to exponents on a log axis; 2 is returned as 100.
  if (settings.logScale.first) p.x = std::pow(10.0, p.x);
  if (settings.logScale.second) p.y = std::pow(10.0, p.y);
  return p;
}

std::optional<Range> SingleAxisChart::GetXMaxRange() const {
  if (!last_draw) return std::nullopt;
  // The interval comes from the whole bounding box, not from the zoomed view, and is in axis units
  // like last_draw's ranges, so the two can be compared for the scrollbars.
  const Box b = last_draw->graphics->boundingBox();
  return axisInterval(settings.xSpec, b.first.x, b.second.x);
}

std::optional<Range> SingleAxisChart::GetYMaxRange() const {
  if (!last_draw) return std::nullopt;
  const Box b = last_draw->graphics->boundingBox();
  return axisInterval(settings.ySpec, b.first.y, b.second.y);
}

std::optional<Range> SingleAxisChart::GetXCurrentRange() const {
  return last_draw ? std::optional<Range>(last_draw->x) : std::nullopt;
}

std::optional<Range> SingleAxisChart::GetYCurrentRange() const {
  return last_draw ? std::optional<Range>(last_draw->y) : std::nullopt;
}

std::vector<SingleClosest> SingleAxisChart::GetClosestPoints(Point data, bool pointScaled) const {
  std::vector<SingleClosest> out;
  if (!last_draw) return out;
  const auto& objects = last_draw->graphics->objects;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Objects without points are skipped but still counted, so the index in a result refers to the
    // graphics' objects and not to the position in the returned list.
    if (!objects[i]->hasPoints()) continue;
    if (auto c = objects[i]->getClosestPoint(data, pointScaled))
      out.push_back(SingleClosest{i, objects[i]->getLegend(), *c});
  }
  return out;
}

std::optional<SingleClosest> SingleAxisChart::GetClosestPoint(Point data, bool pointScaled) const {
  std::optional<SingleClosest> best;
  // The temporary list lives until the loop ends, so its entries can be moved from. The strict
  // comparison keeps the earlier object when two distances are equal.
  for (SingleClosest& c : GetClosestPoints(data, pointScaled))
    if (!best || c.point.distance < best->point.distance) best = std::move(c);
  return best;
}

void SingleAxisChart::UpdatePointLabel(const HoverMarker& record) {
  // A complete redraw also wipes the label shown before.
  if (last_draw) draw(record);
}

std::optional<std::pair<Range, Range>> SingleAxisChart::extents(bool horizontal) const {
  if (!last_draw) return std::nullopt;
  // The max ranges are empty only without last_draw, which has just been ruled out, so the value
  // can be taken unchecked.
  const std::optional<Range> full = horizontal ? GetXMaxRange() : GetYMaxRange();
  return std::make_pair(*full, horizontal ? last_draw->x : last_draw->y);
}

namespace {

ScrollBarState barOf(const Range& full, const Range& current, bool upsideDown) {
  ScrollBarState s;
  // The bar spans the data and the view together, so a view scrolled past the data still has a
  // place on it. With data 0 to 10 and a view of 2 to 4, the thumb is 0.2 of the range and sits at
  // 0.2, or upside down at (10 - 4) / 10 = 0.6.
  const double lo = std::min(full.first, current.first), hi = std::max(full.second, current.second);
  const double span = hi - lo;
  s.shown = current.second - current.first < full.second - full.first;
  // An empty span returns before the divisions below.
  if (span <= 0) return s;
  s.thumb = std::max(1, static_cast<int>(std::lround(ScrollBarState::range * (current.second - current.first) / span)));
  const double from = upsideDown ? hi - current.second : current.first - lo;
  s.position = static_cast<int>(std::lround(ScrollBarState::range * from / span));
  return s;
}

}  // namespace

ScrollBarState SingleAxisChart::horizontalBar() const {
  auto e = extents(true);
  if (!e || !showScrollbars) return ScrollBarState{};
  return barOf(e->first, e->second, false);
}

ScrollBarState SingleAxisChart::verticalBar() const {
  auto e = extents(false);
  if (!e || !showScrollbars) return ScrollBarState{};
  return barOf(e->first, e->second, true);
}

void SingleAxisChart::scrollHorizontalTo(int position) {
  auto e = extents(true);
  if (!e) return;
  // The ends must be formed as in barOf, or a thumb position would mean another place. With data 0
  // to 10, a view of 2 to 4 and the thumb at half the range, the new start is 5, so the view
  // scrolls by 3 to 5 to 7.
  const double lo = std::min(e->first.first, e->second.first), hi = std::max(e->first.second, e->second.second);
  ScrollRight(lo + (hi - lo) * position / ScrollBarState::range - last_draw->x.first);
}

void SingleAxisChart::scrollVerticalTo(int position) {
  auto e = extents(false);
  if (!e) return;
  const double lo = std::min(e->first.first, e->second.first), hi = std::max(e->first.second, e->second.second);
  // Upside down: the thumb's top is the range's upper end.
  ScrollUp(hi - (hi - lo) * position / ScrollBarState::range - last_draw->y.second);
}

void SingleAxisChart::DrawOn(ChartSurface& page) {
  if (!last_draw) return;
  // While page_ is set, draw leaves the screen's image_ alone, but it overwrites scale_, shift_
  // and plot with values for the page's size. The second draw, with page_ cleared, brings back
  // those of the screen.
  page_ = &page;
  try {
    draw();
  } catch (...) {
    page_ = nullptr;
    // The screen's layout is restored on failure too, before the page's exception is passed on.
    draw();
    throw;
  }
  page_ = nullptr;
  draw();
}

// Needs last_draw to be set, which its callers ensure. Texts are measured first, the plot gets the
// room they leave, and the transform follows from the plot's size, so the measuring has to precede
// all painting but the clearing.
void SingleAxisChart::draw(std::optional<HoverMarker> label) {
  // The screen's image is the chart of known ranges again only when this draw completes.
  if (!page_) image_.reset();
  Scope scope(target());
  PlotDC& dc = scope.dc;
  dc.Clear(settings.background);
  // Whatever the batch holds after the series are drawn is painted in one call, so it has to start
  // empty.
  dc.lineBatch.clear();
  PlotGraphics& g = *last_draw->graphics;
  const Range x = last_draw->x, y = last_draw->y;
  const TextSize canvas = target().canvasSize();
  const double ps = settings.printerScale;
  const Font axisFont{settings.fontSizeAxis}, titleFont{settings.fontSizeTitle}, legendFont{settings.fontSizeLegend};

  // Ticks and the room their labels, the title, the axis labels and the legend take.
  const std::vector<Tick> xt = ticksOf(x.first, x.second, settings.logScale.first, settings.scientific);
  const std::vector<Tick> yt = ticksOf(y.first, y.second, settings.logScale.second, settings.scientific);
  // Texts are measured in the font set last, so every group is measured after its own SetFont.
  dc.SetFont(axisFont);
  // The first and last labels set the room for the whole axis; an axis without ticks takes none.
  auto outer = [&](const std::vector<Tick>& t) {
    if (t.empty()) return TextSize{0, 0};
    return larger(dc.GetTextExtent(t.front().label), dc.GetTextExtent(t.back().label));
  };
  const TextSize xText = outer(xt), yText = outer(yt);
  const TextSize xLabel = g.getXLabel().empty() ? TextSize{} : dc.GetTextExtent(g.getXLabel());
  const TextSize yLabel = g.getYLabel().empty() ? TextSize{} : dc.GetTextExtent(g.getYLabel());
  // A title that is switched off or empty keeps zero size, which both reserves no room and skips
  // its drawing later. The axis labels and the legend work the same way.
  TextSize title{};
  if (settings.title && !g.getTitle().empty()) {
    dc.SetFont(titleFont);
    title = dc.GetTextExtent(g.getTitle());
  }
  TextSize legend{};
  if (settings.legend && !g.objects.empty()) {
    dc.SetFont(legendFont);
    const auto sym = g.getSymExtent(ps);
    double widest = 0, tallest = 0;
    for (const auto& o : g.objects) {
      const TextSize t = dc.GetTextExtent(o->getLegend());
      widest = std::max(widest, sym.first + t.width);
      tallest = std::max(tallest, std::max(sym.second, double(t.height)));
    }
    // A tenth is added for spacing: a widest row of 100 px and a tallest of 20 px with three
    // objects give 110 by 66 px.
    legend = TextSize{static_cast<int>(1.1 * widest),
                      static_cast<int>(1.1 * tallest * static_cast<double>(g.objects.size()))};
  }

  const Point boxSize{0.97 * canvas.width, 0.97 * canvas.height};
  // The origin is the lower left corner, with pixels counted downward. A canvas of 1000 by 800
  // gives a box of 970 by 776 from (15, 788), leaving 12 px above it.
  const Point boxOrigin{0.015 * canvas.width, canvas.height - 0.015 * canvas.height};
  const double rhs = std::max<double>(xText.width / 2.0, legend.width) + 5;
  // The y label is drawn turned by 90 degrees, so its height is what it takes from the width.
  const double lhs = yText.width + yLabel.height + 6;
  const double bottom = std::max<double>(xText.height, yText.height / 2.0) + xLabel.height + 2;
  const double top = yText.height / 2.0 + title.height;
  const double plotW = boxSize.x - lhs - rhs, plotH = boxSize.y - bottom - top;
  // When no plot fits or a range is empty or reversed, the surface stays cleared, and scale_,
  // shift_ and plot keep their earlier values.
  if (plotW <= 0 || plotH <= 0 || x.second <= x.first || y.second <= y.first) return;
  // The y scale is negative because pixels grow downward while values grow upward. For x from 2 to
  // 12 on 500 px starting at pixel 100, the scale is 50 and the shift 100 - 2 * 50 = 0, so 2 lands
  // on 100 and 12 on 600.
  scale_ = Point{plotW / (x.second - x.first), -plotH / (y.second - y.first)};
  shift_ = Point{boxOrigin.x + lhs - x.first * scale_.x, boxOrigin.y - bottom - y.first * scale_.y};
  const double left = boxOrigin.x + lhs, right = left + plotW, base = boxOrigin.y - bottom, roof = base - plotH;
  // The size is the difference of the rounded edges, so the far edge meets its axis line. From
  // 10.4 with a width of 20.4 the edges are 10 and 31, which gives 21, where rounding the width
  // alone would give 20.
  plot = IntRect{roundPx(left), roundPx(roof), roundPx(right) - roundPx(left), roundPx(base) - roundPx(roof)};

  // Title at the top, x label at the bottom, y label at the left, legend at the right.
  dc.SetTextForeground("black");
  if (title.width > 0) {
    dc.SetFont(titleFont);
    dc.DrawText(g.getTitle(), roundPx(left + plotW / 2 - title.width / 2.0), roundPx(boxOrigin.y - boxSize.y));
  }
  dc.SetFont(axisFont);
  if (xLabel.width > 0)
    dc.DrawText(g.getXLabel(), roundPx(left + plotW / 2 - xLabel.width / 2.0), roundPx(boxOrigin.y - xLabel.height));
  // The turned text runs upward, so it starts half its length below the plot's middle.
  if (yLabel.width > 0)
    dc.DrawRotatedText(g.getYLabel(), roundPx(boxOrigin.x), roundPx(roof + plotH / 2 + yLabel.width / 2.0), 90);
  if (legend.width > 0) {
    dc.SetFont(legendFont);
    // A legend with a width implies at least one object, so the division is defined. Rows of 22 px
    // have their centres at 11, 33 and 55 px below the roof.
    const double lx = right + 5, rowH = legend.height / double(g.objects.size());
    const auto sym = g.getSymExtent(ps);
    for (std::size_t i = 0; i < g.objects.size(); ++i) {
      const double ly = roof + rowH * (static_cast<double>(i) + 0.5);
      g.objects[i]->draw(dc, ps, Box{Point{lx, ly}, Point{lx + sym.first, ly}});
      const TextSize t = dc.GetTextExtent(g.objects[i]->getLegend());
      dc.DrawText(g.objects[i]->getLegend(), roundPx(lx + sym.first + 3), roundPx(ly - t.height / 2.0));
    }
  }

  // Four axis lines with inward ticks; labels under the bottom and left of the left axis.
  const bool gridX = settings.grid == GridMode::On || settings.grid == GridMode::Vertical;
  const bool gridY = settings.grid == GridMode::On || settings.grid == GridMode::Horizontal;
  dc.SetPen(Pen{"black", std::max(1, static_cast<int>(ps))});
  dc.DrawLine(roundPx(left), roundPx(base), roundPx(right), roundPx(base));
  dc.DrawLine(roundPx(left), roundPx(roof), roundPx(right), roundPx(roof));
  dc.DrawLine(roundPx(left), roundPx(base), roundPx(left), roundPx(roof));
  dc.DrawLine(roundPx(right), roundPx(base), roundPx(right), roundPx(roof));
  dc.SetFont(axisFont);
  const Pen gridPen{settings.gridColour, std::max(1, static_cast<int>(ps)), PenStyle::Dot};
  for (const Tick& t : xt) {
    const double px = t.value * scale_.x + shift_.x;
    // Half a pixel of tolerance keeps a tick that rounding has put just outside the end of the
    // axis.
    if (px < left - 0.5 || px > right + 0.5) continue;
    // With the grid on, the strokes from the two opposite edges each cover half the plot and meet
    // as one grid line; otherwise they are 3 px ticks.
    const double len = gridX ? plotH / 2 : 3;
    dc.SetPen(gridX ? gridPen : Pen{"black", 1});
    dc.DrawLine(roundPx(px), roundPx(base), roundPx(px), roundPx(base - len));
    dc.DrawLine(roundPx(px), roundPx(roof), roundPx(px), roundPx(roof + len));
    dc.DrawText(t.label, roundPx(px), roundPx(base + 2));
  }
  for (const Tick& t : yt) {
    const double py = t.value * scale_.y + shift_.y;
    if (py < roof - 0.5 || py > base + 0.5) continue;
    const double len = gridY ? plotW / 2 : 3;
    dc.SetPen(gridY ? gridPen : Pen{"black", 1});
    dc.DrawLine(roundPx(left), roundPx(py), roundPx(left + len), roundPx(py));
    dc.DrawLine(roundPx(right), roundPx(py), roundPx(right - len), roundPx(py));
    const TextSize e = dc.GetTextExtent(t.label);
    // Subtracting the label's own width aligns the labels at the right, 3 px from the axis.
    dc.DrawText(t.label, roundPx(left) - e.width - 3, roundPx(py - e.height / 2.0));
  }

  // The series, clipped to the plot; a point label last of all.
  g.scaleAndShift(scale_, shift_);
  dc.SetClippingRegion(plot);
  g.setPrinterScale(ps);
  g.draw(dc);
  // The batch is painted while the clip is still set, so its lines also stop at the plot's edges.
  if (!dc.lineBatch.empty()) dc.DrawLineBatch(dc.lineBatch);
  dc.DestroyClippingRegion();
  // The label is drawn after the clip is lifted, so it may reach beyond the plot. With a label on
  // screen image_ stays empty, and the next pan makes a full draw.
  const bool labelled = label && settings.pointLabel && pointLabelFunc;
  if (labelled) pointLabelFunc(dc, *label);
  // Inside the axis lines; a point label is not the chart's and is not moved.
  if (!page_ && !labelled)
    image_ = ScreenImage{x, y, shift_, IntRect{plot.x + 1, plot.y + 1, plot.width - 1, plot.height - 1}};
}

}  // namespace vellkit::plot

/*
 * Draws a chart with several y axes and turns mouse input into pans, zooms, hover labels and
 * legend clicks. The public operations choose ranges and meet in drawChart, which measures text,
 * derives one x scale and a y scale for each axis, and then paints axes, series and labels. The
 * scales, shifts and axis positions it leaves behind are what the hit tests and mouse code read,
 * so they describe the latest draw. last_draw holds the graphics with their ranges, and dirtyZoom
 * must be set before a draw whose x span or target size differs, or the old x scale is used again.
 * During a pan the finished image is moved where possible, and a timer asks for the full draw once
 * the pointer rests. Printing and PDF export borrow the same path with another target and then
 * restore the screen.
 */
#include "toolkit/plot/PlotCanvasCore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/OneShotTimer.h"
#include "toolkit/util/Print.h"

namespace vellkit::plot {

namespace {

// The pointer has to rest this long before OnHover looks for a point; a motion with no button down
// starts the wait again.
constexpr int kHoverDelayMs = 500;
constexpr double kHoverRadiusPx = 10.0;
// A line series with more groups than this is left out of the hover search, which would otherwise
// walk through them at each rest of the pointer. Bar series are searched whatever their count.
constexpr std::size_t kMaxSearchGroups = 500;

/// Shows what was drawn when a draw ends, on every path out of it; counts the picture.
struct DrawScope {
  ChartSurface& surface;
  PlotDC& dc;
  // The draw begins in the initialiser, before the count goes up. If beginDraw throws, the object
  // was never constructed, so endDraw is not called and no picture is counted.
  DrawScope(ChartSurface& s, std::uint64_t& pictures) : surface(s), dc(s.beginDraw()) { ++pictures; }
  ~DrawScope() { surface.endDraw(); }
};

// Carriage returns count as blanks here, so text with Windows line ends splits cleanly at its
// newlines. A line of nothing but blanks becomes an empty string.
std::string trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Rounds to the nearest pixel, halves away from zero: 10.5 gives 11 and -10.5 gives -11. The value
// must be finite and fit an int.
int ipx(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// The position in this list is the axis number: the constructor and reset copy it into
// axis_colors, where axis k takes entry k. An axis past the end is drawn in black.
const std::vector<std::string>& colorChoices() {
  static const std::vector<std::string> list{"automatic", "black",  "blue",       "red",           "turquoise",
                                             "purple",    "green",  "maroon",     "dark olive green", "navy",
                                             "grey",      "lime green", "yellow", "light grey",    "light magenta",
                                             "aquamarine"};
  return list;
}

// Without a bus the application's shared one is used, and without a timer factory the toolkit's
// one-shot timer. Both timers call back into this object through a plain pointer, so they must not
// fire after it is gone.
PlotCanvasCore::PlotCanvasCore(ChartSurface& surface, Bus* bus, TimerFactory timers)
    : timeFormatFunc(cleanTimeFormatter()), decimalPoint(currentDecimalPoint()), screen_(surface),
      bus_(bus ? bus : &vellkit::bus()) {
  axis_colors = colorChoices();
  // A timer's shot that fails is logged and never leaves the event loop.
  auto timer = [this, &timers](void (PlotCanvasCore::*shot)(), const char* failure) {
    // The callback lives on in the timer, so it copies the pointer, the method and the text. The
    // factory is held by reference in the outer lambda alone, which is not used after the
    // constructor.
    std::function<void()> fire = [this, shot, failure] {
      try {
        (this->*shot)();
      } catch (const std::exception& e) {
        printErr(std::string(failure) + e.what());
      }
    };
    return timers ? timers(fire) : makeOneShotTimer(fire);
  };
  hoverTimer_ = timer(&PlotCanvasCore::OnHover, "hover label failed: ");
  panRestTimer_ = timer(&PlotCanvasCore::OnPanRest, "drawing the panned chart failed: ");
}

PlotCanvasCore::~PlotCanvasCore() = default;

// The graphics are shared with whoever passed them to Draw, so their point labels are cleared
// before the pointer is let go. Nothing is repainted here; the old picture stays until the next
// draw.
void PlotCanvasCore::reset() {
  if (last_draw && last_draw->graphics) last_draw->graphics->pointLabels.clear();
  pointLabelRecords.clear();
  last_draw.reset();
  resetUndoBuffer();
  axis_colors = colorChoices();
}

void PlotCanvasCore::resetUndoBuffer() {
  undo_.clear();
  redo_.clear();
}

void PlotCanvasCore::publish(const char* topic, const std::any& payload) const { bus_->publish(topic, payload); }

void PlotCanvasCore::publishStatus(double percent, const std::string& text) const {
  bus_->publish(kPublishStatusTopic, StatusMessage{percent, text});
}

void PlotCanvasCore::cursor(CanvasCursor c) {
  if (setCursor) setCursor(c);
}

// The guard for code that dereferences the stored ranges. It is false before the first draw, after
// an empty one, and after a draw that stopped because the canvas was too small, since that one
// stores no ranges.
bool PlotCanvasCore::hasChart() const { return last_draw && last_draw->x && last_draw->y && !emptyChart_; }

// Objects of another type are left out, so positions in the result need not match positions in the
// axis's object list.
std::vector<std::shared_ptr<PolyLinesDeluxe>> PlotCanvasCore::seriesOf(const PlotGraphics& axis) const {
  std::vector<std::shared_ptr<PolyLinesDeluxe>> out;
  for (const auto& o : axis.objects)
    if (auto c = std::dynamic_pointer_cast<PolyLinesDeluxe>(o)) out.push_back(c);
  return out;
}

// ---- drawing ----------------------------------------------------------------

int PlotCanvasCore::Draw(std::shared_ptr<GraphicsList> graphics, std::optional<Range> xAxis,
                         std::optional<std::vector<Range>> yAxis) {
  emptyChart_ = graphics->axes.empty();
  num_axis = static_cast<int>(graphics->axes.size());
  if (emptyChart_) {
    // Nothing to draw: the target is cleared and the stored drawing stays.
    if (!page_) screenImage_.reset();
    DrawScope scope(surface(), pictures_);
    scope.dc.Clear(settings.background);
    scope.dc.lineBatch.clear();
    return 0;
  }
  // The log setting reaches the axes before drawChart asks them for bounding boxes and ticks.
  for (PlotGraphics& a : graphics->axes) a.setLogScale(settings.logScale);
  // A range with equal ends has no span to scale by. Returning here comes before last_draw is
  // replaced, so the earlier chart and its ranges survive. For y just the first axis is tested;
  // equal ends on the others are widened in drawChart.
  if (xAxis && xAxis->first == xAxis->second) return 0;
  if (yAxis && !yAxis->empty() && (*yAxis)[0].first == (*yAxis)[0].second) return 0;
  // The previous ranges travel into the new record as the fallback for drawChart when it refuses
  // the given ones. They do not stand in for missing arguments, which are generated from the data.
  last_draw = LastDraw{graphics, last_draw ? last_draw->x : std::nullopt, last_draw ? last_draw->y : std::nullopt};
  return drawChart(xAxis, yAxis);
}

// Ranges that are missing in the stored drawing are passed on as missing, so drawChart generates
// them.
int PlotCanvasCore::Redraw() {
  if (!last_draw) return 0;
  return drawChart(last_draw->x, last_draw->y);
}

// Ranges of the old scale mean nothing on the new one, so they are dropped and generated again
// with the "min" specs set here. The specs are set first because the redraw at the end reads them.
void PlotCanvasCore::setLogScale(std::pair<bool, bool> logscale) {
  settings.logScale = logscale;
  settings.xSpec = std::string("min");
  settings.ySpec = std::string("min");
  if (!last_draw) return;
  for (PlotGraphics& a : last_draw->graphics->axes) a.setLogScale(logscale);
  // A drawing without ranges, as after a draw stopped for size: the next draw generates them.
  last_draw->x.reset();
  last_draw->y.reset();
  dirtyZoom = true;
  if (!emptyChart_) Redraw();
}

// Refuses spans below 0.001 or above 1e9. A flipped range has a negative span and so fails the
// first test too: 10 to 5 gives -5. drawChart calls this just where it has earlier ranges to
// return to.
bool PlotCanvasCore::rangesAllowed(const Range& x, const std::vector<Range>& y) const {
  double xs = x.second - x.first;
  if (xs < 0.001 || xs > 1e9) {
    print("x range span out of bounds; keeping the previous ranges");
    return false;
  }
  // Only a time axis has a calendar to leave; numeric axes (water potential is
  // never above zero) may show any values.
  if (xAxisType == kAbsoluteTime && (x.first < 0 || x.first > kLastTimeBaseSecond)) {
    print("x range outside the time base; keeping the previous ranges");
    return false;
  }
  for (const Range& r : y) {
    double s = r.second - r.first;
    if (s < 0.001 || s > 1e9) {
      print("y range span out of bounds; keeping the previous ranges");
      return false;
    }
  }
  return true;
}

// The x range comes from the union of the axes' boxes, because they share one x axis, while each y
// range comes from its own axis's box.
std::pair<Range, std::vector<Range>> PlotCanvasCore::generatedRanges(const GraphicsList& g) const {
  std::optional<Box> data;
  for (const PlotGraphics& a : g.axes) {
    // An axis without points would add a box that stands for no data and could stretch the common
    // x range.
    if (!a.hasPoints()) continue;
    Box b = a.boundingBox();
    data = data ? Box{Point{std::min(data->first.x, b.first.x), std::min(data->first.y, b.first.y)},
                      Point{std::max(data->second.x, b.second.x), std::max(data->second.y, b.second.y)}}
                : b;
  }
  // With no points on any axis, a box from -1 to 1 still gives the chart a range it can scale.
  if (!data) data = Box{Point{-1, -1}, Point{1, 1}};
  std::vector<Range> y;
  std::vector<bool> barAxis;
  for (const PlotGraphics& a : g.axes) {
    Box b = a.boundingBox();
    y.push_back(axisInterval(settings.ySpec, b.first.y, b.second.y));
    auto series = seriesOf(a);
    barAxis.push_back(!series.empty() && series.front()->isBar);
  }
  // Stacks the axes by enlarging their ranges so that each one's data fills one band. With one bar
  // axis and two line axes there are 3 bands; the bar takes band 0 at the bottom and the lines
  // bands 1 and 2. A line range of 0 to 10 in band 1 gives d = 10.5 and becomes -10.5 to 21, which
  // puts its data in the middle third.
  if (!overlapAxes) {
    int bars = static_cast<int>(std::count(barAxis.begin(), barAxis.end(), true));
    int bands = static_cast<int>(g.axes.size()) - bars + 1;
    int next = bars > 0 ? 1 : 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      int k = barAxis[i] ? 0 : next++;
      // The extra 5 % leaves a gap between the data of neighbouring bands.
      double d = 1.05 * (y[i].second - y[i].first);
      double lo = y[i].first;
      y[i] = {lo - k * d, lo + (bands - k) * d};
    }
  }
  return {axisInterval(settings.xSpec, data->first.x, data->second.x), y};
}

// Counts how many of the widest entry fit side by side, but never more than there are entries.
// With a symbol width of 10 and a text of 150 an entry takes 200 px, so a width of 900 holds 4
// columns, or 3 if there are 3 entries. The device is left in another font, so the caller must set
// its own again.
int PlotCanvasCore::legendColumns(PlotDC& dc, const GraphicsList& g, int width) const {
  if (!settings.legend || g.axes.empty()) return 1;
  double w = g.axes[0].getSymExtent(settings.printerScale).first;
  dc.SetFont(Font{settings.fontSizeAxis});
  double widest = 0;
  std::size_t count = 0;
  for (const PlotGraphics& a : g.axes)
    for (const auto& o : a.objects) {
      ++count;
      widest = std::max(widest, (20 + w / 2) * 2 + dc.GetTextExtent(o->getLegend()).width);
    }
  if (count == 0 || widest <= 0) return 1;
  int cols = std::max(1, static_cast<int>(std::floor(width / widest)));
  return std::min<int>(cols, static_cast<int>(count));
}

// Returns 0 for a legend that is off or has no entries. It changes the device's font as a side
// effect.
int PlotCanvasCore::legendHeight(PlotDC& dc, const GraphicsList& g, int columns) const {
  if (!settings.legend || g.axes.empty()) return 0;
  std::size_t count = 0;
  for (const PlotGraphics& a : g.axes) count += a.objects.size();
  if (count == 0) return 0;
  columns = std::max(1, columns);
  // Division rounded up: 7 entries in 3 columns need 3 rows. With a symbol or text height of 20
  // that gives 3 * 1.1 * 20 = 66 px, or 59 on a page.
  std::size_t rows = (count + columns - 1) / columns;
  dc.SetFont(Font{legendFontSize()});
  double textH = 0;
  for (const auto& o : g.axes[0].objects) textH = std::max<double>(textH, dc.GetTextExtent(o->getLegend()).height);
  double symH = g.axes[0].getSymExtent(settings.printerScale).second;
  return static_cast<int>(static_cast<double>(rows) * 1.1 * std::max(symH, textH) * (pageLayout_ ? 0.9 : 1));
}

// Besides drawing, this rebuilds the boxes that legendHit tests. They are cleared even when the
// legend is off, so a hidden legend cannot be clicked, and a page, which draws its texts twice,
// does not collect them twice.
void PlotCanvasCore::drawLegend(PlotDC& dc, const GraphicsList& g, int width) {
  legendBoxes.clear();
  if (!settings.legend) return;
  dc.SetFont(Font{legendFontSize()});
  dc.SetTextForeground("black");
  dc.SetTextBackground(settings.background, false);
  int cols = std::max(1, numLegendCols);
  int colW = width / cols;
  int i = 0;
  for (std::size_t a = 0; a < g.axes.size(); ++a)
    for (const auto& o : g.axes[a].objects) {
      // The running number is counted across the axes, so the entries fill the rows without a
      // break. At a width of 900 with 3 columns, entry 4 falls in column 1 of row 1, at x = 310
      // and y = 38.
      int x = (i % cols) * colW + 10, y = (i / cols) * 13 + 25;
      ++i;
      auto series = std::dynamic_pointer_cast<PolyLinesDeluxe>(o);
      // An object that is not a PolyLinesDeluxe has no visibility to switch, so it counts as
      // visible. Its box keeps a null series, which the mouse code tests for before using it.
      bool visible = !series || series->visible;
      IntRect box{x, y, 12, 12};
      dc.DrawCheckBox(box, visible);
      // A hidden series loses its sample line but keeps its check box and text, so it can be
      // switched on again.
      if (visible) o->draw(dc, settings.printerScale, Box{Point{x + 13.0, y + 6.0}, Point{x + 23.0, y + 6.0}});
      // Set again after the sample was drawn, so that the width stored for the hit test is
      // measured in the font the text is drawn in.
      dc.SetFont(Font{legendFontSize()});
      legendBoxes.push_back(
          LegendBox{box, o->getLegend(), dc.GetTextExtent(o->getLegend()).width, static_cast<int>(a), series});
      dc.DrawText(o->getLegend(), x + 24, y);
    }
}

// The pointer returned leads into legendBoxes, which the next drawLegend clears. Callers must be
// done with it before they redraw.
const LegendBox* PlotCanvasCore::legendHit(Point p) const {
  // Measured in the legend font, as drawn.
  for (const LegendBox& b : legendBoxes) {
    // The 24 px are the box and the sample in front of the text: a box at x = 10 with a text of 80
    // px answers between 10 and 114. The edges themselves do not count.
    if (p.x > b.box.x && p.x < b.box.x + 24 + b.textWidth && p.y > b.box.y && p.y < b.box.y + 12) return &b;
  }
  return nullptr;
}

// Makes the series under the hover label bold and remembers its axis. It has to run before
// drawAxes, which picks the bold font from boldAxis. Without a marker the present bold series
// stays as it is.
void PlotCanvasCore::markBoldFromHover(const GraphicsList& g) {
  if (!hoverMarker) return;
  for (std::size_t a = 0; a < g.axes.size(); ++a)
    for (const auto& s : seriesOf(g.axes[a]))
      if (s->port == hoverMarker->port && s->outputID == hoverMarker->outputID) {
        // At most one series is kept bold through boldSeries, so the former one gives way first.
        if (boldSeries && boldSeries != s) boldSeries->bold = false;
        s->bold = true;
        boldSeries = s;
        boldAxis = static_cast<int>(a);
        return;
      }
}

// The series is found by port and output id, the first match winning. This must follow
// scaleAndShift in the same draw, because the point is placed with the transform held by the
// series' first group.
void PlotCanvasCore::drawLabel(PlotDC& dc, const GraphicsList& g, const HoverMarker& m) {
  std::shared_ptr<PolyLinesDeluxe> found;
  for (const PlotGraphics& a : g.axes) {
    for (const auto& s : seriesOf(a))
      if (s->port == m.port && s->outputID == m.outputID) {
        found = s;
        break;
      }
    if (found) break;
  }
  if (!found || found->deluxe_lines.empty()) {
    print("Couldn't draw label: no series for port " + std::to_string(m.port) + ", output " +
          std::to_string(m.outputID));
    return;
  }
  const PolyPoints& group = *found->deluxe_lines.front();
  double px = m.pointX * group.currentScale().x + group.currentShift().x;
  double py = m.pointY * group.currentScale().y + group.currentShift().y;
  dc.SetPen(Pen{"black", 1});
  dc.SetBrush(Brush{"white", BrushStyle::Transparent});
  dc.DrawCircle(ipx(px), ipx(py), 5);

  std::vector<std::string> lines;
  std::istringstream in(m.text);
  for (std::string line; std::getline(in, line);) lines.push_back(trimmed(line));
  // An empty text still gets one line, so the box below has a height and the text loop something
  // to draw.
  if (lines.empty()) lines.push_back("");
  // A page measures and sets its label in the page's own font.
  dc.SetFont(pageLayout_ ? PdfDC::defaultFont : Font{10, true});
  int tallest = 0, widest = 0;
  for (const std::string& l : lines) {
    TextSize e = dc.GetTextExtent(l);
    tallest = std::max(tallest, e.height);
    widest = std::max(widest, e.width);
  }
  // The box stands up and to the right of the point. With two lines of height 12, lineH is 14, the
  // box runs from 26 px above the point to 5 px below it, and the lines start 25 and 11 px above.
  const int lineH = tallest + 2, boxW = widest + 4, n = static_cast<int>(lines.size());
  dc.SetBrush(Brush{"white"});
  dc.DrawRectangle(ipx(px) + 3, ipx(py) - (lineH * n - 2), boxW + 1, lineH * n + 3);
  dc.SetTextForeground(m.textColor.value_or("black"));
  dc.SetTextBackground("white", true);
  for (int i = 0; i < n; ++i) dc.DrawText(lines[i], ipx(px) + 5, ipx(py) - (lineH * n - 3 - i * lineH));
  // Text goes back to a transparent background, or whatever is written next would paint over what
  // lies beneath it.
  dc.SetTextBackground(settings.background, false);
}

// Settles the ranges, measures the text to find the plot area, derives the transforms and then
// paints, in that order, since each step needs the one before. Returns the number of line segments
// drawn, or 0 where it stops early. last_draw must be set. With apart, that axis's series go into
// a layer of their own if the surface offers one.
int PlotCanvasCore::drawChart(std::optional<Range> xAxis, std::optional<std::vector<Range>> yAxis,
                              std::optional<std::size_t> apart) {
  std::shared_ptr<GraphicsList> graphics = last_draw->graphics;
  GraphicsList& g = *graphics;
  // Ranges are matched to axes by position, so a list of another length cannot be used and new
  // ones are generated.
  if (yAxis && yAxis->size() != g.axes.size()) {
    print("Warning!  The number of yAxes have changed; resetting!");
    yAxis.reset();
  }
  // The check needs earlier ranges to fall back on; without them the given ranges are taken as
  // they are. x and y are replaced together, so a bad range on one axis also undoes the move of
  // the others.
  if (xAxis && yAxis && last_draw->x && last_draw->y && !rangesAllowed(*xAxis, *yAxis)) {
    xAxis = last_draw->x;
    // The previous y ranges belong to the previous axes: after the axis count
    // changed they are generated anew instead.
    if (last_draw->y->size() == g.axes.size())
      yAxis = last_draw->y;
    else
      yAxis.reset();
  }

  // The screen's image is the chart of known ranges again only when this draw completes.
  if (!page_) screenImage_.reset();
  // From here on each return still shows what has been painted so far, if only the background.
  DrawScope scope(surface(), pictures_);
  PlotDC& dc = scope.dc;
  dc.Clear(settings.background);
  dc.lineBatch.clear();
  dc.rectBatch.clear();
  const Font axisFont{settings.fontSizeAxis};
  dc.SetFont(axisFont);
  if (g.axes.empty()) return 0;
  correctTargetRanges(g);

  const TextSize canvas = surface().canvasSize();
  const int W = canvas.width, H = canvas.height;
  // Too little room for a readable chart. The graphics stay but the ranges are dropped, so
  // hasChart turns false, the mouse is ignored, and the next draw with enough room generates its
  // ranges. The legend height here uses the column count of the previous draw, because the new one
  // is not known yet.
  if (W < 300 || H - legendHeight(dc, g, numLegendCols) < 100) {
    last_draw = LastDraw{graphics, std::nullopt, std::nullopt};
    return 0;
  }
  // A missing range is generated alone; one that was given is kept.
  if (!xAxis || !yAxis) {
    auto [gx, gy] = generatedRanges(g);
    if (!xAxis) xAxis = gx;
    if (!yAxis) yAxis = gy;
  }
  last_draw = LastDraw{graphics, xAxis, yAxis};

  const std::size_t n = g.axes.size();
  // The corrections below go into this copy. last_draw keeps the ranges as they were asked for.
  std::vector<Range> yr = *yAxis;
  std::vector<std::vector<Tick>> yticks(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Equal ends would make the y scale divide by zero: 5 to 5 becomes 5 to 5.001.
    if (yr[i].first == yr[i].second) {
      print("y range of axis " + std::to_string(i) + " has equal ends; widened");
      yr[i].second = yr[i].first + 0.001;
    } else if (yr[i].first > yr[i].second) {
      print("y range of axis " + std::to_string(i) + " is flipped; swapped");
      std::swap(yr[i].first, yr[i].second);
    }
    std::vector<Tick> t = ticks(yr[i].first, yr[i].second, g.axes[i].format, settings.scientific, decimalPoint).ticks;
    // Ticks outside the display range get no label; an end that is not set is open. If no tick
    // falls inside, the full list stays, so the axis is not left bare.
    if (const auto& dr = g.axes[i].displayRange) {
      double lo = dr->first.value_or(-std::numeric_limits<double>::infinity());
      double hi = dr->second.value_or(std::numeric_limits<double>::infinity());
      std::vector<Tick> inside;
      for (const Tick& k : t)
        if (k.value >= lo && k.value <= hi) inside.push_back(k);
      if (!inside.empty()) t = std::move(inside);
    }
    yticks[i] = std::move(t);
  }

  // Text space.
  dc.SetFont(axisFont);
  // The widest label (not only the outer ones) sets the room, so no label runs
  // into the axis title beside it.
  TextSize yText{0, 0};
  // Just the primary axis is measured here, since it alone stands in the left margin. The others
  // get strips on the right, sized further down.
  for (const Tick& t : yticks[0]) {
    TextSize e = dc.GetTextExtent(t.label);
    yText = TextSize{std::max(yText.width, e.width), std::max(yText.height, e.height)};
  }
  const PlotGraphics& first = g.axes[0];
  TextSize xLabel = dc.GetTextExtent(first.getXLabel()), yLabel = dc.GetTextExtent(first.getYLabel());
  if (first.getXLabel().empty()) xLabel = TextSize{0, 0};
  if (first.getYLabel().empty()) yLabel = TextSize{0, 0};
  TextSize title{0, 0};
  if (settings.title && !first.getTitle().empty()) {
    dc.SetFont(Font{settings.fontSizeTitle});
    title = dc.GetTextExtent(first.getTitle());
  }
  // Comes before the height, which depends on the number of columns. Both calls change the font,
  // so drawTexts sets its own.
  numLegendCols = legendColumns(dc, g, W);
  const int legH = legendHeight(dc, g, numLegendCols);
  if (pageLayout_)
    if (auto* page = dynamic_cast<PdfDC*>(&dc)) page->legendHeight = legH;
  // Kept as a member because GetClickAxis uses it to tell the legend from the plot.
  startPlotY = legH + (pageLayout_ && *pageLayout_ == PageLayout::Landscape ? 15 : 20);
  const double rhsW = 63;
  // The rotated primary title sits 4 px inside the plot box; 9 px more keep it
  // clear of the tick labels, which end 3 px left of the axis.
  const double lhsW = yText.width + yLabel.height + (yLabel.height > 0 ? 9 : 0);
  // At least 48 px are kept below the axis for its tick labels, whatever the font size.
  const double bottomH = std::max(3.0 * 16, yText.height / 2.0) + xLabel.height;
  const double topH = yText.height / 2.0 + title.height + startPlotY;
  // The box keeps a small margin inside the canvas and its origin is the lower left corner, as
  // pixel y grows downwards. On 1000 x 600 it is 970 x 582 with its origin at (15, 591). With 48
  // px below and 70 above, the plot is 464 px high, the x axis lies at 543 and the plot's top at
  // 79.
  const Point boxSize{0.97 * W, 0.97 * H};
  const Point boxOrigin{0.015 * W, H - 0.015 * H};

  // Before any axis text is drawn, because it decides which axis is written in bold.
  markBoldFromHover(g);
  const double plotH = boxSize.y - (bottomH + topH);
  x_axis_start = boxOrigin.y - bottomH;
  plotTop = x_axis_start - plotH;
  // Title, x label, primary y label and the legend; a PDF page draws them again
  // over the white masks that end its clip.
  const auto drawTexts = [&] {
    const double areaLeft = boxOrigin.x + lhsW, areaWidth = boxSize.x - lhsW - rhsW;
    if (title.width > 0) {
      dc.SetFont(Font{settings.fontSizeTitle});
      dc.SetTextForeground("black");
      dc.DrawText(first.getTitle(), ipx(areaLeft + areaWidth / 2 - title.width / 2.0), ipx(boxOrigin.y - boxSize.y));
    }
    dc.SetFont(axisFont);
    dc.SetTextForeground("black");
    for (const PlotGraphics& a : g.axes) {
      if (a.getXLabel().empty()) continue;
      TextSize e = dc.GetTextExtent(a.getXLabel());
      dc.DrawText(a.getXLabel(), ipx(areaLeft + areaWidth / 2 - e.width / 2.0), ipx(boxOrigin.y - e.height));
    }
    if (yLabel.width > 0) {
      dc.SetTextForeground(axis_colors.empty() ? "black" : axis_colors[0]);
      dc.DrawRotatedText(first.getYLabel(), ipx(boxOrigin.x + 4), ipx(plotTop + plotH / 2 + yLabel.width / 2.0), 90);
    }
    drawLegend(dc, g, W);
  };
  drawTexts();

  // Widths and scales.
  dc.SetFont(axisFont);
  int extraWidest = 0;
  bool extraTicks = false;
  for (std::size_t i = 1; i < n; ++i)
    for (const Tick& t : yticks[i]) {
      extraWidest = std::max(extraWidest, dc.GetTextExtent(t.label).width);
      extraTicks = true;
    }
  // An extra axis's strip holds its labels and, beside them, its rotated title.
  int extraTitle = 0;
  for (std::size_t i = 1; i < n; ++i)
    if (!g.axes[i].getYLabel().empty()) extraTitle = std::max(extraTitle, dc.GetTextExtent(g.axes[i].getYLabel()).height);
  // All extra strips share this width, taken from the widest label and the tallest title among
  // them, so their positions are plain multiples of it.
  yaxis_width = 15 + (extraTicks ? extraWidest : 0) + extraTitle;
  // With a width of 1000, three axes and strips of 60 px, the plot ends at 880.
  plotEnd = W - yaxis_width * static_cast<double>(n - 1);
  plotLeft = boxOrigin.x + lhsW;
  // The x range spans the plot from its left edge to its end, whatever the room
  // the labels took, so the newest data never falls behind the first extra axis.
  const double plotWidth = std::max(1.0, plotEnd - plotLeft);
  const Range x = *xAxis;
  // The x scale is kept with the graphics, so a pan reuses exactly the same pixels per unit. A
  // change of the x span or of the plot's width shows its effect only with dirtyZoom set.
  if (dirtyZoom || !g.scalex) g.scalex = plotWidth / (x.second - x.first);
  scaleX = *g.scalex;
  // Chosen so that the start of the range lands on the plot's left edge. For 100 to 300 over 800
  // px from x = 60, the scale is 4 and the shift -340, so 100 maps to 60 and 300 to 860.
  shiftX = -x.first * scaleX + plotLeft;
  scaleY.assign(n, 1);
  shiftY.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Negative because values grow upwards and pixels downwards. The shift puts the lower end of
    // the range on the x axis and the upper end on the plot's top.
    scaleY[i] = -plotH / (yr[i].second - yr[i].first);
    shiftY[i] = -yr[i].first * scaleY[i] + boxOrigin.y - bottomH;
  }
  // Back to the primary axis alone; drawAxes appends one start for each extra axis.
  axes_starts.assign(1, plotLeft);
  // OnSize later measures a change of the canvas against these sizes.
  textSpace_ = TextSpace{plotWidth, plotH, canvas};

  if (x.second <= x.first) {
    print("xAxis is flipped; bailing out");
    return 0;
  }
  std::vector<double> xticks;
  if (xAxisType == kAbsoluteTime) {
    dc.SetFont(Font{10});
    // The width of a sample time sets the spacing between ticks, so that neighbouring labels have
    // room at the present scale.
    double sample = dc.GetTextExtent("12:00 AM").width;
    xticks = timeTicks(x.first, x.second, snapGrid(neededSpacing(sample, scaleX)));
  } else {
    for (const Tick& t : ticks(x.first, x.second, std::nullopt, settings.scientific, decimalPoint).ticks)
      xticks.push_back(t.value);
  }
  if (xticks.empty()) return 0;

  drawAxes(dc, g, xticks, yticks, yr);

  // Series.
  for (std::size_t i = 0; i < n; ++i)
    for (const auto& o : g.axes[i].objects) {
      // The flag has to reach a series before its scaleAndShift.
      if (auto c = std::dynamic_pointer_cast<PolyLinesDeluxe>(o)) c->setDirtyZoom(dirtyZoom);
      o->scaleAndShift(Point{scaleX, scaleY[i]}, Point{shiftX, shiftY[i]});
    }
  // Cleared once the objects have been scaled. The early returns above leave it set, so a draw
  // that stopped does not use up the request for new scales.
  dirtyZoom = false;
  const IntRect clip{ipx(plotLeft), ipx(plotTop), ipx(plotEnd - plotLeft), ipx(x_axis_start - plotTop)};
  // A layer holds one axis's series for a pan that moves that axis alone; the
  // point labels, which belong to no axis, keep every series in the image.
  PlotDC* layer = apart && *apart < n && g.pointLabels.empty() && !page_ ? surface().beginLayer() : nullptr;
  // Without a layer the filter lets each axis through and the image holds the whole chart.
  int segments = drawSeries(dc, g, clip, [&](std::size_t i) { return !layer || i != *apart; });
  if (layer) {
    // The layer is a device with batches of its own; lines left from an earlier frame would be
    // drawn again.
    layer->lineBatch.clear();
    layer->rectBatch.clear();
    segments += drawSeries(*layer, g, clip, [&](std::size_t i) { return i == *apart; });
    surface().endLayer();
  }
  if (!g.pointLabels.empty()) {
    // Point labels are cut off at the plot's edge, whereas the hover label further down is drawn
    // without the clip and may reach past it.
    dc.SetClippingRegion(clip);
    for (const HoverMarker& m : g.pointLabels) drawLabel(dc, g, m);
    dc.DestroyClippingRegion();
  }
  if (pageLayout_) {
    // The second drawAxes appends the extra axes' starts again. Without this cut they would be
    // listed twice and the regions of GetClickAxis would be wrong.
    axes_starts.resize(1);
    drawAxes(dc, g, xticks, yticks, yr);
    drawTexts();
  }
  if (hoverMarker) drawLabel(dc, g, *hoverMarker);
  if (!page_) {
    // Inside the frame lines: the left and top ones on the plot's edges, the
    // bottom one a pixel above the x axis, the first extra axis on its end.
    const int left = ipx(plotLeft) + 1, top = ipx(plotTop) + 1;
    // Records what the image shows, for showPanFrame to move. The y ranges are the corrected ones,
    // and the separate axis is noted just where a layer was really drawn.
    screenImage_ = ScreenImage{x, yr, IntRect{left, top, ipx(plotEnd) - left, ipx(x_axis_start) - 1 - top},
                               layer ? apart : std::nullopt};
  }
  return segments;
}

// Drawing the axes gathers their lines and rectangles in the device's batches, which are then
// painted in one go each. The batches must be empty on entry. keep picks the axes, which lets
// drawChart split them between image and layer.
int PlotCanvasCore::drawSeries(PlotDC& dc, GraphicsList& g, const IntRect& clip,
                               const std::function<bool(std::size_t)>& keep) {
  dc.SetClippingRegion(clip);
  for (std::size_t i = 0; i < g.axes.size(); ++i)
    if (keep(i)) {
      g.axes[i].setPrinterScale(settings.printerScale);
      g.axes[i].draw(dc);
    }
  int segments = 0;
  if (!dc.lineBatch.empty()) {
    std::vector<Segment> all = convertLineLists(dc.lineBatch);
    // One value that is not finite holds back the whole line batch, and the count returned is then
    // 0. The rectangles are still drawn.
    bool numeric = std::all_of(all.begin(), all.end(), [](const Segment& s) {
      return std::isfinite(s.x1) && std::isfinite(s.y1) && std::isfinite(s.x2) && std::isfinite(s.y2);
    });
    if (!numeric) {
      print("Could not render lines, because it contained invalid non-numeric data (such as NaNs)");
    } else {
      dc.DrawLineBatch(dc.lineBatch);
      segments = static_cast<int>(all.size());
    }
  }
  if (!dc.rectBatch.empty()) dc.DrawRectangleBatch(dc.rectBatch);
  dc.DestroyClippingRegion();
  return segments;
}

// Appends each extra axis's position to axes_starts, so the list must hold just the primary start
// when this is called.
void PlotCanvasCore::drawAxes(PlotDC& dc, const GraphicsList& g, const std::vector<double>& xticks,
                              const std::vector<std::vector<Tick>>& yticks, const std::vector<Range>& y) {
  const double ps = settings.printerScale;
  const int penW = std::max(1, static_cast<int>(ps));
  const double plotW = plotEnd - plotLeft, plotH = x_axis_start - plotTop;
  const bool gridH = settings.grid == GridMode::On || settings.grid == GridMode::Horizontal;
  const bool gridV = settings.grid == GridMode::On || settings.grid == GridMode::Vertical;
  // Vertical grid lines are drawn as two strokes, from the bottom and from the top, each half the
  // plot's height and one pixel more so that they meet. Without a grid the same strokes are 3 px
  // tick marks.
  const double xLen = gridV ? plotH / 2 + 1 : 3;
  const double yLen = gridH ? plotW : 3;
  const Pen black{"black", penW};
  // Light grey fades on paper; a page's grid is grey.
  const Pen gridPen{pageLayout_ ? "grey" : "light grey", 1, PenStyle::Dot};
  const bool time = xAxisType == kAbsoluteTime;
  const bool endsInP = [] {
    const std::string t = vellsecond::WIN_DATE_TIME_FMT().second;
    return t.size() >= 2 && t.compare(t.size() - 2, 2, "%p") == 0;
  }();

  // X axis.
  dc.SetPen(Pen{settings.background, penW});
  dc.DrawLine(ipx(plotLeft), ipx(x_axis_start), ipx(plotEnd), ipx(x_axis_start));
  dc.SetPen(black);
  dc.DrawLine(ipx(plotLeft), ipx(plotTop), ipx(plotEnd), ipx(plotTop));
  // Holds just the ticks inside the plot. The loop below repeats the same test and steps j for a
  // kept tick alone, so the two conditions must stay alike or labels and marks drift apart.
  std::vector<int> tickX;
  for (double t : xticks) {
    double px = t * scaleX + shiftX;
    // Half a pixel of tolerance keeps a tick that belongs on the edge but was calculated a
    // fraction outside.
    if (px > plotEnd + 0.5 || px < plotLeft - 0.5) continue;
    tickX.push_back(ipx(px));
  }
  dc.SetFont(Font{8});
  dc.SetTextForeground("black");
  for (std::size_t k = 0, j = 0; k < xticks.size(); ++k) {
    double px = xticks[k] * scaleX + shiftX;
    if (px > plotEnd + 0.5 || px < plotLeft - 0.5) continue;
    int tx = tickX[j++];
    dc.DrawLine(tx, ipx(x_axis_start), tx, ipx(x_axis_start - xLen));
    dc.DrawLine(tx, ipx(plotTop), tx, ipx(plotTop + xLen));
    if (time) {
      // A time label may have several lines; they are stacked downwards from the axis, each by its
      // own height.
      double ty = x_axis_start;
      for (const std::string& line : GetTimeForXAxis(xticks[k], timeFormatFunc, endsInP)) {
        if (line.empty()) continue;
        TextSize e = dc.GetTextExtent(line);
        dc.DrawText(line, tx - e.width / 2, ipx(ty));
        ty += e.height;
      }
    } else {
      std::string label = withDecimalPoint(formatNumber("%.2f", xticks[k]), decimalPoint);
      TextSize e = dc.GetTextExtent(label);
      dc.DrawText(label, tx - e.width / 2, ipx(x_axis_start));
    }
  }
  dc.SetPen(gridPen);
  for (int tx : tickX) {
    dc.DrawLine(tx, ipx(x_axis_start), tx, ipx(x_axis_start - xLen));
    dc.DrawLine(tx, ipx(plotTop), tx, ipx(plotTop + xLen));
  }

  // Primary y axis.
  auto colourOf = [&](std::size_t k) { return k < axis_colors.size() ? axis_colors[k] : std::string("black"); };
  dc.SetFont(Font{settings.fontSizeAxis, boldAxis == 0});
  dc.SetTextForeground(colourOf(0));
  // The grid pen draws the left edge and the tick lines first; the frame then goes over the edge
  // in black.
  dc.SetPen(gridPen);
  dc.DrawLine(ipx(plotLeft), ipx(plotTop), ipx(plotLeft), ipx(x_axis_start));
  for (const Tick& t : yticks[0]) {
    double py = t.value * scaleY[0] + shiftY[0];
    if (py < plotTop - 0.5 || py > x_axis_start + 0.5) continue;
    dc.DrawLine(ipx(plotLeft), ipx(py), ipx(plotLeft + yLen), ipx(py));
    TextSize e = dc.GetTextExtent(t.label);
    dc.DrawText(t.label, ipx(plotLeft) - e.width - 3, ipx(py) - e.height / 2);
  }
  // Frame.
  dc.SetPen(Pen{"black", 1});
  dc.DrawLine(ipx(plotLeft), ipx(plotTop), ipx(plotLeft), ipx(x_axis_start));
  dc.DrawLine(ipx(plotLeft), ipx(x_axis_start) - 1, ipx(plotEnd), ipx(x_axis_start) - 1);

  // Extra axes in their strips.
  for (std::size_t k = 1; k < g.axes.size(); ++k) {
    // With the plot ending at 880 and strips of 60 px, the first extra axis stands at 880 and the
    // second at 940.
    double ax = plotEnd + yaxis_width * static_cast<double>(k - 1);
    axes_starts.push_back(ax);
    dc.SetFont(Font{settings.fontSizeAxis, boldAxis == static_cast<int>(k)});
    dc.SetPen(Pen{colourOf(k), penW});
    dc.SetTextForeground(colourOf(k));
    dc.DrawLine(ipx(ax), ipx(plotTop), ipx(ax), ipx(x_axis_start));
    const std::string& name = g.axes[k].getYLabel();
    if (!name.empty()) {
      TextSize e = dc.GetTextExtent(name);
      // The title sits at the right edge of the strip, clear of the labels that begin 6 px from
      // the axis line.
      dc.DrawRotatedText(name, ipx(ax + yaxis_width - e.height - 2), ipx(plotTop + plotH / 2 + e.width / 2.0), 90);
    }
    for (const Tick& t : yticks[k]) {
      double py = t.value * scaleY[k] + shiftY[k];
      if (py < plotTop - 0.5 || py > x_axis_start + 0.5) continue;
      dc.DrawLine(ipx(ax) - 3, ipx(py), ipx(ax), ipx(py));
      TextSize e = dc.GetTextExtent(t.label);
      dc.DrawText(t.label, ipx(ax) + 6, ipx(py) - e.height / 2);
    }
  }
  (void)y;
}

// Resizing shows more or less of the data and does not stretch it: the lower ends stay and the
// upper ends follow the new room.
void PlotCanvasCore::OnSize() {
  const TextSize now = surface().canvasSize();
  // With nothing drawn yet, the new image just gets its background.
  if (!last_draw) {
    DrawScope scope(surface(), pictures_);
    scope.dc.Clear(settings.background);
    return;
  }
  if (textSpace_ && last_draw->x && last_draw->y && scaleY.size() == last_draw->y->size()) {
    // Keep pixels per unit: the minimum stays and the maximum follows the new room.
    double newWidth = textSpace_->plotWidth + 0.985 * (now.width - textSpace_->canvas.width);
    // The factors follow from the layout in drawChart: the left margin takes 0.015 of the width
    // and the box 0.97 of the height. A canvas 200 px wider gives the plot 197 px more, which at 4
    // px per unit adds 49.25 units to the x range.
    double newHeight = textSpace_->plotHeight + 0.97 * (now.height - textSpace_->canvas.height);
    // A canvas too small to leave any plot keeps the ranges and the recorded sizes, so a later
    // size is still measured against the last usable one.
    if (newWidth > 0 && newHeight > 0) {
      Range& x = *last_draw->x;
      x.second = x.first + newWidth / scaleX;
      for (std::size_t i = 0; i < scaleY.size(); ++i) {
        Range& r = (*last_draw->y)[i];
        r.second = r.first + newHeight / std::abs(scaleY[i]);
      }
      textSpace_->plotWidth = newWidth;
      textSpace_->plotHeight = newHeight;
      textSpace_->canvas = now;
    }
  }
  if (!emptyChart_) Redraw();
  // Set after the redraw on purpose: this redraw keeps the stored x scale, and the next one
  // calculates it anew.
  dirtyZoom = true;
}

// ---- transform and regions ----------------------------------------------------

Point PlotCanvasCore::PositionScreenToUser(Point p, int axis) const {
  // A negative axis turns into a huge unsigned number, so one test catches both ends. Such an axis
  // still gets a valid x, with y as 0.
  std::size_t a = static_cast<std::size_t>(axis);
  if (a >= scaleY.size()) return Point{(p.x - shiftX) / scaleX, 0};
  return Point{(p.x - shiftX) / scaleX, (p.y - shiftY[a]) / scaleY[a]};
}

// The inverse of PositionScreenToUser, with the same rule for an axis that does not exist.
Point PlotCanvasCore::PositionUserToScreen(Point p, int axis) const {
  std::size_t a = static_cast<std::size_t>(axis);
  if (a >= scaleY.size()) return Point{p.x * scaleX + shiftX, 0};
  return Point{p.x * scaleX + shiftX, p.y * scaleY[a] + shiftY[a]};
}

// The order of the tests settles the corners: the legend band wins over everything below it in the
// list, and the space under the x axis counts as x even below an extra axis's strip.
ClickAxis PlotCanvasCore::GetClickAxis(Point p) const {
  if (settings.legend && p.y < startPlotY + 20) return ClickAxis::none();
  if (p.y > x_axis_start) return ClickAxis::x();
  if (axes_starts.empty()) return ClickAxis::all();
  if (p.x < axes_starts[0]) return ClickAxis::yAxis(0);
  if (num_axis <= 1 || axes_starts.size() < 2 || p.x < axes_starts[1]) return ClickAxis::all();
  // With starts at 60, 880 and 940, a pointer at 900 is on axis 1; one at 950 passes the loop and
  // gets the last axis, 2.
  for (std::size_t k = 1; k + 1 < axes_starts.size(); ++k)
    if (p.x < axes_starts[k + 1]) return ClickAxis::yAxis(static_cast<int>(k));
  return ClickAxis::yAxis(static_cast<int>(axes_starts.size() - 1));
}

// ---- mouse ----------------------------------------------------------------------

void PlotCanvasCore::onMotion(Point p, bool leftDown) {
  if (!hasChart()) return;
  // A hover label or a bold axis goes with this motion: until the next full draw
  // the image on the screen is no longer the chart and cannot be moved as a pan frame.
  bool imageCurrent = boldAxis == -1 && !hoverMarker;
  boldAxis = -1;
  hoverMarker.reset();
  hoverTimer_->stop();
  const ClickAxis region = GetClickAxis(p);
  if (region.kind == ClickAxis::Kind::None) {
    // Each series is reset here, not just boldSeries, before the entry under the pointer becomes
    // bold.
    for (const PlotGraphics& a : last_draw->graphics->axes)
      for (const auto& s : seriesOf(a)) s->bold = false;
    boldSeries.reset();
    if (const LegendBox* hit = legendHit(p); hit && hit->series) {
      hit->series->bold = true;
      boldSeries = hit->series;
      boldAxis = hit->axis;
    }
    Redraw();
  } else if (boldSeries) {
    // This redraw shows the chart with neither bold series nor label, so the image may be moved as
    // a pan frame again. The legend branch makes no such claim, since it may leave a series bold.
    boldSeries->bold = false;
    boldSeries.reset();
    Redraw();
    imageCurrent = true;
  }
  if (!leftDown) {
    // OnHover reads hoverPos_ when the wait is over; the timer was stopped above, so the wait
    // starts afresh with this motion.
    hoverTimer_->start(kHoverDelayMs);
    hoverPos_ = p;
    lastClosest_.reset();
    return;
  }
  if (settings.enableZoom) {
    bandEnd_ = p;
    ++pictures_;
    screen_.showBand(IntRect{ipx(std::min(bandStart_.x, p.x)), ipx(std::min(bandStart_.y, p.y)),
                              ipx(std::abs(p.x - bandStart_.x)), ipx(std::abs(p.y - bandStart_.y))});
    return;
  }
  if (!settings.enableDrag) return;
  if (region.kind == ClickAxis::Kind::None) return;  // the reference stays

  const auto started = std::chrono::steady_clock::now();
  // The step in data units since the last frame. At 4 px per unit, 40 px to the right give 10, so
  // 100 to 300 becomes 90 to 290 and the data follow the pointer.
  double dx = PositionScreenToUser(p, 0).x - PositionScreenToUser(dragRef_, 0).x;
  Range x = *last_draw->x;
  Range moved{x.first - dx, x.second - dx};
  // On a time axis a step that would leave the calendar is dropped for x alone; the y axes still
  // move.
  if (xAxisType != kAbsoluteTime || (moved.first >= 0 && moved.second <= kLastTimeBaseSecond)) x = moved;
  std::vector<Range> y = *last_draw->y;
  for (std::size_t i = 0; i < y.size() && i < scaleY.size(); ++i) {
    bool moves = region.kind == ClickAxis::Kind::All || region.kind == ClickAxis::Kind::X ||
                 (region.kind == ClickAxis::Kind::Axis && region.axis == static_cast<int>(i));
    if (!moves) continue;
    // The scale is negative, so dragging down raises the range: 20 px at -2 px per unit give -10,
    // and 0 to 50 becomes 10 to 60.
    double dy = (p.y - dragRef_.y) / scaleY[i];
    y[i] = {y[i].first - dy, y[i].second - dy};
  }
  if (imageCurrent && showPanFrame(x, y)) {
    dragRef_ = p;
    return;
  }
  // A drag on one axis's strip moves that axis alone: this draw puts its series
  // in a layer of their own, which the next frames move over the rest.
  std::optional<std::size_t> apart;
  if (region.kind == ClickAxis::Kind::Axis && y.size() > 1) apart = static_cast<std::size_t>(region.axis);
  int lines = drawChart(x, y, apart);
  // An image with a layer needs a full draw once the pan rests, even if no further motion comes.
  if (screenImage_ && screenImage_->apart) panRestTimer_->start(panRestMs);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  print(fmt::format("drawing {} lines took {:.3f}s (FPS: {:.1f})", lines, took, took > 0 ? 1 / took : 0.0));
  dragRef_ = p;
}

// Shows the new ranges by moving the finished image, and returns false where that cannot give the
// right picture, which tells onMotion to draw in full.
bool PlotCanvasCore::showPanFrame(const Range& x, const std::vector<Range>& y) {
  if (!screenImage_ || page_ || screenImage_->y.size() != y.size() || y.size() != scaleY.size()) return false;
  // The scales stay during a pan, so the drawing moves by whole ranges' pixels:
  // the image by one move when every y axis in it moves by the same pixels, and
  // the layer, which holds one axis's series, by that axis's move.
  const double moveX = (screenImage_->x.first - x.first) * scaleX;
  const std::optional<std::size_t> apart = screenImage_->apart;
  std::optional<double> moveY;
  double layerY = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double m = (screenImage_->y[i].first - y[i].first) * scaleY[i];
    if (apart && i == *apart)
      layerY = m;
    else if (!moveY)
      moveY = m;
    else if (std::abs(m - *moveY) > 1e-3)
      return false;
  }
  ++pictures_;
  if (!screen_.showPanned(screenImage_->plot, IntPoint{ipx(moveX), ipx(moveY.value_or(0))},
                          IntPoint{ipx(moveX), ipx(layerY)}, settings.background))
    return false;
  // The drawing and the transform as the full draw of these ranges leaves them.
  last_draw->x = x;
  last_draw->y = y;
  // Hit tests and the next drag step use the shifts, so they must follow the moved picture
  // although nothing was drawn.
  shiftX = -x.first * scaleX + plotLeft;
  for (std::size_t i = 0; i < y.size(); ++i) shiftY[i] = -y[i].first * scaleY[i] + x_axis_start;
  // Started again with each frame, so the full draw waits for a pause in the pan.
  panRestTimer_->start(panRestMs);
  return true;
}

void PlotCanvasCore::OnPanRest() {
  if (!hasChart() || !screenImage_) return;
  // The image with a layer over it is drawn in full also where nothing moved.
  const bool moved = screenImage_->x != *last_draw->x || screenImage_->y != *last_draw->y;
  if (moved || screenImage_->apart) Redraw();
}

void PlotCanvasCore::onLeftDown(Point p) {
  if (!hasChart()) return;
  dragRef_ = p;
  bandStart_ = p;
  // The band's first corner is kept in data units for each axis, so a redraw while the band is
  // open cannot shift it.
  bandStartData_.clear();
  for (std::size_t i = 0; i < scaleY.size(); ++i) bandStartData_.push_back(PositionScreenToUser(p, static_cast<int>(i)));
  // Without a motion in between this stays empty, so a plain click does not zoom.
  bandEnd_.reset();
  if (settings.enableDrag) {
    cursor(CanvasCursor::Hand);
    // With the mouse captured, the drag goes on and its release arrives even when the pointer
    // leaves the window.
    if (captureMouse) captureMouse(true);
  }
}

void PlotCanvasCore::onLeftUp(Point p) {
  if (!hasChart()) return;
  panRestTimer_->stop();  // the release draws in full
  // The hit is used at once, before a redraw rebuilds the legend boxes; the new visibility shows
  // with the Redraw at the end.
  if (const LegendBox* hit = legendHit(p); hit && hit->series) hit->series->visible = !hit->series->visible;
  if (settings.enableZoom && bandEnd_) zoomToBand(p);
  if (settings.enableDrag) {
    cursor(CanvasCursor::Hand);
    if (captureMouse) captureMouse(false);
  }
  Redraw();
}

void PlotCanvasCore::zoomToBand(Point release) {
  bandEnd_.reset();
  ++pictures_;
  // The band is taken off the screen before anything else, also where no zoom follows.
  screen_.showBand(std::nullopt);
  if (bandStartData_.size() != last_draw->y->size()) return;  // the axes changed under the band
  // Orders the two corners, so the band may be drawn in any direction.
  auto spanOf = [](double a, double b) { return Range{std::min(a, b), std::max(a, b)}; };
  Range x = spanOf(bandStartData_[0].x, PositionScreenToUser(release, 0).x);
  std::vector<Range> y;
  for (std::size_t i = 0; i < bandStartData_.size(); ++i)
    y.push_back(spanOf(bandStartData_[i].y, PositionScreenToUser(release, static_cast<int>(i)).y));
  // The history gets the ranges from before the zoom, so undo returns to them.
  undo_.emplace_back(*last_draw->x, *last_draw->y);
  publishStatus(20, "Drawing...");
  dirtyZoom = true;
  drawChart(x, y);
  publishStatus(0, _("Ready"));
}

void PlotCanvasCore::onRightDown(Point p) { lastRightClick = p; }

void PlotCanvasCore::onRightDoubleClick(Point p) {
  if (settings.enableZoom) ZoomOut(p);
}

void PlotCanvasCore::onLeave() {
  hoverTimer_->stop();
  // Only a hover label leaves the picture with the pointer (a bold series stays).
  const bool labelled = hoverMarker.has_value();
  hoverMarker.reset();
  if (labelled && hasChart()) Redraw();
}

// Runs when the pointer has rested. A point within reach is published as a request for a tooltip;
// no label is set here, but arrives through UpdateTooltip.
void PlotCanvasCore::OnHover() {
  std::optional<ClosestEntry> c = GetClosestPoint(hoverPos_);
  if (!c) return;
  lastClosest_ = c;
  if (c->distance > kHoverRadiusPx) {
    ClearTooltip();
    return;
  }
  publish(kBuildTooltipTopic, TooltipRequest{c->data, xAxisType, c->series, c->pixel});
}

// An empty marker removes the label. The redraw also makes the labelled series bold through
// markBoldFromHover.
void PlotCanvasCore::UpdateTooltip(std::optional<HoverMarker> marker) {
  hoverMarker = std::move(marker);
  Redraw();
}

std::vector<ClosestEntry> PlotCanvasCore::GetClosestPoints(Point p) const {
  std::vector<ClosestEntry> out;
  if (!last_draw || !last_draw->x) return out;
  const GraphicsList& g = *last_draw->graphics;
  // Gives at most one entry for each visible series. The pointer is converted anew for each axis,
  // as the same pixel means another value on each y scale.
  for (std::size_t i = 0; i < g.axes.size() && i < scaleY.size(); ++i) {
    Point data = PositionScreenToUser(p, static_cast<int>(i));
    for (const auto& s : seriesOf(g.axes[i])) {
      if (s->groupCount() > kMaxSearchGroups && !s->isBar) {
        print("Warning: too many line groups; giving up on mouse over!");
        continue;
      }
      if (!s->visible || !s->hasPoints()) continue;
      if (auto c = s->getClosestPoint(data, true))
        out.push_back(ClosestEntry{s, static_cast<int>(i), c->index, c->data, c->pixel, c->distance});
    }
  }
  return out;
}

// The comparison is strict, so of two points equally near the first one found wins.
std::optional<ClosestEntry> PlotCanvasCore::GetClosestPoint(Point p) const {
  std::optional<ClosestEntry> best;
  for (ClosestEntry& e : GetClosestPoints(p))
    if (!best || e.distance < best->distance) best = std::move(e);
  return best;
}

// ---- zoom -----------------------------------------------------------------------

void PlotCanvasCore::Zoom(Point p, std::pair<double, double> ratio, ClickAxis axis) {
  if (!hasChart()) return;
  dirtyZoom = true;
  publishStatus(1, "Zoom...");
  // The old ranges are stored before they change, for undoZoom.
  undo_.emplace_back(*last_draw->x, *last_draw->y);
  Range x = *last_draw->x;
  const bool all = axis.kind == ClickAxis::Kind::All;
  if (all || axis.kind == ClickAxis::Kind::X) {
    double cx = PositionScreenToUser(p, 0).x;
    double half = (x.second - x.first) * ratio.first / 2;
    x = {cx - half, cx + half};
  }
  std::vector<Range> y = *last_draw->y;
  if (axis.kind != ClickAxis::Kind::X) {
    for (std::size_t i = 0; i < y.size() && i < scaleY.size(); ++i) {
      publishStatus(std::floor(20.0 * static_cast<double>(i) / static_cast<double>(y.size())), "Building...");
      if (!(all || (axis.kind == ClickAxis::Kind::Axis && axis.axis == static_cast<int>(i)))) continue;
      double cy = PositionScreenToUser(p, static_cast<int>(i)).y;
      // Here the ratio applies to each side of the centre, while the x ratio covers the whole
      // span. That is why ZoomIn passes 0.5 and 0.25: a span of 200 becomes 100 on either axis.
      // ZoomOut's 2 and 1 double both.
      double h = (y[i].second - y[i].first) * ratio.second;
      y[i] = {cy - h, cy + h};
    }
  }
  publishStatus(21, "Drawing...");
  drawChart(x, y);
  publishStatus(0, _("Ready"));
  Redraw();
}

void PlotCanvasCore::ZoomIn(Point p, ClickAxis axis) { Zoom(p, {0.5, 0.25}, axis); }
void PlotCanvasCore::ZoomOut(Point p, ClickAxis axis) { Zoom(p, {2, 1}, axis); }

// Undo and redo are the same step with the stacks exchanged: the present ranges go onto one and
// the newest entry of the other takes their place. An empty stack or a missing chart prints the
// refusal and changes nothing.
void PlotCanvasCore::stepHistory(std::vector<ZoomEntry>& from, std::vector<ZoomEntry>& to, const char* refusal) {
  if (from.empty() || !hasChart()) {
    print(refusal);
    return;
  }
  to.emplace_back(*last_draw->x, *last_draw->y);
  last_draw->x = from.back().first;
  last_draw->y = from.back().second;
  from.pop_back();
  // The restored span usually differs, so the x scale has to be calculated again.
  dirtyZoom = true;
  Redraw();
}

// Goes back to the ranges generated from the data. The zoom history is left alone and gets no
// entry.
void PlotCanvasCore::resetCamera() {
  dirtyZoom = true;
  if (!last_draw) return;
  auto [x, y] = generatedRanges(*last_draw->graphics);
  last_draw->x = x;
  last_draw->y = y;
  publishStatus(10, "Redraw...");
  Redraw();
  publishStatus(0, _("Ready"));
}

void PlotCanvasCore::UpdatePointLabel(const HoverMarker& record) {
  pointLabelRecords.push_back(record);
  Redraw();
}

// Both ends move by the same amount, so the span and with it the stored x scale remain valid.
void PlotCanvasCore::ScrollRight(double units) {
  if (!hasChart()) return;
  Range x = *last_draw->x;
  drawChart(Range{x.first + units, x.second + units}, last_draw->y);
}

// Moves the primary y axis; the others keep their ranges.
void PlotCanvasCore::ScrollUp(double units) {
  if (!hasChart() || last_draw->y->empty()) return;
  std::vector<Range> y = *last_draw->y;
  y[0] = {y[0].first + units, y[0].second + units};
  drawChart(last_draw->x, y);
}

// The range the first axis's data ask for under the present x spec, whatever part is shown now.
// Empty when there is no axis to measure.
std::optional<Range> PlotCanvasCore::GetXMaxRange() const {
  if (!last_draw || last_draw->graphics->axes.empty()) return std::nullopt;
  Box b = last_draw->graphics->axes[0].boundingBox();
  return axisInterval(settings.xSpec, b.first.x, b.second.x);
}

std::optional<Range> PlotCanvasCore::GetYMaxRange() const {
  if (!last_draw || last_draw->graphics->axes.empty()) return std::nullopt;
  Box b = last_draw->graphics->axes[0].boundingBox();
  Range r = axisInterval(settings.ySpec, b.first.y, b.second.y);
  print(fmt::format("y max range: ({}, {})", r.first, r.second));
  return r;
}

std::optional<Range> PlotCanvasCore::GetXCurrentRange() const {
  if (!last_draw) return std::nullopt;
  return last_draw->x;
}

// Lends the drawing code to another target for one draw and returns that draw's segment count.
// Returns 0 without touching the screen when no ranges are stored.
int PlotCanvasCore::drawOn(ChartSurface& target, std::optional<PageLayout> layout) {
  if (!last_draw || !last_draw->x || !last_draw->y) return 0;
  // The ranges stay; the target has a size of its own. Afterwards the screen is
  // drawn again at its size, also when the draw fails.
  const std::optional<TextSpace> screenSpace = textSpace_;
  const LastDraw drawn = *last_draw;
  // Its references lead to locals declared before it, which are destroyed after it, so they are
  // still valid in the destructor.
  struct Restore {
    PlotCanvasCore& core;
    const std::optional<TextSpace>& space;
    const LastDraw& drawn;
    ~Restore() {
      // The target must be let go before the redraw, or that draw would go to the page again.
      core.page_ = nullptr;
      core.pageLayout_.reset();
      core.textSpace_ = space;
      core.last_draw = drawn;
      core.dirtyZoom = true;
      // An exception that leaves a destructor ends the program, so a failed redraw is reported
      // here instead.
      try {
        core.Redraw();
      } catch (const std::exception& e) {
        printErr(std::string("the chart could not be drawn again: ") + e.what());
      }
    }
  } restore{*this, screenSpace, drawn};
  page_ = &target;
  pageLayout_ = layout;
  // The target's width differs from the screen's, so the x scale stored with the graphics cannot
  // be used; the restore sets the flag again for the way back.
  dirtyZoom = true;
  return drawChart(drawn.x, drawn.y);
}

int PlotCanvasCore::DrawOn(ChartSurface& target) { return drawOn(target, std::nullopt); }

namespace {

/// A PDF page as the target of one draw, at the page's chart size.
class PageSurface : public ChartSurface {
 public:
  // Keeps a reference, so the page must outlive the surface; drawOnPage has both for the length of
  // one draw.
  explicit PageSurface(PdfDC& page) : page_(page) {}
  TextSize canvasSize() const override {
    return TextSize{static_cast<int>(page_.chartBoxWidth()), static_cast<int>(page_.chartBoxHeight())};
  }
  PlotDC& beginDraw() override { return page_; }
  // Nothing to show at the end of a draw: genPdfCanvas adds the metadata and saves the page
  // afterwards.
  void endDraw() override {}

 private:
  PdfDC& page_;
};

}  // namespace

int PlotCanvasCore::drawOnPage(PdfDC& page) {
  PageSurface target(page);
  return drawOn(target, page.landscape ? PageLayout::Landscape : PageLayout::Portrait);
}

void PlotCanvasCore::genPdfCanvas(const std::string& pdfName, ReportMetadata& metadata, const std::string& layout,
                                  const std::function<bool()>& continueWithoutLogo) {
  if (!last_draw || !last_draw->x || !last_draw->y) return;
  try {
    PdfDC page(pdfName, layout);
    // The chart goes onto the page first, then the metadata, and the file is saved last, when both
    // are there.
    drawOnPage(page);
    page.SetMaxWidth(page.chartBoxWidth());
    page.addMetadata(metadata, continueWithoutLogo);
    page.SavePDF();
  } catch (const std::exception& e) {
    printErr(std::string("something went wrong with PDF generation: ") + e.what());
    // Passed on after logging, so the caller learns that no report was completed.
    throw;
  }
}

void PlotCanvasCore::undoZoom() { stepHistory(undo_, redo_, "can't undo zoom!"); }
void PlotCanvasCore::redoZoom() { stepHistory(redo_, undo_, "can't redo zoom!"); }

}  // namespace vellkit::plot

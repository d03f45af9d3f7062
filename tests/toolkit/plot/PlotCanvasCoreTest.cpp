// The multi-axis chart laid out and drawn onto the recording target: generated
// ranges, guards, size rules, legend, time axis, and what the mouse does.
#include <any>
#include <cmath>

#include <gtest/gtest.h>

#include "support/ManualTimers.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/plot/PlotCanvasCore.h"
#include "toolkit/plot/RecordingDC.h"
#include "toolkit/plot/RecordingSurface.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Print.h"

using namespace vellkit::plot;

namespace {

using plottest::RecordingSurface;
using plottest::firstDifference;
using plottest::sameCall;

// Wraps the points as the single group of one marker series. The outputID is what a HoverMarker
// later names to find its series, so tests that hover give each series its own.
std::shared_ptr<PolyMarkersDeluxe> markers(std::vector<Point> pts, int outputID, std::string legend = "Water Activity") {
  SeriesAttributes a;
  a.legend = std::move(legend);
  a.size = 1;
  a.colour = "blue";
  return std::make_shared<PolyMarkersDeluxe>(std::vector<std::vector<Point>>{std::move(pts)}, a, 0, outputID);
}

// Turns each inner list into one y axis, in order. The position in the outer list is therefore the
// axis index that `y()`, `scaleY` and `at` use, and the titles count up from "axis 0".
std::shared_ptr<GraphicsList> chartOf(std::vector<std::vector<std::shared_ptr<PlotObject>>> axes) {
  auto g = std::make_shared<GraphicsList>();
  int k = 0;
  for (auto& series : axes) g->axes.emplace_back(std::move(series), "", "Date Time", "axis " + std::to_string(k++));
  return g;
}

/// A chart as the plot pane sets it up: drag, grid and legend on, no title, data-extent ranges.
struct Chart : ::testing::Test {
  // The order of these members matters. The core holds a reference to the surface and a pointer to
  // the bus, so both are built before it and destroyed after it. The subscription writes into
  // `tooltips` and so comes after that vector.
  testsupport::ManualTimers timers;
  vellkit::Bus bus;
  RecordingSurface surface;
  PlotCanvasCore core{surface, &bus};
  std::vector<TooltipRequest> tooltips;
  vellkit::Bus::Subscription sub = bus.subscribe(kBuildTooltipTopic, [this](const std::any& p) {
    tooltips.push_back(std::any_cast<TooltipRequest>(p));
  });
  // The print sink is shared by the whole process. It is swapped for a silent one while a test
  // runs, and the previous one is kept here so the destructor can put it back for the tests that
  // follow.
  vellkit::PrintSink oldSink = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});

  // Dragging is switched on before the common pane setup. The zoom band test turns it off again,
  // because both gestures begin with the same press and move.
  Chart() {
    core.settings.enableDrag = true;
    plottest::setUpAsThePane(core);
  }
  ~Chart() override { vellkit::setPrintSink(oldSink); }

  // Dereferences the ranges of the last draw, so a draw that stored ranges must have come first.
  // After a refused small canvas they are empty. The result is a copy, which lets a test keep the
  // old ranges and compare them after the next draw.
  std::vector<Range> y() const { return *core.last_draw->y; }
  Range x() const { return *core.last_draw->x; }
  // Converts data units of the given axis to pixels with the transform now in force. The same data
  // gives another pixel after a pan, zoom or resize, so tests take the point after the draw it
  // belongs to.
  Point at(Point data, int axis = 0) const { return core.PositionUserToScreen(data, axis); }
};

// Compares both ends to within 1e-9, since ranges come out of scale divisions and rarely match to
// the last bit.
void expectRange(const Range& got, const Range& want, const char* what) {
  EXPECT_NEAR(got.first, want.first, 1e-9) << what;
  EXPECT_NEAR(got.second, want.second, 1e-9) << what;
}

}  // namespace

// Stacked axes get one band more than there are axes, each 1.05 times the axis's own data span
// high. With two axes, the first spans 1 and runs from 0 to 3 × 1.05 = 3.15. The second spans 10
// and starts one band lower, at 10 − 10.5 = −0.5, and ends two bands up, at 10 + 21 = 31.
TEST_F(Chart, GeneratedRangesStackOrOverlapTheAxes) {
  struct Case {
    const char* what;
    bool overlap;
    std::vector<std::vector<Point>> axes;
    Range x;
    std::vector<Range> y;
  };
  // Overlapped axes take the data extent as it is. The exception is an extent of no height: the
  // value 5 alone is widened by a half on each side to 4.5 and 5.5, so the axis still has a span
  // to scale by.
  const Case cases[] = {
      {"two axes in three bands", false, {{{0, 0}, {1, 1}}, {{0, 10}, {1, 20}}}, {0, 1}, {{0, 3.15}, {-0.5, 31}}},
      {"overlapped: the exact extents", true, {{{0, 0}, {1, 1}}, {{0, 10}, {1, 20}}}, {0, 1}, {{0, 1}, {10, 20}}},
      {"a single value", true, {{{2, 5}, {3, 5}}}, {2, 3}, {{4.5, 5.5}}},
      {"water potential below zero", true, {{{-95, 0.5}, {-14.5, 0.9}}}, {-95, -14.5}, {{0.5, 0.9}}},
  };
  for (const Case& c : cases) {
    core.overlapAxes = c.overlap;
    std::vector<std::vector<std::shared_ptr<PlotObject>>> axes;
    // The outputID is the number of axes added so far, because the argument is evaluated before
    // the push: 0 for the first axis, 1 for the second.
    for (const auto& pts : c.axes) axes.push_back({markers(pts, static_cast<int>(axes.size()))});
    // Starts the case afresh, so ranges left by the previous case cannot pass for generated ones.
    core.reset();
    core.Draw(chartOf(axes));
    expectRange(x(), c.x, c.what);
    ASSERT_EQ(y().size(), c.y.size()) << c.what;
    for (std::size_t i = 0; i < c.y.size(); ++i) expectRange(y()[i], c.y[i], c.what);
  }
}

TEST_F(Chart, EmptyAndNonFiniteSeriesDoNotStretchTheRanges) {
  const double inf = std::numeric_limits<double>::infinity();
  core.overlapAxes = true;
  // A point with one infinite coordinate is left out whole. The row at x = 0 has y = −inf, so the
  // x range begins at 0.3 and not at 0. The empty series adds nothing to either range.
  core.Draw(chartOf({{markers({{0.0, -inf}, {0.3, -160}, {0.9, -14}}, 1), markers({}, 2)}}));
  expectRange(x(), {0.3, 0.9}, "x");
  expectRange(y()[0], {-160, -14}, "y");
}

// Each case first draws without ranges, which gives the chart something to fall back on, and then
// asks for explicit ones. `kept` means the request is turned down and both x and y stay as they
// were, even when only one of the two was out of bounds.
TEST_F(Chart, RequestedRangesAndTheirGuards) {
  struct Case {
    const char* what;
    std::string xKind;
    Range x;
    std::vector<Range> y;
    bool kept;
  };
  // The lower bound of zero applies to the time axis alone: −1 is refused there and drawn on a
  // numeric axis. The span limits are tried on a numeric axis, with an x span of 0.0005 against
  // the least of 0.001 and a y span of 2e9 against the most of 1e9.
  const Case cases[] = {
      {"time axis from -1: refused", kAbsoluteTime, {-1, 5000}, {{0, 1}}, true},
      {"numeric axis from -1: drawn", "Water Potential (MPa)", {-1, 5000}, {{0, 1}}, false},
      {"time axis beyond 2068: refused", kAbsoluteTime, {2153567991, 2153577991}, {{0, 1}}, true},
      {"x span under 0.001: refused", "Water Activity", {10, 10.0005}, {{0, 1}}, true},
      {"y span over 1e9: refused", "Water Activity", {10, 20}, {{0, 2e9}}, true},
      {"plain ranges: drawn", kAbsoluteTime, {100, 5000}, {{-3, 4}}, false},
  };
  for (const Case& c : cases) {
    core.xAxisType = c.xKind;
    core.reset();
    auto g = chartOf({{markers({{100, 0.2}, {4000, 0.8}}, 1)}});
    core.Draw(g);
    // Taken after the plain draw and before the request, these are the ranges a refused request
    // must leave in place.
    Range oldX = x();
    std::vector<Range> oldY = y();
    core.Draw(g, c.x, c.y);
    expectRange(x(), c.kept ? oldX : c.x, c.what);
    expectRange(y()[0], c.kept ? oldY[0] : c.y[0], c.what);
  }
  // A y list of the wrong length: generated y ranges with the given x range.
  core.reset();
  auto g = chartOf({{markers({{100, 0.2}, {4000, 0.8}}, 1)}});
  // Two y ranges for one axis cannot be matched up, so only the y list is dropped and the x range
  // still counts. The single stacked axis has two bands: 0.2 + 2 × 1.05 × 0.6 = 1.46 at the top.
  core.Draw(g, Range{200, 300}, std::vector<Range>{{0, 1}, {5, 6}});
  expectRange(x(), {200, 300}, "x given");
  expectRange(y()[0], {0.2, 0.2 + 2 * 1.05 * 0.6}, "y generated");
  // Equal ends draw nothing at all.
  int shown = surface.shown;
  // A zero span would leave nothing to divide by when scaling. The draw returns 0 and presents
  // nothing, so the count of shown pictures stays the same.
  EXPECT_EQ(core.Draw(g, Range{5, 5}), 0);
  EXPECT_EQ(surface.shown, shown);
}

TEST_F(Chart, RefusedRequestAfterTheAxisCountChangedGeneratesTheYRanges) {
  core.xAxisType = kAbsoluteTime;
  core.Draw(chartOf({{markers({{100, 0.2}, {4000, 0.8}}, 1)}}));
  const Range oldX = x();
  // Two axes now, and a request the time axis refuses: the one previous y range
  // cannot serve two axes.
  auto two = chartOf({{markers({{100, 0.2}, {4000, 0.8}}, 1)}, {markers({{100, 10}, {4000, 20}}, 2)}});
  // The x range falls back to the previous one, while y has to be generated for both axes. The
  // second axis spans 10 and gets −0.5 to 31, as in any stack of two.
  core.Draw(two, Range{-1, 5000}, std::vector<Range>{{0, 1}, {5, 6}});
  expectRange(x(), oldX, "x: the previous range");
  ASSERT_EQ(y().size(), 2u);
  expectRange(y()[1], {10 - 1.05 * 10, 10 + 2 * 1.05 * 10}, "y of the new axis generated");
  // One scale per axis is required, because panning and placing points index this list by axis.
  EXPECT_EQ(core.scaleY.size(), 2u);
  core.Redraw();  // and the stored ranges serve the next draw
  EXPECT_EQ(y().size(), 2u);
}

TEST_F(Chart, ADrawWithoutAxesClearsTheImageAndKeepsTheDrawing) {
  auto g = chartOf({{markers({{0, 0}, {10, 1}}, 1)}});
  core.Draw(g);
  const Range x0 = x();
  // An empty list still wipes the picture, but it does not replace the stored drawing. `last_draw`
  // keeps the earlier graphics and ranges.
  EXPECT_EQ(core.Draw(std::make_shared<GraphicsList>()), 0);
  // The recording holds the calls of the latest draw only, so a single entry here means that this
  // draw did nothing but clear.
  ASSERT_EQ(surface.dc.calls().size(), 1u);
  EXPECT_EQ(surface.dc.calls()[0].op, "Clear");
  ASSERT_TRUE(core.last_draw);
  EXPECT_EQ(core.last_draw->graphics, g);
  expectRange(x(), x0, "kept");
  core.onLeftDown({400, 300});  // an empty chart ignores the mouse
  // With the button held, 100 px to the left would pan the chart if the mouse were not ignored
  // while no axes are shown.
  core.onMotion({300, 300}, true);
  expectRange(x(), x0, "no pan");
}

TEST_F(Chart, ZoomBandZoomsToItsRangesAndUndoes) {
  // Dragging has to be off here, or the same press and move would pan the chart while the band is
  // being drawn.
  core.settings.enableDrag = false;
  core.settings.enableZoom = true;
  core.overlapAxes = true;
  core.Draw(chartOf({{markers({{0, 0}, {100, 10}}, 1)}, {markers({{0, 50}, {100, 70}}, 2)}}));
  const Range x0 = x();
  const std::vector<Range> y0 = y();
  // Screen y grows downwards, so the data point with the larger y is the upper corner. Going from
  // (20, 8) to (60, 2) therefore runs right and down, and the band's width and height come out
  // positive.
  const Point from = at({20, 8}), to = at({60, 2});
  core.onLeftDown(from);
  core.onMotion({from.x + 10, from.y + 10}, true);
  // Each motion replaces the band with one measured from the press point, not from the previous
  // motion. The second band is thus the full rectangle from `from` to `to`.
  core.onMotion(to, true);
  expectRange(x(), x0, "no pan while the band is drawn");
  ASSERT_EQ(surface.bands.size(), 2u);
  ASSERT_TRUE(surface.bands[1]);
  EXPECT_EQ(*surface.bands[1], (IntRect{int(std::lround(from.x)), int(std::lround(from.y)),
                                        int(std::lround(to.x - from.x)), int(std::lround(to.y - from.y))}));
  // The release first takes the band off the surface, recorded as an empty entry, and then turns
  // its corners into ranges for every axis.
  core.onLeftUp(to);
  EXPECT_FALSE(surface.bands.back()) << "the band is erased";
  EXPECT_NEAR(x().first, 20, 1e-6);
  EXPECT_NEAR(x().second, 60, 1e-6);
  EXPECT_NEAR(y()[0].first, 2, 1e-6);
  EXPECT_NEAR(y()[0].second, 8, 1e-6);
  // The second axis zooms to the same pixels in its own units.
  EXPECT_NEAR(y()[1].first, 50 + 20 * 0.2, 1e-6);
  // The band covers 2 to 8 on an axis of 0 to 10, which is the part from 0.2 to 0.8 of the height.
  // On the second axis, from 50 to 70, the same part is 54 to 66.
  EXPECT_NEAR(y()[1].second, 50 + 20 * 0.8, 1e-6);
  // The 40 units between 20 and 60 must now fill the whole plot width. A scale left over from
  // before the zoom would misplace every point and any later pan.
  EXPECT_NEAR(core.scaleX * 40, core.plotEnd - core.plotLeft, 1e-6) << "the x scale follows the band";
  EXPECT_EQ(core.undoDepth(), 1u);
  core.undoZoom();
  expectRange(x(), x0, "undone");
  expectRange(y()[1], y0[1], "undone");
  // A click without a drag draws no band and zooms nothing.
  core.onLeftDown(from);
  // Press and release at the same pixel span no area. Such a click must leave the ranges alone and
  // also add no entry to the undo history.
  core.onLeftUp(from);
  expectRange(x(), x0, "a click");
  EXPECT_EQ(core.undoDepth(), 0u);
}

TEST_F(Chart, TooSmallACanvasKeepsTheGraphicsForLater) {
  // At 299 px wide the canvas is refused. The graphics are stored all the same, with x and y left
  // empty, so a later resize can draw them without the caller supplying them again.
  surface.size = {299, 600};
  auto g = chartOf({{markers({{0, 0}, {10, 1}}, 1)}});
  EXPECT_EQ(core.Draw(g), 0);
  ASSERT_TRUE(core.last_draw);
  EXPECT_EQ(core.last_draw->graphics, g);
  EXPECT_FALSE(core.last_draw->x);
  EXPECT_FALSE(core.last_draw->y);
  surface.size = {800, 600};
  // The resize finds graphics without ranges and generates these from the data, as a first draw
  // would.
  core.OnSize();
  ASSERT_TRUE(core.last_draw->x);
  expectRange(x(), {0, 10}, "generated after widening");
}

TEST_F(Chart, WideningKeepsTheMinimumAndThePixelsPerUnit) {
  core.xAxisType = kAbsoluteTime;
  core.Draw(chartOf({{markers({{1000, 0}, {8200, 1}}, 1)}}));
  double perSecond = core.scaleX;
  Range before = x();
  surface.size = {1000, 600};
  // Widening shows more data to the right instead of stretching what is there. Of the 200 px
  // added, 0.985 × 200 = 197 belong to the plot box, and the upper end of x grows by the seconds
  // those pixels hold.
  core.OnSize();
  EXPECT_DOUBLE_EQ(x().first, before.first);
  EXPECT_NEAR(x().second, before.second + 0.985 * 200 / perSecond, 1e-6);  // the plot box keeps 1.5 % of the width
  EXPECT_DOUBLE_EQ(core.scaleX, perSecond);
  core.Redraw();  // the zoom mark recomputes the scale from the new range: still the same
  EXPECT_NEAR(core.scaleX, perSecond, 1e-9);
}

TEST_F(Chart, LinesDrawInOneBatchAndMarkersAtOnce) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  SeriesAttributes a;
  a.colour = "red";
  // The second row has NaN for y. Of the four rows three remain, and the line runs straight from
  // (0, 0) to (2, 1).
  auto line = std::make_shared<PolyLinesDeluxe>(std::vector<std::vector<Point>>{{{0, 0}, {1, nan}, {2, 1}, {3, 0}}}, a, 1, 5);
  core.Draw(chartOf({{line, markers({{0, 0.5}, {3, 0.5}}, 1)}}));
  // The row with no number is left out when the series is built, so the line still draws.
  auto batches = surface.dc.callsOf("DrawLineBatch");
  // The lines of all series go out in a single call, one entry for each line with its own pen.
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].batch[0].pen.colour, "red");
  const std::vector<Point>& drawn = batches[0].batch[0].points;
  // Neighbouring equal points are folded into one before counting, because the drawn list may
  // repeat a pixel position and only the different positions say which rows survived.
  std::vector<Point> distinct;
  for (const Point& p : drawn)
    if (distinct.empty() || !(distinct.back() == p)) distinct.push_back(p);
  EXPECT_EQ(distinct.size(), 3u);
  EXPECT_EQ(core.Redraw(), static_cast<int>(drawn.size()));  // one segment a point, the last to itself
  EXPECT_EQ(surface.dc.callsOf("DrawEllipseList").size(), 2u);  // the legend symbol and the plot's markers
}

TEST_F(Chart, LegendColumnsBoxesAndHitTest) {
  // Markers of size 1: each entry needs 45 px plus its text (6 px a character in the recording measure at 10 pt).
  std::vector<std::shared_ptr<PlotObject>> series;
  // Nine entries of eight characters each need 45 + 48 = 93 px. On 800 px that makes 8 columns of
  // 100 px each, so the ninth entry, index 8, wraps to the start of a second row.
  for (int i = 0; i < 9; ++i) series.push_back(markers({{0, double(i)}, {1, double(i + 1)}}, i, "Sensor " + std::to_string(i)));
  core.Draw(chartOf({series}));
  EXPECT_EQ(core.numLegendCols, 800 / (45 + 8 * 6));  // 8 columns
  ASSERT_EQ(core.legendBoxes.size(), 9u);
  // A box sits 10 px into its column, so column 1 starts at 110. The second row lies 13 px lower,
  // which takes y from 25 to 38.
  EXPECT_EQ(core.legendBoxes[1].box, (IntRect{100 + 10, 25, 12, 12}));
  EXPECT_EQ(core.legendBoxes[8].box, (IntRect{10, 38, 12, 12}));
  auto boxes = surface.dc.callsOf("DrawCheckBox");
  ASSERT_EQ(boxes.size(), 9u);
  EXPECT_EQ(boxes[0].args[0], 1.0);
  // Legend text in the 7 pt legend font: 4 px a character, so "Sensor 1" ends at 110 + 24 + 34.
  EXPECT_EQ(core.legendHit({111, 30})->text, "Sensor 1");
  EXPECT_EQ(core.legendHit({110 + 24 + 33, 30})->text, "Sensor 1");
  // The left edge of the box is x = 110 and its lower edge y = 25 + 12 = 37. Neither edge counts
  // as a hit, so touching entries or rows cannot both claim a pixel.
  EXPECT_EQ(core.legendHit({110, 30}), nullptr);  // strictly inside
  EXPECT_EQ(core.legendHit({120, 37}), nullptr);
}

TEST_F(Chart, TimeAxisLabelsInThreeLines) {
  core.xAxisType = kAbsoluteTime;
  // The data starts at 14:00 and ends 7200 seconds later at 16:00, so both ends of the axis fall
  // on full hours with a label.
  double t0 = static_cast<double>(vellkit::vellsecond::getVellSec({2010, 3, 5, 14, 0, 0}));
  core.Draw(chartOf({{markers({{t0, 0.2}, {t0 + 7200, 0.8}}, 1)}}));
  std::vector<std::string> texts = surface.dc.texts();
  // Counts exact texts. The day and the year are repeated below several ticks, while each time of
  // day belongs to one tick and must appear once.
  auto has = [&](const std::string& s) { return std::count(texts.begin(), texts.end(), s); };
  EXPECT_GT(has("05 Mar"), 1);
  EXPECT_GT(has("2010"), 1);
  EXPECT_EQ(has("02:00 PM"), 1);
  EXPECT_EQ(has("04:00 PM"), 1);
}

// Pans from the different regions of the chart and checks which ranges follow. Over the plot or on
// the x strip everything moves; on a y axis's strip, x and that one axis move.
TEST_F(Chart, PanMovesTheRangesByThePointer) {
  core.overlapAxes = true;
  auto g = chartOf({{markers({{100, 0}, {2000, 1}}, 1)}, {markers({{100, 10}, {2000, 20}}, 2)},
                    {markers({{100, 100}, {2000, 200}}, 3)}});
  struct Case {
    const char* what;
    std::string xKind;
    Point data;  // the press point of axis 0's data
    std::function<Point(const Chart&)> from;
    double dxPx, dyPx;
    bool xMoves;
    std::vector<bool> yMoves;
  };
  // In the refused case the plot is narrower than 800 px for a span of 1900 s. Moving 100 px to
  // the right therefore takes off at least 237 s and would push the start of 100 s below zero.
  // Only x is held back; the y axes still follow the pointer.
  const Case cases[] = {
      {"over the plot", kAbsoluteTime, {}, [](const Chart& c) { return c.at({1500, 0.5}); }, -40, 30, true, {true, true, true}},
      {"on the strip of extra axis 2", kAbsoluteTime, {},
       [](const Chart& c) { return Point{c.core.axes_starts[2] + 8, 300}; }, -3, 30, true, {false, false, true}},
      {"on the x axis strip", kAbsoluteTime, {}, [](const Chart& c) { return Point{400, c.core.x_axis_start + 10}; }, -40,
       30, true, {true, true, true}},
      {"time axis pushed below zero: x stays", kAbsoluteTime, {},
       [](const Chart& c) { return c.at({1500, 0.5}); }, 100, 30, false, {true, true, true}},
      {"numeric axis below zero: x moves", "Water Potential (MPa)", {},
       [](const Chart& c) { return c.at({1500, 0.5}); }, 100, 30, true, {true, true, true}},
  };
  // The same ranges whether the pan frames draw in full or move the image.
  for (bool movesImages : {false, true})
    for (const Case& c : cases) {
      surface.movesImages = movesImages;
      const std::string what = std::string(c.what) + (movesImages ? ", image moved" : ", drawn in full");
      core.xAxisType = c.xKind;
      core.reset();
      core.Draw(g);
      Range x0 = x();
      std::vector<Range> y0 = y();
      // The scales are read before the press, as the expected shift is the pixel distance divided
      // by the scale in force when the drag began.
      double sx = core.scaleX;
      std::vector<double> sy = core.scaleY;
      // The press point is worked out only after the draw, because the strips and the plot box
      // have no position until the chart is laid out.
      Point p = c.from(*this);
      core.onLeftDown(p);
      core.onMotion({p.x + c.dxPx, p.y + c.dyPx}, true);
      double dx = c.dxPx / sx;
      // The ranges must already be right while the button is held. The release at the same pixel
      // may redraw, but it must not shift them a second time.
      for (bool released : {false, true}) {
        if (released) core.onLeftUp({p.x + c.dxPx, p.y + c.dyPx});
        expectRange(x(), c.xMoves ? Range{x0.first - dx, x0.second - dx} : x0, what.c_str());
        for (std::size_t i = 0; i < 3; ++i) {
          // Dragging down by 30 px must raise the range. This works with the plain subtraction
          // because the y scale is negative, screen y growing downwards.
          double dy = c.dyPx / sy[i];
          expectRange(y()[i], c.yMoves[i] ? Range{y0[i].first - dy, y0[i].second - dy} : y0[i], what.c_str());
        }
        // The transform follows the ranges during the drag as after it.
        Point back = core.PositionUserToScreen({x().first, y()[2].first}, 2);
        EXPECT_NEAR(back.x, core.plotLeft, 1e-6) << what;
        EXPECT_NEAR(back.y, core.x_axis_start, 1e-6) << what;
      }
    }
}

TEST_F(Chart, ThePointerLeavingDrawsOnlyWhenAHoverLabelGoesWithIt) {
  auto g = chartOf({{markers({{100, 0}, {2000, 1}}, 1)}});
  core.Draw(g);
  const int drawn = surface.shown;
  // Without a hover label, leaving the window has nothing to remove, and a redraw would only cost
  // time.
  core.onLeave();
  EXPECT_EQ(surface.shown, drawn) << "nothing hovered: the picture stays";
  HoverMarker m;
  m.port = 0;
  m.outputID = 1;
  m.pointX = 100;
  m.pointY = 0;
  m.text = "aw 0.000";
  core.UpdateTooltip(m);
  const int withLabel = surface.shown;
  core.onLeave();
  EXPECT_EQ(surface.shown, withLabel + 1) << "the label is drawn away";
  EXPECT_FALSE(core.hoverMarker);
  // The first leave has already cleared the marker, so a second one finds nothing and draws
  // nothing.
  core.onLeave();
  EXPECT_EQ(surface.shown, withLabel + 1);
}

// Counts the frames shown by shifting the finished image against those drawn. A shift is possible
// only where a single offset is right for everything in the plot.
TEST_F(Chart, PanFramesMoveTheImageWhereOneMoveShowsThemAll) {
  surface.movesImages = true;
  core.overlapAxes = true;
  auto g = chartOf({{markers({{100, 0}, {2000, 1}}, 1)}, {markers({{100, 10}, {2000, 20}}, 2)},
                    {markers({{100, 100}, {2000, 200}}, 3)}});
  struct Case {
    const char* what;
    std::function<Point(const Chart&)> from;
    double dxPx, dyPx;
    std::optional<IntPoint> moved;  // nothing: drawn in full
  };
  // When x is held at its limit the offset has 0 in x, not the pointer's 100. When one y axis
  // moves alone, the others would be dragged along by a shift of the whole image, so that frame is
  // drawn. The same strip without a vertical move shifts x for all of them and can use the image.
  const Case cases[] = {
      {"over the plot", [](const Chart& c) { return c.at({1500, 0.5}); }, -40, 30, IntPoint{-40, 30}},
      {"on the x axis strip", [](const Chart& c) { return Point{400, c.core.x_axis_start + 10}; }, 25, -7,
       IntPoint{25, -7}},
      {"time axis pushed below zero: x stays", [](const Chart& c) { return c.at({1500, 0.5}); }, 100, 30,
       IntPoint{0, 30}},
      {"up extra axis 2's strip: that axis alone moves", [](const Chart& c) { return Point{c.core.axes_starts[2] + 8, 300}; },
       -3, 30, std::nullopt},
      {"along extra axis 2's strip: only x moves", [](const Chart& c) { return Point{c.core.axes_starts[2] + 8, 300}; },
       -3, 0, IntPoint{-3, 0}},
  };
  core.xAxisType = kAbsoluteTime;
  for (const Case& c : cases) {
    core.reset();
    core.Draw(g);
    // Clears frames recorded by the previous case, so the count below belongs to this drag.
    surface.panFrames.clear();
    const int draws = surface.shown;
    Point p = c.from(*this);
    core.onLeftDown(p);
    core.onMotion({p.x + c.dxPx, p.y + c.dyPx}, true);
    if (!c.moved) {
      EXPECT_TRUE(surface.panFrames.empty()) << c.what;
      EXPECT_EQ(surface.shown, draws + 1) << c.what;
    } else {
      ASSERT_EQ(surface.panFrames.size(), 1u) << c.what;
      EXPECT_EQ(surface.shown, draws) << c.what << ": nothing drawn";
      EXPECT_EQ(surface.panFrames[0].offset, *c.moved) << c.what;
      // The plot inside its frame lines: the axes, labels and legend stay.
      const IntRect a = surface.panFrames[0].area;
      // The moved area stays strictly within the left, top and bottom frame lines, or these would
      // travel with the data. The lower limits on its size make sure that it still covers nearly
      // the whole plot and leaves no stale rim.
      EXPECT_GT(a.x, core.plotLeft) << c.what;
      EXPECT_LE(a.x + a.width, core.plotEnd) << c.what;
      EXPECT_GT(a.y, core.plotTop) << c.what;
      EXPECT_LT(a.y + a.height, core.x_axis_start) << c.what;
      EXPECT_GT(a.width, core.plotEnd - core.plotLeft - 3) << c.what;
      EXPECT_GT(a.height, core.x_axis_start - core.plotTop - 4) << c.what;
    }
    core.onLeftUp({p.x + c.dxPx, p.y + c.dyPx});
    // A shifted frame adds no draw and the release adds one. A frame drawn in full adds one
    // itself, which makes two.
    EXPECT_EQ(surface.shown, draws + (c.moved ? 1 : 2)) << c.what << ": the release draws in full";
  }
}



TEST_F(Chart, APanRestingOrReleasedDrawsWhatAFullDrawOfItsRangesDraws) {
  surface.movesImages = true;
  core.xAxisType = kAbsoluteTime;
  // Two stacked axes of lines and markers, built anew for the chart that never panned.
  auto build = [] {
    std::vector<Point> aw, temp;
    for (int i = 0; i <= 60; ++i) {
      aw.push_back({1e6 + i * 600.0, 0.5 + 0.3 * std::sin(i / 7.0)});
      temp.push_back({1e6 + i * 600.0, 20 + 4 * std::cos(i / 9.0)});
    }
    SeriesAttributes lineStyle;
    lineStyle.legend = "°C";
    lineStyle.colour = "red";
    return chartOf({{markers(aw, 1)}, {std::make_shared<PolyLinesDeluxe>(std::vector<std::vector<Point>>{temp},
                                                                         lineStyle, 0, 2)}});
  };
  // Draws the current ranges on a chart that has never been panned, with the same settings and
  // axis kind. Its calls are the reference: a panned chart at rest must produce the same list.
  auto fullDraw = [&] {
    RecordingSurface fresh;
    PlotCanvasCore other{fresh, &bus};
    other.settings = core.settings;
    other.xAxisType = core.xAxisType;
    other.Draw(build(), x(), y());
    other.Redraw();  // the pen and brush in force carried over from a draw, as on the panned chart
    return fresh.dc.calls();
  };
  core.Draw(build());
  const int draws = surface.shown;
  const Point p0 = at({1e6 + 30 * 600.0, 0.5});
  core.onLeftDown(p0);
  const std::vector<Point> moves{{-10, 4}, {-25, 9}, {7, -3}};
  // No frame is drawn in between, so each offset is measured from the press point, where the image
  // was last drawn, and the offsets do not add up.
  for (const Point& m : moves) core.onMotion({p0.x + m.x, p0.y + m.y}, true);
  ASSERT_EQ(surface.panFrames.size(), 3u);
  EXPECT_EQ(surface.shown, draws) << "the frames move the image";
  for (std::size_t i = 0; i < moves.size(); ++i)
    EXPECT_EQ(surface.panFrames[i].offset, (IntPoint{int(moves[i].x), int(moves[i].y)})) << "from the press";

  // Resting draws in full; the next frame moves the new image.
  timers.advance(149);
  EXPECT_EQ(surface.shown, draws);
  timers.advance(1);
  ASSERT_EQ(surface.shown, draws + 1);
  EXPECT_EQ(firstDifference(surface.dc.calls(), fullDraw()), "") << "at rest";
  core.onMotion({p0.x + 9, p0.y - 5}, true);
  ASSERT_EQ(surface.panFrames.size(), 4u);
  // The rest redrew the chart at (7, −3) from the press, and the image now stands for that
  // position. Moving on to (9, −5) needs a shift of only (2, −2); measuring from the press would
  // apply the first part twice.
  EXPECT_EQ(surface.panFrames[3].offset, (IntPoint{2, -2}));
  timers.advance(100);
  core.onMotion({p0.x + 12, p0.y - 5}, true);  // the rest starts again
  timers.advance(100);
  // 200 ms have passed since the motion before last but only 100 since the last one, so the chart
  // does not yet count as resting.
  EXPECT_EQ(surface.shown, draws + 1);

  core.onLeftUp({p0.x + 12, p0.y - 5});
  ASSERT_EQ(surface.shown, draws + 2);
  EXPECT_EQ(firstDifference(surface.dc.calls(), fullDraw()), "") << "after the release";
  // The release must also cancel the waiting rest, or a needless full draw would follow 150 ms
  // after the last motion.
  timers.advance(1000);
  EXPECT_EQ(surface.shown, draws + 2) << "no rest after the release";

  // A hover label and its bold series go with the first frame, which draws them
  // away first and then moves that image.
  HoverMarker m;
  m.port = 0;
  m.outputID = 1;
  m.pointX = 1e6 + 30 * 600.0;
  m.pointY = 0.5;
  m.text = "aw 0.500";
  core.UpdateTooltip(m);
  const int withLabel = surface.shown;
  core.onLeftDown(p0);
  core.onMotion({p0.x - 5, p0.y}, true);
  // The cached image still shows the label, so it cannot be moved as it is. One draw without it
  // replaces the image, at the ranges from before the move, and the offset of −5 is then applied
  // to that.
  EXPECT_EQ(surface.shown, withLabel + 1);
  EXPECT_TRUE(surface.dc.callsOf("DrawCircle").empty());
  EXPECT_EQ(surface.panFrames.back().offset, (IntPoint{-5, 0}));
  core.onMotion({p0.x - 8, p0.y}, true);
  EXPECT_EQ(surface.shown, withLabel + 1);
  EXPECT_EQ(surface.panFrames.back().offset, (IntPoint{-8, 0}));
  core.onLeftUp({p0.x - 8, p0.y});
}

TEST_F(Chart, AStripPanMovesItsAxisSeriesInALayerOverTheRest) {
  surface.movesImages = true;
  surface.hasLayers = true;
  core.overlapAxes = true;
  core.xAxisType = kAbsoluteTime;
  // Three axes of markers; the last also has a line, so the line batch of the
  // axis that moves apart goes with it.
  auto build = [](bool withLabel) {
    SeriesAttributes lineStyle;
    lineStyle.legend = "line";
    lineStyle.colour = "red";
    auto g = chartOf({{markers({{100, 0}, {2000, 1}}, 1)},
                      {markers({{100, 10}, {2000, 20}}, 2)},
                      {markers({{100, 100}, {2000, 200}}, 3),
                       std::make_shared<PolyLinesDeluxe>(std::vector<std::vector<Point>>{{{100, 120}, {2000, 180}}},
                                                         lineStyle, 0, 4)}});
    if (withLabel) {
      HoverMarker m;
      m.outputID = 1;
      m.pointX = 1000;
      m.pointY = 0.5;
      m.text = "kept";
      g->pointLabels.push_back(m);
    }
    return g;
  };
  // The reference for the layered chart. It also takes over the x scale, and clearing `dirtyZoom`
  // keeps the redraw from working that scale out again from the range, which could differ slightly
  // from the one the pan has kept.
  auto fullDraw = [&](bool withLabel) {
    RecordingSurface fresh;
    PlotCanvasCore other{fresh, &bus};
    other.settings = core.settings;
    other.xAxisType = core.xAxisType;
    other.overlapAxes = true;
    other.Draw(build(withLabel), x(), y());
    // The x scale a pan keeps (pixels per unit stay while the labels' room changes),
    // and the pen and brush in force carried over from a draw, as on the panned chart.
    other.last_draw->graphics->scalex = core.last_draw->graphics->scalex;
    other.dirtyZoom = false;
    other.Redraw();
    return fresh.dc.calls();
  };
  // The calls of a recording inside its clip (the series) or outside it.
  auto part = [](const std::vector<RecordingDC::Call>& calls, bool inside) {
    std::vector<RecordingDC::Call> out;
    bool clipped = false;
    for (const RecordingDC::Call& c : calls) {
      if (c.op == "SetClippingRegion" || c.op == "DestroyClippingRegion") {
        clipped = c.op == "SetClippingRegion";
        continue;
      }
      if (clipped == inside) out.push_back(c);
    }
    return out;
  };
  // The image and the layer together draw what a full draw draws: the same calls
  // outside the clip, and inside it the same series calls, each axis's in their
  // order (the text colour and font in force, which series do not use, aside).
  auto imageAndLayerMatch = [&](const std::vector<RecordingDC::Call>& full) -> std::string {
    if (std::string d = firstDifference(part(surface.dc.calls(), false), part(full, false)); !d.empty())
      return "outside the plot: " + d;
    std::vector<RecordingDC::Call> left = part(full, true);
    for (const auto& drawn : {part(surface.dc.calls(), true), part(surface.layer.calls(), true)}) {
      // The search starts again at the front for the layer, because its calls may lie between
      // those of the image. Within one recording it only goes forwards, so series drawn in the
      // wrong order are not matched.
      std::size_t from = 0;
      for (RecordingDC::Call c : drawn) {
        c.textColour = left.empty() ? c.textColour : left.front().textColour;
        c.font = left.empty() ? c.font : left.front().font;
        std::size_t k = from;
        while (k < left.size() && !sameCall(c, left[k])) ++k;
        if (k == left.size()) return "a series call " + c.op + " not in the full draw";
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
        // After the erase, index k already names the call that followed the matched one, so the
        // search goes on from there without skipping any.
        from = k;
      }
    }
    return left.empty() ? "" : std::to_string(left.size()) + " series calls missing";
  };
  struct Case {
    const char* what;
    std::function<Point(const Chart&)> from;
    int axis;
  };
  const Case cases[] = {
      {"extra axis 2's strip", [](const Chart& c) { return Point{c.core.axes_starts[2] + 8, 300}; }, 2},
      {"the primary axis's strip", [](const Chart& c) { return Point{c.core.plotLeft - 10, 300}; }, 0},
  };
  for (const Case& c : cases) {
    core.reset();
    core.Draw(build(false));
    surface.panFrames.clear();
    const int draws = surface.shown, layers = surface.layers;
    const std::vector<Range> y0 = y();
    const double sy = core.scaleY[c.axis];
    const Point p = c.from(*this);
    // Makes sure that the press lands on the strip meant, since a press elsewhere would move all
    // axes and never need a layer.
    ASSERT_EQ(core.GetClickAxis(p), ClickAxis::yAxis(c.axis)) << c.what;
    core.onLeftDown(p);

    // The first frame draws once: the rest in the image, that axis's series in the layer.
    core.onMotion({p.x, p.y + 30}, true);
    ASSERT_EQ(surface.shown, draws + 1) << c.what;
    ASSERT_EQ(surface.layers, layers + 1) << c.what;
    EXPECT_TRUE(surface.panFrames.empty()) << c.what;
    for (std::size_t i = 0; i < 3; ++i)
      expectRange(y()[i], i == std::size_t(c.axis) ? Range{y0[i].first - 30 / sy, y0[i].second - 30 / sy} : y0[i],
                  c.what);
    // The first frame is drawn at the ranges already moved by 30 px, so image and layer together
    // can be compared with a full draw of the current ranges.
    EXPECT_EQ(imageAndLayerMatch(fullDraw(false)), "") << c.what << ": image and layer make the chart";
    EXPECT_FALSE(surface.layer.callsOf("DrawEllipseList").empty()) << c.what;
    // Only the last axis has a line. The layer holds a line batch when that axis moves, and none
    // when the primary axis does.
    EXPECT_EQ(surface.layer.callsOf("DrawLineBatch").empty(), c.axis != 2) << c.what;

    // The next frames draw nothing: the image moves with x, the layer with x and its axis.
    core.onMotion({p.x - 4, p.y + 40}, true);
    core.onMotion({p.x - 6, p.y + 25}, true);
    ASSERT_EQ(surface.panFrames.size(), 2u) << c.what;
    EXPECT_EQ(surface.shown, draws + 1) << c.what;
    EXPECT_EQ(surface.panFrames[0].offset, (IntPoint{-4, 0})) << c.what;
    // Offsets count from the first frame, drawn at 30 px down. A pointer at 40 gives the layer 10,
    // and one at 25 gives it −5. The image follows in x only, as the other axes keep their y
    // ranges.
    EXPECT_EQ(surface.panFrames[0].layerOffset, (IntPoint{-4, 10})) << c.what;
    EXPECT_EQ(surface.panFrames[1].offset, (IntPoint{-6, 0})) << c.what;
    EXPECT_EQ(surface.panFrames[1].layerOffset, (IntPoint{-6, -5})) << c.what;

    // Resting draws in full without a layer; the next frame puts the axis apart again.
    timers.advance(150);
    ASSERT_EQ(surface.shown, draws + 2) << c.what;
    EXPECT_FALSE(surface.layerShown) << c.what;
    EXPECT_EQ(firstDifference(surface.dc.calls(), fullDraw(false)), "") << c.what << ": at rest";
    core.onMotion({p.x - 6, p.y + 20}, true);
    EXPECT_EQ(surface.layers, layers + 2) << c.what;

    core.onLeftUp({p.x - 6, p.y + 20});
    // The four draws are the first layered frame, the rest, the new layered frame after it and the
    // release.
    ASSERT_EQ(surface.shown, draws + 4) << c.what;
    EXPECT_FALSE(surface.layerShown) << c.what;
    EXPECT_EQ(firstDifference(surface.dc.calls(), fullDraw(false)), "") << c.what << ": after the release";
    timers.advance(1000);
    EXPECT_EQ(surface.shown, draws + 4) << c.what << ": no rest after the release";
  }

  // A point label belongs to no axis: every frame is drawn in full, with no layer.
  core.reset();
  core.Draw(build(true));
  const int draws = surface.shown, layers = surface.layers;
  const Point p{core.axes_starts[2] + 8, 300};
  core.onLeftDown(p);
  core.onMotion({p.x, p.y + 10}, true);
  core.onMotion({p.x, p.y + 20}, true);
  // Both motions are drawn in full although layers are available, one draw each. A label has no
  // axis to tell whether it should go with the layer or stay with the image.
  EXPECT_EQ(surface.shown, draws + 2);
  EXPECT_EQ(surface.layers, layers);
  core.onLeftUp({p.x, p.y + 20});
  EXPECT_EQ(firstDifference(surface.dc.calls(), fullDraw(true)), "");
}

TEST_F(Chart, DragAcrossTheLegendBandMovesNothing) {
  auto g = chartOf({{markers({{1000, 0}, {2000, 1}}, 1)}});
  core.xAxisType = "Water Activity";
  core.Draw(g);
  Range x0 = x();
  Point p{400, 300};
  core.onLeftDown(p);
  // y = 20 lies in the legend band above the plot. Crossing it with the button held must neither
  // pan nor end the drag, so the next motion inside the plot still works.
  core.onMotion({400, 20}, true);  // into the legend band: nothing, the reference stays
  expectRange(x(), x0, "in the band");
  core.onMotion({380, 300}, true);  // measured from (400, 300)
  // 20 px to the left gives a negative dx, and subtracting it moves the range towards larger x:
  // the data follows the pointer.
  double dx = -20 / core.scaleX;
  expectRange(x(), {x0.first - dx, x0.second - dx}, "after the band");
}

// The first axis stands left of the plot and the other two to its right. The points lie a pixel or
// so either side of each border, where a wrong comparison would show. One pixel left of the second
// axis is still plot, and the last column of the canvas still belongs to the third axis.
TEST_F(Chart, RegionsOfThePointer) {
  core.Draw(chartOf({{markers({{0, 0}, {1, 1}}, 1)}, {markers({{0, 0}, {1, 1}}, 2)}, {markers({{0, 0}, {1, 1}}, 3)}}));
  ASSERT_EQ(core.axes_starts.size(), 3u);
  struct Case {
    Point p;
    ClickAxis expected;
  };
  const Case cases[] = {
      {{400, core.startPlotY + 19}, ClickAxis::none()},
      {{400, core.x_axis_start + 1}, ClickAxis::x()},
      {{core.axes_starts[0] - 1, 300}, ClickAxis::yAxis(0)},
      {{core.axes_starts[1] - 1, 300}, ClickAxis::all()},
      {{core.axes_starts[1] + 1, 300}, ClickAxis::yAxis(1)},
      {{core.axes_starts[2] + 1, 300}, ClickAxis::yAxis(2)},
      {{799, 300}, ClickAxis::yAxis(2)},
  };
  for (const Case& c : cases) EXPECT_EQ(core.GetClickAxis(c.p), c.expected) << c.p.x << "," << c.p.y;
}

TEST_F(Chart, HoverPublishesWithinTenPixelsAfterRest) {
  core.overlapAxes = true;
  auto a = markers({{0, 0}, {10, 10}}, 1);
  auto b = markers({{0, 0}, {10, 10}}, 2);
  auto hidden = markers({{5, 5}}, 3);
  // A series switched off in the legend has no markers to point at, so the hover search must pass
  // over it even when the pointer is right on its point.
  hidden->visible = false;
  core.Draw(chartOf({{a, hidden}, {b}}));
  Point mid = at({5, 5});
  Point p0 = at({0, 0});
  struct Case {
    const char* what;
    Point rest;
    std::size_t publishes;
  };
  const Case cases[] = {
      {"9 px from a marker", {p0.x + 9, p0.y}, 1},
      {"11 px away", {p0.x + 11, p0.y}, 0},
      {"on the hidden series only", mid, 0},
  };
  // The limit is 10 px: 9 px away publishes one request and 11 px away none. Both axes have a
  // point at the same pixel, which makes the first case a tie as well.
  for (const Case& c : cases) {
    tooltips.clear();
    core.onMotion(c.rest, false);
    // The pointer has to rest for 500 ms. Nothing may be published at 499, or sweeping across the
    // chart would flood the window with requests.
    timers.advance(499);
    EXPECT_TRUE(tooltips.empty()) << c.what;
    timers.advance(1);
    ASSERT_EQ(tooltips.size(), c.publishes) << c.what;
    if (c.publishes) {
      EXPECT_EQ(tooltips[0].series, a) << "a tie goes to the lower axis";
      EXPECT_EQ(tooltips[0].xAxisType, "Water Activity");
      EXPECT_EQ(tooltips[0].data, (Point{0, 0}));
    }
  }
  // The window answers with a marker; an 11 px rest clears it again.
  HoverMarker m;
  m.port = 0;
  m.outputID = 1;
  m.text = "aw 0.000\n 25.0 °C ";
  m.textColor = "#990099";
  // The request and the label are two separate steps: the core only publishes what is under the
  // pointer, and the receiver hands back a marker with the text to show.
  core.UpdateTooltip(m);
  auto circles = surface.dc.callsOf("DrawCircle");
  ASSERT_EQ(circles.size(), 1u);
  // The circle has a radius of 5 px around the rounded position of the data point, not around the
  // pointer, which rests 9 px away.
  EXPECT_EQ(circles[0].args, (std::vector<double>{std::round(p0.x), std::round(p0.y), 5}));
  auto rect = surface.dc.callsOf("DrawRectangle");
  ASSERT_EQ(rect.size(), 1u);
  // Bold 10 pt lines 13 px high: line height 15; "aw 0.000" is the widest, 48 px.
  EXPECT_EQ(rect[0].args, (std::vector<double>{std::round(p0.x) + 3, std::round(p0.y) - 28, 53, 33}));
  std::vector<std::string> texts = surface.dc.texts();
  // The second line was given with blanks on both ends and is drawn without them.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "25.0 °C"), 1);
  EXPECT_TRUE(a->bold);
  // Moving out of reach takes the label and the bold series away at once, without waiting for the
  // rest. The 500 ms that follow only confirm that it does not come back.
  core.onMotion({p0.x + 11, p0.y}, false);
  EXPECT_FALSE(core.hoverMarker);
  EXPECT_FALSE(a->bold);
  timers.advance(500);
  EXPECT_TRUE(surface.dc.callsOf("DrawCircle").empty());
}

TEST_F(Chart, ZoomAboutThePointerWithItsHistory) {
  core.overlapAxes = true;
  std::vector<vellkit::StatusMessage> status;
  auto s1 = bus.subscribe(vellkit::kPublishStatusTopic,
                          [&](const std::any& p) { status.push_back(std::any_cast<vellkit::StatusMessage>(p)); });
  core.Draw(chartOf({{markers({{0, 0}, {100, 10}}, 1)}, {markers({{0, 50}, {100, 60}}, 2)}}));
  const Range x0 = x();
  const std::vector<Range> y0 = y();
  Point p{300, 250};
  // The data under the pointer is read before each zoom. A zoom centres the range on it, so the
  // same pixel shows another value afterwards and `cx2` has to be read anew.
  double cx1 = core.PositionScreenToUser(p).x;
  core.ZoomIn(p);
  double cx2 = core.PositionScreenToUser(p).x;
  core.ZoomIn(p);
  // Each zoom halves the span, 100 to 50 to 25, so the second range reaches 12.5 to either side of
  // its centre. The y axes shrink by the same factor, from 10 to 2.5.
  expectRange(x(), {cx2 - 25.0 / 2, cx2 + 25.0 / 2}, "two zooms: a quarter of the span");
  EXPECT_NEAR(y()[1].second - y()[1].first, (y0[1].second - y0[1].first) / 4, 1e-9);
  EXPECT_EQ(status.front().text, "Zoom...");
  EXPECT_EQ(status.back().text, "Ready");

  // Undo restores the stored range and does not compute a reverse zoom. The result is centred on
  // `cx1` again, with 25 on each side.
  core.undoZoom();
  expectRange(x(), {cx1 - 25, cx1 + 25}, "undo: before the second zoom");
  core.redoZoom();
  expectRange(x(), {cx2 - 12.5, cx2 + 12.5}, "redo: the second zoom again");
  core.undoZoom();
  core.undoZoom();
  expectRange(x(), x0, "back to the start");
  // Undo with an empty history must leave the chart as it is and not fail.
  core.undoZoom();  // nothing left: logs only
  expectRange(x(), x0, "still the start");

  std::vector<Range> before = y();
  core.ZoomIn(p, ClickAxis::x());
  EXPECT_NEAR(x().second - x().first, 50, 1e-9);
  for (std::size_t i = 0; i < 2; ++i) expectRange(y()[i], before[i], "region x keeps y");
  // The region limits the zoom to one axis: x stays at the 50 of the step before, the first y axis
  // is untouched, and the second doubles its span.
  core.ZoomOut(p, ClickAxis::yAxis(1));
  expectRange(y()[0], before[0], "only axis 1");
  EXPECT_NEAR(y()[1].second - y()[1].first, 2 * (before[1].second - before[1].first), 1e-9);
  EXPECT_NEAR(x().second - x().first, 50, 1e-9);
}

TEST_F(Chart, ReleasingOnALegendEntryTogglesTheSeries) {
  auto s = markers({{0, 0}, {1, 1}}, 1, "aw");
  core.Draw(chartOf({{s}}));
  Range x0 = x();
  std::vector<Range> y0 = y();
  // The check box measures 12 px, so 6 px in from its corner is its centre.
  Point box{core.legendBoxes[0].box.x + 6.0, core.legendBoxes[0].box.y + 6.0};
  core.onMotion(box, false);
  EXPECT_TRUE(s->bold);
  EXPECT_EQ(core.boldAxis, 0);
  core.onLeftDown(box);
  // The toggle comes with the release, and both ends of the click lie on the same entry. The only
  // series is now hidden, yet the ranges stay; otherwise the axes would jump whenever a series is
  // switched off.
  core.onLeftUp(box);
  EXPECT_FALSE(s->visible);
  expectRange(x(), x0, "x kept");
  expectRange(y()[0], y0[0], "y kept");
  EXPECT_TRUE(surface.dc.callsOf("DrawEllipseList").empty());  // no markers, no legend symbol
  EXPECT_EQ(surface.dc.callsOf("DrawCheckBox")[0].args[0], 0.0);
  // Leaving the entry ends the bold drawing, also for a series that is hidden by now.
  core.onMotion({400, 300}, false);
  EXPECT_FALSE(s->bold);
}

namespace {
// Every pair becomes a group of its own with two points, the bar's start and its end. The green
// colour lets the tests pick the bars out of the other rectangles.
std::shared_ptr<BarLinesDeluxe> bars(std::vector<std::pair<Point, Point>> pairs, int outputID) {
  std::vector<std::vector<Point>> groups;
  for (auto& [start, end] : pairs) groups.push_back({start, end});
  SeriesAttributes a;
  a.colour = "green";
  a.legend = "Rain";
  return std::make_shared<BarLinesDeluxe>(std::move(groups), a, 1, outputID);
}
}  // namespace

TEST_F(Chart, BarsDrawInTheRectangleBatchAndZeroHeightsDrawNothing) {
  core.overlapAxes = true;
  auto rain = bars({{{10, 0}, {10, 4}}, {{20, 0}, {20, 0}}, {{30, 0}, {30, 2}}}, 7);
  core.Draw(chartOf({{rain}}));
  // The rectangles of the batch go out one by one with the series' pen and brush.
  std::vector<RecordingDC::Call> rects;
  for (const auto& c : surface.dc.callsOf("DrawRectangle"))
    if (c.brush.colour == "green") rects.push_back(c);
  // Three bars go in and the one from (20, 0) to (20, 0) is dropped.
  ASSERT_EQ(rects.size(), 2u) << "the bar of no height is dropped";
  const Point top = at({10, 4}), bottom = at({10, 0});
  // The top is the rounded base minus the rounded height, not the top rounded by itself. Base and
  // height then agree, and bars on the same base line end on the same pixel.
  EXPECT_EQ(rects[0].args, (std::vector<double>{std::round(top.x), std::round(bottom.y) - std::round(bottom.y - top.y),
                                                3, std::round(bottom.y - top.y)}));
  EXPECT_TRUE(rects[0].pen.buttCap);
  // The closest bar by its end point, reported with index 1 and its end point.
  auto c = core.GetClosestPoint(at({29, 2}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->index, 1u);
  EXPECT_EQ(c->data, (Point{30, 2}));

  // Only zero heights: nothing at all in the plot.
  core.reset();
  core.Draw(chartOf({{bars({{{10, 1}, {10, 1}}, {{20, 3}, {20, 3}}}, 7)}}));
  for (const auto& call : surface.dc.callsOf("DrawRectangle")) EXPECT_NE(call.brush.colour, "green");
}

// Bar axes lie together in the lowest band, and every other axis gets one band above them. The
// bands number one more than the other axes, however many bar axes there are.
TEST_F(Chart, BarAxesShareTheBottomBandAndTheOthersStackAboveIt) {
  struct Case {
    const char* what;
    int barAxes;
    std::vector<std::vector<Point>> others;  // each a marker axis
    std::vector<Range> y;                    // the bar axes first
  };
  // With three bands, bars up to 4 get 3 × 4.2 = 12.6. The first marker axis starts one band below
  // its data, at −1.05, and ends at 2.1. The second, spanning 10, starts two bands below, at 10 −
  // 21 = −11, and ends at 20.5.
  const Case cases[] = {
      {"one bar axis, two others: three bands", 1, {{{0, 0}, {100, 1}}, {{0, 10}, {100, 20}}},
       {{0, 12.6}, {-1.05, 2.1}, {-11, 20.5}}},
      {"two bar axes, one other: two bands", 2, {{{0, 0}, {100, 1}}}, {{0, 8.4}, {0, 8.4}, {-1.05, 1.05}}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::shared_ptr<PlotObject>>> axes;
    for (int b = 0; b < c.barAxes; ++b) axes.push_back({bars({{{10, 0}, {10, 4}}, {{30, 0}, {30, 2}}}, 7 + b)});
    for (const auto& pts : c.others) axes.push_back({markers(pts, static_cast<int>(axes.size()))});
    core.reset();
    core.Draw(chartOf(axes));
    ASSERT_EQ(y().size(), c.y.size()) << c.what;
    for (std::size_t i = 0; i < c.y.size(); ++i) expectRange(y()[i], c.y[i], c.what);
    // Every other axis's data lies inside the plot.
    for (std::size_t k = 0; k < c.others.size(); ++k) {
      const int axis = c.barAxes + static_cast<int>(k);
      for (const Point& p : c.others[k]) {
        // The half pixel allows for rounding at the border. Data beyond it would have been pushed
        // out of the plot by a wrong number of bands.
        EXPECT_GE(at(p, axis).y, core.plotTop - 0.5) << c.what << ", axis " << axis;
        EXPECT_LE(at(p, axis).y, core.x_axis_start + 0.5) << c.what << ", axis " << axis;
      }
    }
  }
}

TEST_F(Chart, TargetBandsCoverThePlotOrStartAtTheirOwnStart) {
  core.overlapAxes = true;
  SeriesAttributes a;
  a.colour = "red";
  struct Case {
    const char* what;
    bool boundedStart, boundedEnd;
    double from, to;  // expected x ends in data units; NaN: the plot's edge
  };
  const double edge = std::nan("");
  // Each flag acts on its own side. When it is true the fill runs to the plot's edge, and when it
  // is false the fill stops at the band's own x, 40 on the left or 60 on the right.
  const Case cases[] = {
      {"bounded on both sides: the whole plot", true, true, edge, edge},
      {"open start: from the band's start", false, true, 40, edge},
      {"open end: to the band's end", true, false, edge, 60},
  };
  for (const Case& c : cases) {
    auto band = std::make_shared<AxisTargetsDeluxe>(std::vector<std::vector<Point>>{{{40, 0.3}, {60, 0.6}}}, a,
                                                    c.boundedStart, c.boundedEnd);
    core.reset();
    core.Draw(chartOf({{markers({{0, 0}, {100, 1}}, 1), band}}));
    // The band itself runs from 40 to 60 only. It takes over the extent of the markers on its
    // axis.
    EXPECT_EQ(band->xExtent, (Range{0, 100})) << "the x extent of the data series";
    std::vector<RecordingDC::Call> fills;
    // The half transparent brush singles out the band's fill among the rectangles of the draw.
    for (const auto& call : surface.dc.callsOf("DrawRectangle"))
      if (call.brush.alpha == 128) fills.push_back(call);
    ASSERT_EQ(fills.size(), 1u) << c.what;
    EXPECT_EQ(fills[0].brush.colour, "red");
    EXPECT_EQ(fills[0].pen.colour, "red");
    // NaN stands for the plot's edge and has to be asked for with `isnan`, as it never compares
    // equal, not even to itself.
    const double left = std::isnan(c.from) ? std::round(core.plotLeft) : std::round(at({c.from, 0}).x);
    const double right = std::isnan(c.to) ? std::round(core.plotEnd) : std::round(at({c.to, 0}).x);
    EXPECT_NEAR(fills[0].args[0], left, 1) << c.what;
    EXPECT_NEAR(fills[0].args[0] + fills[0].args[2], right, 1) << c.what;
    EXPECT_NEAR(fills[0].args[1], at({0, 0.6}).y, 1) << c.what;
    EXPECT_NEAR(fills[0].args[3], at({0, 0.3}).y - at({0, 0.6}).y, 1) << c.what;
  }
}

TEST_F(Chart, ResetCameraScrollingAndRangeGetters) {
  core.overlapAxes = true;
  std::vector<vellkit::StatusMessage> status;
  auto s1 = bus.subscribe(vellkit::kPublishStatusTopic,
                          [&](const std::any& p) { status.push_back(std::any_cast<vellkit::StatusMessage>(p)); });
  EXPECT_FALSE(core.GetXCurrentRange());
  core.resetCamera();  // nothing drawn: nothing sent
  EXPECT_TRUE(status.empty());
  core.Draw(chartOf({{markers({{0, 2}, {100, 12}}, 1)}}));
  core.ZoomIn({300, 250});
  status.clear();
  core.resetCamera();
  // A reset sends two messages, one before the redraw and one after it. The last one must be
  // "Ready", or the status line would stay on "Redraw...".
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].percent, 10);
  EXPECT_EQ(status[0].text, "Redraw...");
  EXPECT_EQ(status[1].percent, 0);
  EXPECT_EQ(status[1].text, "Ready");
  expectRange(x(), {0, 100}, "generated again");
  expectRange(y()[0], {2, 12}, "generated again");

  // Scrolling is in data units and keeps the span: 5 takes 0 to 100 to 5 to 105, and −1 upwards
  // lowers the y range to 1 to 11.
  core.ScrollRight(5);
  expectRange(x(), {5, 105}, "scrolled right");
  core.ScrollUp(-1);
  expectRange(y()[0], {1, 11}, "scrolled up");
  expectRange(*core.GetXCurrentRange(), {5, 105}, "current");
  // The greatest ranges come from the data and ignore the scrolling, while the current x range
  // above follows it.
  expectRange(*core.GetXMaxRange(), {0, 100}, "max x");
  expectRange(*core.GetYMaxRange(), {2, 12}, "max y");
  // `GetXY` reverses `at` for the same axis, also after scrolling, so the data point comes back to
  // within rounding.
  const Point data = core.GetXY(at({50, 7}), 0);
  EXPECT_NEAR(data.x, 50, 1e-9);
  EXPECT_NEAR(data.y, 7, 1e-9);

  HoverMarker m;
  m.outputID = 1;
  m.text = "kept";
  int shown = surface.shown;
  core.UpdatePointLabel(m);
  EXPECT_EQ(core.pointLabelRecords.size(), 1u);
  EXPECT_EQ(surface.shown, shown + 1) << "redrawn";
  EXPECT_TRUE(surface.dc.callsOf("DrawCircle").empty()) << "no draw shows it";
}

TEST_F(Chart, DrawOnAPrintedPageUsesItsSizeAndScaleThenRedrawsTheScreen) {
  core.Draw(chartOf({{markers({{0, 0}, {10, 1}}, 1)}}));
  const double screenScale = core.scaleX;
  const Range x0 = x();
  RecordingSurface page;
  page.size = {2400, 1800};
  core.settings.printerScale = 3;
  // The page is laid out by its own 2400 by 1800 px, which changes the scales the core holds. They
  // must be set back for the screen afterwards, or the next mouse position would be converted with
  // the page's scale.
  EXPECT_EQ(core.DrawOn(page), 0);
  core.settings.printerScale = 1;
  EXPECT_EQ(page.shown, 1);
  bool scaledPen = false;
  // One axis line with a pen 3 wide is enough to show that the scale of 3 reached the pens.
  for (const auto& c : page.dc.callsOf("DrawLine")) scaledPen = scaledPen || c.pen.width == 3;
  EXPECT_TRUE(scaledPen) << "axis pens follow the printer scale";
  EXPECT_GT(page.dc.callsOf("DrawEllipseList").size(), 0u);
  // The screen is drawn again at its own size with the same ranges.
  expectRange(x(), x0, "ranges kept");
  EXPECT_NEAR(core.scaleX, screenScale, 1e-9);
  EXPECT_GT(surface.dc.calls().size(), 0u);
}

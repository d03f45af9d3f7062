// Series, trace containers and pruning, drawn onto the recording target.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "toolkit/plot/PlotSeries.h"
#include "toolkit/plot/RecordingDC.h"

using namespace vellkit::plot;

namespace {

/// A pruned line of the given pixel positions (scale 1, so data = pixels).
std::vector<Point> pruned(const std::vector<Point>& px) {
  PolyLineDeluxe line(px, {});
  // Scaling comes before reading keptPoints, because which points survive depends on the pixel
  // spacing that the scale gives.
  line.scaleAndShift({1, 1}, {0, 0});
  return line.keptPoints();
}

/// The distinct points of a pruned line, in order of first appearance.
std::vector<Point> distinct(const std::vector<Point>& pts) {
  // Drops a repeat wherever it occurs, not just next to its twin, by searching the whole result
  // for each point. The cost grows with the square of the distinct points, which is bearable for
  // the thousand or so used here.
  std::vector<Point> out;
  for (const Point& p : pts)
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  return out;
}

/// Pixels a polyline covers when sampled every quarter pixel.
std::set<std::pair<long, long>> raster(const std::vector<Point>& pts) {
  std::set<std::pair<long, long>> out;
  // Written as i + 1 < size so that an empty list does not wrap the unsigned size. A list of one
  // point has no segment and gives an empty set.
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    double len = std::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y);
    // At least one step, so a segment shorter than a quarter pixel still adds both its ends and
    // the division below never meets zero. A length of 10 gives 40 steps of 0.25 px.
    int steps = std::max(1, static_cast<int>(len * 4));
    for (int k = 0; k <= steps; ++k) {
      double t = double(k) / steps;
      out.insert({std::lround(pts[i].x + t * (pts[i + 1].x - pts[i].x)),
                  std::lround(pts[i].y + t * (pts[i + 1].y - pts[i].y))});
    }
  }
  return out;
}

}  // namespace

TEST(PlotSeries, PruningKeepsThePointsThatChangeThePicture) {
  std::vector<Point> flat;
  // Spans x from 0 to 2999.7. The expected end is written as the same product, 9999 * 0.3, so it
  // matches this loop's value exactly, with no rounding difference.
  for (int i = 0; i < 10000; ++i) flat.push_back({i * 0.3, 50.2});
  struct Case {
    const char* what;
    std::vector<Point> px;
    std::vector<Point> expectedDistinct;
  };
  const Case cases[] = {
      {"10,000 points on one row: the ends", flat, {{0, 50.2}, {9999 * 0.3, 50.2}}},
      {"rows 100, 100, 100 at 0.01 px: the ends", {{0, 100}, {0.01, 100}, {0.02, 100}}, {{0, 100}, {0.02, 100}}},
      {"rows 100, 130, 100 at 0.01 px: the jump survives",
       {{0, 100}, {0.01, 130}, {0.02, 100}},
       {{0, 100}, {0.01, 130}, {0.02, 100}}},
      {"x 0, 0.04, 0.08 on rows 5, 6, 7: falls back to the ends",
       {{0, 5}, {0.04, 6}, {0.08, 7}},
       {{0, 5}, {0.08, 7}}},
      {"one point stays", {{3, 4}}, {{3, 4}}},
      {"a clear zig-zag stays whole", {{0, 0}, {5, 10}, {10, 0}, {15, 10}}, {{0, 0}, {5, 10}, {10, 0}, {15, 10}}},
  };
  for (const Case& c : cases) {
    std::vector<Point> kept = pruned(c.px);
    // Order counts as well as content: the distinct points have to appear in the order in which
    // the line is drawn.
    EXPECT_EQ(distinct(kept), c.expectedDistinct) << c.what;
    // The comparison above hides repeats, so the raw count is bounded separately. For the single
    // point up to three copies pass; for the flat row of 10,000 at most four points may remain.
    EXPECT_LE(kept.size(), c.expectedDistinct.size() + 2) << c.what;  // ends at most twice
  }
}

TEST(PlotSeries, PrunedLineDrawsThePicturesOfTheFullLine) {
  // The fixed seed repeats the same walk on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dx(0.005, 0.1), dy(-0.4, 0.4);
  std::vector<Point> pts{{0, 300}};
  // x grows by 0.0525 px on average, so the 20,001 points cover roughly 1,050 px with about 19
  // points per pixel column. That density gives the pruning something to remove. The clamp keeps y
  // within 0 to 600.
  for (int i = 0; i < 20000; ++i) pts.push_back({pts.back().x + dx(rng), std::clamp(pts.back().y + dy(rng), 0.0, 600.0)});
  std::set<std::pair<long, long>> full = raster(pts), thin = raster(pruned(pts));
  // Without this bound, a pruning that returned its input unchanged would pass the picture
  // comparison below trivially.
  EXPECT_LT(pruned(pts).size(), pts.size() / 2);
  // Each pixel of either picture lies within one pixel of the other picture.
  auto near = [](const std::set<std::pair<long, long>>& s, std::pair<long, long> p) {
    // Searches the 3 by 3 block around p, since dropping points may move a stroke across a
    // rounding border without a visible change.
    for (long ddx = -1; ddx <= 1; ++ddx)
      for (long ddy = -1; ddy <= 1; ++ddy)
        if (s.count({p.first + ddx, p.second + ddy})) return true;
    return false;
  };
  // Both directions are needed: missing counts detail that the pruned line lost, extra counts
  // strokes it draws where the full line has none. Each bool adds 0 or 1.
  std::size_t missing = 0, extra = 0;
  for (auto p : full) missing += !near(thin, p);
  for (auto p : thin) extra += !near(full, p);
  // Half a percent may differ, by integer division: 1,000 pixels allow 5, and fewer than 200 allow
  // none.
  EXPECT_LE(missing, full.size() / 200);
  EXPECT_LE(extra, thin.size() / 200);
}

TEST(PlotSeries, PanOnlyShiftsTheKeptPixelsAndAZoomPrunesAgain) {
  std::vector<Point> pts;
  for (int i = 0; i < 1000; ++i) pts.push_back({double(i), i % 2 ? 1.0 : 0.0});
  PolyLineDeluxe line(pts, {});
  line.scaleAndShift({0.01, 1}, {0, 0});  // 1000 points on 10 px: distinct only at the ends
  // Copied before the next call, so that the comparison after the pan is against the earlier
  // state.
  std::vector<Point> kept = line.keptPoints();
  // Cleared by hand and not set again by the test, so the fresh pruning further down has to come
  // from calling scaleAndShift with another scale.
  line.dirtyZoom = false;
  line.scaleAndShift({0.01, 1}, {25, -3});
  EXPECT_EQ(line.keptPoints(), kept);
  ASSERT_EQ(line.scaled().size(), kept.size());
  // The kept points stay in data units, and scaled() holds them multiplied by the scale and then
  // shifted. A kept point (0, 0) lands on pixel (25, -3).
  EXPECT_DOUBLE_EQ(line.scaled()[0].x, kept[0].x * 0.01 + 25);
  EXPECT_DOUBLE_EQ(line.scaled()[0].y, kept[0].y - 3);
  // Neighbours are now 10 px apart in x and 100 px in y. All 1,000 points must return, so the
  // pruning has to start from the full data and not from the points kept at the smaller scale.
  line.scaleAndShift({10, 100}, {0, 0});  // a zoom: every point differs again
  EXPECT_EQ(distinct(line.keptPoints()).size(), 1000u);
  // One component that is not finite is enough for the refusal, even with a finite y scale and
  // shift.
  EXPECT_THROW(line.scaleAndShift({std::numeric_limits<double>::infinity(), 1}, {0, 0}), std::domain_error);
}

TEST(PlotSeries, ClippingKeepsOneNeighbourBeyondEachEdge) {
  struct Case {
    const char* what;
    std::vector<double> xs;
    std::vector<double> expected;
  };
  // In the first case -50 and 850 stay because the line must still run to the plot's edges, while
  // -150 and 950 go. In the last case even -100, the nearest point, is dropped, as no part of the
  // line reaches the plot.
  const Case cases[] = {
      {"line from -150 to 850 on a plot of 0 ... 800",
       {-150, -50, 50, 150, 250, 350, 450, 550, 650, 750, 850, 950},
       {-50, 50, 150, 250, 350, 450, 550, 650, 750, 850}},
      {"last point inside is kept", {-50, 100, 700}, {-50, 100, 700}},
      {"all left of the plot", {-300, -200, -100}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Point> pts;
    // size() is read before the point is added, so it equals the new point's index: even ones get
    // 40, odd ones 10.
    for (double x : c.xs) pts.push_back({x, pts.size() % 2 ? 10.0 : 40.0});  // a zig-zag prunes nothing
    PolyLineDeluxe line(pts, {});
    line.scaleAndShift({1, 1}, {0, 0});
    std::vector<double> got;
    // Pruning may repeat an end point, so equal neighbours are folded before comparing. The empty
    // check comes first because back() needs an element. At scale 1 and shift 0, pixel and data
    // values agree.
    for (const Point& p : line.clipOutside(0, 800))
      if (got.empty() || got.back() != p.x) got.push_back(p.x);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(PlotSeries, MarkerShapesOnTheRecordingTarget) {
  struct Case {
    MarkerShape shape;
    const char* op;
  };
  const Case cases[] = {{MarkerShape::circle, "DrawEllipseList"},     {MarkerShape::square, "DrawRectangleList"},
                        {MarkerShape::triangle, "DrawPolygonList"},   {MarkerShape::triangle_down, "DrawPolygonList"},
                        {MarkerShape::cross, "DrawSegmentList"},      {MarkerShape::plus, "DrawSegmentList"},
                        {MarkerShape::dot, "DrawPointList"}};
  for (const Case& c : cases) {
    SeriesAttributes a;
    a.marker = c.shape;
    a.size = 2;
    a.colour = "blue";
    // The second point has fractions to show that the centre is cut to a whole pixel before the
    // shape is laid around it: (200.7, 50.2) becomes (200, 50).
    PolyMarker m({{100, 100}, {200.7, 50.2}}, a);
    m.scaleAndShift({1, 1}, {0, 0});
    RecordingDC dc;
    m.draw(dc, 1.0);
    // Both markers must go out in a single batched call. This is an assertion that stops the test,
    // because the next line reads the first call.
    ASSERT_EQ(dc.calls().size(), 1u);
    const RecordingDC::Call& call = dc.calls()[0];
    EXPECT_EQ(call.op, c.op);
    EXPECT_EQ(call.pen.colour, "blue");
    EXPECT_EQ(call.brush.colour, "blue");  // no fill colour: the colour
    switch (c.shape) {
      case MarkerShape::circle:
      case MarkerShape::square:
        // The half width is 2.5 * 2 = 5, so the box round (100, 100) starts at 95 and is 10 wide,
        // and the one round (200, 50) starts at (195, 45).
        EXPECT_EQ(call.rects, (std::vector<IntRect>{{95, 95, 10, 10}, {195, 45, 10, 10}}));
        break;
      case MarkerShape::triangle:  // corners (-2.5s, +1.44s), (+2.5s, +1.44s), (0, -2.88s), s = 2
        // The corner rows are 100 + 2.88 = 102.88 and 100 - 5.76 = 94.24, cut down to 102 and 94.
        EXPECT_EQ(call.triangles[0], (std::array<IntPoint, 3>{{{95, 102}, {105, 102}, {100, 94}}}));
        break;
      case MarkerShape::triangle_down:
        // The same offsets with the vertical sign turned: 97.12 and 105.76 are cut down to 97 and
        // 105.
        EXPECT_EQ(call.triangles[0], (std::array<IntPoint, 3>{{{95, 97}, {105, 97}, {100, 105}}}));
        break;
      case MarkerShape::cross:
        // Each cross takes two segments, its diagonals, so entries 0 and 1 both belong to the
        // first marker.
        EXPECT_EQ(call.segments[0], (std::array<IntPoint, 2>{{{95, 95}, {105, 105}}}));
        EXPECT_EQ(call.segments[1], (std::array<IntPoint, 2>{{{95, 105}, {105, 95}}}));
        break;
      case MarkerShape::plus:
        EXPECT_EQ(call.segments[0], (std::array<IntPoint, 2>{{{95, 100}, {105, 100}}}));
        EXPECT_EQ(call.segments[1], (std::array<IntPoint, 2>{{{100, 95}, {100, 105}}}));
        break;
      case MarkerShape::dot:
        // A dot has no extent, so the list holds just the cut centres and the size of 2 leaves no
        // trace.
        EXPECT_EQ(call.points, (std::vector<IntPoint>{{100, 100}, {200, 50}}));
        break;
    }
  }
}

TEST(PlotSeries, MarkersOnOnePixelAndFarOutsideTheClipAreDrawnOnce) {
  // The last point returns to pixel (10, 10) after another pixel was visited, so comparing with
  // the previous marker alone would not catch it. The point at x = 500 lies far beyond the clip.
  PolyMarker m({{10.2, 10.2}, {10.7, 10.9}, {11.1, 10.5}, {500, 10}, {10.3, 10.1}}, {});
  m.scaleAndShift({1, 1}, {0, 0});
  RecordingDC dc;
  dc.SetClippingRegion({0, 0, 100, 100});
  m.draw(dc, 1.0);
  auto list = dc.callsOf("DrawEllipseList");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].rects.size(), 2u);  // pixels (10, 10) and (11, 10)
}

TEST(PlotSeries, DistinctMarkerCentresKeepEachPixelsFirstPointInsideTheClipAndItsMargin) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Size 1 reaches 5 + 2 pixels past the clip: x in [3, 117], y in [-7, 57] for
  // the clip (10, 0, 100, 50).
  const IntRect clip{10, 0, 100, 50};
  struct Case {
    const char* what;
    std::vector<Point> at;
    // An empty optional means no clip, which also changes how repeats are treated: see the case
    // with std::nullopt.
    std::optional<IntRect> clip;
    std::vector<IntPoint> centres;
  };
  // Centres are positions rounded down, so -0.5 gives -1 where a plain cast would give 0. Without
  // a clip, pixel (1, 1) appears twice in the result because (2, 1) lies between its visits; a
  // clip would leave just the first.
  const std::vector<Case> cases{
      {"a pixel's later points add nothing, in the order of first points",
       {{20.9, 5.1}, {30, 5}, {20.1, 5.9}, {30.5, 5.5}, {21, 5}},
       clip,
       {{20, 5}, {30, 5}, {21, 5}}},
      {"the margin's edges are inside, a hair beyond them outside",
       {{3, -7}, {117, 57}, {2.99, 10}, {117.01, 10}, {10, -7.01}, {10, 57.01}},
       clip,
       {{3, -7}, {117, 57}}},
      {"negative positions fall to the pixel below", {{-0.5, -0.5}, {-0.01, -0.99}, {-1, -1}}, IntRect{-10, -10, 20, 20},
       {{-1, -1}}},
      {"points that are not numbers or endless are left out",
       {{nan, 5}, {5, nan}, {inf, 5}, {-inf, 5}, {50, 5}},
       clip,
       {{50, 5}}},
      {"without a clip only a repeat of the pixel just before is left out",
       {{1.2, 1.2}, {1.8, 1.1}, {2, 1}, {1.5, 1.5}, {nan, 1}},
       std::nullopt,
       {{1, 1}, {2, 1}, {1, 1}}},
      {"nothing in, nothing out", {}, clip, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(distinctMarkerCentres(c.at, c.clip, 1), c.centres);
  }

  // Many scattered points, over and around clips of several places and sizes,
  // against a plain first-seen set.
  std::mt19937 rng(5);
  // A common plot size, a small area with a negative corner and odd sides, and a strip 3 px wide:
  // offsets, signs and narrow widths each get a turn. The small areas also produce many repeats
  // among 50,000 points.
  for (const IntRect& area : {IntRect{0, 0, 1200, 800}, IntRect{-40, 30, 97, 61}, IntRect{500, -300, 3, 900}}) {
    SCOPED_TRACE(area.x);
    // The points reach 30 px past each edge, more than the largest margin of 15, so some of them
    // have to be rejected.
    std::uniform_real_distribution<double> x(area.x - 30.0, area.x + area.width + 30.0),
        y(area.y - 30.0, area.y + area.height + 30.0);
    std::vector<Point> at(50000);
    for (Point& p : at) p = {x(rng), y(rng)};
    for (double s : {1.0, 2.5}) {
      // The margin follows the marker size: size 1 gives 5 + 2 = 7, size 2.5 gives 13 + 2 = 15.
      const int m = static_cast<int>(std::ceil(5 * s)) + 2;
      std::set<std::pair<int, int>> seen;
      std::vector<IntPoint> expected;
      for (const Point& p : at) {
        // Tested on the unrounded position, before floor, and with strict signs: a point exactly
        // on the margin stays, one just past it goes.
        if (p.x < area.x - m || p.x > area.x + area.width + m || p.y < area.y - m || p.y > area.y + area.height + m)
          continue;
        const IntPoint c{static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y))};
        // insert reports true only for a pixel not met before, so the expected list keeps the
        // order of first points.
        if (seen.insert({c.x, c.y}).second) expected.push_back(c);
      }
      EXPECT_EQ(distinctMarkerCentres(at, area, s), expected);
    }
  }
}

TEST(PlotSeries, ContainersIdentityBoxesAndNonFinitePoints) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto wp = std::make_shared<PolyMarkersDeluxe>(std::vector<std::vector<Point>>{{{0.0, -inf}, {0.5, -95.0}, {0.9, -14.5}, {nan, 1}}},
                                                SeriesAttributes{}, 0, 3);
  EXPECT_EQ(wp->port, 0);
  EXPECT_EQ(wp->outputID, 3);
  // A point with one bad coordinate is left out whole. If the x of the point at minus infinity
  // still counted, the box would begin at 0 and not at 0.5.
  EXPECT_EQ(wp->boundingBox(), (Box{{0.5, -95}, {0.9, -14.5}}));

  PolyMarkersDeluxe noPort({{{1, 1}}}, {});
  EXPECT_EQ(noPort.port, 0);
  EXPECT_EQ(noPort.outputID, 0);
  PolyMarkersDeluxe ignored({{{1, 1}}}, {}, std::nullopt, 9);  // an output id without a port counts for nothing
  EXPECT_EQ(ignored.outputID, 0);

  auto empty = std::make_shared<PolyMarkersDeluxe>(std::vector<std::vector<Point>>{{}}, SeriesAttributes{});
  EXPECT_FALSE(empty->hasPoints());
  // With no points to measure, the box falls back to (-1, -1) to (1, 1), so callers still get an
  // area with a size.
  EXPECT_EQ(empty->boundingBox(), (Box{{-1, -1}, {1, 1}}));
  PlotGraphics axis({wp, empty}, "", "", "Water Potential (MPa)");
  // Merging the empty series' fallback box would stretch this one to x from -1 to 1 and up to y =
  // 1.
  EXPECT_EQ(axis.boundingBox(), wp->boundingBox());  // the empty series takes no part
  EXPECT_EQ(axis.toString(), "<PlotGfx For 'Water Potential (MPa)'>");
  EXPECT_EQ(PlotGraphics({empty}).boundingBox(), (Box{{-1, -1}, {1, 1}}));
}

TEST(PlotSeries, ClosestPointTakesTheFirstOnTiesAndSkipsEmptyGroups) {
  PolyMarkersDeluxe c({{}, {{0, 0}, {10, 0}}, {{20, 0}}}, {});
  c.scaleAndShift({2, -1}, {5, 100});  // pixels (5, 100), (25, 100), (45, 100)
  // The query is in data units while the distance is measured in pixels, so the result depends on
  // the scale set above. On the tie the first point, pixel (5, 100), wins.
  auto hit = c.getClosestPoint({5, 0});  // data (5, 0) is pixel (15, 100): both neighbours 10 px away
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->index, 0u);
  EXPECT_DOUBLE_EQ(hit->distance, 10);
  EXPECT_EQ(hit->pixel, (Point{5, 100}));
  // A container whose groups are all empty gives an empty result, so callers must test it before
  // use.
  EXPECT_FALSE(PolyMarkersDeluxe({{}}, {}).getClosestPoint({0, 0}));
}

TEST(PlotSeries, LegendExtentsAndLineBatchHelpers) {
  SeriesAttributes a;
  a.width = 2;
  a.size = 1;
  EXPECT_EQ(PolyLine({}, a).getSymExtent(1.5), (std::pair<double, double>{15, 3}));
  EXPECT_EQ(PolyMarker({}, a).getSymExtent(2), (std::pair<double, double>{10, 10}));
  PlotGraphics g({std::make_shared<PolyMarkersDeluxe>(std::vector<std::vector<Point>>{{{1, 1}}}, a),
                  std::make_shared<PolyLinesDeluxe>(std::vector<std::vector<Point>>{{{1, 1}}}, a)});
  // Width and height are maximised separately: at scale 1 the marker needs (5, 5) and the line
  // (10, 2), which together give (10, 5).
  EXPECT_EQ(g.getSymExtent(1), (std::pair<double, double>{10, 5}));

  std::vector<LineBatchEntry> lists{{Pen{"red"}, {{0, 0}, {1, 1}, {2, 0}}}, {Pen{"blue"}, {}}, {Pen{"green"}, {{5, 5}}}};
  // A list of n points gives n segments: the joins, then one of zero length at its last point. So
  // three points give three, the empty list none and the single point one.
  EXPECT_EQ(convertLineLists(lists),
            (std::vector<Segment>{{0, 0, 1, 1}, {1, 1, 2, 0}, {2, 0, 2, 0}, {5, 5, 5, 5}}));
  // One pen per segment, in the same order, so the two results can be used side by side: three
  // red, none blue, one green.
  std::vector<Pen> pens = genPens(lists);
  ASSERT_EQ(pens.size(), 4u);
  EXPECT_EQ(pens[2].colour, "red");
  EXPECT_EQ(pens[3].colour, "green");
  std::vector<double> v{1, 1, 1, 3, 3}, s{0, 0, 50, 50, 50};
  EXPECT_EQ(identify_mostly_distinct(v), (std::vector<std::size_t>{2, 3}));
  // A step in either vector counts. v changes between rows 2 and 3, s between rows 1 and 2, and
  // row 2, which belongs to both steps, is listed once.
  EXPECT_EQ(identify_mostly_distinct(v, 0.5, &s), (std::vector<std::size_t>{1, 2, 3}));
}

TEST(PlotSeries, DistinctValuesAndWholePixelIndices) {
  struct DistinctCase {
    std::vector<double> values;
    std::vector<std::size_t> expected;
  };
  // A row is listed when it differs from the row before or after it, so a step yields both its
  // sides: in 1, 1, 1, 3, 3 these are rows 2 and 3. A constant run yields nothing.
  const DistinctCase distinctCases[] = {
      {{1, 1, 1, 3, 3}, {2, 3}},
      {{1, 1.0000001, 1}, {0, 1, 2}},  // exact: any difference counts
      {{2, 2, 2}, {}},
      {{5}, {}},  // one value compares with itself
      {{}, {}},
  };
  for (const DistinctCase& c : distinctCases) EXPECT_EQ(identify_distinct(c.values), c.expected);

  struct PixelCase {
    const char* what;
    std::vector<Point> pixels;
    std::vector<std::size_t> expected;
  };
  // The pixels are compared as if (0, 0) stood before the first row and after the last. A first
  // row there is therefore not listed, and a last row elsewhere adds the index past the end, which
  // callers must not use to read a row.
  const PixelCase pixelCases[] = {
      {"first row on (0, 0); past the end after a last row elsewhere",
       {{0.4, 0.9}, {0.7, 0.2}, {1.2, 0.5}, {1.9, 3.1}},
       {2, 3, 4}},
      {"a repeat of the first row", {{5, 5}, {5.5, 5.9}}, {0, 2}},
      {"a last row on (0, 0) adds no index past the end", {{3, 3}, {0, 0}}, {0, 1}},
      {"cut down: -0.5 is in pixel -1", {{-0.5, -0.5}}, {0, 1}},
      {"no rows", {}, {}},
  };
  for (const PixelCase& c : pixelCases) EXPECT_EQ(unique_indices(c.pixels), c.expected) << c.what;
  // The index past the end is dropped here: rows 2, 3 and 4 are listed for this input, and rows 2
  // and 3 are returned.
  EXPECT_EQ(uniquify({{0.4, 0.9}, {0.7, 0.2}, {1.2, 0.5}, {1.9, 3.1}}), (std::vector<Point>{{1.2, 0.5}, {1.9, 3.1}}));
  EXPECT_EQ(uniquify({{3, 3}, {0, 0}}), (std::vector<Point>{{3, 3}, {0, 0}}));
}

TEST(PlotSeries, WeakAndAggressivePruning) {
  struct Case {
    const char* what;
    std::vector<Point> pixels;
    PrunedRows expected;
  };
  const std::vector<Point> data{{10, 1}, {20, 2}, {30, 3}, {40, 4}};
  // Snapping rounds down to a multiple of 2. In the first case (1, 1) becomes (0, 0) and is left
  // out at the start, (3.5, 1.9) and (2.1, 0.5) both become (2, 0), and the data rows follow the
  // first of each run.
  const Case cases[] = {
      {"snapped to even pixels, repeats left out",
       {{1, 1}, {3.5, 1.9}, {2.1, 0.5}, {7, 7}},
       {{{2, 0}, {6, 6}}, {{20, 2}, {40, 4}}}},
      {"a last row snapped to (0, 0) stays",
       {{5, 5}, {9, 9}, {8.5, 8}, {1, 1}},
       {{{4, 4}, {8, 8}, {0, 0}}, {{10, 1}, {20, 2}, {40, 4}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(weakPrune(c.pixels, data), c.expected) << c.what;
  // Pixels and data are matched by row, so their counts must agree; here it is one against four.
  EXPECT_THROW(weakPrune({{1, 1}}, data), std::invalid_argument);

  // Twelve rows: x a straight line except for a step, which smoothing spreads.
  std::vector<Point> px, pts;
  for (int i = 0; i < 12; ++i) {
    px.push_back({i < 6 ? 0.0 : 11.0, 10.0 * i});
    pts.push_back({double(i), 100.0 + i});
  }
  // Every fifth of twelve rows leaves rows 0, 5 and 10. The pixels are smoothed before the
  // picking, while the data points are returned as given.
  const PrunedRows every5 = aggressivePrune(px, pts, 5);
  ASSERT_EQ(every5.pixels.size(), 3u);
  EXPECT_EQ(every5.points, (std::vector<Point>{{0, 100}, {5, 105}, {10, 110}}));
  const std::vector<double> xs = smooth({0, 0, 0, 0, 0, 0, 11, 11, 11, 11, 11, 11});
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(every5.pixels[k].x, xs[5 * k]);
    // The pixel y values form a straight line, which smoothing leaves alone, so they stay at 0, 50
    // and 100.
    EXPECT_DOUBLE_EQ(every5.pixels[k].y, 50.0 * static_cast<double>(k));
  }
  EXPECT_DOUBLE_EQ(every5.pixels[1].x, 5) << "row 5 averages rows 0 to 10: five of them at 11";
  // A step of zero would never advance through the rows, so it is refused.
  EXPECT_THROW(aggressivePrune(px, pts, 0), std::invalid_argument);
  EXPECT_THROW(aggressivePrune({{1, 1}}, {{1, 1}}, 1), std::invalid_argument) << "fewer rows than the window";
}

TEST(PlotSeries, SmoothingByAMovingAverageOverReflectedEnds) {
  std::vector<double> ramp, spike(21, 0.0), expectedSpike(21, 0.0);
  for (int i = 0; i < 15; ++i) ramp.push_back(3.0 * i - 7);
  spike[10] = 11;
  for (int i = 5; i <= 15; ++i) expectedSpike[i] = 1;
  struct Case {
    const char* what;
    std::vector<double> x;
    std::size_t window;
    std::vector<double> expected;
  };
  // Ends are reflected through the end value, not just mirrored. For 0, 3, 0, 3, 0 the value
  // before the first is 2 * 0 - 3 = -3, and (-3 + 0 + 3) / 3 = 0; a mirror would give 2. This also
  // keeps the ramp straight. The constant case shows that a length equal to the window is
  // accepted.
  const Case cases[] = {
      {"a straight line stays straight up to its ends", ramp, 11, ramp},
      {"a constant stays", std::vector<double>(11, 7.0), 11, std::vector<double>(11, 7.0)},
      {"a spike spreads over the window", spike, 11, expectedSpike},
      {"ends reflected about the end values", {0, 3, 0, 3, 0}, 3, {0, 1, 2, 1, 0}},
      {"a window under 3 changes nothing", {3, 1, 4}, 2, {3, 1, 4}},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = smooth(c.x, c.window);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12) << c.what << " at " << i;
  }
  // Caught by hand because the message is checked as well as the type; ADD_FAILURE covers the case
  // where nothing is thrown.
  try {
    smooth({1, 2}, 3);
    ADD_FAILURE() << "a vector shorter than the window";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Input vector needs to be bigger than window size.");
  }
}

TEST(PlotSeries, DarkerColoursAndTraceRecords) {
  // Each channel falls to a quarter, rounded: 255 gives 64, or 40 in hex, and 200, 100, 40 give
  // 50, 25, 10, which is #32190A.
  const std::pair<const char*, const char*> cases[] = {
      {"white", "#404040"}, {"red", "#400000"}, {"#C86428", "#32190A"}, {"black", "#000000"}};
  for (const auto& [colour, darker] : cases) EXPECT_EQ(makeDarker(colour), darker) << colour;

  auto series = std::make_shared<PolyMarkersDeluxe>(std::vector<std::vector<Point>>{{{1, 1}}}, SeriesAttributes{});
  const PlotTrace trace{3, 5, {series}};
  EXPECT_EQ(trace.portNum, 3);
  EXPECT_EQ(trace.outputID, 5);
  ASSERT_EQ(trace.objects.size(), 1u);
  // Compares pointers: the trace shares the series and does not hold a copy.
  EXPECT_EQ(trace.objects[0], series);
}

TEST(PlotSeries, ALogScaleUsesTheLogarithmsAndLinearAxesTheGivenPointsAgain) {
  // A series goes through linear, log x, log both, log x again and linear axes:
  // each time the points in use are those of that scale, and back on linear axes
  // the points as given, the ones a log scale left out included.
  const std::vector<Point> given{{-1, 5}, {0, 100}, {10, 0.01}, {100, -3}, {1000, 10}};
  PolyMarker series(given, {});
  struct Step {
    std::pair<bool, bool> logscale;
    std::vector<Point> inUse;
  };
  // A log axis drops the rows that are zero or negative on that axis, so log x loses x = -1 and 0,
  // and log both loses y = -3 as well. Going back to log x restores (100, -3), so each step must
  // start from the given points; otherwise logarithms would be taken twice.
  const Step steps[] = {
      {{false, false}, given},
      {{true, false}, {{1, 0.01}, {2, -3}, {3, 10}}},
      {{true, true}, {{1, -2}, {3, 1}}},
      {{true, false}, {{1, 0.01}, {2, -3}, {3, 10}}},
      {{false, false}, given},
      {{false, true}, {{-1, std::log10(5.0)}, {0, 2}, {10, -2}, {1000, 1}}},
      {{false, false}, given},
  };
  for (const Step& step : steps) {
    series.setLogScale(step.logscale);
    ASSERT_EQ(series.points().size(), step.inUse.size()) << step.logscale.first << step.logscale.second;
    for (std::size_t i = 0; i < step.inUse.size(); ++i) {
      EXPECT_NEAR(series.points()[i].x, step.inUse[i].x, 1e-12) << i;
      EXPECT_NEAR(series.points()[i].y, step.inUse[i].y, 1e-12) << i;
    }
  }
}

TEST(PlotSeries, ADrawAgainShowsThePointsInUseAtItsScaleAndShift) {
  // A marker series drawn again and again, as a chart keeps it across draws:
  // its pixels and its box are those of the points in use at that draw's log
  // scale, scale and shift, also when only the log scale changed between two
  // draws at the same scale and shift.
  const std::vector<Point> given{{1, 10}, {10, 1000}, {100, 0.1}};
  PolyMarkersDeluxe series({given}, {});
  // The reference is taken once and read through all the steps, so the container has to keep the
  // same group object when its scale or log scale changes.
  auto& group = static_cast<const PolyPoints&>(*series.deluxe_lines.front());
  struct Step {
    std::pair<bool, bool> logscale;
    Point scale, shift;
  };
  // The point (1, 10) first lands on (2 + 10, -10 + 400) = (12, 390). On log axes it becomes (0,
  // 1) and lands on (15, 398), so pixels left over from the linear draw would show up.
  const Step steps[] = {
      {{false, false}, {2, -1}, {10, 400}},  // the first draw
      {{false, false}, {2, -1}, {10, 400}},  // the same draw again
      {{false, false}, {2, -1}, {15, 400}},  // a pan
      {{false, false}, {3, -2}, {15, 400}},  // a zoom
      {{true, true}, {3, -2}, {15, 400}},    // a log scale at the same scale and shift
      {{true, true}, {3, -2}, {15, 400}},
      {{false, false}, {3, -2}, {15, 400}},  // linear again
  };
  for (const Step& step : steps) {
    // The log scale is set first, so that scaleAndShift works on the points just chosen.
    series.setLogScale(step.logscale);
    series.scaleAndShift(step.scale, step.shift);
    const std::vector<Point>& inUse = group.points();
    ASSERT_EQ(group.scaled().size(), inUse.size());
    // The box is in data units of the points in use, not in pixels: (1, 0.1) to (100, 1000) on
    // linear axes, (0, -1) to (2, 3) on log axes. The given values are all positive, so a first
    // point exists at each step.
    Box box{inUse[0], inUse[0]};
    for (std::size_t i = 0; i < inUse.size(); ++i) {
      EXPECT_EQ(group.scaled()[i], (Point{inUse[i].x * step.scale.x + step.shift.x,
                                          inUse[i].y * step.scale.y + step.shift.y}))
          << i << " log " << step.logscale.first << " shift " << step.shift.x;
      box = {{std::min(box.first.x, inUse[i].x), std::min(box.first.y, inUse[i].y)},
             {std::max(box.second.x, inUse[i].x), std::max(box.second.y, inUse[i].y)}};
    }
    EXPECT_EQ(series.boundingBox(), box) << "log " << step.logscale.first;
  }
}

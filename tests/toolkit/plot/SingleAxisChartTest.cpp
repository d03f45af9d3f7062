// The single-axis chart drawn onto the recording target (ranges, axes, the point
// label drawn last, zoom, scrolling and the scroll bars' states, log scales), and
// the panel in a real window: its scroll bar, its zoom band and its drag pan
// driven by the mouse.
#include <cmath>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/stopwatch.h>
#include <wx/uiaction.h>

#include "support/ManualTimers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/plot/RecordingSurface.h"
#include "toolkit/plot/ScreenPixels.h"
#include "toolkit/plot/SingleAxisChart.h"
#include "toolkit/util/Print.h"

using namespace vellkit::plot;
using plottest::differingOutside;
using plottest::differingPixels;
using plottest::onScreen;

namespace {

// Builds one blue marker series under a fixed title and fixed axis names.
// DrawsTitleLabelsFourAxesAndTheSeriesClipped looks for these very strings and for the default
// legend "aw" among the drawn texts, so a change here must be made there too.
std::shared_ptr<PlotGraphics> graphicsOf(std::vector<Point> pts, const std::string& legend = "aw") {
  SeriesAttributes a;
  a.colour = "blue";
  a.legend = legend;
  return std::make_shared<PlotGraphics>(std::vector<std::shared_ptr<PlotObject>>{std::make_shared<PolyMarker>(pts, a)},
                                        "Isotherm", "Water Activity", "Moisture");
}

// The ASSERT keeps the lines below from dereferencing an empty optional. It leaves this helper
// only, so the calling test goes on after the failure.
void expectRange(const std::optional<Range>& got, const Range& want, const char* what) {
  ASSERT_TRUE(got) << what;
  EXPECT_NEAR(got->first, want.first, 1e-9) << what;
  EXPECT_NEAR(got->second, want.second, 1e-9) << what;
}

// The surface is declared before the chart because the chart draws onto it through a reference:
// members are destroyed in reverse order, so the surface outlives the chart. The print sink is
// swapped after both are built and put back before either is destroyed.
struct Single : ::testing::Test {
  plottest::RecordingSurface surface;
  SingleAxisChart chart{surface};
  vellkit::PrintSink oldSink = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  ~Single() override { vellkit::setPrintSink(oldSink); }
};

// The 41 readings of a sine over 0..100 the panel tests draw.
std::vector<Point> sineReadings() {
  std::vector<Point> pts;
  // x runs from 0 to 40 * 2.5 = 100 and y stays between 5 - 4 = 1 and 5 + 4 = 9, so the whole
  // curve fits the 0..100 by 0..10 ranges that the mouse tests draw with.
  for (int i = 0; i <= 40; ++i) pts.push_back({i * 2.5, 5 + 4 * std::sin(i / 6.0)});
  return pts;
}

}  // namespace

// No ranges are given, so the chart widens the data's extent to round ends: 3.2..47.9 becomes
// 0..50 and 12..112 becomes 10..120.
TEST_F(Single, DrawsTitleLabelsFourAxesAndTheSeriesClipped) {
  chart.settings.legend = true;
  chart.Draw(graphicsOf({{3.2, 12}, {47.9, 112}}));
  expectRange(chart.GetXCurrentRange(), {0, 50}, "x auto");
  expectRange(chart.GetYCurrentRange(), {10, 120}, "y auto");
  expectRange(chart.GetXMaxRange(), {0, 50}, "x max");
  const auto texts = surface.dc.texts();
  for (const char* t : {"Isotherm", "Water Activity", "Moisture", "aw", "0", "50", "120"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
  // Four axis lines of the plot rectangle.
  const IntRect p = chart.plot;
  // Counts the lines that span the plot rectangle from edge to edge. A horizontal one may lie at
  // any height, while a vertical one must run from the bottom up. Tick marks are shorter and do
  // not count, but a full-width grid line would.
  int frame = 0;
  for (const auto& c : surface.dc.callsOf("DrawLine")) {
    const std::vector<double> a = c.args;
    const bool horizontal = a[1] == a[3] && a[0] == p.x && a[2] == p.x + p.width;
    const bool vertical = a[0] == a[2] && a[1] == p.y + p.height && a[3] == p.y;
    frame += (horizontal || vertical) ? 1 : 0;
  }
  EXPECT_EQ(frame, 4);
  // The series inside the clip, and the data's corners on the plot's corners.
  const auto& calls = surface.dc.calls();
  // The search for the markers starts at the first clipping call, not at the first call of all, so
  // markers recorded before the clip was set would not be found.
  auto clip = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == "SetClippingRegion"; });
  ASSERT_NE(clip, calls.end());
  EXPECT_NE(std::find_if(clip, calls.end(), [](const auto& c) { return c.op == "DrawEllipseList"; }), calls.end());
  // (0, 10) is the lower end of both ranges and so the lower left corner of the plot. Screen y
  // grows downwards, which puts it at p.y + p.height; one pixel is allowed for rounding. GetXY
  // then has to lead back to the same data position.
  const Point corner = chart.PositionUserToScreen({0, 10});
  EXPECT_NEAR(corner.x, p.x, 1);
  EXPECT_NEAR(corner.y, p.y + p.height, 1);
  const Point back = chart.GetXY(corner);
  EXPECT_NEAR(back.x, 0, 1e-9);
  EXPECT_NEAR(back.y, 10, 1e-9);
}

TEST_F(Single, PointLabelIsDrawnAfterEverythingElse) {
  chart.settings.pointLabel = true;
  std::vector<std::string> labels;
  // The callback notes each call and also draws, so the test can check both how often it ran and
  // where its text falls in the recorded order.
  chart.pointLabelFunc = [&](PlotDC& dc, const HoverMarker& m) {
    labels.push_back(m.text);
    dc.DrawText(m.text, 5, 5);
  };
  chart.Draw(graphicsOf({{0, 0}, {1, 1}}));
  EXPECT_TRUE(labels.empty()) << "no label without a record";
  HoverMarker m;
  m.text = "point 1";
  // Handing over a record draws the chart again at once, with one call of the label function. Its
  // DrawText has to be the very last recorded call, so nothing can paint over the label.
  chart.UpdatePointLabel(m);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(surface.dc.calls().back().op, "DrawText");
  EXPECT_EQ(surface.dc.calls().back().text, "point 1");
  chart.Redraw();
  EXPECT_EQ(surface.dc.texts().back() == "point 1", false) << "a redraw without the record has no label";
}

TEST_F(Single, ZoomScrollingAndTheScrollBars) {
  chart.showScrollbars = true;
  // The ranges given here become the full extent that zooming, the bars and Reset are measured
  // against.
  chart.Draw(graphicsOf({{0, 0}, {100, 10}}), Range{0, 100}, Range{0, 10});
  EXPECT_FALSE(chart.horizontalBar().shown) << "the whole range is shown";
  // The first argument is the new centre and the second the share of each range to keep: 100 * 0.5
  // = 50 around 50 gives 25..75, and 10 * 0.5 = 5 around 5 gives 2.5..7.5.
  chart.Zoom({50, 5}, {0.5, 0.5});
  expectRange(chart.GetXCurrentRange(), {25, 75}, "zoomed x");
  expectRange(chart.GetYCurrentRange(), {2.5, 7.5}, "zoomed y");
  // Position and thumb size are thousandths of the full range: 25 of 100 is 250, and the 50 shown
  // are 500. The vertical bar counts from the top, so its position is (10 - 7.5) / 10 * 1000 =
  // 250.
  EXPECT_EQ(chart.horizontalBar(), (ScrollBarState{true, 250, 500}));
  EXPECT_EQ(chart.verticalBar(), (ScrollBarState{true, 250, 500}));
  // Scroll distances are in data units: 25..75 moves to 35..85, and the bar to 350.
  chart.ScrollRight(10);
  expectRange(chart.GetXCurrentRange(), {35, 85}, "scrolled right");
  EXPECT_EQ(chart.horizontalBar().position, 350);
  chart.ScrollUp(2.5);
  expectRange(chart.GetYCurrentRange(), {5, 10}, "scrolled up");
  EXPECT_EQ(chart.verticalBar().position, 0) << "upside down: the top";
  // Moving a thumb scrolls by the matching data distance.
  chart.scrollHorizontalTo(0);
  expectRange(chart.GetXCurrentRange(), {0, 50}, "thumb at the left");
  // Position 500 on the vertical bar puts the upper end half of the full range below the top, at
  // 10 - 5 = 5. The shown height of 5 is kept, which gives 0..5.
  chart.scrollVerticalTo(500);
  expectRange(chart.GetYCurrentRange(), {0, 5}, "thumb at the bottom");
  chart.Reset();
  expectRange(chart.GetXCurrentRange(), {0, 100}, "reset");
  chart.showScrollbars = false;
  chart.Zoom({50, 5}, {0.5, 0.5});
  EXPECT_FALSE(chart.horizontalBar().shown) << "scroll bars off";
}

TEST_F(Single, LogScaleDropsTheDrawnRangesAndEqualEndsDrawNothing) {
  chart.Draw(graphicsOf({{1, 10}, {1000, 100}}));
  // Switching the scale replaces the range specification and redraws. The data's x from 1 to 1000
  // is then shown as its logarithms 0..3 without any widening.
  chart.setLogScale({true, false});
  EXPECT_EQ(std::get<std::string>(chart.settings.xSpec), "min");
  expectRange(chart.GetXCurrentRange(), {0, 3}, "log10 of the data's extent");
  expectRange(chart.GetYCurrentRange(), {10, 100}, "y linear, its extent");
  // PositionUserToScreen takes the logarithmic coordinate 2, while GetXY gives back the data
  // value, 10^2 = 100. The two are therefore not plain inverses on a log axis.
  const Point p = chart.GetXY(chart.PositionUserToScreen({2, 50}));
  EXPECT_NEAR(p.x, 100, 1e-6) << "10 to the power of the log coordinate";
  const int shown = surface.shown;
  // A range whose ends are equal has no width to scale by. The draw is given up before anything
  // reaches the surface, so its count of shown pictures stays the same.
  chart.Draw(graphicsOf({{1, 10}, {1000, 100}}), Range{5, 5});
  EXPECT_EQ(surface.shown, shown);
  chart.Clear();
  EXPECT_FALSE(chart.GetXCurrentRange());
}

TEST(SingleAxisPan, FramesMoveTheImageAndRestOrEndDrawInFull) {
  vellkit::PrintSink old = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  // The chart's rest timer is driven by advance() here, so the test can stop one millisecond
  // before the rest and then step onto it without waiting.
  testsupport::ManualTimers timers;
  plottest::RecordingSurface surface;
  SingleAxisChart chart{surface};
  const std::vector<Point> pts{{0, 0}, {30, 4}, {60, 9}, {100, 10}};
  chart.Draw(graphicsOf(pts), Range{0, 100}, Range{0, 10});
  const IntRect plot = chart.plot;
  // The same chart drawn at the ranges of the moment, never panned.
  auto fullDraw = [&] {
    // Each reference drawing has its own surface and chart, so no state of the panned chart gets
    // in. The calls are returned by value and outlive the local surface.
    plottest::RecordingSurface fresh;
    SingleAxisChart other{fresh};
    other.Draw(graphicsOf(pts), chart.GetXCurrentRange(), chart.GetYCurrentRange());
    other.Redraw();  // the pen and brush in force carried over from a draw, as on the panned chart
    return fresh.dc.calls();
  };

  // A surface that cannot move its image: every frame is drawn in full.
  int draws = surface.shown;
  // pan takes the pointer's previous and new position in pixels. With the full picture already
  // drawn for this frame, endPan has nothing to add.
  chart.pan({300, 200}, {290, 200});
  EXPECT_EQ(surface.shown, draws + 1);
  chart.endPan();
  EXPECT_EQ(surface.shown, draws + 1) << "nothing left to draw";

  surface.movesImages = true;
  // This full draw is the picture that the following frames move, and the draw count is taken
  // after it so that the checks below count from here.
  chart.Redraw();
  draws = surface.shown;
  const Range x0 = *chart.GetXCurrentRange(), y0 = *chart.GetYCurrentRange();
  // The difference between two neighbouring pixels gives the data units per pixel without using
  // the chart's own scale. The y part is negative because screen y grows downwards.
  const Point o = chart.PositionScreenToUser({0, 0}), one = chart.PositionScreenToUser({1, 1});
  const Point perPx{one.x - o.x, one.y - o.y};  // data units of a pixel (y upside down)
  const Point data = chart.PositionUserToScreen({50, 5});
  chart.pan({300, 200}, {280, 210});
  chart.pan({280, 210}, {270, 215});
  ASSERT_EQ(surface.panFrames.size(), 2u);
  EXPECT_EQ(surface.shown, draws) << "the frames move the image";
  // Offsets add up from the last full drawing. The second move is only (-10, 5), but its frame
  // reports (-20 - 10, 10 + 5) = (-30, 15); moving the original picture each time avoids piling up
  // errors and lost edges.
  EXPECT_EQ(surface.panFrames[0].offset, (IntPoint{-20, 10}));
  EXPECT_EQ(surface.panFrames[1].offset, (IntPoint{-30, 15})) << "from the image as drawn";
  EXPECT_EQ(surface.panFrames[1].area, (IntRect{plot.x + 1, plot.y + 1, plot.width - 1, plot.height - 1}))
      << "inside the axis lines";
  // Dragging 30 pixels to the left brings larger x into view, so both ends rise by 30 pixels'
  // worth. Dragging 15 pixels down raises the y range as well, since subtracting the negative
  // perPx.y adds.
  expectRange(chart.GetXCurrentRange(), {x0.first + 30 * perPx.x, x0.second + 30 * perPx.x}, "x follows");
  expectRange(chart.GetYCurrentRange(), {y0.first - 15 * perPx.y, y0.second - 15 * perPx.y}, "y follows");
  const Point moved = chart.PositionUserToScreen({50, 5});
  EXPECT_NEAR(moved.x, data.x - 30, 1e-6) << "the transform follows the ranges";
  EXPECT_NEAR(moved.y, data.y + 15, 1e-6);

  // Resting draws in full; the next frame moves the new image.
  timers.advance(149);
  // One millisecond short of the 150 ms rest, nothing has been drawn yet.
  EXPECT_EQ(surface.shown, draws);
  timers.advance(1);
  ASSERT_EQ(surface.shown, draws + 1);
  EXPECT_EQ(plottest::firstDifference(surface.dc.calls(), fullDraw()), "") << "at rest";
  // The offset is (5, 0) and not (-25, 15), because the full draw at rest became the new starting
  // picture.
  chart.pan({270, 215}, {275, 215});
  EXPECT_EQ(surface.panFrames.back().offset, (IntPoint{5, 0}));
  chart.endPan();
  ASSERT_EQ(surface.shown, draws + 2);
  EXPECT_EQ(plottest::firstDifference(surface.dc.calls(), fullDraw()), "") << "after the end";
  // endPan also has to stop the rest timer that the last move started; otherwise a third full draw
  // would come up here.
  timers.advance(1000);
  EXPECT_EQ(surface.shown, draws + 2) << "no rest after the end";
  chart.endPan();
  EXPECT_EQ(surface.shown, draws + 2) << "an end without a move draws nothing";
  vellkit::setPrintSink(old);
}

TEST(SingleAxisPanel, RealMouseDragMovesTheImageAndTheReleaseShowsAFullDraw) {
  vellkit::PrintSink old = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  // The frame owns the panel as its child window, so only the frame is destroyed at the end.
  // Destroy puts the deletion off until the event loop is idle, which is why events are settled
  // after it.
  auto* frame = new wxFrame(nullptr, wxID_ANY, "single axis", wxPoint(40, 40), wxSize(640, 480));
  auto* panel = new PlotCanvas1Axis(frame);
  testsupport::showAndSettle(frame);
  panel->SetEnableDrag(true);
  panel->SetEnableGrid(true);
  const std::vector<Point> pts = sineReadings();
  panel->Draw(graphicsOf(pts, "reading"), Range{0, 100}, Range{0, 10});
  testsupport::settleEvents();
  const wxImage before = panel->image().ConvertToImage();
  // A border of four pixels is left out of every comparison of screen and image.
  const wxRect whole = wxRect(panel->canvas->GetClientSize()).Deflate(4);
  ASSERT_EQ(differingPixels(onScreen(frame, panel->canvas), before, whole), 0) << "the screen shows the image";
  const IntRect p = panel->singleChart().plot;
  const wxRect plot(p.x + 1, p.y + 1, p.width - 1, p.height - 1);

  panel->singleChart().panRestMs = 60000;  // no rest while the frames are looked at
  const wxPoint start(p.x + p.width / 2, p.y + p.height / 2);
  testsupport::pointAt(panel->canvas, start);
  testsupport::mouseDown();
  // Three steps of (-15, 8) bring the pointer (-45, 24) from the start, the offset that the
  // comparison below uses.
  for (int step = 1; step <= 3; ++step) testsupport::pointAt(panel->canvas, start + wxPoint(-15 * step, 8 * step));
  // The plot shows the image moved with the pointer; the axes and labels stay.
  const wxImage dragging = onScreen(frame, panel->canvas);
  testsupport::snapshot(frame, "chart-single-axis-pan-dragging");
  // Pixel p of the old image must now be at p + (-45, 24). Passing the plot as the bound as well
  // skips the strips at its edges, where one of the two positions falls outside and there is
  // nothing to compare.
  EXPECT_EQ(differingPixels(dragging, before, plot, wxPoint(-45, 24), plot), 0) << "the plot moved by the pointer";
  EXPECT_EQ(differingOutside(dragging, before, whole, plot), 0) << "the axes and labels stay";
  // The frames change the screen only; the panel's stored image keeps the last full drawing until
  // the button is released.
  EXPECT_EQ(differingPixels(panel->image().ConvertToImage(), before, whole), 0) << "nothing drawn";

  testsupport::mouseUp();
  const wxImage released = onScreen(frame, panel->canvas);
  testsupport::snapshot(frame, "chart-single-axis-pan-released");
  EXPECT_GT(differingPixels(released, before, whole), 0);
  // The picture equals a chart of the same ranges that never panned.
  const Range x = *panel->GetXCurrentRange(), y = *panel->GetYCurrentRange();
  // 45 pixels of a plot p.width pixels wide that shows 100 units: at a width of 500, for instance,
  // the range would start at 9.
  EXPECT_NEAR(x.first, 45 * 100.0 / p.width, 0.5) << "the range follows the pointer";
  // The ranges were copied out before this, since Clear drops the ones in force.
  panel->Clear();
  panel->Draw(graphicsOf(pts, "reading"), x, y);
  testsupport::settleEvents();
  EXPECT_EQ(differingPixels(released, panel->image().ConvertToImage(), whole), 0);
  frame->Destroy();
  testsupport::settleEvents();
  vellkit::setPrintSink(old);
}

TEST(SingleAxisPanel, ScrollBarAndZoomBandDrivenByTheMouse) {
  vellkit::PrintSink old = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  auto* frame = new wxFrame(nullptr, wxID_ANY, "single axis", wxPoint(40, 40), wxSize(640, 480));
  auto* panel = new PlotCanvas1Axis(frame);
  testsupport::showAndSettle(frame);
  panel->SetEnableZoom(true);
  panel->SetEnableLegend(true);
  panel->SetShowScrollbars(true);
  const std::vector<Point> pts = sineReadings();
  panel->Draw(graphicsOf(pts, "reading"), Range{0, 100}, Range{0, 10});
  testsupport::settleEvents();
  EXPECT_FALSE(panel->horizontalScrollBar->IsShown());

  // A band dragged over the left half zooms to it; the bars appear.
  const Point from = panel->singleChart().PositionUserToScreen({10, 8});
  const Point to = panel->singleChart().PositionUserToScreen({50, 2});
  testsupport::dragFromTo(panel->canvas, wxPoint(int(from.x), int(from.y)), wxPoint(int(to.x), int(to.y)));
  testsupport::settleEvents();
  const Range x = *panel->GetXCurrentRange();
  EXPECT_NEAR(x.first, 10, 1);
  EXPECT_NEAR(x.second, 50, 1);
  ASSERT_TRUE(panel->horizontalScrollBar->IsShown());
  testsupport::snapshot(frame, "chart-single-axis");

  // Dragging the horizontal thumb to the right scrolls the chart right.
  wxScrollBar* bar = panel->horizontalScrollBar;
  // The middle of the thumb, with the bar's range of 1000 scaled to its width in pixels. For
  // 10..50 of 0..100 the position is 100 and the size 400, so the thumb is gripped at 300 / 1000
  // of the width.
  const int thumbX = bar->GetSize().x * (bar->GetThumbPosition() + bar->GetThumbSize() / 2) / 1000;
  // The scroll bar, a native control, reports no motion to the program.
  testsupport::dragFromTo(bar, wxPoint(thumbX, bar->GetSize().y / 2), wxPoint(thumbX + 120, bar->GetSize().y / 2), 8,
                          testsupport::MotionSeen::Maybe);
  testsupport::settleEvents();
  EXPECT_GT(panel->GetXCurrentRange()->first, x.first + 5);
  // Scrolling must shift the range and not stretch it.
  EXPECT_NEAR(panel->GetXCurrentRange()->second - panel->GetXCurrentRange()->first, x.second - x.first, 1e-6);
  frame->Destroy();
  testsupport::settleEvents();
  vellkit::setPrintSink(old);
}

TEST_F(Single, ClosestPointPerSeriesAndTheNearest) {
  SeriesAttributes a;
  a.legend = "first";
  SeriesAttributes b;
  b.legend = "second";
  auto g = std::make_shared<PlotGraphics>(std::vector<std::shared_ptr<PlotObject>>{
      std::make_shared<PolyMarker>(std::vector<Point>{{0, 0}, {10, 10}}, a),
      std::make_shared<PolyMarker>(std::vector<Point>{}, a),
      std::make_shared<PolyMarker>(std::vector<Point>{{9, 9}}, b)});
  chart.Draw(g, Range{0, 10}, Range{0, 10});
  // One entry comes back for each series that has points. In the first series (10, 10) is 0.8 away
  // on each axis, and the lone point of the third is 0.2 away, so the third wins overall.
  const auto all = chart.GetClosestPoints({9.2, 9.2});
  ASSERT_EQ(all.size(), 2u) << "the series without points is left out";
  EXPECT_EQ(all[0].series, 0u);
  EXPECT_EQ(all[0].point.index, 1u);
  // Series numbers are places in the list given to the chart. The empty series still takes up
  // number 1, so the next one is 2.
  EXPECT_EQ(all[1].series, 2u);
  const auto best = chart.GetClosestPoint({9.2, 9.2});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->legend, "second");
  EXPECT_EQ(best->point.data, (Point{9, 9}));
}

TEST_F(Single, ClosestPointOfADataPositionInPixelsOrInDataUnits) {
  // x 0 ... 100 and y 0 ... 1 on a plot of about 700 by 500 pixels: a step of 2 in
  // x is some 14 pixels, one of 0.1 in y some 50.
  SeriesAttributes a;
  a.legend = "aw";
  auto g = std::make_shared<PlotGraphics>(std::vector<std::shared_ptr<PlotObject>>{
      std::make_shared<PolyMarker>(std::vector<Point>{{50, 0.6}, {52, 0.5}}, a)});
  chart.Draw(g, Range{0, 100}, Range{0, 1});
  // Pixels per data unit on each axis, with y negative as the screen runs downwards. The pixel
  // case has its expected distance worked out from this.
  const Point scale{chart.PositionUserToScreen({1, 0}).x - chart.PositionUserToScreen({0, 0}).x,
                    chart.PositionUserToScreen({0, 1}).y - chart.PositionUserToScreen({0, 0}).y};
  // The two cases only give different answers while 2 units of x are fewer pixels than 0.1 of y. A
  // changed layout stops the test here instead of failing further down for no clear reason.
  ASSERT_LT(2 * scale.x, 0.1 * -scale.y) << "the layout this test needs";
  struct Case {
    bool pointScaled;
    std::size_t index;
    double distance;
  };
  const Case cases[] = {
      {true, 1, 2 * scale.x},  // pixels: 2 units right is nearer than 0.1 up
      {false, 0, 0.1},         // data units: 0.1 up is nearer than 2 right
  };
  for (const Case& c : cases) {
    const auto best = chart.GetClosestPoint({50, 0.5}, c.pointScaled);
    ASSERT_TRUE(best) << c.pointScaled;
    EXPECT_EQ(best->point.index, c.index) << c.pointScaled;
    EXPECT_NEAR(best->point.distance, c.distance, 1e-9) << c.pointScaled;
    // The point is reported in data units in both modes; only the distance changes its unit.
    EXPECT_EQ(best->point.data, (std::vector<Point>{{50, 0.6}, {52, 0.5}})[c.index]) << c.pointScaled;
  }
}

TEST(SingleAxisPanel, GettersGiveTheSettingsInForce) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "single axis", wxPoint(40, 40), wxSize(640, 480));
  auto* panel = new PlotCanvas1Axis(frame);
  // The initial values of the single-axis panel.
  EXPECT_FALSE(panel->GetEnablePointLabel());
  EXPECT_EQ(panel->GetFontSizeAxis(), 10);
  EXPECT_EQ(panel->GetFontSizeTitle(), 15);
  EXPECT_EQ(panel->GetFontSizeLegend(), 7);
  EXPECT_FALSE(panel->GetUseScientificNotation());
  EXPECT_EQ(panel->GetXSpec(), AxisSpec(std::string("auto")));
  EXPECT_EQ(panel->GetYSpec(), AxisSpec(std::string("auto")));
  EXPECT_EQ(panel->GetGridColour(), "black");
  EXPECT_FALSE(panel->GetPointLabelFunc());

  panel->SetEnablePointLabel(true);
  panel->SetFontSizeAxis(12);
  panel->SetFontSizeTitle(18);
  panel->SetFontSizeLegend(9);
  panel->SetUseScientificNotation(true);
  panel->SetXSpec(std::string("min"));
  panel->SetYSpec(Range{-1, 4});
  panel->SetGridColour("light grey");
  int labels = 0;
  // The function holds a reference to the local counter, so the panel must be gone before the test
  // returns. destroyAndWait at the end sees to that.
  panel->SetPointLabelFunc([&](PlotDC&, const HoverMarker&) { ++labels; });
  EXPECT_TRUE(panel->GetEnablePointLabel());
  EXPECT_EQ(panel->GetFontSizeAxis(), 12);
  EXPECT_EQ(panel->GetFontSizeTitle(), 18);
  EXPECT_EQ(panel->GetFontSizeLegend(), 9);
  EXPECT_TRUE(panel->GetUseScientificNotation());
  EXPECT_EQ(panel->GetXSpec(), AxisSpec(std::string("min")));
  EXPECT_EQ(panel->GetYSpec(), AxisSpec(Range{-1, 4}));
  EXPECT_EQ(panel->GetGridColour(), "light grey");
  // The function given is the one drawn with.
  testsupport::showAndSettle(frame);
  panel->Draw(graphicsOf(sineReadings()));
  // Draw alone does not call the function, as it has no record to show; this update makes the
  // single call counted.
  panel->UpdatePointLabel(HoverMarker{});
  EXPECT_EQ(labels, 1);
  ASSERT_TRUE(panel->GetPointLabelFunc());
  // Calling the returned function directly on a separate target raises the same counter, which
  // shows that the getter hands out the function that was set.
  RecordingDC dc;
  panel->GetPointLabelFunc()(dc, HoverMarker{});
  EXPECT_EQ(labels, 2);
  testsupport::destroyAndWait(frame);
}

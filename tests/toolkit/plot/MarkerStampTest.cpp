// Markers stamped from one picture per style on an image in memory, against the
// same markers drawn as paths (the vector form that printers and PDF pages keep):
// real images under the X display, compared pixel by pixel.
#include <cmath>
#include <functional>
#include <optional>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/renderer.h>

#include "toolkit/plot/PlotSeries.h"
#include "toolkit/plot/WxPlotDC.h"

using namespace vellkit::plot;

namespace {

constexpr int kW = 420, kH = 300;
const IntRect kClip{20, 20, 380, 260};
/// Cairo antialiases a lone small path and a long one a level or four apart.
constexpr int kAntialias = 8;

/// The wx target with markers as paths, as every marker was drawn before stamps.
class PathDC : public WxPlotDC {
 public:
  using WxPlotDC::WxPlotDC;
  void DrawMarkers(MarkerShape shape, double s, const std::vector<IntPoint>& centres) override {
    PlotDC::DrawMarkers(shape, s, centres);
  }
};

/// The same paths, one marker at a time: each marker filled and stroked before the
/// next, the order in which stamps go down.
class OneByOneDC : public WxPlotDC {
 public:
  using WxPlotDC::WxPlotDC;
  void DrawMarkers(MarkerShape shape, double s, const std::vector<IntPoint>& centres) override {
    for (IntPoint c : centres) PlotDC::DrawMarkers(shape, s, {c});
  }
};

struct Style {
  MarkerShape shape;
  double size;
  const char* colour;
  const char* fill;  ///< "" for the colour
  int width;
  BrushStyle fillstyle = BrushStyle::Solid;
};

std::string nameOf(const Style& s) {
  return std::to_string(static_cast<int>(s.shape)) + " size " + std::to_string(s.size) + " " + s.colour + "/" +
         s.fill + " width " + std::to_string(s.width);
}

/// Markers at spaced positions, some across the clip's edges, never overlapping.
std::vector<Point> apart() {
  std::vector<Point> pts;
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 10; ++col) pts.push_back({12.0 + col * 44.3 + 0.37 * row, 14.0 + row * 44.7 + 0.21 * col});
  return pts;
}

/// A dense random walk, as a long series puts many markers over one another.
std::vector<Point> crowded() {
  std::mt19937 rng(5);
  std::normal_distribution<double> step(0, 1.5);
  std::vector<Point> pts;
  double y = 150;
  for (int i = 0; i < 3000; ++i) {
    y = std::clamp(y + step(rng), 30.0, 270.0);
    pts.push_back({10 + i * 0.14, y});
  }
  return pts;
}

/// The series drawn on a fresh image (opaque white, or clear for a layer) with
/// the chart's clip, by the target type given.
template <typename Target>
wxImage drawn(const Style& style, const std::vector<Point>& pts, bool layer, bool* stamped = nullptr) {
  wxBitmap bitmap = layer ? wxBitmap(kW, kH, 32) : wxBitmap(kW, kH);
  if (layer) bitmap.UseAlpha();
  {
    wxMemoryDC memory(bitmap);
    if (layer) {
      wxGraphicsContext* gc = memory.GetGraphicsContext();
      gc->SetCompositionMode(wxCOMPOSITION_CLEAR);
      gc->DrawRectangle(0, 0, kW, kH);
      gc->SetCompositionMode(wxCOMPOSITION_OVER);
    }
    Target dc(memory, nullptr);
    if (!layer) dc.Clear("white");
    dc.SetClippingRegion(kClip);
    SeriesAttributes a;
    a.marker = style.shape;
    a.size = style.size;
    a.colour = style.colour;
    a.width = style.width;
    if (*style.fill) a.fillcolour = style.fill;
    a.fillstyle = style.fillstyle;
    PolyMarker m(pts, a);
    m.scaleAndShift({1, 1}, {0, 0});
    m.draw(dc, 1.0);
    if (stamped) {
      dc.SetPen(Pen{a.colour, a.width});
      dc.SetBrush(Brush{a.fillcolour.value_or(a.colour), a.fillstyle});
      *stamped = dc.stampsMarkers(style.shape, style.size);
    }
    dc.DestroyClippingRegion();
  }
  return bitmap.ConvertToImage();
}

/// Whether the pixel carries anything drawn: not the white background, or not
/// clear on a layer.
bool touched(const wxImage& i, int x, int y) {
  if (i.HasAlpha()) return i.GetAlpha(x, y) != 0;
  return i.GetRed(x, y) != 255 || i.GetGreen(x, y) != 255 || i.GetBlue(x, y) != 255;
}

/// Touched pixels of `a` with no touched pixel of `b` within one pixel.
int touchedOnlyIn(const wxImage& a, const wxImage& b) {
  int alone = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (!touched(a, x, y)) continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int nx = x + dx, ny = y + dy;
          near = nx >= 0 && ny >= 0 && nx < kW && ny < kH && touched(b, nx, ny);
        }
      if (!near) ++alone;
    }
  return alone;
}

/// The largest difference of a channel (alpha too on a layer, colours where both
/// are more than faint there), and how many pixels differ by more than `tolerance`.
std::pair<int, int> difference(const wxImage& a, const wxImage& b, int tolerance) {
  int largest = 0, over = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      int d = 0;
      const bool colours = !a.HasAlpha() || (a.GetAlpha(x, y) > 32 && b.GetAlpha(x, y) > 32);
      if (colours)
        d = std::max({std::abs(a.GetRed(x, y) - b.GetRed(x, y)), std::abs(a.GetGreen(x, y) - b.GetGreen(x, y)),
                      std::abs(a.GetBlue(x, y) - b.GetBlue(x, y))});
      if (a.HasAlpha()) d = std::max(d, std::abs(a.GetAlpha(x, y) - b.GetAlpha(x, y)));
      largest = std::max(largest, d);
      if (d > tolerance) ++over;
    }
  return {largest, over};
}

/// A stamped drawing against the device's own, twice (the second from the
/// picture the first one kept), and that the device drew at least `atLeast`
/// pixels unlike the background at the top left corner.
void expectSameAsDevice(const std::string& what, const std::function<wxImage(bool direct)>& draw, int tolerance,
                        int atLeast) {
  const wxImage direct = draw(true);
  for (int time : {1, 2}) {
    const auto [largest, over] = difference(draw(false), direct, tolerance);
    EXPECT_EQ(over, 0) << what << ", time " << time << ": largest difference " << largest;
  }
  int drawn = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      drawn += direct.GetRed(x, y) != direct.GetRed(0, 0) || direct.GetGreen(x, y) != direct.GetGreen(0, 0) ||
               direct.GetBlue(x, y) != direct.GetBlue(0, 0);
  EXPECT_GE(drawn, atLeast) << what << ": the device drew nothing";
}

// Shapes, sizes and colours of the trace choosers' tables, the water-activity
// window's own (circle, size 1, width 1) first.
const Style kStyles[] = {
    {MarkerShape::circle, 1, "blue", "", 1},
    {MarkerShape::circle, 3, "red", "yellow", 1},
    {MarkerShape::circle, 2, "navy", "", 1, BrushStyle::Transparent},
    {MarkerShape::circle, 6, "light magenta", "", 3},
    {MarkerShape::square, 2, "dark olive green", "", 1},
    {MarkerShape::triangle, 2, "maroon", "", 1},
    {MarkerShape::triangle_down, 4, "turquoise", "purple", 2},
    {MarkerShape::cross, 2, "black", "", 2},
    {MarkerShape::plus, 3, "lime green", "", 1},
    {MarkerShape::dot, 1, "red", "", 1},
};

}  // namespace

TEST(MarkerStamp, StampsShowWhatThePathsDrawOnTheImageAndOnALayer) {
  const std::vector<Point> pts = apart();
  for (bool layer : {false, true})
    for (const Style& style : kStyles) {
      const std::string what = nameOf(style) + (layer ? " on a layer" : " on the image");
      bool stamped = false;
      const wxImage stamps = drawn<WxPlotDC>(style, pts, layer, &stamped);
      const wxImage paths = drawn<PathDC>(style, pts, layer);
      EXPECT_TRUE(stamped) << what;
      // Apart, each marker is the path's picture, cut at the clip like the path.
      const auto [largest, over] = difference(stamps, paths, kAntialias);
      EXPECT_EQ(over, 0) << what << ": largest difference " << largest;
      EXPECT_EQ(touchedOnlyIn(stamps, paths), 0) << what;
      EXPECT_EQ(touchedOnlyIn(paths, stamps), 0) << what;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (!kClip.contains(x, y) && touched(stamps, x, y)) {
            ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") outside the clip";
            y = kH;
            break;
          }
    }
}

TEST(MarkerStamp, CrowdedMarkersCoverThePixelsThePathsCover) {
  const std::vector<Point> pts = crowded();
  for (const Style& style : kStyles) {
    const std::string what = nameOf(style);
    const wxImage stamps = drawn<WxPlotDC>(style, pts, false);
    const wxImage paths = drawn<PathDC>(style, pts, false);
    EXPECT_EQ(touchedOnlyIn(stamps, paths), 0) << what;
    EXPECT_EQ(touchedOnlyIn(paths, stamps), 0) << what;
    // Where markers overlap, a stamp goes over the ones before it whole, as
    // markers drawn one at a time do; the batched paths fill a few markers as
    // one shape (the even-odd rule leaves holes where they overlap) before
    // stroking them, so only the pixels covered are theirs.
    const auto [largest, over] = difference(stamps, drawn<OneByOneDC>(style, pts, false), kAntialias);
    EXPECT_EQ(over, 0) << what << ": largest difference " << largest;
  }
}

TEST(MarkerStamp, DevicesWithoutAnImageInMemoryKeepPaths) {
  // A scaled device (a print preview's page) has no whole-pixel image to stamp on.
  wxBitmap bitmap(kW, kH);
  wxMemoryDC memory(bitmap);
  memory.SetUserScale(2.5, 2.5);
  WxPlotDC dc(memory, nullptr);
  dc.SetPen(Pen{"blue", 1});
  dc.SetBrush(Brush{"blue"});
  EXPECT_FALSE(dc.stampsMarkers(MarkerShape::circle, 1));
  memory.SetUserScale(1, 1);
  EXPECT_TRUE(dc.stampsMarkers(MarkerShape::circle, 1));
}

TEST(MarkerStamp, LegendCheckBoxesShowWhatTheNativeRendererDraws) {
  // Each look is drawn once by the renderer and stamped after: on the chart's
  // white, on a coloured background, partly outside a clip, in both states, the
  // same box as the renderer paints straight onto the image.
  auto* frame = new wxFrame(nullptr, wxID_ANY, "check boxes");
  struct Case {
    const char* what;
    const char* background;
    IntRect box;
    std::optional<IntRect> clip;
  };
  const Case cases[] = {
      {"on white", "white", {10, 25, 12, 12}, std::nullopt},
      {"on a coloured chart", "light blue", {265, 38, 12, 12}, std::nullopt},
      {"cut by the clip", "white", {15, 15, 12, 12}, kClip},
      {"a larger box", "white", {100, 100, 20, 18}, std::nullopt},
  };
  for (const Case& c : cases)
    for (bool checked : {true, false}) {
      const std::string what = std::string(c.what) + (checked ? ", checked" : ", not checked");
      auto draw = [&](bool direct) {
        wxBitmap bitmap(kW, kH);
        {
          wxMemoryDC memory(bitmap);
          WxPlotDC dc(memory, frame);
          dc.Clear(c.background);
          if (c.clip) dc.SetClippingRegion(*c.clip);
          if (direct) {
            if (c.clip) memory.SetClippingRegion(c.clip->x, c.clip->y, c.clip->width, c.clip->height);
            wxRendererNative::Get().DrawCheckBox(frame, memory, wxRect(c.box.x, c.box.y, c.box.width, c.box.height),
                                                 checked ? int(wxCONTROL_CHECKED) : 0);
          } else {
            dc.DrawCheckBox(c.box, checked);
          }
        }
        return bitmap.ConvertToImage();
      };
      expectSameAsDevice(what, draw, 2, 21);
    }
  frame->Destroy();
}

TEST(MarkerStamp, DottedLinesShowWhatTheDeviceDrawsForThem) {
  // Stamped from the picture of one line of their length and direction: across
  // and down, backwards, short and long, wide, slanted, partly off the image and
  // cut by a clip, each the same as the line the device strokes on the image.
  struct Case {
    const char* what;
    IntPoint from, to;
    int width;
    const char* colour;
    std::optional<IntRect> clip;
  };
  const Case cases[] = {
      {"across", {30, 40}, {290, 40}, 1, "light grey", std::nullopt},
      {"down", {61, 20}, {61, 271}, 1, "light grey", std::nullopt},
      {"backwards and up", {300, 250}, {300, 103}, 1, "grey", std::nullopt},
      {"a dot or two", {100, 100}, {103, 100}, 1, "black", std::nullopt},
      {"one pixel long", {120, 100}, {120, 101}, 1, "black", std::nullopt},
      {"wide", {40, 200}, {250, 200}, 3, "navy", std::nullopt},
      {"slanted", {50, 60}, {170, 140}, 1, "red", std::nullopt},
      {"off the image", {-40, 150}, {kW + 30, 150}, 1, "black", std::nullopt},
      {"cut by the clip", {5, 120}, {kW - 5, 120}, 1, "black", kClip},
  };
  for (const Case& c : cases) {
    const Pen pen{c.colour, c.width, PenStyle::Dot};
    auto draw = [&](bool direct) {
      wxBitmap bitmap(kW, kH);
      {
        wxMemoryDC memory(bitmap);
        WxPlotDC dc(memory, nullptr);
        dc.Clear("white");
        dc.SetPen(pen);
        if (direct) {
          if (c.clip) memory.SetClippingRegion(c.clip->x, c.clip->y, c.clip->width, c.clip->height);
          memory.SetPen(WxPlotDC::toWxPen(pen));
          memory.DrawLine(c.from.x, c.from.y, c.to.x, c.to.y);
        } else {
          if (c.clip) dc.SetClippingRegion(*c.clip);
          dc.DrawLine(c.from.x, c.from.y, c.to.x, c.to.y);
        }
      }
      return bitmap.ConvertToImage();
    };
    expectSameAsDevice(c.what, draw, 1, 1);
  }
}

TEST(MarkerStamp, LabelsShowWhatTheDeviceDrawsForThem) {
  // The screen chart's labels are stamped from a picture of each text drawn once:
  // upright and turned, in colours, bold and larger, over an opaque background,
  // on several lines, cut by a clip and off the image, each the same as the text
  // the device draws on the image.
  auto* frame = new wxFrame(nullptr, wxID_ANY, "labels");
  struct Case {
    const char* what;
    const char* text;
    IntPoint at;
    std::optional<double> angle;
    Font font;
    const char* colour;
    const char* chart;  ///< the chart's background
    const char* background = "";  ///< an opaque background behind the text, or ""
    std::optional<IntRect> clip = std::nullopt;
  };
  const Case cases[] = {
      {"a tick label", "0.525", {40, 250}, std::nullopt, {8, false}, "black", "white"},
      {"a title, bold and larger", "Water Activity (aw)", {60, 10}, std::nullopt, {12, true}, "black", "white"},
      {"an axis title, turned", "Temperature (°C)", {12, 220}, 90.0, {9, false}, "blue", "white"},
      {"turned the other way", "Cumulative Time (hr)", {400, 40}, -90.0, {9, false}, "dark green", "white"},
      {"slanted", "12/17/2026 09:30", {150, 200}, 30.0, {8, false}, "black", "white"},
      {"in a colour on a coloured chart", "Sensor 2", {200, 120}, std::nullopt, {10, false}, "red", "light blue"},
      {"over an opaque background", "n = 8505", {220, 160}, std::nullopt, {8, false}, "white", "white", "navy"},
      {"two lines", "first\nsecond", {300, 200}, std::nullopt, {8, false}, "black", "white"},
      {"cut by the clip", "0.500", {8, 15}, std::nullopt, {10, false}, "black", "white", "", kClip},
      {"partly off the image", "1000.0", {kW - 12, kH - 6}, std::nullopt, {10, false}, "black", "white"},
  };
  for (const Case& c : cases) {
    auto draw = [&](bool direct) {
      wxBitmap bitmap(kW, kH);
      {
        wxMemoryDC memory(bitmap);
        WxPlotDC dc(memory, frame);
        dc.Clear(c.chart);
        dc.SetFont(c.font);
        dc.SetTextForeground(c.colour);
        dc.SetTextBackground(*c.background ? c.background : "white", *c.background != '\0');
        if (c.clip) dc.SetClippingRegion(*c.clip);
        if (direct) {
          const wxString text = wxString::FromUTF8(c.text);
          if (c.angle)
            memory.DrawRotatedText(text, c.at.x, c.at.y, *c.angle);
          else
            memory.DrawText(text, c.at.x, c.at.y);
        } else if (c.angle) {
          dc.DrawRotatedText(c.text, c.at.x, c.at.y, *c.angle);
        } else {
          dc.DrawText(c.text, c.at.x, c.at.y);
        }
      }
      return bitmap.ConvertToImage();
    };
    expectSameAsDevice(c.what, draw, 1, 11);
  }
  frame->Destroy();
}

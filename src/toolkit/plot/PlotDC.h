#pragma once
// The one drawing interface of the chart. Layout and range arithmetic never touch
// a device: they draw through PlotDC, which the screen implements over a wxDC and
// the tests implement by recording every call (RecordingDC).
#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellkit::plot {

/// A position in pixels or in data units.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct IntPoint {
  int x = 0;
  int y = 0;
  bool operator==(const IntPoint&) const = default;
};

struct IntRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const IntRect&) const = default;
  bool contains(double px, double py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

struct TextSize {
  int width = 0;
  int height = 0;
  bool operator==(const TextSize&) const = default;
};

/// A line segment in pixels.
struct Segment {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const Segment&) const = default;
};

enum class PenStyle { Solid, Dot, Transparent };
enum class BrushStyle { Solid, Transparent };

/// Colours are colour-database names ("black", "light grey") or "#RRGGBB".
struct Pen {
  std::string colour = "black";
  int width = 1;
  PenStyle style = PenStyle::Solid;
  bool buttCap = false;
  bool operator==(const Pen&) const = default;
  auto operator<=>(const Pen&) const = default;  ///< an order, for keys of pictures kept per pen
};

struct Brush {
  std::string colour = "white";
  BrushStyle style = BrushStyle::Solid;
  int alpha = 255;  ///< 0 (clear) to 255 (opaque)
  bool operator==(const Brush&) const = default;
  auto operator<=>(const Brush&) const = default;
};

struct Font {
  int pointSize = 10;
  bool bold = false;
  bool operator==(const Font&) const = default;
};

enum class MarkerShape { circle, dot, square, triangle, triangle_down, cross, plus };

/// Marker geometry of one point, s = size × printer scale, from the point's whole-pixel position.
IntRect markerSquare(IntPoint centre, double s);
std::array<IntPoint, 3> markerTriangle(IntPoint centre, double s, bool pointingDown);

/// The segments of one polyline with its pen, as the line batch collects them.
struct LineBatchEntry {
  Pen pen;
  std::vector<Point> points;
};

/// One rectangle of the rectangle batch (bars), with its pen and brush.
struct RectBatchEntry {
  Pen pen;
  Brush brush;
  IntRect rect;
};

class PlotDC {
 public:
  virtual ~PlotDC() = default;

  /// Fills the whole target with the colour and forgets the line batch.
  virtual void Clear(const std::string& background) = 0;
  virtual void SetPen(const Pen& pen) = 0;
  virtual void SetBrush(const Brush& brush) = 0;
  virtual void SetFont(const Font& font) = 0;
  virtual void SetTextForeground(const std::string& colour) = 0;
  /// Opaque text paints the background colour behind each text.
  virtual void SetTextBackground(const std::string& colour, bool opaque) = 0;
  /// Extent of a text in the current font.
  virtual TextSize GetTextExtent(std::string_view text) = 0;

  virtual void DrawText(std::string_view text, int x, int y) = 0;
  /// Text turned counter-clockwise by `angle` degrees about (x, y).
  virtual void DrawRotatedText(std::string_view text, int x, int y, double angle) = 0;
  virtual void DrawLine(int x1, int y1, int x2, int y2) = 0;
  virtual void DrawRectangle(int x, int y, int width, int height) = 0;
  virtual void DrawCircle(int x, int y, int radius) = 0;
  /// A native check box (the legend's visibility boxes).
  virtual void DrawCheckBox(const IntRect& box, bool checked) = 0;

  /// Marker batches: every shape with the current pen and brush, in one call.
  virtual void DrawEllipseList(const std::vector<IntRect>& boxes) = 0;
  virtual void DrawRectangleList(const std::vector<IntRect>& boxes) = 0;
  virtual void DrawPolygonList(const std::vector<std::array<IntPoint, 3>>& triangles) = 0;
  virtual void DrawSegmentList(const std::vector<std::array<IntPoint, 2>>& segments) = 0;
  virtual void DrawPointList(const std::vector<IntPoint>& points) = 0;
  /// A marker of the shape at each centre with the current pen and brush, s =
  /// size × printer scale. Here each marker is its vector shape, drawn through the
  /// batch calls above in one call per shape; a raster target overrides this to
  /// stamp one picture of the marker instead.
  virtual void DrawMarkers(MarkerShape shape, double s, const std::vector<IntPoint>& centres);

  /// All line segments of a draw, one pen per entry, in one call.
  virtual void DrawLineBatch(const std::vector<LineBatchEntry>& batch) = 0;
  /// All rectangles of a draw, each with its pen and brush.
  virtual void DrawRectangleBatch(const std::vector<RectBatchEntry>& batch) {
    for (const RectBatchEntry& e : batch) {
      SetPen(e.pen);
      SetBrush(e.brush);
      DrawRectangle(e.rect.x, e.rect.y, e.rect.width, e.rect.height);
    }
  }

  virtual void SetClippingRegion(const IntRect& clip) = 0;
  virtual void DestroyClippingRegion() = 0;
  /// The clip in force, if any.
  virtual std::optional<IntRect> GetClip() const = 0;

  /// The polylines and rectangles that the chart collects during a draw and
  /// draws at the end.
  std::vector<LineBatchEntry> lineBatch;
  std::vector<RectBatchEntry> rectBatch;
};

}  // namespace vellkit::plot

#pragma once
// A drawing target that records every call with the pen, brush, font and text
// colour in force, for checking what a chart draws without a display. Text is
// measured by a fixed rule unless a measure is given.
#include <functional>
#include <string>
#include <vector>

#include "toolkit/plot/PlotDC.h"

namespace vellkit::plot {

class RecordingDC : public PlotDC {
 public:
  using Measure = std::function<TextSize(std::string_view text, const Font& font)>;

  struct Call {
    std::string op;            ///< "Clear", "DrawText", "DrawEllipseList", ...
    std::vector<double> args;  ///< coordinates of single shapes
    std::string text;          ///< texts; the colour of Clear
    Pen pen;
    Brush brush;
    Font font;
    std::string textColour;
    std::vector<IntRect> rects;
    std::vector<std::array<IntPoint, 3>> triangles;
    std::vector<std::array<IntPoint, 2>> segments;
    std::vector<IntPoint> points;
    std::vector<LineBatchEntry> batch;
  };

  /// Width 6 px per character and height 13 px at 10 pt, in proportion to the size.
  static TextSize fixedMeasure(std::string_view text, const Font& font);

  explicit RecordingDC(Measure measure = fixedMeasure) : measure_(std::move(measure)) {}

  void Clear(const std::string& background) override;
  void SetPen(const Pen& pen) override { pen_ = pen; }
  void SetBrush(const Brush& brush) override { brush_ = brush; }
  void SetFont(const Font& font) override { font_ = font; }
  void SetTextForeground(const std::string& colour) override { textColour_ = colour; }
  void SetTextBackground(const std::string&, bool) override {}
  TextSize GetTextExtent(std::string_view text) override { return measure_(text, font_); }
  void DrawText(std::string_view text, int x, int y) override;
  void DrawRotatedText(std::string_view text, int x, int y, double angle) override;
  void DrawLine(int x1, int y1, int x2, int y2) override;
  void DrawRectangle(int x, int y, int width, int height) override;
  void DrawCircle(int x, int y, int radius) override;
  void DrawCheckBox(const IntRect& box, bool checked) override;
  void DrawEllipseList(const std::vector<IntRect>& boxes) override;
  void DrawRectangleList(const std::vector<IntRect>& boxes) override;
  void DrawPolygonList(const std::vector<std::array<IntPoint, 3>>& triangles) override;
  void DrawSegmentList(const std::vector<std::array<IntPoint, 2>>& segments) override;
  void DrawPointList(const std::vector<IntPoint>& points) override;
  void DrawLineBatch(const std::vector<LineBatchEntry>& batch) override;
  void SetClippingRegion(const IntRect& clip) override;
  void DestroyClippingRegion() override;
  std::optional<IntRect> GetClip() const override { return clip_; }

  const std::vector<Call>& calls() const { return calls_; }
  /// The calls of one operation, in order.
  std::vector<Call> callsOf(std::string_view op) const;
  /// Every text drawn (plain and rotated), in order.
  std::vector<std::string> texts() const;
  void reset() { calls_.clear(); }

 private:
  Call& record(std::string op);
  Measure measure_;
  Pen pen_;
  Brush brush_;
  Font font_;
  std::string textColour_ = "black";
  std::optional<IntRect> clip_;
  std::vector<Call> calls_;
};

}  // namespace vellkit::plot

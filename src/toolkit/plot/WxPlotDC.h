#pragma once
// The chart's drawing interface over a wxDC. Line batches go to the device's
// graphics context as one path per batch, so a draw costs one device call per
// series rather than one per point. Markers on an image in memory are stamps of
// one picture per marker style, made once with the same path and kept; on other
// devices (printers) they stay paths. The screen chart's labels are stamped
// from a picture of each text in the same way.
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/font.h>

#include "toolkit/plot/PlotDC.h"

class wxWindow;

namespace vellkit::plot {

/// The colour of a name ("light grey") or "#RRGGBB"; black for a name the colour
/// database does not know (such as "automatic").
wxColour toWxColour(const std::string& name);

class WxPlotDC : public PlotDC {
 public:
  /// `window` is the window whose look the native check boxes take.
  WxPlotDC(wxDC& dc, wxWindow* window);

  void Clear(const std::string& background) override;
  void SetPen(const Pen& pen) override;
  void SetBrush(const Brush& brush) override;
  void SetFont(const Font& font) override;
  void SetTextForeground(const std::string& colour) override;
  void SetTextBackground(const std::string& colour, bool opaque) override;
  TextSize GetTextExtent(std::string_view text) override;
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
  /// Stamps the style's picture at each centre where the device is an image in
  /// memory drawn without scaling; the paths of PlotDC elsewhere.
  void DrawMarkers(MarkerShape shape, double s, const std::vector<IntPoint>& centres) override;
  /// Whether DrawMarkers stamps markers of the shape and size (and the current
  /// pen and brush) on this device as it is now.
  bool stampsMarkers(MarkerShape shape, double s);
  void DrawLineBatch(const std::vector<LineBatchEntry>& batch) override;
  void SetClippingRegion(const IntRect& clip) override;
  void DestroyClippingRegion() override;
  std::optional<IntRect> GetClip() const override { return clip_; }

  /// The wx pen and font of our descriptions (cached per description).
  static wxPen toWxPen(const Pen& pen);
  static const wxFont& toWxFont(const Font& font);

 private:
  /// Stamps the label's picture where the device is the screen chart's image in
  /// memory; false where it is to be drawn as text.
  bool stampText(std::string_view text, int x, int y, std::optional<double> angle);
  /// The screen's text settings, read once a draw: kept texts' sizes and
  /// pictures are those of the settings they were made under.
  const std::string& textLook();

  wxDC& dc_;
  wxWindow* window_;
  Pen pen_;
  Brush brush_;
  std::optional<Font> font_;  ///< the font set through SetFont, if any
  std::optional<IntRect> clip_;
  std::optional<std::string> textLook_;
};

}  // namespace vellkit::plot

#include "toolkit/plot/WxPlotDC.h"

#include <algorithm>

#include <wx/graphics.h>
#include <wx/renderer.h>
#include <wx/window.h>

#include "toolkit/gui/WxText.h"

namespace vellkit::plot {

wxColour toWxColour(const std::string& name) {
  static std::map<std::string, wxColour> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  wxColour c;
  if (!name.empty() && name[0] == '#')
    c = wxColour(toWx(name));
  else
    c = wxTheColourDatabase->Find(toWx(name));
  if (!c.IsOk()) c = *wxBLACK;
  cache.emplace(name, c);
  return c;
}

wxPen WxPlotDC::toWxPen(const Pen& p) {
  wxPenStyle style = p.style == PenStyle::Dot ? wxPENSTYLE_DOT
                     : p.style == PenStyle::Transparent ? wxPENSTYLE_TRANSPARENT
                                                        : wxPENSTYLE_SOLID;
  wxPen pen(toWxColour(p.colour), p.width, style);
  if (p.buttCap) pen.SetCap(wxCAP_BUTT);
  return pen;
}

const wxFont& WxPlotDC::toWxFont(const Font& f) {
  static std::map<std::pair<int, bool>, wxFont> cache;
  auto key = std::make_pair(f.pointSize, f.bold);
  auto it = cache.find(key);
  if (it == cache.end())
    it = cache.emplace(key, wxFont(wxFontInfo(f.pointSize).Family(wxFONTFAMILY_SWISS).Bold(f.bold))).first;
  return it->second;
}

WxPlotDC::WxPlotDC(wxDC& dc, wxWindow* window) : dc_(dc), window_(window) {}

void WxPlotDC::Clear(const std::string& background) {
  dc_.SetBackground(wxBrush(toWxColour(background)));
  dc_.Clear();
  lineBatch.clear();
}

void WxPlotDC::SetPen(const Pen& pen) {
  pen_ = pen;
  dc_.SetPen(toWxPen(pen));
}

void WxPlotDC::SetBrush(const Brush& brush) {
  brush_ = brush;
  dc_.SetBrush(brush.style == BrushStyle::Transparent ? *wxTRANSPARENT_BRUSH : wxBrush(toWxColour(brush.colour)));
}

void WxPlotDC::SetFont(const Font& font) { dc_.SetFont(toWxFont(font)); }
void WxPlotDC::SetTextForeground(const std::string& colour) { dc_.SetTextForeground(toWxColour(colour)); }

void WxPlotDC::SetTextBackground(const std::string& colour, bool opaque) {
  dc_.SetTextBackground(toWxColour(colour));
  dc_.SetBackgroundMode(opaque ? wxBRUSHSTYLE_SOLID : wxBRUSHSTYLE_TRANSPARENT);
}

TextSize WxPlotDC::GetTextExtent(std::string_view text) {
  wxSize s = dc_.GetTextExtent(toWx(text));
  return TextSize{s.x, s.y};
}

void WxPlotDC::DrawText(std::string_view text, int x, int y) { dc_.DrawText(toWx(text), x, y); }
void WxPlotDC::DrawRotatedText(std::string_view text, int x, int y, double angle) {
  dc_.DrawRotatedText(toWx(text), x, y, angle);
}
void WxPlotDC::DrawLine(int x1, int y1, int x2, int y2) { dc_.DrawLine(x1, y1, x2, y2); }
void WxPlotDC::DrawRectangle(int x, int y, int w, int h) { dc_.DrawRectangle(x, y, w, h); }
void WxPlotDC::DrawCircle(int x, int y, int r) { dc_.DrawCircle(x, y, r); }

void WxPlotDC::DrawCheckBox(const IntRect& box, bool checked) {
  if (window_)
    wxRendererNative::Get().DrawCheckBox(window_, dc_, wxRect(box.x, box.y, box.width, box.height),
                                         checked ? int(wxCONTROL_CHECKED) : 0);
}

namespace {

/// The device's graphics context with our pen and brush, or nullptr.
wxGraphicsContext* contextOf(wxDC& dc) {
  wxGraphicsContext* gc = dc.GetGraphicsContext();
  if (gc) {
    gc->SetPen(dc.GetPen());
    gc->SetBrush(dc.GetBrush());
  }
  return gc;
}

}  // namespace

/// Boxes as one path on the graphics context, or one device call each without one.
template <typename AddToPath, typename DrawOne>
void drawBoxes(wxDC& dc, const std::vector<IntRect>& boxes, AddToPath add, DrawOne one) {
  if (wxGraphicsContext* gc = contextOf(dc)) {
    // Paths of a few shapes each: one huge path costs cairo far more to fill than
    // the same shapes in small groups (measured in bench_plot).
    constexpr std::size_t kGroup = 8;
    for (std::size_t i = 0; i < boxes.size(); i += kGroup) {
      wxGraphicsPath path = gc->CreatePath();
      for (std::size_t k = i; k < std::min(boxes.size(), i + kGroup); ++k) add(path, boxes[k]);
      gc->DrawPath(path);
    }
    return;
  }
  for (const IntRect& b : boxes) one(b);
}

void WxPlotDC::DrawEllipseList(const std::vector<IntRect>& boxes) {
  drawBoxes(
      dc_, boxes, [](wxGraphicsPath& p, const IntRect& b) { p.AddEllipse(b.x, b.y, b.width, b.height); },
      [this](const IntRect& b) { dc_.DrawEllipse(b.x, b.y, b.width, b.height); });
}

void WxPlotDC::DrawRectangleList(const std::vector<IntRect>& boxes) {
  drawBoxes(
      dc_, boxes, [](wxGraphicsPath& p, const IntRect& b) { p.AddRectangle(b.x, b.y, b.width, b.height); },
      [this](const IntRect& b) { dc_.DrawRectangle(b.x, b.y, b.width, b.height); });
}

void WxPlotDC::DrawPolygonList(const std::vector<std::array<IntPoint, 3>>& triangles) {
  if (wxGraphicsContext* gc = contextOf(dc_)) {
    wxGraphicsPath path = gc->CreatePath();
    for (const auto& t : triangles) {
      path.MoveToPoint(t[0].x, t[0].y);
      path.AddLineToPoint(t[1].x, t[1].y);
      path.AddLineToPoint(t[2].x, t[2].y);
      path.CloseSubpath();
    }
    gc->DrawPath(path);
    return;
  }
  for (const auto& t : triangles) {
    wxPoint pts[3] = {{t[0].x, t[0].y}, {t[1].x, t[1].y}, {t[2].x, t[2].y}};
    dc_.DrawPolygon(3, pts);
  }
}

void WxPlotDC::DrawSegmentList(const std::vector<std::array<IntPoint, 2>>& segments) {
  if (wxGraphicsContext* gc = contextOf(dc_)) {
    wxGraphicsPath path = gc->CreatePath();
    for (const auto& s : segments) {
      path.MoveToPoint(s[0].x, s[0].y);
      path.AddLineToPoint(s[1].x, s[1].y);
    }
    gc->StrokePath(path);
    return;
  }
  for (const auto& s : segments) dc_.DrawLine(s[0].x, s[0].y, s[1].x, s[1].y);
}

void WxPlotDC::DrawPointList(const std::vector<IntPoint>& points) {
  for (const IntPoint& p : points) dc_.DrawPoint(p.x, p.y);
}

void WxPlotDC::DrawLineBatch(const std::vector<LineBatchEntry>& batch) {
  wxGraphicsContext* gc = dc_.GetGraphicsContext();
  for (const LineBatchEntry& e : batch) {
    if (e.points.size() < 2) continue;
    if (gc) {
      gc->SetPen(toWxPen(e.pen));
      wxGraphicsPath path = gc->CreatePath();
      path.MoveToPoint(e.points[0].x, e.points[0].y);
      for (std::size_t i = 1; i < e.points.size(); ++i) path.AddLineToPoint(e.points[i].x, e.points[i].y);
      gc->StrokePath(path);
    } else {
      dc_.SetPen(toWxPen(e.pen));
      for (std::size_t i = 1; i < e.points.size(); ++i)
        dc_.DrawLine(wxRound(e.points[i - 1].x), wxRound(e.points[i - 1].y), wxRound(e.points[i].x),
                     wxRound(e.points[i].y));
    }
  }
  dc_.SetPen(toWxPen(pen_));
}

void WxPlotDC::SetClippingRegion(const IntRect& clip) {
  clip_ = clip;
  dc_.SetClippingRegion(clip.x, clip.y, clip.width, clip.height);
}

void WxPlotDC::DestroyClippingRegion() {
  clip_.reset();
  dc_.DestroyClippingRegion();
}

}  // namespace vellkit::plot

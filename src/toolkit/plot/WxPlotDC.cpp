#include "toolkit/plot/WxPlotDC.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>

#include <cairo.h>
#include <gtk/gtk.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/renderer.h>
#include <wx/window.h>

#include "toolkit/plot/PixelOver.h"
#include "toolkit/widgets/WxText.h"

namespace vellkit::plot {

namespace {

/// The value kept in `cache` for `key`, made by `make` the first time it is asked
/// for. A full cache starts again: what a chart uses now comes back at once.
template <typename Cache, typename Make>
const typename Cache::mapped_type& keptIn(Cache& cache, const typename Cache::key_type& key, std::size_t limit,
                                          Make make) {
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() >= limit) cache.clear();
  return cache.emplace(key, make()).first->second;
}

/// The screen's settings that change how a text is drawn and how much room it
/// takes: its resolution, antialiasing, hinting and subpixel order.
std::string screenTextLook() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return {};
  gint dpi = 0, antialias = 0, hinting = 0;
  gchar* hintstyle = nullptr;
  gchar* rgba = nullptr;
  g_object_get(settings, "gtk-xft-dpi", &dpi, "gtk-xft-antialias", &antialias, "gtk-xft-hinting", &hinting,
               "gtk-xft-hintstyle", &hintstyle, "gtk-xft-rgba", &rgba, nullptr);
  std::string look = std::to_string(dpi) + " " + std::to_string(antialias) + " " + std::to_string(hinting) + " " +
                     (hintstyle ? hintstyle : "") + " " + (rgba ? rgba : "");
  g_free(hintstyle);
  g_free(rgba);
  return look;
}

}  // namespace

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
  if (brush.style == BrushStyle::Transparent) {
    dc_.SetBrush(*wxTRANSPARENT_BRUSH);
    return;
  }
  // The brush keeps its alpha: the screen's cairo context blends a translucent
  // fill (target bands) as the PDF page does.
  const wxColour c = toWxColour(brush.colour);
  const auto alpha = static_cast<unsigned char>(std::clamp(brush.alpha, 0, 255));
  dc_.SetBrush(wxBrush(wxColour(c.Red(), c.Green(), c.Blue(), alpha)));
}

void WxPlotDC::SetFont(const Font& font) {
  font_ = font;
  dc_.SetFont(toWxFont(font));
}
void WxPlotDC::SetTextForeground(const std::string& colour) { dc_.SetTextForeground(toWxColour(colour)); }

void WxPlotDC::SetTextBackground(const std::string& colour, bool opaque) {
  dc_.SetTextBackground(toWxColour(colour));
  dc_.SetBackgroundMode(opaque ? wxBRUSHSTYLE_SOLID : wxBRUSHSTYLE_TRANSPARENT);
}

TextSize WxPlotDC::GetTextExtent(std::string_view text) {
  // A chart lays out its labels' texts twice or more a draw, and much the same
  // texts each draw: on the screen their extents are measured once (a printer's
  // device measures at its own resolution, each time).
  if (!window_ || !font_) {
    const wxSize s = dc_.GetTextExtent(toWx(text));
    return TextSize{s.x, s.y};
  }
  using ExtentKey = std::tuple<std::string, int, bool, double, std::string>;
  static std::map<ExtentKey, TextSize> cache;
  // The labels of many ranges; a chart's few dozen come back.
  return keptIn(cache,
                ExtentKey{std::string(text), font_->pointSize, font_->bold, window_->GetContentScaleFactor(), textLook()},
                2048, [&] {
                  const wxSize s = dc_.GetTextExtent(toWx(text));
                  return TextSize{s.x, s.y};
                });
}

void WxPlotDC::DrawText(std::string_view text, int x, int y) {
  if (!stampText(text, x, y, std::nullopt)) dc_.DrawText(toWx(text), x, y);
}
void WxPlotDC::DrawRotatedText(std::string_view text, int x, int y, double angle) {
  if (!stampText(text, x, y, angle)) dc_.DrawRotatedText(toWx(text), x, y, angle);
}
void WxPlotDC::DrawRectangle(int x, int y, int w, int h) { dc_.DrawRectangle(x, y, w, h); }
void WxPlotDC::DrawCircle(int x, int y, int r) { dc_.DrawCircle(x, y, r); }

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

namespace {

/// The pixels of a graphics context's image in memory, where it draws onto one
/// with whole-pixel translation only: cairo's 32-bit rows, premultiplied.
struct Raster {
  cairo_surface_t* surface = nullptr;
  unsigned char* data = nullptr;
  int stride = 0, width = 0, height = 0;
  IntPoint offset;  ///< device pixel of user (0, 0)
  bool alpha = false;

  std::uint32_t* row(int y) const {
    return reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
  }
};

bool whole(double v) { return v == std::floor(v) && std::abs(v) < 1e7; }

std::optional<Raster> rasterOf(wxGraphicsContext& gc) {
  auto* cr = static_cast<cairo_t*>(gc.GetNativeContext());
  if (!cr || gc.GetCompositionMode() != wxCOMPOSITION_OVER) return std::nullopt;
  cairo_surface_t* surface = cairo_get_target(cr);
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return std::nullopt;
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return std::nullopt;
  double scaleX = 0, scaleY = 0, deviceX = 0, deviceY = 0;
  cairo_surface_get_device_scale(surface, &scaleX, &scaleY);
  cairo_surface_get_device_offset(surface, &deviceX, &deviceY);
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (scaleX != 1 || scaleY != 1 || m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0) return std::nullopt;
  const double ox = m.x0 + deviceX, oy = m.y0 + deviceY;
  if (!whole(ox) || !whole(oy)) return std::nullopt;
  cairo_surface_flush(surface);
  Raster r;
  r.surface = surface;
  r.data = cairo_image_surface_get_data(surface);
  r.stride = cairo_image_surface_get_stride(surface);
  r.width = cairo_image_surface_get_width(surface);
  r.height = cairo_image_surface_get_height(surface);
  r.offset = IntPoint{static_cast<int>(ox), static_cast<int>(oy)};
  r.alpha = format == CAIRO_FORMAT_ARGB32;
  if (!r.data) return std::nullopt;
  return r;
}

/// The device pixels the context's clip lets through, as rectangles, or nothing
/// when the clip is not made of whole pixels.
std::optional<std::vector<IntRect>> clipOf(wxGraphicsContext& gc, const Raster& r, bool clipSet) {
  auto* cr = static_cast<cairo_t*>(gc.GetNativeContext());
  const IntRect all{0, 0, r.width, r.height};
  auto onImage = [&](IntRect c) {
    const int x0 = std::max(c.x, 0), y0 = std::max(c.y, 0);
    const int x1 = std::min(c.x + c.width, r.width), y1 = std::min(c.y + c.height, r.height);
    return IntRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  };
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  std::optional<std::vector<IntRect>> out;
  if (list->status == CAIRO_STATUS_SUCCESS) {
    out.emplace();
    for (int i = 0; i < list->num_rectangles && out; ++i) {
      const cairo_rectangle_t& c = list->rectangles[i];
      if (!whole(c.x) || !whole(c.y) || !whole(c.width) || !whole(c.height)) {
        out.reset();
        break;
      }
      out->push_back(onImage(IntRect{static_cast<int>(c.x) + r.offset.x, static_cast<int>(c.y) + r.offset.y,
                                     static_cast<int>(c.width), static_cast<int>(c.height)}));
    }
  } else if (!clipSet) {
    // No clip of ours, and none that cairo can list: an unclipped context
    // reaches the whole image.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    if (x0 + r.offset.x <= 0 && y0 + r.offset.y <= 0 && x1 + r.offset.x >= r.width && y1 + r.offset.y >= r.height)
      out = std::vector<IntRect>{all};
  }
  cairo_rectangle_list_destroy(list);
  return out;
}

/// One marker's picture: the pixels it covers, premultiplied, each with its place
/// from the centre, and the box around them.
struct MarkerPicture {
  struct Covered {
    int dx = 0, dy = 0;
    std::uint32_t argb = 0;
  };
  std::vector<Covered> covered;
  int left = 0, top = 0, right = 0, bottom = 0;  ///< the box, inclusive, from the centre
};

using PictureKey = std::tuple<MarkerShape, double, Pen, Brush, wxAntialiasMode, bool>;

/// The pixels (premultiplied, row by row) of an image of `width` x `height`
/// filled with `fill`, once `draw` has painted onto it. Nothing where no such
/// image can be had.
template <typename Draw>
std::optional<std::vector<std::uint32_t>> pixelsDrawn(int width, int height, std::uint32_t fill, Draw draw) {
  wxBitmap bitmap(width, height, 32);
  bitmap.UseAlpha();
  wxMemoryDC memory(bitmap);
  wxGraphicsContext* gc = memory.GetGraphicsContext();
  std::optional<Raster> r = gc ? rasterOf(*gc) : std::nullopt;
  if (!r || !r->alpha || r->offset != IntPoint{0, 0}) return std::nullopt;
  for (int y = 0; y < r->height; ++y) std::fill_n(r->row(y), r->width, fill);
  cairo_surface_mark_dirty(r->surface);
  draw(memory, *gc);
  cairo_surface_flush(r->surface);
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(r->width) * static_cast<std::size_t>(r->height));
  for (int y = 0; y < r->height; ++y) pixels.insert(pixels.end(), r->row(y), r->row(y) + r->width);
  return pixels;
}

/// What `draw` paints onto a clear image of `width` x `height` pixels, as the
/// pixels it covers from `origin`. Nothing where no such image can be had.
template <typename Draw>
std::optional<MarkerPicture> pictureDrawn(int width, int height, IntPoint origin, Draw draw) {
  const std::optional<std::vector<std::uint32_t>> pixels = pixelsDrawn(width, height, 0, draw);
  if (!pixels) return std::nullopt;
  MarkerPicture p;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (const std::uint32_t argb = (*pixels)[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                               static_cast<std::size_t>(x)];
          argb >> 24) {
        const int dx = x - origin.x, dy = y - origin.y;
        p.covered.push_back({dx, dy, argb});
        p.left = std::min(p.left, dx);
        p.top = std::min(p.top, dy);
        p.right = std::max(p.right, dx);
        p.bottom = std::max(p.bottom, dy);
      }
  return p;
}

/// The picture of a marker style, drawn once by the paths of PlotDC onto a clear
/// image with the target's antialiasing and pixel offset, so a stamp shows what
/// the path would. Nothing where no such image can be had.
std::optional<MarkerPicture> drawPicture(const PictureKey& key) {
  const auto& [shape, s, pen, brush, antialias, offset] = key;
  const int m = static_cast<int>(std::ceil(5 * s)) + pen.width + 2;
  return pictureDrawn(2 * m + 1, 2 * m + 1, IntPoint{m, m}, [&](wxMemoryDC& memory, wxGraphicsContext& gc) {
    gc.SetAntialiasMode(antialias);
    gc.EnableOffset(offset);
    WxPlotDC target(memory, nullptr);
    target.SetPen(pen);
    target.SetBrush(brush);
    target.PlotDC::DrawMarkers(shape, s, {IntPoint{m, m}});
  });
}

const std::optional<MarkerPicture>& pictureOf(const PictureKey& key) {
  static std::map<PictureKey, std::optional<MarkerPicture>> cache;
  // Styles come and go with printer scales; the chart's few stay.
  return keptIn(cache, key, 64, [&] { return drawPicture(key); });
}

/// A dotted line of a length and direction (the step from its start to its end),
/// pen, antialiasing and pixel offset. Its dots restart at the line's start, so
/// the line covers the same pixels from wherever it starts.
using LineKey = std::tuple<int, int, Pen, wxAntialiasMode, bool>;

/// The line drawn once by the device onto a clear image, from its start.
std::optional<MarkerPicture> drawLinePicture(const LineKey& key) {
  const auto& [dx, dy, pen, antialias, offset] = key;
  const int m = pen.width + 2;  // the caps and their antialiasing
  const IntPoint from{m + std::max(0, -dx), m + std::max(0, -dy)};
  return pictureDrawn(std::abs(dx) + 2 * m + 1, std::abs(dy) + 2 * m + 1, from,
                      [&](wxMemoryDC& memory, wxGraphicsContext& gc) {
                        gc.SetAntialiasMode(antialias);
                        gc.EnableOffset(offset);
                        memory.SetPen(WxPlotDC::toWxPen(pen));
                        memory.DrawLine(from.x, from.y, from.x + dx, from.y + dy);
                      });
}

const std::optional<MarkerPicture>& linePictureOf(const LineKey& key) {
  static std::map<LineKey, std::optional<MarkerPicture>> cache;
  // Lengths change with the chart's size; its few grid lines stay.
  return keptIn(cache, key, 64, [&] { return drawLinePicture(key); });
}

/// The picture over the image at each centre (in user pixels), inside the clip.
void stamp(const Raster& r, const MarkerPicture& p, const std::vector<IntPoint>& centres,
           const std::vector<IntRect>& clip) {
  // The picture as its whole box, row by row, clear where it covers nothing
  // (a clear pixel over any other leaves it as it is): a marker wholly inside
  // the clip is blended a row of four pixels at a time.
  const int boxW = p.right - p.left + 1, boxH = p.bottom - p.top + 1;
  std::vector<std::uint32_t> box(static_cast<std::size_t>(boxW) * static_cast<std::size_t>(boxH), 0);
  for (const MarkerPicture::Covered& c : p.covered)
    box[static_cast<std::size_t>(c.dy - p.top) * static_cast<std::size_t>(boxW) + static_cast<std::size_t>(c.dx - p.left)] =
        c.argb;
  for (const IntRect& c : clip) {
    if (c.width <= 0 || c.height <= 0) continue;
    for (IntPoint centre : centres) {
      const int x = centre.x + r.offset.x, y = centre.y + r.offset.y;
      if (x + p.right < c.x || x + p.left >= c.x + c.width || y + p.bottom < c.y || y + p.top >= c.y + c.height)
        continue;
      if (x + p.left >= c.x && x + p.right < c.x + c.width && y + p.top >= c.y && y + p.bottom < c.y + c.height) {
        // Wholly inside: most markers.
        const std::uint32_t* from = box.data();
        for (int row = 0; row < boxH; ++row, from += boxW)
          overRow(from, r.row(y + p.top + row) + (x + p.left), boxW);
        continue;
      }
      for (const MarkerPicture::Covered& k : p.covered)
        if (c.contains(x + k.dx, y + k.dy)) {
          std::uint32_t& dst = r.row(y + k.dy)[x + k.dx];
          dst = over(k.argb, dst);
        }
    }
  }
  cairo_surface_mark_dirty(r.surface);
}

/// The image that markers can be stamped onto, with the pixels its clip lets through.
struct StampTarget {
  wxGraphicsContext* gc;
  Raster raster;
  std::vector<IntRect> clip;
};

std::optional<StampTarget> stampTargetOf(wxDC& dc, bool clipSet) {
  wxGraphicsContext* gc = dc.GetGraphicsContext();
  std::optional<Raster> r = gc ? rasterOf(*gc) : std::nullopt;
  std::optional<std::vector<IntRect>> clip = r ? clipOf(*gc, *r, clipSet) : std::nullopt;
  if (!clip) return std::nullopt;
  return StampTarget{gc, *r, std::move(*clip)};
}

/// The picture of the style on the target, or nothing where it has none.
const MarkerPicture* pictureFor(MarkerShape shape, double s, const Pen& pen, const Brush& brush,
                                const StampTarget& t) {
  const std::optional<MarkerPicture>& p =
      pictureOf(PictureKey{shape, s, pen, brush, t.gc->GetAntialiasMode(), t.gc->OffsetEnabled()});
  return p ? &*p : nullptr;
}

/// The native renderer's check box of a size and state, in the current theme, at
/// the window's scale: the renderer makes a style context for every box it draws,
/// which costs milliseconds a box, so each look is drawn once onto a clear image
/// and the legend stamps it as markers are stamped.
using CheckBoxKey = std::tuple<int, int, bool, double, std::string>;

std::string themeName() {
  gchar* name = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-theme-name", &name, nullptr);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

std::optional<MarkerPicture> drawCheckBoxPicture(wxWindow& window, const CheckBoxKey& key) {
  const auto& [width, height, checked, scale, theme] = key;
  if (width <= 0 || height <= 0) return std::nullopt;
  // The theme's shadows and outlines may reach past the box.
  const int m = 4;
  return pictureDrawn(width + 2 * m, height + 2 * m, IntPoint{m, m}, [&](wxMemoryDC& memory, wxGraphicsContext&) {
    wxRendererNative::Get().DrawCheckBox(&window, memory, wxRect(m, m, width, height),
                                         checked ? int(wxCONTROL_CHECKED) : 0);
  });
}

const MarkerPicture* checkBoxPicture(wxWindow& window, int width, int height, bool checked) {
  static std::map<CheckBoxKey, std::optional<MarkerPicture>> cache;
  const CheckBoxKey key{width, height, checked, window.GetContentScaleFactor(), themeName()};
  // A theme or scale changed; the legend's two looks stay.
  const std::optional<MarkerPicture>& p = keptIn(cache, key, 16, [&] { return drawCheckBoxPicture(window, key); });
  return p ? &*p : nullptr;
}

/// A label: its text, font (size, bold), text and background colours and
/// background mode, its angle (none for text drawn upright as such), and the
/// target's antialiasing and pixel offset, and the screen's text settings.
using TextKey = std::tuple<std::string, int, bool, std::uint32_t, std::uint32_t, int, std::optional<double>,
                           wxAntialiasMode, bool, std::string>;

/// Draws the label as the device draws it, at `at` of `memory`.
void drawLabel(wxMemoryDC& memory, wxGraphicsContext& gc, const TextKey& key, IntPoint at) {
  const auto& [text, size, bold, foreground, background, mode, angle, antialias, offset, look] = key;
  gc.SetAntialiasMode(antialias);
  gc.EnableOffset(offset);
  memory.SetFont(WxPlotDC::toWxFont(Font{size, bold}));
  auto colour = [](std::uint32_t rgba) {
    return wxColour(static_cast<unsigned char>(rgba), static_cast<unsigned char>(rgba >> 8),
                    static_cast<unsigned char>(rgba >> 16), static_cast<unsigned char>(rgba >> 24));
  };
  memory.SetTextForeground(colour(foreground));
  memory.SetTextBackground(colour(background));
  memory.SetBackgroundMode(mode);
  if (angle)
    memory.DrawRotatedText(toWx(text), at.x, at.y, *angle);
  else
    memory.DrawText(toWx(text), at.x, at.y);
}

/// The label drawn once by the device onto a clear image, from where it is drawn.
/// A label whose picture over an opaque background is not what the device draws
/// there (text antialiased per colour channel, which one picture cannot hold) has
/// none, and is drawn as text each time.
std::optional<MarkerPicture> drawTextPicture(const TextKey& key) {
  const auto& [text, size, bold, foreground, background, mode, angle, antialias, offset, look] = key;
  wxCoord w = 0, h = 0;
  {
    wxBitmap probe(1, 1);
    wxMemoryDC measure(probe);
    measure.SetFont(WxPlotDC::toWxFont(Font{size, bold}));
    measure.GetMultiLineTextExtent(toWx(text), &w, &h);
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  // The text's box, turned either way about where it is drawn, and room for ink
  // past it (overhangs, accents, antialiasing).
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const double a = angle ? *angle * M_PI / 180 : 0;
  for (double turn : {a, -a})
    for (const auto& [cx, cy] : {std::pair{0.0, 0.0}, {double(w), 0.0}, {0.0, double(h)}, {double(w), double(h)}}) {
      const double x = cx * std::cos(turn) + cy * std::sin(turn), y = -cx * std::sin(turn) + cy * std::cos(turn);
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  const int m = 2 + static_cast<int>(h) / 2;
  const IntPoint from{m - static_cast<int>(std::floor(x0)), m - static_cast<int>(std::floor(y0))};
  const int width = static_cast<int>(std::ceil(x1)) + from.x + m, height = static_cast<int>(std::ceil(y1)) + from.y + m;
  auto draw = [&](wxMemoryDC& memory, wxGraphicsContext& gc) { drawLabel(memory, gc, key, from); };
  std::optional<MarkerPicture> p = pictureDrawn(width, height, from, draw);
  if (!p) return std::nullopt;
  for (const std::uint32_t fill : {0xffffffffu, 0xff000000u}) {
    const std::optional<std::vector<std::uint32_t>> direct = pixelsDrawn(width, height, fill, draw);
    if (!direct) return std::nullopt;
    std::vector<std::uint32_t> stamped(direct->size(), fill);
    for (const MarkerPicture::Covered& c : p->covered) {
      std::uint32_t& dst = stamped[static_cast<std::size_t>(c.dy + from.y) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(c.dx + from.x)];
      dst = over(c.argb, dst);
    }
    for (std::size_t i = 0; i < stamped.size(); ++i)
      for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>((stamped[i] >> shift) & 0xff) - static_cast<int>(((*direct)[i] >> shift) & 0xff)) > 1)
          return std::nullopt;
  }
  return p;
}

const std::optional<MarkerPicture>& textPictureOf(const TextKey& key) {
  static std::map<TextKey, std::optional<MarkerPicture>> cache;
  // The labels of many ranges; a chart's few dozen come back.
  return keptIn(cache, key, 512, [&] { return drawTextPicture(key); });
}

}  // namespace

void WxPlotDC::DrawCheckBox(const IntRect& box, bool checked) {
  if (!window_) return;
  std::optional<StampTarget> t = stampTargetOf(dc_, clip_.has_value());
  if (const MarkerPicture* p = t ? checkBoxPicture(*window_, box.width, box.height, checked) : nullptr) {
    stamp(t->raster, *p, {IntPoint{box.x, box.y}}, t->clip);
    return;
  }
  wxRendererNative::Get().DrawCheckBox(window_, dc_, wxRect(box.x, box.y, box.width, box.height),
                                       checked ? int(wxCONTROL_CHECKED) : 0);
}

void WxPlotDC::DrawLine(int x1, int y1, int x2, int y2) {
  // A dotted line (the chart's grid) is a path of many short dashes, each of
  // which costs cairo a shape of its own: on an image in memory it is stamped
  // from the picture of the same line, drawn once.
  if (pen_.style == PenStyle::Dot)
    if (std::optional<StampTarget> t = stampTargetOf(dc_, clip_.has_value())) {
      const std::optional<MarkerPicture>& p = linePictureOf(
          LineKey{x2 - x1, y2 - y1, pen_, t->gc->GetAntialiasMode(), t->gc->OffsetEnabled()});
      if (p) {
        stamp(t->raster, *p, {IntPoint{x1, y1}}, t->clip);
        return;
      }
    }
  dc_.DrawLine(x1, y1, x2, y2);
}

const std::string& WxPlotDC::textLook() {
  if (!textLook_) textLook_ = screenTextLook();
  return *textLook_;
}

bool WxPlotDC::stampText(std::string_view text, int x, int y, std::optional<double> angle) {
  // The screen chart's labels are much the same few dozen texts each draw, and
  // each costs the device a layout and its glyphs: on an image in memory each is
  // stamped from its picture, drawn once.
  if (!window_ || !font_ || text.empty()) return false;
  std::optional<StampTarget> t = stampTargetOf(dc_, clip_.has_value());
  if (!t) return false;
  const std::optional<MarkerPicture>& p =
      textPictureOf(TextKey{std::string(text), font_->pointSize, font_->bold, dc_.GetTextForeground().GetRGBA(),
                            dc_.GetTextBackground().GetRGBA(), dc_.GetBackgroundMode(), angle,
                            t->gc->GetAntialiasMode(), t->gc->OffsetEnabled(), textLook()});
  if (!p) return false;
  stamp(t->raster, *p, {IntPoint{x, y}}, t->clip);
  return true;
}

bool WxPlotDC::stampsMarkers(MarkerShape shape, double s) {
  std::optional<StampTarget> t = stampTargetOf(dc_, clip_.has_value());
  return t && pictureFor(shape, s, pen_, brush_, *t);
}

void WxPlotDC::DrawMarkers(MarkerShape shape, double s, const std::vector<IntPoint>& centres) {
  std::optional<StampTarget> t = stampTargetOf(dc_, clip_.has_value());
  const MarkerPicture* picture = t ? pictureFor(shape, s, pen_, brush_, *t) : nullptr;
  if (!picture) return PlotDC::DrawMarkers(shape, s, centres);
  stamp(t->raster, *picture, centres, t->clip);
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

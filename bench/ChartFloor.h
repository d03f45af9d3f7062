#pragma once
// The floor of a chart's picture: plain pixel work on a cairo image in memory.
// Its pictures (a marker of a series, a label's text) are made once beforehand,
// as the chart keeps its own; a draw clears the image and blends each picture
// at its places, a row of pixels at a time, and fills the pixels of straight
// lines. What the picture holds can be a record of the chart's own draw (a
// RecordingDC's calls), so that the floor draws the same lines, texts and
// markers at the places the chart's layout gave them.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "toolkit/plot/PixelOver.h"
#include "toolkit/plot/RecordingDC.h"
#include "toolkit/plot/WxPlotDC.h"

namespace chartfloor {

using vellkit::plot::IntPoint;
using vellkit::plot::IntRect;

/// A picture in premultiplied ARGB: its whole box row by row, clear where it
/// covers nothing, the box's corner at (left, top) from the picture's anchor.
struct Picture {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint32_t> box;
};

/// What `draw` paints with cairo onto a clear w x h image, cropped to the pixels
/// it covers, anchored at (ax, ay) of the image.
template <typename Draw>
Picture drawnPicture(int w, int h, int ax, int ay, Draw draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  auto at = [&](int x, int y) { return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]; };
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (at(x, y) >> 24) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  Picture p;
  if (x1 >= 0) {
    p.left = x0 - ax;
    p.top = y0 - ay;
    p.width = x1 - x0 + 1;
    p.height = y1 - y0 + 1;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) p.box.push_back(at(x, y));
  }
  cairo_surface_destroy(s);
  return p;
}

/// A circle marker of size 1 in the colour: its 5-pixel box filled and stroked
/// with a 1-pixel pen, as the chart's is, centred on the anchor.
inline Picture circleMarker(const wxColour& c) {
  return drawnPicture(9, 9, 4, 4, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, c.Red() / 255.0, c.Green() / 255.0, c.Blue() / 255.0);
    cairo_arc(cr, 4.0, 4.0, 2.5, 0, 2 * std::numbers::pi);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
}

/// A text in the colour at a pixel size, turned by `degrees` (counter-clockwise)
/// about its top left corner, the anchor.
inline Picture textPicture(const std::string& text, double pixels, bool bold, const wxColour& c, double degrees) {
  const int m = static_cast<int>(pixels * (static_cast<double>(text.size()) + 2));
  return drawnPicture(2 * m, 2 * m, m, m, [&](cairo_t* cr) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, pixels);
    cairo_font_extents_t e;
    cairo_font_extents(cr, &e);
    cairo_translate(cr, m, m);
    cairo_rotate(cr, -degrees * std::numbers::pi / 180);
    cairo_set_source_rgb(cr, c.Red() / 255.0, c.Green() / 255.0, c.Blue() / 255.0);
    cairo_move_to(cr, 0, e.ascent);
    cairo_show_text(cr, text.c_str());
  });
}

/// A cairo image's pixels.
struct Raster {
  unsigned char* data;
  int stride, width, height;
  explicit Raster(cairo_surface_t* image)
      : data(cairo_image_surface_get_data(image)),
        stride(cairo_image_surface_get_stride(image)),
        width(cairo_image_surface_get_width(image)),
        height(cairo_image_surface_get_height(image)) {}
  std::uint32_t* row(int y) const { return reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride); }
};

/// The part of `clip` inside the image.
inline IntRect inside(const Raster& r, const IntRect& clip) {
  const int x = std::max(0, clip.x), y = std::max(0, clip.y);
  return IntRect{x, y, std::max(0, std::min(r.width, clip.x + clip.width) - x),
                 std::max(0, std::min(r.height, clip.y + clip.height) - y)};
}

/// The picture blended at each anchor, inside `clip`: a picture wholly inside a
/// row of its box at a time (four pixels to an instruction), else pixel by pixel.
inline void stamp(const Raster& r, const Picture& p, const std::vector<IntPoint>& at, const IntRect& area) {
  const IntRect clip = inside(r, area);
  const int right = clip.x + clip.width, bottom = clip.y + clip.height;
  for (IntPoint c : at) {
    const int x = c.x + p.left, y = c.y + p.top;
    if (x >= clip.x && y >= clip.y && x + p.width <= right && y + p.height <= bottom) {
      const std::uint32_t* from = p.box.data();
      for (int row = 0; row < p.height; ++row, from += p.width) vellkit::plot::overRow(from, r.row(y + row) + x, p.width);
      continue;
    }
    for (int row = 0; row < p.height; ++row)
      for (int col = 0; col < p.width; ++col) {
        const int qx = x + col, qy = y + row;
        if (qx < clip.x || qy < clip.y || qx >= right || qy >= bottom) continue;
        std::uint32_t& q = r.row(qy)[qx];
        q = vellkit::plot::over(p.box[static_cast<std::size_t>(row) * static_cast<std::size_t>(p.width) +
                                      static_cast<std::size_t>(col)],
                                q);
      }
  }
}

/// The image filled with one opaque colour.
inline void fill(const Raster& r, std::uint32_t argb) {
  for (int y = 0; y < r.height; ++y) std::fill_n(r.row(y), r.width, argb);
}

/// A straight line's pixels set to an opaque colour, `width` pixels thick.
inline void line(const Raster& r, IntPoint a, IntPoint b, int width, std::uint32_t argb) {
  auto put = [&](int x, int y) {
    for (int k = 0; k < width; ++k) {
      const int qx = a.y == b.y ? x : x + k, qy = a.y == b.y ? y + k : y;
      if (qx >= 0 && qy >= 0 && qx < r.width && qy < r.height) r.row(qy)[qx] = argb;
    }
  };
  const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y), sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  for (int err = dx + dy, x = a.x, y = a.y;;) {
    put(x, y);
    if (x == b.x && y == b.y) break;
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
  }
}

inline std::uint32_t opaque(const wxColour& c) {
  return 0xff000000u | (std::uint32_t(c.Red()) << 16) | (std::uint32_t(c.Green()) << 8) | c.Blue();
}

/// What a chart's draw put on its image, from a record of its calls, ready to be
/// drawn again by plain pixel work: the clear, its straight lines (check boxes
/// and rectangles as their outlines), its texts as pictures made here, and its
/// circle markers as one picture per colour at the marker centres, each group
/// inside the clip it was drawn in.
class Scene {
 public:
  explicit Scene(const std::vector<vellkit::plot::RecordingDC::Call>& calls) {
    std::optional<IntRect> clip;
    for (const auto& c : calls) {
      if (c.op == "SetClippingRegion") clip = c.rects.front();
      else if (c.op == "DestroyClippingRegion") clip.reset();
      else if (c.op == "Clear") background_ = opaque(vellkit::plot::toWxColour(c.text));
      else if (c.op == "DrawLine")
        lines_.push_back({{int(c.args[0]), int(c.args[1])}, {int(c.args[2]), int(c.args[3])}, c.pen.width,
                          opaque(vellkit::plot::toWxColour(c.pen.colour))});
      else if (c.op == "DrawRectangle" || c.op == "DrawCheckBox") {
        const IntRect b = c.op == "DrawCheckBox" ? c.rects.front()
                                                 : IntRect{int(c.args[0]), int(c.args[1]), int(c.args[2]), int(c.args[3])};
        const std::uint32_t colour = opaque(vellkit::plot::toWxColour(c.pen.colour));
        const IntPoint tl{b.x, b.y}, tr{b.x + b.width - 1, b.y}, bl{b.x, b.y + b.height - 1},
            br{b.x + b.width - 1, b.y + b.height - 1};
        for (auto [a, z] : {std::pair{tl, tr}, std::pair{tr, br}, std::pair{br, bl}, std::pair{bl, tl}})
          lines_.push_back({a, z, 1, colour});
      } else if (c.op == "DrawText" || c.op == "DrawRotatedText") {
        const double angle = c.op == "DrawRotatedText" ? c.args[2] : 0;
        const auto key = std::make_tuple(c.text, c.font.pointSize, c.font.bold, c.textColour, angle);
        auto at = textIndex_.find(key);
        if (at == textIndex_.end()) {
          const wxFont& font = vellkit::plot::WxPlotDC::toWxFont(c.font);
          const double px = font.GetPixelSize().y > 0 ? font.GetPixelSize().y : c.font.pointSize * 96.0 / 72.0;
          pictures_.push_back(textPicture(c.text, px, c.font.bold, vellkit::plot::toWxColour(c.textColour), angle));
          at = textIndex_.emplace(key, pictures_.size() - 1).first;
        }
        stamps_.push_back({at->second, {{int(c.args[0]), int(c.args[1])}}, std::nullopt, false});
      } else if (c.op == "DrawEllipseList") {
        auto at = markerIndex_.find(c.brush.colour);
        if (at == markerIndex_.end()) {
          pictures_.push_back(circleMarker(vellkit::plot::toWxColour(c.brush.colour)));
          at = markerIndex_.emplace(c.brush.colour, pictures_.size() - 1).first;
        }
        std::vector<IntPoint> centres;
        for (const IntRect& b : c.rects) centres.push_back({b.x + b.width / 2, b.y + b.height / 2});
        markers_ += centres.size();
        if (!markerClip_) markerClip_ = clip;
        stamps_.push_back({at->second, std::move(centres), clip, true});
      } else if (c.op.rfind("Draw", 0) == 0) {
        ++unknown_;
      }
    }
  }
  /// The scene drawn onto the image; without its markers, for a floor that
  /// places the markers itself.
  void draw(cairo_surface_t* image, bool markers = true) const {
    cairo_surface_flush(image);
    const Raster r(image);
    fill(r, background_);
    for (const Line& l : lines_) line(r, l.a, l.b, std::max(1, l.width), l.argb);
    for (const Stamps& s : stamps_)
      if (markers || !s.marker) stamp(r, pictures_[s.picture], s.at, s.clip.value_or(IntRect{0, 0, r.width, r.height}));
    cairo_surface_mark_dirty(image);
  }
  std::size_t markers() const { return markers_; }
  /// The clip of the first markers drawn: the plot's area.
  std::optional<IntRect> markerClip() const { return markerClip_.value_or(std::nullopt); }
  std::size_t texts() const { return textIndex_.size(); }
  std::size_t lines() const { return lines_.size(); }
  /// Drawing calls the scene has no pixels for (none in a scatter chart).
  std::size_t unknown() const { return unknown_; }

 private:
  struct Line {
    IntPoint a, b;
    int width;
    std::uint32_t argb;
  };
  struct Stamps {
    std::size_t picture;
    std::vector<IntPoint> at;
    std::optional<IntRect> clip;
    bool marker;
  };
  std::uint32_t background_ = 0xffffffffu;
  std::vector<Line> lines_;
  std::vector<Picture> pictures_;
  std::vector<Stamps> stamps_;
  std::map<std::tuple<std::string, int, bool, std::string, double>, std::size_t> textIndex_;
  std::map<std::string, std::size_t> markerIndex_;
  std::optional<std::optional<IntRect>> markerClip_;
  std::size_t markers_ = 0, unknown_ = 0;
};

}  // namespace chartfloor

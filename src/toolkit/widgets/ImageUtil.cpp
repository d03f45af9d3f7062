/*
 * Loads pictures and turns their colours or alpha into transparency and window shapes. One path
 * clears the top-left colour through keyTopLeftTransparent, which both pil_to_wx forms end in; the
 * other has alphaToMask reduce alpha to a mask colour that opaqueRegion reads as a shape. Failures
 * reach the caller differently: pil_to_wx throws for a file, decodePngAsset gives nothing and
 * assetBitmap gives an empty bitmap.
 */
#include "toolkit/widgets/ImageUtil.h"

#include "toolkit/app/AssetManager.h"
#include "toolkit/util/Print.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "toolkit/widgets/WxText.h"
#include "toolkit/util/Errors.h"

namespace vellkit {

// The decoder list is global to wxImage, which owns what is added; looking first keeps repeated
// calls from adding duplicates.
void ensureImageHandlers() {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO)) wxImage::AddHandler(new wxICOHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_CUR)) wxImage::AddHandler(new wxCURHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP)) wxImage::AddHandler(new wxBMPHandler);
}

wxImage keyTopLeftTransparent(const wxImage& image) {
  if (!image.IsOk() || image.GetWidth() == 0 || image.GetHeight() == 0) return image;
  // Copies of a wxImage share their pixels, so writing through GetAlpha without a deep copy would
  // change the caller's picture too.
  wxImage out = image.Copy();
  if (out.HasMask()) out.SetMask(false);
  if (!out.HasAlpha()) out.InitAlpha();
  const unsigned char* rgb = out.GetData();
  unsigned char* alpha = out.GetAlpha();
  const std::size_t pixels = static_cast<std::size_t>(out.GetWidth()) * static_cast<std::size_t>(out.GetHeight());
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned char* p = rgb + 3 * i;
    // The match is exact: with (255, 0, 255) in the corner, (254, 0, 255) stays opaque. Any
    // earlier alpha is overwritten, so half-transparent pixels become full.
    alpha[i] = p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2] ? 0 : 255;
  }
  return out;
}

bool alphaToMask(wxImage& image, unsigned char threshold) {
  if (!image.IsOk() || !image.HasAlpha()) return false;
  const unsigned char* rgb = image.GetData();
  const unsigned char* alpha = image.GetAlpha();
  const std::size_t pixels = static_cast<std::size_t>(image.GetWidth()) * static_cast<std::size_t>(image.GetHeight());
  // Marks each red r for which a pixel that stays opaque is exactly (r, 0, 0). Pixels below the
  // threshold do not count, as they are about to be recoloured.
  bool taken[256] = {};
  for (std::size_t i = 0; i < pixels; ++i)
    if (alpha[i] >= threshold && rgb[3 * i + 1] == 0 && rgb[3 * i + 2] == 0) taken[rgb[3 * i]] = true;
  // Black is passed over by starting at 1. If opaque pixels use (1, 0, 0) and (2, 0, 0), the mask
  // becomes (3, 0, 0).
  for (int r = 1; r < 256; ++r)
    if (!taken[r]) return image.ConvertAlphaToMask(static_cast<unsigned char>(r), 0, 0, threshold);
  return image.ConvertAlphaToMask(threshold);  // every such red in use: the toolkit's own search
}

wxRegion opaqueRegion(const wxImage& image) {
  const int w = image.GetWidth(), h = image.GetHeight();
  if (!image.IsOk() || w == 0 || h == 0) return wxRegion();
  if (!image.HasMask()) return wxRegion(0, 0, w, h);
  const unsigned char mask[3] = {image.GetMaskRed(), image.GetMaskGreen(), image.GetMaskBlue()};
  const unsigned char* data = image.GetData();
  auto masked = [&](const unsigned char* p) { return p[0] == mask[0] && p[1] == mask[1] && p[2] == mask[2]; };
  // The opaque runs of each row; rows with the same runs make one band of
  // rectangles, so a picture with a plain outline takes few unions.
  using Runs = std::vector<std::pair<int, int>>;
  Runs band, row;
  int bandTop = 0;
  wxRegion region;
  // Runs are half-open, [from, to), and so is the band, [bandTop, bottom). An empty band, as
  // before the first row or over fully masked rows, adds nothing.
  auto addBand = [&](int bottom) {
    for (const auto& [from, to] : band) region.Union(from, bandTop, to - from, bottom - bandTop);
  };
  for (int y = 0; y < h; ++y) {
    row.clear();
    const unsigned char* line = data + 3 * static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w;) {
      while (x < w && masked(line + 3 * x)) ++x;
      const int from = x;
      while (x < w && !masked(line + 3 * x)) ++x;
      if (x > from) row.emplace_back(from, x);
    }
    // If rows 0 to 9 hold the run [0, 50) and row 10 holds [5, 45), then y = 10 adds one 50 by 10
    // rectangle and starts a new band there.
    if (row != band) {
      addBand(y);
      band.swap(row);
      bandTop = y;
    }
  }
  // No later row differs from the last band, so it is closed here.
  addBand(h);
  return region;
}

wxBitmap pil_to_wx(const wxImage& image) { return wxBitmap(keyTopLeftTransparent(image)); }

wxBitmap pil_to_wx(const std::string& path) {
  ensureImageHandlers();
  wxImage image;
  {
    wxLogNull quiet;  // a failed decode is reported by the exception, not a log window
    if (!image.LoadFile(toWx(path), wxBITMAP_TYPE_ANY) || !image.IsOk())
      throw FileError("Cannot read the picture " + path);
  }
  return pil_to_wx(image);
}

std::optional<wxImage> decodePngAsset(std::string_view name) {
  std::string_view bytes;
  try {
    bytes = getAssetBytes(name);
  } catch (const AssetNotFound&) {
    return std::nullopt;
  }
  // The stream reads the asset's bytes in place, so they must stay valid until the decoding ends.
  wxMemoryInputStream in(bytes.data(), bytes.size());
  // The decoder reports a file that is no PNG picture even when told to be
  // quiet, so only a picture with the PNG signature is decoded; the program's
  // own pictures decode cleanly.
  wxPNGHandler png;
  wxImage image;
  if (!png.CanRead(in) || !png.LoadFile(&image, in, false) || !image.IsOk()) return std::nullopt;
  return image;
}

wxImage scaledToHeight(wxImage image, int height) {
  // Whole-number division rounds down: 48 by 32 at height 20 gives 30, while 1 by 100 gives 0 and
  // is raised to 1.
  const int width = std::max(1, image.GetWidth() * height / std::max(1, image.GetHeight()));
  return image.Rescale(width, height, wxIMAGE_QUALITY_HIGH);
}

wxBitmap assetBitmap(const std::string& name) {
  try {
    ensureImageHandlers();
    wxImage image(wxString::FromUTF8(getResource("", name)), wxBITMAP_TYPE_PNG);
    // A picture that does not decode falls through to the empty bitmap, as an exception does, so
    // callers can test IsOk for both.
    if (image.IsOk()) return wxBitmap(image);
  } catch (const std::exception& e) {
    print("Cannot load " + name + ": " + e.what());
  }
  return wxBitmap();
}

}  // namespace vellkit

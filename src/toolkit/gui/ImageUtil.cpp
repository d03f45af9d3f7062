/*
 * Turns picture files, in-memory images and PNG assets into bitmaps. The file form of pil_to_wx
 * registers the decoders, loads the picture and hands it to the image form, which keys out the
 * corner colour. assetBitmap skips that keying, so an asset keeps the transparency stored in its
 * PNG. A picture file that fails throws, while a failed asset yields an empty bitmap.
 */
#include "toolkit/gui/ImageUtil.h"

#include "toolkit/app/AssetManager.h"
#include "toolkit/util/Print.h"

#include <wx/log.h>

#include "toolkit/gui/WxText.h"
#include "toolkit/util/Errors.h"

namespace vellkit {

void ensureImageHandlers() {
  // wxImage takes ownership of each handler; looking it up first keeps repeated calls from adding
  // a duplicate.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO)) wxImage::AddHandler(new wxICOHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_CUR)) wxImage::AddHandler(new wxCURHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP)) wxImage::AddHandler(new wxBMPHandler);
}

wxImage keyTopLeftTransparent(const wxImage& image) {
  if (!image.IsOk() || image.GetWidth() == 0 || image.GetHeight() == 0) return image;
  wxImage out = image.Copy();
  // Transparency must come from the alpha channel alone, so a mask is dropped before alpha is set
  // up.
  if (out.HasMask()) out.SetMask(false);
  if (!out.HasAlpha()) out.InitAlpha();
  const unsigned char r = out.GetRed(0, 0), g = out.GetGreen(0, 0), b = out.GetBlue(0, 0);
  const int w = out.GetWidth(), h = out.GetHeight();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool key = out.GetRed(x, y) == r && out.GetGreen(x, y) == g && out.GetBlue(x, y) == b;
      // Existing alpha is overwritten: a half-transparent pixel becomes 0 or 255, depending on its
      // colour alone.
      out.SetAlpha(x, y, key ? 0 : 255);
    }
  return out;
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

wxBitmap assetBitmap(const std::string& name) {
  try {
    ensureImageHandlers();
    wxImage image(wxString::FromUTF8(getResource("", name)), wxBITMAP_TYPE_PNG);
    if (image.IsOk()) return wxBitmap(image);
  } catch (const std::exception& e) {
    print("Cannot load " + name + ": " + e.what());
  }
  return wxBitmap();
}

}  // namespace vellkit

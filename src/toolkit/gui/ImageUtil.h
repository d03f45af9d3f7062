#pragma once
// Pictures whose background colour (the colour of the top-left pixel) shows as
// transparent, as the date picker's button and other small bitmaps are drawn.
#include <string>

#include <wx/bitmap.h>
#include <wx/image.h>

namespace vellkit {

/// Adds the PNG, ICO, CUR (and BMP) decoders once; every picture loader calls it.
void ensureImageHandlers();

/// A copy of `image` whose alpha is 0 on every pixel of exactly the top-left
/// pixel's colour and full everywhere else. An empty image comes back empty.
wxImage keyTopLeftTransparent(const wxImage& image);

/// The bitmap of `image` with the top-left colour made transparent.
wxBitmap pil_to_wx(const wxImage& image);
/// Decodes the picture file first; throws FileError when it cannot be read or decoded.
wxBitmap pil_to_wx(const std::string& path);

/// The bitmap of a PNG asset of the program (getResource); an empty bitmap, and a
/// log line, when it cannot be loaded.
wxBitmap assetBitmap(const std::string& name);

}  // namespace vellkit

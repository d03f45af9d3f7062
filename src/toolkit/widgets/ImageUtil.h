#pragma once
// Pictures whose background colour (the colour of the top-left pixel) shows as
// transparent, as the date picker's button and other small bitmaps are drawn.
#include <optional>
#include <string>
#include <string_view>

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/region.h>

namespace vellkit {

/// Adds the PNG, ICO, CUR (and BMP) decoders once; every picture loader calls it.
void ensureImageHandlers();

/// A copy of `image` whose alpha is 0 on every pixel of exactly the top-left
/// pixel's colour and full everywhere else. An empty image comes back empty.
wxImage keyTopLeftTransparent(const wxImage& image);

/// As wxImage::ConvertAlphaToMask(threshold): pixels less opaque than `threshold`
/// become a mask colour that no other pixel has, and the alpha goes. The colour is
/// looked for among (r, 0, 0) first, without counting every colour of the picture.
/// False (the image unchanged) when it has no alpha.
bool alphaToMask(wxImage& image, unsigned char threshold);

/// The pixels of `image` that are not of its mask colour, as a window shape: the
/// same region as wxRegion(wxBitmap(image)), without asking for each pixel's
/// colour on its own. Without a mask, the whole picture.
wxRegion opaqueRegion(const wxImage& image);

/// The bitmap of `image` with the top-left colour made transparent.
wxBitmap pil_to_wx(const wxImage& image);
/// Decodes the picture file first; throws FileError when it cannot be read or decoded.
wxBitmap pil_to_wx(const std::string& path);

/// The bitmap of a PNG asset of the program (getResource); an empty bitmap, and a
/// log line, when it cannot be loaded.
wxBitmap assetBitmap(const std::string& name);

/// A PNG asset of the program decoded as its file decodes, without the decoder
/// list and without a log message, so that any thread may ask; nothing when the
/// program lacks the asset or it is no PNG picture.
std::optional<wxImage> decodePngAsset(std::string_view name);

/// `image` `height` pixels high, its width in proportion (at least 1), in high
/// quality: how the tool bar's pictures are scaled.
wxImage scaledToHeight(wxImage image, int height);

}  // namespace vellkit

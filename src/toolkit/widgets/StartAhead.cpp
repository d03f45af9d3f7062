#include "toolkit/widgets/StartAhead.h"

#include <fontconfig/fontconfig.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>

#include <exception>
#include <utility>

#include "toolkit/app/AssetManager.h"

namespace vellkit {

StartAhead::StartAhead(std::string splashAsset) : asset_(std::move(splashAsset)) {
  worker_ = std::thread([this] {
    // Fontconfig is safe to start from any thread; the toolkit's first text finds it ready.
    FcInit();
    if (asset_.empty()) return;
    try {
      const std::string_view bytes = getAssetBytes(asset_);
      wxMemoryInputStream in(bytes.data(), bytes.size());
      // The decoder alone, not wxImage::LoadFile: the image handler list is the
      // main thread's. Nothing is logged from here: the decoder reports a file
      // that is no PNG picture even when told to be quiet, so only a picture
      // with the PNG signature is decoded, and the program's own pictures
      // decode cleanly.
      wxPNGHandler png;
      wxImage image;
      if (png.CanRead(in) && png.LoadFile(&image, in, false) && image.IsOk()) splash_ = image;
    } catch (const std::exception&) {
      // An asset the program lacks: the splash reads its picture itself and says so.
    }
    // The image's references are counted without locks: none is left here after
    // the thread ends, and the main thread reads it only after joining.
  });
}

StartAhead::~StartAhead() { wait(); }

void StartAhead::wait() {
  if (worker_.joinable()) worker_.join();
}

std::optional<wxImage> StartAhead::takeSplash() {
  wait();
  return std::exchange(splash_, std::nullopt);
}

}  // namespace vellkit

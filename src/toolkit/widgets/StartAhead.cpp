#include "toolkit/widgets/StartAhead.h"

#include <fontconfig/fontconfig.h>

#include <utility>

#include "toolkit/widgets/ImageUtil.h"

namespace vellkit {

StartAhead::StartAhead(std::string splashAsset) : asset_(std::move(splashAsset)) {
  worker_ = std::thread([this] {
    // Fontconfig is safe to start from any thread; the toolkit's first text finds it ready.
    FcInit();
    if (!asset_.empty()) splash_ = decodePngAsset(asset_);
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

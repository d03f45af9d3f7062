#pragma once
// Work of a program's start that needs neither the display nor any window:
// fontconfig's configuration (read before the first text is measured) and the
// decoding of the splash picture. A worker thread does it while the main thread
// opens the display and the toolkit loads its theme, which takes longer.
#include <optional>
#include <string>
#include <thread>

#include <wx/image.h>

namespace vellkit {

class StartAhead {
 public:
  /// Starts the worker: fontconfig, then the PNG asset `splashAsset` (none when empty).
  explicit StartAhead(std::string splashAsset);
  /// Waits for the worker.
  ~StartAhead();
  StartAhead(const StartAhead&) = delete;
  StartAhead& operator=(const StartAhead&) = delete;

  /// Waits for the worker; the splash picture it decoded, once. Nothing when the
  /// asset could not be decoded or was taken already: the picture is then read as
  /// without this.
  std::optional<wxImage> takeSplash();

 private:
  void wait();

  std::string asset_;
  std::optional<wxImage> splash_;
  std::thread worker_;
};

}  // namespace vellkit

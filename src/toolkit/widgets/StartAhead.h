#pragma once
// Work of a program's start that needs no window: fontconfig's configuration
// (read before the first text is measured) and the decoding of the splash
// picture. A worker thread does it while the toolkit makes the program's first
// window, which loads the toolkit's theme and takes longer. Fontconfig reads the
// environment and the locale as it starts, and neither may change while another
// thread reads them: the worker is started once the start has set both, and the
// main thread changes neither until it has waited for the worker.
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

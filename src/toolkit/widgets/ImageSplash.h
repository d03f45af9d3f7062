#pragma once
// The start-up pictures. The image splash is a shaped, always-on-top window with
// the program's picture, its version and build, and a status line that the
// start-up rewrites as it proceeds. The fast splash (a bare native dialog shown
// before the toolkit loads) needs native dialog functions this system does not
// have, so it is always invalid and shows nothing.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/image.h>

#include "toolkit/app/ProgramIdentity.h"

namespace vellkit {

class SplashGUI : public wxFrame {
 public:
  /// The splash picture decoded elsewhere, or nothing.
  using DecodedAhead = std::function<std::optional<wxImage>()>;

  /// `picture` is a picture file with an alpha channel; pixels of opacity below 220
  /// are cut out of the window's shape.
  /// `decodedAhead`, when given, is asked for the picture once the window exists
  /// and before any text is measured (making the program's first window loads
  /// the toolkit's theme, time enough to decode the picture and read the font
  /// configuration on another thread); the file is read when it gives nothing.
  SplashGUI(const std::string& picture, std::string versionStr, std::string buildStr, wxPoint infoLoc,
            std::optional<wxPoint> statusLoc = std::nullopt, const DecodedAhead& decodedAhead = {});

  /// Paints over the previous status text and draws `msg`, at once. A hidden
  /// splash is drawn into but stays hidden.
  void UpdateTextStatus(const std::string& msg);

  /// The anchor of the information block (build and notice lines).
  wxPoint infoAnchor() const { return infoLoc_; }
  /// Where status texts are drawn: statusLoc, or (25, infoLoc y + 32).
  wxPoint statusAnchor() const;
  /// The white rectangle painted under each status text.
  wxRect statusRect() const;
  const wxBitmap& picture() const { return bitmap_; }

  /// Shows the splash and handles its own events until it has been painted: the
  /// start runs no event loop before the main window shows, so without this the
  /// picture would reach the screen only with the main window. A display that
  /// does not paint it within half a second leaves the start going.
  void showPainted();
  /// Whether the picture has been painted since the splash was shown.
  bool painted() const { return painted_; }

 private:
  void OnPaint(wxPaintEvent& event);

  std::string versionStr_, buildStr_;
  wxPoint infoLoc_;
  std::optional<wxPoint> statusLoc_;
  wxBitmap bitmap_;
  wxFont small_, smallBold_, big_;
  bool painted_ = false;
};

/// Shows the image splash of a program: version list [major, minor, build].
SplashGUI* ImageSplash(const std::string& appname, const VersionList& version, const std::string& picture,
                       wxPoint infoLoc, std::optional<wxPoint> statusLoc = std::nullopt,
                       const SplashGUI::DecodedAhead& decodedAhead = {});

/// The native fast splash: invalid here, so it shows nothing and Destroy does nothing.
class FastImageSplash {
 public:
  explicit FastImageSplash(std::string pictureName) : pictureName_(std::move(pictureName)) {}
  bool valid() const { return false; }
  void Destroy() {}
  const std::string& pictureName() const { return pictureName_; }

 private:
  std::string pictureName_;
};

}  // namespace vellkit

/*
 * Builds the start-up window from a picture, cuts its outline from the picture's opacity and gets
 * it onto the screen before any event loop runs. The constructor loads, places and shapes;
 * showPainted then handles interface events until OnPaint raises painted_. UpdateTextStatus draws
 * straight onto the window and stores no text, while OnPaint draws the picture and the fixed
 * lines. ImageSplash runs these steps in order and returns a window that nothing here destroys.
 */
#include "toolkit/widgets/ImageSplash.h"

#include <gdk/gdk.h>

#include <chrono>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/fontenum.h>
#include <wx/image.h>
#include <wx/region.h>
#include <wx/utils.h>

#include <fmt/format.h>

#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

constexpr const char* kNotice = "Copyright Quillmont Devices. All rights reserved.";

// The splash's face, or the nearest one this machine has.
wxString splashFace() {
  for (const char* face : {"Century Gothic", "URW Gothic", "TeX Gyre Adventor", "DejaVu Sans"})
    if (wxFontEnumerator::IsValidFacename(face)) return face;
  // An empty name leaves the choice of face to the toolkit.
  return {};
}

// The picture file decoded; a white picture, and a line on the console, when it cannot be.
wxImage splashPicture(const std::string& picture) {
  ensureImageHandlers();
  wxImage image(toWx(picture), wxBITMAP_TYPE_ANY);
  if (!image.IsOk()) {
    printErr("Cannot load the splash picture " + picture);
    image.Create(600, 420);
    image.SetRGB(wxRect(0, 0, 600, 420), 255, 255, 255);
  }
  return image;
}

}  // namespace

SplashGUI::SplashGUI(const std::string& picture, std::string versionStr, std::string buildStr, wxPoint infoLoc,
                     std::optional<wxPoint> statusLoc, const DecodedAhead& decodedAhead)
    : versionStr_(std::move(versionStr)), buildStr_(std::move(buildStr)), infoLoc_(infoLoc), statusLoc_(statusLoc) {
  // The buffered paint DC in OnPaint requires this style. The toolkit then erases nothing itself,
  // so OnPaint must cover the whole window.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Create(nullptr, wxID_ANY, toWx(_("Shaped Window")), wxDefaultPosition, wxDefaultSize,
         wxFRAME_SHAPED | wxSIMPLE_BORDER | wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP);
  std::optional<wxImage> ahead = decodedAhead ? decodedAhead() : std::nullopt;
  wxImage image = ahead ? std::move(*ahead) : splashPicture(picture);
  wxString face = splashFace();
  small_ = wxFont(wxFontInfo(8).FaceName(face));
  smallBold_ = wxFont(wxFontInfo(8).Bold().FaceName(face));
  big_ = wxFont(wxFontInfo(16).Bold().FaceName(face));

  wxSize size = image.GetSize();
  SetClientSize(size);
  wxRect screen = wxDisplay(static_cast<unsigned>(0)).GetGeometry();
  // Centred on the first display, less one pixel: a 600 by 420 picture on a 1920 by 1080 screen at
  // (0, 0) goes to (659, 329).
  Move(screen.x + screen.width / 2 - size.x / 2 - 1, screen.y + screen.height / 2 - size.y / 2 - 1);
  // This must come before the bitmap and the shape are made, as both take their transparency from
  // the mask it sets.
  alphaToMask(image, 220);
  bitmap_ = wxBitmap(image);
  if (image.HasMask()) SetShape(opaqueRegion(image));

  Bind(wxEVT_PAINT, &SplashGUI::OnPaint, this);
  // A click only hides the window; the object lives on, so later status updates still have a
  // window to draw into.
  auto hide = [this](wxMouseEvent&) { Hide(); };
  Bind(wxEVT_LEFT_DCLICK, hide);
  Bind(wxEVT_LEFT_UP, hide);
  Bind(wxEVT_RIGHT_UP, hide);
}

wxPoint SplashGUI::statusAnchor() const {
  return statusLoc_ ? *statusLoc_ : wxPoint(25, infoLoc_.y + 32);
}

// Anchor (25, 332) gives a rectangle at (25, 337), 190 by 16. The 4-pixel white pen in
// UpdateTextStatus clears a little beyond its edges.
wxRect SplashGUI::statusRect() const {
  wxPoint a = statusAnchor();
  return wxRect(a.x, a.y + 5, 190, 16);
}

void SplashGUI::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.DrawBitmap(bitmap_, 0, 0, true);
  dc.SetTextForeground(wxColour(40, 40, 40));
  dc.SetFont(small_);
  dc.DrawText(toWx(fmt::format("Build: {}", buildStr_)), infoLoc_.x, infoLoc_.y + 112);
  dc.SetFont(smallBold_);
  dc.DrawText(kNotice, 135, infoLoc_.y + 133);
  dc.SetFont(big_);
  dc.SetTextForeground(*wxWHITE);
  dc.DrawText(toWx(fmt::format("Version {}", versionStr_)), 450, 16);
  painted_ = true;
}

void SplashGUI::showPainted() {
  // Cleared before Show, so that a repeated call waits for a new paint instead of trusting the
  // last one.
  painted_ = false;
  Show();
  // The window is mapped and exposed through the display's events: only the
  // interface's own events are handled here (nothing else of the program is
  // running yet), then the drawing is sent to the display.
  wxEventLoopGuarantor ensureLoop;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!painted_ && std::chrono::steady_clock::now() < deadline) {
    if (loop) loop->YieldFor(wxEVT_CATEGORY_UI);
    if (!painted_) wxMilliSleep(1);
  }
  if (!painted_) printErr("The splash picture was not painted in time");
  // Once more after the wait, for interface events that arrived with or after the paint.
  if (loop) loop->YieldFor(wxEVT_CATEGORY_UI);
  gdk_display_flush(gdk_display_get_default());
}

void SplashGUI::UpdateTextStatus(const std::string& msg) {
  // Fixes the default anchor on first use, so that the dereference below has a value.
  if (!statusLoc_) statusLoc_ = statusAnchor();
  {
    wxClientDC dc(this);
    dc.SetPen(wxPen(*wxWHITE, 4));
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(statusRect());
    dc.SetFont(small_);
    dc.SetTextForeground(wxColour(40, 40, 40));
    dc.DrawText(toWx(msg), *statusLoc_);
  }
  if (IsShown()) Update();
}

SplashGUI* ImageSplash(const std::string& appname, const VersionList& version, const std::string& picture,
                       wxPoint infoLoc, std::optional<wxPoint> statusLoc, const SplashGUI::DecodedAhead& decodedAhead) {
  (void)appname;  // the application object exists already: no context of its own is needed
  // A list {3, 1, 512} gives version "3.1" and build "512"; {3, 1} keeps the version but shows "?"
  // as build.
  std::string versionStr = version.size() >= 2 ? fmt::format("{}.{}", version[0], version[1]) : std::string("?");
  std::string buildStr = version.size() >= 3 ? fmt::format("{}", version[2]) : std::string("?");
  auto* splash = new SplashGUI(picture, versionStr, buildStr, infoLoc, statusLoc, decodedAhead);
  splash->showPainted();
  splash->UpdateTextStatus("");
  return splash;
}

}  // namespace vellkit

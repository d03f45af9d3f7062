#pragma once
// What the X server shows of a window, read back from the screen: the colours a
// user sees, whatever the toolkit believes it drew.
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "toolkit/widgets/ScreenCapture.h"

namespace testsupport {

/// The picture the screen shows of `w` (its whole size, border included).
inline wxImage shownImage(wxWindow* w) {
  auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(w));
  if (!top) return wxImage();
  const wxImage frame = vellkit::FrameToImage(top);
  const wxRect r = w->GetScreenRect();
  const wxPoint at = r.GetPosition() - top->GetScreenRect().GetPosition();
  const wxRect inFrame = wxRect(at, r.GetSize()).Intersect(wxRect(frame.GetSize()));
  return inFrame.IsEmpty() ? wxImage() : frame.GetSubImage(inFrame);
}

/// The colour shown at `at`, in the window's own (outer) coordinates.
inline wxColour shownColour(wxWindow* w, wxPoint at) {
  const wxImage img = shownImage(w);
  if (!img.IsOk() || at.x >= img.GetWidth() || at.y >= img.GetHeight()) return wxColour();
  return wxColour(img.GetRed(at.x, at.y), img.GetGreen(at.x, at.y), img.GetBlue(at.x, at.y));
}

}  // namespace testsupport

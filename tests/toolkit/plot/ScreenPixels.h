#pragma once
// What a chart's drawing window shows on the screen, and pixel comparisons of
// chart pictures (a part of one moved against another, outside a part, within a
// tolerance).
#include <cstdlib>
#include <optional>

#include <wx/image.h>
#include <wx/region.h>
#include <wx/toplevel.h>

#include "support/gui/UiDriver.h"
#include "toolkit/widgets/ScreenCapture.h"

namespace plottest {

/// The window as it is on the screen, cut from its top-level window's capture.
inline wxImage onScreen(wxTopLevelWindow* top, wxWindow* window) {
  top->Update();
  testsupport::settleEvents();
  const wxImage whole = vellkit::FrameToImage(top);
  const wxPoint at = window->ClientToScreen(wxPoint(0, 0)) - top->GetScreenRect().GetPosition();
  return whole.GetSubImage(wxRect(at, window->GetClientSize()));
}

/// Pixels of `a` at p + offset that differ from `b` at p by more than `tolerance`
/// in a colour, for p in `area` where both lie inside `within`.
inline int differingPixels(const wxImage& a, const wxImage& b, const wxRect& area, wxPoint offset = {0, 0},
                           std::optional<wxRect> within = std::nullopt, int tolerance = 0) {
  int differ = 0;
  for (int y = area.y; y < area.GetBottom() + 1; ++y)
    for (int x = area.x; x < area.GetRight() + 1; ++x) {
      const int ax = x + offset.x, ay = y + offset.y;
      if (within && (!within->Contains(ax, ay) || !within->Contains(x, y))) continue;
      if (std::abs(a.GetRed(ax, ay) - b.GetRed(x, y)) > tolerance ||
          std::abs(a.GetGreen(ax, ay) - b.GetGreen(x, y)) > tolerance ||
          std::abs(a.GetBlue(ax, ay) - b.GetBlue(x, y)) > tolerance)
        ++differ;
    }
  return differ;
}

/// Pixels of `whole` outside `part` that differ between the two pictures.
inline int differingOutside(const wxImage& a, const wxImage& b, const wxRect& whole, const wxRect& part) {
  int differ = 0;
  wxRegion outside{whole};
  outside.Subtract(part);
  for (wxRegionIterator r(outside); r; ++r) differ += differingPixels(a, b, r.GetRect());
  return differ;
}

}  // namespace plottest

#include "toolkit/widgets/ScreenCapture.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/log.h>

#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"
#include "toolkit/devaids/Screenshots.h"
#include "toolkit/locale/VellLocale.h"

// Last: the X11 headers define macros (Status, None) that wx headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vellkit {
namespace {

// The screen area read straight from the X server. GTK 3's screen device context
// keeps the picture of its first copy, so a second copy in one run would show the
// screen as it was then; the server's own image is always the current one.
unsigned char channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  unsigned long v = (pixel & mask) >> __builtin_ctzl(mask);
  unsigned long max = mask >> __builtin_ctzl(mask);
  return static_cast<unsigned char>(v * 255 / max);
}

wxImage x11ScreenArea(const wxRect& rect) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return wxImage();
  Window root = DefaultRootWindow(display);
  XWindowAttributes attrs;
  XGetWindowAttributes(display, root, &attrs);
  wxRect area = rect.Intersect(wxRect(0, 0, attrs.width, attrs.height));
  wxImage image;
  if (!area.IsEmpty()) {
    XImage* x = XGetImage(display, root, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
    if (x) {
      image.Create(rect.width, rect.height);  // black where the area leaves the screen
      for (int j = 0; j < area.height; ++j)
        for (int i = 0; i < area.width; ++i) {
          unsigned long px = XGetPixel(x, i, j);
          image.SetRGB(area.x - rect.x + i, area.y - rect.y + j, channel(px, x->red_mask),
                       channel(px, x->green_mask), channel(px, x->blue_mask));
        }
      XDestroyImage(x);
    }
  }
  XCloseDisplay(display);
  return image;
}

}  // namespace

wxImage FrameToImage(wxTopLevelWindow* frame) {
  wxRect rect = frame->GetScreenRect();
  // The window manager's border and title bar lie outside what GTK reports as the
  // window: widen by the border on both sides and heighten by title bar and border.
  wxPoint client = frame->ClientToScreen(wxPoint(0, 0));
  int border = client.x - rect.x;
  int title = client.y - rect.y;
  rect.width += 2 * border;
  rect.height += title + border;
  wxImage fromX = x11ScreenArea(rect);
  if (fromX.IsOk()) return fromX;
  wxBitmap bitmap(rect.width, rect.height);
  {
    wxMemoryDC mem(bitmap);
    wxScreenDC screen;
    mem.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    mem.SelectObject(wxNullBitmap);
  }
  return bitmap.ConvertToImage();
}

void ScreenToPNG(wxTopLevelWindow* frame, const std::string& fname) {
  smartsleep(0.5);
  wxImage image = FrameToImage(frame);
  std::string name = pngFileName(fname);
  printErr("Saving Image:");
  printErr(name);
  ensureImageHandlers();
  wxLogNull quiet;  // the failure is reported below, not in a log window
  if (!image.IsOk() || !image.SaveFile(wxString::FromUTF8(name), wxBITMAP_TYPE_PNG))
    throw FileError("Cannot save the picture " + name);
}

std::string saveManualPicture(wxTopLevelWindow* window, const std::string& kind, const std::string& title) {
  const std::string name = claimManualPicture(kind, title);
  if (name.empty()) return {};
  try {
    const std::string path = screenshotFolder(vellLocale().getLanguageCode()) + "/" + name;
    ScreenToPNG(window, path);
    return path;
  } catch (const std::exception& e) {
    printErr(std::string("The picture for the manual was not saved: ") + e.what());
    return {};
  }
}

void showForManualPicture(wxTopLevelWindow* window, const std::string& kind, const std::string& title) {
  if (manualPictureTaken(kind, title)) return;
  window->Show();
  window->Raise();
  saveManualPicture(window, kind, title);
  window->Hide();
}

}  // namespace vellkit

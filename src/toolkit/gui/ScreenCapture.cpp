#include "toolkit/gui/ScreenCapture.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/log.h>

#include "toolkit/gui/ImageUtil.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"
#include "toolkit/devaids/Screenshots.h"

namespace vellkit {

wxImage FrameToImage(wxTopLevelWindow* frame) {
  wxRect rect = frame->GetScreenRect();
  // The window manager's border and title bar lie outside what GTK reports as the
  // window: widen by the border on both sides and heighten by title bar and border.
  wxPoint client = frame->ClientToScreen(wxPoint(0, 0));
  int border = client.x - rect.x;
  int title = client.y - rect.y;
  rect.width += 2 * border;
  rect.height += title + border;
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

}  // namespace vellkit

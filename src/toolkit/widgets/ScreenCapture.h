#pragma once
// Pictures of the program's windows for the manuals (screenshot mode). The copy is
// taken from the screen, so it needs an X11 display (under Wayland run the program
// with GDK_BACKEND=x11).
#include <string>

#include <wx/image.h>
#include <wx/toplevel.h>

namespace vellkit {

/// The area the window covers on the screen, with its border and title bar.
wxImage FrameToImage(wxTopLevelWindow* frame);

/// Lets pending paints run (half a second), copies the window and saves it as a PNG
/// file under fname (".png" added unless it ends so). Throws FileError when the
/// picture cannot be saved.
void ScreenToPNG(wxTopLevelWindow* frame, const std::string& fname);

/// Screenshot mode: saves the shown window once per kind and title in the picture
/// folder of the current language, under the name claimManualPicture gives. Returns the file saved; empty when the picture was
/// already taken or could not be saved (printed to the error output), so the
/// windows that call it never fail for a picture.
std::string saveManualPicture(wxTopLevelWindow* window, const std::string& kind, const std::string& title);

/// Screenshot mode, in place of a modal run: a window not pictured yet under its
/// kind and title shows itself, is saved through saveManualPicture and hides again;
/// one already pictured stays hidden.
void showForManualPicture(wxTopLevelWindow* window, const std::string& kind, const std::string& title);

}  // namespace vellkit

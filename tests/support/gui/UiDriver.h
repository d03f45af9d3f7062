#pragma once
// Drives real windows as a user does: the pointer moves and clicks, keys are
// pressed, through the X server's test extension (wxUIActionSimulator). Each step
// lets the event loop run until the window has reacted.
#include <string>

#include <wx/app.h>
#include <wx/gdicmn.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

class wxTopLevelWindow;
class wxWindow;

namespace testsupport {

/// Runs the event loop for about `ms` milliseconds (pending events, paints, timers).
void settle(int ms = 60);

/// Shows a top-level window at a fixed place, raises it and waits until it is mapped.
void showAndSettle(wxTopLevelWindow* top);

/// Moves the pointer to `at` (client coordinates of `window`).
void pointAt(wxWindow* window, wxPoint at);
/// Left click (or double click) at `at` in client coordinates of `window`;
/// `modifiers` is a wxMOD_* mask held during the click.
void clickAt(wxWindow* window, wxPoint at, int modifiers = 0);
void doubleClickAt(wxWindow* window, wxPoint at);
/// Press at `from`, move to `to` in `steps` motions, release.
void dragFromTo(wxWindow* window, wxPoint from, wxPoint to, int steps = 8);
/// Puts the pointer on `window` and gives it the focus so that keys reach it.
void focusOn(wxWindow* window);
/// Presses one key (a wx key code or a character), with wxMOD_* modifiers.
void pressKey(int keycode, int modifiers = 0);
/// Types ASCII text key by key into the focused window.
void typeText(const std::string& text);

/// Runs the event loop until pred holds or the seconds pass; false on time-out.
template <class Pred>
bool pumpUntil(Pred pred, double seconds = 5) {
  wxStopWatch sw;
  while (!pred()) {
    if (sw.Time() > seconds * 1000) return false;
    wxTheApp->Yield(true);
    wxMilliSleep(5);
  }
  return true;
}

/// Where a picture named `name` (".png" added) is saved for a person to look at:
/// the folder ORVATH_SCREENSHOT_DIR when it is set, else "shots" in the test
/// program's own private folder (kept after the run with ORVATH_KEEP_TEST_ROOT=1).
/// The folder is made when missing; never a fixed name in a shared folder.
std::string shotPath(const std::string& name);

/// Saves a picture of the window as it is on screen at shotPath(name) (for a
/// person to look at; failures to save are ignored).
void snapshot(wxTopLevelWindow* top, const std::string& name);

}  // namespace testsupport

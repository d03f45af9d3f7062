#pragma once
// Drives real windows as a user does: the pointer moves and clicks, keys are
// pressed, through the X server's test extension (wxUIActionSimulator). Each step
// lets the event loop run until the window has reacted.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/gdicmn.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "support/WaitFor.h"

class wxTopLevelWindow;
class wxWindow;

namespace testsupport {

class PaintFilter;

/// Runs the event loop for about `ms` milliseconds (pending events, paints, timers).
/// Only for a gap two inputs need between them (clicks that must not make a
/// double-click); before an assertion, wait for its state.
void settle(int ms = 60);

/// Shows a top-level window at a fixed place, raises it and waits until it is
/// mapped; a window that does not come fails the running test.
void showAndSettle(wxTopLevelWindow* top);

/// Whether a move of the pointer must reach a window of the program as a
/// motion event. Maybe is for a point that may lie outside the program's
/// windows (a move away from them all) or on a native control that reports no
/// motion to the program: the move then waits only for the event loop to go quiet.
enum class MotionSeen { Must, Maybe };

/// Moves the pointer to `at` (client coordinates of `window`) and waits until
/// the window under it has had the motion; a move no window sees fails the
/// running test unless `seen` is MotionSeen::Maybe.
void pointAt(wxWindow* window, wxPoint at, MotionSeen seen = MotionSeen::Must);
/// Left click (or double click) at `at` in client coordinates of `window`;
/// `modifiers` is a wxMOD_* mask held during the click.
void clickAt(wxWindow* window, wxPoint at, int modifiers = 0);
void doubleClickAt(wxWindow* window, wxPoint at);
/// Press at `from`, move to `to` in `steps` motions, release. `seen` is for
/// every move of the drag: Maybe on a native control that reports no motion
/// to the program (a scroll bar).
void dragFromTo(wxWindow* window, wxPoint from, wxPoint to, int steps = 8, MotionSeen seen = MotionSeen::Must);
/// Presses or releases the left button where the pointer is, for a test that
/// looks at the window between the two (a drag under way).
void mouseDown();
void mouseUp();
/// Puts the pointer on `window` and gives it the focus so that keys reach it.
void focusOn(wxWindow* window);
/// Presses one key (a wx key code or a character), with wxMOD_* modifiers.
void pressKey(int keycode, int modifiers = 0);
/// Types ASCII text key by key into the focused window.
void typeText(const std::string& text);

/// Runs the event loop until it has nothing left to do: every X event for the
/// input so far read and handled, and what the handlers queued in turn (posted
/// events, redraws) run too. What a test looks at next is then drawn. A loop
/// that never goes quiet fails the running test; every step below ends so.
void settleEvents();

/// Runs the event loop until pred holds or the seconds pass; false on time-out.
/// The default deadline is one only a fault reaches; pass a short one only
/// where the test expects the state never to come.
template <class Pred>
bool pumpUntil(Pred pred, double seconds = kStateDeadline.count() / 1000.0) {
  return waitUntil(
      pred,
      [] {
        wxTheApp->Yield(true);
        wxMilliSleep(2);
      },
      std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
}

/// Runs the event loop until `window` is shown on screen and the loop is quiet
/// (its first layout and paint done); false on time-out.
bool waitShown(wxWindow* window);

/// Runs the event loop until a popup menu is open on screen and has the keyboard,
/// so that keys pressed next choose in it; false on time-out. For a test inside
/// the menu's own loop (from a CallAfter or a timer set before it opens).
bool waitForPopupMenu();

/// While it is kept, presses `keys` in the next popup menu the program opens,
/// from the menu's own loop once the menu is on screen and has the keyboard;
/// `first` runs just before the keys (a picture of the open menu, say).
class KeysForNextMenu : public wxEventFilter {
 public:
  explicit KeysForNextMenu(std::vector<int> keys, std::function<void()> first = {});
  ~KeysForNextMenu() override;
  KeysForNextMenu(const KeysForNextMenu&) = delete;
  KeysForNextMenu& operator=(const KeysForNextMenu&) = delete;
  int FilterEvent(wxEvent& event) override;
  /// Whether a menu opened and had the keys.
  bool pressed() const { return pressed_; }

 private:
  std::vector<int> keys_;
  std::function<void()> first_;
  bool opened_ = false;
  bool pressed_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  ///< for the posted step
};

/// The text on the clipboard, empty when it holds none.
std::string clipboardText();

/// Destroys a window and runs the event loop until it has been deleted, so that
/// what it refers to may go next; a window that stays fails the running test.
void destroyAndWait(wxWindow* window);

/// Counts the paints a window has had since the counter was made, so that a
/// test can wait for the paint a change asks for instead of a time:
///   PaintCount paints(grid->GetGridWindow());
///   ...change...;
///   ASSERT_TRUE(paints.waitForMore());
class PaintCount {
 public:
  explicit PaintCount(wxWindow* window);
  ~PaintCount();
  PaintCount(const PaintCount&) = delete;
  PaintCount& operator=(const PaintCount&) = delete;
  int count() const { return count_; }
  /// Runs the event loop until the window has had a paint since the counter was
  /// made or since the last wait, then until the loop is quiet; false on time-out.
  bool waitForMore();

 private:
  wxWindow* window_;
  int count_ = 0;
  int awaited_ = 0;  ///< the count the last wait saw
  std::unique_ptr<PaintFilter> filter_;
};

/// Where a picture named `name` (".png" added) is saved for a person to look at:
/// the folder ORVATH_SCREENSHOT_DIR when it is set, else "shots" in the test
/// program's own private folder (kept after the run with ORVATH_KEEP_TEST_ROOT=1).
/// The folder is made when missing; never a fixed name in a shared folder.
std::string shotPath(const std::string& name);

/// Saves a picture of the window as it is on screen at shotPath(name) (for a
/// person to look at; failures to save are ignored).
void snapshot(wxTopLevelWindow* top, const std::string& name);

}  // namespace testsupport

#include "support/gui/UiDriver.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/eventfilter.h>
#include <wx/log.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "support/TestEnv.h"
#include "toolkit/widgets/ScreenCapture.h"

// Last: its macros (None, Status, ...) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace testsupport {

namespace {

/// Counts the events the program handles while it exists, apart from the idle
/// and update-UI events every turn of the loop sends.
class EventCount : public wxEventFilter {
 public:
  EventCount() { wxEvtHandler::AddFilter(this); }
  ~EventCount() override { wxEvtHandler::RemoveFilter(this); }
  EventCount(const EventCount&) = delete;
  EventCount& operator=(const EventCount&) = delete;
  int FilterEvent(wxEvent& event) override {
    const wxEventType type = event.GetEventType();
    if (type != wxEVT_IDLE && type != wxEVT_UPDATE_UI) ++seen;
    return Event_Skip;
  }
  long seen = 0;
};

/// Runs the event loop until it has nothing left to do: every event the X server
/// sent for the input so far is read (a round trip on the program's own
/// connection comes back only after them), handled, and what the handlers
/// queued in turn (posted events, redraws, further X events) has run too. A loop
/// that never goes quiet (a window that keeps posting events to itself) fails
/// the running test.
void drain() {
  EventCount count;
  const auto end = std::chrono::steady_clock::now() + kStateDeadline;
  int quiet = 0;
  while (quiet < 2) {
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "the event loop did not go quiet within " << kStateDeadline.count()
                    << " ms (a window keeps posting events?)";
      return;
    }
    const long before = count.seen;
    XSync(wxGetX11Display(), False);
    wxTheApp->Yield(true);
    // Redraws wait for the next frame otherwise; the handlers of the next input
    // may depend on what was drawn.
    for (wxWindow* top : wxTopLevelWindows)
      if (top->IsShownOnScreen()) top->Update();
    quiet = count.seen == before ? quiet + 1 : 0;
  }
}

/// The pointer's simulator, made once: making one costs a fixed wait inside
/// wxWidgets. Key presses get one of their own each time, since making one also
/// gives the keyboard to the active window.
wxUIActionSimulator& pointer() {
  static wxUIActionSimulator sim;
  return sim;
}

/// Sees whether a window of the program has had the motion of a move of the
/// pointer from one screen position to another. A native control made of
/// several toolkit windows (a text box in its scrolled frame, a control inside a
/// labelled box) reports positions against its inner window, some pixels off
/// its client area; so a motion a few pixels off the target also counts when it
/// lies nearer the target than the pointer's old place.
class MotionAt : public wxEventFilter {
 public:
  MotionAt(wxPoint from, wxPoint screen) : from_(from), screen_(screen) { wxEvtHandler::AddFilter(this); }
  ~MotionAt() override { wxEvtHandler::RemoveFilter(this); }
  MotionAt(const MotionAt&) = delete;
  MotionAt& operator=(const MotionAt&) = delete;
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_MOTION)
      if (auto* w = dynamic_cast<wxWindow*>(event.GetEventObject())) {
        last = w->ClientToScreen(static_cast<wxMouseEvent&>(event).GetPosition());
        lastWindow = w->GetClassInfo()->GetClassName();
        const auto apart = [](wxPoint a, wxPoint b) { return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)); };
        if (last == screen_ || (apart(last, screen_) <= kSlack && apart(last, screen_) < apart(last, from_)))
          seen = true;
      }
    return Event_Skip;
  }
  bool seen = false;
  wxPoint last{-1, -1};  ///< where the last motion was, on the screen
  wxString lastWindow;   ///< the class of the window that had it

 private:
  static constexpr int kSlack = 24;  ///< pixels: more than a labelled box's inner offset
  wxPoint from_, screen_;
};

/// Moves the pointer to a screen position and waits until a window of the
/// program has had a motion to that point. On a busy machine a window may get
/// it only after the loop has looked quiet (GTK holds input back while a frame
/// is being drawn), so the wait goes on past the first quiet loop. A move that
/// no window of the program sees (the point lies outside them all, or a native
/// control holds the pointer) fails the running test unless `seen` is
/// MotionSeen::Maybe. Now and then GTK drops the single motion of a jump
/// (seen on loaded machines, in the grid's label strip); a hand's pointer never
/// jumps just once, so a move not seen for a while is made again through a
/// neighbouring pixel, which a real pointer would have crossed anyway.
void moveTo(wxPoint screen, MotionSeen seen) {
  const wxPoint from = wxGetMousePosition();
  const bool moves = from != screen;
  MotionAt motion(from, screen);
  pointer().MouseMove(screen);
  drain();
  if (!moves || seen == MotionSeen::Maybe) return;
  constexpr auto kAgainAfter = std::chrono::milliseconds(500);
  const auto end = std::chrono::steady_clock::now() + kStateDeadline;
  auto again = std::chrono::steady_clock::now() + kAgainAfter;
  while (!motion.seen) {
    if (std::chrono::steady_clock::now() >= again) {
      pointer().MouseMove(wxPoint(screen.x + (screen.x > from.x ? -1 : 1), screen.y));
      pointer().MouseMove(screen);
      again = std::chrono::steady_clock::now() + kAgainAfter;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "no window of the program had the pointer's move to (" << screen.x << ", " << screen.y
                    << ") within " << kStateDeadline.count() << " ms; the last motion seen was at (" << motion.last.x
                    << ", " << motion.last.y << ") in a " << motion.lastWindow.utf8_string();
      return;
    }
    wxMilliSleep(1);
    drain();
  }
}

}  // namespace

void settle(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    wxTheApp->Yield(true);
    wxMilliSleep(5);
  } while (std::chrono::steady_clock::now() < end);
  wxTheApp->Yield(true);
}

void showAndSettle(wxTopLevelWindow* top) {
  top->Show();
  top->Raise();
  const auto end = std::chrono::steady_clock::now() + kStateDeadline;
  drain();
  while (!top->IsShownOnScreen()) {
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "the window \"" << top->GetTitle().utf8_string() << "\" did not come on screen within "
                    << kStateDeadline.count() << " ms";
      return;
    }
    wxMilliSleep(1);
    drain();
  }
  top->Update();
  drain();
}

bool waitShown(wxWindow* window) {
  if (!pumpUntil([window] { return window->IsShownOnScreen(); })) return false;
  window->Update();
  drain();
  return true;
}

bool waitForPopupMenu() {
  // An open GTK menu holds the grab; its window is mapped once it is drawn.
  if (!pumpUntil([] {
        GtkWidget* grab = gtk_grab_get_current();
        return grab && GTK_IS_MENU(grab) && gtk_widget_get_mapped(grab);
      }))
    return false;
  drain();
  return true;
}

KeysForNextMenu::KeysForNextMenu(std::vector<int> keys, std::function<void()> first)
    : keys_(std::move(keys)), first_(std::move(first)) {
  wxEvtHandler::AddFilter(this);
}

KeysForNextMenu::~KeysForNextMenu() { wxEvtHandler::RemoveFilter(this); }

int KeysForNextMenu::FilterEvent(wxEvent& event) {
  if (event.GetEventType() != wxEVT_MENU_OPEN || opened_) return Event_Skip;
  opened_ = true;
  // Posted: it runs from the menu's own loop, which the opening event precedes.
  wxTheApp->CallAfter([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired() || !waitForPopupMenu()) return;
    if (first_) first_();
    for (int key : keys_) pressKey(key);
    pressed_ = true;
  });
  return Event_Skip;
}

void destroyAndWait(wxWindow* window) {
  window->Destroy();
  if (!pumpUntil([window] { return !wxTheApp->IsScheduledForDestruction(window); }))
    ADD_FAILURE() << "the window given to be destroyed was not deleted within " << kStateDeadline.count() << " ms";
  drain();
}

void pointAt(wxWindow* window, wxPoint at, MotionSeen seen) { moveTo(window->ClientToScreen(at), seen); }

void clickAt(wxWindow* window, wxPoint at, int modifiers) {
  wxUIActionSimulator& sim = pointer();
  pointAt(window, at);
  const int modifierKey = modifiers & wxMOD_SHIFT ? WXK_SHIFT : WXK_CONTROL;
  if (modifiers) {
    sim.KeyDown(modifierKey);
    drain();
  }
  sim.MouseClick();
  drain();
  if (modifiers) {
    sim.KeyUp(modifierKey);
    drain();
  }
}

void doubleClickAt(wxWindow* window, wxPoint at) {
  pointAt(window, at);
  pointer().MouseDblClick();
  drain();
}

void dragFromTo(wxWindow* window, wxPoint from, wxPoint to, int steps, MotionSeen seen) {
  wxUIActionSimulator& sim = pointer();
  pointAt(window, from, seen);
  sim.MouseDown();
  drain();
  for (int i = 1; i <= steps; ++i)
    moveTo(window->ClientToScreen(
               wxPoint(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps)),
           seen);
  sim.MouseUp();
  drain();
}

void mouseDown() {
  pointer().MouseDown();
  drain();
}

void mouseUp() {
  pointer().MouseUp();
  drain();
}

void focusOn(wxWindow* window) {
  pointAt(window, wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2));
  window->SetFocus();
  drain();
}

void pressKey(int keycode, int modifiers) {
  wxUIActionSimulator sim;
  sim.Char(keycode, modifiers);
  drain();
}

void typeText(const std::string& text) {
  // Text() holds Shift for capitals and shifted symbols; Char() alone would not.
  wxUIActionSimulator sim;
  for (char c : text) {
    sim.Text(std::string(1, c).c_str());
    drain();
  }
}

void settleEvents() { drain(); }

/// Sees the paint events of one window before it handles them.
class PaintFilter : public wxEventFilter {
 public:
  PaintFilter(wxWindow* window, int& count) : window_(window), count_(count) { wxEvtHandler::AddFilter(this); }
  ~PaintFilter() override { wxEvtHandler::RemoveFilter(this); }
  PaintFilter(const PaintFilter&) = delete;
  PaintFilter& operator=(const PaintFilter&) = delete;
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_PAINT && event.GetEventObject() == window_) ++count_;
    return Event_Skip;
  }

 private:
  wxWindow* window_;
  int& count_;
};

PaintCount::PaintCount(wxWindow* window) : window_(window), filter_(std::make_unique<PaintFilter>(window, count_)) {}

PaintCount::~PaintCount() = default;

bool PaintCount::waitForMore() {
  const bool painted = pumpUntil([this] { return count_ > awaited_; });
  drain();
  awaited_ = count_;
  return painted;
}

std::string shotPath(const std::string& name) {
  const char* chosen = std::getenv("ORVATH_SCREENSHOT_DIR");
  const std::filesystem::path folder =
      chosen && *chosen ? std::filesystem::path(chosen) : std::filesystem::path(testRoot()) / "shots";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return (folder / (name + ".png")).string();
}

void snapshot(wxTopLevelWindow* top, const std::string& name) {
  const std::string path = shotPath(name);
  top->Update();
  drain();
  wxImage image = vellkit::FrameToImage(top);
  wxLogNull quiet;
  if (image.IsOk()) image.SaveFile(path, wxBITMAP_TYPE_PNG);
}

std::string clipboardText() {
  std::string out;
  if (wxTheClipboard->Open()) {
    wxTextDataObject text;
    if (wxTheClipboard->GetData(text)) out = text.GetText().utf8_string();
    wxTheClipboard->Close();
  }
  return out;
}

}  // namespace testsupport

#include "support/gui/UiDriver.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "support/TestEnv.h"
#include "toolkit/gui/ScreenCapture.h"

namespace testsupport {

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
  for (int i = 0; i < 100 && !top->IsShownOnScreen(); ++i) settle(10);
  settle(150);
}

void pointAt(wxWindow* window, wxPoint at) {
  wxUIActionSimulator sim;
  sim.MouseMove(window->ClientToScreen(at));
  settle(30);
}

void clickAt(wxWindow* window, wxPoint at, int modifiers) {
  wxUIActionSimulator sim;
  pointAt(window, at);
  if (modifiers) sim.KeyDown(modifiers & wxMOD_SHIFT ? WXK_SHIFT : WXK_CONTROL);
  settle(20);
  sim.MouseClick();
  settle(40);
  if (modifiers) sim.KeyUp(modifiers & wxMOD_SHIFT ? WXK_SHIFT : WXK_CONTROL);
  settle(40);
}

void doubleClickAt(wxWindow* window, wxPoint at) {
  wxUIActionSimulator sim;
  pointAt(window, at);
  sim.MouseDblClick();
  settle(80);
}

void dragFromTo(wxWindow* window, wxPoint from, wxPoint to, int steps) {
  wxUIActionSimulator sim;
  pointAt(window, from);
  sim.MouseDown();
  settle(30);
  for (int i = 1; i <= steps; ++i) {
    wxPoint p(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
    sim.MouseMove(window->ClientToScreen(p));
    settle(25);
  }
  sim.MouseUp();
  settle(60);
}

void focusOn(wxWindow* window) {
  pointAt(window, wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2));
  window->SetFocus();
  settle(60);
}

void pressKey(int keycode, int modifiers) {
  wxUIActionSimulator sim;
  sim.Char(keycode, modifiers);
  settle(30);
}

void typeText(const std::string& text) {
  // Text() holds Shift for capitals and shifted symbols; Char() alone would not.
  wxUIActionSimulator sim;
  for (char c : text) {
    sim.Text(std::string(1, c).c_str());
    settle(30);
  }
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
  settle(300);
  wxImage image = vellkit::FrameToImage(top);
  wxLogNull quiet;
  if (image.IsOk()) image.SaveFile(path, wxBITMAP_TYPE_PNG);
}

}  // namespace testsupport

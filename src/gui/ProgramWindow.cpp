/*
 * Assembles the main frame: menus bound to the controller and window, a Ctrl+E shortcut, and a
 * close path that can be refused. The Exit entry and the close box both lead to quitHandler when
 * one is set, otherwise to the toolkit's default. The shortcut's handler keeps a reference to the
 * controller, which therefore has to outlive the window.
 */
#include "gui/ProgramWindow.h"

#include <wx/accel.h>

#include "toolkit/locale/Translate.h"

namespace orvath {

using namespace vellkit;

ProgramWindow::ProgramWindow(MainGUIClass cls, ConnectionController& controller, const wxPoint& pos,
                             const wxSize& size)
    : MainGUI(std::move(cls), nullptr, wxID_ANY, {}, pos, size, wxDEFAULT_FRAME_STYLE) {
  controller.attachWindow(this);
  EntryClass root = RootMenu({
      TopLevelMenu(_("&File"), {withRule(MenuItem(_("E&xit"), "maingui.OnQuit", "Ctrl+Q"), AlwaysEnabled)}),
      TopLevelMenu(_("&Help"),
                   {withRule(MenuItem(_("Check for &Updates"), "maingui.OnCheckSoftwareUpdates"), AlwaysEnabled),
                    withRule(MenuItem(_("&About"), "maingui.OnAbout"), AlwaysEnabled)}),
  });
  MenuSystem = std::make_unique<BaseMenuObject>(root, nullptr, &controller, this);
  // Ctrl+E asks for the debug console, which the controller refuses in the
  // compliance edition.
  const int shellID = wxWindow::NewControlId();
  wxAcceleratorEntry keys[] = {wxAcceleratorEntry(wxACCEL_CTRL, 'E', shellID)};
  SetAcceleratorTable(wxAcceleratorTable(1, keys));
  Bind(wxEVT_MENU, [&controller](wxCommandEvent&) { controller.OnShell(); }, shellID);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // Skipping passes the event on to the default handling that destroys the frame. A forced close
    // goes this way too, since a refusal could not be honoured.
    if (!quitHandler || !e.CanVeto()) {
      e.Skip();
      return;
    }
    // After a true result the event is neither vetoed nor skipped, so the default destruction does
    // not run and taking the window down is left to the handler.
    if (!quitHandler()) e.Veto();
  });
}

void ProgramWindow::OnQuit(wxCommandEvent& event) {
  if (quitHandler)
    quitHandler();
  else
    MainGUI::OnQuit(event);
}

std::vector<MenuTableRow> ProgramWindow::getMenuText() { return MenuSystem->getMenuDataStructure(); }

}  // namespace orvath

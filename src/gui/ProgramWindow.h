#pragma once
// The main window of a program and its controller while their panes and
// commands are still to come: the frame template with the File and Help menus.
#include <functional>
#include <memory>

#include "toolkit/controller/ConnectionController.h"
#include "toolkit/gui/MainGUI.h"
#include "toolkit/gui/VellMenu.h"

namespace orvath {

class ProgramController : public vellkit::ConnectionController {};

class ProgramWindow : public vellkit::MainGUI {
 public:
  ProgramWindow(vellkit::MainGUIClass cls, vellkit::ConnectionController& controller,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(1024, 600));
  std::vector<vellkit::MenuTableRow> getMenuText() override;
  /// Exit and the close box run this when it is set (the controller's quit, false
  /// when the quit did not happen); else the window just goes.
  std::function<bool()> quitHandler;
  void OnQuit(wxCommandEvent& event) override;
  const vellkit::BaseMenuObject& menuSystem() const { return *MenuSystem; }

 private:
  std::unique_ptr<vellkit::BaseMenuObject> MenuSystem;
};

}  // namespace orvath

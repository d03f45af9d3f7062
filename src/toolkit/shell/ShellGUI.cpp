/*
 * Builds the console window and connects it to the command interpreter. Enter in the input field
 * takes the text, echoes it to the read-only output and appends the answer lines below it. The
 * install function registers a factory that makes such a window for a controller, names the
 * controller and its main window as objects, and sets the rule for when operations may not run.
 */
#include "toolkit/shell/ShellGUI.h"

#include <exception>

#include <wx/font.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "toolkit/controller/ConnectionController.h"
#include "toolkit/widgets/HideOnClose.h"
#include "toolkit/widgets/WxText.h"

namespace vellkit {

ShellGUI::ShellGUI(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, id, kTitle, pos, size == wxDefaultSize ? wxSize(750, 525) : size, style) {
  auto* panel = new wxPanel(this);
  const wxFont mono(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE));
  output_ = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
  output_->SetFont(mono);
  // Without wxTE_PROCESS_ENTER the field would not send the wxEVT_TEXT_ENTER event that runs a
  // command.
  input_ = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  input_->SetFont(mono);
  auto* prompt = new wxStaticText(panel, wxID_ANY, ">");
  prompt->SetFont(mono);

  auto* line = new wxBoxSizer(wxHORIZONTAL);
  line->Add(prompt, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  line->Add(input_, 1);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(output_, 1, wxEXPAND | wxALL, 5);
  sizer->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  panel->SetSizer(sizer);

  CreateStatusBar();
  SetStatusText(toWx(ShellCommands::banner()));
  // Needs output_, so it has to come after the controls are made.
  append(ShellCommands::banner());

  input_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { OnEnter(); });
  // Whenever the console comes up, typing goes to the command line.
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    if (e.IsShown()) input_->SetFocus();
    // Lets the other handlers of the show event run too.
    e.Skip();
  });
  hideOnClose(this);
  SetTitle(kTitle);
  input_->SetFocus();
}

void ShellGUI::append(const std::string& line) { output_->AppendText(toWx(line + "\n")); }

// The line is echoed before it runs, so it stands above its answers and above the error text if
// the command throws.
void ShellGUI::OnEnter() {
  const std::string line = fromWx(input_->GetValue());
  input_->Clear();
  append("> " + line);
  try {
    for (const std::string& answer : commands_.execute(line)) append(answer);
  } catch (const std::exception& e) {
    append(std::string("Error: ") + e.what());
  }
}

void installShellGUI() {
  ConnectionController::setShellFactory([](ConnectionController& controller) -> wxFrame* {
    auto* shell = new ShellGUI(nullptr, wxID_ANY);
    // The controller is held by reference, so it must outlive the console.
    shell->commands().addObject("controller", [&controller]() -> NamedOperations* { return &controller; });
    // The window is asked for at each lookup instead of being stored, so a closed or replaced
    // window leaves no stale pointer here.
    shell->commands().addObject("maingui", [&controller]() -> NamedOperations* { return controller.window(); });
    // Work that lets the window's events run (a download, an import) keeps the
    // main window disabled until it ends; no operation starts inside it.
    shell->commands().setRunRefusal([&controller]() -> std::optional<std::string> {
      // Without a main window there is nothing disabled to wait for, so operations may run.
      const MainGUI* main = controller.window();
      if (main && !main->IsThisEnabled()) return std::string("the program is busy; run it again once it is ready");
      return std::nullopt;
    });
    return shell;
  });
}

}  // namespace vellkit

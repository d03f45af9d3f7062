#pragma once
// The debug console: a frame in which a developer types the commands of
// ShellCommands over the program's live objects and reads their answers. Closing
// it hides it, so the same console comes back next time. Only the programs that
// offer the console link it (see installShellGUI).
#include <string>

#include <wx/frame.h>

#include "toolkit/shell/ShellCommands.h"

class wxTextCtrl;

namespace vellkit {

class ShellGUI : public wxFrame {
 public:
  static constexpr const char* kTitle = "Logvane Shell";

  /// Without a size the console is 750 x 525 pixels.
  explicit ShellGUI(wxWindow* parent = nullptr, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, long style = wxDEFAULT_FRAME_STYLE);

  ShellCommands& commands() { return commands_; }
  wxTextCtrl* output() const { return output_; }
  wxTextCtrl* input() const { return input_; }

 private:
  void OnEnter();
  void append(const std::string& line);

  ShellCommands commands_;
  wxTextCtrl* output_;
  wxTextCtrl* input_;
};

/// Lets the controllers of this program make their debug console, over the names
/// "controller" and "maingui". Called by the mains of the programs that offer it.
void installShellGUI();

}  // namespace vellkit

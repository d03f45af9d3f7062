#pragma once
// A row of radio buttons offering the selection interface of a choice control.
// The first button starts the group, so exactly one button is selected, at first
// the first. The label is kept but not shown.
#include <string>
#include <string_view>
#include <vector>

#include <wx/panel.h>

class wxRadioButton;

namespace vellkit {

class SimpleRadioBox : public wxPanel {
 public:
  SimpleRadioBox(wxWindow* parent, wxWindowID id = wxID_ANY, const std::string& label = "",
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 const std::vector<std::string>& choices = {});

  /// Selects the button at the whole number the text holds ("1": the second).
  /// Throws VellError "Expected Argument 2 of Type int , Got instead :..." for a
  /// text that is no whole number or a position that has no button.
  void SetSelection(std::string_view num);
  void SetSelection(int num);
  /// Position of the selected button, -1 when none is.
  int GetSelection() const;
  /// Label of the selected button, empty when none is.
  std::string GetStringSelection() const;
  /// Selects the button with this label; no match changes nothing.
  void SetStringSelection(std::string_view text);

  std::vector<wxRadioButton*> choices;  ///< the buttons in order
  std::vector<std::string> Strings;     ///< their labels

 private:
  std::string label_;
};

}  // namespace vellkit

#pragma once
// The one-line (or multi-line) text prompt.
#include <optional>
#include <string>

#include <wx/gdicmn.h>

#include "toolkit/widgets/ButtonDialog.h"

namespace vellkit {

/// The prompt's form: an optional label and one text field over the standard buttons.
class PromptStringGUI : public ButtonDialog {
 public:
  /// `maxlength` 0 means no limit.
  PromptStringGUI(std::string title, std::string prompt, std::string defaultText, int maxlength = 0,
                  wxWindow* master = nullptr, const wxSize& tcsize = wxDefaultSize, bool multiline = false);

  wxTextCtrl* textCtrl() const { return text_; }

 protected:
  void OnInit() override;
  std::any GetValue() override;  ///< std::string: the field's text

 private:
  std::string prompt_;
  std::string default_;
  int maxlength_;
  wxSize tcsize_;
  bool multiline_;
  wxTextCtrl* text_ = nullptr;
};

/// Asks for a text: the text after OK (possibly empty), nothing after Cancel.
/// An empty `prompt` leaves the label out; `maxlength` 0 means no limit. In
/// screenshot mode it asks nobody and gives nothing (see ButtonDialog::run).
std::optional<std::string> PromptString(const std::string& title = {}, const std::string& prompt = {},
                                        const std::string& defaultText = {}, int maxlength = 0,
                                        wxWindow* master = nullptr, const wxSize& tcsize = wxDefaultSize,
                                        bool multiline = false);

}  // namespace vellkit

#pragma once
// Base of the program's modal input forms. A form is made on the stack, then
// run(): it builds its controls through the hooks, shows itself modally and keeps
// its value in rval, which stays empty after Cancel or the close box.
//
//   SomeForm form(parent, ...);
//   form.run();
//   if (auto v = form.value<SomeValue>()) ...
//
// Building happens in run(), not in the constructor, so that the hooks of the
// derived form are the ones called.
#include <any>
#include <optional>
#include <string>

#include <wx/dialog.h>

class wxButton;
class wxSizer;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

namespace vellkit {

class ButtonDialog : public wxDialog {
 public:
  /// `showModal` is accepted for the callers that pass it; every form is modal.
  explicit ButtonDialog(wxWindow* parent = nullptr, wxWindowID id = wxID_ANY,
                        const wxSize& size = wxDefaultSize, const wxPoint& pos = wxDefaultPosition,
                        long style = wxDEFAULT_DIALOG_STYLE, std::any defaults = {},
                        bool showModal = true);
  ~ButtonDialog() override;

  /// Once per form: builds the form, shows it modally and sets rval to GetValue() when it closed
  /// with OK, to nothing otherwise. Returns whether it closed with OK. An error of
  /// OnInit reaches the caller and leaves rval empty. In screenshot mode the form
  /// is not run: once per title it is shown and saved as a picture for the
  /// manuals, and it gives false with rval empty.
  bool run();

  /// rval as a T, or nothing when the form was cancelled.
  template <typename T>
  std::optional<T> value() const {
    if (!rval.has_value()) return std::nullopt;
    return std::any_cast<T>(rval);
  }

  std::any defaults;  ///< the values the form starts from
  std::any rval;      ///< the form's value after it closed; empty after Cancel
  wxButton* okbtn = nullptr;
  wxButton* cancelbtn = nullptr;

 protected:
  /// Defaults when the caller gives none.
  virtual std::any createDefaults() { return {}; }
  /// Builds the form's controls. The base builds the radio-modem form.
  virtual void OnInit();
  /// The form's value. The base gives std::pair<int, int>(channel, sub channel).
  virtual std::any GetValue();
  /// Whether OK is the default button.
  virtual bool makeOkDefault() { return true; }
  virtual void newForm() {}

  /// The separator line and the OK and Cancel buttons, at the foot of `sizer`.
  void addStandardButtons(wxSizer* sizer);

  std::string title;   ///< the dialog title; a form sets its own before run()
  long ExtraStyle = 0; ///< style bits added to the dialog style

  // Controls of the base form.
  wxTextCtrl* nameTC = nullptr;
  wxSpinCtrl* channelSC = nullptr;
  wxSpinCtrl* subchannelSC = nullptr;
  wxStaticText* firmwareLbl = nullptr;

 private:
  wxWindow* parent_;
  wxWindowID id_;
  wxSize size_;
  wxPoint pos_;
  long style_;
};

}  // namespace vellkit

#pragma once
// The radio modem's settings form: the logger name to log in to, the radio
// channel and sub-channel. It opens disabled with "Getting modem settings...",
// asks the modem through the callback, and reports a modem that does not answer.
#include <functional>
#include <optional>
#include <string>

#include "toolkit/comm/RadioComm.h"
#include "toolkit/widgets/ButtonDialog.h"

namespace vellkit {

/// The form's value after OK.
struct RadioModemChoice {
  std::string name;
  int channel = 0;
  int subchannel = 0;
  bool operator==(const RadioModemChoice&) const = default;
};

class RadioModemDialog : public ButtonDialog {
 public:
  /// Normally getRadioSettings of an open RadioComm.
  using SettingsCallback = std::function<std::optional<RadioSettings>()>;

  RadioModemDialog(wxWindow* parent, SettingsCallback getSettingsCallback);

  /// Builds the form, asks for the settings and, when the modem answered, shows
  /// the form modally. True after OK; value<RadioModemChoice>() then holds the choice.
  bool run();

 protected:
  std::any GetValue() override;

 private:
  void enableFields(bool on);

  wxWindow* parent_;
  SettingsCallback getSettings_;
};

}  // namespace vellkit

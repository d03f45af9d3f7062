/*
 * Shows the modem form twice in one run: first modeless and disabled while the settings callback
 * works, then modally with the answer filled in. The callback is called directly, so run waits
 * until it returns. Only OK stores a choice in rval; a modem without an answer or a Cancel leaves
 * it empty and run returns false.
 */
#include "toolkit/widgets/RadioModemDialog.h"

#include <fmt/printf.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Print.h"

namespace vellkit {

RadioModemDialog::RadioModemDialog(wxWindow* parent, SettingsCallback getSettingsCallback)
    : ButtonDialog(parent, wxID_ANY, wxDefaultSize, wxDefaultPosition, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      parent_(parent),
      getSettings_(std::move(getSettingsCallback)) {
  title = _("Radio Modem Configuration");
}

void RadioModemDialog::enableFields(bool on) {
  for (wxWindow* w : std::initializer_list<wxWindow*>{nameTC, channelSC, subchannelSC, firmwareLbl, okbtn, cancelbtn})
    w->Enable(on);
}

bool RadioModemDialog::run() {
  rval.reset();
  Create(parent_, wxID_ANY, toWx(title), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
  OnInit();
  firmwareLbl->SetLabel(toWx(_("Getting modem settings...")));
  enableFields(false);
  Layout();
  GetSizer()->Fit(this);
  CentreOnParent();
  Show();
  // Paints the waiting text at once; otherwise the callback below could finish before a paint
  // event is handled.
  Update();

  std::optional<RadioSettings> settings;
  bool failed = false;
  try {
    settings = getSettings_();
  } catch (const std::exception& e) {
    print(std::string("radio modem settings: ") + e.what());
    failed = true;
  }
  // A thrown error and an empty result get different messages. The box is given parent_ as its
  // owner because this form is hidden by then.
  if (failed || !settings) {
    Hide();
    showerror(_("Radio Modem Not Responding"),
              failed ? _("Could not find a radio modem on the selected port!")
                     : _("Could not retrieve settings from your radio modem.\n\nPlease check that your modem is "
                         "powered and connected to your computer."),
              parent_);
    return false;
  }
  channelSC->SetValue(settings->channelSC);
  subchannelSC->SetValue(settings->subchannelSC);
  firmwareLbl->SetLabel(toWx(fmt::sprintf(_("Radio Firmware Version: %s"), settings->firmwareLbl)));
  enableFields(true);
  Layout();
  GetSizer()->Fit(this);
  nameTC->SetFocus();
  // ShowModal shows the form itself, so the modeless one is hidden first.
  Hide();
  // Queued so that the focus is set once the modal loop handles events, after the form is shown
  // again.
  CallAfter([this] { nameTC->SetFocus(); });
  bool ok = ShowModal() == wxID_OK;
  if (ok) rval = GetValue();
  return ok;
}

std::any RadioModemDialog::GetValue() {
  return RadioModemChoice{fromWx(nameTC->GetValue()), channelSC->GetValue(), subchannelSC->GetValue()};
}

}  // namespace vellkit

/*
 * Builds a modal form in two phases: the constructor only stores what the window needs, and run()
 * creates the window, fills it through OnInit, shows it and collects GetValue into rval. The base
 * OnInit lays out a name, a channel and a sub channel, and a derived form can replace it and still
 * call addStandardButtons for the foot.
 */
#include "toolkit/widgets/ButtonDialog.h"

#include <utility>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "toolkit/devaids/Screenshots.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"

namespace vellkit {

ButtonDialog::ButtonDialog(wxWindow* parent, wxWindowID id, const wxSize& size, const wxPoint& pos,
                           long style, std::any defaultValues, bool /*showModal*/)
    : defaults(std::move(defaultValues)),
      title(_("Button Dialog Base")),
      parent_(parent),
      id_(id),
      size_(size),
      pos_(pos),
      style_(style) {}

ButtonDialog::~ButtonDialog() = default;

bool ButtonDialog::run() {
  rval.reset();
  // Filled before OnInit, so the controls can be built from the defaults.
  if (!defaults.has_value()) defaults = createDefaults();
  // Created hidden; shown only by ShowModal below.
  Create(parent_, id_, toWx(title), pos_, size_, style_ | ExtraStyle);
  OnInit();
  // Centred only after OnInit, because fitting the controls changes the window's size.
  CentreOnParent();
  if (screenshotMode()) {
    // No modal run: a form not pictured yet under its title shows itself for the
    // picture; the form ends without a value, as after Cancel.
    showForManualPicture(this, "form", title);
    return false;
  }
  bool ok = ShowModal() == wxID_OK;
  // The controls can still be read here: closing a modal dialog hides it, and the window lives
  // until the form object is destroyed.
  if (ok) rval = GetValue();
  return ok;
}

void ButtonDialog::OnInit() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto row = [&](const std::string& label, wxWindow* control) {
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    // The fixed label width of 100 lines up the controls of successive rows.
    line->Add(new wxStaticText(this, wxID_ANY, toWx(label), wxDefaultPosition, wxSize(100, -1)), 0,
              wxALIGN_CENTER_VERTICAL | wxALL, 5);
    line->Add(control, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(line, 0, wxGROW | wxALL, 5);
  };
  nameTC = new wxTextCtrl(this, wxID_ANY);
  nameTC->SetMaxLength(8);
  row(_("Name:"), nameTC);
  channelSC = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxSP_ARROW_KEYS, 0, 6, 0);
  row(_("Channel:"), channelSC);
  subchannelSC = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, 0, 65534, 0);
  row(_("Sub Channel:"), subchannelSC);
  firmwareLbl = new wxStaticText(this, wxID_ANY, toWx(_("Radio Firmware Version: ")));
  top->Add(firmwareLbl, 0, wxALIGN_CENTER | wxALL, 5);
  addStandardButtons(top);
  // Fits the window to its controls and makes that its minimum, in place of the size given to
  // Create.
  SetSizerAndFit(top);
}

// The stored type must match exactly when read back: value<std::pair<int, int>>() works, another
// type makes any_cast throw.
std::any ButtonDialog::GetValue() {
  return std::pair<int, int>(channelSC->GetValue(), subchannelSC->GetValue());
}

void ButtonDialog::addStandardButtons(wxSizer* sizer) {
  sizer->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxSize(20, -1), wxLI_HORIZONTAL), 0,
             wxGROW | wxTOP, 5);
  auto* buttons = new wxStdDialogButtonSizer();
  // The stock identifiers wxID_OK and wxID_CANCEL let wxDialog end the modal run by itself, so no
  // handlers are bound.
  okbtn = new wxButton(this, wxID_OK, toWx(_("OK")));
  if (makeOkDefault()) okbtn->SetDefault();
  cancelbtn = new wxButton(this, wxID_CANCEL, toWx(_("Cancel")));
  buttons->AddButton(okbtn);
  buttons->AddButton(cancelbtn);
  // Realize puts the buttons in the platform's order, so it has to follow both AddButton calls.
  buttons->Realize();
  sizer->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
}

}  // namespace vellkit

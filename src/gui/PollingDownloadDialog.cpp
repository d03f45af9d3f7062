/*
 * Lays out a small dialog in one vertical sizer: a prompt, a text field and an OK button. The
 * constructor does all the work and leaves the field focused, so typing can start at once.
 * GetValue reads the control itself, so the text follows each edit and is reachable only while the
 * dialog exists.
 */
#include "gui/PollingDownloadDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"

namespace orvath {

PollingDownloadDialog::PollingDownloadDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, vellkit::toWx(_("Listening..."))) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->AddSpacer(6);
  sizer->Add(new wxStaticText(this, wxID_ANY,
                              vellkit::toWx(_("Listening for downloads...\n\nYou can add an optional annotation "
                                                "that \nwill be appended to all downloaded records",
                                                false, true))),
             0, wxALL, 10);
  annotation_ = new wxTextCtrl(this, wxID_ANY);
  sizer->Add(annotation_, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  sizer->AddSpacer(4);
  sizer->Add(new wxStaticText(this, wxID_ANY, vellkit::toWx(_("\nClick 'OK' to stop listening.", false, true))), 0,
             wxLEFT | wxRIGHT, 10);
  sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 10);
  // The stock id supplies the label and lets wxDialog's own handling close the dialog, so no
  // handler is bound here.
  auto* ok = new wxButton(this, wxID_OK);
  ok->SetDefault();
  sizer->Add(ok, 0, wxALIGN_CENTER | wxBOTTOM, 10);
  // Fitting comes after the last Add because the size is taken from the children present now.
  SetSizerAndFit(sizer);
  annotation_->SetFocus();
}

std::string PollingDownloadDialog::GetValue() const { return vellkit::fromWx(annotation_->GetValue()); }

}  // namespace orvath

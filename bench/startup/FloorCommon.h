#pragma once
// What the floors of the start-up benchmarks share with each other, as the
// programs do it: GTK's OpenGL set-up left out of the start (the programs make no
// OpenGL window), and the end as with ORVATH_EXIT_AFTER_FIRST_PAINT=1: at the first
// paint of the watched window "first paint" goes to standard error and the frame
// closes. And the compliance edition's password box with the box that thanks for
// it, which its start shows before anything else.
#include <stdlib.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

/// A wxApp whose construction, before GTK starts, leaves OpenGL out.
class FloorAppBase : public wxApp {
 public:
  FloorAppBase() { ::setenv("GDK_GL", "disable", 0); }
};

inline void quitAtFirstPaint(wxWindow* watched, wxFrame* frame) {
  watched->Bind(wxEVT_PAINT, [frame](wxPaintEvent& e) {
    e.Skip();
    static bool once = false;
    if (once) return;
    once = true;
    const char marker[] = "first paint\n";
    (void)!::write(2, marker, sizeof(marker) - 1);
    frame->CallAfter([frame] { frame->Close(true); });
  });
}

/// The password box and, once it is answered with OK, the box that thanks the
/// user; false when it was cancelled.
inline bool verifyIdentity() {
  wxDialog login(nullptr, wxID_ANY, "Verify Identity");
  wxBitmap picture = wxArtProvider::GetBitmap("dialog-password", wxART_LIST, wxSize(16, 16));
  if (!picture.IsOk()) picture = wxArtProvider::GetBitmap(wxART_QUESTION, wxART_LIST, wxSize(16, 16));
  wxIcon icon;
  icon.CopyFromBitmap(picture);
  login.SetIcon(icon);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(&login, wxID_ANY,
                              "To verify your identity before continuing\nplease enter your login password below "
                              "to continue"),
             0, wxALL, 15);
  auto* password = new wxTextCtrl(&login, wxID_ANY, "", wxDefaultPosition, wxSize(100, -1),
                                  wxTE_PASSWORD | wxTE_PROCESS_ENTER);
  sizer->Add(password, 0, wxALIGN_CENTER | wxBOTTOM, 10);
  sizer->Add(new wxStaticLine(&login), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(&login, wxID_OK, "OK"));
  buttons->AddSpacer(10);
  buttons->Add(new wxButton(&login, wxID_CANCEL, "Cancel"));
  sizer->Add(buttons, 0, wxALIGN_CENTER | wxALL, 10);
  login.SetSizerAndFit(sizer);
  login.Centre();
  password->Bind(wxEVT_TEXT_ENTER, [&login](wxCommandEvent&) { login.EndModal(wxID_OK); });
  password->SetFocus();
  if (login.ShowModal() != wxID_OK) return false;
  wxGenericMessageDialog thanks(nullptr,
                                "Thank You Your Credentials Have Been Verified.\nPress OK To complete requested "
                                "operation",
                                "Thank You", wxOK | wxICON_INFORMATION | wxCENTRE);
  thanks.ShowModal();
  return true;
}

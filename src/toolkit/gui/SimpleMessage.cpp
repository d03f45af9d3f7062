#include "toolkit/gui/SimpleMessage.h"

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include "toolkit/gui/WxText.h"
#include "toolkit/app/UserNotice.h"

namespace vellkit {
namespace {

int showBox(std::string_view title, std::string_view msg, wxWindow* master, long style) {
  // wxCENTRE centres the box on its parent, or on the screen without one.
  wxGenericMessageDialog box(master, toWx(msg), toWx(title), style | wxCENTRE);
  // Without a Cancel button wxWidgets lets the close box (and Escape) press the
  // affirmative button, so closing a Yes/No question would answer Yes.
  if ((style & wxYES_NO) && !(style & wxCANCEL)) box.SetEscapeId(wxID_NO);
  return box.ShowModal();
}

}  // namespace

int showinfo(std::string_view title, std::string_view msg, wxWindow* master) {
  return showBox(title, msg, master, wxOK | wxICON_INFORMATION);
}

int showwarning(std::string_view title, std::string_view msg, wxWindow* master) {
  return showBox(title, msg, master, wxOK | wxICON_WARNING);
}

int showerror(std::string_view title, std::string_view msg, wxWindow* master) {
  return showBox(title, msg, master, wxOK | wxICON_ERROR);
}

bool askyesno(std::string_view title, std::string_view msg, wxWindow* master, long icon) {
  if (icon == 0) icon = wxICON_INFORMATION;
  return showBox(title, msg, master, wxYES_NO | icon) == wxID_YES;
}

std::optional<bool> askyesnocancel(std::string_view title, std::string_view msg, wxWindow* master) {
  switch (showBox(title, msg, master, wxYES_NO | wxCANCEL | wxICON_INFORMATION)) {
    case wxID_YES:
      return true;
    case wxID_NO:
      return false;
    default:
      return std::nullopt;
  }
}

void installMessageBoxes() {
  setErrorNoticeHandler([](const std::string& title, const std::string& message) {
    showerror(title, message);
  });
}

}  // namespace vellkit

#include "toolkit/widgets/SimpleMessage.h"

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include "toolkit/app/UserNotice.h"
#include "toolkit/devaids/Screenshots.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/VellLocale.h"

namespace vellkit {
namespace {

// The generic box builds its controls only in ShowModal; a box shown for its
// picture builds them itself.
class PictureBox : public wxGenericMessageDialog {
 public:
  using wxGenericMessageDialog::wxGenericMessageDialog;
  void build() { DoCreateMsgdialog(); }
};

// Screenshot mode: no modal run. A box not pictured yet under its kind and title
// shows itself, is saved and closes. The answer is that of the close box, so no
// question is ever answered Yes without a user.
int pictureInsteadOfRun(std::string_view kind, std::string_view title, std::string_view msg, wxWindow* master,
                        long style) {
  const std::string k(kind), t(title);
  if (!manualPictureTaken(k, t)) {
    PictureBox box(master, toWx(msg), toWx(title), style | wxCENTRE);
    box.build();
    showForManualPicture(&box, k, t);
  }
  if (style & wxCANCEL) return wxID_CANCEL;
  return (style & wxYES_NO) ? wxID_NO : wxID_OK;
}

int showBox(std::string_view kind, std::string_view title, std::string_view msg, wxWindow* master, long style) {
  if (screenshotMode()) return pictureInsteadOfRun(kind, title, msg, master, style);
  // wxCENTRE centres the box on its parent, or on the screen without one.
  wxGenericMessageDialog box(master, toWx(msg), toWx(title), style | wxCENTRE);
  // Without a Cancel button wxWidgets lets the close box (and Escape) press the
  // affirmative button, so closing a Yes/No question would answer Yes.
  if ((style & wxYES_NO) && !(style & wxCANCEL)) box.SetEscapeId(wxID_NO);
  return box.ShowModal();
}

}  // namespace

int showinfo(std::string_view title, std::string_view msg, wxWindow* master) {
  return showBox("info", title, msg, master, wxOK | wxICON_INFORMATION);
}

int showwarning(std::string_view title, std::string_view msg, wxWindow* master) {
  return showBox("warning", title, msg, master, wxOK | wxICON_WARNING);
}

int showerror(std::string_view title, std::string_view msg, wxWindow* master) {
  return showBox("error", title, msg, master, wxOK | wxICON_ERROR);
}

bool askyesno(std::string_view title, std::string_view msg, wxWindow* master, long icon) {
  if (icon == 0) icon = wxICON_INFORMATION;
  return showBox("yesno", title, msg, master, wxYES_NO | icon) == wxID_YES;
}

bool askokcancel(std::string_view title, std::string_view msg, wxWindow* master) {
  return showBox("okcancel", title, msg, master, wxOK | wxCANCEL | wxICON_INFORMATION) == wxID_OK;
}

std::optional<bool> askyesnocancel(std::string_view title, std::string_view msg, wxWindow* master) {
  switch (showBox("yesnocancel", title, msg, master, wxYES_NO | wxCANCEL | wxICON_INFORMATION)) {
    case wxID_YES:
      return true;
    case wxID_NO:
      return false;
    default:
      return std::nullopt;
  }
}

void installMessageBoxes() {
  // The picture folder is made ready as the message boxes come in, once a run;
  // with screenshot mode off this does nothing.
  prepareScreenshotFolder(vellLocale().getLanguageCode());
  setErrorNoticeHandler([](const std::string& title, const std::string& message) {
    showerror(title, message);
  });
}

}  // namespace vellkit

/*
 * Collects feedback in a modal form and uploads it without freezing the window. Send takes a
 * snapshot of the fields, checks the file and the connection, builds the request parts and posts
 * them on a second thread while the GUI thread keeps handling events. The flag sending_ covers
 * that stretch: events still arrive, so Send, Cancel and the close box each consult it. A problem
 * found before the upload returns to the open form with the input intact; once the upload has
 * finished, its result ends the modal run.
 */
#include "toolkit/widgets/FeedbackDialog.h"

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "toolkit/devaids/Screenshots.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/net/Feedback.h"
#include "toolkit/net/WebReqTools.h"
#include "toolkit/util/GuiYield.h"

namespace vellkit {
namespace {

constexpr int kBorder = 2;
constexpr int kRowGap = 10;

wxArrayString choices(std::initializer_list<std::string> items) {
  wxArrayString out;
  for (const auto& item : items) out.Add(toWx(item));
  return out;
}

/// A label over its control, as one cell of the form.
wxSizer* labelled(wxWindow* parent, const std::string& label, wxWindow* control, int proportion = 0) {
  // The label keeps its natural height; the proportion decides whether the control takes spare
  // height within the cell.
  auto* cell = new wxBoxSizer(wxVERTICAL);
  cell->Add(new wxStaticText(parent, wxID_ANY, toWx(label)), 0, wxALL, kBorder);
  cell->Add(control, proportion, wxGROW | wxALL, kBorder);
  return cell;
}

}  // namespace

FeedbackDialog::FeedbackDialog(wxWindow* parent, std::string softwareName, std::vector<std::string> logPath)
    : wxDialog(parent, wxID_ANY, toWx(_("Send Feedback to Quillmont")), wxDefaultPosition, wxSize(512, 512),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      softwareName_(std::move(softwareName)),
      logPath_(std::move(logPath)) {
  // Without a parent there is no top-level window, the cast gives null and the default icon stays.
  if (auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(parent)); top && top->GetIcon().IsOk())
    SetIcon(top->GetIcon());

  auto field = [this](int limit, int width = 160, long style = 0, int height = -1) {
    auto* tc = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(width, height), style);
    if (!(style & wxTE_MULTILINE)) {
      // Single-line fields enforce the limit themselves, so only the multi-line one needs the
      // handler below.
      tc->SetMaxLength(limit);
      return tc;
    }
    // GTK has no length limit for multi-line fields: cut what goes past it.
    tc->Bind(wxEVT_TEXT, [tc, limit](wxCommandEvent& e) {
      if (tc->GetValue().length() > static_cast<std::size_t>(limit)) {
        // ChangeValue sends no text event, so cutting the text does not call this handler again as
        // SetValue would.
        tc->ChangeValue(tc->GetValue().Left(limit));
        // Replacing the text moves the insertion point; this puts it back at the end so typing can
        // go on.
        tc->SetInsertionPointEnd();
      }
      e.Skip();
    });
    return tc;
  };
  nameTC = field(50);
  companyTC = field(50);
  emailTC = field(50);
  phoneTC = field(50);
  typeCH = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                        choices({_("General Feedback"), _("Feature Suggestion"), _("Bug Report"), _("Other")}));
  // With the first entry chosen here and in the next list, neither starts out without a selection.
  typeCH->SetSelection(0);
  respondCH = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           choices({_("No response needed"), "Email", _("Telephone(morning is best)"),
                                    _("Telephone(mid day is best)"), _("Telephone(afternoon is best)")}));
  respondCH->SetSelection(0);
  feedbackTC = field(500, 160, wxTE_MULTILINE, 150);
  fileTC = field(200, 200);
  emailToTC = field(200);
  // Only a starting value: the user can edit it, and values() reads whatever the field holds at
  // Send.
  emailToTC->SetValue(toWx(feedbackAddresses().supportAddress));

  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(2, wxSize(kRowGap, kRowGap));
  grid->AddGrowableCol(0, 1);
  grid->AddGrowableCol(1, 1);
  grid->Add(labelled(this, _("Name"), nameTC), 0, wxGROW);
  grid->Add(labelled(this, _("Company Name"), companyTC), 0, wxGROW);
  grid->Add(labelled(this, _("Email Address"), emailTC), 0, wxGROW);
  grid->Add(labelled(this, _("Telephone"), phoneTC), 0, wxGROW);
  grid->Add(labelled(this, _("Type of feedback"), typeCH), 0, wxGROW);
  grid->Add(labelled(this, _("Please respond via"), respondCH), 0, wxGROW);
  top->Add(grid, 0, wxGROW | wxALL, kRowGap);
  // Proportion 1 both inside the cell and in the form gives the message field the extra height
  // when the window is enlarged.
  top->Add(labelled(this, _("Please describe the feedback below"), feedbackTC, 1), 1,
           wxGROW | wxLEFT | wxRIGHT, kRowGap);

  auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
  fileRow->Add(fileTC, 1, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  auto* selectBtn = new wxButton(this, wxID_ANY, toWx(_("Select File")));
  fileRow->Add(selectBtn, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  auto* fileCell = new wxBoxSizer(wxVERTICAL);
  fileCell->Add(new wxStaticText(this, wxID_ANY, toWx(_("Send the following file(must be smaller than 8 MB):"))),
                0, wxALL, kBorder);
  fileCell->Add(fileRow, 0, wxGROW);
  top->Add(fileCell, 0, wxGROW | wxLEFT | wxRIGHT | wxTOP, kRowGap);
  top->Add(labelled(this, _("Send the feedback to my Quillmont Representative's email address"), emailToTC), 0,
           wxGROW | wxLEFT | wxRIGHT | wxTOP, kRowGap);
  // The user should know what leaves the machine besides what they typed.
  top->Add(new wxStaticText(this, wxID_ANY, toWx(_("The program's log of this run is sent with your feedback."))),
           0, wxALL, kRowGap);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* sendBtn = new wxButton(this, wxID_OK, toWx(_("Send")));
  auto* cancelBtn = new wxButton(this, wxID_CANCEL, toWx(_("Cancel")));
  // Enter therefore activates Cancel rather than Send.
  cancelBtn->SetDefault();
  buttons->Add(sendBtn, 0, wxALL, kBorder);
  buttons->Add(cancelBtn, 0, wxALL, kBorder);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, kRowGap);
  SetSizer(top);
  // Replaces the 512 by 512 of the constructor with the size the controls need; centring comes
  // after, as it depends on that size.
  Fit();
  Centre();

  selectBtn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectFile(); });
  // This handler does not skip the event, so wxDialog's own treatment of wxID_OK does not close
  // the form, and rejected input can leave it open.
  sendBtn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSend(); });
  cancelBtn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // Ignored during an upload, since OnSend is then still on the stack and ends the modal run
    // itself.
    if (!sending_) EndModal(0);
  });
  Bind(wxEVT_CLOSE_WINDOW, &FeedbackDialog::OnClose, this);
}

int FeedbackDialog::ShowModal() {
  if (!screenshotMode()) return wxDialog::ShowModal();
  // No modal run, so no Send: the form ends as after Cancel.
  showForManualPicture(this, "form", fromWx(GetTitle()));
  return 0;
}

FeedbackValues FeedbackDialog::values() const {
  FeedbackValues v;
  v.name = fromWx(nameTC->GetValue());
  v.company = fromWx(companyTC->GetValue());
  v.email = fromWx(emailTC->GetValue());
  v.telephone = fromWx(phoneTC->GetValue());
  // The two choices are read as their displayed text, so the values follow the language of the
  // GUI.
  v.feedbackType = fromWx(typeCH->GetStringSelection());
  v.responseType = fromWx(respondCH->GetStringSelection());
  v.feedback = fromWx(feedbackTC->GetValue());
  v.filePath = fromWx(fileTC->GetValue());
  v.emailTo = fromWx(emailToTC->GetValue());
  return v;
}

void FeedbackDialog::OnSelectFile() {
  std::string path = askopenfilename({}, {}, _("Choose a file"));
  // An empty path means nothing was picked; a file chosen earlier stays in the field.
  if (path.empty()) return;
  fileTC->SetValue(toWx(path));
  fileTC->SetInsertionPointEnd();
}

bool FeedbackDialog::inputAccepted(const FeedbackValues& v) {
  switch (checkFeedbackFile(v.filePath)) {
    case AttachmentCheck::Ok:
      return true;
    case AttachmentCheck::Missing:
      showerror(_("File Doesn't Exist"), _("This file could not be found\n\n Please try again."), this);
      return false;
    case AttachmentCheck::Directory:
      showerror(_("Cannot Send Directory"),
                _("A directory was selected. Directories cannot be attached.\n\nPlease try again"), this);
      return false;
    case AttachmentCheck::NotAFile:
      showerror(_("File Error"), _("The object selected is not a file.\n\n Please try again."), this);
      return false;
    case AttachmentCheck::TooLarge:
      showerror(_("File To Large"),
                _("This file is too large to be sent via email. Please contact Quillmont Devices\n if you "
                  "require further assistance."),
                this);
      return false;
  }
  // Reached only for a value outside the listed cases, which counts as refused.
  return false;
}

void FeedbackDialog::OnSend() {
  // guiYield below can deliver another click on Send while this call is still waiting; it ends
  // here instead of starting a second upload.
  if (sending_) return;
  FeedbackValues v = values();
  // The local check comes first, so a bad file is reported without touching the network.
  if (!inputAccepted(v)) return;
  if (!CheckInternetConnection()) {
    showerror(_("Connectivity Error"),
              _("The Internet cannot be reached currently. Your feedback has not been sent.\n\nPlease check your "
                "internet connection and try again."),
              this);
    return;
  }
  std::vector<MultipartPart> parts;
  // The parts are built before sending_ is set, so a file error returns to a form that can still
  // be closed.
  try {
    parts = feedbackParts(v, softwareName_, logPath_);
  } catch (const FileError& e) {
    showerror(_("File Error"), e.what(), this);
    return;
  }
  // The upload runs beside the event loop, so the window keeps painting; the form
  // stays open (and refuses to close) until it ends.
  sending_ = true;
  // The parts move into the task, so the worker uses no widget and no member of the form. The
  // async policy is required: a deferred task would never report ready, and the loop below would
  // not end.
  auto result = std::async(std::launch::async, [p = std::move(parts)] { return postFeedback(p); });
  while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) guiYield();
  // Cleared before get(), which rethrows anything the upload threw, so the flag cannot stay set.
  sending_ = false;
  EndModal(result.get() ? 1 : -1);
}

void FeedbackDialog::OnClose(wxCloseEvent& event) {
  // A close may be refused only when the event allows it; one that cannot be vetoed goes on to
  // EndModal even during an upload.
  if (sending_ && event.CanVeto()) {
    event.Veto();
    return;
  }
  EndModal(0);
}

}  // namespace vellkit

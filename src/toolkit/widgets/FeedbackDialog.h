#pragma once
// The form that sends feedback to the maker: the user's details, the kind of
// feedback, the message, an optional file and the run's log, posted in one request.
// ShowModal gives 1 after a successful send, 0 after Cancel or the close box and
// -1 after a failed send. Problems with the input keep the form open. In
// screenshot mode the form does not run: once per title it is shown and saved as
// a picture for the manuals, and ShowModal gives 0 at once, so nothing is sent.
#include <string>
#include <vector>

#include <wx/dialog.h>

class wxChoice;
class wxTextCtrl;

namespace vellkit {

struct FeedbackValues;

class FeedbackDialog : public wxDialog {
 public:
  explicit FeedbackDialog(wxWindow* parent = nullptr, std::string softwareName = "",
                          std::vector<std::string> logPath = {});

  /// The modal run, or in screenshot mode the picture and 0 (see above).
  int ShowModal() override;

  /// What the form holds now.
  FeedbackValues values() const;

  wxTextCtrl* nameTC = nullptr;
  wxTextCtrl* companyTC = nullptr;
  wxTextCtrl* emailTC = nullptr;
  wxTextCtrl* phoneTC = nullptr;
  wxChoice* typeCH = nullptr;
  wxChoice* respondCH = nullptr;
  wxTextCtrl* feedbackTC = nullptr;
  wxTextCtrl* fileTC = nullptr;
  wxTextCtrl* emailToTC = nullptr;

 private:
  void OnSelectFile();
  void OnSend();
  void OnClose(wxCloseEvent& event);
  /// The input check before anything is sent; shows the problem and gives false.
  bool inputAccepted(const FeedbackValues& v);

  std::string softwareName_;
  std::vector<std::string> logPath_;
  bool sending_ = false;
};

}  // namespace vellkit

#pragma once
// The dialog that stays open while a listen-only meter is listened to: its
// results are stored as they arrive, each with the annotation typed here.
#include <string>

#include <wx/dialog.h>

class wxTextCtrl;

namespace orvath {

class PollingDownloadDialog : public wxDialog {
 public:
  explicit PollingDownloadDialog(wxWindow* parent);
  /// The annotation typed so far.
  std::string GetValue() const;
  wxTextCtrl* annotationField() const { return annotation_; }

 private:
  wxTextCtrl* annotation_;
};

}  // namespace orvath

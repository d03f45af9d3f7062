#pragma once
// The "KSR Information" form: what the connected analyser reports about itself
// (serial number, firmware version and status, stored measurements, its clock),
// with Close and "Update Time", which sets the device clock through the callback
// the controller gives and shows the new time. The form has no value.
#include <functional>
#include <string>

#include "toolkit/comm/SerialComm.h"
#include "toolkit/widgets/ButtonDialog.h"

class wxStaticText;

namespace orvath {

/// "1 measurement", "0 measurements", "2 measurements".
std::string measurementsText(std::int64_t count);

class KSRInfoGUI : public vellkit::ButtonDialog {
 public:
  /// `updateTimeCallback` sets the device clock and returns the new time as shown
  /// text; without one "Update Time" does nothing.
  KSRInfoGUI(wxWindow* parent, vellkit::DeviceInfo info, std::function<std::string()> updateTimeCallback,
             wxWindowID id = wxID_ANY, const wxSize& size = wxDefaultSize, const wxPoint& pos = wxDefaultPosition,
             long style = wxDEFAULT_DIALOG_STYLE);

  /// Runs the callback and shows its time; nothing without a callback.
  void OnUpdateTime();
  /// The value texts of the five rows, top to bottom.
  std::vector<std::string> valueTexts() const;
  wxButton* updateTimeButton() const { return updateBtn_; }
  wxButton* closeButton() const { return closeBtn_; }

 protected:
  void OnInit() override;
  std::any GetValue() override { return {}; }

 private:
  vellkit::DeviceInfo info_;
  std::function<std::string()> updateTime_;
  std::vector<wxStaticText*> values_;
  wxButton* updateBtn_ = nullptr;
  wxButton* closeBtn_ = nullptr;
};

}  // namespace orvath

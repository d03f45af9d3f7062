/*
 * Builds the device information form from a DeviceInfo snapshot and refreshes its clock row on
 * request. The constructor only stores its arguments; OnInit creates the rows and keeps the value
 * controls in values_ in the order shown. OnUpdateTime later finds the clock by its position in
 * that list, so the row table and that index must change together.
 */
#include "gui/KSRInfoGUI.h"

#include <algorithm>

#include <fmt/printf.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "toolkit/app/VellLogging.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;

// Each form is a whole translated phrase, so a translation can place the number freely. Only
// exactly 1 takes the singular. fmt formats by the argument's real type, so %d is right for the
// 64-bit count.
std::string measurementsText(std::int64_t count) {
  return fmt::sprintf(count == 1 ? _("%d measurement") : _("%d measurements"), count);
}

KSRInfoGUI::KSRInfoGUI(wxWindow* parent, DeviceInfo info, std::function<std::string()> updateTimeCallback,
                       wxWindowID id, const wxSize& size, const wxPoint& pos, long style)
    : ButtonDialog(parent, id, size, pos, style), info_(std::move(info)), updateTime_(std::move(updateTimeCallback)) {
  title = _("KSR Information");
}

void KSRInfoGUI::OnInit() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX, wxSize(32, 32))),
           0, wxALIGN_CENTER | wxALL, 10);
  // The row order is relied on: the clock must stay fifth, at index 4, for OnUpdateTime. A
  // measurement count the device did not give is shown as 0.
  const std::string rows[][2] = {
      {_("Serial Number:"), info_.sn},
      {_("Firmware Version:"), info_.version},
      {_("Firmware Status:"), info_.firmwareStatus},
      {_("Stored Measurements:"), measurementsText(info_.measurements.value_or(0))},
      {_("KSR Date/time:"), vellsecond::vellToAsciiClean(info_.velltime)},
  };
  auto* grid = new wxFlexGridSizer(2, 5, 10);
  for (const auto& row : rows) {
    auto* label = new wxStaticText(this, wxID_ANY, toWx(row[0]), wxDefaultPosition, wxSize(180, -1), wxALIGN_RIGHT);
    wxFont bold(wxFontInfo(9).Bold());
    label->SetFont(bold);
    // At least 120 pixels wide, wider for a longer value, so no value is cut off.
    auto* value = new wxStaticText(this, wxID_ANY, toWx(row[1]), wxDefaultPosition, wxDefaultSize, wxALIGN_LEFT);
    value->SetMinSize(wxSize(std::max(120, value->GetBestSize().x), -1));
    grid->Add(label, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    grid->Add(value, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
    values_.push_back(value);
  }
  top->Add(grid, 0, wxALL, 10);
  top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxSize(20, -1), wxLI_HORIZONTAL), 0, wxGROW | wxTOP, 5);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  closeBtn_ = new wxButton(this, wxID_CANCEL, toWx(_("Close")));
  updateBtn_ = new wxButton(this, wxID_ANY, toWx(_("Update Time")));
  updateBtn_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnUpdateTime(); });
  buttons->Add(closeBtn_, 0, wxALL, 5);
  buttons->Add(updateBtn_, 0, wxALL, 5);
  top->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
  SetSizerAndFit(top);
}

// The size check covers a call made before OnInit has filled the rows, when index 4 would not
// exist.
void KSRInfoGUI::OnUpdateTime() {
  if (!updateTime_ || values_.size() < 5) return;
  try {
    wxStaticText* clock = values_[4];
    // The callback runs before the label changes, so if it throws, the old time stays on the form
    // and the handler below reports the error.
    clock->SetLabel(toWx(updateTime_()));
    clock->SetMinSize(wxSize(std::max(120, clock->GetBestSize().x), -1));
  } catch (const std::exception& e) {
    printErr(std::string("Update Time failed: ") + escapeForLog(e.what()));
    showerror(_("Update Time"), e.what(), this);
    return;
  }
  // A longer time text raised the label's minimum width, and only a new fit lets the window grow
  // with it.
  GetSizer()->Fit(this);
}

std::vector<std::string> KSRInfoGUI::valueTexts() const {
  std::vector<std::string> out;
  for (auto* v : values_) out.push_back(fromWx(v->GetLabel()));
  return out;
}

}  // namespace orvath

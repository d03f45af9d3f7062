/*
 * Fills a check list from the given labels; the OK test and GetValue both read it through
 * checkedLabels, so the choice tested is the choice returned.
 */
#include "gui/ColumnManager.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/sizer.h>

#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"

namespace orvath {

using vellkit::toWx;

ColumnManager::ColumnManager(wxWindow* parent, std::vector<std::string> labels, std::vector<int> checked)
    : ButtonDialog(parent, wxID_ANY, wxSize(260, 360), wxDefaultPosition, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      labels_(std::move(labels)),
      checked_(std::move(checked)) {
  title = _("Edit Column Visibility");
}

void ColumnManager::OnInit() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  wxArrayString items;
  for (const auto& label : labels_) items.Add(toWx(label));
  list_ = new wxCheckListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
  // Indexes outside the labels are skipped: with three labels, 0 to 2 are ticked, -1 and 3
  // ignored.
  for (int i : checked_)
    if (i >= 0 && i < static_cast<int>(labels_.size())) list_->Check(static_cast<unsigned>(i));
  top->Add(list_, 1, wxEXPAND | wxALL, 5);
  addStandardButtons(top);
  SetSizer(top);
  okbtn->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
    if (checkedLabels().empty()) {
      vellkit::showerror(_("Edit Column Visibility"), _("At least one column must stay visible."), this);
      return;
    }
    // Only a skipped event reaches the dialog's own OK handling, so the return above keeps the
    // dialog open.
    event.Skip();
  });
}

std::vector<std::string> ColumnManager::checkedLabels() const {
  std::vector<std::string> out;
  // Item i is labels_[i] because the unsorted list was filled in label order.
  for (unsigned i = 0; i < list_->GetCount(); ++i)
    if (list_->IsChecked(i)) out.push_back(labels_[i]);
  return out;
}

std::any ColumnManager::GetValue() { return checkedLabels(); }

}  // namespace orvath

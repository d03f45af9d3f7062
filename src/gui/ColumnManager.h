#pragma once
// "Edit Column Visibility": a check list of every column of the record table,
// checked where the column is shown. OK is refused while no column is checked,
// since the table needs one column to show.
#include <string>
#include <vector>

#include "toolkit/widgets/ButtonDialog.h"

class wxCheckListBox;

namespace orvath {

class ColumnManager : public vellkit::ButtonDialog {
 public:
  /// `defaults` the item labels in list order, `checked` the indexes checked at start.
  ColumnManager(wxWindow* parent, std::vector<std::string> defaults, std::vector<int> checked);

  wxCheckListBox* list() const { return list_; }

 protected:
  void OnInit() override;
  /// std::vector<std::string>: the checked labels in list order.
  std::any GetValue() override;

 private:
  std::vector<std::string> checkedLabels() const;
  std::vector<std::string> labels_;
  std::vector<int> checked_;
  wxCheckListBox* list_ = nullptr;
};

}  // namespace orvath

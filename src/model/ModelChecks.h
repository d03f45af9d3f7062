#pragma once
// Which models of the model manager's list the meter is to hold: the check marks
// of the list and how a click on a check box changes them.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ModelEdits.h"

namespace orvath {

class ModelChecks {
 public:
  bool isChecked(const EntryDict& model) const { return keys_.count(modelKey(model)) > 0; }
  void check(const EntryDict& model) { keys_.insert(modelKey(model)); }
  void uncheck(const EntryDict& model) { keys_.erase(modelKey(model)); }
  /// The checked ones of `models`, in their order.
  std::vector<EntryDict> checkedOf(const std::vector<EntryDict>& models) const;

  /// What a click on a check box did.
  struct Toggle {
    bool on = false;                ///< whether the rows are checked now
    std::vector<std::size_t> rows;  ///< the rows changed (nothing when refused)
    /// The name that a second checked model would have had: the click is refused.
    std::optional<std::string> duplicateName;
  };
  /// A click on the check box of row `row` of `models`, with `selectedRows` the
  /// rows selected in the list: toggles the row, and every selected row with it
  /// when the row is one of them, all to the state opposite the clicked row's.
  /// Checking is refused, and nothing changes, when two checked models would share
  /// a name: the meter tells its models apart by name alone. A row outside the
  /// list changes nothing.
  Toggle toggle(const std::vector<EntryDict>& models, std::size_t row, const std::vector<std::size_t>& selectedRows);

 private:
  std::set<ModelKey> keys_;
};

}  // namespace orvath

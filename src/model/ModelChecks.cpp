/*
 * Keeps check marks by model key, not by row, so they do not depend on the list's order. A click
 * first collects its rows, then tests the whole batch for shared names, and only then changes a
 * mark.
 */
#include "model/ModelChecks.h"

#include <algorithm>

namespace orvath {

std::vector<EntryDict> ModelChecks::checkedOf(const std::vector<EntryDict>& models) const {
  std::vector<EntryDict> out;
  for (const auto& m : models)
    if (isChecked(m)) out.push_back(m);
  return out;
}

ModelChecks::Toggle ModelChecks::toggle(const std::vector<EntryDict>& models, std::size_t row,
                                        const std::vector<std::size_t>& selectedRows) {
  Toggle result;
  if (row >= models.size()) return result;
  result.on = !isChecked(models[row]);
  std::vector<std::size_t> rows;
  if (std::find(selectedRows.begin(), selectedRows.end(), row) != selectedRows.end()) {
    for (std::size_t i : selectedRows)
      if (i < models.size()) rows.push_back(i);
  } else {
    rows.push_back(row);
  }
  if (result.on) {
    std::set<std::string> names;
    for (const auto& m : models)
      if (isChecked(m)) names.insert(modelKey(m).first);
    // Each new row adds its name to those already checked, so clashes inside the selection are
    // caught too. Rows already checked are skipped, or they would clash with their own name.
    for (std::size_t i : rows) {
      if (isChecked(models[i])) continue;
      const std::string& name = modelKey(models[i]).first;
      if (!names.insert(name).second) {
        result.duplicateName = name;
        return result;
      }
    }
  }
  for (std::size_t i : rows) {
    if (result.on)
      check(models[i]);
    else
      uncheck(models[i]);
  }
  result.rows = std::move(rows);
  return result;
}

}  // namespace orvath

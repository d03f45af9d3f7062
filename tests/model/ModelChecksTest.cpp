// The model manager's check marks: which models the meter is to hold, and what a
// click on a check box does to them, alone and with a selection.
#include "model/ModelChecks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace orvath;

namespace {

// Sets just the name and the equation type, the two fields a ModelKey is made of.
EntryDict model(const std::string& name, const std::string& type) {
  return EntryDict{{"name", name}, {"equationType", type}};
}

/// The list as the manager shows it: two models share the name "Rice".
const std::vector<EntryDict> kModels = {model("Corn", "GAB"), model("Oats", "GAB"), model("Rice", "BET"),
                                        model("Rice", "GAB")};

// Asks row by row, so the result is in rising order and can be compared directly with
// checkedAfter.
std::vector<std::size_t> checkedRows(const ModelChecks& checks) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < kModels.size(); ++i)
    if (checks.isChecked(kModels[i])) out.push_back(i);
  return out;
}

}  // namespace

TEST(ModelChecks, AClickTogglesItsRowOrTheWholeSelectionAndRefusesASecondName) {
  using Rows = std::vector<std::size_t>;
  struct Case {
    const char* what;
    Rows checkedBefore;
    std::size_t clicked;
    Rows selected;
    bool on;
    // The rows the click reports, including those that already had the new state: with row 0
    // checked, a click on row 1 with both selected reports 0 and 1.
    Rows changed;
    std::optional<std::string> duplicate;
    Rows checkedAfter;
  };
  // Rows 2 and 3 are both named "Rice" but differ in type. A click on 3 while 2 is checked reports
  // on as true, no changed rows and the name "Rice", and the marks stay as they were. Row 4 is the
  // first one past the four models.
  const Case cases[] = {
      {"an unchecked row alone", {}, 1, {}, true, {1}, std::nullopt, {1}},
      {"a checked row alone", {0, 1}, 1, {}, false, {1}, std::nullopt, {0}},
      {"a row outside the selection leaves the selection as it is", {}, 0, {1, 2}, true, {0}, std::nullopt, {0}},
      {"a selected row takes the selection with it", {}, 1, {0, 1, 2}, true, {0, 1, 2}, std::nullopt, {0, 1, 2}},
      {"the selection follows the clicked row's new state", {0, 1}, 1, {1, 2}, false, {1, 2}, std::nullopt, {0}},
      {"checking mixed rows keeps those checked", {0}, 1, {0, 1}, true, {0, 1}, std::nullopt, {0, 1}},
      {"a name already checked refuses the click", {2}, 3, {}, true, {}, "Rice", {2}},
      {"two of a name in one selection refuse the whole click", {}, 2, {0, 2, 3}, true, {}, "Rice", {}},
      {"unchecking is never refused", {2}, 2, {2, 3}, false, {2, 3}, std::nullopt, {}},
      {"a row past the list changes nothing", {1}, 4, {}, false, {}, std::nullopt, {1}},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, so marks don't carry over.
    ModelChecks checks;
    for (std::size_t i : c.checkedBefore) checks.check(kModels[i]);
    const ModelChecks::Toggle done = checks.toggle(kModels, c.clicked, c.selected);
    EXPECT_EQ(done.on, c.on) << c.what;
    EXPECT_EQ(done.rows, c.changed) << c.what;
    EXPECT_EQ(done.duplicateName, c.duplicate) << c.what;
    EXPECT_EQ(checkedRows(checks), c.checkedAfter) << c.what;
  }
}

TEST(ModelChecks, ChecksFollowNameAndTypeNotTheRow) {
  ModelChecks checks;
  checks.check(model("Rice", "GAB"));
  // Another list, as after an import or a delete: the check stays with its model.
  const std::vector<EntryDict> later = {model("Barley", "GAB"), model("Rice", "BET"), model("Rice", "GAB")};
  EXPECT_FALSE(checks.isChecked(later[1]));
  EXPECT_TRUE(checks.isChecked(later[2]));
  const std::vector<EntryDict> chosen = checks.checkedOf(later);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(modelKey(chosen[0]), (ModelKey{"Rice", "GAB"}));
  // Unchecks through a newly built record, which works because only name and type have to match.
  checks.uncheck(model("Rice", "GAB"));
  EXPECT_TRUE(checks.checkedOf(later).empty());
}

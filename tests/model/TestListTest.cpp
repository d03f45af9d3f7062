// The analyser's open tests as a list: which is shown, stepping through them
// round the ends, and the tests Save All writes.
#include "model/TestList.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace orvath;

namespace {

// The map sorts its keys, so stepping, listing and saving follow the order of the names and not
// the order in which they are given here.
std::map<std::string, TestRecord> openTests(std::initializer_list<const char*> keys) {
  std::map<std::string, TestRecord> out;
  for (const char* k : keys) out[k] = TestRecord();
  return out;
}

}  // namespace

TEST(TestList, StepsRoundTheEndsAndFromNoTestShown) {
  const auto three = openTests({"KSR-1 Rice", "KSR-2 Oats", "Untitled 3"});
  struct Case {
    std::optional<std::string> shown;
    int step;
    std::optional<std::string> reaches;
  };
  const Case cases[] = {
      {"KSR-1 Rice", 1, "KSR-2 Oats"},
      {"KSR-2 Oats", -1, "KSR-1 Rice"},
      {"Untitled 3", 1, "KSR-1 Rice"},
      {"KSR-1 Rice", -1, "Untitled 3"},
      {std::nullopt, 1, "KSR-1 Rice"},
      {std::nullopt, -1, "Untitled 3"},
      {"", 1, "KSR-1 Rice"},           // after the last close
      {"closed meanwhile", -1, "Untitled 3"},
  };
  for (const Case& c : cases) {
    // The list works on the caller's variable, so each case hands over a copy and can compare it
    // with the original afterwards.
    std::optional<std::string> shown = c.shown;
    EXPECT_EQ(TestList(three, shown).stepped(c.step), c.reaches) << c.shown.value_or("(none)") << " " << c.step;
    EXPECT_EQ(shown, c.shown) << "a step only tells";
  }
  const auto one = openTests({"KSR-1 Rice"});
  std::optional<std::string> shown = "KSR-1 Rice";
  EXPECT_EQ(TestList(one, shown).stepped(1), "KSR-1 Rice");
  EXPECT_EQ(TestList(one, shown).stepped(-1), "KSR-1 Rice");
  const std::map<std::string, TestRecord> none;
  // With no tests open there is nothing to reach, even though `shown` still names one.
  EXPECT_EQ(TestList(none, shown).stepped(1), std::nullopt);
}

TEST(TestList, ShowsOnlyAnOpenTest) {
  const auto open = openTests({"KSR-1 Rice", "KSR-2 Oats"});
  std::optional<std::string> shown = "KSR-1 Rice";
  // Holds on to `shown`: a successful `show` changes the variable itself, and a name that is not
  // open, the empty one included, leaves it alone.
  TestList list(open, shown);
  EXPECT_TRUE(list.show("KSR-2 Oats"));
  EXPECT_EQ(shown, "KSR-2 Oats");
  EXPECT_FALSE(list.show("KSR-3 Corn"));
  EXPECT_FALSE(list.show(""));
  EXPECT_EQ(shown, "KSR-2 Oats");
  EXPECT_EQ(list.keys(), (std::vector<std::string>{"KSR-1 Rice", "KSR-2 Oats"}));
}

TEST(TestList, SaveAllNamesTheTestsNeverSavedAndWritesTheOthers) {
  const auto open = openTests({"KSR-1 Rice", "Untitled 2", "KSR-3 Untitled copy"});
  std::optional<std::string> shown;
  using Step = TestList::SaveStep;
  // The flag is true wherever "Untitled" occurs in the name, not just at its start, so "KSR-3
  // Untitled copy" counts as well. The steps come in key order, which puts "Untitled 2" last
  // although it was given second.
  EXPECT_EQ(TestList(open, shown).saveAllSteps(),
            (std::vector<Step>{{"KSR-1 Rice", false}, {"KSR-3 Untitled copy", true}, {"Untitled 2", true}}));
  const std::map<std::string, TestRecord> none;
  EXPECT_TRUE(TestList(none, shown).saveAllSteps().empty());
}

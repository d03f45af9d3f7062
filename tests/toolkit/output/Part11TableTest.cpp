/*
 * The tests pin where a table may be split between rows, first by asking about break positions one
 * at a time, then by asking how many leading rows fit a given height. The second answer is the
 * largest position within the height that the first would allow, or 0 if there is none.
 */
#include "toolkit/output/Part11Table.h"

#include <vector>

#include <gtest/gtest.h>

using namespace vellkit;

TEST(Part11TableSplit, BreakRules) {
  // A header row and three records of two rows each.
  const std::vector<double> seven(7, 10.0);
  struct Case {
    const char* what;
    Part11Table table;
    std::vector<RowBlock> blocks;
    std::vector<int> allowed;  // break positions 1..7 that are allowed
  };
  // Position n lies before row n, counted from 0, so a block over rows 1 to 3 rules out 2 and 3
  // but leaves 1 and 4.
  const Case cases[] = {
      {"report rule", {2, true}, {}, {1, 3, 5, 7}},
      {"defaults", {}, {}, {1, 2, 3, 4, 5, 6, 7}},
      {"even only", {2, false}, {}, {2, 4, 6}},
      {"every third", {3, false}, {}, {3, 6}},
      {"span over rows 1-3", {}, {{1, 3}}, {1, 4, 5, 6, 7}},
      {"span and report rule", {2, true}, {{3, 6}}, {1, 3, 7}},
      {"modulus below one acts as one", {0, false}, {}, {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    for (int n = 1; n <= 7; ++n)
      if (c.table.breakAllowed(n, c.blocks)) got.push_back(n);
    EXPECT_EQ(got, c.allowed) << c.what;
  }
  EXPECT_FALSE(Part11Table{}.breakAllowed(0));
}

TEST(Part11TableSplit, LargestAllowedRowThatFits) {
  const std::vector<double> seven(7, 10.0);
  const Part11Table report{2, true};
  struct Case {
    double avail;
    std::vector<RowBlock> blocks;
    int expected;
  };
  // With 45.0, four rows of 10 fit, but 4 is no allowed break, so the answer falls back to 3.
  const Case cases[] = {
      {100.0, {}, 7}, {70.0, {}, 7}, {69.9, {}, 5}, {45.0, {}, 3}, {25.0, {}, 1},
      {9.9, {}, 0},   // not even the header fits
      {25.0, {{0, 1}}, 0},  // nothing allowed among the rows that fit
  };
  for (const Case& c : cases)
    EXPECT_EQ(report.splitRow(seven, c.avail, c.blocks), c.expected) << c.avail;
  EXPECT_EQ(Part11Table{}.splitRow(seven, 45.0), 4);
  EXPECT_EQ(report.splitRow({}, 45.0), 0);
}

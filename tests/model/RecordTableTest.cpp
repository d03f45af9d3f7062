#include "model/RecordTable.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace orvath;

namespace {

/// Records with one cell each; the row id tells them apart after a sort.
std::vector<OrderedEntry> records(const std::vector<std::string>& cells) {
  std::vector<OrderedEntry> out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    OrderedEntry e;
    e.entry = {"x", cells[i]};
    e.row_id = static_cast<std::int64_t>(i + 1);
    out.push_back(e);
  }
  return out;
}

std::vector<std::int64_t> ids(const std::vector<OrderedEntry>& entries) {
  std::vector<std::int64_t> out;
  for (const auto& e : entries) out.push_back(e.row_id);
  return out;
}

TEST(RecordTable, SortPutsNumbersBeforeTextsAndKeepsEqualCellsInOrder) {
  struct Case {
    std::vector<std::string> cells;
    bool descending;
    std::vector<std::int64_t> order;  // row ids after the sort
  };
  const Case cases[] = {
      {{"10", "9", "abc"}, false, {2, 1, 3}},
      {{"10", "9", "abc"}, true, {3, 1, 2}},
      // Equal cells keep their order in both directions; 1 and 1.0 are equal numbers.
      {{"1", "b", "1.0", "a", "b"}, false, {1, 3, 4, 2, 5}},
      {{"1", "b", "1.0", "a", "b"}, true, {2, 5, 4, 1, 3}},
      // "nan" and "inf" are texts, so the order stays strict; an empty cell is the
      // smallest text.
      {{"nan", "2", "", "inf", "-1e3"}, false, {5, 2, 3, 4, 1}},
      // Texts by code point: "Z" before "a" before "ä".
      {{"\xc3\xa4", "a", "Z"}, false, {3, 2, 1}},
      // Cells already in the order, equal ones among them, stay as they are.
      {{"1", "1.0", "2", "b", "b"}, false, {1, 2, 3, 4, 5}},
      {{"b", "b", "a", "2", "1.0", "1"}, true, {1, 2, 3, 4, 5, 6}},
      {{"1", "1.0", "2", "b", "b"}, true, {4, 5, 3, 1, 2}},
  };
  for (const auto& c : cases) {
    auto entries = records(c.cells);
    sortEntries(entries, 1, c.descending);
    EXPECT_EQ(ids(entries), c.order) << ::testing::PrintToString(c.cells) << (c.descending ? " descending" : "");
  }
  // A cell index past the cells sorts on empty texts: nothing moves.
  auto entries = records({"3", "1", "2"});
  sortEntries(entries, 5, false);
  EXPECT_EQ(ids(entries), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(RecordTable, NumericColumnsHoldOnlyNumbersAndBlanks) {
  const std::vector<std::string> headers = {"Date Time", "Device", "Water Activity", "Annotation", "Extra", "Empty"};
  auto row = [](std::vector<std::string> cells) {
    OrderedEntry e;
    e.entry = std::move(cells);
    return e;
  };
  const std::vector<OrderedEntry> entries = {
      row({"411559200", "1234", "1.5", "n/a", "12", ""}),
      row({"411559300", "1234", "", "", " ", " "}),
      row({"411559400", "1234", "2", "", "1e3"}),  // a row shorter than the headers
  };
  EXPECT_EQ(numericColumns(headers, entries), (std::vector<std::size_t>{1, 3, 5}));
  EXPECT_TRUE(numericColumns(headers, {}).empty());
  EXPECT_TRUE(numericColumns(headers, {row({})}).empty());
  EXPECT_EQ(numericColumns(headers, {row({"1", "2", "nan"})}), (std::vector<std::size_t>{1}));

  // The numbers of the same columns as read once: NaN where a cell is empty,
  // blank or missing; none for a column that is not numeric.
  std::vector<std::vector<double>> numbers;
  EXPECT_EQ(numericColumns(headers, entries, &numbers), (std::vector<std::size_t>{1, 3, 5}));
  ASSERT_EQ(numbers.size(), headers.size());
  EXPECT_EQ(numbers[0], (std::vector<double>{411559200, 411559300, 411559400}));
  for (std::size_t c : {1, 3, 5}) EXPECT_TRUE(numbers[c].empty()) << headers[c];
  ASSERT_EQ(numbers[2].size(), 3u);
  EXPECT_EQ(numbers[2][0], 1.5);
  EXPECT_TRUE(std::isnan(numbers[2][1]));
  EXPECT_EQ(numbers[2][2], 2);
  ASSERT_EQ(numbers[4].size(), 3u);
  EXPECT_EQ(numbers[4][0], 12);
  EXPECT_TRUE(std::isnan(numbers[4][1]));
  EXPECT_EQ(numbers[4][2], 1000);
  // A column whose numbers end in a text keeps none of them.
  EXPECT_TRUE(numericColumns({"Water Activity"}, {row({"0.5"}), row({"0.6"}), row({"wet"})}, &numbers).empty());
  EXPECT_EQ(numbers, std::vector<std::vector<double>>(1));
  numbers.assign(2, {1.0});
  EXPECT_TRUE(numericColumns(headers, {}, &numbers).empty());
  EXPECT_EQ(numbers, std::vector<std::vector<double>>(headers.size()));  // nothing kept from before
}

TEST(RecordTable, DateCellsShowTheirTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  const struct {
    const char* cell;
    const char* shown;
  } cases[] = {
      {"411559200", "2013-Jan-15 10:00:00"}, {"0", "2000-Jan-01 00:00:00"},     {"-5", "2000-Jan-01 00:00:00"},
      {"", "2000-Jan-01 00:00:00"},          {" ", "2000-Jan-01 00:00:00"},     {"yesterday", "yesterday"},
  };
  for (const auto& c : cases) EXPECT_EQ(dateCellText(c.cell), c.shown) << c.cell;
}

TEST(RecordTable, ColumnFilterTypeOfDefaultAndUserColumns) {
  const struct {
    const char* label;
    std::vector<std::string> cells;
    const char* type;
  } cases[] = {
      {"Batch", {"12", ""}, "float"},
      {"Batch", {"12", "abc"}, "text"},
      {"Batch", {}, "float"},
      {"Batch", {"nan"}, "text"},
      {"Device", {"12", "13"}, "text"},  // a default column keeps its own type
      {"Date Time", {"411559200"}, "date"},
      {"Water Activity", {"n/a"}, "float"},
  };
  for (const auto& c : cases) EXPECT_EQ(columnFilterType(c.label, c.cells), c.type) << c.label;
}

}  // namespace

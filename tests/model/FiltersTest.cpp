#include "model/Filters.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"

using namespace orvath;
using orvath::filters::CheckFilter;

namespace {

/// 15 January 2013 00:00 and 10:00 in time-base seconds.
constexpr const char* kDay = "411523200";
constexpr const char* kTenOClock = "411559200";

FilterRow make(const std::string& type, const std::string& op, const std::string& value,
               const std::string& name = "Water Activity", std::int64_t order = 0) {
  return FilterRow{name, op, value, type, order};
}

TEST(Filters, OneCellAgainstOneFilter) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* type;
    const char* op;
    const char* cell;
    const char* value;
    bool pass;
  };
  const Case cases[] = {
      // A date filter holds its day's midnight: "before and includes" reaches only
      // its first second.
      {"date", "before and includes", kTenOClock, kDay, false},
      {"date", "before and includes", kDay, kDay, true},
      {"date", "after and includes", kTenOClock, kDay, true},
      {"date", "is", kTenOClock, kDay, true},
      {"date", "is not", kTenOClock, kDay, false},
      {"date", "is not", "411609600", kDay, true},  // the next day
      // A cell held as table text is compared by the day it reads, like one in seconds.
      {"date", "is", "2013-Jan-15 23:59:59", kDay, true},
      {"date", "is not", "2013-Jan-15 00:00:00", kDay, false},
      {"date", "is not", "2013-Jan-16 00:00:00", kDay, true},
      {"date", "is", "2013-jan-15 7:05:00", kDay, true},
      {"date", "after and includes", "2013-Jan-14 23:59:59", kDay, false},
      {"date", "is", "", kDay, false},
      {"date", "is not", "yesterday", kDay, false},
      {"date", "is", kTenOClock, "15-Jan-2013", false},  // a value that is not seconds
      {"date", "equal", kTenOClock, kDay, false},
      // Equality of float cells is of texts.
      {"float", "equal", "0.5", "0.50", false},
      {"float", "equal", "0.5", "0.5", true},
      {"float", "not equal", "0.5", "0.50", true},
      {"float", "less than", "0.5", "0.50", false},
      {"float", "less than or equal", "0.5", "0.50", true},
      {"float", "greater than or equal", "0.5", "0.50", true},
      {"float", "greater than", "1e3", "999", true},
      {"float", "less than", " 2 ", "10", true},  // numbers, not texts: "2" > "10" as text
      // A cell that is not a number passes no float filter, whatever its operator.
      {"float", "not equal", "", "0.5", false},
      {"float", "less than", "", "0.5", false},
      {"float", "not equal", "n/a", "0.5", false},
      {"float", "greater than", "nan", "0.5", false},
      {"float", "less than", "inf", "0.5", false},
      // A filter value that is not a number: equality still compares texts, the
      // orderings never pass.
      {"float", "less than", "0.5", "abc", false},
      {"float", "greater than or equal", "0.5", "", false},
      {"float", "not equal", "0.5", "abc", true},
      {"float", "between", "0.5", "0.5", false},
      // Texts are exact and case-sensitive.
      {"text", "contains", "ABC", "abc", false},
      {"text", "contains", "xabcx", "abc", true},
      {"text", "does not contain", "ABC", "abc", true},
      {"text", "starts with", "abcdef", "abc", true},
      {"text", "does not start with", "abcdef", "abc", false},
      {"text", "ends with", "abcdef", "def", true},
      {"text", "does not end with", "abcdef", "abc", true},
      {"text", "is", "abc", "abc", true},
      {"text", "is", "abc ", "abc", false},
      {"text", "is not", "abc", "ABC", true},
      {"text", "Contains", "abc", "abc", false},
      {"text", "", "abc", "abc", false},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> headers = {"Water Activity"};
    OrderedEntry row;
    row.entry = {c.cell};
    EXPECT_EQ(CheckFilter(headers, row, {make(c.type, c.op, c.value)}), c.pass)
        << c.type << " \"" << c.cell << "\" " << c.op << " \"" << c.value << "\"";
  }
}

TEST(Filters, RecordPassesEveryFilterOfAVisibleColumn) {
  const std::vector<std::string> headers = {"Date Time", "Water Activity", "Annotation"};
  auto record = [](const char* aw, const char* note) {
    OrderedEntry e;
    e.entry = {kTenOClock, aw, note};
    return e;
  };
  const std::vector<OrderedEntry> list = {record("0.4", "a"), record("0.5", "b"), record("0.6", "c"),
                                          record("0.79", "d"), record("0.8", "e"), record("", "f")};
  const std::vector<FilterRow> between = {make("float", "greater than", "0.5", "Water Activity", 0),
                                          make("float", "less than", "0.8", "Water Activity", 1)};
  // The places in `list` of the records that pass.
  auto passing = [&](const std::vector<std::string>& shown, const std::vector<FilterRow>& filters) {
    const auto passes = filters::filterCheck(shown, filters);
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (passes(list[i])) at.push_back(i);
    return at;
  };
  EXPECT_EQ(passing(headers, between), (std::vector<std::size_t>{2, 3}));

  // A filter on a column that is not shown waits until it is shown again.
  const std::vector<std::string> withoutAw = {"Date Time", "Annotation"};
  EXPECT_EQ(passing(withoutAw, between).size(), list.size());
  // Filters on several columns are joined by "and".
  std::vector<FilterRow> two = between;
  two.push_back(make("text", "is", "c", "Annotation", 0));
  EXPECT_EQ(passing(headers, two).size(), 1u);
  // No filters pass everything.
  EXPECT_EQ(passing(headers, {}).size(), list.size());

  // The offset moves the cell read past leading cells; a column beyond the cells
  // reads as empty.
  OrderedEntry marked;
  marked.entry = {"x", kTenOClock, "0.6"};
  EXPECT_TRUE(CheckFilter(headers, marked, between, 1));
  EXPECT_FALSE(CheckFilter(headers, marked, between, 0));
  EXPECT_FALSE(CheckFilter(headers, marked, {make("text", "is not", "", "Annotation")}, 1));
  // A filter of a type the evaluator does not know never passes.
  EXPECT_FALSE(CheckFilter(headers, list[0], {make("number", "equal", "0.4")}));
}

class FilterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = testsupport::makeTestFolder(std::string("FilterFile_") + info->name());
    storePath = folder + "/store.db";
    db = std::make_unique<OrvathDatabase>(storePath);
    db->insertFilters(stored);
    db->commit();
  }
  void TearDown() override {
    if (db) db->close();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  /// The filters as committed in the file, read back after reopening the store.
  std::vector<FilterRow> durableFilters() {
    db->close();
    db = std::make_unique<OrvathDatabase>(storePath);
    return db->getFilters();
  }

  const std::vector<FilterRow> stored = {
      make("float", "greater than", "0.5", "Water Activity", 0),
      make("date", "is", kDay, "Date Time", 0),
      make("text", "contains", "l\xc3\xa4uft \"x\"\n", "Annotation", 3),
      make("float", "less than", "0.8", "Water Activity", 1),
  };
  std::string folder;
  std::string storePath;
  std::unique_ptr<OrvathDatabase> db;
};

TEST_F(FilterFileTest, ExportThenImportGivesTheSameListInTheStoresOrder) {
  const std::string path = folder + "/saved.flt";
  filters::exportFilterFile(*db, path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, vellkit::documentMode());

  db->deleteFiltersForCol();
  db->insertFilters({make("text", "is", "other", "User", 0)});
  db->commit();
  filters::importFilterFile(*db, path);
  EXPECT_EQ(durableFilters(), stored);

  // An empty list is a filter file too: importing it removes every filter.
  filters::importFilterFile(*db, write("empty.flt", "[]"));
  EXPECT_TRUE(durableFilters().empty());
}

TEST_F(FilterFileTest, MalformedFilesAreRefusedAndTheStoredFiltersStay) {
  const std::string good = R"({"name": "Water Activity", "filter": "is", "value": "1", "type": "float", "order_id": 0})";
  const std::string files[] = {
      "",
      "{}",
      R"({"filters": [])",
      "[" + good,  // cut short
      "[" + good + ",]",
      "[" + good + "] x",
      R"([["Water Activity", "is", "1", "float", 0]])",
      R"([{"name": "Water Activity", "filter": "is", "value": 1, "type": "float", "order_id": 0}])",
      R"([{"name": "Water Activity", "filter": "is", "value": "1", "type": "float", "order_id": "0"}])",
      R"([{"name": "Water Activity", "filter": "is", "value": "1", "type": "float", "order_id": 0.0}])",
      R"([{"name": "Water Activity", "filter": "is", "value": "1", "type": "float", "order_id": 18446744073709551615}])",
      R"([{"name": null, "filter": "is", "value": "1", "type": "float", "order_id": 0}])",
      R"([{"name": "Water Activity", "filter": "is", "value": "1", "order_id": 0}])",
      R"([{"name": "Water Activity", "filter": "is", "value": "1", "type": "float", "order_id": 0, "run": "x"}])",
      R"([{"name": "A", "name": "B", "filter": "is", "value": "1", "type": "float", "order_id": 0}])",
      "[" + good + "," + good + "]",  // two filters of one column and order
      "[" + good + ", 7]",
      "[\"" + std::string(filters::kMaxFilterFileBytes, 'a') + "\"]",
  };
  for (const auto& bytes : files) {
    const std::string path = write("bad.flt", bytes);
    try {
      filters::importFilterFile(*db, path);
      ADD_FAILURE() << "accepted: " << bytes.substr(0, 200);
    } catch (const vellkit::FormatError& e) {
      EXPECT_STREQ(e.what(), "There is a problem with this file.  Unable to Import Filters");
    }
    EXPECT_EQ(db->getFilters(), stored) << bytes.substr(0, 200);
  }
  EXPECT_THROW(filters::importFilterFile(*db, folder + "/missing.flt"), vellkit::FormatError);
  EXPECT_EQ(durableFilters(), stored);
}

TEST_F(FilterFileTest, AStoreFailureWhileReplacingLeavesTheStoredFilters) {
  // The store refuses the second row of the file after the old filters were deleted.
  db->db().conn().exec(
      "CREATE TRIGGER refuse_filter BEFORE INSERT ON filter WHEN NEW.name = 'Refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  db->commit();
  const std::string path = write("refused.flt", filters::filtersToFileText({make("text", "is", "a", "Annotation", 0),
                                                                            make("text", "is", "b", "Refused", 0)}));
  try {
    filters::importFilterFile(*db, path);
    ADD_FAILURE() << "the import reported success";
  } catch (const vellkit::FormatError&) {
    ADD_FAILURE() << "reported as a bad file";
  } catch (const vellkit::VellError& e) {
    EXPECT_STREQ(e.what(), "There Was An Error Importing Filters.  Unable To Import Filters");
  }
  EXPECT_EQ(durableFilters(), stored);
}

// The export refuses what the import would refuse: 12,000 filters made a file over
// the import's limit. At the limit, the largest set that fits exports and reads
// back; one filter more is refused with a message, and no file is written.
TEST_F(FilterFileTest, ExportRefusesASetTheImportWouldRefuse) {
  std::vector<FilterRow> many;
  for (int i = 0; i < 12000; ++i) many.push_back(make("text", "contains", "sample " + std::to_string(i), "Annotation", i));
  ASSERT_GT(filters::filtersToFileText(many).size(), filters::kMaxFilterFileBytes) << "the reproducer still fits";
  // The largest leading part of `many` whose file fits.
  std::size_t fits = 0, over = many.size();
  while (over - fits > 1) {
    const std::size_t mid = (fits + over) / 2;
    const std::vector<FilterRow> part(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(mid));
    (filters::filtersToFileText(part).size() <= filters::kMaxFilterFileBytes ? fits : over) = mid;
  }
  struct Case {
    std::size_t count;
    bool exported;
  } cases[] = {{fits, true}, {fits + 1, false}, {many.size(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::vector<FilterRow> set(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(c.count));
    db->deleteFiltersForCol();
    db->insertFilters(set);
    db->commit();
    const std::string path = write("set.flt", "earlier");
    if (c.exported) {
      filters::exportFilterFile(*db, path);
      db->deleteFiltersForCol();
      db->commit();
      filters::importFilterFile(*db, path);
      EXPECT_EQ(durableFilters(), set);
      continue;
    }
    try {
      filters::exportFilterFile(*db, path);
      ADD_FAILURE() << "exported";
    } catch (const vellkit::VellError& e) {
      const std::string said = e.what();
      EXPECT_NE(said.find(std::to_string(c.count) + " filters"), std::string::npos) << said;
      EXPECT_NE(said.find("could not be imported again"), std::string::npos) << said;
      EXPECT_NE(said.find("No filter file was written"), std::string::npos) << said;
    }
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
  }
}

}  // namespace

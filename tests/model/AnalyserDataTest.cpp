// Table rows and chart lists of one analyser test.
#include "model/AnalyserData.h"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/TestRecord.h"
#include "toolkit/locale/VellSecond.h"

using orvath::AnalyserViewOptions;
using orvath::genPlotAndTableData;
using orvath::genTableLabels;
using orvath::TestRecord;
using vellkit::CellValue;

namespace {

// One record as a test states it. Short initialisers depend on the member order: {1, 1000.0, 0, 4,
// 1} sets stage 0, type 4 and method 1 and leaves aw at 0.5 and rate at 0, so moving a member
// would silently change what the cases below mean.
struct Line {
  int id;
  double weight;
  int stage = 0;
  int type = 11;    // "Reading"
  int method = 0;   // QRX
  double aw = 0.5;
  double rate = 0.0;
};

/// Record lines in the analyser's layout, one minute apart.
TestRecord testOf(const std::vector<Line>& lines, nlohmann::json extra = nlohmann::json::object()) {
  // Both times come from the id: id 2 gets the absolute time 1000 + 120 = 1120 and a running time
  // of 120 seconds. Id 2 alone also gets 131074, which is 131072 + 2, a value with two bits set.
  nlohmann::json data = nlohmann::json::array();
  for (const Line& l : lines)
    data.push_back(fmt::format("{},{},{},{},{},,,25.0,{},{},1,{},0,{},30,0.0000,0,9,{}", l.id, 1000 + 60 * l.id,
                               60 * l.id, l.aw, l.weight, l.type, l.method, l.stage, l.id == 2 ? 131074 : 0,
                               l.rate));
  nlohmann::json values = {{"data", data}};
  // The extra settings are laid over the record's values, so a case names just the keys it is
  // about; a key called "data" here would replace the lines.
  for (auto& [k, v] : extra.items()) values[k] = v;
  return TestRecord(values);
}

AnalyserViewOptions options(std::string principal = "Cumulative Time (hr)", std::set<std::int64_t> hidden = {}) {
  AnalyserViewOptions o;
  o.principalAxis = std::move(principal);
  o.hiddenRids = std::move(hidden);
  o.hiddenMark = "X";
  o.shownMark = " ";
  return o;
}

// A cell of another type fails the test without ending it; the NaN returned then makes the
// caller's comparison fail too.
double real(const CellValue& v) {
  const double* d = std::get_if<double>(&v);
  EXPECT_NE(d, nullptr) << vellkit::cellToText(v);
  return d ? *d : NAN;
}

std::string text(const CellValue& v) { return vellkit::cellToText(v); }

// Zero-based positions, used both for the cells of a row and for the label list, so the two must
// stay in step.
constexpr std::size_t kChange = 7, kMoisture = 8;

}  // namespace

// The second row is checked against hand-worked values. Its weight change is (1010 - 1000) / 1000
// = 1 %, and its water potential is 8.3143 * 298 / 18 * ln(0.75), about -39.6, where 298 is the
// fixed 25.0 degrees plus 273. The rate goes in as -2.5 and is expected as 2.5, and the number
// with two bits set yields two texts joined by a comma. A record without data gives no result at
// all.
TEST(AnalyserData, RowsHoldEveryFieldInLabelOrder) {
  const auto r = genPlotAndTableData(testOf({{1, 1000.0}, {2, 1010.0, 0, 4, 1, 0.75, -2.5}}), options());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->rows.size(), 2u);
  const auto& row = r->rows[1];
  ASSERT_EQ(row.size(), 17u);
  EXPECT_EQ(text(row[0]), " ");
  EXPECT_EQ(text(row[1]), "2");
  EXPECT_EQ(text(row[2]), vellkit::vellsecond::vellToAsciiClean(1120));
  EXPECT_DOUBLE_EQ(real(row[3]), 1.0);  // one minute after the first record
  EXPECT_DOUBLE_EQ(real(row[4]), 0.75);
  EXPECT_NEAR(real(row[5]), 8.3143 * 298 / 18.0 * std::log(0.75), 1e-12);
  EXPECT_DOUBLE_EQ(real(row[6]), 1010.0);
  EXPECT_NEAR(real(row[kChange]), 1.0, 1e-12);
  EXPECT_EQ(text(row[kMoisture]), "");  // no basis, no dry weight
  EXPECT_EQ(text(row[10]), "Equilibration Point");
  EXPECT_EQ(text(row[11]), "DVS");
  EXPECT_EQ(text(row[12]), "Adsorption");
  EXPECT_EQ(text(row[13]), "1");
  EXPECT_EQ(text(row[14]), "Dew Point");
  EXPECT_EQ(text(row[15]), "Low Water Level, Ended Stage");
  EXPECT_DOUBLE_EQ(real(row[16]), 2.5);
  EXPECT_EQ(r->rowTimes, (std::vector<std::int64_t>{1060, 1120}));
  EXPECT_FALSE(genPlotAndTableData(TestRecord(), options()));
}

// The change is (weight - reference) / reference in percent. With 1000 as reference, 1122 gives
// 12.2; with a reference per stage, the first weight of stage 1 is 1100, so 1122 gives 2. The
// lowest weight is also the first one here, which is why those two cases agree. A custom reference
// that is absent or 0 cannot be divided by and gives "***" in every row.
TEST(AnalyserData, WeightChangeFollowsTheReferenceType) {
  const std::vector<Line> staged = {{1, 1000.0, 0}, {2, 1010.0, 0}, {3, 1100.0, 1}, {4, 1122.0, 1}};
  const struct {
    const char* what;
    nlohmann::json settings;
    std::vector<std::string> changes;  // "***" or the value to 6 decimals
  } cases[] = {
      {"initial weight is the default", nlohmann::json::object(), {"0.000000", "1.000000", "10.000000", "12.200000"}},
      {"minimum weight", {{"refWeightType", "Minimum Weight"}}, {"0.000000", "1.000000", "10.000000", "12.200000"}},
      {"each stage starts its own reference",
       {{"refWeightType", "Beginning Stage Weight"}},
       {"0.000000", "1.000000", "0.000000", "2.000000"}},
      {"custom", {{"refWeightType", "Custom"}, {"refWeightVal", 1000.0}}, {"0.000000", "1.000000", "10.000000", "12.200000"}},
      {"custom without a value", {{"refWeightType", "Custom"}}, {"***", "***", "***", "***"}},
      {"custom of 0", {{"refWeightType", "Custom"}, {"refWeightVal", 0}}, {"***", "***", "***", "***"}},
  };
  for (const auto& c : cases) {
    const auto r = genPlotAndTableData(testOf(staged, c.settings), options());
    ASSERT_TRUE(r) << c.what;
    for (std::size_t i = 0; i < staged.size(); ++i) {
      const CellValue& v = r->rows[i][kChange];
      // Numbers are brought to six decimals so that they and the "***" text can be compared as
      // strings from one list.
      EXPECT_EQ(std::holds_alternative<double>(v) ? fmt::format("{:.6f}", std::get<double>(v)) : text(v), c.changes[i])
          << c.what << " row " << i;
      // An undefined change has no chart point.
      EXPECT_EQ(std::isnan(r->chart.at("% Weight Change")[i]), c.changes[i] == "***") << c.what;
    }
  }
}

// With 250 of water in 1250, the wet basis gives 250 / 1250 = 20 % and the dry basis 250 / 1000 =
// 25 %. Label and chart follow different rules: without a basis the table still uses the dry
// formula and label but the chart list is left out, while a missing dry weight blanks the cell and
// keeps the list.
TEST(AnalyserData, MoistureColumnAndLabelFollowTheBasis) {
  const std::vector<Line> lines = {{1, 1250.0}, {2, 1300.0}};
  const struct {
    const char* what;
    nlohmann::json settings;
    const char* label;
    std::string moisture;  // of the first row
    bool charted;
  } cases[] = {
      {"wet", {{"basis", "wet"}, {"dry_weight", 1000.0}}, "% Moisture Content (wb)", "20.000", true},
      {"form's dry", {{"basis", "Dry Basis"}, {"dry_weight", 1000.0}}, "% Moisture Content (db)", "25.000", true},
      {"no basis", {{"dry_weight", 1000.0}}, "% Moisture Content (db)", "25.000", false},
      {"no dry weight", {{"basis", "dry"}}, "% Moisture Content (db)", "", true},
  };
  for (const auto& c : cases) {
    const TestRecord record = testOf(lines, c.settings);
    const auto r = genPlotAndTableData(record, options());
    ASSERT_TRUE(r);
    const CellValue& v = r->rows[0][kMoisture];
    EXPECT_EQ(std::holds_alternative<double>(v) ? fmt::format("{:.3f}", std::get<double>(v)) : text(v), c.moisture)
        << c.what;
    EXPECT_EQ(r->chart.count("% Moisture Content"), c.charted ? 1u : 0u) << c.what;
    const auto labels = genTableLabels(orvath::basisIsWet(record.get("basis")));
    EXPECT_EQ(labels.at(kMoisture), c.label) << c.what;
  }
}

// Timestamps are 1000 + 60 * id, so the expected lists show which ids were kept. On the two water
// axes id 2 drops out as a method 1 reading and id 3 as type 12; the unlisted method 7 and type 99
// stay in. The time axes keep all six.
TEST(AnalyserData, EquilibriumAxesChartOnlyEquilibriumPoints) {
  // DVS (method 1): only "Equilibration Point" (4); QRX (0) and other codes: all but "Pre-Test" (12).
  const std::vector<Line> lines = {{1, 1000.0, 0, 4, 1}, {2, 1001.0, 0, 11, 1}, {3, 1002.0, 0, 12, 0},
                                   {4, 1003.0, 0, 11, 0}, {5, 1004.0, 0, 3, 7},  {6, 1005.0, 0, 99, 0}};
  const struct {
    const char* axis;
    std::vector<double> timestamps;
  } cases[] = {
      {"Water Activity", {1060, 1240, 1300, 1360}},
      {"Water Potential (MPa)", {1060, 1240, 1300, 1360}},
      {"Cumulative Time (hr)", {1060, 1120, 1180, 1240, 1300, 1360}},
      {"Absolute Time", {1060, 1120, 1180, 1240, 1300, 1360}},
  };
  for (const auto& c : cases) {
    const auto r = genPlotAndTableData(testOf(lines, {{"basis", "wet"}, {"dry_weight", 900.0}}), options(c.axis));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows.size(), lines.size()) << "the table keeps every row";
    EXPECT_EQ(r->chart.at("timestamps"), c.timestamps) << c.axis;
    // Chart points are paired by index across the lists, so a record left out of one list must be
    // left out of every other.
    for (const auto& [name, list] : r->chart) EXPECT_EQ(list.size(), c.timestamps.size()) << c.axis << " " << name;
  }
}

// Record 2 is hidden by its id, not by its position. The remaining running times are 0 and 2
// minutes: the gap stays, and the times are not closed up. The basis is set so that the moisture
// list is among the eight lists checked.
TEST(AnalyserData, HiddenRecordsLeaveEveryChartListButStayInTheTable) {
  const auto r = genPlotAndTableData(testOf({{1, 1000.0}, {2, 1010.0}, {3, 1020.0}}, {{"basis", "dry"}, {"dry_weight", 500.0}}),
                                     options("Cumulative Time (hr)", {2}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->rows.size(), 3u);
  EXPECT_EQ(text(r->rows[1][0]), "X");
  EXPECT_EQ(text(r->rows[0][0]), " ");
  ASSERT_EQ(r->chart.size(), 8u);
  for (const auto& [name, list] : r->chart) EXPECT_EQ(list.size(), 2u) << name;
  EXPECT_EQ(r->chart.at("Weight"), (std::vector<double>{1000.0, 1020.0}));
  EXPECT_EQ(r->chart.at("ctimes"), (std::vector<double>{0.0, 2.0}));
}

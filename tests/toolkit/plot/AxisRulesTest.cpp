// Range correction, axis intervals, tick steps, formats and labels.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "toolkit/plot/AxisRules.h"

using namespace vellkit::plot;

namespace {
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> labels(const TickSet& t) {
  std::vector<std::string> out;
  for (const Tick& k : t.ticks) out.push_back(k.label);
  return out;
}
}  // namespace

// For "auto" the ends are rounded outward to a power of ten taken from the width: 3.2 to 47.9 is
// 44.7 wide, log10 is 1.65, so the step is 10 and the result 0 to 50. Equal ends are widened by
// 0.5 on both sides, a non-finite end first takes the value of the other, and reversed ends are
// swapped. An explicit Range ignores the data.
TEST(AxisRules, IntervalsOfEachSpecification) {
  struct Case {
    AxisSpec spec;
    double lo, hi;
    Range expected;
  };
  const Case cases[] = {
      {"auto", 3.2, 47.9, {0, 50}},
      {"auto", 12, 112, {10, 120}},   // log10(100) has no fraction: one decade lower
      {"auto", -3.2, 4.1, {-4, 5}},   // the lower end rounds down below zero
      {"auto", -47.9, -3.2, {-50, 0}},
      {"auto", 7, 7, {6.5, 7.5}},
      {"min", -kInf, 5, {4.5, 5.5}},  // minus infinity takes the upper end
      {"min", 2, kNaN, {1.5, 2.5}},
      {"min", 9, 1, {1, 9}},
      {"none", -95, -14.5, {-95, -14.5}},
      {Range{5, 2}, 0, 1, {2, 5}},
  };
  for (const Case& c : cases) {
    Range r = axisInterval(c.spec, c.lo, c.hi);
    EXPECT_NEAR(r.first, c.expected.first, 1e-12) << c.lo << " " << c.hi;
    EXPECT_NEAR(r.second, c.expected.second, 1e-12) << c.lo << " " << c.hi;
  }
  // Caught by hand because the message matters too: it must name the rejected word.
  try {
    axisInterval(std::string("rounded"), 0, 1);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "rounded: illegal axis specification");
  }
}

// Subtracting the floor modulo gives the multiple at or below a value: -3.2 - 6.8 = -10. std::fmod
// would return -3.2 and so yield 0, which lies above the value. An exact multiple such as -20 has
// remainder 0 and stays where it is.
TEST(AxisRules, FloorModuloTakesTheSignOfTheStep) {
  EXPECT_DOUBLE_EQ(floorMod(-3.2, 10), 6.8);
  EXPECT_DOUBLE_EQ(-3.2 - floorMod(-3.2, 10), -10);
  EXPECT_DOUBLE_EQ(floorMod(3.2, 10), 3.2);
  EXPECT_DOUBLE_EQ(floorMod(-20, 10), 0);
}

TEST(AxisRules, TickStepsFormatsAndLabels) {
  struct Case {
    double lo, hi;
    bool scientific;
    char decimal;
    std::optional<std::string> format;
    std::string expectedFormat;
    std::vector<std::string> expectedLabels;
  };
  // The default format follows the step: 0.2 needs one decimal, 0.02 two, and 200 none. The width
  // is only a minimum, so with "%2.0f" the zero is padded to " 0" while "200" simply runs over.
  // Ticks stay inside the range, so -3.2 to 4.1 starts at -3. In the last case the step is 0.5,
  // and "%d" shows 0.5 as 0 and 1.5 as 1. The decimal comma also applies to a format given by the
  // caller.
  const Case cases[] = {
      {0, 1, false, '.', {}, "%3.1f", {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
      {0, 1, false, ',', {}, "%3.1f", {"0,0", "0,2", "0,4", "0,6", "0,8", "1,0"}},
      {0, 2e6, true, '.', {}, "%+7.1e",
       {"+0.0e+00", "+2.0e+05", "+4.0e+05", "+6.0e+05", "+8.0e+05", "+1.0e+06", "+1.2e+06", "+1.4e+06",
        "+1.6e+06", "+1.8e+06", "+2.0e+06"}},
      {0, 2e5, false, '.', {}, "%4.0f",
       {"   0", "20000", "40000", "60000", "80000", "100000", "120000", "140000", "160000", "180000", "200000"}},
      {0, 1000, false, '.', {}, "%2.0f", {" 0", "200", "400", "600", "800", "1000"}},  // p = 2
      {0, 0.1, false, '.', {}, "%4.2f", {"0.00", "0.02", "0.04", "0.06", "0.08", "0.10"}},  // p = -2
      {-3.2, 4.1, false, '.', {}, "%1.0f", {"-3", "-2", "-1", "0", "1", "2", "3", "4"}},
      {0, 1, false, ',', std::string("%.3f"), "%.3f", {"0,000", "0,200", "0,400", "0,600", "0,800", "1,000"}},
      {0, 3, false, '.', std::string("%d"), "%d", {"0", "0", "1", "1", "2", "2", "3"}},  // %d truncates
  };
  for (const Case& c : cases) {
    TickSet t = ticks(c.lo, c.hi, c.format, c.scientific, c.decimal);
    EXPECT_EQ(t.format, c.expectedFormat) << c.lo << " " << c.hi;
    EXPECT_EQ(labels(t), c.expectedLabels) << c.lo << " " << c.hi;
  }
  // The upper end must not be lost to rounding when the steps add up.
  EXPECT_DOUBLE_EQ(ticks(0, 1).ticks.back().value, 1.0);
  EXPECT_TRUE(ticks(0.31, 0.39, std::nullopt).ticks.size() >= 3);
}

TEST(AxisRules, NumberFormatsAreCheckedBeforeUse) {
  struct Case {
    const char* format;
    double value;
    const char* expected;  // nullptr: refused
  };
  // Exactly one floating or %d conversion is accepted, and "%%" does not count as one. "%s" and
  // "%n" would make printf treat the number as a pointer, and huge widths are refused. 1.005
  // prints as 1.00 because the nearest double lies slightly below it.
  const Case cases[] = {
      {"%.2f", 1.005, "1.00"},  {"%d", -2.9, "-2"},    {"%5.1f%%", 12.34, " 12.3%"},
      {"%+7.1e", 2e6, "+2.0e+06"}, {"%s", 1, nullptr}, {"%n", 1, nullptr},
      {"%f %f", 1, nullptr},    {"plain", 1, nullptr}, {"%ld", 1, nullptr}, {"%f %99999f", 1, nullptr},
      {"%99999.1f", 1, nullptr},
  };
  for (const Case& c : cases) {
    if (c.expected)
      EXPECT_EQ(formatNumber(c.format, c.value), c.expected) << c.format;
    else
      EXPECT_THROW(formatNumber(c.format, c.value), std::invalid_argument) << c.format;
  }
}

TEST(AxisRules, LogTicks) {
  // The arguments are exponents, and a tick's value is the log10 of the number its label shows:
  // "2e0" sits at 0.301. One decade yields 1 to 9 and then 10.
  std::vector<Tick> narrow = logticks(0, 1);  // 1 ... 10
  ASSERT_EQ(narrow.size(), 10u);
  EXPECT_EQ(narrow[1].label, "2e0");
  EXPECT_NEAR(narrow[1].value, std::log10(2), 1e-12);
  EXPECT_EQ(narrow[9].label, "1e1");
  // Over twelve decades only every second power is kept: 0, 2, up to 12, seven ticks.
  std::vector<Tick> wide = logticks(0, 12);  // every 10^2
  ASSERT_EQ(wide.size(), 7u);
  EXPECT_NEAR(wide[1].value, 2, 1e-9);
  EXPECT_EQ(wide[1].label, "1e2");
}

TEST(AxisRules, DecimalSeparatorOfEachLanguage) {
  for (const char* code : {"ca", "fr", "de", "es", "tr", "it"}) EXPECT_EQ(decimalPointOf(code), ',') << code;
  EXPECT_EQ(decimalPointOf("en"), '.');
  // Only the point changes; sign, digits and exponent remain.
  EXPECT_EQ(withDecimalPoint("-1.25e+03", ','), "-1,25e+03");
}

/*
 * Checks number formatting and parsing against tables of exact expectations. Reals are written as
 * the shortest text that reads back to the same double, and the strict parsers take the entire
 * text, apart from blanks around it, or give nullopt. The last test repeats a few conversions
 * under a German locale, whose decimal comma would show up in any conversion that followed the
 * process locale.
 */
#include "toolkit/util/NumText.h"

#include <clocale>
#include <cmath>

#include <gtest/gtest.h>

using namespace vellkit::numtext;

TEST(NumText, FormatRealGivesShortestRoundTripText) {
  // The rows sit on both sides of the switch to exponent form: 0.0001 stays plain but 1e-5 does
  // not, and 1e16 gets an exponent while a 15-digit value keeps its digits and a ".0".
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {600.0, "600.0"},   {10.0, "10.0"},       {0.5, "0.5"},         {-0.25, "-0.25"},
      {0.1, "0.1"},       {1.0 / 3, "0.3333333333333333"},            {1e-5, "1e-05"},
      {0.0001, "0.0001"}, {1e16, "1e+16"},      {123456789012345.0, "123456789012345.0"},
      {2.5e-7, "2.5e-07"}, {0.0, "0.0"},        {1234.5678, "1234.5678"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatReal(c.value), c.text) << c.value;
    EXPECT_EQ(parseReal(formatReal(c.value)).value(), c.value);
  }
}

TEST(NumText, FormatFixedAndInt) {
  EXPECT_EQ(formatFixed(0.125, 2), "0.12");  // binary value of 0.125 is exact: half to even
  EXPECT_EQ(formatFixed(0.7251, 3), "0.725");
  EXPECT_EQ(formatFixed(25.0, 1), "25.0");
  EXPECT_EQ(formatFixed(-3.14159, 0), "-3");
  // The smallest 64-bit value is built by subtraction because 9223372036854775808 does not fit a
  // long long literal.
  EXPECT_EQ(formatInt(-9223372036854775807LL - 1), "-9223372036854775808");
}

TEST(NumText, ParseIntIsStrict) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"42", 42},      {"  -7 ", -7}, {"+3", 3},   {"", std::nullopt}, {" ", std::nullopt},
      {"1.0", std::nullopt}, {"12abc", std::nullopt}, {"0x10", std::nullopt}, {"- 1", std::nullopt},
      {"9223372036854775807", 9223372036854775807LL}, {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", -9223372036854775807LL - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumText, ParseRealIsStrict) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0.5", 0.5},       {" 25.3\r\n", 25.3}, {"-1e3", -1000.0}, {".5", 0.5},  {"+2", 2.0},
      {"0,5", std::nullopt}, {"1.2.3", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
      {"1e999", std::nullopt}, {"", std::nullopt},  {"5 C", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseReal(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(parseRealDecimalComma("0,5"), 0.5);
  EXPECT_EQ(parseRealDecimalComma("1,000.5"), std::nullopt);
}

TEST(NumText, TextDoesNotFollowTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, since a later setlocale call may overwrite the text that the pointer refers
  // to.
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "German locale not generated";
  EXPECT_EQ(formatReal(0.5), "0.5");
  EXPECT_EQ(formatFixed(1.25, 2), "1.25");
  EXPECT_EQ(parseReal("0.5"), 0.5);
  std::setlocale(LC_ALL, saved.c_str());
  std::setlocale(LC_NUMERIC, "C");
}

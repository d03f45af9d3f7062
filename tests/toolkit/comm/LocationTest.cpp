// Conversion between a logger's signed decimal degrees and degrees, minutes,
// seconds with a hemisphere, and the location built from the logger's replies.
#include "toolkit/comm/Location.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace vellkit;

TEST(Location, DecimalToDegreesGoldens) {
  struct Case {
    double deci;
    const char* kind;
    double degree, minute, second;
    const char* hemisphere;
  };
  const Case cases[] = {
      {45.5042, "latitude", 45, 30, 15.12, "North"},
      {-45.5042, "latitude", 45, 30, 15.12, "South"},
      {-0.5, "longitude", 0, 30, 0, "West"},
      {120.25, "longitude", 120, 15, 0, "East"},
      {0, "latitude", 0, 0, 0, "North"},
      {12.5, "altitude", 12, 30, 0, "???"},
  };
  for (const auto& c : cases) {
    Degrees d = decimal_to_degrees(c.deci, c.kind);
    EXPECT_EQ(d.degree, c.degree) << c.deci;
    EXPECT_EQ(d.minute, c.minute) << c.deci;
    EXPECT_NEAR(d.second, c.second, 0.005) << c.deci;
    EXPECT_EQ(d.hemisphere, c.hemisphere) << c.deci;
  }
}

TEST(Location, DegreesToDecimalGoldens) {
  auto [north, kindN] = degrees_to_decimal(45, 30, 15.34, "North");
  EXPECT_DOUBLE_EQ(north, 45 + 30.0 / 60 + 15.34 / 3600);
  EXPECT_NEAR(north, 45.504, 0.0005);
  EXPECT_EQ(kindN, "latitude");
  // With 0 degrees the number cannot carry a sign, so the hemisphere alone makes this -0.5.
  auto [west, kindW] = degrees_to_decimal(0, 30, 0, "West");
  EXPECT_DOUBLE_EQ(west, -0.5);
  EXPECT_EQ(kindW, "longitude");
  auto [south, kindS] = degrees_to_decimal(1, 0, 0, "South");
  EXPECT_DOUBLE_EQ(south, -1);
  EXPECT_EQ(kindS, "latitude");
  // An unknown hemisphere does not throw. This exact text, spelling included, comes back in place
  // of the kind.
  EXPECT_EQ(degrees_to_decimal(1, 0, 0, "Up").second, "Unkown Hemisphere");
}

TEST(Location, RoundTripAgreesToThreeDecimalsForBothSigns) {
  for (const char* kind : {"latitude", "longitude"}) {
    const double limit = std::string(kind) == "latitude" ? 90 : 180;
    // The uneven step gives the values varied minutes and seconds, so rounding near a full minute
    // has a chance to show.
    for (double v = -limit; v <= limit; v += 0.7371) {
      Degrees d = decimal_to_degrees(v, kind);
      auto [back, backKind] = degrees_to_decimal(d.degree, d.minute, d.second, d.hemisphere);
      EXPECT_NEAR(back, v, 0.0005) << kind << " " << v;
      EXPECT_EQ(backKind, kind);
    }
  }
}

TEST(Location, FromTheLoggersReplies) {
  // The replies come as raw text, so a trailing carriage return and a leading blank must be
  // tolerated.
  std::optional<Location> l = get_location("45.5042\r", " -0.5", "North Plot");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->latitude.degree, 45);
  EXPECT_EQ(l->latitude.hemisphere, "North");
  EXPECT_EQ(l->longitude.minute, 30);
  EXPECT_EQ(l->longitude.hemisphere, "West");
  EXPECT_EQ(l->site, "North Plot");
  EXPECT_FALSE(l->altitude);

  // One bad half is enough to drop the whole location. NaN is a case of its own, since it compares
  // false with both limits and a check for "beyond the limit" would let it through.
  const std::pair<const char*, const char*> none[] = {
      {"Unsupported", "10"}, {"10", "Unsupported"}, {"", "10"},     {"10", " "},   {"91", "0"},
      {"-90.5", "0"},        {"0", "180.01"},       {"abc", "10"},  {"10", "1e"},  {"nan", "0"},
  };
  for (const auto& [lat, lon] : none) EXPECT_FALSE(get_location(lat, lon, "x")) << lat << " / " << lon;
  // The limits themselves are valid.
  EXPECT_TRUE(get_location("90", "-180", "edge"));
}

/*
 * Checks how raw record codes become type flags, event names and sensor names, and how water
 * activity and water potential convert into each other. Bad input is handled in three ways that
 * callers must tell apart: decodeType throws, decodeEvent returns an error name, and the two
 * conversions return an empty result. The conversions accept plain numbers or table cells, and
 * they are checked against fixed values and against each other.
 */
#include "model/MeasurementRecord.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "toolkit/util/Errors.h"

using namespace orvath;
using vellkit::CellNull;
using vellkit::CellValue;

TEST(MeasurementRecord, DecodeTypeGivesTheEightFlagsInBitOrder) {
  struct Case {
    const char* text;
    // Flags are listed from the lowest bit up. Code 40 is 8 + 32, so the fourth and sixth are set.
    // Blanks around the number are accepted, but other stray characters are not.
    RecordTypeFlags flags;
  } cases[] = {
      {"0", {}},
      {"1", {true, false, false, false, false, false, false, false}},
      {"2", {false, true, false, false, false, false, false, false}},
      {"4", {false, false, true, false, false, false, false, false}},
      {"8", {false, false, false, true, false, false, false, false}},
      {"40", {false, false, false, true, false, true, false, false}},
      {"255", {true, true, true, true, true, true, true, true}},
      {" 1025 ", {true, false, false, false, false, false, false, false}},  // 0x400 is not a flag
  };
  for (const auto& c : cases) EXPECT_EQ(decodeType(c.text), c.flags) << c.text;
  for (const char* bad : {"", "abc", "1.0", "0x10", "8,"}) {
    EXPECT_THROW(decodeType(bad), vellkit::FormatError) << bad;
  }
}

// Codes may carry several bits, and one name is returned. Code 40 is 8 + 32: 8 has no name, so 32
// decides. Text that is not a whole number gives the error name, while a number without a named
// bit gives "None".
TEST(MeasurementRecord, DecodeEventNamesTheFirstSetBit) {
  struct Case {
    const char* code;
    const char* name;
  } cases[] = {
      {"0", "None"},
      {"8", "None"},
      {"16", "ResetCalibration"},
      {"40", "BelowRange_aw"},
      {"64", "OutOfRange_tmp_or_aw"},
      {"128", "MoistureCalibration"},
      {"256", "LowEmission"},
      {"512", "MultipointCalibration"},
      {"48", "ResetCalibration"},  // 16 is tested before 32
      {"1024", "None"},
      {"7", "None"},
      {"abc", "Unknown<ERROR>"},
      {"", "Unknown<ERROR>"},
      {"3.5", "Unknown<ERROR>"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeEvent(std::string(c.code)), c.name) << c.code;
  EXPECT_EQ(decodeEvent(std::int64_t{40}), "BelowRange_aw");
}

// Bit 1024 is tested before bit 1, so 1025 is "TDL". Code 3 has bit 1 set and is "Capacitance"; 2
// has neither bit and falls through to "Dew Pt."
TEST(MeasurementRecord, DecodeSensorPrefersTheLaserBit) {
  EXPECT_EQ(decodeSensor(1025), "TDL");
  EXPECT_EQ(decodeSensor(1024), "TDL");
  EXPECT_EQ(decodeSensor(1), "Capacitance");
  EXPECT_EQ(decodeSensor(3), "Capacitance");
  EXPECT_EQ(decodeSensor(0), "Dew Pt.");
  EXPECT_EQ(decodeSensor(2), "Dew Pt.");
}

TEST(MeasurementRecord, WaterPotentialOfKnownValues) {
  // The potential is proportional to ln(aw), so it is negative below aw 1 and approaches zero as
  // aw rises.
  EXPECT_DOUBLE_EQ(aw2wp(0.5, 25.0).value(), -95.41022298845594);
  EXPECT_DOUBLE_EQ(aw2wp(0.9, 25.0).value(), -14.502649040527322);
  // ln(1) is 0, so temperature has no influence here.
  for (double t : {-40.0, 0.0, 25.0, 80.0}) EXPECT_EQ(aw2wp(1.0, t).value(), 0.0) << t;
  // Numbers or decimal text alike.
  EXPECT_DOUBLE_EQ(aw2wp(CellValue(std::string("0.500")), CellValue(std::string("25.0"))).value(),
                   -95.41022298845594);
  EXPECT_DOUBLE_EQ(aw2wp(CellValue(0.5), CellValue(std::int64_t{25})).value(), -95.41022298845594);
}

TEST(MeasurementRecord, WaterPotentialHasNoValueWhereTheLogarithmFails) {
  EXPECT_FALSE(aw2wp(0.0, 25.0));
  EXPECT_FALSE(aw2wp(-0.1, 25.0));
  EXPECT_FALSE(aw2wp(std::nan(""), 25.0));
  // Each bad text is tried in both positions, since either cell can spoil the result. "nan" is
  // refused even though some number parsers accept it.
  for (const char* bad : {"", "abc", "0,5", "nan"}) {
    EXPECT_FALSE(aw2wp(CellValue(std::string(bad)), CellValue(std::string("25"))));
    EXPECT_FALSE(aw2wp(CellValue(std::string("0.5")), CellValue(std::string(bad))));
  }
  EXPECT_FALSE(aw2wp(CellValue(CellNull{}), CellValue(25.0)));
  EXPECT_FALSE(aw2wp(CellValue(0.5), CellValue(CellNull{})));
}

TEST(MeasurementRecord, WaterActivityRoundTrip) {
  for (double aw : {0.03, 0.25, 0.5, 0.9, 1.0}) {
    for (double t : {5.0, 25.0, 60.0}) {
      // The same temperature must be used in both directions, because it scales the logarithm.
      EXPECT_NEAR(wp2aw(aw2wp(aw, t).value(), t).value(), aw, 1e-12) << aw << " at " << t;
    }
  }
  EXPECT_DOUBLE_EQ(wp2aw(-95.41022298845594, 25.0).value(), 0.5);
  EXPECT_NEAR(wp2aw(CellValue(std::string("-14.502649040527322")), CellValue(std::string("25")))
                  .value(),
              0.9, 1e-12);
  // Zero kelvin at -273.0 means the offset is 273 and not 273.15, so 25 degrees counts as 298 K.
  EXPECT_FALSE(wp2aw(-10.0, -273.0));  // zero kelvin: no finite value
  EXPECT_FALSE(wp2aw(CellValue(std::string("x")), CellValue(25.0)));
}

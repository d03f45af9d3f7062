// The analyser's record lines: the fields read, water potential, and the code texts.
#include "model/Calculate.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/util/Errors.h"

using namespace orvath;

namespace {
// The example line of the analyser with a record id and a time filled in.
const std::string kLine = "17,800000000,437,0.7221,986.4,,,17.8310,6,0,1,0,0,0,30,0.0000,0,9,0.000000";
}  // namespace

TEST(RecordLines, ExampleLineGivesEveryReadFieldAndTheWaterPotential) {
  ProcessedData d = processData({kLine});
  // Stops the test here if nothing was decoded, because the checks below index element 0 of each
  // column.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.ids[0], 17);
  EXPECT_EQ(d.times[0], 800000000);
  // Durations and pump durations both come from the third field; 437 occurs only once in the line.
  EXPECT_EQ(d.durations[0], 437.0);
  EXPECT_EQ(d.pumpDurations[0], 437.0);
  EXPECT_EQ(d.waterActivities[0], 0.7221);
  EXPECT_EQ(d.weights[0], 986.4);
  EXPECT_EQ(d.temperatures[0], 17.8310);
  EXPECT_EQ(d.recordTypes[0], 6);
  EXPECT_EQ(d.methods[0], 0);
  EXPECT_EQ(d.sorptionTypes[0], 1);
  EXPECT_EQ(d.stages[0], 0);
  EXPECT_EQ(d.sensorTypes[0], 0);
  EXPECT_EQ(d.flags[0], 0);
  EXPECT_EQ(d.weightChangeRates[0], 0.0);
  // The dereference below needs a value, so an empty result must end the test first.
  ASSERT_TRUE(d.waterPotentials[0]);
  // 8.3143 * (17.831 + 273) / 18 * ln(0.7221) is about 134.337 * -0.3256, or -43.739.
  EXPECT_NEAR(*d.waterPotentials[0], -43.7388, 5e-5);
}

// The potential follows the logarithm of the water activity: ln(1) gives 0, and ln(0) gives minus
// infinity rather than an error. At 27 degrees the temperature factor is 27 + 273 = 300.
TEST(RecordLines, WaterPotentialAtTheEndsOfTheWaterActivityRange) {
  EXPECT_EQ(waterPotential(1.0, 25.0), 0.0);
  EXPECT_EQ(waterPotential(0.0, 25.0), -std::numeric_limits<double>::infinity());
  // 273, not 273.15: the analyser's own figures.
  EXPECT_DOUBLE_EQ(waterPotential(0.5, 27.0), 8.3143 * 300 / 18.0 * std::log(0.5));
}

TEST(RecordLines, EmptyFieldsAreNoValueAndTheWaterPotentialNeedsBoth) {
  // Both lines keep all 19 fields, so blanks are tested apart from a wrong field count. The 11
  // sits in the ninth field, the record type.
  ProcessedData d = processData({"1,2,,,,,,,,,,,,,,,,,", "3,4,5,0.5,,,,,11,,,,,,,,,,"});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_FALSE(d.waterActivities[0]);
  EXPECT_FALSE(d.temperatures[0]);
  EXPECT_FALSE(d.waterPotentials[0]);
  EXPECT_EQ(d.waterActivities[1], 0.5);
  EXPECT_FALSE(d.waterPotentials[1]) << "no temperature, no potential";
  EXPECT_EQ(d.recordTypes[1], 11);
}

TEST(RecordLines, LinesThatAreNotRecordLinesAreRefusedNamingTheLine) {
  struct Case {
    const char* what;
    std::string line;
    const char* named;
  };
  // A record line has 19 fields, so one more makes 20. The last case uses a semicolon because a
  // real comma would split the number and fail on the count instead.
  const std::vector<Case> cases = {
      {"a word for the water activity", "1,2,3,abc,5,,,17,6,0,1,0,0,0,30,0,0,9,0", "abc"},
      {"a real record id", "1.5,2,3,0.5,5,,,17,6,0,1,0,0,0,30,0,0,9,0", "1.5"},
      {"too few fields", "1,2,3", "3 fields"},
      {"too many fields", kLine + ",1", "20 fields"},
      {"a decimal comma does not pass", "1,2,3,0;5,5,,,17,6,0,1,0,0,0,30,0,0,9,0", "0;5"},
  };
  for (const auto& c : cases) {
    try {
      processData({kLine, c.line});
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const vellkit::FormatError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find("line 2"), std::string::npos) << c.what << ": " << m;
      EXPECT_NE(m.find(c.named), std::string::npos) << c.what << ": " << m;
    }
  }
}

TEST(RecordLines, CodeTextsAndConditionFlags) {
  // 131074 is 131072 + 2, bits 17 and 1, so two texts are joined with a comma.
  EXPECT_EQ(mapFlags(131074), "Low Water Level, Ended Stage");
  EXPECT_EQ(mapFlags(0), "");
  EXPECT_EQ(mapFlags(1 | 262144), "Low Desiccant, Test Cancelled");
  EXPECT_EQ(mapFlags(1 << 19), "") << "a bit without a text adds nothing";
  EXPECT_EQ(dataTypeText(13), "Error");
  EXPECT_EQ(dataTypeText(4), "Equilibration Point");
  EXPECT_EQ(dataTypeText(-1), "Error");
  EXPECT_EQ(dataTypesMap().size(), 13u);
  // Here the code itself comes back as digits, unlike dataTypeText, which answers "Error" for -1.
  EXPECT_EQ(codeText(sensorTypesMap(), 2), "2");
  EXPECT_EQ(codeText(sensorTypesMap(), 1), "Capacitance");
  EXPECT_EQ(codeText(sorptionTypeMap(), 0), "Desorption");
  EXPECT_EQ(codeText(methodTypesMap(), 1), "DVS");
}

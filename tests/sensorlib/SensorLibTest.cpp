/*
 * Checks the sensor registry and what is built on it: the lists offered for choosing a sensor,
 * lookups by number and by name, number formats, and the rules for which sensor a logger port
 * accepts. The lists hold display names, and in the grouped list sensor entries are indented by
 * four spaces under plain category headings. That indentation is what the port-specific list and
 * these tests use to tell the two apart. Sensor names are fetched from the registry by number, so
 * a renamed sensor does not break the expectations.
 */
#include "sensorlib/SensorLib.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PrintCapture.h"

#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

using namespace sensorlib;

namespace {

// Returns a reference into the registry. A number that is not registered yields the name "Unknown"
// instead of an error, so a mistyped number here shows up as a failed comparison.
const std::string& nameOf(int num) { return getSensor(num).sensorName(); }

}  // namespace

TEST(SensorLib, RegistryAndChoiceLists) {
  EXPECT_NO_THROW(loadSensorLibrary());
  ASSERT_EQ(sensors().size(), 53u);
  EXPECT_EQ(sensors().front().sensorNum(), 109);
  EXPECT_EQ(sensors().back().sensorNum(), 255);
  // The comparison dereferences the number, so each registered sensor must have one.
  EXPECT_TRUE(std::is_sorted(sensors().begin(), sensors().end(),
                             [](const Sensor& a, const Sensor& b) { return *a.sensorNum() < *b.sensorNum(); }));
  EXPECT_EQ(sensorNamesHidden(), (std::vector<std::string>{nameOf(242), nameOf(243)}));
  EXPECT_EQ(sensorChoicesHidden(), sensorNamesHidden());
  // 53 sensors less the two hidden ones. "None Selected" is counted among these 51 and stands
  // first, though the registry is sorted by number.
  ASSERT_EQ(sensorChoices().size(), 51u);
  EXPECT_EQ(sensorChoices().front(), "None Selected");
  EXPECT_NE(sensorChoices().back(), "None Selected");
  EXPECT_EQ(sensorNames().size(), 51u);
  EXPECT_EQ(sensorCategories(),
            (std::vector<std::string>{"Water Content", "Water Potential", "Environmental", "Drainage and Depth",
                                      "Electrical Conductivity", "Spectral Reflectance", "Water Flow", "Miscellaneous",
                                      "Discontinued Sensors"}));
  const auto& deluxe = sensorChoicesDeluxe();
  ASSERT_EQ(deluxe.size(), 47u);
  EXPECT_EQ(deluxe[0], "    None Selected");
  EXPECT_EQ(deluxe[1], "Water Content");
  EXPECT_EQ(deluxe[2], "    " + nameOf(252));
  EXPECT_EQ(deluxe.back(), "    " + nameOf(254));
  // 38 indented sensor entries and 9 category headings make up the 47 lines.
  EXPECT_EQ(std::count_if(deluxe.begin(), deluxe.end(), [](const std::string& e) { return e.rfind("    ", 0) == 0; }), 38);
  // 242 and 243 are hidden; the other three are ordinary sensors that the grouped list still
  // leaves out.
  for (int absent : {118, 192, 206, 242, 243})
    EXPECT_EQ(std::find(deluxe.begin(), deluxe.end(), "    " + nameOf(absent)), deluxe.end()) << absent;

  const auto& images = imageMap();
  EXPECT_EQ(images.size(), 34u);
  // Takes the first entry with the sensor's name; several sensors may share one picture file.
  auto picture = [&](int num) {
    for (const auto& [name, file] : images)
      if (name == nameOf(num)) return file;
    return std::string();
  };
  EXPECT_EQ(picture(255), "resized-NoSensor.png");
  EXPECT_EQ(picture(187), "resized-RainGuage.png");
  EXPECT_EQ(picture(245), picture(250));
  EXPECT_EQ(picture(124), picture(127));
  EXPECT_EQ(picture(183), "");
  EXPECT_EQ(picture(247), "");

  ASSERT_EQ(ddpChoices().size(), 10u);
  EXPECT_EQ(ddpChoices().front(), "None Selected");
  EXPECT_EQ(ddpChoices().back(), "Groundwater depth");
}

TEST(SensorLib, LookupsByNumberAndName) {
  EXPECT_EQ(getSensor(122).sensorNum(), 122);
  EXPECT_EQ(getSensor(1).sensorName(), "Unknown");
  EXPECT_EQ(getSensor(std::nullopt).sensorName(), "Unknown");
  EXPECT_EQ(getSensorByName(nameOf(187)).sensorNum(), 187);
  testsupport::PrintCapture log;
  EXPECT_EQ(getSensorByName("No Such Sensor").sensorName(), "Unknown");
  EXPECT_TRUE(log.saw("Warning found unknown sensor: 'No Such Sensor'!"));

  EXPECT_EQ(getDerivedDataProduct(PAW).name, "Plant Available Water");
  EXPECT_EQ(getDerivedDataProductByName("Chill hours").measurement, CHILLH);
  try {
    getDerivedDataProduct(TEMPC);
    ADD_FAILURE();
  } catch (const vellkit::VellError& e) {
    // The message shows the id and the escaped description, so it stays plain ASCII despite the
    // degree sign.
    EXPECT_STREQ(e.what(), "Unknown ddp measurement type: 4 (Temperature (\\xb0C))!");
  }
  try {
    getDerivedDataProductByName("Dew point");
    ADD_FAILURE();
  } catch (const vellkit::VellError& e) {
    EXPECT_STREQ(e.what(), "Unknown ddp: Dew point!");
  }
}

TEST(SensorLib, NumberFormats) {
  // A precision such as x.xx becomes %.2f and plain x becomes %d. A sensor may override its kind:
  // EC has two decimals in general but one for sensor 126. The MILLRAIN rows differ by sensor
  // alone, so a cache keyed by kind alone would fail.
  struct Case {
    int kind;
    std::optional<int> sensor;
    const char* format;
  } cases[] = {
      {LRAIN, 188, "%.2f"},      {MILLRAIN, 189, "%d"},      {MILLRAIN, 187, "%.1f"},
      {KILOPASCAL, 248, "%.2f"}, {KILOPASCAL, 121, "%.1f"}, {EC, 126, "%.1f"},
      {EC, std::nullopt, "%.2f"}, {EC, 0, "%.2f"},           {EC, 9999, "%.2f"},
      {MINDEW, std::nullopt, "%d"}, {BAR, std::nullopt, "%.3f"}, {CUBICMETERS, 188, "%.4f"},
      {TEMPC, std::nullopt, "%.1f"},
  };
  for (int round = 0; round < 2; ++round)  // the second round answers from the cache
    for (const auto& c : cases) EXPECT_EQ(precFormat(c.kind, c.sensor), c.format) << kindById(c.kind).name;
}

TEST(SensorLib, CompatibilityRules) {
  testsupport::PrintCapture log;
  // Firmware is the version times 100, so 209 reads as v2.09. A sensor already configured on the
  // port is accepted before any other rule, even with old firmware or an unknown logger. For Rv3b
  // the port matters as well: 188 is refused on port 1 and accepted on port 2, while 122 is
  // refused on both.
  struct Case {
    std::string logger;
    std::optional<int> firmware;
    int port;
    int sensor;
    std::optional<int> current;
    std::optional<std::string> refusal;
  } cases[] = {
      {"Rv30", 208, 1, 119, std::nullopt, "Incompatible firmware (requires v2.09 or greater)"},
      {"Rv30", 208, 1, 120, std::nullopt, std::nullopt},
      {"Rv30", 209, 1, 119, std::nullopt, std::nullopt},
      {"Rv30 cellular", 110, 3, 186, std::nullopt, "Incompatible firmware (requires v1.19 or greater)"},
      {"Rv30", 0, 1, 186, std::nullopt, std::nullopt},  // unknown firmware: the newest
      {"Rv30", std::nullopt, 1, 119, std::nullopt, std::nullopt},
      {"Rv3b", 0, 1, 255, std::nullopt, std::nullopt},
      {"Rv3b", 0, 1, 247, std::nullopt, std::nullopt},
      {"Rv3b", 0, 1, 188, std::nullopt, "Incompatible port"},
      {"Rv3b", 0, 1, 122, std::nullopt, "Incompatible logger (Rv3b)"},
      {"Rv3b", 0, 2, 188, std::nullopt, std::nullopt},
      {"Rv3b", 0, 2, 122, std::nullopt, "Incompatible logger (Rv3b)"},
      {"Rv3b", 0, 1, 122, 122, std::nullopt},  // already configured on the port
      {"Rv30", 100, 1, 119, 119, std::nullopt},
      {"Logger X", 300, 1, 122, std::nullopt, "Unknown logger"},
      {"Logger X", 300, 1, 122, 122, std::nullopt},
  };
  // The name is padded with spaces because choice entries are indented; the check has to trim them
  // before its lookup.
  for (const auto& c : cases)
    EXPECT_EQ(isSensorCompatible(c.port, "  " + nameOf(c.sensor) + " ", c.logger, c.firmware, {}, c.current), c.refusal)
        << c.logger << " " << c.sensor;
  EXPECT_TRUE(log.saw("unknown firmware version.  Assuming most recent (9999)"));
}

TEST(SensorLib, ChoicesForOnePort) {
  const auto list = sensorsChoicesForDevice(1, 118, "Rv30", 208);
  const auto& deluxe = sensorChoicesDeluxe();
  // Sensor 118 is missing from the grouped list, so two lines are added for it: a heading and the
  // sensor itself.
  ASSERT_EQ(list.size(), deluxe.size() + 2);
  EXPECT_EQ(list[list.size() - 2], "Other");
  EXPECT_EQ(list.back(), "    " + nameOf(118));
  for (std::size_t i = 0; i < deluxe.size(); ++i) {
    const bool sensorEntry = deluxe[i].rfind("    ", 0) == 0;
    // The indentation is cut off before the lookup by name. Headings are never looked up and never
    // get a star.
    const bool refused = sensorEntry && getSensorByName(deluxe[i].substr(4)).spec().Rv30min > 208;
    EXPECT_EQ(list[i], refused ? deluxe[i] + "*" : deluxe[i]);
  }
  // Makes sure the loop met at least one refusal: 119 needs firmware 209 and the logger has 208.
  EXPECT_NE(std::find(list.begin(), list.end(), "    " + nameOf(119) + "*"), list.end());

  // A listed current sensor adds nothing; every entry of an unknown logger is refused.
  EXPECT_EQ(sensorsChoicesForDevice(2, 122, "Rv30", 0), deluxe);
  const auto unknown = sensorsChoicesForDevice(2, 122, "Logger X", 300);
  EXPECT_EQ(unknown[0], "    None Selected*");
  EXPECT_EQ(unknown[1], "Water Content");
  const auto other = sensorsChoicesForDevice(2, 1, "Rv30", 0);
  EXPECT_EQ(other.back(), "    Unknown");
}

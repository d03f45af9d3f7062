/*
 * Pins the table of measurement kinds and the functions that turn stored user preferences into
 * kinds. A kind's id is its position in the table, and stored data refers to it, so names, order
 * and groups are compared with copies written out in the tests. The kinds are gathered into axis
 * groups, and a preference maps a group name to the option text of one kind in it. The selection
 * functions read that text back, and the tests follow both the matching case and the fallback for
 * texts that fit nothing.
 */
#include "sensorlib/SensorKinds.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/PrintCapture.h"

#include "sensorlib/DefaultTypes.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

using namespace sensorlib;

namespace {

// The stored data format: written out here by hand, independently of the table.
const std::vector<std::string> kFrozenNames = {
    "PERVOLWATER", "VOLWATER", "PAW", "IPF", "TEMPC", "TEMPF", "SOLARRAD", "DIELECTPERM",
    "KILOPASCAL", "MILLIVOLT", "PAR", "MILLDRAINAGE", "INCHDRAINAGE", "MINDEW", "MINIRR",
    "MILLRAIN", "INCHRAIN", "LRAIN", "GRAIN", "EC", "PWEC", "MILLIMOHS", "RELHUMID",
    "WATERACT", "PLACEHOLDER1", "MINDEWHI", "COUNT", "UNKNOWN", "GDD", "ET0", "DLI",
    "ANE_VALID", "DIRECTION", "WINDGUSTS", "WINDSPEEDMPS", "WINDSPEEDKPH", "WINDSPEEDMPH",
    "PERRELHUMID", "VPD", "CPM", "PULSECOUNT", "CUBICFEET", "CUBICMETERS", "MLITERS", "BAR",
    "PF", "PERCENTFULL", "MICROMOHS", "WINDGUSTSKPH", "WINDGUSTSMPH", "DELTA", "CHILLH",
    "MILLCUMULATIVEDRAINAGE", "INCHCUMULATIVEDRAINAGE", "MILLGROUNDWATERLEVEL",
    "INCHGROUNDWATERLEVEL", "MILLGROUNDWATERDEPTH", "RAWEPSILON", "MILLIAMPS", "BATTERY",
    "RSSI", "ATTEMPTS", "VP", "SI_532", "SI_570", "PRI", "SI_800", "SI_630", "NDVI"};

}  // namespace

// Comparing the whole name list catches a moved or renamed kind wherever it stands; the constants
// are then checked against the positions, such as VPD at 38. Ids run from 0 to 68, and the first
// value beyond either end must throw.
TEST(SensorKinds, TableFollowsTheFrozenIdOrder) {
  EXPECT_EQ(enumNames(), kFrozenNames);
  // Has to stop the test on a mismatch, because index 68 is read below.
  ASSERT_EQ(enumTypes().size(), 69u);
  EXPECT_EQ(enumTypes()[4].name, "TEMPC");
  EXPECT_EQ(enumTypes()[68].name, "NDVI");
  EXPECT_EQ(VPD, 38);
  EXPECT_EQ(WATERACT, 23);
  EXPECT_THROW(kindById(69), std::out_of_range);
  EXPECT_THROW(kindById(-1), std::out_of_range);
}

// Several texts begin with a space, as " minutes" does, and that space is part of the value:
// trimming the table would change what is compared here.
TEST(SensorKinds, TextsAndDefaultsOfKinds) {
  struct Case {
    int kind;
    std::string units, scanName, optName, shortName, prec, graph;
  } cases[] = {
      {PERVOLWATER, "% VWC", "% VWC", "% VWC (Percent VWC)", "% VWC", "x.xx", "trace"},
      {VOLWATER, " m³/m³", " m³/m³", "m³/m³ (Volumetric Water Content)", "m³/m³ VWC", "x.xx", "trace"},
      {TEMPC, "°C", "°C", "°C (Celsius)", "°C Temp", "x.x", "trace"},
      {MINDEW, " minutes", " (450 thresh)", "minutes (450 thres)", "min Wet (450 thresh)", "x", "bar"},
      {MINIRR, " minutes", "", "Minutes Irrigation", "min Switch on", "x", "bar"},
      {UNKNOWN, "", "", "Unknown", " Unknown (RAW)", "x", "hidden"},
      {PLACEHOLDER1, "PH1", "PH1", "PLACEHOLDER1", "PH1", "x.xx", "trace"},
      {CHILLH, " Chill hours", " Chill hours", "Chill hours", "Chill hours", "x.x", "trace"},
      {SI_532, " 532 nm", " 532 nm", "", "532 nm", "x.xxx", "hidden"},
      {PERCENTFULL, "% full (measurement reservoir)", "% full (measurement reservoir)",
       "% full (measurement reservoir)", "% full (measurement reservoir)", "x", "scan"},
  };
  for (const auto& c : cases) {
    const DataType& t = kindById(c.kind);
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.units, c.units);
    EXPECT_EQ(t.scanName, c.scanName);
    EXPECT_EQ(t.optName, c.optName);
    EXPECT_EQ(t.unicodeShortName, c.shortName);
    // For these kinds the legend shows the short name, not the units or the option text.
    EXPECT_EQ(t.legendName(), c.shortName);
    EXPECT_EQ(t.prec, c.prec);
    EXPECT_EQ(t.graphType, c.graph);
    EXPECT_EQ(t.greek, "x");
  }
  EXPECT_EQ(kindById(PAR).description, "Photosynthectic Photon Flux Density (μmol/m²s)");
  EXPECT_EQ(kindById(ET0).unicodeShortName, "mm ET₀");
  EXPECT_EQ(kindById(PRI).displayRange, (Range{-1.01, 1.0}));
  EXPECT_EQ(kindById(VP).displayRange, (Range{0.0, 20.0}));
  // An absent upper bound inside a range is different from having no range at all, which is the
  // case for TEMPF on the next line.
  EXPECT_EQ(kindById(SOLARRAD).displayRange, (Range{0.0, std::nullopt}));
  EXPECT_FALSE(kindById(TEMPF).displayRange.has_value());
}

TEST(SensorKinds, LogTextEscapesCharactersOutsideAscii) {
  const std::string text = kindById(TEMPC).toLogText();
  EXPECT_NE(text.find("description: Temperature (\\xb0C)"), std::string::npos) << text;
  EXPECT_NE(kindById(DIELECTPERM).toLogText().find("(\\u03b5a)"), std::string::npos);
  EXPECT_NE(kindById(TEMPF).toLogText().find("displayRange: None"), std::string::npos);
  EXPECT_EQ(escapeNonAscii("mm ET₀ µ"), "mm ET\\u2080 \\xb5");
  // The cast matters where char is signed: bytes of a UTF-8 sequence would be negative there and
  // pass the comparison unnoticed.
  for (char c : kindById(PAR).toLogText()) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// Adding at the end leaves existing ids alone and is accepted. Anything that changes what an
// existing id means, or removes one, has to be refused.
TEST(SensorKinds, OrderCheckRefusesAChangedOrderAndAcceptsAppendedKinds) {
  std::vector<DataType> table = enumTypes();
  EXPECT_NO_THROW(checkKindOrder(table));

  std::vector<DataType> appended = table;
  DataType added;
  added.name = "NEWKIND";
  appended.push_back(added);
  EXPECT_NO_THROW(checkKindOrder(appended));

  std::vector<DataType> swapped = table;
  // Both names are still present after the swap, so a check of membership or length would miss it;
  // only comparing by position finds that ids 4 and 5 changed meaning.
  std::swap(swapped[4], swapped[5]);
  std::vector<DataType> renamed = table;
  renamed[30].name = "DLI2";
  // Drops NDVI, the last kind, so id 68 would point at nothing.
  std::vector<DataType> shortened(table.begin(), table.end() - 1);
  for (const auto* bad : {&swapped, &renamed, &shortened}) {
    // The exception is caught by hand so that its message can be compared too. ADD_FAILURE records
    // a failure without throwing, so it does not end up in the handler below.
    try {
      checkKindOrder(*bad);
      ADD_FAILURE() << "a changed kind order was accepted";
    } catch (const vellkit::VellError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The order of data types in this list cannot be changed; the indices are used by the database!");
    }
  }
}

TEST(SensorKinds, AxisGroupsMatchTheFrozenTable) {
  struct Group {
    std::string name;
    std::vector<int> options;
    std::string color;
  };
  // The options are bare ids, so this table does not move along when a constant changes. Their
  // order counts: the first option of a group is its default.
  const std::vector<Group> frozen = {
      {"Water Content", {1, 0, 39, 7, 3}, "006633"}, {"PAW", {2}, "006633"},
      {"Water Potential", {8, 44, 45}, "990099"},    {"Humidity", {22, 23, 37, 62}, "ff0000"},
      {"Drainage", {11, 12}, "ff6600"},              {"Cumulative Drainage", {52, 53}, "ff6600"},
      {"Water Level", {54, 55}, "00cccc"},           {"Groundwater Depth", {56}, "ff7fcc"},
      {"Precipitation", {15, 16}, "000099"},         {"Electrical Conductivity", {21, 19, 47}, "663333"},
      {"PWEC", {20}, "663333"},                      {"Volume", {17, 18, 43, 41, 42}, "000099"},
      {"Wind Speed", {34, 35, 36}, "99cc33"},        {"Wind Gusts", {33, 48, 49}, "99cc33"},
      {"Leaf Wetness", {13, 25}, "ff0099"},          {"MILLIVOLT", {9}, "ff7fcc"},
      {"SOLARRAD", {6}, "7f7fcc"},                   {"PAR", {10}, "00cccc"},
      {"PULSECOUNT", {40}, "000099"},                {"DIRECTION", {32}, "99cc33"},
      {"COUNT", {26}, "000000"},                     {"GDD", {28}, "0033ff"},
      {"CHILLH", {51}, "0033ff"},                    {"VPD", {38}, "ff0000"},
      {"MINIRR", {14}, "000000"},                    {"PERCENTFULL", {46}, "000000"},
      {"DLI", {30}, "000000"},                       {"DELTA", {50}, "006633"},
      {"ET0", {29}, "000000"},                       {"RAWEPSILON", {57}, "000000"},
      {"MILLIAMPS", {58}, "000000"},                 {"BATTERY", {59}, "000000"},
      {"RSSI", {60}, "000000"},                      {"ATTEMPTS", {61}, "000000"},
      {"NDVI", {68}, "ffcc22"},                      {"PRI", {65}, "ffcc22"},
      {"SI_532", {63}, "9900ee"},                    {"SI_570", {64}, "000099"},
      {"SI_630", {67}, "ff0044"},                    {"SI_800", {66}, "ff0000"},
      {"Temperature", {4, 5}, "0033ff"},
  };
  const auto& groups = PreferenceTypes();
  // The loop indexes both lists with i, so unequal lengths must end the test here.
  ASSERT_EQ(groups.size(), frozen.size());
  // Counts how often each kind turns up across the groups; a kind listed twice or forgotten shows
  // up as 2 or 0 after the loop.
  std::vector<int> seen(kKindCount, 0);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    SCOPED_TRACE(frozen[i].name);
    EXPECT_EQ(groups[i].name, frozen[i].name);
    EXPECT_EQ(groups[i].options, frozen[i].options);
    EXPECT_EQ(groups[i].color, frozen[i].color);
    EXPECT_EQ(groups[i].defaultType, frozen[i].options.front());
    // Wind Gusts is the one group tied to another kind, the wind speed in m/s; the others must
    // have no dependency.
    EXPECT_EQ(groups[i].dependentType, frozen[i].name == "Wind Gusts" ? std::optional<int>(WINDSPEEDMPS) : std::nullopt);
    for (int k : groups[i].options) ++seen[k];
  }
  // Every kind in exactly one group, except the three that belong to none.
  for (int k = 0; k < kKindCount; ++k)
    EXPECT_EQ(seen[k], (k == PLACEHOLDER1 || k == UNKNOWN || k == ANE_VALID) ? 0 : 1) << kindById(k).name;

  // 66 is the 69 kinds less the three without a group.
  ASSERT_EQ(axis_type_order().size(), 66u);
  // The order is the groups' options laid end to end: five from Water Content, then PAW, then the
  // first of Water Potential. TEMPF closes it as the last option of the last group.
  EXPECT_EQ(std::vector<std::string>(axis_type_order().begin(), axis_type_order().begin() + 7),
            (std::vector<std::string>{"VOLWATER", "PERVOLWATER", "CPM", "DIELECTPERM", "IPF", "PAW", "KILOPASCAL"}));
  EXPECT_EQ(axis_type_order().back(), "TEMPF");
  EXPECT_EQ(axis_type_order_ids().size(), 66u);
  EXPECT_EQ(optNames()[VOLWATER], "m³/m³ (Volumetric Water Content)");
  EXPECT_NE(groups[13].toLogText().find("WINDGUSTS, WINDGUSTSKPH, WINDGUSTSMPH"), std::string::npos);
}

// A preference stores the default kind's option text, not its id, so editing an option text also
// changes what already stored preferences match.
TEST(SensorKinds, DefaultPreferencesHoldEachGroupsDefaultOption) {
  const vellkit::Prefs prefs = default_types();
  EXPECT_EQ(prefs.at("Water Content"), "m³/m³ (Volumetric Water Content)");
  EXPECT_EQ(prefs.at("Leaf Wetness"), "minutes (450 thres)");
  EXPECT_EQ(prefs.at("SI_532"), "");
  EXPECT_EQ(prefs.at("Temperature"), "°C (Celsius)");
  EXPECT_EQ(prefs.at("Water Potential Axis Drawn:"), "Low to High");
  // 41 entries, one for each axis group, and 22 further settings such as the direction in which an
  // axis is drawn.
  EXPECT_EQ(prefs.size(), 22u + 41u);
}

TEST(SensorKinds, WhichOutputsFollowsStoredChoices) {
  const std::vector<int> defaults = whichOutputs(vellkit::Prefs::object());
  ASSERT_EQ(defaults.size(), 41u);
  // The result has one kind for each group, in group order, so a position stands for a group: 0 is
  // Water Content, 3 Humidity, 11 Volume and the last Temperature.
  EXPECT_EQ(std::vector<int>(defaults.begin(), defaults.begin() + 4), (std::vector<int>{1, 2, 8, 22}));
  EXPECT_EQ(defaults.back(), 4);
  // The stored defaults choose the defaults.
  EXPECT_EQ(whichOutputs(default_types()), defaults);

  EXPECT_EQ(whichOutputs({{"Temperature", "°F (Fahrenheit)"}}).back(), 5);
  // Two choices at once, to show that the Volume setting leaves the Humidity position alone.
  EXPECT_EQ(whichOutputs({{"Humidity", "% RH (Percent RH)"}, {"Volume", "ml (Milliliters)"}})[3], PERRELHUMID);
  EXPECT_EQ(whichOutputs({{"Volume", "ml (Milliliters)"}})[11], MLITERS);
  {
    testsupport::PrintCapture log;
    // The text belongs to a real kind, but not to one in the Temperature group. It is reported and
    // the group's default stays, so the result keeps its length.
    EXPECT_EQ(whichOutputs({{"Temperature", "mm (millimeters)"}}).back(), 4);
    EXPECT_TRUE(log.saw("Failed to find outputID!"));
  }
}

TEST(SensorKinds, SelectedTypeAndOutputFactory) {
  testsupport::PrintCapture log;
  struct Case {
    std::optional<int> kind;
    vellkit::Prefs prefs;
    int expected;
  } cases[] = {
      {TEMPF, vellkit::Prefs::object(), TEMPF},
      {TEMPF, {{"Temperature", "°C (Celsius)"}}, TEMPC},
      {TEMPC, {{"Temperature", "°F (Fahrenheit)"}}, TEMPF},
      {MILLRAIN, {{"Precipitation", "in (inches)"}}, INCHRAIN},
      {MILLRAIN, {{"Precipitation", "Liters"}}, -1},
      {ANE_VALID, vellkit::Prefs::object(), -1},
      {std::nullopt, vellkit::Prefs::object(), -1},
  };
  // The kind only names its group here: TEMPF with a stored Celsius choice gives TEMPC. Without a
  // stored choice the kind comes back unchanged. A stored text that fits no option gives -1, where
  // whichOutputs would fall back to the default.
  for (const auto& c : cases) EXPECT_EQ(getSelectedType(c.kind, c.prefs), c.expected) << c.prefs.dump();
  EXPECT_TRUE(log.saw("Couldn't find selected type for:"));
  EXPECT_TRUE(log.saw("ANE_VALID"));
  EXPECT_TRUE(log.saw("outputID was None!"));
  // An id outside the table is an error and throws, unlike a valid kind without a group, which
  // gives -1.
  EXPECT_THROW(getSelectedType(99, vellkit::Prefs::object()), std::out_of_range);

  const std::vector<std::optional<int>> outputs = {DIELECTPERM, TEMPC, EC, std::nullopt, ANE_VALID};
  // The outputs come back in axis order, so EC moves ahead of TEMPC. The empty entry and
  // ANE_VALID, which has no group, are left out.
  EXPECT_EQ(outputFactory(outputs, vellkit::Prefs::object()), (std::vector<int>{DIELECTPERM, EC, TEMPC}));
  // The unmatched conductivity choice removes EC from the list instead of keeping it unconverted.
  EXPECT_EQ(outputFactory(outputs, {{"Temperature", "°F (Fahrenheit)"}, {"Electrical Conductivity", "nothing"}}),
            (std::vector<int>{DIELECTPERM, TEMPF}));

  // In both cases the base is the first option of the kind's group; UNKNOWN has no group and so no
  // base.
  EXPECT_EQ(getBaseType(TEMPF), TEMPC);
  EXPECT_EQ(getBaseType(CPM), VOLWATER);
  EXPECT_EQ(getBaseType(UNKNOWN), std::nullopt);
  EXPECT_EQ(translatePrefName(vellkit::Prefs::object(), "Humidity"), "Humidity");
}

TEST(SensorKinds, FindTypeByDescriptionTakesTheFirstKindWithTheText) {
  // One lookup covers several texts of a kind, among them units, option text and description.
  // Where kinds share a text the lower id wins, so reordering the search would change the answers.
  struct Case {
    std::string text;
    std::optional<int> kind;
  } cases[] = {
      {" kPa", KILOPASCAL},           {"mm (millimeters)", MILLDRAINAGE},
      {"Temperature (°F)", TEMPF},    {" Tips", MILLRAIN},
      {"Vapor Pressure (kPa)", VP},   {"no such text", std::nullopt},
      {"", MINIRR},  // its scan text is empty
  };
  for (int round = 0; round < 2; ++round)  // the second round answers from the cache
    for (const auto& c : cases) EXPECT_EQ(findTypeByDescription(c.text), c.kind) << c.text;
}

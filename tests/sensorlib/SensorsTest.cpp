/*
 * Runs the real catalogue entries with raw words and compares the results with known values. A raw
 * word goes through the sensor's own slicing, conversion and validity checks in cook, or in
 * cookscan for a live reading, and comes back as one row for each kind and sample. Further tests
 * cover the kinds a sensor yields, the fields it inherits, its equation texts and rules that hold
 * across the whole catalogue. The sensors are the shared registry objects and not copies, so a
 * call that altered one would affect later tests.
 */
#include "sensorlib/Sensors.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace sensorlib;

namespace {

// Hands out the registry's own object by mutable reference. A missing number throws, so a wrong
// test case cannot quietly run on the unknown sensor.
Sensor& sensorNumbered(int num) {
  for (Sensor& s : sensors())
    if (s.sensorNum() == num) return s;
  throw std::runtime_error("no sensor " + std::to_string(num));
}

// One sample at time 86400 on port 2; the golden test checks that both arrive in the row.
std::vector<SensorRow> cookOne(int num, std::int64_t raw, const AllCoefs& coefs = {}) {
  const std::vector<Sample> data = {{86400, raw}};
  return sensorNumbered(num).cook(2, data, coefs);
}

// Null means that the sensor gave no row of this kind. The pointer leads into the vector passed
// in, so with a temporary it is usable only within the same expression.
const SensorRow* rowOf(const std::vector<SensorRow>& rows, int kind) {
  for (const auto& r : rows)
    if (r.kind == kind) return &r;
  return nullptr;
}

// Raw words from slices: the soil layout (s0 bits 0-11, s1 bits 22-31, s2 bits 12-21).
constexpr std::int64_t soil(std::int64_t s0, std::int64_t s1, std::int64_t s2) { return s0 | (s2 << 12) | (s1 << 22); }

// Chooses the coefficient set by name for water content. Without such a choice all coefficients
// are 0, and so is the result.
const AllCoefs kMineral = {{VOLWATER, std::string("mineral")}};

}  // namespace

// Every golden conversion, each through the real slicing and conversion of its sensor.
TEST(Sensors, GoldenConversions) {
  const double inf = std::numeric_limits<double>::infinity();
  // Worked for sensor 122: raw 287531568 holds the slices 560, 68 and 566, giving 560 / 50 = 11.2,
  // (68 - 400) / 10 = -33.2 and 566 / 100 = 5.66. Above 900 the temperature counts weigh five
  // times as much, so 901 is read as 905 and gives 50.5.
  struct Case {
    int num;
    std::int64_t raw;
    AllCoefs coefs;
    int kind;
    double value;
    double tolerance;  // 0: the exact double
    // Being invalid does not suppress the value: slice 4095 of sensor 122 still converts to 81.9,
    // with the flag at 0.
    int valid;
  } cases[] = {
      {122, 287531568, kMineral, DIELECTPERM, 11.2, 0, 1},
      {122, 287531568, kMineral, TEMPC, -33.2, 0, 1},
      {122, 287531568, kMineral, EC, 5.66, 0, 1},
      {122, 287531568, kMineral, VOLWATER, 0.21108919, 1e-8, 1},
      {122, 287531568, kMineral, PERVOLWATER, 21.108919, 1e-6, 1},
      {122, 287531568, kMineral, IPF, 2.53307, 1e-5, 1},
      {122, 287531568, kMineral, CPM, 21.108919, 1e-6, 1},
      {122, 287531568, kMineral, TEMPF, -27.76, 1e-12, 1},
      {122, 287531568, kMineral, MILLIMOHS, 5.66, 0, 1},
      {122, 287531568, kMineral, MICROMOHS, 5660, 1e-9, 1},
      {122, 287531568, {}, VOLWATER, 0.0, 0, 1},  // no set chosen: all coefficients 0
      {122, soil(1, 900, 0), {}, TEMPC, 50.0, 0, 1},
      {122, soil(1, 901, 0), {}, TEMPC, 50.5, 0, 1},
      {122, soil(1, 0, 701), {}, EC, 7.05, 1e-12, 1},
      {122, soil(4095, 0, 0), {}, DIELECTPERM, 81.9, 1e-12, 0},  // slice above its range
      {122, 0, {}, DIELECTPERM, 0.0, 0, 0},                       // raw below its range
      {121, (900 << 16) | 1, {}, TEMPC, 50.0, 1e-12, 1},
      {121, (901 << 16) | 1, {}, TEMPC, 50.5, 1e-12, 1},
      {121, 30000, {}, KILOPASCAL, -98.00002, 1e-5, 1},
      {121, 30000, {}, BAR, -0.9800002, 1e-7, 1},
      {121, 67108864, {}, TEMPC, -40.0, 1e-12, 0},  // raw above its range
      {119, soil(1, 0, 0), {}, EC, 0.0, 0, 1},
      {119, soil(1, 0, 215), {}, EC, 0.01, 1e-15, 1},
      {119, soil(1120, 0, 0), kMineral, VOLWATER, -0.0753 + 0.0367 * 22.4 - 0.000762 * 22.4 * 22.4 + 5.89e-06 * std::pow(22.4, 3), 1e-12, 1},
      {120, 287531568, kMineral, VOLWATER, 0.21108919, 1e-8, 1},
      {113, (190 << 11) | 1, {}, EC, 0.01, 1e-15, 1},
      {113, (190 << 11) | 1, {}, MICROMOHS, 10.0, 1e-12, 1},
      {126, soil(450, 0, 566), {}, EC, 56.6, 0, 1},
      {127, soil(450, 650, 566), {}, EC, 5.66, 0, 1},
      {127, soil(450, 650, 566), {}, TEMPC, 25.0, 0, 1},
      {124, soil(450, 250, 0), {}, TEMPC, 25.0, 0, 1},
      {127, soil(1000, 0, 0), kMineral, VOLWATER, 0.461, 1e-12, 1},
      {127, soil(1000, 0, 0), kMineral, DIELECTPERM, 26.4, 1e-9, 1},
      {127, soil(400, 0, 0), {}, DIELECTPERM, -10 + 0.0485 * 400 - 8.85e-05 * 160000 + 7.64e-08 * 64e6, 1e-9, 0},
      {159, 1600 | (100 << 12) | (75 << 20), {}, VP, 1.0, 1e-15, 1},
      {159, 1600 | (100 << 12) | (75 << 20), {}, TEMPC, 24.45, 1e-12, 1},
      {159, 1600 | (100 << 12) | (75 << 20), {}, RELHUMID, 0.535241, 1e-6, 1},
      {159, 1600 | (100 << 12) | (75 << 20), {}, WATERACT, 0.535241, 1e-6, 1},
      {159, 1600 | (100 << 12), {}, VP, 1.63977, 1e-5, 1},  // RH x es(T) where nothing is stored
      {112, 100 | (650 << 16), {}, VP, 1.0, 0, 1},
      {112, 100 | (650 << 16), {}, RELHUMID, 1.0 / es(25.0), 1e-15, 1},
      {110, 33542143, {}, SI_532, 2.047, 0, 1},
      {110, 33542143, {}, SI_570, 4.094, 0, 1},
      {110, 33542143, {}, PRI, -0.3333, 5e-5, 1},
      {115, 33542143, {}, NDVI, 0.3333, 5e-5, 1},
      {111, 4094 << 13, {}, PRI, -1.0, 0, 0},  // a zero band is invalid
      {204, 70, {}, RSSI, -70.0, 0, 1},
      {195, 650, {}, TEMPC, 25.0, 0, 1},
      {195, 650, {}, TEMPF, 77.0, 0, 1},
      {192, 1120, {}, DIELECTPERM, 11.2, 0, 1},
      {193, 4500, {}, PERVOLWATER, 4500.0, 1e-9, 1},
      {194, 1500, {}, MICROMOHS, 1.5, 0, 1},
      {198, 3300, {}, MILLIVOLT, 3300.0, 0, 1},
      {247, 4096, {}, MILLIVOLT, 3000.0, 0, 0},
      {247, 4095, {}, MILLIVOLT, 2999.267578125, 0, 1},
      {246, 4095, {}, MILLIVOLT, 1499.6337890625, 0, 1},
      {243, 4095, {}, MILLIVOLT, 2999.267578125, 0, 1},
      {251, 2048, {}, TEMPC, 25.030297, 1e-6, 1},
      {251, 4, {}, TEMPC, 25.01914 + std::log(4095.0 / 4 - 1) * (-22.8437 + std::log(4095.0 / 4 - 1) * (1.532076 - 0.08372 * std::log(4095.0 / 4 - 1))), 1e-9, 0},
      {251, 4095, {}, TEMPC, inf, 0, 0},  // ln(0): converted, and out of the raw range
      {248, 2000, {}, KILOPASCAL, -22.64638, 1e-5, 1},
      {248, 2000, {}, PF, std::log10(22.64638 * 10), 1e-6, 1},
      {242, 1000, {}, KILOPASCAL, -62.51744, 1e-5, 1},
      {250, 956, {}, SOLARRAD, 1750.48828125, 0, 1},
      {245, 2731, {}, PAR, 5000.61035, 1e-5, 1},
      {249, 1000, kMineral, VOLWATER, 0.2, 1e-12, 1},
      {249, 1000, {}, DIELECTPERM, 7.457 - 66.91 + 189.0 - 196.9 + 74.49, 1e-9, 1},
      {249, 1600, {}, DIELECTPERM, 7.457 - 0.06691 * 1600 + 0.000189 * 2.56e6 - 1.969e-07 * 4.096e9 + 7.449e-11 * 6.5536e12, 1e-9, 0},
      {252, 1000, {}, DIELECTPERM, 22.15821, 1e-5, 1},
      {252, 1000, kMineral, VOLWATER, 0.369, 1e-12, 1},
      {253, 1000, kMineral, VOLWATER, 0.134, 1e-12, 1},
      {254, 1000, kMineral, VOLWATER, 0.195, 1e-12, 1},
      {117, soil(400, 0, 0), {}, MILLCUMULATIVEDRAINAGE, 7.99684, 1e-5, 1},
      {117, soil(400, 0, 0), {}, INCHCUMULATIVEDRAINAGE, 7.99684 * 0.03937, 1e-6, 1},
      {117, soil(1, 900, 190), {}, TEMPC, 50.0, 1e-12, 1},
      {117, soil(1, 900, 190), {}, EC, 0.01, 1e-15, 1},
      {116, soil(4000, 0, 0), {}, MILLGROUNDWATERLEVEL, 4000.0, 0, 1},
      {116, soil(4000, 0, 0), {}, INCHGROUNDWATERLEVEL, 157.48, 1e-9, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sensor " << c.num << " raw " << c.raw << " " << kindById(c.kind).name);
    const auto rows = cookOne(c.num, c.raw, c.coefs);
    const SensorRow* row = rowOf(rows, c.kind);
    // Ends the test if the kind is missing, since the row is dereferenced next.
    ASSERT_NE(row, nullptr);
    const double v = std::get<double>(row->value);
    // Zero asks for the identical double, so reordering the arithmetic of such a conversion can
    // break the case. The infinite temperature is matched this way too.
    if (c.tolerance == 0)
      EXPECT_EQ(v, c.value);
    else
      EXPECT_NEAR(v, c.value, c.tolerance);
    EXPECT_EQ(row->valid, c.valid);
    EXPECT_EQ(row->port, 2);
    EXPECT_EQ(row->time, 86400);
  }
}

TEST(Sensors, RowsCarryTheirSlices) {
  auto rows = cookOne(122, 287531568);
  // Three outputs and seven derived kinds.
  ASSERT_EQ(rows.size(), 10u);  // one row per kind of getTypes()
  EXPECT_EQ(rowOf(rows, DIELECTPERM)->slice, 560);
  EXPECT_EQ(rowOf(rows, TEMPC)->slice, 68);
  // A derived row carries the slice of its source, so TEMPF repeats the 68 of TEMPC and VOLWATER
  // the 560 of DIELECTPERM.
  EXPECT_EQ(rowOf(rows, TEMPF)->slice, 68);
  EXPECT_EQ(rowOf(rows, EC)->slice, 566);
  EXPECT_EQ(rowOf(rows, VOLWATER)->slice, 560);
  // PRI is computed from two bands and has no single slice, so its row carries the whole raw word.
  EXPECT_EQ(rowOf(cookOne(110, 33542143), PRI)->slice, 33542143);
  EXPECT_EQ(rowOf(cookOne(110, 33542143), SI_570)->slice, 4094);

  const std::vector<Sample> three = {{0, 287531568}, {900, 287531568}, {1800, 1}};
  // Ten kinds for each of three samples; a nearly empty raw word of 1 still gets its full set of
  // rows.
  EXPECT_EQ(sensorNumbered(122).cook(0, three).size(), 30u);
  // Sensor 255 yields no kinds, so even real samples give no rows.
  EXPECT_TRUE(sensorNumbered(255).cook(0, three).empty());
  // The same holds for the ratio kinds in general here: slices are shown for a single band such as
  // SI_532 but not for PRI or NDVI.
  EXPECT_FALSE(sensorNumbered(110).showSliced(PRI));
  EXPECT_TRUE(sensorNumbered(110).showSliced(SI_532));
  EXPECT_FALSE(sensorNumbered(114).showSliced(NDVI));

  // The permittivity sensor shows slice 0 as permittivity; the others as counts.
  const std::vector<std::int64_t> raw = {287531568};
  // The outer list runs over the slices, the inner one over the raw values. 560 / 50 = 11.2 for
  // sensor 119, while the other two slices stay as counts.
  EXPECT_EQ(sensorNumbered(119).getSliced(raw), (std::vector<std::vector<double>>{{11.2}, {68}, {566}}));
  EXPECT_EQ(sensorNumbered(122).getSliced(raw), (std::vector<std::vector<double>>{{560}, {68}, {566}}));
}

TEST(Sensors, TypesOfTheSensorsWithExtraOrFewerKinds) {
  // This sensor puts out water content directly, so permittivity is an extra kind at the end.
  // Sensor 120 below starts from permittivity, and water content is derived from it.
  EXPECT_EQ(sensorNumbered(127).getTypes(),
            (std::vector<int>{VOLWATER, TEMPC, EC, PERVOLWATER, IPF, CPM, TEMPF, MILLIMOHS, MICROMOHS, DIELECTPERM}));
  EXPECT_EQ(sensorNumbered(125).getTypes(), (std::vector<int>{VOLWATER, TEMPC, PERVOLWATER, IPF, CPM, TEMPF, DIELECTPERM}));
  EXPECT_EQ(sensorNumbered(120).getTypes(), (std::vector<int>{DIELECTPERM, TEMPC, VOLWATER, PERVOLWATER, IPF, CPM, TEMPF}));
  EXPECT_EQ(sensorNumbered(113).getTypes(), (std::vector<int>{EC, TEMPC, MILLIMOHS, MICROMOHS, TEMPF}));
  EXPECT_EQ(sensorNumbered(159).getTypes(), (std::vector<int>{TEMPC, RELHUMID, VP, TEMPF, WATERACT, PERRELHUMID}));
  EXPECT_EQ(sensorNumbered(249).getTypes(), (std::vector<int>{VOLWATER, DIELECTPERM, PERVOLWATER, IPF, CPM}));
  // The node's permittivity channel has no water-content calibration.
  EXPECT_EQ(sensorNumbered(192).getTypes(), std::vector<int>{DIELECTPERM});
  // Permittivity usually brings four water-content kinds with it; the row count shows that they
  // are gone from cook as well as from the type list.
  EXPECT_EQ(cookOne(192, 1120).size(), 1u);
}

TEST(Sensors, LiveReadings) {
  const std::vector<Sample> reading = {{500, soil(200, 650, 0)}};
  const auto rows = sensorNumbered(117).cookscan(1, reading);
  // Here the value is text, so reading it as a double would throw. The live reading takes slice
  // 200 as millimetres, and 200 * 0.03937 = 7.874 is printed with two decimals as 7.87.
  EXPECT_EQ(rowOf(rows, MILLCUMULATIVEDRAINAGE)->value, RowValue(std::string("(50% full) 200")));
  EXPECT_EQ(rowOf(rows, INCHCUMULATIVEDRAINAGE)->value, RowValue(std::string("(50% full) 7.87")));
  EXPECT_EQ(rowOf(rows, TEMPC)->value, RowValue(25.0));
  EXPECT_EQ(rowOf(rows, MILLCUMULATIVEDRAINAGE)->valid, 1);
  // The water-level sensor beneath it reads live as it converts.
  EXPECT_EQ(sensorNumbered(116).cookscan(1, reading), sensorNumbered(116).cook(1, reading));

  // A live reading of the conductivity sensor takes EC from bits 1-10.
  const std::vector<Sample> ec = {{500, (190 << 1) | (650 << 21)}};
  Sensor& s113 = sensorNumbered(113);
  // The live layout finds 190 in bits 1-10, and 10^(190 / 190) / 1000 is 0.01.
  EXPECT_NEAR(std::get<double>(rowOf(s113.cookscan(0, ec), EC)->value), 0.01, 1e-15);
  // The stored layout looks for EC from bit 11 on, where this word is empty, and an empty slice
  // converts to 0. Running cook between two live readings also shows that cookscan leaves no
  // changed layout behind.
  EXPECT_EQ(std::get<double>(rowOf(s113.cook(0, ec), EC)->value), 0.0);
  // The temperature bits are read the same way by the live layout: (650 - 400) / 10 = 25.
  EXPECT_EQ(std::get<double>(rowOf(s113.cookscan(0, ec), TEMPC)->value), 25.0);
  EXPECT_EQ(s113.spec().bits[SECONDARY].first, 11);  // the stored slices are untouched
}

TEST(Sensors, Census) {
  const auto& all = catalogueSpecs();
  // 44 digital and analog entries and the 9 counting sensors.
  ASSERT_EQ(all.size(), 53u);
  // These nine are already part of the 53, not additional to them.
  EXPECT_EQ(countingSensorSpecs().size(), 9u);
  EXPECT_EQ(*all.front().sensorNum, 109);
  EXPECT_EQ(*all.back().sensorNum, 255);
  std::set<std::string> names;
  std::set<int> hidden;
  for (const SensorSpec& s : all) {
    SCOPED_TRACE(s.sensorName);
    // Sensors are looked up by name, so with a duplicate one of the two could not be reached;
    // insert reports it through second.
    EXPECT_TRUE(names.insert(s.sensorName).second) << "display names must be unique";
    // Choice lists append a star to refused entries and indent sensors by four spaces. A name
    // containing either mark could not be told apart from its decorated form.
    EXPECT_EQ(s.sensorName.find('*'), std::string::npos);
    EXPECT_NE(s.sensorName.rfind("    ", 0), 0u);
    if (s.hidden) hidden.insert(*s.sensorNum);
  }
  EXPECT_EQ(hidden, (std::set<int>{242, 243}));
  EXPECT_TRUE(unknownSensorSpec().hidden);
  EXPECT_EQ(unknownSensorSpec().sensorName, "Unknown");
  EXPECT_FALSE(unknownSensorSpec().sensorNum);
  EXPECT_TRUE(unknownSensor().cook(0, std::vector<Sample>{{0, 5}}).empty());

  // Every sensor converts every kind it yields, over raw words across the whole range.
  const std::vector<Sample> data = {{0, 0}, {1, 1}, {2, 1000}, {3, 287531568}, {4, 4294967295}};
  for (Sensor& s : sensors()) {
    SCOPED_TRACE(s.sensorName());
    std::vector<SensorRow> rows;
    // An unknown set name throws when water content is converted, so this also shows that each
    // sensor that needs coefficients has a mineral set.
    EXPECT_NO_THROW(rows = s.cook(0, data, kMineral));
    // Raw words out of range, such as 0 and 4294967295, must still give rows; they may be marked
    // invalid but not dropped.
    EXPECT_EQ(rows.size(), s.getTypes().size() * data.size());
    EXPECT_NO_THROW(s.cookscan(0, data));
  }
  // This override is what gives EC of sensor 126 one decimal instead of the usual two.
  EXPECT_EQ(sensorNumbered(126).spec().precOverride.at(EC), "x.x");
  EXPECT_EQ(sensorNumbered(117).getShortName(), "CML");
  EXPECT_EQ(sensorNumbered(116).getShortName(), "WLD-1");
}

// The lysimeter takes every field it does not set from the potential sensor and
// the base, before its other ancestors.
TEST(Sensors, LysimeterFieldsAreTakenDepthFirst) {
  // Reads the finished spec, in which inheritance is already settled. Changing the order in which
  // ancestors are merged would alter these fields without any conversion failing.
  const SensorSpec& s = sensorNumbered(117).spec();
  EXPECT_FALSE(s.accSensor);
  EXPECT_EQ(s.receiveMethod, "RSMeasure");
  EXPECT_EQ(s.outputType, "QRX serial");
  EXPECT_FALSE(s.slicedDividesPrimaryBy50);
  EXPECT_EQ(s.equationExplanation, "x is in terms of raw voltage response of the sensor");
  EXPECT_EQ(s.Rv30min, 209);
  EXPECT_EQ(s.loggerSupport, "Rv30 ver. 2.05");
  EXPECT_FALSE(s.Rv3BOtherPorts);
  EXPECT_FALSE(s.Rv3BCommPort);
  const auto temp = sensorNumbered(117).equation(TEMPC);
  ASSERT_TRUE(temp);
  // Compares with the text of sensor 121 instead of a literal, so the two must stay the same even
  // if that formula is changed.
  EXPECT_EQ(temp->text, sensorNumbered(121).equation(TEMPC)->text);
}

TEST(Sensors, EquationTexts) {
  // raw is the symbol to use for the raw value. Where a formula needs an intermediate value, the
  // text uses x for it and extra defines x, so neither is complete alone. For sensor 248 at R =
  // 2000, x is 25.72 - 62 + 39.4 = 3.12, and -exp(3.12) is about -22.646, the value in the golden
  // list.
  struct Case {
    int num;
    int kind;
    const char* raw;
    const char* text;
    std::vector<std::string> extra;
  } cases[] = {
      {248, KILOPASCAL, "R", "(-exp(x))", {"x = 6.43e-06*pow(R, 2)-0.031*R+39.4"}},
      {251, TEMPC, "x", "25.01914+x*(-22.8437+x*(1.532076-0.08372*x))", {"x = log(4095.0/x-1)"}},
      {122, TEMPC, "x", "(x <= 900.0) ? (x-400.0)/10.0 : (900.0+5.0*(x-900.0)-400.0)/10.0", {}},
      {122, EC, "x", "(x <= 700) ? x/100.0 : (700+5*(x-700))/100.0", {}},
      {119, EC, "x", "(x = 0) ? 0.0 : pow(10.0, x/215.0)/1000.0", {}},
      {247, MILLIVOLT, "x", "x*3000.0/4096.0", {}},
      {122, DIELECTPERM, "x", "x/50.0", {}},
      {127, DIELECTPERM, "x", "-10.0+0.0485*x+-8.85e-05*pow(x, 2)+7.64e-08*pow(x, 3)", {}},
  };
  for (const auto& c : cases) {
    const auto eq = sensorNumbered(c.num).equation(c.kind, c.raw);
    ASSERT_TRUE(eq) << c.num;
    EXPECT_EQ(eq->text, c.text) << c.num;
    // Comparing the whole list also makes sure that formulas without an intermediate value add no
    // stray definitions.
    EXPECT_EQ(eq->extraSymbols, c.extra) << c.num;
  }
  // PRI combines two bands, and the sensor offers no equation for it, so callers must be ready for
  // an empty result.
  EXPECT_FALSE(sensorNumbered(110).equation(PRI));
}

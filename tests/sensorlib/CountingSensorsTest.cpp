/*
 * Checks how counting, packed-word and level sensors turn raw readings into rows, one row per kind
 * of value. A test builds timed samples with series(), passes them to a sensor looked up by
 * number, and picks the numbers of one kind out with valuesOf(). Two paths are covered: cook()
 * takes a whole series and, for counters, gives the amount since the preceding reading, so sample
 * order matters; cookscan() gives what a live reading says on its own, as a number or as text.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sensorlib/SensorLib.h"
#include "toolkit/util/Errors.h"

using namespace sensorlib;

namespace {

Sensor& sensorNumbered(int num) { return getSensor(num); }

// Stamps start at 87300 and rise by 900 seconds, so samples are in time order and no two share a
// stamp.
std::vector<Sample> series(std::initializer_list<std::int64_t> raws) {
  std::vector<Sample> out;
  std::int64_t t = 86400;
  for (auto r : raws) out.push_back({t += 900, r});
  return out;
}

// Works only for kinds whose rows hold numbers: std::get throws on a row with text, such as the
// wet and dry rows from cookscan().
std::vector<double> valuesOf(const std::vector<SensorRow>& rows, int kind) {
  std::vector<double> out;
  for (const auto& r : rows)
    if (r.kind == kind) out.push_back(std::get<double>(r.value));
  return out;
}

// The size check is fatal so that the loop never indexes past the shorter list, but it leaves this
// helper only; the calling test carries on.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-12) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "sample " << i;
}

}  // namespace

TEST(CountingSensors, CountingRuleReadsDropsAsRestartsOrWraps) {
  // The first total has no predecessor and gives 0. A fall from 10 to 2 is a restart without wrap,
  // so the amount is 2; with a wrap at 2048 it is 2048 - 10 + 2 = 2040. Likewise 4294967296 -
  // 4294967290 + 3 = 9.
  struct Case {
    std::vector<double> totals;
    bool wrap;
    double wrapAt;
    std::vector<double> amounts;
  } cases[] = {
      {{5, 7, 7, 10, 2}, false, 4294967296.0, {0, 2, 0, 3, 2}},
      {{5, 7, 7, 10, 2}, true, 2048, {0, 2, 0, 3, 2040}},
      {{4294967290.0, 3}, true, 4294967296.0, {0, 9}},
      {{9}, false, 0, {0}},
      {{}, false, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(countingRule(c.totals, c.wrap, c.wrapAt), c.amounts);
  // Through a sensor: the pulse counter, with its raw range (up to 65536).
  const auto rows = sensorNumbered(184).cook(0, series({5, 7, 7, 10, 2, 70000}));
  // The sensor treats the fall to 2 as a restart. The reading 70000 lies above the raw range, yet
  // its amount is still worked out, 70000 - 2 = 69998; only its valid flag drops to 0.
  EXPECT_EQ(valuesOf(rows, PULSECOUNT), (std::vector<double>{0, 2, 0, 3, 2, 69998}));
  EXPECT_EQ(rows.back().valid, 0);
  EXPECT_EQ(rows.front().valid, 1);
}

TEST(CountingSensors, RainGaugesAndFlowMeters) {
  // Sensor 187 counts 0.2 mm a tip: 3 tips give 0.6 and the next 5 give 1.0. Sensor 189 below
  // counts 1 mm a tip for the same totals.
  const auto rain = sensorNumbered(187).cook(0, series({0, 3, 8}));
  expectNear(valuesOf(rain, MILLRAIN), {0.0, 0.6, 1.0});
  expectNear(valuesOf(rain, INCHRAIN), {0.0, 0.6 * 0.03937, 0.03937});
  expectNear(valuesOf(sensorNumbered(189).cook(0, series({0, 3, 8})), MILLRAIN), {0, 3, 5});

  struct Case {
    int num;
    CoefDict coefs;
    std::vector<std::int64_t> totals;
    std::vector<double> litres;
  } cases[] = {
      {183, {{"flow_quantity", 0.1}, {"flow_type", std::string("US Gallons")}}, {0, 10}, {0, 3.78541178}},
      {183, {{"flow_quantity", 0.001}, {"flow_type", std::string("Cubic Meters")}}, {4, 5}, {0, 1.0}},
      {188, {{"flow_quantity", 1.0}, {"flow_type", std::string("Cubic Feet")}}, {0, 1}, {0, 1 / 0.0353146667}},
      {188, {}, {0, 1}, {0, 0.005}},  // the defaults: 5 ml a count
  };
  // Coefficients are given for LRAIN alone, and the other volume kinds must follow from the
  // litres. For 10 counts of 0.1 US gallon that is 1 gallon, or 3.78541178 litres. The samples
  // share the stamp 0 because the amounts depend on order and not on time.
  for (const auto& c : cases) {
    std::vector<Sample> data;
    for (auto t : c.totals) data.push_back({0, t});
    const auto rows = sensorNumbered(c.num).cook(0, data, {{LRAIN, c.coefs}});
    expectNear(valuesOf(rows, LRAIN), c.litres);
    const double l = c.litres.back();
    expectNear(valuesOf(rows, GRAIN), {0, l * 0.264172052});
    expectNear(valuesOf(rows, CUBICFEET), {0, l * 0.0353146667});
    expectNear(valuesOf(rows, CUBICMETERS), {0, l * 0.001});
    expectNear(valuesOf(rows, MLITERS), {0, l * 1000.0});
  }
  // Going to litres and back to gallons uses two separately rounded factors, hence the wider
  // tolerance.
  EXPECT_NEAR(valuesOf(sensorNumbered(183).cook(0, series({0, 10}), {{LRAIN, CoefDict{{"flow_quantity", 0.1}, {"flow_type", std::string("US Gallons")}}}}), GRAIN)[1], 1.0, 1e-8);
  try {
    sensorNumbered(183).cook(0, series({0, 1}), {{LRAIN, CoefDict{{"flow_type", std::string("Barrels")}}}});
    ADD_FAILURE() << "an unknown unit was accepted";
  } catch (const vellkit::VellError& e) {
    EXPECT_STREQ(e.what(), "Unknown conversion factor: Barrels");
  }
}

TEST(CountingSensors, LysimeterLeafWetnessAndAnemometer) {
  // The small drop from 15 to 12 gives 0 and does not lower the base: the next amount is (35 - 15)
  // * 0.1 = 2.0, not 2.3. The large drop from 35 to 8 is a restart and gives 0.8.
  const auto drain = sensorNumbered(223).cook(0, series({0, 15, 12, 35, 8}));
  expectNear(valuesOf(drain, MILLDRAINAGE), {0, 1.5, 0.0, 2.0, 0.8});
  expectNear(valuesOf(drain, INCHDRAINAGE), {0, 1.5 * 0.03937, 0.0, 2.0 * 0.03937, 0.8 * 0.03937});
  // Level counter in s0, tip count in s1, the whole word as percent-full slice.
  const auto parts = sensorNumbered(223).cook(0, series({(7 << 16) | 400}));
  EXPECT_EQ(valuesOf(parts, COUNT), std::vector<double>{7});
  // Here cook() leaves the word unconverted, 7 * 65536 + 400 = 459152; the scaling to percent
  // shows up in cookscan(), in the live readings test.
  EXPECT_EQ(valuesOf(parts, PERCENTFULL), std::vector<double>{(7 << 16) | 400});

  // Two 11-bit minute counters wrapping at 2048; the raw count in s2 must be set.
  auto leaf = [](std::int64_t dew, std::int64_t dewHi, std::int64_t count) { return dew | (dewHi << 11) | (count << 22); };
  // The low counter goes from 2040 to 5 across the wrap: 2048 - 2040 + 5 = 13 minutes, then 13 - 5
  // = 8. Read as a restart, the first step would wrongly give 5.
  const auto wet = sensorNumbered(222).cook(0, series({leaf(2040, 100, 3), leaf(5, 110, 3), leaf(13, 110, 0)}));
  EXPECT_EQ(valuesOf(wet, MINDEW), (std::vector<double>{0, 13, 8}));
  EXPECT_EQ(valuesOf(wet, MINDEWHI), (std::vector<double>{0, 10, 0}));
  EXPECT_EQ(valuesOf(wet, COUNT), (std::vector<double>{3, 3, 0}));
  EXPECT_EQ(wet.back().valid, 0);  // no raw count: the word is below its range

  // Bit 0 is the valid flag, the direction starts at bit 1, gusts at bit 10 and speed at bit 20.
  // The fields are combined with OR, so a value too wide for its field would spill into the next
  // one.
  auto wind = [](std::int64_t valid, std::int64_t dir, std::int64_t gust, std::int64_t speed) {
    return valid | (dir << 1) | (gust << 10) | (speed << 20);
  };
  const auto ane = sensorNumbered(186).cook(0, series({wind(1, 270, 100, 50)}));
  EXPECT_EQ(valuesOf(ane, ANE_VALID), std::vector<double>{1});
  EXPECT_EQ(valuesOf(ane, DIRECTION), std::vector<double>{270});
  // Both speeds scale by 0.1006: 100 gives 10.06 and 50 gives 5.03 m/s, which is 5.03 * 3.6 =
  // 18.108 km/h.
  expectNear(valuesOf(ane, WINDGUSTS), {10.06});
  expectNear(valuesOf(ane, WINDSPEEDMPS), {5.03});
  expectNear(valuesOf(ane, WINDSPEEDKPH), {18.108}, 1e-6);
  expectNear(valuesOf(ane, WINDSPEEDMPH), {11.2518}, 1e-4);
  EXPECT_EQ(sensorNumbered(186).getShortName(), "Davis Cup");
}

TEST(CountingSensors, LiveReadings) {
  // Live readings compare the level with a threshold and give text. For sensor 222, 455 is already
  // wet for MINDEW but not for MINDEWHI, while 470 is wet for both; the bit at 22 sets a raw count
  // of 1.
  struct TextCase {
    int num;
    std::int64_t raw;
    std::vector<std::pair<int, std::string>> rows;  // kind, text
  } texts[] = {
      {221, 2500, {{MINIRR, "switch on"}}},
      {221, 2000, {{MINIRR, "switch off"}}},
      {222, 455 | (1 << 22), {{MINDEWHI, "not wet"}, {MINDEW, "wet"}}},
      {222, 470 | (1 << 22), {{MINDEWHI, "wet"}, {MINDEW, "wet"}}},
  };
  for (const auto& c : texts) {
    const auto rows = sensorNumbered(c.num).cookscan(2, series({c.raw}));
    ASSERT_EQ(rows.size(), c.rows.size()) << c.num;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].kind, c.rows[i].first);
      EXPECT_EQ(rows[i].value, RowValue(c.rows[i].second)) << c.num << " " << c.raw;
    }
  }
  const auto level = [](std::int64_t raw) { return sensorNumbered(223).cookscan(0, series({raw})); };
  // The percent-full scale runs from 0 at a raw level of 50 to 100 at 240.
  EXPECT_EQ(level(50), (std::vector<SensorRow>{{-1, PERCENTFULL, -1, -1, 0.0, -1, -1, 1}}));
  EXPECT_EQ(level(240).front().value, RowValue(100.0));

  // The reading's own count, converted.
  const auto pulses = sensorNumbered(184).cookscan(0, series({7}));
  ASSERT_EQ(pulses.size(), 1u);
  // Unlike cook(), which gives 0 for a first reading, the live path shows the total itself.
  EXPECT_EQ(pulses[0].value, RowValue(7.0));
  // Every row shows the tip count.
  const auto tips = sensorNumbered(187).cookscan(0, series({3, 8}));
  // The expected 3.0 is the first reading's count: neither the 8 that follows nor the 0.6 mm that
  // 3 tips stand for.
  for (const auto& r : tips) EXPECT_EQ(r.value, RowValue(3.0));
  // The anemometer shows gusts, not wind speed.
  std::vector<int> kinds;
  for (const auto& r : sensorNumbered(186).cookscan(0, series({1 | (100 << 10) | (50 << 20)}))) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<int>{ANE_VALID, DIRECTION, WINDGUSTS, WINDGUSTSKPH, WINDGUSTSMPH}));
}

TEST(CountingSensors, FamilyFieldsAndCountingText) {
  struct Case {
    int num;
    std::string outputType;
    bool otherPorts;
    int rv30min;
  } cases[] = {{184, "pulse", false, 0},   {183, "pulse", false, 0},   {188, "pulse", true, 0},
               {189, "pulse", true, 0},    {187, "pulse", true, 0},    {221, "analog+", false, 110},
               {222, "analog+", false, 110}, {223, "analog+", false, 114}, {186, "pulse", false, 119}};
  // The fields checked without a table column must be the same for all nine sensors; those in the
  // table differ between them.
  for (const auto& c : cases) {
    const SensorSpec& s = sensorNumbered(c.num).spec();
    EXPECT_EQ(s.outputType, c.outputType) << c.num;
    EXPECT_EQ(s.Rv3BOtherPorts, c.otherPorts) << c.num;
    EXPECT_FALSE(s.Rv3BCommPort) << c.num;
    EXPECT_EQ(s.Rv30min, c.rv30min) << c.num;
    EXPECT_TRUE(s.accSensor) << c.num;
    EXPECT_EQ(s.receiveMethod, "AMeasure") << c.num;
  }
  const auto text = sensorNumbered(187).equation(MILLRAIN);
  ASSERT_TRUE(text);
  // The text states the restart rule: a total below its predecessor counts in full. The x*0.2 in
  // the extra symbol is the scaling that turns 3 tips into 0.6 mm.
  EXPECT_EQ(text->text, "(AT<sub>n-1</sub> <= AT<sub>n</sub>) ? AT<sub>n</sub>-AT<sub>n-1</sub> : AT<sub>n</sub>");
  EXPECT_EQ(text->extraSymbols, std::vector<std::string>{"AT<sub>n</sub> = x*0.2"});
}

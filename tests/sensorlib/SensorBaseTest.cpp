/*
 * Checks the base sensor machinery with small hand-built sensors instead of catalogue entries. Raw
 * integers are cut into bit slices, converted by formulas, extended with derived kinds and
 * returned as rows that carry a validity flag. The cooking tests fill a SensorSpec, make a Sensor
 * from it, call cook on a few samples and pick values out of the rows by kind. Others call the
 * slicing function, the type list or the formulas directly. Each test builds its own sensors, so
 * no state passes from one to the next.
 */
#include "sensorlib/SensorBase.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PrintCapture.h"

#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

using namespace sensorlib;
using namespace sensorlib::formula;

namespace {

// The clock is advanced before it is stored, so samples are stamped 1900, 2800, 3700 and so on.
// Times stay strictly increasing even when raw values repeat.
std::vector<Sample> samples(std::initializer_list<std::int64_t> raws) {
  std::vector<Sample> out;
  std::int64_t t = 1000;
  for (auto r : raws) out.push_back({t += 900, r});
  return out;
}

// The value of `kind` in sample `i` of the rows.
const SensorRow& rowOf(const std::vector<SensorRow>& rows, int kind, std::size_t i = 0) {
  // The short circuit below lets seen count just the rows of the wanted kind: with i = 1 the first
  // match compares 0 with 1 and is passed over, the second is returned. The reference points into
  // the caller's rows and must not outlive them.
  std::size_t seen = 0;
  for (const auto& r : rows)
    if (r.kind == kind && seen++ == i) return r;
  throw std::runtime_error("no row for " + kindById(kind).name);
}
// Works for numeric rows; std::get throws if the row holds text, which fails the test.
double valueOf(const std::vector<SensorRow>& rows, int kind, std::size_t i = 0) {
  return std::get<double>(rowOf(rows, kind, i).value);
}

// A sensor with one slice per output, each converted by `formulas` in order.
Sensor testSensor(std::vector<std::pair<int, Formula>> formulas, std::vector<BitSlice> bits = {{0, 15}, {16, 31}}) {
  SensorSpec spec;
  spec.sensorName = "Test sensor";
  spec.bits = std::move(bits);
  int pos = 0;
  // pos ties the nth formula to slice n, and the kind is listed as an output in the same pass, so
  // the order of the arguments decides both. The default bits give two half-words; a third formula
  // needs a longer list of bits.
  for (auto& [kind, f] : formulas) {
    spec.outputs.push_back(kind);
    spec.conversions.push_back({kind, conv::Sliced{pos++, f}});
  }
  return Sensor(spec);
}

}  // namespace

// Both bit positions are inclusive and count from the least significant bit. 287531568 is 560 +
// 566 * 4096 + 68 * 4194304, hence 560, 566 and 68 for bits 0-11, 12-21 and 22-31. Bits 0-32 span
// 33 bits, so the mask has to be built in 64-bit arithmetic.
TEST(SensorBase, KeepBitsCutsSlices) {
  struct Case {
    std::int64_t raw;
    int first, last;
    std::int64_t slice;
  } cases[] = {
      {287531568, 0, 11, 560}, {287531568, 22, 31, 68},   {287531568, 12, 21, 566},
      {33542143, 1, 12, 2047}, {33542143, 13, 24, 4094},  {4294967295, 0, 31, 4294967295},
      {4294967295, 0, 32, 4294967295}, {8589934591, 0, 32, 8589934591}, {5, 0, 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(keepBits(c.raw, c.first, c.last), c.slice) << c.raw << " " << c.first;
  const std::vector<std::int64_t> raws = {287531568, 0};
  EXPECT_EQ(keepBits(raws, 12, 21), (std::vector<std::int64_t>{566, 0}));
}

// Derived kinds come after all outputs, in the order of the outputs they stem from: with EC before
// TEMPC, MILLIMOHS and MICROMOHS precede TEMPF. An output without a kind adds nothing to the list.
TEST(SensorBase, TypesAreOutputsThenDerivedKindsWithoutRepeats) {
  auto types = [](std::vector<std::optional<int>> outputs) {
    SensorSpec spec;
    spec.outputs = std::move(outputs);
    return Sensor(spec).getTypes();
  };
  EXPECT_EQ(types({DIELECTPERM, TEMPC, EC}),
            (std::vector<int>{DIELECTPERM, TEMPC, EC, VOLWATER, PERVOLWATER, IPF, CPM, TEMPF, MILLIMOHS, MICROMOHS}));
  EXPECT_EQ(types({VP, TEMPC}), (std::vector<int>{VP, TEMPC, RELHUMID, PERRELHUMID, WATERACT, TEMPF}));
  EXPECT_EQ(types({std::nullopt, EC, TEMPC}), (std::vector<int>{EC, TEMPC, MILLIMOHS, MICROMOHS, TEMPF}));
  EXPECT_EQ(types({LRAIN}), (std::vector<int>{LRAIN, GRAIN, CUBICFEET, CUBICMETERS, MLITERS}));
  EXPECT_EQ(types({}), std::vector<int>{});

  SensorSpec spec;
  spec.outputs = {VOLWATER, TEMPC};
  const std::vector<int> axes = {TEMPF, CPM, VOLWATER, PAR};
  // The result keeps the sensor's own type order, not the order asked for, and PAR is dropped
  // because this sensor does not yield it.
  EXPECT_EQ(Sensor(spec).getCurrentOutputs(axes), (std::vector<int>{VOLWATER, CPM, TEMPF}));
}

TEST(SensorBase, BaseConversionsOfDerivedKinds) {
  const double inf = std::numeric_limits<double>::infinity();
  // °C = slice - 100, so raw 125 is 25 °C.
  auto temps = testSensor({{TEMPC, OffsetDiv{100.0, 1.0}}}).cook(0, samples({125}));
  EXPECT_EQ(valueOf(temps, TEMPF), 77.0);

  // The low half-word is 10 and the high one 100, which Div{10.0} brings to 10 as well, so speed
  // and gust must convert to the same figures.
  auto wind = testSensor({{WINDSPEEDMPS, Ident{}}, {WINDGUSTS, Div{10.0}}}).cook(0, samples({10 + (100 << 16)}));
  EXPECT_NEAR(valueOf(wind, WINDSPEEDKPH), 35.99999997, 1e-8);
  // The factor is slightly below 3.6; rounding it to 3.6 would change results and fail here.
  EXPECT_NE(valueOf(wind, WINDSPEEDKPH), 36.0);
  EXPECT_NEAR(valueOf(wind, WINDSPEEDMPH), 22.369, 5e-4);
  EXPECT_NEAR(valueOf(wind, WINDGUSTSKPH), 35.99999997, 1e-8);
  EXPECT_NEAR(valueOf(wind, WINDGUSTSMPH), 22.369, 5e-4);

  // kPa = -slice, and +slice for the second sensor.
  auto suction = testSensor({{KILOPASCAL, Neg{}}}).cook(0, samples({100, 0}));
  // For slice 100 the suction is -100 kPa, and PF is log10(100 / 1000 * 10000) = log10(1000) = 3.
  // Slice 0 leaves log10(0), which is minus infinity.
  EXPECT_DOUBLE_EQ(valueOf(suction, BAR), -1.0);
  EXPECT_DOUBLE_EQ(valueOf(suction, PF), 3.0);
  EXPECT_EQ(valueOf(suction, PF, 1), -inf);
  EXPECT_EQ(rowOf(suction, PF, 1).valid, 1);  // minus infinity passes the absent range
  auto positive = testSensor({{KILOPASCAL, Ident{}}}).cook(0, samples({5}));
  // A positive pressure puts a negative number, here -50, into the logarithm. The resulting NaN is
  // marked invalid, unlike the minus infinity above.
  EXPECT_TRUE(std::isnan(valueOf(positive, PF)));
  EXPECT_EQ(rowOf(positive, PF).valid, 0);

  // RH = slice / 100 and °C = slice from the second half-word.
  auto humid = testSensor({{RELHUMID, Div{100.0}}, {TEMPC, Ident{}}}).cook(0, samples({50 + (20 << 16)}));
  const double vp = valueOf(humid, VP);
  EXPECT_NEAR(vp, 1.16824, 5e-6);
  // Exact equality: the vapour pressure must be the humidity fraction times es of the same
  // sample's temperature, so the conversion has to read both slices.
  EXPECT_EQ(vp, 0.5 * es(20.0));
  EXPECT_EQ(valueOf(humid, PERRELHUMID), 50.0);
  EXPECT_EQ(valueOf(humid, WATERACT), 0.5);
  // ... and back: VP = slice / 1e5 kPa.
  auto back = testSensor({{VP, Div{1e5}}, {TEMPC, Ident{}}}, {{0, 19}, {20, 31}}).cook(0, samples({116824 + (20 << 20)}));
  // 116824 needs 17 bits and would not fit a half-word, hence the wider first slice. It stands for
  // 1.16824 kPa, the pressure found above for 50 % at 20 °C, so the round trip returns 0.5.
  EXPECT_NEAR(valueOf(back, RELHUMID), 0.5, 1e-5);

  auto ec = testSensor({{EC, Div{100.0}}}).cook(0, samples({566}));
  EXPECT_EQ(valueOf(ec, MILLIMOHS), 5.66);
  EXPECT_EQ(valueOf(ec, MICROMOHS), 5.66 * 1000.0);

  SensorSpec water;
  water.outputs = {VOLWATER};
  water.conversions = {{VOLWATER, conv::Sliced{0, Div{1000.0}}}};
  auto vwc = Sensor(water).cook(0, samples({211}));
  EXPECT_EQ(valueOf(vwc, PERVOLWATER), 0.211 * 100);
  EXPECT_EQ(valueOf(vwc, IPF), 0.211 * 12);
  // The factors are applied one after the other, 0.211 * 12 = 2.532 and then / 0.12 = 21.1. The
  // comparison is exact, so folding them into a single factor of 100 could change the last bits.
  EXPECT_EQ(valueOf(vwc, CPM), 0.211 * 12 / 0.12);
}

// The checks work in layers: a raw value out of range voids both rows of its sample, a slice out
// of range voids the row cut from that slice, and a converted value out of range voids the row of
// its kind.
TEST(SensorBase, ValidityOfSlicesRawValuesAndConvertedValues) {
  SensorSpec spec;
  spec.bits = {{0, 11}, {12, 23}};
  spec.slicedValid = {Range{0, 4094}, std::nullopt};
  spec.rawValid = Range{1, 16777000};
  spec.outputs = {MILLIVOLT, COUNT};
  // MILLIVOLT gets no conversion here and relies on the built-in one, slice * 3000 / 4096.
  spec.conversions = {{COUNT, conv::Sliced{1, Ident{}}}};
  // The bound is what slice 4000 converts to, 2929.6875, and it is inclusive; slice 4001 gives
  // about 2930.42 and fails.
  spec.cookedValid = {{MILLIVOLT, Range{0.0, 3000.0 * 4000 / 4096.0}}};
  struct Case {
    std::int64_t raw;
    int mvValid, countValid;
  } cases[] = {
      {4000, 1, 1},             // on the converted bound
      {4001, 0, 1},             // converted value above its bound
      {4095, 0, 1},             // slice 0 above its range; slice 1 is still valid
      {0, 0, 0},                // raw below its range
      {16777215, 0, 0},         // raw above its range
      {4094 + (7 << 12), 0, 1}, // slice in range, value above
  };
  Sensor sensor(spec);
  for (const auto& c : cases) {
    auto rows = sensor.cook(3, samples({c.raw}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rowOf(rows, MILLIVOLT).valid, c.mvValid) << c.raw;
    EXPECT_EQ(rowOf(rows, COUNT).valid, c.countValid) << c.raw;
    EXPECT_EQ(rowOf(rows, MILLIVOLT).slice, keepBits(c.raw, 0, 11));
    EXPECT_EQ(rowOf(rows, MILLIVOLT).port, 3);
  }
  // No raw range at all: raw 0 passes.
  spec.rawValid.reset();
  EXPECT_EQ(rowOf(Sensor(spec).cook(0, samples({0})), MILLIVOLT).valid, 1);
}

TEST(SensorBase, CookRowsAndTheirLayout) {
  // Converts (650 - 400) / 10 = 25 and (900 - 400) / 10 = 50; the second becomes 122 in TEMPF.
  Sensor sensor = testSensor({{TEMPC, OffsetDiv{400.0, 10.0}}});
  const auto data = samples({650, 900});
  auto rows = sensor.cook(7, data);
  ASSERT_EQ(rows.size(), 4u);
  // Grouped by kind in type order, samples in order.
  EXPECT_EQ(rows[0], (SensorRow{7, TEMPC, data[0].time, data[0].time, 25.0, 650, 0, 1}));
  EXPECT_EQ(rows[1], (SensorRow{7, TEMPC, data[1].time, data[1].time, 50.0, 900, 0, 1}));
  EXPECT_EQ(rows[2].kind, TEMPF);
  EXPECT_EQ(rows[3].value, RowValue(122.0));
  EXPECT_EQ(sensor.cookCache().size(), 2u);
  // Without a special live reading, cookscan has to give the same rows as cook.
  EXPECT_EQ(sensor.cookscan(7, data), rows);

  testsupport::PrintCapture log;
  EXPECT_TRUE(sensor.cook(0, {}).empty());
  EXPECT_EQ(log.lines, std::vector<std::string>{"Nothing to cook!"});
  // An empty cook also empties the cache, so results of the previous call do not linger.
  EXPECT_TRUE(sensor.cookCache().empty());
}

TEST(SensorBase, UnknownDataAndMissingConversions) {
  SensorSpec unknown;
  unknown.outputs = {UNKNOWN};
  testsupport::PrintCapture log;
  // The raw word is passed through as a number without loss, but the row is marked invalid.
  auto rows = Sensor(unknown).cook(0, samples({4294967295}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].value, RowValue(4294967295.0));
  EXPECT_EQ(rows[0].slice, 4294967295);
  EXPECT_EQ(rows[0].valid, 0);
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "Warning:  Cooking unknown data!"), log.lines.end());

  SensorSpec missing;
  missing.outputs = {PAR};
  // A kind with neither its own nor a built-in conversion throws instead of yielding a row.
  EXPECT_THROW(Sensor(missing).cook(0, samples({1})), vellkit::VellError);
}

TEST(SensorBase, CoefficientSetsAndPolynomial) {
  Coefficients none;
  EXPECT_FALSE(none.contains(VOLWATER));
  // Looking up a kind without coefficients does not fail: it gives one set, named standard, with
  // nothing in it.
  ASSERT_EQ(none[VOLWATER].size(), 1u);
  EXPECT_TRUE(none[VOLWATER].at("standard").empty());

  SensorSpec spec;
  spec.outputs = {VOLWATER};
  spec.defaultCoefs = Coefficients({{VOLWATER, {{"mineral", {{"A", 0.5}, {"B", 0.001}, {"D", 1e-9}}}}}});
  spec.conversions.emplace_back(VOLWATER, conv::Poly{SliceX{0}, nullptr});
  Sensor sensor(spec);
  const auto data = samples({100});
  // A is the constant term and B, C and D belong to x, x² and x³; a missing one counts as 0. With
  // x = 100 this is 0.5 + 0.1 + 0.001 = 0.601.
  EXPECT_EQ(valueOf(sensor.cook(0, data, {{VOLWATER, std::string("mineral")}}), VOLWATER),
            0.5 + 0.001 * 100 + 1e-9 * 1e6);
  // A dictionary passed in replaces the default sets and is not merged with them: A, B and D play
  // no part, and 2 * 100² gives 20000.
  EXPECT_EQ(valueOf(sensor.cook(0, data, {{VOLWATER, CoefDict{{"C", 2.0}}}}), VOLWATER), 2.0 * 100 * 100);
  EXPECT_EQ(valueOf(sensor.cook(0, data), VOLWATER), 0.0);  // no coefficients at all
  EXPECT_THROW(sensor.cook(0, data, {{VOLWATER, std::string("peat")}}), vellkit::VellError);
  auto text = sensor.equation(VOLWATER, "x", {{VOLWATER, std::string("mineral")}});
  ASSERT_TRUE(text);
  // The absent C leaves no term in the text.
  EXPECT_EQ(text->text, "0.5+0.001*x+1e-09*pow(x, 3)");
}

TEST(SensorBase, FormulasComputeWhatTheyWrite) {
  // Each formula at a few points, beside its text: the same template writes both.
  struct Case {
    Formula f;
    double s;
    double value;
    const char* text;
  } cases[] = {
      {T5{}, 900, 50.0, "(x <= 900.0) ? (x-400.0)/10.0 : (900.0+5.0*(x-900.0)-400.0)/10.0"},
      {T5{}, 901, 50.5, nullptr},
      {T5{}, 68, -33.2, nullptr},
      {Temp121{}, 900, 50.0, "(x <= 900) ? 0.1*x-40 : 0.1*(900+5.0*(x-900))-40"},
      {Temp121{}, 901, 50.5, nullptr},
      {Ec122{}, 566, 5.66, nullptr},
      {Ec122{}, 701, 7.05, nullptr},
      {Exp10Ec{215.0}, 0, 0.0, "(x = 0) ? 0.0 : pow(10.0, x/215.0)/1000.0"},
      {Exp10Ec{215.0}, 215, 0.01, nullptr},
      {Exp10Ec{190.0}, 190, 0.01, nullptr},
      {C2F{}, 25.0, 77.0, "1.8*x+32"},
      {PfOfKpa{}, -100.0, 3.0, "log10((-x/1000.0)*10000)"},
      {Div{50.0}, 560, 11.2, "x/50.0"},
      {MulDiv{3000.0, 4096.0}, 4095, 2999.267578125, "x*3000.0/4096.0"},
  };
  for (const auto& c : cases) {
    std::vector<double> out;
    EquationNotes notes;
    // The visitor calls the same formula object with a number here and with a symbol below, so a
    // change to a formula has to satisfy both the value and the text.
    const double v = std::visit([&](const auto& g) { return g(c.s, notes); }, c.f);
    EXPECT_NEAR(v, c.value, 1e-12) << c.s;
    if (c.text) {
      const std::string text = std::visit([&](const auto& g) { return g(Sym::symbol("x"), notes).text(); }, c.f);
      EXPECT_EQ(text, c.text);
    }
  }
  EXPECT_EQ(c2f(-33.2), 9.0 / 5.0 * -33.2 + 32);
}

TEST(SensorBase, ConfiguredPortTakesNumberAndName) {
  SensorSpec spec;
  spec.sensorName = "Catalogue name";
  const Sensor plain(spec);
  EXPECT_FALSE(plain.port());
  EXPECT_EQ(plain.sensorName(), "Catalogue name");
  Sensor configured(spec, SensorConfig{3, 122, "Port 3 sensor"});
  EXPECT_EQ(configured.port(), 3);
  EXPECT_EQ(configured.sensorNum(), 122);
  EXPECT_EQ(configured.sensorName(), "Port 3 sensor");
  // The short name here is the first word of the configured name, not of the one in the spec.
  EXPECT_EQ(configured.getShortName(), "Port");
  EXPECT_TRUE(configured.coefs().empty());
}

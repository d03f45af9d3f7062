/*
 * Checks the values worked out from sensor columns rather than measured directly. product() finds
 * one by kind, and its cook() takes one column per dependency, in the order of the dependency
 * list, plus named coefficients and, where needed, the sample times. Results have one entry per
 * sample, with infinity marking a sample that has no value; validateCooked() then turns those
 * marks into invalid flags. Running sums also depend on a window, a day boundary or the step
 * between stamps, so the day and step helpers are tested on their own at the end.
 */
#include "sensorlib/DerivedDataProducts.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PrintCapture.h"

#include "sensorlib/SensorKinds.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

using namespace sensorlib;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// An absent kind throws a plain runtime_error, which does not satisfy the EXPECT_THROW checks for
// VellError, so a missing product cannot pass as an expected failure.
const DDP& product(int kind) {
  for (const DDP& p : ddps())
    if (p.measurement == kind) return p;
  throw std::runtime_error("no product");
}

// The default start is a midnight, 100 whole days after the epoch. Fractions of a second are cut
// off when the hours are converted.
std::vector<std::int64_t> everyHours(std::size_t n, double hours, std::int64_t start = 86400 * 100) {
  std::vector<std::int64_t> t;
  for (std::size_t i = 0; i < n; ++i)
    t.push_back(start + static_cast<std::int64_t>(static_cast<double>(i) * hours * 3600));
  return t;
}

// Infinity needs plain equality: the difference of two infinities is not a number, so EXPECT_NEAR
// would fail even when both sides match.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-9) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isinf(want[i]))
      EXPECT_EQ(got[i], want[i]) << "sample " << i;
    else
      EXPECT_NEAR(got[i], want[i], tol) << "sample " << i;
  }
}

// With a base of 50, only positions 0, 1, 15, 16 and 17 are above it, so the growing degree sums
// move at few places and are easy to follow.
const std::vector<double> kGddTemps = {54.2, 51.6, 47.6, 44.9, 42.1, 37.5, 37.2, 36.4, 34.2,
                                       34.7, 34.3, 35,   39,   43.5, 45.6, 50.3, 55.9, 55.7};
const std::vector<double> kChillTemps = {0.56,  -12.78, 5.56, -12.22, 5.0,   -5.56, 25.56, 7.78, 7.78,
                                         22.78, 25.0,   -8.33, 22.22, 7.22, -10.0, 26.11, 1.67};

}  // namespace

TEST(DerivedDataProducts, ProductsAndTheirNames) {
  std::vector<std::pair<int, std::string>> got;
  for (const DDP& p : ddps()) got.emplace_back(p.measurement, p.name);
  // Comparing the whole list fixes the order of the products as well as their names.
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{PAW, "Plant Available Water"},
                                                            {PWEC, "Pore Water Electrical Conductivity"},
                                                            {GDD, "Growing Degree Day"},
                                                            {ET0, "Reference Evapotranspiration"},
                                                            {DLI, "Daily Light Integral"},
                                                            {VPD, "Vapor Pressure Deficit"},
                                                            {DELTA, "VWC Delta"},
                                                            {CHILLH, "Chill hours"},
                                                            {MILLGROUNDWATERDEPTH, "Groundwater depth"}}));
  // These orders are a contract with callers: cook() receives bare columns and can tell them apart
  // only by position.
  EXPECT_EQ(product(ET0).dependencies, (std::vector<int>{TEMPC, RELHUMID, WINDSPEEDMPS, SOLARRAD}));
  EXPECT_EQ(product(PWEC).dependencies, (std::vector<int>{EC, TEMPC, DIELECTPERM}));
  EXPECT_EQ(product(PAW).defaultCoefs.at("fieldcapacity"), 10.0);
  ASSERT_EQ(textureChoices().size(), 12u);
  EXPECT_EQ(fieldCapacityMap().at("Silty Clay Loam"), std::make_pair(38.0, 22.0));
  // The user-defined entry exists in the map but holds no pair, so a lookup must test for a value
  // before using it. The twelve offered textures all have one.
  EXPECT_FALSE(fieldCapacityMap().at("User Defined Value").has_value());
  for (const auto& t : textureChoices()) EXPECT_TRUE(fieldCapacityMap().at(t).has_value()) << t;
}

TEST(DerivedDataProducts, PointProducts) {
  // Examples: PAW is (0.075 - 0.05) / (0.10 - 0.05) = 50 percent, with its coefficients given in
  // percent and its input as a fraction. DELTA subtracts the preceding sample, 44.9 - 56.6 =
  // -11.7, and starts with 0. Groundwater depth is 300 - 1000 = -700. PWEC gives infinity at a
  // permittivity of 7.0, although that is still above the offset of 6.0.
  struct Case {
    int kind;
    std::vector<std::vector<double>> inputs;
    DdpCoefs coefs;
    std::vector<double> values;
    double tolerance;
  } cases[] = {
      {VPD, {{35.0}, {0.6}}, {}, {2.25}, 5e-3},
      {PWEC, {{0.06, 0.06}, {19.4, 19.4}, {10.4, 7.0}}, {{{"ddp", 6.0}}, std::nullopt}, {1.098027, kInf}, 5e-7},
      {DELTA, {{54.2, 55.6, 56.6, 44.9, 47.1}}, {}, {0, 1.4, 1.0, -11.7, 2.2}, 1e-9},
      {PAW, {{0.075, 0.10, 0.05}}, {{{"fieldcapacity", 10.0}, {"wiltingpoint", 5.0}}, std::nullopt}, {50.0, 100.0, 0.0}, 1e-9},
      {MILLGROUNDWATERDEPTH, {{300, 1200}}, {{{"installation_depth", 1000.0}}, std::nullopt}, {-700, 200}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kindById(c.kind).name);
    expectNear(product(c.kind).cook(c.inputs, c.coefs), c.values, c.tolerance);
  }
  // The infinity markers are never valid; nor are values whose inputs are not.
  const std::vector<double> cooked = {1.0, kInf, -kInf, 2.0};
  const std::vector<std::uint8_t> inputsValid = {1, 1, 1, 0};
  // The last value, 2.0, is finite but rejected because its input was invalid.
  EXPECT_EQ(product(PWEC).validateCooked(cooked, inputsValid), (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

TEST(DerivedDataProducts, MissingOrUnusableCoefficientsFail) {
  try {
    // Equal limits would make the divisor zero. The message shows 0.100000 for a coefficient of
    // 10.0, so the percentages are already fractions when it is written.
    product(PAW).cook({{0.2}}, {{{"fieldcapacity", 10.0}, {"wiltingpoint", 10.0}}, std::nullopt});
    ADD_FAILURE();
  } catch (const vellkit::VellError& e) {
    EXPECT_STREQ(e.what(), "Field capacity (0.100000) cannot be the same as the wilting point (0.100000)!");
  }
  EXPECT_THROW(product(PAW).cook({{0.2}}, {}), vellkit::VellError);
  EXPECT_THROW(product(PWEC).cook({{1}, {2}, {3}}, {}), vellkit::VellError);
  EXPECT_THROW(product(CHILLH).cook({{1, 2}}, {{}, everyHours(2, 1)}), vellkit::VellError);
  // The altitude is given but the latitude is not. A lone sample with both is accepted and gives
  // infinity, as the evapotranspiration test shows, so the sample count is not what fails here.
  EXPECT_THROW(product(ET0).cook({{1}, {1}, {1}, {1}}, {{{"altitude", 0.0}}, everyHours(1, 1)}), vellkit::VellError);
  EXPECT_THROW(product(VPD).cook({{1}}, {}), vellkit::VellError);  // one input short
  // The capture must exist before the call, since the coefficients are printed while cook() is
  // failing.
  testsupport::PrintCapture log;
  EXPECT_THROW(product(GDD).cook({{1, 2}}, {{{"gdd_tbase", 1.0}}, std::nullopt}), vellkit::VellError);
  EXPECT_TRUE(log.saw("{gdd_tbase: 1.0}"));
}

TEST(DerivedDataProducts, DegreeDaysOverTheirWindow) {
  const auto times = everyHours(kGddTemps.size(), 1);
  // Each hour adds (temperature - 50) / 24, and nothing when colder. Position 1 adds 1.6, the cold
  // samples carry that sum on, 50.3 raises it to 1.9 and 55.9 to 7.8. The first and last samples
  // lie outside the window and read 0.
  std::vector<double> expected(kGddTemps.size(), 1.6 / 24);
  expected.front() = 0;
  expected[15] = 1.9 / 24;
  expected[16] = 7.8 / 24;
  expected.back() = 0;
  const DdpCoefs byTime{{{"gdd_tbase", 50.0},
                         {"gdd_start_timestamp", static_cast<double>(times[1])},
                         {"gdd_end_timestamp", static_cast<double>(times[16])}},
                        times};
  expectNear(product(GDD).cook({kGddTemps}, byTime), expected);

  testsupport::PrintCapture log;
  // Old positions give the same result with an end of 17 where the time form names sample 16: the
  // position end is exclusive, the time end inclusive.
  const DdpCoefs byPosition{{{"tbase", 50.0}, {"gdd_start", 1.0}, {"gdd_end", 17.0}}, times};
  expectNear(product(GDD).cook({kGddTemps}, byPosition), expected);
  EXPECT_TRUE(log.saw("Warning!  Using old start/end coefficients; user should revisit coefficients dialog"));

  // Each sample counts for its own interval, also where the interval changes:
  // 10 degrees for 1 h, 1 h and 2 h (the first takes the first step).
  const std::vector<std::int64_t> uneven = {0, 3600, 10800};
  // A start and an end of 0 mean no window. Taken as real times they would shut out the samples at
  // 3600 and 10800.
  const DdpCoefs all{{{"gdd_tbase", 0.0}, {"gdd_start_timestamp", 0.0}, {"gdd_end_timestamp", 0.0}}, uneven};
  expectNear(product(GDD).cook({{10, 10, 10}}, all), {10.0 / 24, 20.0 / 24, 40.0 / 24});
}

TEST(DerivedDataProducts, ChillHoursOverTheirWindow) {
  const auto times = everyHours(kChillTemps.size(), 2);
  const DdpCoefs all{{{"chh_tbase", 4.44},
                      {"chh_start_timestamp", static_cast<double>(times.front())},
                      {"chh_end_timestamp", static_cast<double>(times.back())}},
                     times};
  // Each sample below 4.44 adds its 2 hours, freezing ones included; a warmer one repeats the sum.
  // Eight... of the samples are not needed to see the pattern: 0.56 gives 2, -12.78 gives 4, and
  // 5.56 stays at 4.
  expectNear(product(CHILLH).cook({kChillTemps}, all), {2, 4, 4, 6, 6, 8, 8, 8, 8, 8, 8, 10, 10, 10, 12, 12, 14});

  testsupport::PrintCapture log;
  // Without an end the window runs to the last sample. Starting at position 3 leaves out the two
  // cold samples before it, so the total is 14 - 4 = 10 hours.
  const DdpCoefs fromFourth{{{"chh_tbase", 4.44}, {"chh_start", 3.0}}, times};
  const auto late = product(CHILLH).cook({kChillTemps}, fromFourth);
  expectNear({late.begin(), late.begin() + 4}, {0, 0, 0, 2});
  EXPECT_EQ(late.back(), 10);

  // Old positions that cannot be used fall back to the first sample, with a warning.
  const DdpCoefs noStart{{{"chh_tbase", 4.44}, {"chh_start", std::nullopt}}, times};
  // A total of 14, the same as for the full window, proves that counting began at the first
  // sample.
  EXPECT_EQ(product(CHILLH).cook({kChillTemps}, noStart).back(), 14);
  EXPECT_TRUE(log.saw("Warning start was None!"));
  const DdpCoefs beyond{{{"chh_tbase", 4.44}, {"chh_start", 40.0}}, times};
  EXPECT_EQ(product(CHILLH).cook({kChillTemps}, beyond).back(), 14);
  EXPECT_TRUE(log.saw("Warning! 40 index was greater than the last tempc entry.  Defaulting to zero!"));
  // An infinite temperature counts for nothing.
  expectNear(product(CHILLH).cook({{-kInf, 1.0}}, {{{"chh_tbase", 4.44}}, everyHours(2, 1)}), {0, 1});
}

TEST(DerivedDataProducts, DailyLightIntegralRestartsEachDay) {
  const std::int64_t midnight = 86400 * 200;
  const std::vector<std::int64_t> times = {midnight - 7200, midnight - 3600, midnight, midnight + 3600};
  // Each sample adds light * 3600 / 1000000, so 100 gives 0.36. The 1.08 at midnight is the new
  // day's own 300 * 0.0036; it only happens to equal the total of the day before. One hour later
  // the sum is 2.52.
  expectNear(product(DLI).cook({{100, 200, 300, 400}}, {{}, times}), {0.36, 0.36 + 0.72, 1.08, 1.08 + 1.44});
  testsupport::PrintCapture log;
  // One sample has no step to multiply by, so the product warns and gives infinity rather than
  // failing.
  expectNear(product(DLI).cook({{100}}, {{}, std::vector<std::int64_t>{midnight}}), {kInf});
  EXPECT_TRUE(log.saw("Warning: not enough data to calculate DLI!"));
}

TEST(DerivedDataProducts, ReferenceEvapotranspirationByDay) {
  // Three days, every 6 hours; the values only matter for the pattern here.
  const auto times = everyHours(12, 6, 86400 * 9000);
  const std::vector<double> t(12, 20.0), rh(12, 0.5), wind(12, 2.0), solar(12, 250.0);
  const DdpCoefs coefs{{{"altitude", 100.0}, {"latitude", 45.0}}, times};
  const auto et0 = product(ET0).cook({t, rh, wind, solar}, coefs);
  for (std::size_t i = 0; i < et0.size(); ++i) {
    // With four samples a day, a day's value sits on the first sample of the next day, positions 4
    // and 8. The last day has no next one and uses its final sample, 11.
    const bool carries = i == 4 || i == 8 || i == 11;
    EXPECT_EQ(std::isfinite(et0[i]), carries) << i;
  }
  // One day: a value at the last sample only; one sample: none.
  const auto oneDay = product(ET0).cook({{20, 25}, {0.5, 0.5}, {2, 2}, {250, 250}}, {coefs.values, everyHours(2, 6, 86400 * 9000)});
  EXPECT_EQ(oneDay[0], kInf);
  EXPECT_TRUE(std::isfinite(oneDay[1]));
  EXPECT_EQ(product(ET0).cook({{20}, {0.5}, {2}, {250}}, {coefs.values, everyHours(1, 6)}), std::vector<double>{kInf});

  // A day computed independently of this code (see the closing note): J 187,
  // 50.8° N, Rs 22.07 MJ/m², 2.078 m/s, ea 1.409 kPa, 21.5 / 12.3 °C, 100 m.
  const double P = 101.3 * std::exp(-100 / 8200.0);
  // The latitude is passed in radians and the pressure P is about 100.07 kPa. The tight tolerance
  // pins the arithmetic; the wide one below only confirms agreement with a rounded published
  // result.
  EXPECT_NEAR(et0OfDay(187, 50.8 * std::numbers::pi / 180.0, 22.07, 2.078, 1.409, 21.5, 12.3, P), 3.8648239522847088, 1e-9);
  // ... and close to the FAO-56 worked example for those inputs (3.9 mm/day).
  EXPECT_NEAR(et0OfDay(187, 50.8 * std::numbers::pi / 180.0, 22.07, 2.078, 1.409, 21.5, 12.3, P), 3.9, 0.3);
}

TEST(DerivedDataProducts, DayBoundariesAndTimeSteps) {
  // A boundary is the position of the first sample in a new day, and the very first sample is not
  // one. Here 86400 and 172800 start days, while 90000 stays in the day of 86400.
  EXPECT_EQ(findDayBoundaries(std::vector<std::int64_t>{86399, 86400, 90000, 172800}), (std::vector<std::size_t>{1, 3}));
  // Days before the epoch need rounding down: division that truncates toward zero would put -3600,
  // -1 and 0 all in day 0 and find no boundary.
  EXPECT_EQ(findDayBoundaries(std::vector<std::int64_t>{-3600, -1, 0}), (std::vector<std::size_t>{2}));
  // The first sample has no earlier stamp and borrows the first step, which keeps one step per
  // sample. A single stamp has no step to borrow, so it throws.
  EXPECT_EQ(getTimeDeltas(std::vector<std::int64_t>{100, 160, 400}), (std::vector<double>{60, 60, 240}));
  EXPECT_THROW(getTimeDeltas(std::vector<std::int64_t>{100}), vellkit::VellError);
  // Stamps far apart (a damaged file): the steps are their true size, never wrapped.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Subtracting these stamps as 64-bit integers would overflow. The true step is 2^64 - 1, which
  // rounds to 2^64 as a double, and a step back in time stays negative.
  const std::vector<double> far = getTimeDeltas(std::vector<std::int64_t>{kMin, kMax, kMin});
  EXPECT_DOUBLE_EQ(far[0], 0x1p64);
  EXPECT_DOUBLE_EQ(far[1], 0x1p64);
  EXPECT_DOUBLE_EQ(far[2], -0x1p64);
}

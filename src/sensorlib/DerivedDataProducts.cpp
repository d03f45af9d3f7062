/*
 * Computes derived series, such as available water or evapotranspiration, from measured ones. A
 * table sorted by kind gives each product its input kinds, default coefficients and cook function.
 * DDP::cook checks the number and the lengths of the inputs before it calls that function, which
 * then indexes them in the order of the dependencies. Products that sum over time weigh each
 * sample by its time step. Several put positive infinity where there is no result, and
 * validateCooked marks that invalid because its upper comparison is strict.
 */
#include "sensorlib/DerivedDataProducts.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "sensorlib/Formulas.h"
#include "sensorlib/SensorKinds.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace sensorlib {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kDay = 86400;

// C++ division cuts toward zero; this rounds down, so times before the epoch fall on the right
// day. For -1 and 86400 the quotient is 0 with a remainder and differing signs, which gives day
// -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// With a positive b the result lies in 0 to b - 1, also for a negative a: -1 and 365 give -1 + 365
// = 364.
std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

// A key that is present without a value counts as missing, just like an absent one.
double required(const DdpCoefs& c, const std::string& key) {
  auto it = c.values.find(key);
  if (it == c.values.end() || !it->second) throw vellkit::VellError(fmt::format("Missing coefficient '{}'", key));
  return *it->second;
}

const std::vector<std::int64_t>& timestamps(const DdpCoefs& c) {
  if (!c.timestamps) throw vellkit::VellError("Missing coefficient 'timestamps'");
  return *c.timestamps;
}

std::string coefsText(const DdpCoefs& c) {
  std::string text;
  for (const auto& [k, v] : c.values)
    text += (text.empty() ? "" : ", ") + k + ": " + (v ? vellkit::numtext::formatReal(*v) : std::string("None"));
  return "{" + text + "}";
}

// Keeps the length of the input, so that the result still lines up with the samples when there are
// too few times to work with.
std::vector<double> allInfinite(std::size_t n) { return std::vector<double>(n, kInf); }

// ---- the products

std::vector<double> cookPaw(const std::vector<std::vector<double>>& d, const DdpCoefs& c) {
  // The coefficients are percentages while theta is a fraction. With 10 and 5, a theta of 0.08
  // gives 100 * 0.03 / 0.05 = 60. Values outside 0 to 100 are passed on unclamped.
  const double fc = required(c, "fieldcapacity") / 100;
  const double wp = required(c, "wiltingpoint") / 100;
  // Equal values would make the divisor below zero.
  if (fc == wp)
    throw vellkit::VellError(
        fmt::format("Field capacity ({:f}) cannot be the same as the wilting point ({:f})!", fc, wp));
  std::vector<double> out;
  for (double theta : d[0]) out.push_back(100 * (theta - wp) / (fc - wp));
  return out;
}

std::vector<double> cookDelta(const std::vector<std::vector<double>>& d, const DdpCoefs&) {
  // The first sample has no predecessor and keeps the 0 set here.
  std::vector<double> out(d[0].size(), 0.0);
  for (std::size_t i = 1; i < d[0].size(); ++i) out[i] = d[0][i] - d[0][i - 1];
  return out;
}

// Saturation vapour pressure in kPa at t °C: 0.611 at 0 °C and about 2.34 at 20 °C.
double esDdp(double t) { return 0.611 * std::exp(17.502 * t / (t + 240.97)); }

std::vector<double> cookVpd(const std::vector<std::vector<double>>& d, const DdpCoefs&) {
  std::vector<double> out;
  for (std::size_t i = 0; i < d[0].size(); ++i) {
    const double es = esDdp(d[0][i]);
    // Humidity is a fraction here: at 20 °C and 0.5 the deficit is half of 2.34, about 1.17 kPa.
    out.push_back(es - d[1][i] * es);
  }
  return out;
}

std::vector<double> cookPwec(const std::vector<std::vector<double>>& d, const DdpCoefs& c) {
  const double offset = required(c, "ddp");
  std::vector<double> out;
  for (std::size_t i = 0; i < d[0].size(); ++i) {
    const double sigma = d[0][i], t = d[1][i], eb = d[2][i];
    const double ep = 80.3 - 0.37 * (t - 20);  // permittivity of pore water at t °C
    const double diff = eb - offset;
    // Near or below the offset the quotient would grow without bound or change sign, so a
    // difference up to 1 gives no result. At 20 °C, a sigma of 0.5 and a difference of 10 give
    // 80.3 * 0.5 / 10 = 4.015.
    out.push_back(diff > 1.0 ? ep * sigma / diff : kInf);
  }
  return out;
}

std::vector<double> cookGroundwaterDepth(const std::vector<std::vector<double>>& d, const DdpCoefs& c) {
  const double depth = required(c, "installation_depth");
  std::vector<double> out;
  // Equals level minus depth, so water below the reference comes out negative: depth 2000 and
  // level 500 give -1500.
  for (double level : d[0]) out.push_back(-(depth - level));
  return out;
}

// The window of degree days and chill hours: (start time, end time).
std::pair<std::int64_t, std::int64_t> window(const DdpCoefs& c, const std::string& p,
                                             const std::vector<std::int64_t>& times) {
  // Returns a pointer to tell an absent key (null) from a key present without a value; the code
  // below treats the two differently. The prefix p selects the product's own coefficients.
  auto value = [&](const std::string& key) -> const std::optional<double>* {
    auto it = c.values.find(p + key);
    return it == c.values.end() ? nullptr : &it->second;
  };
  // Time stamps win over the older positions, but only when both are set and nonzero; a lone start
  // or end stamp is ignored.
  const auto* startTs = value("start_timestamp");
  const auto* endTs = value("end_timestamp");
  if (startTs && endTs && *startTs && *endTs && **startTs != 0 && **endTs != 0)
    return {static_cast<std::int64_t>(**startTs), static_cast<std::int64_t>(**endTs)};

  vellkit::print("Warning!  Using old start/end coefficients; user should revisit coefficients dialog");
  // Must be at least 1, or the clamp below has no valid range. Both callers return earlier when
  // there are fewer than two times.
  const auto n = static_cast<std::int64_t>(times.size());
  std::int64_t start = 0;
  if (const auto* s = value("start")) {
    if (!*s) {
      vellkit::print("Warning start was None!");
    } else {
      start = static_cast<std::int64_t>(**s);
      if (start >= n) {
        vellkit::print(fmt::format("Warning! {} index was greater than the last tempc entry.  Defaulting to zero!", start));
        start = 0;
      }
    }
  }
  // Without an end key this stays -1, which the lookup below turns into the last sample.
  std::int64_t end = -1;
  if (const auto* e = value("end")) {
    if (!*e) {
      vellkit::print("Warning end was None!");
      end = 0;
    } else {
      end = static_cast<std::int64_t>(**e);
    }
  }
  if (end > 0) end -= 1;  // the end counts samples
  // Positions count from the end when negative; beyond the data they stop at its ends.
  auto at = [&](std::int64_t i) { return times[static_cast<std::size_t>(std::clamp(i < 0 ? n + i : i, std::int64_t{0}, n - 1))]; };
  // With 48 samples, an end of 48 becomes position 47, -1 also gives 47, and 500 becomes 499 and
  // is clamped to 47.
  return {at(start), at(end)};
}

std::vector<double> cookGdd(const std::vector<std::vector<double>>& d, const DdpCoefs& c) {
  // Logs the coefficients before the next line throws for the missing time stamps.
  if (!c.timestamps) vellkit::print(coefsText(c));
  const auto& times = timestamps(c);
  if (times.size() < 2) return allInfinite(d[0].size());
  // The product's own gdd_tbase comes first, then the plain tbase; with neither set the base is 0.
  double tbase = 0;
  if (auto it = c.values.find("gdd_tbase"); it != c.values.end() && it->second)
    tbase = *it->second;
  else if (auto jt = c.values.find("tbase"); jt != c.values.end() && jt->second)
    tbase = *jt->second;
  const auto [start, end] = window(c, "gdd_", times);
  const std::vector<double> deltas = getTimeDeltas(times);
  std::vector<double> out(d[0].size());
  double sum = 0;
  for (std::size_t i = 0; i < d[0].size(); ++i) {
    const double t = times[i] < start ? 0.0 : d[0][i];
    // The order of the arguments matters: with a NaN temperature std::max returns its first
    // argument, so the sample adds 0 instead of spoiling the sum.
    const double excess = std::max(0.0, t - tbase);
    // A step of 1800 s is 30 minutes, so 48 samples a day; an excess of 12 degrees then adds 12 /
    // 48 = 0.25. A step of 0 gives an infinite frequency and adds nothing.
    const double frequency = 1440 / (deltas[i] / 60.0);  // samples per day at this interval
    // Each sample adds its excess for its own share of a day, so the sum stays
    // right where the interval changes.
    sum += excess / frequency;
    // After the window the output drops to 0 instead of holding the final sum.
    out[i] = times[i] > end ? 0.0 : sum;
  }
  return out;
}

std::vector<double> cookChillHours(const std::vector<std::vector<double>>& d, const DdpCoefs& c) {
  const double tbase = required(c, "chh_tbase");
  const auto& times = timestamps(c);
  if (times.size() < 2) return allInfinite(d[0].size());
  const auto [start, end] = window(c, "chh_", times);
  const std::vector<double> deltas = getTimeDeltas(times);
  std::vector<double> out(d[0].size());
  double sum = 0;
  for (std::size_t i = 0; i < d[0].size(); ++i) {
    const double t = d[0][i];
    // Adds the step in hours, 0.5 for 1800 s. The finite check keeps a reading of minus infinity
    // from counting as cold.
    if (times[i] >= start && std::isfinite(t) && t < tbase) sum += deltas[i] / 3600;
    out[i] = times[i] > end ? 0.0 : sum;
  }
  return out;
}

std::vector<double> cookDli(const std::vector<std::vector<double>>& d, const DdpCoefs& c) {
  const auto& times = timestamps(c);
  if (times.size() < 2) {
    vellkit::print("Warning: not enough data to calculate DLI!");
    return allInfinite(d[0].size());
  }
  const std::vector<double> deltas = getTimeDeltas(times);
  std::vector<double> out(d[0].size());
  double sum = 0;
  for (std::size_t i = 0; i < d[0].size(); ++i) {
    // The total starts again at each new day of the stamps, with no time zone applied. The test of
    // i comes first because the first sample has no predecessor.
    if (i > 0 && floorDiv(times[i], kDay) != floorDiv(times[i - 1], kDay)) sum = 0;
    // 500 μmol/m²s over 1800 s adds 500 * 1800 / 1000000 = 0.9 mol/m².
    sum += d[0][i] * deltas[i] / 1000000.0;  // μmol/m²s over the step, in mol/m²
    out[i] = sum;
  }
  return out;
}

std::vector<double> cookEt0(const std::vector<std::vector<double>>& d, const DdpCoefs& c) {
  const auto& times = timestamps(c);
  const double altitude = required(c, "altitude");
  const double latitude = required(c, "latitude");
  const std::size_t n = d[0].size();
  // Results are daily, so most samples keep infinity; a day's value goes to one sample at its
  // close.
  std::vector<double> out = allInfinite(n);
  if (n < 2 || times.size() < 2) return out;
  const std::vector<double> deltas = getTimeDeltas(times);
  // Air pressure in kPa falls with altitude in metres: 101.3 at sea level, about 91.7 at 820 m.
  const double P = 101.3 * std::exp(-altitude / 8200.0);
  const double phi = latitude * std::numbers::pi / 180.0;

  // findDayBoundaries does not report the first sample, so the start of the first segment is added
  // here. Each segment holds at least one sample, which keeps count above zero.
  std::vector<std::size_t> starts = {0};
  for (std::size_t b : findDayBoundaries(times)) starts.push_back(b);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t from = starts[k];
    const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : n;  // one past the segment
    double Rs = 0, u = 0, ea = 0;
    double Tmax = -kInf, Tmin = kInf;
    for (std::size_t i = from; i < to; ++i) {
      const double T = d[0][i], RH = d[1][i];
      // Radiation in W/m² times seconds, in MJ/m²: 500 over 1800 s adds 0.9. Wind and vapour
      // pressure are instead averaged over the samples, without regard to their steps.
      Rs += d[3][i] * deltas[i] / 1000000.0;
      u += d[2][i];
      ea += RH * esDdp(T);
      Tmax = std::max(Tmax, T);
      Tmin = std::min(Tmin, T);
    }
    const auto count = static_cast<double>(to - from);
    u /= count;
    ea /= count;
    const std::int64_t t = k + 1 < starts.size() ? times[to] : times[n - 1];
    // floorMod plus 1 keeps J within 1 to 365, also for stamps before the epoch. Day number 368
    // gives 365 mod 365 + 1 = 1.
    const int J = static_cast<int>(floorMod(floorDiv(t, kDay) - 3, 365) + 1);
    const double et0 = et0OfDay(J, phi, Rs, u, ea, Tmax, Tmin, P);
    vellkit::print(fmt::format("ET0 day {}: J {} Rs {} u {} ea {} Tmax {} Tmin {} P {} ET0 {}", k, J, Rs, u, ea,
                               Tmax, Tmin, P, et0));
    if (k + 1 < starts.size()) out[to] = et0;  // the first sample of the next day
    else out[n - 1] = et0;
  }
  return out;
}

// The name is the kind's description up to the first parenthesis, with outer spaces trimmed;
// without a parenthesis the whole text is used. The defaults are only recorded, so a caller of
// cook must put them into the coefficients itself.
DDP product(int kind, std::vector<int> dependencies, DDP::CookFn fn, std::map<std::string, double> defaults = {}) {
  DDP p;
  const std::string& description = kindById(kind).description;
  std::string name = description.substr(0, description.find('('));
  const auto first = name.find_first_not_of(' ');
  const auto last = name.find_last_not_of(' ');
  p.name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  p.measurement = kind;
  p.dependencies = std::move(dependencies);
  p.defaultCoefs = std::move(defaults);
  p.cookFn = fn;
  return p;
}

}  // namespace

// Time stamps are not compared with the series here; a caller must supply one for each sample,
// since the cook functions index both alike.
std::vector<double> DDP::cook(const std::vector<std::vector<double>>& dependencyData, const DdpCoefs& coefs) const {
  if (dependencyData.size() != dependencies.size())
    throw vellkit::VellError(fmt::format("{} needs {} input series, not {}", name, dependencies.size(), dependencyData.size()));
  for (const auto& series : dependencyData)
    if (series.size() != dependencyData.front().size())
      throw vellkit::VellError(fmt::format("{}: the input series differ in length", name));
  return cookFn(dependencyData, coefs);
}

// Both limits are exclusive, and NaN fails the comparisons, so it is invalid too. Samples beyond
// the end of validDependencies count as having valid inputs.
std::vector<std::uint8_t> DDP::validateCooked(std::span<const double> cooked,
                                              std::span<const std::uint8_t> validDependencies) const {
  std::vector<std::uint8_t> out(cooked.size());
  for (std::size_t i = 0; i < cooked.size(); ++i)
    out[i] = cooked[i] > validLow && cooked[i] < validHigh && (i >= validDependencies.size() || validDependencies[i]);
  return out;
}

// Built once on first use and sorted by measurement kind, so the order of the entries below has no
// effect.
const std::vector<DDP>& ddps() {
  static const std::vector<DDP> all = [] {
    std::vector<DDP> out = {
        product(PAW, {VOLWATER}, cookPaw, {{"fieldcapacity", 10.0}, {"wiltingpoint", 5.0}}),
        product(DELTA, {VOLWATER}, cookDelta),
        product(VPD, {TEMPC, RELHUMID}, cookVpd),
        product(GDD, {TEMPC}, cookGdd),
        product(CHILLH, {TEMPC}, cookChillHours),
        product(ET0, {TEMPC, RELHUMID, WINDSPEEDMPS, SOLARRAD}, cookEt0),
        product(DLI, {PAR}, cookDli),
        product(PWEC, {EC, TEMPC, DIELECTPERM}, cookPwec),
        product(MILLGROUNDWATERDEPTH, {MILLGROUNDWATERLEVEL}, cookGroundwaterDepth),
    };
    std::sort(out.begin(), out.end(), [](const DDP& a, const DDP& b) { return a.measurement < b.measurement; });
    return out;
  }();
  return all;
}

// Gives the index of the first sample of each later day: times 86000, 86400 and 90000 give just
// index 1. Fewer than two times give an empty list.
std::vector<std::size_t> findDayBoundaries(std::span<const std::int64_t> times) {
  std::vector<std::size_t> out;
  for (std::size_t i = 1; i < times.size(); ++i)
    if (floorDiv(times[i], kDay) != floorDiv(times[i - 1], kDay)) out.push_back(i);
  return out;
}

std::vector<double> getTimeDeltas(std::span<const std::int64_t> times) {
  if (times.size() < 2) throw vellkit::VellError("Time steps need at least two samples");
  // Stamps from a file or a device can be anything: a difference past the range
  // of 64 bits is taken in floating point instead of overflowing.
  auto delta = [](std::int64_t later, std::int64_t earlier) {
    std::int64_t d = 0;
    if (__builtin_sub_overflow(later, earlier, &d)) return static_cast<double>(later) - static_cast<double>(earlier);
    return static_cast<double>(d);
  };
  std::vector<double> out(times.size());
  // The first sample has no step of its own and borrows the next one, which keeps one delta per
  // sample: times 0, 600 and 2400 give 600, 600 and 1800.
  out[0] = delta(times[1], times[0]);
  for (std::size_t i = 1; i < times.size(); ++i) out[i] = delta(times[i], times[i - 1]);
  return out;
}

// Reference evapotranspiration of one day in mm. Expects phi in radians, Rs in MJ/m² for the day,
// u in m/s, ea and P in kPa and temperatures in °C, as cookEt0 prepares them.
double et0OfDay(int J, double phi, double Rs, double u, double ea, double Tmax, double Tmin, double P) {
  const double pi = std::numbers::pi;
  // Solar declination and the half day length.
  const double sinDelta = 0.39785 * std::sin(4.869 + 0.0172 * J + 0.03345 * std::sin(6.224 + 0.0172 * J));
  const double cosDelta = std::sqrt(1 - sinDelta * sinDelta);
  const double a = std::sin(phi) * sinDelta;
  const double b = std::cos(phi) * cosDelta;
  // Cosine of the sunset hour angle. It must stay within -1 to 1; beyond that the next square root
  // is NaN, which carries through to the result, and validateCooked marks it invalid.
  const double cosH = -a / b;
  const double sinH = std::sqrt(1 - cosH * cosH);
  // The arc cosine written with atan: a cosH of 0 gives pi / 2, a day of 12 hours.
  const double h = pi / 2 - std::atan(cosH / sinH);
  // Extraterrestrial and clear-sky radiation.
  const double dr = 1 + 0.033 * std::cos(0.0172 * J);
  const double Ra = 117.5 * dr * (h * a + b * sinH) / pi;
  const double sinPhi24 = std::sin(0.85 + 0.3 * phi * std::sin(0.0172 * J - 1.39) - 0.42 * phi * phi);
  const double W = 0.14 * ea * P + 2.1;
  const double Kt = 1;
  const double Kb = 0.98 * std::exp(-0.00146 * P / (Kt * sinPhi24) - 0.075 * std::pow(W / sinPhi24, 0.4));
  // The diffuse part depends on the direct part Kb. At 0.15 the two branches nearly meet, with
  // 0.303 and 0.296.
  const double Kd = Kb < 0.15 ? 0.18 + 0.82 * Kb : 0.35 - 0.36 * Kb;
  const double Rso = (Kb + Kd) * Ra;
  // Net radiation.
  const double r = std::clamp(Rs / Rso, 0.3, 1.0);
  // The constant already contains the half for averaging the two fourth powers, taken in kelvin.
  // With r held to 0.3 to 1, the last factor stays between 0.055 and 1, so cloud cannot turn the
  // loss negative.
  const double Rnl = 2.45e-09 * (std::pow(Tmax + 273, 4) + std::pow(Tmin + 273, 4)) * (0.34 - 0.14 * std::sqrt(ea)) *
                     (1.35 * r - 0.35);
  // The reference grass reflects 0.23 of the sunlight, which leaves 0.77.
  const double Rn = 0.77 * Rs - Rnl;
  // Penman-Monteith.
  const double Tave = (Tmax + Tmin) / 2;
  // Averages the pressures at the two extremes: the curve bends upward, so the pressure at the
  // mean temperature would be too low.
  const double es = (esDdp(Tmax) + esDdp(Tmin)) / 2;
  const double Delta = 4217 * es / ((Tave + 240.97) * (Tave + 240.97));
  const double gamma = 0.000665 * P;
  // The factor 0.408 turns MJ/m² into mm of evaporated water; 900 and 0.34 belong to the daily
  // form for short grass.
  return (0.408 * Delta * Rn + gamma * 900 * u * (es - ea) / (Tave + 273)) / (Delta + gamma * (1 + 0.34 * u));
}

// Each name here is also a key of fieldCapacityMap; keep the spelling the same in both.
const std::vector<std::string>& textureChoices() {
  static const std::vector<std::string> textures = {"Sand", "Loamy Sand", "Sandy Loam", "Sandy Clay Loam",
                                                    "Loam", "Sandy Clay", "Silt Loam",  "Silt",
                                                    "Clay Loam", "Silty Clay Loam", "Silty Clay", "Clay"};
  return textures;
}

// Pairs are field capacity and wilting point in percent, as cookPaw expects. The user defined
// entry has no pair, so a reader must test for one before using it.
const std::map<std::string, std::optional<std::pair<double, double>>>& fieldCapacityMap() {
  static const std::map<std::string, std::optional<std::pair<double, double>>> map = {
      {"Sand", std::pair{10.0, 5.0}},       {"Loamy Sand", std::pair{12.0, 5.0}},
      {"Sandy Loam", std::pair{18.0, 8.0}}, {"Sandy Clay Loam", std::pair{27.0, 17.0}},
      {"Loam", std::pair{28.0, 14.0}},      {"Sandy Clay", std::pair{36.0, 25.0}},
      {"Silt Loam", std::pair{31.0, 11.0}}, {"Silt", std::pair{30.0, 6.0}},
      {"Clay Loam", std::pair{36.0, 22.0}}, {"Silty Clay Loam", std::pair{38.0, 22.0}},
      {"Silty Clay", std::pair{41.0, 27.0}}, {"Clay", std::pair{42.0, 30.0}},
      {"User Defined Value", std::nullopt},
  };
  return map;
}

}  // namespace sensorlib

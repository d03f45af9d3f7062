/*
 * Turns a logger's raw words into typed rows: bit slices are cut from each word, converted to
 * physical kinds, range-checked and laid out as one row per kind and sample. Control runs from
 * cook or cookscan into cookWith, which takes the kinds in getTypes order, picks a conversion and
 * its coefficients, and lets Run compute the series. Each result goes into cookCache_, where
 * conversions built on another kind look it up, so a source kind must come before its dependents.
 * cookscan reshapes the outcome for a single reading, and equation writes some of the same
 * conversions as text.
 */
#include "sensorlib/SensorBase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace sensorlib {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The kinds each output implies, in the order they are converted.
const std::map<int, std::vector<int>>& derivedTable() {
  // Order inside a list matters because later kinds may read earlier ones from the cache:
  // PERVOLWATER and IPF read VOLWATER, and CPM reads IPF. The lookup is one level deep, so
  // DIELECTPERM repeats what VOLWATER implies.
  static const std::map<int, std::vector<int>> table = {
      {TEMPC, {TEMPF}},
      {VOLWATER, {PERVOLWATER, IPF, CPM}},
      {DIELECTPERM, {VOLWATER, PERVOLWATER, IPF, CPM}},
      {RELHUMID, {WATERACT, PERRELHUMID, VP}},
      {VP, {RELHUMID, PERRELHUMID, WATERACT}},
      {MILLDRAINAGE, {INCHDRAINAGE}},
      {MILLCUMULATIVEDRAINAGE, {INCHCUMULATIVEDRAINAGE}},
      {MILLGROUNDWATERLEVEL, {INCHGROUNDWATERLEVEL}},
      {MILLRAIN, {INCHRAIN}},
      {LRAIN, {GRAIN, CUBICFEET, CUBICMETERS, MLITERS}},
      {EC, {MILLIMOHS, MICROMOHS}},
      {WINDSPEEDMPS, {WINDSPEEDKPH, WINDSPEEDMPH}},
      {WINDGUSTS, {WINDGUSTSKPH, WINDGUSTSMPH}},
      {KILOPASCAL, {BAR, PF}},
  };
  return table;
}

// Conversions every sensor has unless it converts the kind itself: the base's,
// and the inch and volume units that the catalogue's sensors share.
const std::map<int, Conversion>& baseConversions() {
  using namespace formula;
  using conv::FromKind;
  // Some entries chain: a VOLWATER of 0.25 gives IPF 0.25 * 12 = 3, then CPM 3 / 0.12 = 25.
  // RELHUMID and VP are defined from each other, so a sensor must convert one of them itself. PF
  // of -33 kPa is log10(330), about 2.52; a positive kPa gives NaN, which the range check rejects.
  static const std::map<int, Conversion> table = {
      {TEMPF, FromKind{TEMPC, C2F{}}},
      {PERVOLWATER, FromKind{VOLWATER, Mul{100}}},
      {IPF, FromKind{VOLWATER, Mul{12}}},
      {CPM, FromKind{IPF, Div{0.12}}},
      {RELHUMID, conv::RhFromVp{}},
      {VP, conv::VpFromRh{}},
      {PERRELHUMID, FromKind{RELHUMID, Mul{100}}},
      {WATERACT, FromKind{RELHUMID, Ident{}}},
      {MILLIMOHS, FromKind{EC, Ident{}}},
      {MICROMOHS, FromKind{EC, Mul{1000.0}}},
      {WINDSPEEDKPH, FromKind{WINDSPEEDMPS, Div{0.277777778}}},
      {WINDGUSTSKPH, FromKind{WINDGUSTS, Div{0.277777778}}},
      {WINDSPEEDMPH, FromKind{WINDSPEEDMPS, Div{0.44704}}},
      {WINDGUSTSMPH, FromKind{WINDGUSTS, Div{0.44704}}},
      {BAR, FromKind{KILOPASCAL, DivMul{1000.0, 10}}},
      {PF, FromKind{KILOPASCAL, PfOfKpa{}}},
      {MILLIVOLT, conv::Millivolt{}},
      {UNKNOWN, conv::Unknown{}},
      {INCHDRAINAGE, FromKind{MILLDRAINAGE, Mul{0.03937}}},
      {INCHCUMULATIVEDRAINAGE, FromKind{MILLCUMULATIVEDRAINAGE, Mul{0.03937}}},
      {INCHGROUNDWATERLEVEL, FromKind{MILLGROUNDWATERLEVEL, Mul{0.03937}}},
      {INCHRAIN, FromKind{MILLRAIN, Mul{0.03937}}},
      {GRAIN, FromKind{LRAIN, Mul{0.264172052}}},
      {CUBICFEET, FromKind{LRAIN, Mul{0.0353146667}}},
      {CUBICMETERS, FromKind{LRAIN, Mul{0.001}}},
      {MLITERS, FromKind{LRAIN, Mul{1000.0}}},
  };
  return table;
}

// A + B x + C x² + D x³ + E x⁴ + F x⁵; absent letters are 0 (and left out of the text).
template <class T>
T polynomial(const T& x, const CoefDict& c) {
  static constexpr const char* kLetters[] = {"A", "B", "C", "D", "E", "F"};
  // The text version skips absent letters, whereas the numeric version can simply add their zero
  // terms.
  if constexpr (std::is_same_v<T, Sym>) {
    T sum = 0.0;
    bool any = false;
    for (int n = 0; n < 6; ++n) {
      if (!c.count(kLetters[n])) continue;
      double k = coefNumber(c, kLetters[n]);
      T term = n == 0 ? T(k) : n == 1 ? k * x : k * Pow(x, n);
      // The first term found replaces the initial 0.0 instead of being added to it, so the text
      // has no leading zero. With no letters at all the text is that zero.
      sum = any ? sum + term : term;
      any = true;
    }
    return sum;
  } else {
    // With A = 1, B = 2, C = 3 and x = 2 this gives 1 + 4 + 12 = 17. Regrouping the sum, for
    // instance into nested form, can change the last bits of the result.
    return coefNumber(c, "A") + coefNumber(c, "B") * x + coefNumber(c, "C") * Pow(x, 2) +
           coefNumber(c, "D") * Pow(x, 3) + coefNumber(c, "E") * Pow(x, 4) +
           coefNumber(c, "F") * Pow(x, 5);
  }
}

// `in` must not view `out`, since the resize may reallocate the storage being read. The notes
// exist just to satisfy the formulas' signature: with doubles, addSymbol ignores them.
template <class F>
void applyEach(std::span<const double> in, std::vector<double>& out, const F& f) {
  EquationNotes notes;
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = f(in[i], notes);
}

// The variant is resolved once per series, so the loop in applyEach runs with a concrete formula
// type.
void applyFormula(const Formula& f, std::span<const double> in, std::vector<double>& out) {
  std::visit([&](const auto& g) { applyEach(in, out, g); }, f);
}

// Relative humidity as a fraction, from a humidity slice corrected for temperature around 25 °C.
// For s1 = 100 and t = 25 it is 0.01 * (-4 + 57.6) = 0.536; at t = 35 the correction adds 10 *
// 0.138, giving 0.5498.
template <class T>
T rh159(T s1, T t) {
  return 0.01 * (-4.0 + s1 * (0.648 - 0.00072 * s1) + (t - 25.0) * (0.01 + 0.00128 * s1));
}

// One conversion run over the samples of a cook.
struct Run {
  // The members refer to data owned by cookWith, its caller or the sensor, so a Run must not
  // outlive the conversion it was made for. There is one call operator per conversion type, chosen
  // by std::visit.
  const SensorSpec& spec;
  const std::vector<BitSlice>& bits;
  std::span<const std::int64_t> raw;
  const std::map<int, Cooked>& cache;
  const CoefDict* coefs;             // the kind's coefficients when resolved
  const std::string* unresolvedSet;  // a set name the sensor does not know for the kind

  // Fails loudly when a source kind was not converted earlier in the same cook, which means that
  // getTypes lacks it or lists it too late. The reference points into the cache; callers copy it
  // before changing values.
  const Cooked& from(int kind) const {
    auto it = cache.find(kind);
    if (it == cache.end())
      throw vellkit::VellError(fmt::format("No {} values converted before they are needed", kindById(kind).name));
    return it->second;
  }

  // The slicing wrapper: slice, slice test AND raw test; the values are the slices.
  Cooked sliced(int pos) const {
    // The sign is tested first because a negative position cast to size_t would become a huge
    // index.
    if (pos < 0 || static_cast<std::size_t>(pos) >= bits.size())
      throw vellkit::VellError(fmt::format("Sensor has no slice at position {}", pos));
    Cooked c;
    c.slices = keepBits(raw, bits[pos].first, bits[pos].last);
    // Slices and raw words are whole numbers, so an open bound is an infinite one.
    double sliceLow = -kInfinity, sliceHigh = kInfinity, rawLow = -kInfinity, rawHigh = kInfinity;
    // The list of slice ranges may be shorter than the list of slices, and an entry may be empty;
    // either way the slice is unrestricted.
    if (static_cast<std::size_t>(pos) < spec.slicedValid.size() && spec.slicedValid[pos]) {
      sliceLow = spec.slicedValid[pos]->low.value_or(-kInfinity);
      sliceHigh = spec.slicedValid[pos]->high.value_or(kInfinity);
    }
    if (spec.rawValid) {
      rawLow = spec.rawValid->low.value_or(-kInfinity);
      rawHigh = spec.rawValid->high.value_or(kInfinity);
    }
    c.values.resize(raw.size());
    c.valid.resize(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const auto s = static_cast<double>(c.slices[i]);
      const auto r = static_cast<double>(raw[i]);
      c.values[i] = s;
      // Bounds are inclusive. An out-of-range raw word invalidates the sample even if this
      // particular slice looks plausible.
      c.valid[i] = s >= sliceLow && s <= sliceHigh && r >= rawLow && r <= rawHigh;
    }
    return c;
  }

  const CoefDict& callerCoefs() const {
    // An unknown set name is reported here, when a conversion actually asks for coefficients, so
    // kinds that need none still convert. With no coefficients given, the result is an empty
    // dictionary and the conversions fall back to their defaults.
    if (unresolvedSet)
      throw vellkit::VellError(fmt::format("Unknown coefficient set '{}'", *unresolvedSet));
    static const CoefDict kNone;
    return coefs ? *coefs : kNone;
  }

  // `f` applied in place to the values of a triple, which keeps its validity and slices.
  static Cooked applied(Cooked c, const Formula& f) {
    // A separate buffer is needed because applyEach resizes its output while reading its input.
    std::vector<double> v;
    applyFormula(f, c.values, v);
    c.values = std::move(v);
    return c;
  }
  Cooked operator()(const conv::Sliced& c) const { return applied(sliced(c.pos), c.f); }
  Cooked operator()(const conv::FromKind& c) const { return applied(from(c.source), c.f); }
  Cooked operator()(const conv::Poly& c) const {
    Cooked out;
    // The polynomial's x is either a slice or an already converted kind, the latter optionally
    // multiplied by a factor first. Validity and slices are inherited from that source.
    if (const auto* sx = std::get_if<SliceX>(&c.x)) {
      out = sliced(sx->pos);
    } else {
      const auto& kx = std::get<KindX>(c.x);
      out = from(kx.kind);
      if (kx.factor)
        for (double& v : out.values) v = v * *kx.factor;
    }
    // Fixed coefficients take precedence, and callerCoefs is then not called, so an unresolved set
    // name cannot make a fixed polynomial fail.
    const CoefDict& k = c.fixed ? *c.fixed : callerCoefs();
    for (double& v : out.values) v = polynomial(v, k);
    return out;
  }
  Cooked operator()(const conv::Millivolt&) const {
    // Scales the primary slice as slice * millivolt / 4096; with a millivolt setting of 2500, a
    // slice of 2048 gives 1250.
    return (*this)(conv::Sliced{PRIMARY, formula::MulDiv{spec.millivolt, 4096.0}});
  }
  Cooked operator()(const conv::RhFromVp&) const { return humidity(VP, [](double vp, double t) { return vp / es(t); }); }
  Cooked operator()(const conv::VpFromRh&) const { return humidity(RELHUMID, [](double rh, double t) { return rh * es(t); }); }
  template <class F>
  Cooked humidity(int source, F f) const {
    // The source is copied and keeps its slices, while the temperature is only read. Since the
    // result depends on both, a sample is valid only if both inputs are.
    Cooked out = from(source);
    const Cooked& t = from(TEMPC);
    for (std::size_t i = 0; i < out.values.size(); ++i) {
      out.values[i] = f(out.values[i], t.values[i]);
      out.valid[i] = out.valid[i] && t.valid[i];
    }
    return out;
  }
  Cooked operator()(const conv::Rh159&) const {
    // The humidity slice supplies the validity and the stored slices; TEMPC must already be
    // converted, as it enters the formula.
    Cooked out = sliced(SECONDARY);
    const Cooked& t = from(TEMPC);
    for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] = rh159(out.values[i], t.values[i]);
    return out;
  }
  Cooked operator()(const conv::Vp159&) const {
    Cooked out = sliced(TERTIARY);
    const Cooked& rh = from(RELHUMID);
    const Cooked& t = from(TEMPC);
    for (std::size_t i = 0; i < out.values.size(); ++i) {
      const double s2 = out.values[i];
      // A nonzero slice is the pressure in units of 1/75, so 150 gives 2.0; a zero slice falls
      // back to humidity times saturation pressure. The numeric Piecewise evaluates both branches
      // and multiplies the unchosen one by 0, so a NaN or infinite branch still makes the sum NaN.
      out.values[i] = Piecewise(s2 / 75.0, s2 != 0, rh.values[i] * es(t.values[i]), s2 == 0);
    }
    return out;
  }
  Cooked operator()(const conv::BandRatio& c) const {
    const Cooked& a = from(c.a);
    const Cooked& b = from(c.b);
    Cooked out;
    out.values.resize(raw.size());
    out.valid.resize(raw.size());
    // The ratio draws on two kinds, so no single slice describes it and the whole raw word is
    // stored instead.
    out.slices.assign(raw.begin(), raw.end());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const double x = a.values[i], y = b.values[i];
      // Normalised difference: 0.5 and 0.3 give 0.2 / 0.8 = 0.25. Two zero inputs give NaN, and a
      // zero in either one marks the sample invalid.
      out.values[i] = (x - y) / (x + y);
      out.valid[i] = a.valid[i] && b.valid[i] && x != 0 && y != 0;
    }
    return out;
  }
  // The counting rule on a slice scaled by the sensor's amount per count.
  Cooked counted(int pos) const {
    Cooked out = sliced(pos);
    // Scaling comes before the counting rule, so wrapAt has to be in scaled units, not in counts.
    for (double& v : out.values) v = v * spec.scale;
    out.values = countingRule(out.values, spec.adjustForWrap, spec.wrapAt);
    return out;
  }
  Cooked operator()(const conv::Accumulate& c) const { return counted(c.pos); }
  Cooked operator()(const conv::FlowVolume& c) const {
    const CoefDict& k = callerCoefs();
    // Volume per count, in the unit named by flow_type. Without coefficients a count is 0.005
    // litres before the sensor's own scale is applied.
    const double quantity = coefNumber(k, "flow_quantity", 0.005);
    std::string unit = "Liters";
    if (auto it = k.find("flow_type"); it != k.end()) {
      if (const auto* text = std::get_if<std::string>(&it->second))
        unit = *text;
      else
        unit = vellkit::numtext::formatReal(std::get<double>(it->second));
    }
    const double factor = flowUnitFactor(unit);
    Cooked out = counted(c.pos);
    // With a scale of 1, a rise of 3 counts at 0.005 US Gallons each is 3 * 0.005 * 3.78541178,
    // about 0.0568 litres.
    for (double& v : out.values) v = v * quantity * factor;
    return out;
  }
  Cooked operator()(const conv::Lysimeter&) const {
    // Whole tips are the level counter / 10; a fall in them is the chamber
    // emptying, which starts a new segment. Within a segment the level never
    // counts as lower than before (running maximum); the drainage of an
    // interval is the rise of that maximum, a segment's first value in full.
    Cooked out = sliced(PRIMARY);
    std::vector<double>& t = out.values;
    std::vector<double> result(t.size());
    double previousTips = 0.0, runningMax = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double tips = std::floor(t[i] / 10);
      // Levels 5, 12, 18, 16, 3 have whole tips 0, 1, 1, 1, 0. The steps are 5, 7, 6, then 0
      // because 16 stays below the maximum of 18, then 3 as the first level of a new segment.
      if (i == 0 || tips < previousTips) {
        result[i] = t[i];
        runningMax = t[i];
      } else {
        const double m = std::max(runningMax, t[i]);
        result[i] = m - runningMax;
        runningMax = m;
      }
      previousTips = tips;
    }
    // The first sample has no interval before it, so its level must not count as drainage. It is
    // cleared after the loop because the loop still needs it as the starting maximum.
    if (!result.empty()) result[0] = 0;
    for (double& v : result) v = v * spec.scale;
    out.values = std::move(result);
    return out;
  }
  Cooked operator()(const conv::Unknown&) const {
    vellkit::print("Warning:  Cooking unknown data!");
    Cooked out;
    out.values.assign(raw.begin(), raw.end());
    // Samples of unknown meaning keep their raw words as values but are marked invalid throughout.
    out.valid.assign(raw.size(), 0);
    out.slices.assign(raw.begin(), raw.end());
    return out;
  }
};

}  // namespace

// Turns a running total into increments. The first sample is compared with itself and gives 0.
// When the total falls, either the counter wrapped, and with wrapAt 1024 the step from 1020 to 4
// is -1016 + 1024 = 8, or it restarted from zero and the new total 4 is itself the increment.
std::vector<double> countingRule(std::span<const double> v, bool adjustForWrap, double wrapAt) {
  std::vector<double> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double prev = i == 0 ? v[0] : v[i - 1];
    const double delta = v[i] - prev;
    out[i] = prev <= v[i] ? delta : (adjustForWrap ? delta + wrapAt : v[i]);
  }
  return out;
}

// Must mirror countingRule, since it is the text shown for the same calculation. The scaled slice
// is noted as its own line, so the conditional can refer to it by a short symbol.
EquationText countingRuleText(const Sym& slice, double scale, bool adjustForWrap, double wrapAt) {
  EquationNotes notes;
  const Sym v = addSymbol(notes, slice * scale, "AT<sub>n</sub>");
  const Sym prev = Sym::symbol("AT<sub>n-1</sub>");
  const Sym delta = v - prev;
  const Sym text = Piecewise(delta, prev <= v, adjustForWrap ? delta + wrapAt : v, prev > v);
  return {text.text(), notes.extraSymbols};
}

// Litres per unit; names must match exactly, including case. The cubic-foot factor is the
// reciprocal of the one baseConversions uses to go from LRAIN to CUBICFEET, so change the two
// together.
double flowUnitFactor(const std::string& unit) {
  if (unit == "US Gallons") return 3.78541178;
  if (unit == "Cubic Feet") return 1 / 0.0353146667;
  if (unit == "Cubic Meters") return 1000.0;
  if (unit == "Liters") return 1.0;
  throw vellkit::VellError(fmt::format("Unknown conversion factor: {}", unit));
}

// The fallback covers a missing key only; a key that holds text throws even when a fallback was
// given.
double coefNumber(const CoefDict& coefs, const std::string& key, double fallback) {
  auto it = coefs.find(key);
  if (it == coefs.end()) return fallback;
  if (const double* d = std::get_if<double>(&it->second)) return *d;
  throw vellkit::VellError(fmt::format("Coefficient '{}' is no number", key));
}

// A kind without sets yields one empty set named "standard" instead of failing. Callers that must
// tell this from a real set ask contains first, as cookWith does.
const Coefficients::Sets& Coefficients::operator[](int kind) const {
  static const Sets kStandard = {{"standard", CoefDict{}}};
  auto it = sets_.find(kind);
  return it == sets_.end() ? kStandard : it->second;
}

std::int64_t keepBits(std::int64_t raw, int first, int last) {
  // Both ends count: bits 4 to 7 of 0xAB have width 4 and mask 15, giving 10. From 63 bits on the
  // mask is the largest positive value, because the shift that builds it would otherwise overflow.
  const int width = last - first + 1;
  const std::int64_t mask = width >= 63 ? std::numeric_limits<std::int64_t>::max()
                                        : (std::int64_t{1} << width) - 1;
  return (raw >> first) & mask;
}

std::vector<std::int64_t> keepBits(std::span<const std::int64_t> raw, int first, int last) {
  std::vector<std::int64_t> out(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) out[i] = keepBits(raw[i], first, last);
  return out;
}

// The span views the static table, so it stays usable after the call; a kind that implies nothing
// gives an empty span.
std::span<const int> derivedKinds(int kind) {
  const auto& table = derivedTable();
  auto it = table.find(kind);
  if (it == table.end()) return {};
  return it->second;
}

// The sensor's own conversion wins over the shared one. The pointer refers to this spec or to the
// static table, and null means that the kind cannot be converted.
const Conversion* SensorSpec::conversionFor(int kind) const {
  for (const auto& [k, c] : conversions)
    if (k == kind) return &c;
  const auto& base = baseConversions();
  auto it = base.find(kind);
  return it == base.end() ? nullptr : &it->second;
}

Sensor::Sensor(SensorSpec spec) : spec_(std::move(spec)) {}

Sensor::Sensor(SensorSpec spec, const SensorConfig& config) : spec_(std::move(spec)), port_(config.port) {
  // The configured number and name replace those of the spec, so later error messages and
  // getShortName use the configured name.
  spec_.sensorNum = config.sensorNum;
  spec_.sensorName = config.sensorName;
}

std::string Sensor::getShortName() const {
  // Without an explicit short name the first word of the full name serves: "  Rain gauge" gives
  // "Rain", and a blank name gives an empty string.
  if (spec_.shortName) return *spec_.shortName;
  const std::string& name = spec_.sensorName;
  const auto start = name.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  const auto end = name.find(' ', start);
  return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<int> Sensor::getTypes() const {
  std::vector<int> types;
  auto push = [&](int kind) {
    if (std::find(types.begin(), types.end(), kind) == types.end()) types.push_back(kind);
  };
  // Outputs go in before anything derived, so a derived kind can use any output. Outputs RELHUMID,
  // TEMPC yield RELHUMID, TEMPC, WATERACT, PERRELHUMID, VP, TEMPF, and VP finds its temperature
  // although TEMPC is listed second. Duplicates keep their first position.
  for (const auto& o : spec_.outputs)
    if (o) push(*o);
  if (spec_.deriveKinds)
    for (const auto& o : spec_.outputs)
      if (o)
        for (int k : derivedKinds(*o)) push(k);
  for (int k : spec_.extraTypes) push(k);
  return types;
}

// The result follows the sensor's conversion order, not the order of the axis settings.
std::vector<int> Sensor::getCurrentOutputs(std::span<const int> axisSettings) const {
  std::vector<int> out;
  for (int kind : getTypes())
    if (std::find(axisSettings.begin(), axisSettings.end(), kind) != axisSettings.end()) out.push_back(kind);
  return out;
}

std::vector<std::vector<double>> Sensor::getSliced(std::span<const std::int64_t> raw) const {
  std::vector<std::vector<double>> out;
  for (std::size_t pos = 0; pos < spec_.bits.size(); ++pos) {
    std::vector<double> slice;
    for (std::int64_t r : raw) {
      auto s = static_cast<double>(keepBits(r, spec_.bits[pos].first, spec_.bits[pos].last));
      // The division by 50 applies to this output alone; the slices that cookWith converts and
      // stores stay undivided.
      slice.push_back(pos == 0 && spec_.slicedDividesPrimaryBy50 ? s / 50 : s);
    }
    out.push_back(std::move(slice));
  }
  return out;
}

bool Sensor::showSliced(int outputID) const {
  return std::find(spec_.unslicedKinds.begin(), spec_.unslicedKinds.end(), outputID) == spec_.unslicedKinds.end();
}

std::vector<std::uint8_t> Sensor::validateCooked(int typeID, std::span<const double> cooked) const {
  // A kind without a range, and an open bound, compare with infinity, so that an
  // undefined value (NaN) is never valid while infinite values pass.
  double low = -kInfinity, high = kInfinity;
  if (auto it = spec_.cookedValid.find(typeID); it != spec_.cookedValid.end()) {
    if (it->second.low) low = *it->second.low;
    if (it->second.high) high = *it->second.high;
  }
  std::vector<std::uint8_t> out(cooked.size());
  for (std::size_t i = 0; i < cooked.size(); ++i) out[i] = cooked[i] >= low && cooked[i] <= high;
  return out;
}

std::vector<SensorRow> Sensor::cook(int port, std::span<const Sample> rawData, const AllCoefs& allCoefs) {
  return cookWith(port, rawData, allCoefs, spec_.bits);
}

std::vector<SensorRow> Sensor::cookWith(int port, std::span<const Sample> rawData, const AllCoefs& allCoefs,
                                        const std::vector<BitSlice>& bits) {
  // Values of an earlier cook must not satisfy a lookup in this one. The cache belongs to the
  // sensor, so two cooks must not run on the same object at once.
  cookCache_.clear();
  if (rawData.empty()) {
    vellkit::print("Nothing to cook!");
    return {};
  }
  std::vector<std::int64_t> raw(rawData.size());
  for (std::size_t i = 0; i < rawData.size(); ++i) raw[i] = rawData[i].raw;

  const std::vector<int> types = getTypes();
  for (int kind : types) {
    const Conversion* conversion = spec_.conversionFor(kind);
    const std::string& name = kindById(kind).name;
    if (!conversion) throw vellkit::VellError(fmt::format("{} has no conversion for {}", spec_.sensorName, name));
    const CoefDict* coefs = nullptr;
    const std::string* unresolved = nullptr;
    if (auto it = allCoefs.find(kind); it != allCoefs.end()) {
      if (const auto* dict = std::get_if<CoefDict>(&it->second)) {
        coefs = dict;
      } else {
        const std::string& setName = std::get<std::string>(it->second);
        // A set name is looked up only where the sensor has sets for the kind, and an unknown one
        // is an error at once. Otherwise the name is handed on, and fails only if the conversion
        // reads coefficients.
        if (spec_.defaultCoefs.contains(kind)) {
          const auto& sets = spec_.defaultCoefs[kind];
          auto set = sets.find(setName);
          if (set == sets.end())
            throw vellkit::VellError(fmt::format("{} has no coefficient set '{}' for {}", spec_.sensorName, setName, name));
          coefs = &set->second;
        } else {
          unresolved = &setName;
        }
      }
    }
    vellkit::print(fmt::format("cook {} ({}): cook{}", name, kind, name));
    Run run{spec_, bits, raw, cookCache_, coefs, unresolved};
    // The right side is evaluated before the map entry is created, so a conversion that asks for
    // its own kind gets the error from Run::from, not an empty series.
    cookCache_[kind] = std::visit(run, *conversion);
  }

  std::vector<SensorRow> rows;
  rows.reserve(types.size() * rawData.size());
  // Rows are grouped by kind, with samples in input order inside each group. A row is valid only
  // if the conversion's own checks and the kind's range both pass.
  for (int kind : types) {
    const Cooked& c = cookCache_.at(kind);
    const std::vector<std::uint8_t> inRange = validateCooked(kind, c.values);
    for (std::size_t i = 0; i < rawData.size(); ++i)
      rows.push_back(SensorRow{port, kind, rawData[i].time, rawData[i].time, c.values[i], c.slices[i], 0,
                               (c.valid[i] && inRange[i]) ? 1 : 0});
  }
  return rows;
}

std::vector<SensorRow> Sensor::cookscan(int port, std::span<const Sample> rawData, const AllCoefs& allCoefs) {
  const std::vector<BitSlice>& bits = spec_.scanBits ? *spec_.scanBits : spec_.bits;
  switch (spec_.scanMode) {
    case ScanMode::Accumulator:
    case ScanMode::Anemometer: {
      if (rawData.empty()) return cookWith(port, rawData, allCoefs, bits);
      // The reading's own count: converted after a zero total at time 0.
      const std::vector<Sample> twoSamples = {{0, 0}, rawData.front()};
      std::vector<SensorRow> rows;
      for (SensorRow& row : cookWith(port, twoSamples, allCoefs, bits)) {
        if (row.time == 0) continue;
        if (spec_.scanMode == ScanMode::Anemometer &&
            (row.kind == WINDSPEEDMPS || row.kind == WINDSPEEDKPH || row.kind == WINDSPEEDMPH))
          continue;
        rows.push_back(std::move(row));
      }
      return rows;
    }
    case ScanMode::LeafWetness: {
      if (rawData.empty()) return cookWith(port, rawData, allCoefs, bits);
      const std::int64_t ts = rawData.front().time;
      const std::int64_t r = keepBits(rawData.front().raw, bits[PRIMARY].first, bits[PRIMARY].last);
      // Both comparisons are strict: a slice of 455 is wet for MINDEW but not wet for MINDEWHI.
      const auto wet = [&](double threshold) { return std::string(static_cast<double>(r) > threshold ? "wet" : "not wet"); };
      return {SensorRow{2, MINDEWHI, ts, ts, wet(460.0), r, 0, 1}, SensorRow{2, MINDEW, ts, ts, wet(450.0), r, 0, 1}};
    }
    case ScanMode::Reservoir: {
      if (rawData.empty()) return cookWith(port, rawData, allCoefs, bits);
      // Linear from raw 70 at 0 percent to raw 240 at 100: raw 155 gives 100 * 85 / 170 = 50.
      // Lower readings are held at 0, while higher ones may exceed 100.
      const double level = std::max(0.0, 100.0 * static_cast<double>(rawData.front().raw - 70) / 170.0);
      return {SensorRow{-1, PERCENTFULL, -1, -1, level, -1, -1, 1}};
    }
    default:
      break;
  }
  std::vector<SensorRow> rows = cookWith(port, rawData, allCoefs, bits);
  // The reshaping below reads the first row, so an empty result has to leave here.
  if (rows.empty()) return rows;
  switch (spec_.scanMode) {
    case ScanMode::Lysimeter:
      for (SensorRow& row : rows) {
        if (row.kind != MILLCUMULATIVEDRAINAGE && row.kind != INCHCUMULATIVEDRAINAGE) continue;
        // The stored slice is shown, not the converted value: a slice of 250 gives "(62% full)
        // 250" in millimetres, since 62.5 is cut and not rounded, and 9.84 as the inch level.
        const auto full = static_cast<long long>(std::trunc(100 * static_cast<double>(row.slice) / 400.0));
        const std::string level = row.kind == MILLCUMULATIVEDRAINAGE
                                      ? vellkit::numtext::formatInt(row.slice)
                                      : vellkit::numtext::formatFixed(static_cast<double>(row.slice) * 0.03937, 2);
        row.value = fmt::format("({}% full) {}", full, level);
      }
      break;
    case ScanMode::TipCount: {
      // Each row, whatever its kind, shows the slice of the first row in place of its converted
      // value.
      const auto tips = static_cast<double>(rows.front().slice);
      for (SensorRow& row : rows) row.value = tips;
      break;
    }
    case ScanMode::Switch:
      // The switch has one state, so the rows of further kinds and samples are dropped.
      rows.resize(1);
      rows.front().value = std::string(static_cast<double>(rows.front().slice) > 2000.0 ? "switch on" : "switch off");
      break;
    default:
      break;
  }
  return rows;
}

std::optional<EquationText> Sensor::equation(int kind, const std::string& rawName, const AllCoefs& allCoefs) const {
  const Conversion* conversion = spec_.conversionFor(kind);
  if (!conversion) return std::nullopt;
  // The symbol stands for the conversion's direct input, which is a slice for some conversions and
  // another kind's value for others.
  const Sym x = Sym::symbol(rawName);
  EquationNotes notes;
  auto formulaText = [&](const Formula& f) {
    return std::visit([&](const auto& g) { return g(x, notes).text(); }, f);
  };
  std::optional<std::string> text;
  if (const auto* c = std::get_if<conv::Sliced>(conversion)) text = formulaText(c->f);
  if (const auto* c = std::get_if<conv::FromKind>(conversion)) text = formulaText(c->f);
  if (std::holds_alternative<conv::Accumulate>(*conversion))
    return countingRuleText(x, spec_.scale, spec_.adjustForWrap, spec_.wrapAt);
  if (std::holds_alternative<conv::Millivolt>(*conversion))
    text = formulaText(formula::MulDiv{spec_.millivolt, 4096.0});
  if (const auto* c = std::get_if<conv::Poly>(conversion)) {
    CoefDict coefs;
    if (c->fixed) {
      coefs = *c->fixed;
    } else if (auto it = allCoefs.find(kind); it != allCoefs.end()) {
      if (const auto* dict = std::get_if<CoefDict>(&it->second))
        coefs = *dict;
      else
        coefs = spec_.defaultCoefs[kind].at(std::get<std::string>(it->second));
    }
    Sym value = polynomial(x, coefs);
    if (const auto* kx = std::get_if<KindX>(&c->x); kx && kx->factor) value = polynomial(x * *kx->factor, coefs);
    text = value.text();
  }
  // Conversions not handled above, such as the humidity pair or FlowVolume, have no text form here
  // and give nothing.
  if (!text) return std::nullopt;
  return EquationText{*text, notes.extraSymbols};
}

}  // namespace sensorlib

/*
 * Parses record lines into parallel arrays, turns codes and flag bits into texts, and derives
 * water potential and moisture content. processData adds one element per line to every array, so
 * an index means the same record in all of them; the first bad line ends the call with an
 * exception and no partial result. calculateWaterContent works on a plain list of weights: it
 * first settles one dry weight, then applies it to each weight. Apart from the constant text
 * tables, no state outlives a call.
 */
#include "model/Calculate.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace orvath {

namespace {

// Gives one field more than there are commas: "a,,b," yields "a", "", "b", "", and an empty line
// yields one empty field. The fields are views into the line, which must outlive them.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(line.substr(start));
      break;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  return fields;
}

bool blank(std::string_view field) { return field.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Takes the 0-based field index and reports it 1-based, so a bad record type, index 8, is reported
// as field 9.
[[noreturn]] void refuseField(std::size_t lineNo, std::size_t field, std::string_view text) {
  throw vellkit::FormatError(fmt::sprintf(_("Record line %d, field %d: \"%s\" is not a number."),
                                          static_cast<int>(lineNo), static_cast<int>(field + 1), std::string(text)));
}

}  // namespace

double waterPotential(double aw, double temperatureC) {
  // Answered before the formula, where a temperature of -273 would multiply 0 by minus infinity
  // and give NaN. For other values, aw 0.5 at 25 °C gives about -95.4; a negative aw gives NaN.
  if (aw == 0) return -std::numeric_limits<double>::infinity();
  return 8.3143 * (temperatureC + 273) / 18.0 * std::log(aw);
}

ProcessedData processData(const std::vector<std::string>& lines) {
  ProcessedData d;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    // Removes line ends so that they don't stick to the last field. A blank line still counts as a
    // line and fails the field count below.
    std::string_view line = lines[n];
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    auto fields = splitFields(line);
    // The fixed indexes used below, up to 18, rely on this check.
    if (fields.size() != kRecordFields)
      throw vellkit::FormatError(fmt::sprintf(_("Record line %d has %d fields instead of %d."), static_cast<int>(n + 1),
                                              static_cast<int>(fields.size()), static_cast<int>(kRecordFields)));
    // Blank means no value, while text that doesn't parse stops the whole reading; the two must
    // stay distinct.
    auto whole = [&](std::size_t i) -> std::optional<std::int64_t> {
      if (blank(fields[i])) return std::nullopt;
      auto v = vellkit::numtext::parseInt(fields[i]);
      if (!v) refuseField(n + 1, i, fields[i]);
      return v;
    };
    auto real = [&](std::size_t i) -> std::optional<double> {
      if (blank(fields[i])) return std::nullopt;
      auto v = vellkit::numtext::parseReal(fields[i]);
      if (!v) refuseField(n + 1, i, fields[i]);
      return v;
    };
    // Indexes 5, 6 and 14 to 17 are passed over, so bad text there is not noticed.
    auto id = whole(0);
    auto time = whole(1);
    auto duration = real(2);
    auto aw = real(3);
    auto weight = real(4);
    auto temperature = real(7);
    auto type = whole(8);
    auto method = whole(9);
    auto sorption = whole(10);
    auto stage = whole(11);
    auto sensor = whole(12);
    auto flags = whole(13);
    auto rate = real(18);
    // Every array gets its element even when the value is missing; leaving one out would shift all
    // later records in that array, and size() looks at ids alone.
    d.ids.push_back(id);
    d.times.push_back(time);
    d.durations.push_back(duration);
    d.waterActivities.push_back(aw);
    d.waterPotentials.push_back(aw && temperature ? std::optional<double>(waterPotential(*aw, *temperature))
                                                  : std::nullopt);
    d.temperatures.push_back(temperature);
    d.pumpDurations.push_back(duration);
    d.weights.push_back(weight);
    d.stages.push_back(stage);
    d.weightChangeRates.push_back(rate);
    d.methods.push_back(method);
    d.sensorTypes.push_back(sensor);
    d.sorptionTypes.push_back(sorption);
    d.flags.push_back(flags);
    d.recordTypes.push_back(type);
  }
  return d;
}

// Built on the first call and kept until the program ends, so callers may hold the reference.
const std::map<std::int64_t, std::string>& dataTypesMap() {
  static const std::map<std::int64_t, std::string> m{
      {0, "Error"},      {1, "Quick Dry"},  {2, "Quick Wet"},        {3, "QRX"},
      {4, "Equilibration Point"},           {5, "DVS"},              {6, "Endpoint"},
      {7, "Weight Cal"}, {8, "aw Cal"},     {9, "Weight Cal Reset"}, {10, "aw Cal Reset"},
      {11, "Reading"},   {12, "Pre-Test"}};
  return m;
}

const std::map<std::int64_t, std::string>& sensorTypesMap() {
  static const std::map<std::int64_t, std::string> m{{0, "Dew Point"}, {1, "Capacitance"}};
  return m;
}

const std::map<std::int64_t, std::string>& sorptionTypeMap() {
  static const std::map<std::int64_t, std::string> m{{0, "Desorption"}, {1, "Adsorption"}};
  return m;
}

const std::map<std::int64_t, std::string>& methodTypesMap() {
  static const std::map<std::int64_t, std::string> m{{0, "QRX"}, {1, "DVS"}};
  return m;
}

// An unknown code reads the same as code 0, unlike codeText, which shows the number.
std::string dataTypeText(std::int64_t code) {
  auto it = dataTypesMap().find(code);
  return it == dataTypesMap().end() ? "Error" : it->second;
}

std::string codeText(const std::map<std::int64_t, std::string>& map, std::int64_t code) {
  auto it = map.find(code);
  return it == map.end() ? std::to_string(code) : it->second;
}

std::string mapFlags(std::int64_t flags) {
  // The position in this list is the bit number, so entries can't be reordered. Flags 5 sets bits
  // 0 and 2 and gives "Low Desiccant, Low Pump Press".
  static const char* const kTexts[] = {
      "Low Desiccant",      "Low Water Level",  "Low Pump Press",   "High Pump Press",    "Power Loss",
      "Low Water Activity", "Scale Failure",    "Unstable Conditions", "Weight Overload", "Weight Underload",
      "Chamber Opened",     "Dirty Mirror",     "Actuator Failure", "Weight Trigger",     "Step Timeout",
      "Switched Desiccant", "Test changed",     "Ended Stage",      "Test Cancelled"};
  std::string out;
  for (std::size_t bit = 0; bit < std::size(kTexts); ++bit) {
    // The unsigned cast makes the shift fill with zeros for negative flags too. Bits past the end
    // of the list are ignored.
    if ((static_cast<std::uint64_t>(flags) >> bit & 1u) == 0) continue;
    if (!out.empty()) out += ", ";
    out += kTexts[bit];
  }
  return out;
}


using vellkit::CellValue;

namespace {

/// numerator / denominator, or the undefined cell where that is not a finite number.
CellValue quotient(double numerator, double denominator) {
  // Besides a zero denominator, an overflowing or NaN result also becomes the undefined cell, so a
  // real cell is always finite.
  if (denominator == 0.0) return std::string(kUndefinedCell);
  const double q = numerator / denominator;
  if (!std::isfinite(q)) return std::string(kUndefinedCell);
  return q;
}

// Keeps all three lists as long as the weights; dryWeight stays unset.
void fillAll(WaterContent& out, std::size_t n, const char* text) {
  const std::vector<CellValue> cells(n, CellValue(std::string(text)));
  out.wetPercent = out.dryPercent = out.dryRatio = cells;
}

}  // namespace

WaterContent calculateWaterContent(const std::vector<std::optional<double>>& weights, std::optional<bool> wetBasis,
                                   std::optional<double> dryWeight, std::optional<double> initMcPercent) {
  WaterContent out;
  // The dry weight, when one is known.
  bool known = false;
  double dry = 0.0;
  // A given initial content takes precedence: if the first weight is then missing, dryWeight is
  // not tried and the cells stay empty.
  if (initMcPercent) {
    if (!weights.empty() && weights.front()) {
      double mcWet = *initMcPercent;
      // Only a basis known to be dry is converted; no basis counts as wet. A dry-basis 25 %
      // becomes 100 * 25 / 125 = 20 % wet, and a first weight of 50 then gives a dry weight of 50
      // - 10 = 40.
      if (mcWet != 0.0 && wetBasis == false) mcWet = 100.0 * mcWet / (100.0 + mcWet);
      const double first = *weights.front();
      dry = first - mcWet * first / 100.0;
      known = true;
    }
  } else if (dryWeight && *dryWeight != 0.0) {
    dry = *dryWeight;
    known = true;
  }
  if (!known) {
    vellkit::print("Missing dry weight and initial moisture content!");
    fillAll(out, weights.size(), "");
    return out;
  }
  // Reached, for example, by a dry-basis content of -100, where the conversion divides by zero.
  if (!std::isfinite(dry)) {
    fillAll(out, weights.size(), kUndefinedCell);
    return out;
  }
  out.dryWeight = dry;
  out.wetPercent.reserve(weights.size());
  out.dryPercent.reserve(weights.size());
  out.dryRatio.reserve(weights.size());
  for (const auto& weight : weights) {
    // Empty cells hold the place of a missing weight, so cell i still belongs to weight i.
    if (!weight) {
      out.wetPercent.emplace_back(std::string());
      out.dryPercent.emplace_back(std::string());
      out.dryRatio.emplace_back(std::string());
      continue;
    }
    const double w = *weight;
    // With dry weight 40, a weight of 50 gives 20, 25 and 0.25. A weight of 0 makes only the wet
    // cell undefined; a dry weight of 0, from an initial content of 100 % wet, makes both dry
    // cells undefined.
    out.wetPercent.push_back(quotient(100.0 * (w - dry), w));
    out.dryPercent.push_back(quotient(100.0 * (w - dry), dry));
    out.dryRatio.push_back(quotient(w - dry, dry));
  }
  return out;
}

}  // namespace orvath

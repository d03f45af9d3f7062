#pragma once
// Computations of the sorption-analyser data that need no window: the analyser's
// record lines with their code tables, and the moisture content of a sample from
// its weights.
//
// A record line has 19 fields separated by "," without quoting; a field may be empty:
//   id, time, test seconds, aw, weight mg, (% change), (moisture), temperature °C,
//   record type, method, sorption, stage, sensor, flags, (pump s), (correction),
//   (resets), (mirror s), weight change %/h
// The fields in brackets are not read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/model/CellValue.h"

namespace orvath {

/// The fields of a list of record lines, one array per read field, all equally
/// long. A field left empty is no value (nothing).
struct ProcessedData {
  std::vector<std::optional<std::int64_t>> ids;
  std::vector<std::optional<std::int64_t>> times;
  std::vector<std::optional<double>> durations;
  std::vector<std::optional<double>> waterActivities;
  /// MPa from aw and temperature; nothing when either is missing.
  std::vector<std::optional<double>> waterPotentials;
  std::vector<std::optional<double>> temperatures;
  /// The test seconds again (field 2), as the device gives no pump time per reading here.
  std::vector<std::optional<double>> pumpDurations;
  std::vector<std::optional<double>> weights;
  std::vector<std::optional<std::int64_t>> stages;
  std::vector<std::optional<double>> weightChangeRates;
  std::vector<std::optional<std::int64_t>> methods;
  std::vector<std::optional<std::int64_t>> sensorTypes;
  std::vector<std::optional<std::int64_t>> sorptionTypes;
  std::vector<std::optional<std::int64_t>> flags;
  /// Record types (field 8).
  std::vector<std::optional<std::int64_t>> recordTypes;
  std::size_t size() const { return ids.size(); }
};

/// Number of fields of a record line.
inline constexpr std::size_t kRecordFields = 19;

/// Water potential in MPa: 8.3143 × (T + 273) / 18.0 × ln(aw); aw 1 gives 0, aw 0 minus infinity.
double waterPotential(double aw, double temperatureC);

/// The fields of the record lines. Throws FormatError naming the line (1-based)
/// and the field when a line has not 19 fields or a read field is not a number.
ProcessedData processData(const std::vector<std::string>& lines);

/// Record type texts by code; any other code shows as "Error".
const std::map<std::int64_t, std::string>& dataTypesMap();
/// 0 "Dew Point", 1 "Capacitance".
const std::map<std::int64_t, std::string>& sensorTypesMap();
/// 0 "Desorption", 1 "Adsorption".
const std::map<std::int64_t, std::string>& sorptionTypeMap();
/// 0 "QRX", 1 "DVS".
const std::map<std::int64_t, std::string>& methodTypesMap();

/// The record type's text ("Error" for an unknown code).
std::string dataTypeText(std::int64_t code);
/// The text of a code in one of the small maps, or the number itself.
std::string codeText(const std::map<std::int64_t, std::string>& map, std::int64_t code);

/// The texts of the set condition flags in rising bit order, joined by ", ".
std::string mapFlags(std::int64_t flags);


/// The text of a moisture cell whose value would divide by zero.
inline constexpr const char* kUndefinedCell = "***";

/// Moisture content of each weight. Each cell is a real, the empty text when the
/// dry weight or the weight is unknown, or kUndefinedCell where the value would
/// divide by zero.
struct WaterContent {
  std::optional<double> dryWeight;
  std::vector<vellkit::CellValue> wetPercent;  ///< 100 (w - dry) / w
  std::vector<vellkit::CellValue> dryPercent;  ///< 100 (w - dry) / dry
  std::vector<vellkit::CellValue> dryRatio;    ///< (w - dry) / dry
};

/// `wetBasis` is the test's basis (nothing: none). The dry weight comes from the
/// initial moisture content when one is given (a dry-basis content is first
/// turned into wet basis), else from `dryWeight`; a dry weight of 0 counts as not
/// given. Without either every cell is empty and "Missing dry weight and initial
/// moisture content!" is logged.
WaterContent calculateWaterContent(const std::vector<std::optional<double>>& weights, std::optional<bool> wetBasis,
                                   std::optional<double> dryWeight = std::nullopt,
                                   std::optional<double> initMcPercent = std::nullopt);

}  // namespace orvath

#pragma once
// The measurement record of the water-activity meters: the names of its fields, the
// record-type bit field the meters attach to each record, and the conversion
// between water activity and water potential.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/model/CellValue.h"

namespace orvath {

/// Keys of a measurement record (`EntryDict`): the column names of the default
/// columns, stored in English whatever the language.
namespace field {
inline constexpr const char* DateTime = "Date Time";
inline constexpr const char* Device = "Device";
inline constexpr const char* WaterActivity = "Water Activity";
inline constexpr const char* WaterPotential = "Water Potential";
inline constexpr const char* Temperature = "\xC2\xB0" "C";  // "°C"
inline constexpr const char* TestTime = "Test Time";
inline constexpr const char* User = "User";
inline constexpr const char* Type = "Type";
inline constexpr const char* Sensor = "Sensor";
inline constexpr const char* Mode = "Mode";
inline constexpr const char* Event = "Event";
inline constexpr const char* Annotation = "Annotation";
inline constexpr const char* MoistureContent = "% M.C.";
inline constexpr const char* Model = "Model";
}  // namespace field

/// The eight flags of a record type, in the order of its bits 1, 2, 4 ... 128.
struct RecordTypeFlags {
  bool capacitance = false;       ///< bit 1: capacitance sensor (clear: dew point)
  bool continuous = false;        ///< bit 2: continuous mode (clear: single)
  bool calibration = false;       ///< bit 4: calibration record
  bool event = false;             ///< bit 8: event record
  bool calibrationReset = false;  ///< bit 16
  bool belowRange = false;        ///< bit 32: water activity below range
  bool outOfRange = false;        ///< bit 64: temperature out of range
  bool other = false;             ///< bit 128
  bool operator==(const RecordTypeFlags&) const = default;
};

/// The flags of a record type given as decimal text; throws vellkit::FormatError
/// when the text is not a whole number.
RecordTypeFlags decodeType(std::string_view recordTypeStr);

/// Name of the first set bit among 16, 32 ... 512, or "None". The names are stored
/// untranslated.
std::string decodeEvent(std::int64_t evt_code);
/// The same for decimal text; a text that is not a whole number gives "Unknown<ERROR>".
std::string decodeEvent(std::string_view evt_code);

/// "TDL" for the laser sensor bit 0x400, else "Capacitance" for bit 1, else
/// "Dew Pt." (the last two translated).
std::string decodeSensor(std::int64_t recordType);

/// The model name a user reads, from the name as a meter sends it in its records
/// ("Apple`_dried" is shown "Apple, dried", "Wheat_flour" "Wheat flour"): the
/// meter's name encoding undone, as the model manager shows the names it reads. A
/// NUL, which no window, file or report can show, is left out. The store keeps the
/// name as the meter sent it; the records' read turns it into this.
std::string shownModelName(std::string_view sent);

/// Water potential in MPa at a sample temperature in degrees Celsius:
/// 8.3143 x (T + 273) / 18.0 x ln(aw). Nothing when the result has no finite value
/// (a water activity of zero or less).
std::optional<double> aw2wp(double aw, double tsample);
/// The same for values given as numbers or decimal text; nothing when either is
/// empty, not a number, or the result is not finite.
std::optional<double> aw2wp(const vellkit::CellValue& aw, const vellkit::CellValue& tsample);

/// Water activity from water potential in MPa: e^(wp x 18.0 / (8.3143 x (T + 273))).
/// Nothing when the result is not finite (a temperature of -273 degrees).
std::optional<double> wp2aw(double wp, double tsample);
std::optional<double> wp2aw(const vellkit::CellValue& wp, const vellkit::CellValue& tsample);

}  // namespace orvath

/*
 * Decodes the record codes sent by the meters into flags and names, and converts between water
 * activity and water potential. The decoders test bits independently of one another, so the caller
 * chooses which apply to a code. The conversions return nothing instead of an infinite or NaN
 * result, and their cell versions first turn both cells into numbers and then use the numeric
 * ones.
 */
#include "model/MeasurementRecord.h"

#include <algorithm>
#include <cmath>

#include "toolkit/comm/SerialCommKSR.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"

namespace orvath {

namespace {

// Gas constant (J/(mol K)) and molar mass of water (g/mol) as the meters use them;
// the meters add 273, not 273.15, to the Celsius temperature.
constexpr double kGasConstant = 8.3143;
constexpr double kMolarMassWater = 18.0;
constexpr double kCelsiusOffset = 273.0;

std::optional<double> finite(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

RecordTypeFlags decodeType(std::string_view recordTypeStr) {
  auto code = vellkit::numtext::parseInt(recordTypeStr);
  if (!code) {
    throw vellkit::FormatError("Record type is not a whole number: \"" + std::string(recordTypeStr) +
                               "\"");
  }
  // Bits above 128 are ignored here. Type 5, for example, sets capacitance and calibration.
  const std::int64_t t = *code;
  RecordTypeFlags f;
  f.capacitance = (t & 1) != 0;
  f.continuous = (t & 2) != 0;
  f.calibration = (t & 4) != 0;
  f.event = (t & 8) != 0;
  f.calibrationReset = (t & 16) != 0;
  f.belowRange = (t & 32) != 0;
  f.outOfRange = (t & 64) != 0;
  f.other = (t & 128) != 0;
  return f;
}

std::string decodeEvent(std::int64_t evt_code) {
  static const struct {
    std::int64_t bit;
    const char* name;
  } kEvents[] = {
      {16, "ResetCalibration"},      {32, "BelowRange_aw"},     {64, "OutOfRange_tmp_or_aw"},
      {128, "MoistureCalibration"},  {256, "LowEmission"},      {512, "MultipointCalibration"},
  };
  // The table runs from the lowest bit up and the first match wins, so code 48 (16 + 32) gives
  // "ResetCalibration".
  for (const auto& e : kEvents) {
    if ((evt_code & e.bit) != 0) return e.name;
  }
  return "None";
}

std::string decodeEvent(std::string_view evt_code) {
  auto code = vellkit::numtext::parseInt(evt_code);
  if (!code) return "Unknown<ERROR>";
  return decodeEvent(*code);
}

std::string decodeSensor(std::int64_t recordType) {
  // Tested before bit 1, so 0x401 is "TDL" and not a capacitance sensor.
  if ((recordType & 0x400) != 0) return "TDL";
  if ((recordType & 1) != 0) return _("Capacitance");
  return _("Dew Pt.");
}

std::string shownModelName(std::string_view sent) {
  std::string name = vellkit::ksr::decodename(sent);
  // Done after the decoding, so that a NUL produced by it is removed as well.
  name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
  return name;
}

std::optional<double> aw2wp(double aw, double tsample) {
  if (!(aw > 0.0)) return std::nullopt;  // ln has no finite value (std::log gives -inf/NaN)
  // Joules per gram equal MPa when a gram of water fills one cubic centimetre. An aw of 0.5 at 25
  // degrees gives 8.3143 * 298 / 18 * ln(0.5) = -95.41 MPa.
  return finite(kGasConstant * (tsample + kCelsiusOffset) / kMolarMassWater * std::log(aw));
}

std::optional<double> aw2wp(const vellkit::CellValue& aw, const vellkit::CellValue& tsample) {
  auto a = vellkit::cellAsReal(aw);
  auto t = vellkit::cellAsReal(tsample);
  if (!a || !t) return std::nullopt;
  return aw2wp(*a, *t);
}

std::optional<double> wp2aw(double wp, double tsample) {
  const double rt = kGasConstant * (tsample + kCelsiusOffset);
  if (rt == 0.0) return std::nullopt;  // exp(-inf) would pass for a finite 0
  // The inverse of aw2wp: -95.41 MPa at 25 degrees gives back about 0.5. An exponent too large for
  // a double overflows to infinity and yields nothing.
  return finite(std::exp(wp * kMolarMassWater / rt));
}

std::optional<double> wp2aw(const vellkit::CellValue& wp, const vellkit::CellValue& tsample) {
  auto w = vellkit::cellAsReal(wp);
  auto t = vellkit::cellAsReal(tsample);
  if (!w || !t) return std::nullopt;
  return wp2aw(*w, *t);
}

}  // namespace orvath

#pragma once
// One stage of a sorption test and the test-wide settings, in the form the test
// editor keeps them (texts for number fields, booleans for check boxes, positions
// for choices). The analyser link turns them into its stage commands and back;
// the stage list of the model layer stores them in stage files.
#include <cstdint>
#include <optional>
#include <string>

namespace vellkit {

/// One stage: a dynamic dew-point isotherm (QRX, stagetype 0) or a constant
/// humidity step run (DVS, stagetype 1).
struct StageDict {
  int stagetype = 0;              ///< 0 QRX, 1 DVS
  std::string starttc;            ///< start water activity
  bool startcb = false;           ///< start from the sample's current water activity
  std::string finaltc;            ///< final water activity
  bool finalcb = false;           ///< final value "Current"
  std::string temperaturetc;      ///< temperature in degrees Celsius
  bool temperaturecb = false;     ///< temperature control off
  std::string resolutiontc;       ///< QRX: water-activity change between data points
  std::string flowtc;             ///< QRX: air flow in ml/min
  std::string steptc;             ///< DVS: humidity step in aw
  std::string triggertc;          ///< DVS: weight-stability trigger in % per hour
  int triggerch = 0;              ///< 0 "Off", 1..10 events
  std::string timeouttc;          ///< time-out value in the unit of timeoutch
  int timeoutch = 0;              ///< 0 Minutes, 1 Hours, 2 Days
  bool timeoutcb = false;         ///< no time-out
  int looprb = 0;                 ///< 1: loop back to the start under the same conditions
  std::optional<bool> triggercb;  ///< only in stages read from the device: trigger off

  bool operator==(const StageDict&) const = default;
};

/// The settings of a whole test.
struct TestInfo {
  std::string name;                       ///< at most 30 characters, never "*"
  int basis = 0;                          ///< 0 wet basis, 1 dry basis
  std::string imc;                        ///< initial moisture content in %, empty when not given
  std::optional<double> tare;             ///< from the device
  std::optional<double> initWeight;       ///< from the device
  std::int64_t mode = 0;                  ///< from the device, 0 when unknown

  bool operator==(const TestInfo&) const = default;
};

}  // namespace vellkit

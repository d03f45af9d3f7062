#pragma once
// One moisture-content isotherm model as the water-activity meters store it: a
// name, the equation type ("GAB", "BET" or "DLP"), its creation time (time-base
// seconds) and temperature, and the coefficients of its type.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vellkit {

struct ModelEquation {
  std::string name;
  std::string equationType;  ///< "GAB", "BET" or "DLP"
  std::int64_t created = 0;
  double temp = 0;
  /// By coefficient name: GAB c1 m0 kb offset; BET c m0 offset; DLP b0 b1 b2 b3 offset.
  std::map<std::string, double> coefficients;

  bool operator==(const ModelEquation&) const = default;
};

/// The equation types in the order of their codes on the wire (0, 1, 2).
const std::vector<std::string>& equationTypes();
/// The coefficient names of a type in wire order; empty for an unknown type.
const std::vector<std::string>& coefficientNames(const std::string& equationType);

}  // namespace vellkit

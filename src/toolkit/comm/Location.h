#pragma once
// A logger's position: the logger stores signed decimal degrees, people read and
// enter degrees, minutes, seconds and a hemisphere.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellkit {

/// degree and minute are whole numbers (kept as reals), none of the three negative.
struct Degrees {
  double degree = 0;
  double minute = 0;
  double second = 0;
  std::string hemisphere;  ///< "North"/"South", "East"/"West", or "???"
};

/// hemisphere: "latitude" or "longitude".
Degrees decimal_to_degrees(double deci, std::string_view hemisphere);
/// Signed decimal degrees (negative for "West" and "South") and "latitude",
/// "longitude" or "Unkown Hemisphere".
std::pair<double, std::string> degrees_to_decimal(double degr, double minu, double seco,
                                                  std::string_view hemi);

/// The location of a logger.
struct Location {
  Degrees latitude;
  Degrees longitude;
  std::string site;
  std::optional<std::string> altitude;  ///< loggers report none
};

/// The location from the logger's latitude and longitude replies; nothing when
/// the logger has no usable position (unsupported, blank, not a number, out of range).
std::optional<Location> get_location(std::string_view lat, std::string_view lon, std::string site,
                                     std::optional<std::string> altitude = std::nullopt);

}  // namespace vellkit

/*
 * Converts positions between signed decimal degrees and degree, minute and second parts, and
 * builds a Location from two logger replies. get_location strips and checks both texts, parses
 * them, checks the range and only then hands the numbers to decimal_to_degrees; each refusal
 * prints a message and returns nothing. degrees_to_decimal is the way back for entered values.
 */
#include "toolkit/comm/Location.h"

#include <cmath>

#include "toolkit/comm/LinkWire.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace vellkit {

// Truncating toward zero gives all three parts the sign of deci, so fabs can drop it and the
// hemisphere keeps it: -33.755 gives about 33, 45, 18 and "South". The sign is taken from deci
// because -0.5 has a degree part of zero.
Degrees decimal_to_degrees(double deci, std::string_view hemisphere) {
  double degree = std::trunc(deci);
  double minutes = (deci - degree) * 60;
  double minute = std::trunc(minutes);
  double second = (minutes - minute) * 60;
  Degrees d{std::fabs(degree), std::fabs(minute), std::fabs(second), "???"};
  if (hemisphere == "latitude") d.hemisphere = deci < 0 ? "South" : "North";
  if (hemisphere == "longitude") d.hemisphere = deci < 0 ? "West" : "East";
  return d;
}

// Expects parts without a sign, since the hemisphere negates the whole sum: 33, 45, 18 "South"
// gives -33.755.
std::pair<double, std::string> degrees_to_decimal(double degr, double minu, double seco,
                                                  std::string_view hemi) {
  double decimal = seco / 3600 + minu / 60 + degr;
  if (hemi == "West" || hemi == "South") decimal = -decimal;
  if (hemi == "East" || hemi == "West") return {decimal, "longitude"};
  if (hemi == "North" || hemi == "South") return {decimal, "latitude"};
  return {decimal, "Unkown Hemisphere"};
}

std::optional<Location> get_location(std::string_view lat, std::string_view lon, std::string site,
                                     std::optional<std::string> altitude) {
  const std::string la = wire::strip(lat), lo = wire::strip(lon);
  if (la == "Unsupported" || lo == "Unsupported" || la.empty() || lo.empty()) {
    print("Latitude and longitude not available on this device!");
    return std::nullopt;
  }
  // A reply that is not a number is a position the logger does not have.
  std::optional<double> latitude = numtext::parseReal(la), longitude = numtext::parseReal(lo);
  if (!latitude || !longitude) {
    print("Latitude and longitude not available on this device!");
    return std::nullopt;
  }
  // The limits themselves are valid, so a pole or the 180 degree meridian passes.
  if (*latitude < -90 || *latitude > 90 || *longitude < -180 || *longitude > 180) {
    print("Latitude and longitude configured incorrectly on this device!");
    return std::nullopt;
  }
  return Location{decimal_to_degrees(*latitude, "latitude"), decimal_to_degrees(*longitude, "longitude"),
                  std::move(site), std::move(altitude)};
}

}  // namespace vellkit

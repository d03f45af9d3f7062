#pragma once
// Derived data products: new series computed from the converted series that a
// logger's sensors already yield (plant-available water, vapour-pressure deficit,
// degree days, chill hours, reference evapotranspiration, daily light integral,
// pore-water conductivity, groundwater depth). Times are time-base seconds; a day
// is the floored quotient of a time by 86400, so days change at local midnight.
//
// Inputs that cannot give a value (too little data, a permittivity difference of
// 1.0 or less) give +infinity, which validateCooked marks invalid.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sensorlib {

/// A product's coefficients: named numbers (nothing where a form left a field
/// empty) and, for the time-based products, the samples' times.
struct DdpCoefs {
  std::map<std::string, std::optional<double>> values;
  std::optional<std::vector<std::int64_t>> timestamps;
};

struct DDP {
  using CookFn = std::vector<double> (*)(const std::vector<std::vector<double>>& dependencyData,
                                         const DdpCoefs& coefs);
  std::string name;               ///< the produced kind's description up to the first "("
  int measurement = -1;           ///< the kind produced
  std::vector<int> dependencies;  ///< the kinds needed, in the order cook takes them
  std::map<std::string, double> defaultCoefs;
  double validLow = -std::numeric_limits<double>::infinity();  ///< exclusive bounds of a valid value
  double validHigh = std::numeric_limits<double>::infinity();
  CookFn cookFn = nullptr;

  /// One value per sample. Throws vellkit::VellError when a required coefficient
  /// is missing or the inputs do not match the dependencies.
  std::vector<double> cook(const std::vector<std::vector<double>>& dependencyData, const DdpCoefs& coefs) const;
  /// Per sample: strictly inside the valid range and the inputs valid.
  std::vector<std::uint8_t> validateCooked(std::span<const double> cooked,
                                           std::span<const std::uint8_t> validDependencies) const;
};

/// The nine products, sorted by the id of the kind they produce.
const std::vector<DDP>& ddps();

/// Positions (from 1 on) of the first sample of every new day.
std::vector<std::size_t> findDayBoundaries(std::span<const std::int64_t> times);
/// Seconds since the sample before; the first sample takes the first step.
/// Throws vellkit::VellError for fewer than two samples.
std::vector<double> getTimeDeltas(std::span<const std::int64_t> times);

/// Reference evapotranspiration (mm) of one day: day number, latitude (radians),
/// solar radiation (MJ/m²), mean wind (m/s), mean actual vapour pressure (kPa),
/// highest and lowest temperature (°C), air pressure (kPa).
double et0OfDay(int J, double phi, double Rs, double u, double ea, double Tmax, double Tmin, double P);

/// Soil textures in the order a form offers them, and their field capacity and
/// wilting point in percent ("User Defined Value" has none).
const std::vector<std::string>& textureChoices();
const std::map<std::string, std::optional<std::pair<double, double>>>& fieldCapacityMap();

}  // namespace sensorlib

#include "sensorlib/DefaultTypes.h"

#include <string_view>
#include <utility>

namespace sensorlib {

namespace {

// Each axis group with the option text of its default unit, in group order.
constexpr std::pair<std::string_view, std::string_view> kGroupDefaults[] = {
    {"Water Content", "m³/m³ (Volumetric Water Content)"},
    {"PAW", "Plant Available Water"},
    {"Water Potential", "kPa (kilopascal)"},
    {"Humidity", "RH (Relative Humidity)"},
    {"Drainage", "mm (millimeters)"},
    {"Cumulative Drainage", "mm (millimeters)"},
    {"Water Level", "mm (millimeters)"},
    {"Groundwater Depth", "mm (millimeters)"},
    {"Precipitation", "mm (millimeters)"},
    {"Electrical Conductivity", "Bulk mS/cm (millisiemens per centimeter)"},
    {"PWEC", "Pore Water Electrical Conductivity (decisiemens/meter)"},
    {"Volume", "Liters"},
    {"Wind Speed", "m/s (meters per second)"},
    {"Wind Gusts", "m/s (meters per second)"},
    {"Leaf Wetness", "minutes (450 thres)"},
    {"MILLIVOLT", "mV (Millivolts)"},
    {"SOLARRAD", "Solar Radiation"},
    {"PAR", "Photosynthetic Photon Flux Density"},
    {"PULSECOUNT", "Pulse Counts"},
    {"DIRECTION", "Wind Direction"},
    {"COUNT", "Counts"},
    {"GDD", "Growing degree-day"},
    {"CHILLH", "Chill hours"},
    {"VPD", "Vapor Pressure Deficit"},
    {"MINIRR", "Minutes Irrigation"},
    {"PERCENTFULL", "% full (measurement reservoir)"},
    {"DLI", "Daily Light Integral"},
    {"DELTA", "delta"},
    {"ET0", "Reference Evapotranspiration"},
    {"RAWEPSILON", "Rawepsilon"},
    {"MILLIAMPS", "Milliamps"},
    {"BATTERY", "Battery"},
    {"RSSI", "Rssi"},
    {"ATTEMPTS", "Attempts"},
    {"NDVI", "NDVI"},
    {"PRI", "PRI"},
    {"SI_532", ""},
    {"SI_570", "570 nm"},
    {"SI_630", "630 nm"},
    {"SI_800", "800 nm"},
    {"Temperature", "°C (Celsius)"},
};

}  // namespace

vellkit::Prefs default_types() {
  vellkit::Prefs prefs = {
      {"reportLayout", 0},
      {"reportFlow", 0},
      {"reportLogoPlace", 0},
      {"reportNotesPlace", 0},
      {"reportdeviceNotes", 0},
      {"reportdeviceInfo", 0},
      {"clipboard_emf", false},
      {"clipboard_bmp", true},
      {"timeFormatCh3", "Use Windows Regional & Language Options"},
      {"syncClock", true},
      {"multiyear", false},
      {"upper", 100},
      {"lower", 12},
      {"radioRetries", "5 (default)"},
      {"extraTime", "0 seconds (default)"},
      {"checkUpdatesCB", true},
      {"maxBaud", "115200 (default)"},
      {"powerCh", "60 Hz Power"},
      {"directRetries", "3 (default)"},
      {"dataServiceRate", "Disabled"},
      {"localeSelect", "english"},
      {"Water Potential Axis Drawn:", "Low to High"},
  };
  for (const auto& [group, option] : kGroupDefaults) prefs[std::string(group)] = std::string(option);
  return prefs;
}

}  // namespace sensorlib

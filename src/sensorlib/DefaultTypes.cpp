/*
 * Builds the default preferences from a fixed list plus one unit choice per axis group, looked up
 * in the sensor kind tables, so a changed default unit there needs no edit here.
 */
#include "sensorlib/DefaultTypes.h"

#include <nlohmann/json.hpp>

#include "sensorlib/SensorKinds.h"

namespace sensorlib {

// The group entries are assigned after the fixed ones, so an axis group named like a fixed key
// would replace that key's value.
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
  // One entry per axis group: the option text of the group's default unit.
  for (const PreferenceType& group : PreferenceTypes()) prefs[group.name] = kindById(group.defaultType).optName;
  return prefs;
}

}  // namespace sensorlib

#pragma once
// The field-logger program's default preferences, keyed by preference name.
#include "toolkit/app/Preferences.h"

namespace sensorlib {

/// A fresh copy of the default preferences on every call: the report layout and
/// placement options, clipboard formats, time format, clock sync, retry counts,
/// power-line frequency, the language ("localeSelect" = "english") and one unit
/// choice per axis group (the group's name to the option text of its default
/// unit). Choice texts are stored in English.
vellkit::Prefs default_types();

}  // namespace sensorlib

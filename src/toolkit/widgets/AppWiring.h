#pragma once
// What the core layer leaves for the application to wire, once, as it starts:
// the GUI hooks (one-shot timers on the event loop, the yield of waits, the
// hand-over to the GUI thread), the message boxes the core asks for, the GUI
// toolkit's locale, the network defaults (the one-second time-out and the hosts
// offered for download), and the settings that replace built-in secrets.
#include <string>

#include "toolkit/app/Preferences.h"

namespace vellkit {

/// Settings keys of the secrets: the fixed part of the record store's key (its
/// Base64 text) and the meter's service access code. A key that is absent keeps
/// the built-in default.
inline constexpr const char* kKeyPartSetting = "applicationKeyPart";
inline constexpr const char* kServiceCodeSetting = "serviceAccessCode";
/// Settings key of the hosts whose addresses the update checks offer for download
/// (a text of host names separated by commas or blanks); absent keeps the maker's.
inline constexpr const char* kDownloadHostsSetting = "downloadHosts";

/// Wires everything above; `settings` are the program's settings file.
void wireApplication(const Settings& settings);

}  // namespace vellkit

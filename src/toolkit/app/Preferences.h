#pragma once
// The two small files a program keeps between runs, each in the data folder of
// the name passed:
//  - the settings file "<long name> settings.dat": keys with text or whole-number
//    values in a fixed text form, read by a strict parser (nothing in it is ever
//    run), replaced whole at each save;
//  - the preferences file "<window title> preferences.stow": a JSON object of
//    options read over the program's defaults.
// Both are replaced atomically, so a save that fails part-way leaves the last
// saved file as it was.
//
// Settings text form, one line feed after each line:
//   settings = {
//   "defaultPort":"/dev/ttyUSB0",
//   "posx":100,
//   }
// A text value is written between double quotes with `\` `"` and every byte
// outside printable ASCII escaped (\\ \" \n \r \t \xHH), so a typed identifier
// comes back unchanged and can never add or break keys.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Declarations only: the sources that read or build preferences include
// <nlohmann/json.hpp> themselves, so the JSON library does not reach every file
// that only passes preferences or settings along.
#include <nlohmann/json_fwd.hpp>

namespace vellkit {

/// A settings value: text or a whole number.
using SettingValue = std::variant<std::string, std::int64_t>;
/// The settings of one program, by key.
using Settings = std::map<std::string, SettingValue>;
/// Preferences: a JSON object (text keys; text, numbers, truth values, objects).
using Prefs = nlohmann::json;

// --- paths. Each makes sure the data folder of the title exists first (with
// its parents, at the default access rights of their place); FileError when it
// cannot be made.

/// The data folder of the title.
std::string getPrefsDir(std::string_view title);
/// "<title> preferences.stow" in it.
std::string getPrefsFile(std::string_view title);
/// "<title> settings.dat" in it; in the compliance edition also grants the
/// shared access on the file once it exists (a file not made yet is no error).
std::string getSettingsFile(std::string_view title);
/// "<title>.error.txt" in it.
std::string getLogFilePath(std::string_view title);

// --- the error-output file

/// Sets the process's output and error streams aside (the first time), empties the
/// error-output file of the title and sends the error stream there, the output
/// stream too when detailedLog; both unbuffered. Then prints "Started Log (stdout)"
/// and "Started Log (stderr)". FileError when the file cannot be opened (the
/// streams then stay where they were).
void setLogFileIO(bool detailedLog, std::string_view title);
/// Reopens the same file for appending: the error stream goes there, the output
/// stream too when detailedLog, else back to the stream set aside. Then prints
/// "Retarted Log (stdout)" and "Restarted Log (stderr)".
void updateLogFileIO(bool detailedLog, std::string_view title);

// --- preferences

// A preferences file holds a few dozen keys, a few levels deep. Far larger or
// deeper files are damage or an attack: a deep enough nesting exhausts the stack
// of every reader, and the whole file would be held in memory. The same caps hold
// for the other small JSON files of the data folder (the proxies file).
inline constexpr std::size_t kMaxPrefsBytes = 1u << 20;
inline constexpr int kMaxPrefsDepth = 32;
/// The settings file: a few lines of keys and plain values.
inline constexpr std::size_t kMaxSettingsBytes = 1u << 20;

/// Why a JSON text must not be parsed (nested deeper than kMaxPrefsDepth), or
/// nothing when it may be: the nesting of arrays and objects is counted outside
/// strings before any parsing.
std::optional<std::string> prefsTextRefused(std::string_view text);

/// Reads the preferences file over `defaults`, which is changed in place and
/// returned; it makes no folder (savePrefs does). No file: "localeSelect" becomes the translated name of the current
/// language. A JSON object in the file: its "localeSelect" is set the same way and
/// each of its top-level keys replaces the default's entry whole. A file that is
/// no JSON object: the "Corrupted Preferences" message is shown once and the
/// defaults come back as passed; the file is left alone. So does a file that is a
/// symbolic link, not a regular file or larger than kMaxPrefsBytes: it is never
/// read. A file that exists but cannot be read is logged and treated as missing.
Prefs& loadPrefs(std::string_view title, Prefs& defaults);
/// Replaces the preferences file with `prefs`; FileError on failure.
void savePrefs(const Prefs& prefs, std::string_view title);
/// Removes the preferences file when it exists; FileError on failure.
void deletePrefs(std::string_view title);

// --- settings

/// The settings stored for the title: empty when there is no file, or when the
/// file cannot be read or does not parse (then logged "Failed to load settings
/// file:" with the reason). A symbolic link, a file that is not a regular one and
/// one larger than kMaxSettingsBytes are not read.
Settings loadSettings(std::string_view title);
/// Replaces the settings file with `settings`; FileError on failure. In the
/// compliance edition the new file then gets the shared access.
void saveSettings(std::string_view title, const Settings& settings);

/// The text form of the settings (see the top of this file).
std::string settingsText(const Settings& settings);
/// Parses the text form; throws FormatError naming the line of the first fault.
/// Blanks and line ends (LF or CR LF) may stand between the parts, the comma
/// after the last entry may be missing, and a key given twice keeps its later value.
Settings parseSettings(std::string_view text);

// --- what the readers of the settings make of the keys

/// The main window's place and size from "posx", "posy", "sizex", "sizey": a
/// missing or negative position is 0; a missing width is 1024 and a width under
/// 640 is 640; a missing height is 600 and a height under 480 is 480.
struct WindowGeometry {
  std::int64_t posx, posy, sizex, sizey;
};
WindowGeometry windowGeometry(const Settings& settings);

/// Longest identifier the user may give an instrument without a serial number.
constexpr std::size_t kDefaultSerialMaxLength = 30;
/// The prefilled text of the instrument identifier prompt: the stored
/// "defaultserial" (at most kDefaultSerialMaxLength characters), or, when there
/// is none, the first word of the instrument's version reply and " Device".
std::string defaultSerialText(const Settings& settings, std::string_view versionReply);

// --- measurement labels stored in English and shown translated

/// The label table: (translated label, English label) in table order, built
/// once on first use in the language of that moment.
const std::vector<std::pair<std::string, std::string>>& localeMapping();
/// The translated label of an English one, or the text unchanged.
std::string encodeString(std::string_view text);
/// The English label of a translated one, or the text unchanged.
std::string decodeString(std::string_view text);

}  // namespace vellkit

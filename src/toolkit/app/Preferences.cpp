/*
 * Keeps two documents per title in the data folder, JSON preferences and a small key and value
 * settings form, and maps translated labels to English. Both are read under a size limit and
 * checked: loadPrefs lays the stored keys over the caller's defaults, and loadSettings gives an
 * empty map when SettingsParser refuses the text. Saving replaces the old file as a whole.
 * settingsLines and SettingsParser are two halves of one format and have to change together. The
 * label table is built once, on first use.
 */
#include "toolkit/app/Preferences.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/AccessRights.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"
#include "toolkit/app/UserNotice.h"

namespace fs = std::filesystem;

namespace vellkit {
namespace {

// The parser demands this word, while settingsLines writes it out by hand, so the two must agree.
constexpr std::string_view kHeader = "settings";

// getPrefsDir creates the folder, so merely asking for one of these paths makes it.
std::string fileInDataFolder(std::string_view title, std::string_view name) {
  return (fs::path(getPrefsDir(title)) / std::string(name)).string();
}

// Does not follow links: a link counts as present even when its target is gone.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

/// Escapes a text for the settings form (and for log lines of paths).
std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Plain char may be signed; as a negative number a byte above 0x7f would pass the range test
    // and format wrongly.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Works byte by byte: a degree sign in UTF-8, the bytes c2 b0, becomes \xc2\xb0. The file
        // stays plain ASCII, which is all the reader accepts.
        if (u < 0x20 || u >= 0x7f)
          out += fmt::format("\\x{:02x}", u);
        else
          out += c;
    }
  }
  return out;
}

/// The strict reader of the settings form.
class SettingsParser {
 public:
  // Keeps a view, so the text must outlive the parser.
  explicit SettingsParser(std::string_view text) : text_(text) {}

  Settings parse() {
    skipSpace();
    if (text_.substr(pos_, kHeader.size()) != kHeader) fail("the file does not start with \"settings = {\"");
    pos_ += kHeader.size();
    expect('=', "\"=\" after \"settings\"");
    expect('{', "\"{\" after \"settings =\"");
    Settings out;
    // A comma leads back to the top, where a closing brace is also accepted. That allows both the
    // empty form and the comma that settingsLines puts after the last entry.
    for (;;) {
      skipSpace();
      if (peek() == '}') break;
      std::string key = quoted("a key between double quotes or \"}\"");
      expect(':', "\":\" after the key");
      // number() does not skip space itself, so it must be done before the choice.
      skipSpace();
      SettingValue value;
      if (peek() == '"')
        value = quoted("a value");
      else
        value = number();
      // A key given twice keeps its later value.
      out.insert_or_assign(std::move(key), std::move(value));
      skipSpace();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') break;
      fail("\",\" or \"}\" after a value");
    }
    ++pos_;  // the closing brace
    skipSpace();
    if (pos_ != text_.size()) fail("text after the closing \"}\"");
    return out;
  }

 private:
  // Gives a zero character at the end, which matches nothing the form expects, so callers can
  // compare without testing for the end first.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool atEnd() const { return pos_ >= text_.size(); }

  // The line is counted only when something fails, from 1 up to the current position. `what` must
  // read well in both messages, after "where" and after "expected".
  [[noreturn]] void fail(const std::string& what) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i)
      if (text_[i] == '\n') ++line;
    if (atEnd()) throw FormatError(fmt::format("line {}: the file ends where {} was expected", line, what));
    throw FormatError(fmt::format("line {}: expected {}", line, what));
  }

  void skipSpace() {
    while (!atEnd()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n') {
        ++pos_;
      } else if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
        // A carriage return counts as space only as part of a Windows line end; alone it is an
        // error.
        pos_ += 2;
      } else {
        break;
      }
    }
  }

  void expect(char c, const std::string& what) {
    skipSpace();
    if (peek() != c) fail(what);
    ++pos_;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string quoted(const std::string& what) {
    skipSpace();
    if (peek() != '"') fail(what);
    ++pos_;
    std::string out;
    for (;;) {
      if (atEnd()) fail("the closing double quote of a text");
      char c = text_[pos_];
      auto u = static_cast<unsigned char>(c);
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Such bytes are valid only as escapes, so a text whose closing quote is missing is caught
      // at its line end and does not swallow the next entry.
      if (u < 0x20 || u >= 0x7f) fail("the closing double quote of a text (a line break or a character outside ASCII stands in it)");
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      // A backslash as the last character gives zero here and fails in the default case.
      char e = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
      switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
          int hi = pos_ + 2 < text_.size() ? hexDigit(text_[pos_ + 2]) : -1;
          int lo = pos_ + 3 < text_.size() ? hexDigit(text_[pos_ + 3]) : -1;
          if (hi < 0 || lo < 0) fail("two hexadecimal digits after \\x");
          // \x4a gives 4 * 16 + 10 = 74, the letter J.
          out += static_cast<char>(hi * 16 + lo);
          // Passes the two digits; the backslash and the letter are passed after the switch, four
          // characters in all.
          pos_ += 2;
          break;
        }
        default:
          fail("one of \\\\ \\\" \\n \\r \\t \\xHH in a text");
      }
      pos_ += 2;
    }
  }

  // Gathers an optional minus and digits and leaves the value to parseInt; whatever that turns
  // down is an error, not a shortened number.
  std::int64_t number() {
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    std::string_view digits = text_.substr(start, pos_ - start);
    std::optional<std::int64_t> value =
        digits.empty() || digits == "-" ? std::nullopt : numtext::parseInt(digits);
    if (!value) {
      // Goes back to the start of the number, so that a lone "-" at the end of the file is
      // reported as a wrong value and not as a missing one.
      pos_ = start;
      fail("a text between double quotes or a whole number");
    }
    return *value;
  }

  std::string_view text_;
  // The next character to read. Each step forward follows a check that the characters are there,
  // so it never passes text_.size() and substr cannot throw.
  std::size_t pos_ = 0;
};

// The labels in table order, as written in English. "%s" in the two temperature
// units stands for the degree sign; "\u00b3" and "\u03bc" are six literal characters.
constexpr const char* kLabels[] = {
    "Use Windows Regional & Language Options", "dd Mmm YYYY with 12-hour time", "dd Mmm YYYY with 24-hour time",
    "Water Content", "Water Potential", "Humidity", "Temperature", "Don't Change Logger PADC", "60 Hz Power",
    "50 Hz Power", "Dielectric Permittivity", "% VWC (Percent VWC)",
    "m\\u00b3/m\\u00b3 (Volumetric Water Content)", "Plant Available Water", "IPF (inches per foot)",
    "%sC (Celsius)", "%sF (Fahrenheit)", "Solar Radiation", "kPa (kilopascal)", "mV (Millivolts)",
    "Photosynthetic Photon Flux Density", "mm (millimeters)", "in (inches)", "minutes", "Minutes Irrigation",
    "Liters", "Gallons (US)", "Bulk dS/m (decisiemens per meter)",
    "Pore Water Electrical Conductivity (decisiemens/meter)", "Bulk mS/cm (millisiemens per centimeter)",
    "RH (Relative Humidity)", "Aw (Water Activity)", "minutes (High)", "Counts", "Unknown", "Growing degree-day",
    "Chill hours", "Reference Evapotranspiration", "Daily Light Integral", "Valid", "Wind Direction",
    "m/s (meters per second)", "km/h (kilometers per hour)", "mph (miles per hour)", "% RH (Percent RH)",
    "Vapor Pressure Deficit", "cm/m (centimeter per meter)", "Pulse Counts", "ft\\u00b3 (Cubic Feet)",
    "m\\u00b3 (Cubic Meters)", "ml (Milliliters)", "Bar", "pF (log scale)", "% full (measurement reservoir)",
    "Bulk \\u03bcS/cm (microsiemens per centimeter)", "Disabled", "1 hour", "2 hours", "4 hours", "8 hours",
    "24 hours", "Dielectric Permittivity", "mm (millimeters)",
};

// Names whose translations the reverse lookup must know.
constexpr const char* kSettingsDict[] = {
    "Temperature", "Wind Speed", "Electrical Conductivity", "Wind Gusts", "Water Potential", "Water Content",
    "drainage", "precipitation", "volume", "Leaf Wetness", "Humidity",
};

// The search goes on behind the inserted text, so a `to` that contains `from` does not loop.
// `from` must not be empty, as an empty text is found at every position.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::pair<std::string, std::string>> buildLabels() {
  std::vector<std::pair<std::string, std::string>> table;
  // The degree sign as its two UTF-8 bytes.
  constexpr std::string_view kDegree = "\xc2\xb0";
  for (std::string_view label : kLabels) {
    std::string key = _(label, true);
    std::string english(label);
    if (label == "Temperature") {
      english = "Tempurature";
    } else if (label.find("%s") != std::string_view::npos) {
      key = replaceAll(key, "%s", kDegree);
      english = replaceAll(english, "%s", kDegree);
    }
    // A key given twice keeps its first place and its later value.
    auto same = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == key; });
    if (same != table.end())
      same->second = english;
    else
      table.emplace_back(std::move(key), std::move(english));
  }
  for (std::string_view name : kSettingsDict) _(name, true);
  return table;
}

}  // namespace

// --- paths

std::string getPrefsDir(std::string_view title) { return makeDataDir(title); }

namespace {
// Shared by getPrefsFile, which creates the folder, and loadPrefs, which must find the same file
// without creating it.
std::string prefsFileName(std::string_view title) { return fmt::format("{} preferences.stow", title); }
}  // namespace

std::string getPrefsFile(std::string_view title) { return fileInDataFolder(title, prefsFileName(title)); }

std::string getSettingsFile(std::string_view title) {
  std::string path = fileInDataFolder(title, fmt::format("{} settings.dat", title));
  // Only the compliance edition's settings are shared by the laboratory's
  // accounts; the base edition's stay the user's own. A file not made yet (the
  // first start) has nothing to grant: saveSettings shares the new file.
  if (isSharedData() && fileExists(path)) SetAccessPermissions(path);
  return path;
}

std::string getLogFilePath(std::string_view title) {
  return fileInDataFolder(title, fmt::format("{}.error.txt", title));
}

// --- preferences

namespace {

/// What a log line says of a preferences document: its keys, never its values.
std::string prefsSummary(const Prefs& prefs);

}  // namespace

// Measures the nesting before the parser builds anything, and returns the reason for a refusal or
// nothing. Brackets inside strings do not count: {"a":"[["} has depth 1. Whether the text is valid
// JSON is left to the parser.
std::optional<std::string> prefsTextRefused(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the character after a backslash, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxPrefsDepth) return fmt::format("it is nested deeper than {} levels", kMaxPrefsDepth);
    } else if (c == ']' || c == '}') {
      // May fall below zero in malformed text, which the parser then refuses.
      --depth;
    }
  }
  return std::nullopt;
}

namespace {

// Two entries a and b give "2 keys (a, b)". Keys are escaped because they can come from the file
// and go into a log line.
std::string prefsSummary(const Prefs& prefs) {
  if (!prefs.is_object()) return "no dictionary";
  std::string keys;
  for (const auto& [key, value] : prefs.items()) keys += (keys.empty() ? "" : ", ") + escapeText(key);
  return fmt::format("{} keys ({})", prefs.size(), keys);
}

}  // namespace

// Fills the caller's `defaults` in place and returns a reference to that same object.
Prefs& loadPrefs(std::string_view title, Prefs& defaults) {
  // Anything but an object is replaced with an empty one, as keys are assigned to it further down.
  if (!defaults.is_object()) defaults = Prefs::object();
  print("Lets Try and Start");
  printItems({"Our Default Prefs:", prefsSummary(defaults)});
  // Only looked up: reading makes no folder, so a start leaves nothing behind
  // where no preferences were ever saved (savePrefs makes the folder).
  std::string path = (fs::path(getDataDir(title)) / prefsFileName(title)).string();
  printItems({"File Exists?", path});
  auto localeName = [] { return _(vellLocale().getLanguageString()); };
  if (!fileExists(path)) {
    defaults["localeSelect"] = localeName();
    return defaults;
  }
  printItems({"Load From File:", path});
  std::string bytes;
  // Holds the reason when the file was turned down. That case ends in the corrupted-file notice
  // below, while an ordinary read error only prints a line and returns the defaults.
  std::optional<std::string> refused;
  try {
    bytes = readSmallFile(path, kMaxPrefsBytes);
  } catch (const RefusedFileError& e) {
    refused = e.what();
  } catch (const FileError& e) {
    printErr(fmt::format("Cannot read the preferences file, using the defaults: {}", e.what()));
    defaults["localeSelect"] = localeName();
    return defaults;
  }
  if (!refused) refused = prefsTextRefused(bytes);
  // A refused text gives a null value and a failed parse a discarded one; neither is an object, so
  // one test below catches both.
  Prefs stored = refused ? Prefs() : Prefs::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!stored.is_object()) {
    if (refused) printErr(fmt::format("Preferences file {} was not read: {}", escapeText(path), *refused));
    printErr(fmt::format("Preferences file {} does not hold a dictionary", path));
    notifyError(_("Corrupted Preferences"), _("Preference file was corrupted.  Reverting to default preferences!"));
    return defaults;
  }
  printItems({"Loaded Prefs From File:", prefsSummary(stored)});
  // Set before the merge, so the current language name wins over the one in the file.
  stored["localeSelect"] = localeName();
  // The merge is by top-level key: a stored object replaces the default one whole, and keys found
  // only in the defaults stay.
  for (auto& [key, value] : stored.items()) defaults[key] = value;
  return defaults;
}

void savePrefs(const Prefs& prefs, std::string_view title) {
  printItems({"Saving Preferences", title});
  printItems({"prefs:", prefsSummary(prefs)});
  std::string path = getPrefsFile(title);
  std::string text;
  // dump throws on a string that is not valid UTF-8. The text is finished before the file is
  // touched, so such a failure leaves the stored preferences as they were.
  try {
    text = prefs.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    throw FormatError(fmt::format("Cannot save the preferences: {}", e.what()));
  }
  writeFileAtomic(path, text, 0600);
}

void deletePrefs(std::string_view title) {
  std::string path = getPrefsFile(title);
  std::error_code ec;
  // Removing a file that is not there sets no error, so deleting twice is fine.
  fs::remove(path, ec);
  if (ec) throw FileError(fmt::format("Cannot remove {}: {}", path, ec.message()));
}

// --- settings

namespace {

// A single entry posx with the number 5 gives three lines: settings = {, then "posx":5, and then
// }. Numbers stand without quotes, which is how the parser tells them from texts.
std::vector<std::string> settingsLines(const Settings& settings) {
  std::vector<std::string> lines{"settings = {\n"};
  for (const auto& [key, value] : settings) {
    if (const auto* text = std::get_if<std::string>(&value))
      lines.push_back(fmt::format("\"{}\":\"{}\",\n", escapeText(key), escapeText(*text)));
    else
      lines.push_back(fmt::format("\"{}\":{},\n", escapeText(key), numtext::formatInt(std::get<std::int64_t>(value))));
  }
  lines.push_back("}\n");
  return lines;
}

}  // namespace

std::string settingsText(const Settings& settings) {
  std::string out;
  for (const std::string& line : settingsLines(settings)) out += line;
  return out;
}

Settings parseSettings(std::string_view text) { return SettingsParser(text).parse(); }

Settings loadSettings(std::string_view title) {
  std::string path = getSettingsFile(title);
  // A first start has no file; that is no failure and prints nothing.
  if (!fileExists(path)) return {};
  try {
    Settings settings = parseSettings(readSmallFile(path, kMaxSettingsBytes));
    print("Loaded settings!");
    return settings;
  } catch (const VellError& e) {
    // The unread file is left in place, so it can still be looked at until the next saveSettings
    // replaces it.
    printErr(fmt::format("Settings file {} was not read and its settings take their defaults", escapeText(path)));
    print(fmt::format("Failed to load settings file: {}", e.what()));
    return {};
  }
}

void saveSettings(std::string_view title, const Settings& settings) {
  std::string path = getSettingsFile(title);
  printItems({"settings file:", escapeText(path)});
  // The lines go to a new file beside the old one, which is replaced only once
  // every line is written and synced.
  AtomicFileWriter file(path, 0600);
  for (const std::string& line : settingsLines(settings)) file.write(line);
  // The shared settings get the group before they take the old file's place.
  if (isSharedData()) shareAccess(file);
  file.commit();
  printItems({"OK SETTINGS CREATED!", escapeText(path)});
}

// --- key rules

WindowGeometry windowGeometry(const Settings& settings) {
  // A value stored as text counts as missing, even when it reads like a number.
  auto whole = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    if (const auto* v = std::get_if<std::int64_t>(&it->second)) return *v;
    return std::nullopt;
  };
  auto position = [&](const char* key) { return std::max<std::int64_t>(whole(key).value_or(0), 0); };
  auto size = [&](const char* key, std::int64_t missing, std::int64_t least) {
    return std::max<std::int64_t>(whole(key).value_or(missing), least);
  };
  // A stored posx of -20 becomes 0. A sizex of 500 is raised to 640, while a missing sizey becomes
  // 600, not the least value 480.
  return {position("posx"), position("posy"), size("sizex", 1024, 640), size("sizey", 600, 480)};
}

// A stored text wins over the reply, even an empty one; a number under the key is ignored.
std::string defaultSerialText(const Settings& settings, std::string_view versionReply) {
  auto it = settings.find("defaultserial");
  if (it != settings.end()) {
    if (const auto* text = std::get_if<std::string>(&it->second)) {
      // At most the prompt's limit, counted in characters, never cutting one apart.
      std::size_t chars = 0, end = 0;
      while (end < text->size() && chars < kDefaultSerialMaxLength) {
        // Takes one lead byte, then its continuation bytes, which have the form 10xxxxxx and give
        // 0x80 under the mask 0xC0. The three bytes c2 b0 43, a degree sign and C, count as two
        // characters.
        ++end;
        while (end < text->size() && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) ++end;
        ++chars;
      }
      return text->substr(0, end);
    }
  }
  // Takes the first word of the reply: " QX4 1.2" gives "QX4 Device". A blank reply leaves the
  // word empty and gives " Device".
  std::size_t start = versionReply.find_first_not_of(" \t\r\n");
  std::string_view word;
  if (start != std::string_view::npos) {
    std::size_t stop = versionReply.find_first_of(" \t\r\n", start);
    word = versionReply.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
  }
  return fmt::format("{} Device", word);
}

// --- labels

const std::vector<std::pair<std::string, std::string>>& localeMapping() {
  static std::once_flag once;
  static std::vector<std::pair<std::string, std::string>>* table = nullptr;
  // call_once lets several threads ask first at the same time. The table is never freed, so the
  // reference stays valid even while statics are destroyed at exit; a later change of language
  // does not rebuild it.
  std::call_once(once, [] { table = new std::vector<std::pair<std::string, std::string>>(buildLabels()); });
  return *table;
}

// Goes from English to the shown label, taking the first match in table order. A text that is not
// in the table comes back unchanged.
std::string encodeString(std::string_view text) {
  for (const auto& [shown, english] : localeMapping())
    if (english == text) return shown;
  return std::string(text);
}

// The way back, from shown label to English. buildLabels keeps each shown label once, so at most
// one entry matches; unknown text comes back unchanged.
std::string decodeString(std::string_view text) {
  for (const auto& [shown, english] : localeMapping())
    if (shown == text) return english;
  return std::string(text);
}

}  // namespace vellkit

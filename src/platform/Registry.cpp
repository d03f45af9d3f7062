/*
 * Answers registry-style reads and writes from two sources: the locale's date and time formats for
 * the international key, and an ini file per hive for the rest. File access opens a fresh
 * wxFileConfig on each call, so no values are cached between calls. Locale formats are translated
 * from strftime to Windows patterns and cannot be written. The process-wide instance sits in a
 * replaceable slot, where a MapRegistry can take its place.
 */
#include "platform/Registry.h"

#include <langinfo.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include <wx/fileconf.h>
#include <wx/log.h>

#include "toolkit/util/Replaceable.h"

namespace vellkit::platform {
namespace {

// The hive files: HKEY_CURRENT_USER in the user's configuration folder, and
// HKEY_LOCAL_MACHINE a system file that the program only reads.
std::string hiveFile(Hive hive) {
  if (hive == Hive::LocalMachine) return "/etc/Quillmont/registry.ini";
  std::string base;
  // A variable counts only when it holds an absolute path. With neither usable the result is
  // empty, which readString turns into no value and writeString into false.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h == '/')
    base = std::string(h) + "/.config";
  else
    return {};
  return base + "/Quillmont/registry.ini";
}

// A key path "Software\\Quillmont\\Logvane3" is the group "/Software/Quillmont/Logvane3".
wxString entryPath(std::string_view keyPath, std::string_view valueName) {
  // The leading slash makes the path absolute for wxFileConfig, and what follows the last slash is
  // the entry name. Backslashes are converted in the key path alone.
  std::string group(keyPath);
  for (char& c : group)
    if (c == '\\') c = '/';
  return wxString::FromUTF8("/" + group + "/" + std::string(valueName));
}

// Linux has no registry. The user's regional formats are answered from the process
// locale's LC_TIME data; every other value lives in the hive's wxFileConfig file.
class SystemRegistry : public Registry {
 public:
  std::optional<std::string> readString(Hive hive, std::string_view keyPath,
                                        std::string_view valueName) override {
    if (hive == Hive::CurrentUser && keyPath == kInternationalKey) {
      // nl_langinfo follows the locale chosen with setlocale; in the C locale %m/%d/%y gives
      // MM/dd/yy.
      if (valueName == "sShortDate") return windowsPatternOfStrftime(::nl_langinfo(D_FMT));
      if (valueName == "sTimeFormat") return windowsPatternOfStrftime(::nl_langinfo(T_FMT));
      if (valueName == "sShortTime") return shortTime(windowsPatternOfStrftime(::nl_langinfo(T_FMT)));
      // Other names under this key are not looked up in the file, matching writeString, which
      // refuses to store them.
      return std::nullopt;
    }
    std::string file = hiveFile(hive);
    // With an error_code, exists reports a path it cannot examine as false instead of throwing.
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) return std::nullopt;
    // Silences wx's own log messages. Declared before config, it is destroyed after it and so
    // covers the config's destructor too.
    wxLogNull quiet;
    wxFileConfig config(wxEmptyString, wxEmptyString, wxString::FromUTF8(file), wxEmptyString,
                        wxCONFIG_USE_LOCAL_FILE);
    wxString value;
    if (!config.Read(entryPath(keyPath, valueName), &value)) return std::nullopt;
    return std::string(value.utf8_str());
  }
  bool writeString(Hive hive, std::string_view keyPath, std::string_view valueName,
                   std::string_view value) override {
    // The machine hive is read-only here, and the regional formats belong to the locale, not to a
    // file.
    if (hive != Hive::CurrentUser || keyPath == kInternationalKey) return false;
    std::string file = hiveFile(hive);
    if (file.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    if (ec) return false;
    wxLogNull quiet;
    wxFileConfig config(wxEmptyString, wxEmptyString, wxString::FromUTF8(file), wxEmptyString,
                        wxCONFIG_USE_LOCAL_FILE);
    // With this mask a newly created file gives no permissions to group or others.
    config.SetUmask(0077);
    // Write changes only the copy in memory. Flush puts it on disk, and calling it here lets a
    // failed save be returned as false instead of going unnoticed in the destructor.
    return config.Write(entryPath(keyPath, valueName), wxString::FromUTF8(std::string(value))) &&
           config.Flush();
  }

 private:
  // The short time is the time pattern without its seconds field.
  static std::string shortTime(std::string pattern) {
    // In "HH:mm:ss" the seconds start at 6; from steps back over the colon to 5 and to is 8, which
    // leaves "HH:mm". "hh:mm:ss tt" becomes "hh:mm tt".
    const std::size_t s = pattern.find("ss");
    if (s == std::string::npos) return pattern;
    std::size_t from = s, to = s + 2;
    if (from > 0 && !std::isalpha(static_cast<unsigned char>(pattern[from - 1]))) --from;  // its separator
    while (to < pattern.size() && pattern[to] == 's') ++to;
    pattern.erase(from, to - from);
    return pattern;
  }
};

ReplaceableService<Registry>& installed() {
  static ReplaceableService<Registry> r([]() -> std::unique_ptr<Registry> { return std::make_unique<SystemRegistry>(); });
  return r;
}

}  // namespace

std::optional<std::string> MapRegistry::readString(Hive hive, std::string_view keyPath,
                                                   std::string_view valueName) {
  auto it = values_.find(Key{hive, std::string(keyPath), std::string(valueName)});
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool MapRegistry::writeString(Hive hive, std::string_view keyPath, std::string_view valueName,
                              std::string_view value) {
  values_[Key{hive, std::string(keyPath), std::string(valueName)}] = std::string(value);
  return true;
}

Registry& registry() { return installed().get(); }

void setRegistryForTest(std::unique_ptr<Registry> replacement) { installed().set(std::move(replacement)); }

std::string windowsPatternOfStrftime(std::string_view format) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Literal characters are copied as they stand, and so is a lone percent sign at the very end,
    // which has no letter after it.
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    // Modifiers leave no trace in the result: %-d and %d both give "dd". Skipping stops at the
    // last character, so a format ending in %E adds nothing for it.
    char spec = format[++i];
    // glibc's modifiers (%Ey, %Od, %-d) change only the digits' form.
    while ((spec == 'E' || spec == 'O' || spec == '-' || spec == '_' || spec == '0') && i + 1 < format.size())
      spec = format[++i];
    switch (spec) {
      case 'd': out += "dd"; break;
      case 'e': out += "d"; break;
      case 'm': out += "MM"; break;
      case 'b':
      case 'h': out += "MMM"; break;
      case 'B': out += "MMMM"; break;
      case 'Y': out += "yyyy"; break;
      case 'y': out += "yy"; break;
      case 'a': out += "ddd"; break;
      case 'A': out += "dddd"; break;
      case 'D': out += "MM/dd/yy"; break;
      case 'F': out += "yyyy-MM-dd"; break;
      case 'H': out += "HH"; break;
      case 'k': out += "H"; break;
      case 'I': out += "hh"; break;
      case 'l': out += "h"; break;
      case 'M': out += "mm"; break;
      case 'S': out += "ss"; break;
      case 'p':
      case 'P': out += "tt"; break;
      case 'T': out += "HH:mm:ss"; break;
      case 'R': out += "HH:mm"; break;
      case 'r': out += "hh:mm:ss tt"; break;
      case '%': out += '%'; break;
      default: break;  // a field Windows patterns have no letter for is left out
    }
  }
  return out;
}

}  // namespace vellkit::platform

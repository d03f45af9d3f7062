/*
 * Translates the user's Windows date and time patterns from the registry into strftime-style
 * formats or spreadsheet notation. GetLocaleWindowsFmt_DayTime sends the date through
 * shortDateToNative and, for English, the time through ttAsAmPm and excelToNative. getLocaleFormat
 * joins the two patterns and changes only the AM/PM mark. A missing value makes the first throw,
 * while the second prints a message and returns a default.
 */
#include "toolkit/locale/RegionalFormats.h"

#include <fmt/format.h>

#include "platform/Registry.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

// Requires at <= s.size(), since substr throws beyond that; a prefix cut off by the end of s
// compares unequal.
bool startsWith(std::string_view s, std::size_t at, std::string_view prefix) {
  return s.substr(at, prefix.size()) == prefix;
}

std::size_t runLength(std::string_view s, std::size_t at) {
  std::size_t n = 0;
  while (at + n < s.size() && s[at + n] == s[at]) ++n;
  return n;
}

/// A Windows time pattern with its "tt" (AM/PM designator) in spreadsheet notation.
std::string ttAsAmPm(std::string_view time) {
  std::string pattern;
  for (std::size_t i = 0; i < time.size(); ++i) {
    if (startsWith(time, i, "tt")) {
      pattern += "AM/PM";
      // Skips the second "t"; the loop steps over the first. "h:mm tt" becomes "h:mm AM/PM".
      ++i;
    } else {
      pattern += time[i];
    }
  }
  return pattern;
}

}  // namespace

// Longer fields are tested before shorter ones, because "mmm" is a month and "mm" minutes:
// "dd-mmm-yyyy hh:mm" gives "%d-%b-%Y %H:%M". "AM/PM" comes first, or its "M" would be read as a
// month.
std::string excelToNative(std::string_view pattern) {
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (startsWith(pattern, i, "AM/PM")) {
      out += "%p";
      i += 5;
    } else if (c == 'd') {
      out += "%d";
      i += startsWith(pattern, i, "dd") ? 2 : 1;
    } else if (startsWith(pattern, i, "mmmm")) {
      out += "%b";
      i += 4;
    } else if (startsWith(pattern, i, "mmm")) {
      out += "%b";
      i += 3;
    } else if (c == 'M') {
      out += "%b";  // "M" to "MMMM" are one month field: "MM" must not show the month twice
      i += runLength(pattern, i);
    } else if (startsWith(pattern, i, "yy")) {
      out += "%Y";
      i += startsWith(pattern, i, "yyyy") ? 4 : startsWith(pattern, i, "yyy") ? 3 : 2;
    } else if (c == 'H' || c == 'h') {
      out += "%H";
      i += runLength(pattern, i) >= 2 ? 2 : 1;
    } else if (startsWith(pattern, i, "mm")) {
      out += "%M";
      i += 2;
    } else if (startsWith(pattern, i, "ss")) {
      out += "%S";
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  // Done after the loop, as the AM/PM mark usually follows the hour: "h:mm AM/PM" is first "%H:%M
  // %p", then "%I:%M %p".
  if (out.find("%p") != std::string::npos)
    for (std::size_t at = out.find("%H"); at != std::string::npos; at = out.find("%H", at + 2)) out[at + 1] = 'I';
  return out;
}

// Works on runs of one repeated character, so a field's length picks its form: "dd.MM.yyyy" gives
// "%d.%b.%Y", and "d/M/yy" gives "%d/%b/%y".
std::string shortDateToNative(std::string_view sShortDate) {
  std::string out;
  std::size_t i = 0;
  while (i < sShortDate.size()) {
    const char c = sShortDate[i];
    const std::size_t n = runLength(sShortDate, i);
    if (c == 'M') {
      out += "%b";  // every month field shows as its abbreviation
    } else if (c == 'd') {
      out += n <= 2 ? "%d" : n == 3 ? "%a" : "%A";  // "ddd"/"dddd" are weekday names
    } else if (c == 'y') {
      out += n <= 2 ? "%y" : "%Y";
    } else {
      out.append(n, c);
    }
    i += n;
  }
  return out;
}

std::pair<std::string, std::string> GetLocaleWindowsFmt_DayTime() {
  using platform::Hive;
  platform::Registry& reg = platform::registry();
  const auto shortDate = reg.readString(Hive::CurrentUser, platform::kInternationalKey, "sShortDate");
  if (!shortDate)
    throw VellError(fmt::format("the regional value sShortDate of HKEY_CURRENT_USER\\{} cannot be read",
                                platform::kInternationalKey));
  std::string dateFormat = shortDateToNative(*shortDate);
  // Other languages get the 24-hour clock whatever the registry holds, so a missing time value
  // cannot fail them.
  if (vellLocale().getLanguageCode() != "en") return {dateFormat, "%H:%M"};
  auto time = reg.readString(Hive::CurrentUser, platform::kInternationalKey, "sShortTime");
  // sTimeFormat, the long time pattern, serves only when sShortTime cannot be read.
  if (!time) time = reg.readString(Hive::CurrentUser, platform::kInternationalKey, "sTimeFormat");
  if (!time)
    throw VellError(fmt::format("the regional time format of HKEY_CURRENT_USER\\{} cannot be read",
                                platform::kInternationalKey));
  return {dateFormat, excelToNative(ttAsAmPm(*time))};
}

std::string getLocaleFormat() {
  using platform::Hive;
  platform::Registry& reg = platform::registry();
  const auto shortDate = reg.readString(Hive::CurrentUser, platform::kInternationalKey, "sShortDate");
  const auto time = reg.readString(Hive::CurrentUser, platform::kInternationalKey, "sTimeFormat");
  // Both values are needed for the joined pattern; when both are missing, the message names
  // sShortDate.
  if (!shortDate || !time) {
    printItems({"An error occurred while attempting to retrieve localization information:",
                fmt::format("the regional value {} of HKEY_CURRENT_USER\\{} cannot be read",
                            shortDate ? "sTimeFormat" : "sShortDate", platform::kInternationalKey)});
    return default_num_format_str;
  }
  return *shortDate + " " + ttAsAmPm(*time);
}

}  // namespace vellkit

#pragma once
// The user's regional date and time formats, turned from Windows pattern letters
// into strftime notation for the time base's regional text.
#include <string>
#include <string_view>
#include <utility>

namespace vellkit {

/// A Windows or spreadsheet date-and-time pattern in strftime notation, read in one
/// left-to-right pass: "AM/PM" gives %p; "dd" or "d" %d; "mmmm", "mmm", "MMM", "M"
/// %b; "yyyy", "yyy", "yy" %Y; "H", "HH", "h", "hh" %H; "mm" %M; "ss" %S; with %p
/// present every %H becomes %I. "h:mm:ss AM/PM" gives "%I:%M:%S %p".
std::string excelToNative(std::string_view pattern);

/// The date part of a Windows short-date pattern: the month always as its
/// abbreviation ("M/d/yyyy" gives "%b/%d/%Y").
std::string shortDateToNative(std::string_view sShortDate);

/// (date format, time format) from the user's regional settings ("sShortDate";
/// "sShortTime", else "sTimeFormat"). The time is "%H:%M" unless the language code
/// is "en". Throws VellError when a needed value cannot be read.
std::pair<std::string, std::string> GetLocaleWindowsFmt_DayTime();

/// Spreadsheet date-time number format used when the regional one cannot be read.
inline constexpr const char* default_num_format_str = "d MMM yyy H:mm:ss AM/PM";

/// The spreadsheet number format of the user's regional short date and time: the
/// short date, a space and the time format with "tt" written "AM/PM". When the
/// values cannot be read the failure is logged and default_num_format_str is given.
std::string getLocaleFormat();

}  // namespace vellkit

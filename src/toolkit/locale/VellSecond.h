#pragma once
// The one time base of the system: whole seconds since 2000-01-01 00:00:00 of the
// local wall clock, with no zone and no daylight saving. A value shows the same
// wall-clock reading on every machine: conversions out of the base read the value
// as if it were UTC, so zone rules never enter.
//
// Texts are formatted and parsed by our own code with the month, weekday and
// AM/PM names of the program's language tables, so they are UTF-8 and identical
// under any TZ and any process locale.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <wx/datetime.h>

#include "toolkit/locale/CalendarNames.h"

namespace vellkit::vellsecond {

/// Unix seconds of 2000-01-01 00:00:00 subtracted from those of 1970-01-01, read as UTC.
inline constexpr std::int64_t DeltaEpoch = -946684800;

/// Wall-clock fields of a time (month 1-12). weekday (0 = Sunday) and yearDay
/// (1-366) are filled by conversions out of the base and ignored going in.
struct BrokenDownTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 6;
  int yearDay = 1;
  bool operator==(const BrokenDownTime&) const = default;
};

/// 2000-01-01 00:00:00.
const BrokenDownTime& VellEpoch();
/// 1970-01-01 00:00:00.
const BrokenDownTime& UnixEpoch();

/// The time-base value of the wall clock now (read through the program's clock).
std::int64_t getVellSec();
/// The time-base value of wall-clock fields. Fields out of range carry over as
/// calendar arithmetic does (second 60 is the next minute, day 32 the next month).
std::int64_t getVellSec(const BrokenDownTime& input);

/// Pseudo-Unix value (value + 946,684,800). A negative value prints
/// "Warning: corrupted time data: <value>" and counts as 0.
std::int64_t getUnixSec(std::int64_t VellSec);

/// The wall-clock fields of a value (negative values as for getUnixSec).
BrokenDownTime vellToDatetime(std::int64_t velltime);

/// Calendar-widget date-time of the value's date and time. wxDateTime works in
/// local time, so a wall time inside a spring-forward gap is moved by the zone rules.
wxDateTime vellToWxDateTime(std::int64_t vellsecond);
/// Value of 00:00:00 of the widget's date; 0 for a date-time that is not valid.
std::int64_t wxdtToVell(const wxDateTime& wxdt);
/// Deprecated: prints a warning, then gives the value's date at 00:00:00, or a
/// date-time that is not valid for 0.
wxDateTime vellToWxdt(std::int64_t velltime);

/// Value of a spreadsheet serial date-time in date system 0 (1900) or 1 (1904).
/// Throws FormatError for a serial outside the system's range.
std::int64_t XLSToVell(double xlsTS, int datemode = 0);
/// Value of a spreadsheet date cell that a reader gave as ISO text, its date system
/// already applied: "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD" (midnight). Throws
/// FormatError for any other text.
std::int64_t XLSToVell(std::string_view isoText);

/// Parses wall-clock text by a strftime-style format. Throws FormatError when the
/// text does not match or text is left over. One or two digits for day, month,
/// hour, minute and second; four for %Y; month names in any letter case; a blank
/// in the format matches one or more white-space characters; impossible dates
/// (Feb 30) are refused.
std::int64_t parseVellTimeStr(std::string_view velltimestr,
                              std::string_view formatstring = "%Y-%b-%d %H:%M:%S");
/// parseVellTimeStr for texts written in any program language: the names of
/// English are tried first, then those of each language in the language table;
/// the first that reads the whole text gives the value. Throws English's
/// FormatError when none does.
std::int64_t parseVellTimeStrAnyLanguage(std::string_view velltimestr,
                                         std::string_view formatstring = "%Y-%b-%d %H:%M:%S");
/// A data logger's clock reply ("Date\Time: 2011-7-15 9:36:59 -28"): its second and
/// third words read with "%Y-%m-%d %H:%M:%S".
std::int64_t parseVellTimeStrRV30(std::string_view velltimestr);
/// "%Y-%m-%dT%H:%M:%S", the creation time in model files.
std::int64_t parseWithT(std::string_view datetimestr);

/// Formats wall-clock fields by a strftime-style format with the current language's
/// names. Specifiers it does not know are copied as they stand.
std::string formatBrokenDown(const BrokenDownTime& t, std::string_view format);
/// The same with the names of a given language (exchanged texts use English ones).
std::string formatBrokenDown(const BrokenDownTime& t, std::string_view format, const CalendarNames& names);

/// The pair (date text, time text); note the time format comes first.
std::pair<std::string, std::string> vellToAsciiVell(std::int64_t VellSec,
                                                    std::string_view timeFormat = "%H:%M:%S",
                                                    std::string_view dateFormat = "%Y-%b-%d");
/// "%d/%b/%Y %H:%M".
std::string vellToAscii(std::int64_t VellSec);
/// "%d/%b/%Y %I:%M %p".
std::string vellToAsciiUgly(std::int64_t VellSec);
/// "%d %b %Y %I:%M %p" when the language code is "en", else vellToAsciiClean24.
std::string vellToAsciiClean(std::int64_t VellSec);
/// The Japanese form for the code "jpn", else "%d %b %Y %H:%M".
std::string vellToAsciiClean24(std::int64_t VellSec);
/// "2011年7月15日 09:36".
std::string vellToAsciiCleanJPN(std::int64_t VellSec);
/// "%d%b%Y-%H%M", for stamps in file names.
std::string vellToAsciiClean24Filename(std::int64_t VellSec);
/// "%d/%b/%Y %H:%M".
std::string vellToAsciiClean24DT(std::int64_t VellSec);
/// The regional date and time formats (WIN_DATE_TIME_FMT) joined by one blank.
std::string vellToAsciiWinRegional(std::int64_t VellSec);
/// The date alone, default "%d-%b-%Y".
std::string vellToDate(std::int64_t VellSec, std::string_view date_format = "%d-%b-%Y");

/// The regional (date format, time format) pair; ("%d/%b/%Y", "%I:%M %p") until
/// loadWinDateTimeFmt has run or when the regional settings cannot be read.
std::pair<std::string, std::string> WIN_DATE_TIME_FMT();
/// Reads the regional pair once, after the language is set up; a failure leaves the
/// fallback pair. Tests call it again after changing the regional values.
void loadWinDateTimeFmt();

}  // namespace vellkit::vellsecond

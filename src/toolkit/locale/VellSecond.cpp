/*
 * Turns the time base's seconds into calendar fields, widget dates and text, and back again, with
 * its own calendar arithmetic in place of the C library's. Values coming in end in fieldsAsUtc
 * plus DeltaEpoch, except spreadsheet serials, which build the sum from a day count. Values going
 * out pass through getUnixSec and fieldsOfUnix, and the text forms then go to formatBrokenDown.
 * Parsing and formatting share expandFormat and take their month, weekday and AM/PM names from
 * CalendarNames tables. The state kept between calls is the regional format pair, which
 * loadWinDateTimeFmt replaces, and two constant epoch objects.
 */
#include "toolkit/locale/VellSecond.h"

#include <time.h>

#include <cmath>
#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "toolkit/locale/CalendarNames.h"
#include "toolkit/locale/RegionalFormats.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit::vellsecond {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // January and February count as months of the year before, so the year starts in March and the
  // leap day falls at its end. For 2000-01-01, y becomes 1999 and the month index below becomes
  // 10.
  y -= m <= 2;
  // An era is 400 years or 146097 days, after which the calendar repeats. Subtracting 399 first
  // makes the division round down for negative years, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // The expression with 153 gives the days before a month counted from March, without a table:
  // index 10 (January) gives 1532 / 5 = 306.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2000-01-01 this is 4 * 146097
  // + 146037 - 719468 = 10957, and 10957 * 86400 is exactly -DeltaEpoch.
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of daysFromCivil, by the same March-based eras: 10957 gives back 2000-01-01. The two
// must use the same offsets, or a date would not survive the round trip.
CivilDate civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out the leap days before the division by 365, so the last day of a leap
  // year is not counted as part of the next year. Day 146037 of an era gives 145940 / 365 = 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the civil year they belong to, undoing the shift made in
  // daysFromCivil.
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table unchecked; parseFields has limited it
// before calling.
int daysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Rounds towards minus infinity where C++ division rounds towards zero. One second before 1970
// must fall on day -1 at second 86399, not on day 0 at second -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Seconds since 1970-01-01 of wall-clock fields read as UTC (timegm arithmetic);
// months and days out of range carry over.
std::int64_t fieldsAsUtc(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                         std::int64_t minute, std::int64_t second) {
  // Only the month has to be brought into range by hand, because daysFromCivil needs 1 to 12.
  // Month 13 becomes January of the next year, and month 0 becomes December of the year before.
  const std::int64_t m0 = month - 1;
  year += floorDiv(m0, 12);
  const int m = static_cast<int>(m0 - floorDiv(m0, 12) * 12) + 1;
  // Counting from the first of the month lets the day run over by plain addition: January 32 is 31
  // days after January 1, which is February 1. Hours, minutes and seconds carry over the same way
  // in the sum below.
  const std::int64_t days = daysFromCivil(year, m, 1) + day - 1;
  return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

BrokenDownTime fieldsOfUnix(std::int64_t unixSeconds) {
  const std::int64_t days = floorDiv(unixSeconds, kSecondsPerDay);
  const std::int64_t secs = unixSeconds - days * kSecondsPerDay;
  const CivilDate c = civilFromDays(days);
  BrokenDownTime t;
  t.year = static_cast<int>(c.year);
  t.month = c.month;
  t.day = c.day;
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  // The second modulo keeps days before 1970 within 0 to 6: day -1 gives 3, a Wednesday.
  t.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  t.yearDay = static_cast<int>(days - daysFromCivil(c.year, 1, 1) + 1);
  return t;
}

// The width counts digits only and the sign comes before the padding, so -5 at width 2 gives
// "-05".
void appendNumber(std::string& out, std::int64_t value, int width, char pad = '0') {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += pad;
  out += digits;
}

// ---- parsing ----------------------------------------------------------------

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one UTF-8 code point at `pos`; a byte that starts no valid sequence reads as itself.
char32_t readCodePoint(std::string_view s, std::size_t& pos) {
  const unsigned char c = static_cast<unsigned char>(s[pos]);
  // The lead byte tells how many continuation bytes follow: 0 for ASCII, 1 to 3 for longer
  // sequences, and -1 for a byte that cannot start one. A sequence cut off by the end of the text
  // is read as a single byte, so the loop below stays inside the view.
  const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (extra <= 0 || pos + static_cast<std::size_t>(extra) >= s.size()) {
    ++pos;
    return c;
  }
  // The mask keeps the payload bits of the lead byte, and each continuation byte adds six more.
  // Bytes C5 9F give 5, then 5 * 64 + 31 = 0x15F, the letter ş.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(k)]);
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return cp;
}

// Letter-case folding for the letters of the program's languages: ASCII, Latin-1
// and Latin Extended-A (ş/Ş, ğ/Ğ, ı/İ). Locale-free, so a Turkish process locale
// does not change how "I" matches.
char32_t foldCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // This test must come before the range below, which would turn 0x130 into 0x131 instead of 'i'.
  // Dotted and dotless forms thus all compare equal to a plain "I" or "i".
  if (c == 0x130 || c == 0x131) return 'i';
  // In these ranges the capital is even and its small letter is the next odd number, so setting
  // the lowest bit folds both. From 0x139 to 0x148 the parity is the other way round, hence the
  // separate line.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  return c;
}

// Length in bytes of `name` matched at the start of `text`, ignoring letter case.
std::optional<std::size_t> matchFolded(std::string_view text, std::string_view name) {
  std::size_t ti = 0, ni = 0;
  while (ni < name.size()) {
    if (ti >= text.size()) return std::nullopt;
    if (foldCase(readCodePoint(text, ti)) != foldCase(readCodePoint(name, ni))) return std::nullopt;
  }
  // The length is measured in the text and can differ from the name's: a one-byte "I" matches a
  // two-byte "ı". Callers advance by this value, not by the size of the name.
  return ti;
}

// Index of the longest name matched at the start of `text`.
template <std::size_t N>
std::optional<std::pair<int, std::size_t>> matchName(std::string_view text,
                                                     std::initializer_list<const std::array<std::string, N>*> lists) {
  // Taking the longest match makes "March" use up the full name instead of stopping at "Mar" and
  // leaving "ch" unread. On equal lengths the earlier entry stays. The index means the same month
  // or day in each list, so the caller need not know which list matched.
  std::optional<std::pair<int, std::size_t>> best;
  for (const auto* list : lists)
    for (std::size_t i = 0; i < N; ++i)
      if (auto len = matchFolded(text, (*list)[i]); len && (!best || *len > best->second))
        best = std::pair<int, std::size_t>(static_cast<int>(i), *len);
  return best;
}

// Replaces the compound specifiers by their parts, so the parser and the formatter need no cases
// for them. Other pairs are copied two characters at a time, which keeps "%%T" a percent sign
// followed by a plain T. A lone % at the end is copied too.
std::string expandFormat(std::string_view format) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    const char spec = format[++i];
    switch (spec) {
      case 'T': out += "%H:%M:%S"; break;
      case 'R': out += "%H:%M"; break;
      case 'D': out += "%m/%d/%y"; break;
      case 'F': out += "%Y-%m-%d"; break;
      default: out += '%'; out += spec;
    }
  }
  return out;
}

// Being noreturn matters to the callers: parseFields dereferences its optional matches directly
// after calling this for an empty one.
[[noreturn]] void noMatch(std::string_view text, std::string_view format) {
  throw FormatError(fmt::format("time data \"{}\" does not match format \"{}\"", text, format));
}

// Fields that the format does not mention keep these defaults, so a time without a date lands on
// 1900-01-01. The value -1 marks a 12-hour clock or AM/PM part that was not read.
struct ParsedFields {
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int hour12 = -1;
  int ampm = -1;  // 0 before noon, 1 after
};

// Walks the format with fi and the text with ti, and throws FormatError at the first mismatch.
// Names are looked up in the given table and then in English, so English texts parse under another
// language as well.
ParsedFields parseFields(std::string_view text, std::string_view originalFormat, const CalendarNames& names) {
  const std::string format = expandFormat(originalFormat);
  const CalendarNames& english = calendarNames("en");
  ParsedFields f;
  std::size_t ti = 0;

  // Takes digits greedily up to maxDigits, then checks their count and the range. With "%m%d" the
  // text "115" therefore reads as month 11, day 5. The small digit limits also keep value from
  // overflowing.
  auto number = [&](int minDigits, int maxDigits, int lo, int hi) {
    int digits = 0, value = 0;
    while (digits < maxDigits && ti < text.size() && isDigit(text[ti])) {
      value = value * 10 + (text[ti++] - '0');
      ++digits;
    }
    if (digits < minDigits || value < lo || value > hi) noMatch(text, originalFormat);
    return value;
  };

  for (std::size_t fi = 0; fi < format.size(); ++fi) {
    const char fc = format[fi];
    if (isSpace(fc) || (fc == '%' && fi + 1 < format.size() && (format[fi + 1] == 'n' || format[fi + 1] == 't'))) {
      // A run of white space in the format matches one run (at least one character) in the text.
      while (fi + 1 < format.size() &&
             (isSpace(format[fi + 1]) || (format[fi] == '%' && (format[fi + 1] == 'n' || format[fi + 1] == 't')))) {
        ++fi;
        if (format[fi] == 'n' || format[fi] == 't') continue;
      }
      if (ti >= text.size() || !isSpace(text[ti])) noMatch(text, originalFormat);
      while (ti < text.size() && isSpace(text[ti])) ++ti;
      continue;
    }
    if (fc != '%') {
      // Other characters must match byte for byte, including letter case, unlike the names.
      if (ti >= text.size() || text[ti] != fc) noMatch(text, originalFormat);
      ++ti;
      continue;
    }
    if (++fi >= format.size()) throw FormatError(fmt::format("stray % in format \"{}\"", originalFormat));
    const std::string_view rest = text.substr(ti);
    switch (format[fi]) {
      case 'Y': f.year = number(4, 4, 1, 9999); break;
      case 'y': {
        const int yy = number(1, 2, 0, 99);
        // Two-digit years cover 1969 to 2068: 68 gives 2068 and 69 gives 1969.
        f.year = yy < 69 ? 2000 + yy : 1900 + yy;
        break;
      }
      case 'm': f.month = number(1, 2, 1, 12); break;
      case 'd':
      case 'e': f.day = number(1, 2, 1, 31); break;
      case 'H': f.hour = number(1, 2, 0, 23); break;
      case 'I': f.hour12 = number(1, 2, 1, 12); break;
      case 'M': f.minute = number(1, 2, 0, 59); break;
      case 'S': f.second = number(1, 2, 0, 59); break;
      case 'b':
      case 'B':
      case 'h': {
        auto m = matchName<12>(rest, {&names.monthAbbrev, &names.monthFull});
        if (!m) m = matchName<12>(rest, {&english.monthAbbrev, &english.monthFull});
        if (!m) noMatch(text, originalFormat);
        f.month = m->first + 1;
        ti += m->second;
        break;
      }
      case 'a':
      case 'A': {
        auto d = matchName<7>(rest, {&names.dayAbbrev, &names.dayFull});
        if (!d) d = matchName<7>(rest, {&english.dayAbbrev, &english.dayFull});
        if (!d) noMatch(text, originalFormat);
        ti += d->second;  // the weekday takes no part in the value
        break;
      }
      case 'p': {
        std::optional<std::size_t> best;
        // English is asked only when neither marker of the given language matches. Within one
        // table the longer marker wins, which matters when one is the beginning of the other.
        for (const CalendarNames* n : {&names, &english}) {
          for (int k = 0; k < 2; ++k) {
            auto len = matchFolded(rest, k == 0 ? n->am : n->pm);
            if (len && (!best || *len > *best)) {
              best = len;
              f.ampm = k;
            }
          }
          if (best) break;
        }
        if (!best) noMatch(text, originalFormat);
        ti += *best;
        break;
      }
      case '%':
        if (ti >= text.size() || text[ti] != '%') noMatch(text, originalFormat);
        ++ti;
        break;
      default:
        throw FormatError(fmt::format("unsupported directive %{} in format \"{}\"", format[fi], originalFormat));
    }
  }
  if (ti < text.size()) throw FormatError(fmt::format("unconverted data remains: {}", text.substr(ti)));
  // Combined only after the whole format is read, because the AM/PM marker may stand before the
  // hour. 12 AM gives 0, 12 PM gives 12 and 7 PM gives 19; without a marker the hour counts as
  // before noon. A 12-hour value replaces one read by %H.
  if (f.hour12 >= 0) f.hour = f.hour12 % 12 + (f.ampm == 1 ? 12 : 0);
  // The day can be checked only once month and year are known, whatever their order in the format.
  // Without a year the default 1900 applies, which is not a leap year, so February 29 is refused.
  if (f.day > daysInMonth(f.year, f.month))
    throw FormatError(fmt::format("day is out of range for month in \"{}\"", text));
  return f;
}

// ---- regional pair ------------------------------------------------------------

Replaceable<std::pair<std::string, std::string>>& regionalPair() {
  static Replaceable<std::pair<std::string, std::string>> pair{{"%d/%b/%Y", "%I:%M %p"}};
  return pair;
}

}  // namespace

const BrokenDownTime& VellEpoch() {
  static const BrokenDownTime t = fieldsOfUnix(-DeltaEpoch);
  return t;
}

const BrokenDownTime& UnixEpoch() {
  static const BrokenDownTime t = fieldsOfUnix(0);
  return t;
}

// The local fields are read back as if they were UTC, which puts the zone offset into the value
// itself. Where daylight saving applies, values repeat for an hour when the clocks go back, so
// they do not always grow with elapsed time.
std::int64_t getVellSec() {
  const time_t now = static_cast<time_t>(clockUnixSeconds());
  struct tm local{};
  if (::localtime_r(&now, &local) == nullptr) throw VellError("the local time cannot be read");
  return fieldsAsUtc(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec) +
         DeltaEpoch;
}

std::int64_t getVellSec(const BrokenDownTime& input) {
  return fieldsAsUtc(input.year, input.month, input.day, input.hour, input.minute, input.second) + DeltaEpoch;
}

// Times before 2000 can be computed going in but do not come back out: 1999-12-31 23:59:59 has the
// value -1, which is shown as 2000-01-01 00:00:00 after the warning.
std::int64_t getUnixSec(std::int64_t VellSec) {
  if (VellSec < 0) {
    print("Warning: corrupted time data: " + std::to_string(VellSec));
    VellSec = 0;
  }
  return VellSec - DeltaEpoch;
}

BrokenDownTime vellToDatetime(std::int64_t velltime) { return fieldsOfUnix(getUnixSec(velltime)); }

wxDateTime vellToWxDateTime(std::int64_t vellsecond) {
  const BrokenDownTime t = vellToDatetime(vellsecond);
  // wxDateTime numbers its months from 0, hence the shift here and the opposite one in wxdtToVell.
  return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(t.day), static_cast<wxDateTime::Month>(t.month - 1),
                    t.year, static_cast<wxDateTime::wxDateTime_t>(t.hour),
                    static_cast<wxDateTime::wxDateTime_t>(t.minute), static_cast<wxDateTime::wxDateTime_t>(t.second));
}

std::int64_t wxdtToVell(const wxDateTime& wxdt) {
  // The result 0 is also the value of 2000-01-01 00:00:00, so a caller that must tell the two
  // apart has to test the date itself. vellToWxdt maps 0 back to an invalid date.
  if (!wxdt.IsValid()) return 0;
  BrokenDownTime t;
  t.year = wxdt.GetYear();
  t.month = static_cast<int>(wxdt.GetMonth()) + 1;
  t.day = wxdt.GetDay();
  return getVellSec(t);
}

wxDateTime vellToWxdt(std::int64_t velltime) {
  print("Warning: vellToWxdt is deprecated; use vellToWxDateTime instead!!!");
  if (velltime == 0) return wxDateTime();
  const BrokenDownTime t = vellToDatetime(velltime);
  return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(t.day), static_cast<wxDateTime::Month>(t.month - 1),
                    t.year);
}

std::int64_t XLSToVell(double xlsTS, int datemode) {
  if (datemode != 0 && datemode != 1)
    throw FormatError(fmt::format("unknown spreadsheet date system {}", datemode));
  // The finiteness test comes first because a NaN would pass the comparisons, and converting it to
  // an integer is undefined.
  if (!std::isfinite(xlsTS) || xlsTS < 1.0)
    throw FormatError(fmt::format("spreadsheet date {} is out of range", numtext::formatReal(xlsTS)));
  // Date system 0 counts a February 29, 1900 that never existed, as serial 60. From serial 61 on,
  // counting from 1899-12-30 gives the right day.
  if (datemode == 0 && xlsTS < 61.0)
    throw FormatError(fmt::format("spreadsheet date {} is before 1900-03-01", numtext::formatReal(xlsTS)));
  // Serials of year 10000 and later are refused below, so the day count fits easily.
  if (xlsTS > 4.0e6) throw FormatError(fmt::format("spreadsheet date {} is out of range", numtext::formatReal(xlsTS)));
  std::int64_t days = static_cast<std::int64_t>(xlsTS);
  // The fraction is a binary approximation of the time of day, so it is rounded to the nearest
  // second instead of cut off. Serial 36526.5 gives day 36526 and 43200 seconds, noon on
  // 2000-01-01.
  std::int64_t seconds = std::llround((xlsTS - static_cast<double>(days)) * 86400.0);
  // Rounding can reach a full day: a fraction of .999999 gives 86400 seconds, which must become
  // midnight of the next day.
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    ++days;
  }
  const std::int64_t base = datemode == 0 ? daysFromCivil(1899, 12, 30) : daysFromCivil(1904, 1, 1);
  const CivilDate date = civilFromDays(base + days);
  // Checked after the carry, since rounding up may move the last moment of 9999 into the year
  // 10000.
  if (date.year >= 10000) throw FormatError(fmt::format("spreadsheet date {} is out of range", numtext::formatReal(xlsTS)));
  return (base + days) * kSecondsPerDay + seconds + DeltaEpoch;
}

std::int64_t XLSToVell(std::string_view isoText) {
  // Only digits, so the names of no language take part.
  const CalendarNames& english = calendarNames("en");
  // The longer form is tried first and any mismatch leads to the date-only form. When both fail,
  // the caller gets the error of the second attempt.
  try {
    const ParsedFields f = parseFields(isoText, "%Y-%m-%d %H:%M:%S", english);
    return fieldsAsUtc(f.year, f.month, f.day, f.hour, f.minute, f.second) + DeltaEpoch;
  } catch (const FormatError&) {
    const ParsedFields f = parseFields(isoText, "%Y-%m-%d", english);
    return fieldsAsUtc(f.year, f.month, f.day, 0, 0, 0) + DeltaEpoch;
  }
}

std::int64_t parseVellTimeStr(std::string_view velltimestr, std::string_view formatstring) {
  const ParsedFields f = parseFields(velltimestr, formatstring, currentCalendarNames());
  return fieldsAsUtc(f.year, f.month, f.day, f.hour, f.minute, f.second) + DeltaEpoch;
}

std::int64_t parseVellTimeStrAnyLanguage(std::string_view velltimestr, std::string_view formatstring) {
  std::optional<FormatError> first;
  // English stands in front so that its error is the first one caught and therefore the one kept.
  // The vector holds addresses, so the tables that calendarNames returns must outlive the loop.
  std::vector<const CalendarNames*> tried{&calendarNames("en")};
  for (const LanguageRow& row : languageTable()) tried.push_back(&calendarNames(row.code));
  for (const CalendarNames* names : tried) {
    try {
      const ParsedFields f = parseFields(velltimestr, formatstring, *names);
      return fieldsAsUtc(f.year, f.month, f.day, f.hour, f.minute, f.second) + DeltaEpoch;
    } catch (const FormatError& e) {
      if (!first) first = e;
    }
  }
  // Reached only when each attempt has thrown; the list has at least the English entry, so first
  // holds a value here.
  throw *first;
}

std::int64_t parseVellTimeStrRV30(std::string_view velltimestr) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < velltimestr.size()) {
    while (i < velltimestr.size() && isSpace(velltimestr[i])) ++i;
    const std::size_t start = i;
    while (i < velltimestr.size() && !isSpace(velltimestr[i])) ++i;
    if (i > start) words.push_back(velltimestr.substr(start, i - start));
  }
  if (words.size() < 3)
    throw FormatError(fmt::format("logger clock reply \"{}\" has no date and time", velltimestr));
  // Rejoining with one blank evens out the spacing of the reply. Words after the third are
  // ignored, such as the "-28" in the header's sample.
  return parseVellTimeStr(std::string(words[1]) + " " + std::string(words[2]), "%Y-%m-%d %H:%M:%S");
}

std::int64_t parseWithT(std::string_view datetimestr) { return parseVellTimeStr(datetimestr, "%Y-%m-%dT%H:%M:%S"); }

std::string formatBrokenDown(const BrokenDownTime& t, std::string_view format) {
  return formatBrokenDown(t, format, currentCalendarNames());
}

// The month must be 1 to 12 and the weekday 0 to 6 when their names are asked for, since both
// index the tables unchecked. Fields filled by hand need a correct weekday and yearDay too, as
// neither is derived from the date here.
std::string formatBrokenDown(const BrokenDownTime& t, std::string_view format, const CalendarNames& names) {
  const std::string expanded = expandFormat(format);
  std::string out;
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    if (expanded[i] != '%' || i + 1 >= expanded.size()) {
      out += expanded[i];
      continue;
    }
    const char spec = expanded[++i];
    switch (spec) {
      case 'Y': appendNumber(out, t.year, 1); break;
      case 'y': appendNumber(out, ((t.year % 100) + 100) % 100, 2); break;
      case 'm': appendNumber(out, t.month, 2); break;
      case 'd': appendNumber(out, t.day, 2); break;
      case 'e': appendNumber(out, t.day, 2, ' '); break;
      case 'H': appendNumber(out, t.hour, 2); break;
      // Hours 0 and 12 both show as 12, and %p tells them apart.
      case 'I': appendNumber(out, t.hour % 12 == 0 ? 12 : t.hour % 12, 2); break;
      case 'M': appendNumber(out, t.minute, 2); break;
      case 'S': appendNumber(out, t.second, 2); break;
      case 'j': appendNumber(out, t.yearDay, 3); break;
      case 'b':
      case 'h': out += names.monthAbbrev[static_cast<std::size_t>(t.month - 1)]; break;
      case 'B': out += names.monthFull[static_cast<std::size_t>(t.month - 1)]; break;
      case 'a': out += names.dayAbbrev[static_cast<std::size_t>(t.weekday)]; break;
      case 'A': out += names.dayFull[static_cast<std::size_t>(t.weekday)]; break;
      case 'p': out += t.hour < 12 ? names.am : names.pm; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '%': out += '%'; break;
      // An unknown specifier is copied here, while parseFields throws on it. The two sets also
      // differ for %j, which can be written but not parsed.
      default:
        out += '%';
        out += spec;
    }
  }
  return out;
}

std::pair<std::string, std::string> vellToAsciiVell(std::int64_t VellSec, std::string_view timeFormat,
                                                    std::string_view dateFormat) {
  // Converting once for both texts makes a negative value print its warning once.
  const BrokenDownTime t = vellToDatetime(VellSec);
  return {formatBrokenDown(t, dateFormat), formatBrokenDown(t, timeFormat)};
}

std::string vellToAscii(std::int64_t VellSec) { return formatBrokenDown(vellToDatetime(VellSec), "%d/%b/%Y %H:%M"); }

std::string vellToAsciiUgly(std::int64_t VellSec) {
  return formatBrokenDown(vellToDatetime(VellSec), "%d/%b/%Y %I:%M %p");
}

// The choice runs down a chain: "en" gets the 12-hour form here, "jpn" gets its own form in
// vellToAsciiClean24, and the other codes get the 24-hour form.
std::string vellToAsciiClean(std::int64_t VellSec) {
  if (vellLocale().getLanguageCode() != "en") return vellToAsciiClean24(VellSec);
  return formatBrokenDown(vellToDatetime(VellSec), "%d %b %Y %I:%M %p");
}

std::string vellToAsciiClean24(std::int64_t VellSec) {
  if (vellLocale().getLanguageCode() == "jpn") return vellToAsciiCleanJPN(VellSec);
  return formatBrokenDown(vellToDatetime(VellSec), "%d %b %Y %H:%M");
}

std::string vellToAsciiCleanJPN(std::int64_t VellSec) {
  const BrokenDownTime t = vellToDatetime(VellSec);
  // Year, month and day go in as plain numbers, so July is "7" and not "07", while hour and minute
  // keep two digits. The escapes are the UTF-8 bytes of the date characters in the header's
  // sample.
  return fmt::format("{}\xE5\xB9\xB4{}\xE6\x9C\x88{}\xE6\x97\xA5 {}", t.year, t.month, t.day,
                     formatBrokenDown(t, "%H:%M"));
}

// The month name follows the current language, so these stamps differ between languages and do not
// sort by date.
std::string vellToAsciiClean24Filename(std::int64_t VellSec) {
  return formatBrokenDown(vellToDatetime(VellSec), "%d%b%Y-%H%M");
}

std::string vellToAsciiClean24DT(std::int64_t VellSec) {
  return formatBrokenDown(vellToDatetime(VellSec), "%d/%b/%Y %H:%M");
}

std::string vellToAsciiWinRegional(std::int64_t VellSec) {
  const auto [dateFormat, timeFormat] = WIN_DATE_TIME_FMT();
  return formatBrokenDown(vellToDatetime(VellSec), dateFormat + " " + timeFormat);
}

std::string vellToDate(std::int64_t VellSec, std::string_view date_format) {
  return formatBrokenDown(vellToDatetime(VellSec), date_format);
}

// Returns a copy, so a later loadWinDateTimeFmt does not change a pair the caller already holds.
std::pair<std::string, std::string> WIN_DATE_TIME_FMT() {
  return regionalPair().get();
}

void loadWinDateTimeFmt() {
  std::pair<std::string, std::string> pair{"%d/%b/%Y", "%I:%M %p"};
  try {
    pair = GetLocaleWindowsFmt_DayTime();
  } catch (const std::exception&) {
    // Unreadable regional settings leave the fallback pair; nothing is reported.
  }
  // Runs after a failure as well, so a failed reload puts the fallback pair back instead of
  // keeping the one read earlier.
  regionalPair().set(std::move(pair));
}

}  // namespace vellkit::vellsecond

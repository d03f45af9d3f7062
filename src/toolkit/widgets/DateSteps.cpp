/*
 * Does the date picker's text and calendar arithmetic without any window: partRanges splits the
 * text, partAt maps a cursor position to a part, and stepDate moves that part.
 */
#include "toolkit/widgets/DateSteps.h"

#include <algorithm>

namespace vellkit::datesteps {

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[(month - 1) % 12];
}

PartRanges partRanges(const std::wstring& text) {
  const auto first = text.find(L'/');
  const auto second = first == std::wstring::npos ? first : text.find(L'/', first + 1);
  if (second == std::wstring::npos || text.find(L'/', second + 1) != std::wstring::npos) return {};
  const int n = static_cast<int>(text.size());
  const int a = static_cast<int>(first);
  const int b = static_cast<int>(second - first - 1);
  const int c = n - static_cast<int>(second) - 1;
  // "15/Jan/2024" gives (0, 2), (3, 6) and (7, 11), each end being one past the part's last
  // character.
  return {{{0, a}, {a + 1, a + 1 + b}, {n - c, n}}};
}

// In those ranges position 2, just before the first slash, is still the day, and 3 is the month.
int partAt(const PartRanges& ranges, long insertion) {
  for (int i = 0; i < 3; ++i)
    if (ranges[i].second >= insertion) return i;
  return 2;
}

Ymd stepDate(const Ymd& date, int part, int delta) {
  Ymd out = date;
  if (part == 0) {
    out.day += delta;
    if (out.day > daysInMonth(out.year, out.month)) {
      out.day = 1;
      if (++out.month > 12) out.month = 1, ++out.year;
    } else if (out.day < 1) {
      // The month moves first, so that the day is taken from the new month: 1 Mar 2024 back one
      // day gives 29 Feb.
      if (--out.month < 1) out.month = 12, --out.year;
      out.day = daysInMonth(out.year, out.month);
    }
    return out;
  }
  if (part == 1) {
    out.month += delta;
    if (out.month > 12) out.month = 1, ++out.year;
    if (out.month < 1) out.month = 12, --out.year;
  } else {
    out.year += delta;
  }
  out.day = std::min(out.day, daysInMonth(out.year, out.month));
  return out;
}

}  // namespace vellkit::datesteps

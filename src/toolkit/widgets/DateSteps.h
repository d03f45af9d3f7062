#pragma once
// The date picker's keyboard rules apart from the window: which characters of
// "15/Jan/2024" are the day, month and year, which part the insertion point is
// in, and what one step up or down of a part gives.
#include <array>
#include <string>
#include <utility>

namespace vellkit::datesteps {

/// A calendar date (month 1-12).
struct Ymd {
  int year = 2000, month = 1, day = 1;
  bool operator==(const Ymd&) const = default;
};

bool isLeapYear(int year);
int daysInMonth(int year, int month);

/// The (start, end) character ranges of the day, month and year in a text split at
/// "/" into three pieces; all (0, 0) for a text without three pieces.
using PartRanges = std::array<std::pair<int, int>, 3>;
PartRanges partRanges(const std::wstring& text);

/// The first part whose end is at or after the insertion point (the year past the end).
int partAt(const PartRanges& ranges, long insertion);

/// The date with part 0 (day), 1 (month) or 2 (year) stepped by +1 or -1: days
/// roll over month and year ends; a month or year step keeps the day, or takes the
/// new month's last day when the day does not exist there (29 Feb -> 28 Feb).
Ymd stepDate(const Ymd& date, int part, int delta);

}  // namespace vellkit::datesteps

#pragma once
// The time axis: tick steps from a ladder of calendar-like steps so that labels do
// not overlap, tick times as multiples of the step counted from the time base's
// zero (2000-01-01 00:00, a Saturday), and the three label lines of a tick.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vellkit::plot {

/// The formatter of tick texts (time-base seconds to text). `clean` marks the
/// program's own clean formatter, whose word layout the labels know.
struct TimeFormatter {
  std::function<std::string(std::int64_t)> format;
  bool clean = true;
};

/// The program's formatter (the clean date and time text of the language).
TimeFormatter cleanTimeFormatter();

/// The ladder step for a needed spacing in seconds: the first step whose limit
/// lies above it; 520 weeks up to and including 520 weeks; beyond that ten times
/// 520 weeks for each further power of ten.
double snapGrid(double spacing);

/// The needed spacing: the width of one label in pixels over the pixels per second.
inline double neededSpacing(double labelWidthPx, double pixelsPerSecond) { return labelWidthPx / pixelsPerSecond; }

/// Multiples of the step from the first one not below `lower` while they do not
/// pass `upper`; when that first multiple already lies beyond the range it is the
/// only tick. No ticks for a step that is not a positive finite number or a range
/// that is not finite.
std::vector<double> timeTicks(double lower, double upper, double step);

/// The three label lines of a tick time. `regionalTimeEndsInP` tells how a
/// three-word text of another formatter splits (the regional time format ends in %p).
std::array<std::string, 3> GetTimeForXAxis(double seconds, const TimeFormatter& formatter,
                                           bool regionalTimeEndsInP = false);

}  // namespace vellkit::plot

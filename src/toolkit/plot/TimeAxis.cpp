/*
 * Turns a needed label spacing into a tick step, a range and step into tick times, and a tick time
 * into up to three label lines.
 */
#include "toolkit/plot/TimeAxis.h"

#include <cmath>
#include <sstream>

#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/Print.h"

namespace vellkit::plot {

namespace {
constexpr double kMinute = 60, kHour = 3600, kDay = 86400, kWeek = 7 * kDay;
}

TimeFormatter cleanTimeFormatter() { return TimeFormatter{[](std::int64_t t) { return vellsecond::vellToAsciiClean(t); }, true}; }

double snapGrid(double spacing) {
  static const double ladder[] = {kMinute,  5 * kMinute, 10 * kMinute, 30 * kMinute, kHour,
                                  2 * kHour, kDay,       2 * kDay,     kWeek,        2 * kWeek,
                                  4 * kWeek, 13 * kWeek, 26 * kWeek,   52 * kWeek};
  // The comparison is strict, so a spacing of exactly 60 s moves on to 300 s.
  for (double limit : ladder)
    if (spacing < limit) return limit;
  const double top = 520 * kWeek;
  if (spacing <= top) return top;
  // For 600 weeks the ratio is about 1.15, its log10 rounds up to 1, and the step is 5200 weeks.
  return top * std::pow(10.0, std::ceil(std::log10(spacing / top)));
}

std::vector<double> timeTicks(double lower, double upper, double step) {
  std::vector<double> out;
  if (!(std::isfinite(step) && step > 0 && std::isfinite(lower) && std::isfinite(upper))) {
    // A scale of zero or infinity gives such a step; counting by it would never end.
    print("Error: no xticks will be drawn at this zoom!");
    return out;
  }
  double first = step * std::ceil(lower / step);
  // Each tick is computed from the first, so rounding errors do not add up.
  for (double k = 0;; ++k) {
    double t = first + step * k;
    if (t > upper) break;
    out.push_back(t);
  }
  // With lower 10, upper 50 and step 60 the first multiple is 60, which is returned although it
  // lies past the range.
  if (out.empty()) {
    print("Error: no xticks will be drawn at this zoom!");
    out.push_back(first);
  }
  return out;
}

std::array<std::string, 3> GetTimeForXAxis(double seconds, const TimeFormatter& formatter, bool regionalTimeEndsInP) {
  // Truncation goes toward zero, so -0.5 becomes 0 without a warning, while -90 is labelled as 90.
  auto t = static_cast<std::int64_t>(std::trunc(seconds));
  if (t < 0) {
    print("warning we are in negative time!!!");
    t = -t;
  }
  std::vector<std::string> w;
  std::istringstream in(formatter.format(t));
  for (std::string word; in >> word;) w.push_back(word);
  auto join = [&](std::size_t a, std::size_t b) { return w[a] + " " + w[b]; };
  const std::size_t n = w.size();
  // Five clean words a b c d e become the lines "a b", "c" and "d e".
  if (formatter.clean && n == 5) return {join(0, 1), w[2], join(3, 4)};
  if (formatter.clean && n == 4) return {join(0, 1), w[2], w[3]};
  if (n == 0) return {"", "", ""};
  if (n == 1) return {w[0], "", ""};
  if (n == 2) return {w[0], w[1], ""};
  if (n == 3 && regionalTimeEndsInP) return {w[0], join(1, 2), ""};
  // Words after the third are dropped here.
  return {w[0], w[1], w[2]};
}

}  // namespace vellkit::plot

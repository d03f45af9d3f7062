#pragma once
// The range and tick rules of a chart axis: range correction, the interval an
// axis specification gives, the choice of tick step and label format, log ticks.
// Pure arithmetic, testable without a display.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellkit::plot {

using Range = std::pair<double, double>;
/// "none", "min", "auto" or a (min, max) pair.
using AxisSpec = std::variant<std::string, Range>;

/// A lower end of minus infinity or NaN takes the upper end's value, then an upper
/// end of plus infinity or NaN the lower's; the two come back in order.
Range correct_ranges(double lower, double upper);

/// The remainder of a by b with the sign of b (Python's %), so that rounding a
/// negative lower end down reaches the multiple below it.
double floorMod(double a, double b);

/// The axis interval of a specification over a data extent. Throws
/// std::invalid_argument "<spec>: illegal axis specification" for an unknown text.
Range axisInterval(const AxisSpec& spec, double lower, double upper);

struct Tick {
  double value = 0;
  std::string label;
  bool operator==(const Tick&) const = default;
};

struct TickSet {
  std::vector<Tick> ticks;
  std::string format;  ///< the printf format the labels were made with
  double step = 0;
};

/// Ticks at multiples of a step of 1, 2 or 5 × 10^p chosen for about seven ticks
/// over [lower, upper]; labels by `format`, or an automatic format, written in the
/// C locale with `decimalPoint` in place of '.'.
TickSet ticks(double lower, double upper, const std::optional<std::string>& format = std::nullopt,
              bool scientific = false, char decimalPoint = '.');

/// Ticks of a log axis over exponents of ten [lower, upper].
std::vector<Tick> logticks(double lower, double upper);

/// Formats one number by a printf format holding exactly one conversion
/// (d, i, f, F, e, E, g, G with flags, width and precision) and any literal text;
/// a whole-number conversion truncates the value. Always the C locale. Throws
/// std::invalid_argument for any other format.
std::string formatNumber(std::string_view printfFormat, double value);

/// `text` with every '.' replaced by `decimalPoint`.
std::string withDecimalPoint(std::string text, char decimalPoint);

/// The decimal separator of a program language code ("," for the languages that
/// write a decimal comma).
char decimalPointOf(std::string_view languageCode);
/// The decimal separator of the language the program runs in.
char currentDecimalPoint();

}  // namespace vellkit::plot

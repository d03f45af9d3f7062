#include "toolkit/plot/AxisRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "toolkit/locale/VellLocale.h"

namespace vellkit::plot {

Range correct_ranges(double lower, double upper) {
  if (std::isnan(lower) || lower == -std::numeric_limits<double>::infinity()) lower = upper;
  if (std::isnan(upper) || upper == std::numeric_limits<double>::infinity()) upper = lower;
  if (lower > upper) std::swap(lower, upper);
  return {lower, upper};
}

double floorMod(double a, double b) {
  double r = std::fmod(a, b);
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

Range axisInterval(const AxisSpec& spec, double lower, double upper) {
  if (const Range* pair = std::get_if<Range>(&spec)) {
    return pair->first <= pair->second ? *pair : Range{pair->second, pair->first};
  }
  const std::string& kind = std::get<std::string>(spec);
  std::tie(lower, upper) = correct_ranges(lower, upper);
  if (kind == "none" || kind == "min") {
    if (lower == upper) return {lower - 0.5, upper + 0.5};
    return {lower, upper};
  }
  if (kind == "auto") {
    double span = upper - lower;
    if (span == 0) return {lower - 0.5, upper + 0.5};
    double l = std::log10(span);
    double p = std::floor(l);
    if (l - p <= 0.05) p -= 1;
    double step = std::pow(10.0, p);
    lower = lower - floorMod(lower, step);
    double r = floorMod(upper, step);
    if (r != 0) upper = upper - r + step;
    return {lower, upper};
  }
  throw std::invalid_argument(kind + ": illegal axis specification");
}

namespace {

/// Checks a printf format: literal text, "%%", and exactly one conversion.
/// Gives the conversion letter.
char checkFormat(std::string_view f) {
  auto refuse = [&]() -> char { throw std::invalid_argument("unusable number format: " + std::string(f)); };
  auto digitsAt = [&](std::size_t& i) {
    std::size_t start = i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    return i - start;
  };
  char conversion = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    ++i;
    if (i < f.size() && f[i] == '%') continue;
    while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) ++i;
    if (digitsAt(i) > 3) return refuse();
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (digitsAt(i) > 3) return refuse();
    }
    if (i >= f.size() || std::string_view("difFeEgG").find(f[i]) == std::string_view::npos || conversion)
      return refuse();
    conversion = f[i];
  }
  if (!conversion) return refuse();
  return conversion;
}

}  // namespace

std::string formatNumber(std::string_view printfFormat, double value) {
  char conversion = checkFormat(printfFormat);
  std::string fmt(printfFormat);
  char buf[512];
  int n;
  if (conversion == 'd' || conversion == 'i') {
    if (!std::isfinite(value) || std::abs(value) >= 9.2e18) {
      return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    }
    n = std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<long long>(std::trunc(value)));
  } else {
    n = std::snprintf(buf, sizeof buf, fmt.c_str(), value);
  }
  if (n < 0) throw std::invalid_argument("unusable number format: " + fmt);
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string withDecimalPoint(std::string text, char decimalPoint) {
  if (decimalPoint != '.') std::replace(text.begin(), text.end(), '.', decimalPoint);
  return text;
}

char decimalPointOf(std::string_view code) {
  return code == "ca" || code == "fr" || code == "de" || code == "es" || code == "tr" || code == "it" ? ',' : '.';
}

char currentDecimalPoint() { return decimalPointOf(vellLocale().getLanguageCode()); }

TickSet ticks(double lower, double upper, const std::optional<std::string>& format, bool scientific,
              char decimalPoint) {
  TickSet out;
  double ideal = (upper - lower) / 7.0;
  double l = std::log10(ideal);
  double p = std::floor(l);
  double f = l - p;
  double factor = 1, best = f;
  for (double candidate : {2.0, 5.0}) {
    double err = std::abs(f - std::log10(candidate));
    if (err < best) {
      best = err;
      factor = candidate;
    }
  }
  out.step = factor * std::pow(10.0, p);
  if (format) {
    out.format = *format;
  } else if (scientific && (p > 4 || p < -4)) {
    out.format = "%+7.1e";
  } else if (p >= 0) {
    out.format = "%" + std::to_string(std::max(1, static_cast<int>(p))) + ".0f";
  } else {
    out.format = "%" + std::to_string(2 - static_cast<int>(p)) + "." + std::to_string(-static_cast<int>(p)) + "f";
  }
  if (!std::isfinite(out.step) || out.step <= 0) return out;
  // Each tick is the step times a whole number, never a running sum, so the end
  // of a range such as 0 ... 1 is reached exactly; a hair of tolerance keeps an
  // end that the division rounds just past.
  double k0 = std::ceil(lower / out.step - 1e-9);
  for (int i = 0; i < 10000; ++i) {
    double t = out.step * (k0 + i);
    if (t > upper + out.step * 1e-9) break;
    if (t == 0) t = 0;  // no "-0.0"
    out.ticks.push_back(Tick{t, withDecimalPoint(formatNumber(out.format, t), decimalPoint)});
  }
  return out;
}

std::vector<Tick> logticks(double lower, double upper) {
  std::vector<Tick> out;
  auto exponentOf = [](double t) { return static_cast<int>(std::floor(std::log10(t) + 1e-12)); };
  double mag = std::pow(10.0, std::floor(lower));
  int major = static_cast<int>(std::floor(lower));
  bool wide = upper - lower > 6;
  double t, base = 10;
  if (wide) {
    t = std::pow(10.0, std::ceil(lower));
    base = std::pow(10.0, std::floor((upper - lower) / 6));
  } else {
    t = std::ceil(std::pow(10.0, lower) / mag - 1e-12) * mag;
  }
  const double end = std::pow(10.0, upper) * (1 + 1e-12);
  for (int guard = 0; t <= end && guard < 10000; ++guard) {
    int e = exponentOf(t);
    std::string label;
    if (e != major) {
      major = e;
      label = "1e" + std::to_string(e);
    } else if (upper - lower < 2) {
      int mantissa = static_cast<int>(t / std::pow(10.0, major) + 0.5);
      label = std::to_string(mantissa) + "e" + std::to_string(major);
    }
    out.push_back(Tick{std::log10(t), label});
    t = wide ? t * base : t + std::pow(10.0, e);
  }
  if (out.empty()) out.push_back(Tick{0, ""});
  return out;
}

}  // namespace vellkit::plot

/*
 * Turns numbers into text and back with std::to_chars and std::from_chars, which ignore the
 * locale. formatReal lays out the shortest round-trip digits itself, and formatFixed falls back on
 * it when a fixed layout is impossible. The parsers trim blanks, take off one sign and then demand
 * that the whole remainder is a number, giving nothing otherwise. parseRealDecimalComma only
 * rewrites the comma before it hands over to parseReal.
 */
#include "toolkit/util/NumText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace vellkit::numtext {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string formatReal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Zero is settled here, keeping its sign, so "-0.0" reads back as negative zero.
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits and the decimal exponent, from the scientific form.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci.front() == '-';
  if (negative) sci.erase(0, 1);
  std::size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  // atoi takes the signed exponent after the 'e', such as "-05" or "+02".
  int exponent = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out = negative ? "-" : "";
  // The plain layout covers exponents -4 to 15: 0.0001 stays "0.0001", while 0.00001 becomes
  // "1e-05" with the exponent padded to two digits.
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char expBuf[8];
    auto er = std::to_chars(expBuf, expBuf + sizeof expBuf, exponent < 0 ? -exponent : exponent);
    std::string expText(expBuf, er.ptr);
    if (expText.size() < 2) expText = "0" + expText;
    out += exponent < 0 ? "e-" : "e+";
    out += expText;
    return out;
  }
  // For 0.00025 the digits are "25" and the exponent is -4, so three zeros follow the point.
  if (exponent < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  // 600 has the digit "6" and exponent 2, hence three integer digits: two zeros are appended, then
  // ".0". For 12.5 the digits "125" are split after two.
  auto intDigits = static_cast<std::size_t>(exponent + 1);
  if (digits.size() <= intDigits) {
    out += digits + std::string(intDigits - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
  }
  return out;
}

std::string formatFixed(double value, int decimals) {
  if (!std::isfinite(value)) return formatReal(value);
  if (decimals < 0) decimals = 0;
  // The largest doubles have 309 integer digits, so the buffer leaves them about 200 decimals.
  // Beyond that to_chars reports an error and the text comes from formatReal, without the
  // requested number of decimals.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return formatReal(value);
  return std::string(buf, res.ptr);
}

std::string formatInt(std::int64_t value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::optional<std::int64_t> parseInt(std::string_view text) {
  text = trimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // The magnitude is read unsigned, so that the digits of the lowest int64 value, one more than
  // the highest, still fit.
  std::uint64_t magnitude = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  constexpr auto maxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > maxPos + 1) return std::nullopt;
    // Returned directly because 9223372036854775808 has no positive int64 to negate.
    if (magnitude == maxPos + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > maxPos) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parseReal(std::string_view text) {
  text = trimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only digits, one point and an exponent: from_chars alone would take "inf" and "nan".
  if (text.empty() || !(text.front() == '.' || (text.front() >= '0' && text.front() <= '9')))
    return std::nullopt;
  double value = 0.0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Stopping early means trailing junk: "1.5x" leaves the "x" unread and is refused, as is "1e400"
  // for being out of range.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> parseRealDecimalComma(std::string_view text) {
  std::string copy(text);
  std::size_t comma = copy.find(',');
  if (comma != std::string::npos) {
    // A second comma or a point beside the comma is refused, so "1,234.5" gives nothing, but
    // "1,234" is read as 1.234.
    if (copy.find(',', comma + 1) != std::string::npos || copy.find('.') != std::string::npos)
      return std::nullopt;
    copy[comma] = '.';
  }
  return parseReal(copy);
}

}  // namespace vellkit::numtext

#pragma once
// The program's number text rules. Numbers never follow the process locale: every
// number written to or read from a file, a device command, SQL or a report goes
// through these functions, so "0.5" is "0.5" in every language.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellkit::numtext {

/// Shortest text that reads back to the same double, laid out as the program's
/// stored texts expect: a whole value keeps ".0" ("600.0"), very small or large
/// values use an exponent ("1e-05", "1e+16"). Non-finite values give "nan", "inf", "-inf".
std::string formatReal(double value);

/// Fixed number of decimals, rounded half to even on the binary value as printf does.
std::string formatFixed(double value, int decimals);

/// Whole number in decimal.
std::string formatInt(std::int64_t value);

/// Strict whole number: optional blanks around, optional sign, digits only.
/// Anything else (empty text, trailing junk, a decimal point, overflow) gives nothing.
std::optional<std::int64_t> parseInt(std::string_view text);

/// Strict finite real: optional blanks around, optional sign, digits with an
/// optional '.' and exponent. A decimal comma, trailing junk, "nan" and "inf" give nothing.
std::optional<double> parseReal(std::string_view text);

/// As parseReal, but a single ',' stands for the decimal point (for the fields
/// where a language with a decimal comma lets users type one).
std::optional<double> parseRealDecimalComma(std::string_view text);

}  // namespace vellkit::numtext

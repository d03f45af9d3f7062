#pragma once
// Case folding of ASCII letters only, for keys, schemes, host names and file
// endings. The C library's tolower() follows the process locale: under a Turkish
// one it leaves "I" as it is, so it is never used for these.
#include <string>
#include <string_view>

namespace vellkit {

/// The letter in lower case if it is an ASCII capital, else unchanged.
inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// The text with its ASCII capitals in lower case; every other byte unchanged.
inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

}  // namespace vellkit

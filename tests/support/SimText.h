#pragma once
// Small text helpers of the simulated instruments' command parsers.
#include <cstdlib>
#include <string>
#include <vector>

namespace sim::text {

inline bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

/// Words separated by blanks.
inline std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t b = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

/// A whole decimal number and nothing else.
inline bool wholeNumber(const std::string& s, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(s.c_str(), &end, 10);
  return *end == '\0';
}

}  // namespace sim::text

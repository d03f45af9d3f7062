#pragma once
// Collects every printed item while it lives, in place of the streams or the log.
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/util/Print.h"

namespace testsupport {

struct PrintCapture {
  std::vector<std::string> lines;
  vellkit::PrintSink old;
  PrintCapture() {
    old = vellkit::setPrintSink([this](vellkit::PrintStream, std::string_view item) { lines.emplace_back(item); });
  }
  ~PrintCapture() { vellkit::setPrintSink(old); }
  /// True when one printed item is exactly `text`.
  bool saw(std::string_view text) const {
    for (const auto& l : lines)
      if (l == text) return true;
    return false;
  }
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;
};

}  // namespace testsupport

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
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;
};

}  // namespace testsupport

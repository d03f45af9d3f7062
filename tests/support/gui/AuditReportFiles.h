#pragma once
// The audit report files of the run's private folder, for the tests that check
// none is left once a report window has closed.
#include <filesystem>
#include <string>
#include <vector>

#include "toolkit/util/RunTemp.h"

namespace testsupport {

inline std::vector<std::string> auditReportFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(vellkit::runTempDir(), ec))
    if (e.path().extension() == ".html") out.push_back(e.path().string());
  return out;
}

}  // namespace testsupport

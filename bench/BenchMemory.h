#pragma once
// The process's resident memory for the benchmarks: what it holds now, and its
// peak since a chosen moment.
#include <malloc.h>

#include <fstream>
#include <string>

namespace benchtiming {

/// A field of /proc/self/status in megabytes ("VmRSS", "VmHWM").
inline double statusMB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1e3;
  return 0;
}

/// Starts a new peak of the process's resident memory at what it holds now (the
/// freed heap given back first); returns that in megabytes.
inline double restartPeakMB() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return statusMB("VmRSS");
}

}  // namespace benchtiming

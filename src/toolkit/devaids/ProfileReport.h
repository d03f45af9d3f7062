#pragma once
// A small deterministic profiler for developers: scoped timers record each
// function's calls and own time (time spent in it, less the timed functions it
// called), and `report` saves the figures to "result.prof" in the working folder
// and prints the functions that took the most time.
#include <string>
#include <vector>

namespace vellkit {

struct ProfileEntry {
  std::string file;  // source file of the function
  int line = 0;      // line where the function starts
  std::string func;
  long ncalls = 0;
  double tottime = 0;  // own time in seconds
};

/// Figures gathered by ProfileScope objects while the profiler runs.
class Profiler {
 public:
  void enable() { enabled_ = true; }
  void disable() { enabled_ = false; }
  bool enabled() const { return enabled_; }
  const std::vector<ProfileEntry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }
  /// Adds one call of a function with its own time.
  void addCall(const std::string& file, int line, const std::string& func, double ownSeconds);

 private:
  bool enabled_ = false;
  std::vector<ProfileEntry> entries_;
};

/// The process's profiler.
Profiler& profiler();

/// Times one call of the enclosing function while the profiler is enabled.
class ProfileScope {
 public:
  ProfileScope(const char* file, int line, const char* func);
  ~ProfileScope();
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  const char* file_;
  int line_;
  const char* func_;
  long long startUs_ = 0;
  long long childUs_ = 0;
  ProfileScope* parent_ = nullptr;
  bool active_ = false;
};

/// The summary lines: header, the top 80 by own time that reach 0.010 s (own times
/// taken to the millisecond), and the total.
std::vector<std::string> reportLines(std::vector<ProfileEntry> entries);

/// Writes the profiler's figures to "result.prof" in the working folder, reads them
/// back and prints the summary, one line per printed item. Throws FileError.
void report(const Profiler& presult);

}  // namespace vellkit

/*
 * Times nested function scopes, charges each function with its own time and prints a listing of
 * the costliest. A scope that starts while the profiler is enabled becomes its thread's current
 * one and remembers the one before it. When it ends, it reports its whole duration to that parent
 * and gives the profiler only what its own children did not use. The report takes its figures
 * through the file: they are written as tab-separated lines, read back with strict checks and
 * summarised from what was read. Scopes must end in the reverse order of their start, as local
 * objects do.
 */
#include "toolkit/devaids/ProfileReport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

// Kept per thread, so a scope never becomes the child of one running in another thread.
thread_local ProfileScope* currentScope = nullptr;

// The steady clock is not moved by changes of the system time, so a duration cannot come out
// negative.
long long nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr const char* kProfFile = "result.prof";

std::vector<ProfileEntry> readProf(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw FileError("Cannot read " + path);
  std::vector<ProfileEntry> out;
  for (std::string line; std::getline(in, line);) {
    // file \t line \t func \t ncalls \t tottime
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
    auto lineNo = f.size() == 5 ? numtext::parseInt(f[1]) : std::nullopt;
    auto calls = f.size() == 5 ? numtext::parseInt(f[3]) : std::nullopt;
    auto tot = f.size() == 5 ? numtext::parseReal(f[4]) : std::nullopt;
    // A line without exactly five fields leaves all three numbers empty, so a wrong field count, a
    // blank line and an unreadable number end in the same error.
    if (!lineNo || !calls || !tot) throw FormatError("Bad line in " + path + ": " + line);
    out.push_back({f[0], static_cast<int>(*lineNo), f[2], static_cast<long>(*calls), *tot});
  }
  return out;
}

}  // namespace

void Profiler::addCall(const std::string& file, int line, const std::string& func, double ownSeconds) {
  for (auto& e : entries_) {
    if (e.line == line && e.func == func && e.file == file) {
      ++e.ncalls;
      e.tottime += ownSeconds;
      return;
    }
  }
  entries_.push_back({file, line, func, 1, ownSeconds});
}

Profiler& profiler() {
  static Profiler p;
  return p;
}

ProfileScope::ProfileScope(const char* file, int line, const char* func)
    : file_(file), line_(line), func_(func) {
  // Decided once, at the start: a scope begun while the profiler is off stays unrecorded even if
  // it is enabled before the scope ends.
  if (!profiler().enabled()) return;
  active_ = true;
  parent_ = currentScope;
  currentScope = this;
  startUs_ = nowUs();
}

ProfileScope::~ProfileScope() {
  if (!active_) return;
  long long total = nowUs() - startUs_;
  currentScope = parent_;
  // The parent is charged the full time, grandchildren included. A scope of 5000 us with a 2000 us
  // child records 0.003 s for itself and adds 5000 to its parent's child time.
  if (parent_) parent_->childUs_ += total;
  profiler().addCall(file_, line_, func_, static_cast<double>(total - childUs_) / 1e6);
}

std::vector<std::string> reportLines(std::vector<ProfileEntry> entries) {
  for (auto& e : entries) {
    e.file = std::filesystem::path(e.file).filename().string();
    e.tottime = std::round(e.tottime * 1000.0) / 1000.0;  // the listing's precision
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ProfileEntry& a, const ProfileEntry& b) { return a.tottime > b.tottime; });
  if (entries.size() > 80) entries.resize(80);
  std::vector<ProfileEntry> kept;
  // Works on the rounded times: 0.0096 s has become 0.010 and stays, 0.0094 s has become 0.009 and
  // goes. The small margin absorbs binary rounding.
  for (const auto& e : entries)
    if (e.tottime >= 0.01 - 1e-9) kept.push_back(e);
  // Percentages refer to the listed entries alone: 3 s and 1 s give 75.0% and 25.0%. With nothing
  // kept the total is 0, but the loop that divides by it does not run.
  double total = 0;
  for (const auto& e : kept) total += e.tottime;
  std::vector<std::string> lines{"%\ttottime\tncalls\tname"};
  for (const auto& e : kept)
    lines.push_back(fmt::format("{:.1f}%\t{:.2f}\t{}\t{}:{}({})", 100.0 * e.tottime / total, e.tottime,
                                e.ncalls, e.file, e.line, e.func));
  lines.push_back(fmt::format("{:.2f}s total", total));
  return lines;
}

void report(const Profiler& presult) {
  std::string text;
  for (const auto& e : presult.entries())
    text += fmt::format("{}\t{}\t{}\t{}\t{}\n", e.file, e.line, e.func, e.ncalls, numtext::formatReal(e.tottime));
  writeFileAtomic(kProfFile, text);
  for (const auto& line : reportLines(readProf(kProfFile))) print(line);
}

}  // namespace vellkit

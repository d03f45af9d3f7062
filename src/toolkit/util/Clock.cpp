/*
 * Reads the system clock for wall time, which a test function can replace, and the steady clock
 * for intervals, which that replacement leaves untouched.
 */
#include "toolkit/util/Clock.h"

#include <chrono>
#include <utility>

#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {
Replaceable<std::function<std::int64_t()>>& clockOverride() {
  static Replaceable<std::function<std::int64_t()>> f;
  return f;
}
}  // namespace

std::int64_t clockUnixSeconds() {
  if (auto pinned = clockOverride().get()) return pinned();
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t clockMonotonicMs() {
  using namespace std::chrono;
  // The cast drops the fraction: 1.9 ms reads as 1, so differences can be off by nearly a
  // millisecond.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double clockMonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void setClockForTest(std::function<std::int64_t()> unixSeconds) { clockOverride().set(std::move(unixSeconds)); }

}  // namespace vellkit

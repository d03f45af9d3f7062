#pragma once
// The one clock of the program. Nothing else reads the wall clock, so tests can
// pin the time.
#include <cstdint>
#include <functional>

namespace vellkit {

/// Current time as seconds since 1970-01-01 00:00:00 UTC.
std::int64_t clockUnixSeconds();
/// Current time in milliseconds of a monotonic clock (for time-outs and waits).
std::int64_t clockMonotonicMs();
/// The same monotonic clock in seconds at full resolution (for paced trains that
/// must last at least their length: whole milliseconds can end one early).
double clockMonotonicSeconds();

/// Test seam: replaces the wall clock (an empty function restores the real one).
void setClockForTest(std::function<std::int64_t()> unixSeconds);

}  // namespace vellkit

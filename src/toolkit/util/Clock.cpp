#include "toolkit/util/Clock.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace vellkit {
namespace {
std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}
std::function<std::int64_t()>& clockOverride() {
  static std::function<std::int64_t()> f;
  return f;
}
}  // namespace

std::int64_t clockUnixSeconds() {
  {
    std::lock_guard<std::mutex> lock(clockMutex());
    if (clockOverride()) return clockOverride()();
  }
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t clockMonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double clockMonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void setClockForTest(std::function<std::int64_t()> unixSeconds) {
  std::lock_guard<std::mutex> lock(clockMutex());
  clockOverride() = std::move(unixSeconds);
}

}  // namespace vellkit

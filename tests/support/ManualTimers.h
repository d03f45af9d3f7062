#pragma once
// One-shot timers driven by the test on a virtual clock: while an object of this
// class lives, every timer the code makes is one of its timers, and advance()
// fires those that come due, in order.
#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport {

class ManualTimers {
 public:
  ManualTimers();
  ~ManualTimers();
  ManualTimers(const ManualTimers&) = delete;
  ManualTimers& operator=(const ManualTimers&) = delete;

  /// Moves the virtual clock on, firing each timer whose shot comes due on the way.
  void advance(std::int64_t ms);
  std::int64_t now() const { return now_; }
  /// Virtual time of the next pending shot, or -1.
  std::int64_t nextDue() const;
  /// Every interval any timer was armed with, in order.
  const std::vector<std::int64_t>& armed() const { return armed_; }

  struct Entry;

 private:
  friend class ManualTimer;
  std::int64_t now_ = 0;
  std::vector<std::int64_t> armed_;
  std::vector<Entry*> entries_;
};

}  // namespace testsupport

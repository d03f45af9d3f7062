#pragma once
// The analyser's open tests as a list: which one is shown, stepping through them,
// and the order in which Save All works through them. It works on the
// controller's own map of open tests and its shown key, and holds neither.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/TestRecord.h"

namespace orvath {

class TestList {
 public:
  /// `shown` is the key of the test on display (empty text or nothing when none is).
  TestList(const std::map<std::string, TestRecord>& open, std::optional<std::string>& shown)
      : open_(open), shown_(shown) {}

  /// The keys of the open tests, in the list's order.
  std::vector<std::string> keys() const;
  bool isOpen(const std::string& key) const { return open_.count(key) > 0; }
  /// Makes the test of `key` the one shown; false, and nothing changes, when no
  /// test of that key is open.
  bool show(const std::string& key);
  /// The test `step` places from the shown one, round the end of the list; with
  /// none shown a step forward reaches the first test, a step back the last.
  /// Nothing when no test is open.
  std::optional<std::string> stepped(int step) const;

  /// One test of Save All: its key, and whether the user names it first (a test
  /// never saved has no file yet; its key comes from the device and never becomes
  /// a path).
  struct SaveStep {
    std::string key;
    bool needsName = false;
    bool operator==(const SaveStep&) const = default;
  };
  /// The tests Save All writes, in the list's order.
  std::vector<SaveStep> saveAllSteps() const;

 private:
  const std::map<std::string, TestRecord>& open_;
  std::optional<std::string>& shown_;
};

}  // namespace orvath

/*
 * Works on the controller's map in key order and changes nothing but the shown key.
 */
#include "model/TestList.h"

#include <algorithm>

namespace orvath {

std::vector<std::string> TestList::keys() const {
  std::vector<std::string> out;
  out.reserve(open_.size());
  for (const auto& [key, record] : open_) out.push_back(key);
  return out;
}

bool TestList::show(const std::string& key) {
  if (!isOpen(key)) return false;
  shown_ = key;
  return true;
}

std::optional<std::string> TestList::stepped(int step) const {
  const std::vector<std::string> all = keys();
  if (all.empty()) return std::nullopt;
  const auto it = shown_ ? std::find(all.begin(), all.end(), *shown_) : all.end();
  // This also covers a shown key whose test is no longer open.
  if (it == all.end()) return step > 0 ? all.front() : all.back();
  const long count = static_cast<long>(all.size());
  // Adding the count keeps the remainder from going negative: with 3 tests, one step back from
  // index 0 gives (0 - 1 + 3) % 3 = 2.
  const long index = ((it - all.begin()) + step % count + count) % count;
  return all[static_cast<std::size_t>(index)];
}

std::vector<TestList::SaveStep> TestList::saveAllSteps() const {
  std::vector<SaveStep> out;
  for (const std::string& key : keys()) out.push_back({key, key.find("Untitled") != std::string::npos});
  return out;
}

}  // namespace orvath

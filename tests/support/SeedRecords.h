#pragma once
// Records put into a store before a test looks at it: one way to build a
// downloaded record and one way to store a batch, for the plain and the secure
// store alike.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/model/CellValue.h"

namespace testsupport {

/// The time of the first record of a seeded series, in the store's seconds.
inline constexpr std::int64_t kFirstRecordTime = 411523200;

/// A downloaded record: "Date Time", "Device" and "Water Activity", then the
/// columns of `more` in their order.
inline vellkit::EntryDict measurementRecord(std::int64_t time, const std::string& device, vellkit::CellValue aw,
                                            std::vector<vellkit::EntryDict::Item> more = {}) {
  vellkit::EntryDict record{{"Date Time", time}, {"Device", vellkit::CellValue(device)}, {"Water Activity", std::move(aw)}};
  for (auto& [column, value] : more) record.set(column, std::move(value));
  return record;
}

/// `n` records one hour apart from `from`; `make(i, time)` builds the i-th.
template <class Make>
std::vector<vellkit::EntryDict> hourlyRecords(int n, Make make, std::int64_t from = kFirstRecordTime) {
  std::vector<vellkit::EntryDict> records;
  for (int i = 0; i < n; ++i) records.push_back(make(i, from + 3600 * std::int64_t(i)));
  return records;
}

/// Stores `records` in a water-activity store (plain or secure), commits and
/// closes it. A refused batch fails the test.
template <class Store>
void seedStore(Store& store, const std::vector<vellkit::EntryDict>& records) {
  ASSERT_EQ(store.insertEntries(records), 0) << "the seeded records are stored";
  store.commit();
  store.close();
}

}  // namespace testsupport

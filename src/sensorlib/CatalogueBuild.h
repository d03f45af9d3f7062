#pragma once
// Helpers for writing catalogue records: a record is its parent's, with the
// fields it changes set by an edit.
#include <utility>

#include "sensorlib/SensorBase.h"

namespace sensorlib::catalogue {

template <class F>
SensorSpec derive(const SensorSpec& parent, F edit) {
  SensorSpec s = parent;
  edit(s);
  return s;
}

/// Sets the conversion of `kind`, replacing one the parent had.
inline void convert(SensorSpec& s, int kind, Conversion c) {
  for (auto& [k, existing] : s.conversions)
    if (k == kind) {
      existing = std::move(c);
      return;
    }
  s.conversions.emplace_back(kind, std::move(c));
}

}  // namespace sensorlib::catalogue

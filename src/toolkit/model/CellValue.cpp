/*
 * Converts stored cells between storage classes and holds a record as a vector of named cells. The
 * conversions test the variant's alternatives in turn and leave text parsing and number formatting
 * to numtext; an empty optional means the value has no such form. In a record, set and at both go
 * through find, a linear scan, so a lookup costs more as columns are added.
 */
#include "toolkit/model/CellValue.h"

#include <cmath>
#include <stdexcept>

#include "toolkit/util/NumText.h"

namespace vellkit {

std::string_view storageClassName(const CellValue& v) {
  // The case numbers are positions in the CellValue variant, so reordering its alternatives would
  // change the names given here.
  switch (v.index()) {
    case 0: return "null";
    case 1: return "integer";
    case 2: return "real";
    default: return "text";
  }
}

std::optional<std::int64_t> cellAsInteger(const CellValue& v) {
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  // 600.0 gives 600 and 600.5 gives nothing; NaN and the infinities stop at isfinite, so the cast
  // only meets values that fit.
  if (auto d = std::get_if<double>(&v)) {
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (std::isfinite(*d) && std::floor(*d) == *d && *d >= -9223372036854775808.0 &&
        *d < 9223372036854775808.0)
      return static_cast<std::int64_t>(*d);
    return std::nullopt;
  }
  if (auto s = std::get_if<std::string>(&v)) return numtext::parseInt(*s);
  return std::nullopt;
}

std::optional<double> cellAsReal(const CellValue& v) {
  // Beyond 2^53 the result may be rounded, since a double holds 53 significant bits.
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto s = std::get_if<std::string>(&v)) return numtext::parseReal(*s);
  return std::nullopt;
}

std::string cellToText(const CellValue& v) {
  if (auto i = std::get_if<std::int64_t>(&v)) return numtext::formatInt(*i);
  if (auto d = std::get_if<double>(&v)) return numtext::formatReal(*d);
  if (auto s = std::get_if<std::string>(&v)) return *s;
  return {};
}

// Goes through set, so a repeated name keeps its first position but takes its last value.
EntryDict::EntryDict(std::initializer_list<Item> items) {
  for (const auto& it : items) set(it.first, it.second);
}

void EntryDict::set(std::string_view column, CellValue value) {
  if (CellValue* v = find(column)) {
    *v = std::move(value);
    return;
  }
  items_.emplace_back(std::string(column), std::move(value));
}

const CellValue* EntryDict::find(std::string_view column) const {
  for (const auto& it : items_)
    if (it.first == column) return &it.second;
  return nullptr;
}

CellValue* EntryDict::find(std::string_view column) {
  for (auto& it : items_)
    if (it.first == column) return &it.second;
  return nullptr;
}

const CellValue& EntryDict::at(std::string_view column) const {
  if (const CellValue* v = find(column)) return *v;
  throw std::out_of_range("No column \"" + std::string(column) + "\" in the record");
}

bool EntryDict::erase(std::string_view column) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->first == column) {
      // Erasing invalidates the iterator, so the loop must end here.
      items_.erase(it);
      return true;
    }
  return false;
}

std::vector<std::string> EntryDict::keys() const {
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& it : items_) out.push_back(it.first);
  return out;
}

}  // namespace vellkit

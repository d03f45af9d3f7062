#pragma once
// One stored value and one record. A cell keeps the storage class SQLite gave it
// (nothing, a whole number, a real, a text), because the same text column can hold
// "1234" as an integer in one row and as a text in another, and the audit trail must
// show back exactly what was stored. A record maps column names to cells and keeps
// its columns in the order they were added.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellkit {

/// SQLite's NULL.
using CellNull = std::monostate;

/// One cell: NULL, INTEGER (int64), REAL (double) or TEXT (UTF-8).
using CellValue = std::variant<CellNull, std::int64_t, double, std::string>;

inline bool isNull(const CellValue& v) { return std::holds_alternative<CellNull>(v); }
inline bool isInteger(const CellValue& v) { return std::holds_alternative<std::int64_t>(v); }
inline bool isReal(const CellValue& v) { return std::holds_alternative<double>(v); }
inline bool isText(const CellValue& v) { return std::holds_alternative<std::string>(v); }

/// The storage class as SQL's typeof() names it: "null", "integer", "real" or "text".
std::string_view storageClassName(const CellValue& v);

/// The value as a whole number: an integer as it is, a real only when it is whole
/// and in range, a text only when it is a strict whole number; nothing otherwise.
std::optional<std::int64_t> cellAsInteger(const CellValue& v);

/// The value as a real: an integer or a real, or a text that is a strict real.
std::optional<double> cellAsReal(const CellValue& v);

/// The value as text for showing and comparing: "" for NULL, the decimal digits of
/// an integer, the program's shortest round-trip text of a real ("600.0"), a text
/// as it is.
std::string cellToText(const CellValue& v);

/// A record keyed by column name, in insertion order. Setting an existing column
/// replaces its value in place; the order of the columns never changes except by
/// erasing one. Column names are compared exactly (letter case counts).
class EntryDict {
 public:
  using Item = std::pair<std::string, CellValue>;
  using const_iterator = std::vector<Item>::const_iterator;
  using iterator = std::vector<Item>::iterator;

  EntryDict() = default;
  EntryDict(std::initializer_list<Item> items);

  /// Sets the value of a column, appending the column when it is new.
  void set(std::string_view column, CellValue value);
  /// Appends a column that the record does not hold yet, without the search that
  /// set() makes: for building a record from names known to be distinct.
  void appendNew(std::string column, CellValue value) { items_.emplace_back(std::move(column), std::move(value)); }
  /// The value of a column, or nullptr when the record has no such column.
  const CellValue* find(std::string_view column) const;
  CellValue* find(std::string_view column);
  bool contains(std::string_view column) const { return find(column) != nullptr; }
  /// The value of a column; throws std::out_of_range naming the column when absent.
  const CellValue& at(std::string_view column) const;
  /// Removes a column; returns whether it was there.
  bool erase(std::string_view column);

  /// Column names in order.
  std::vector<std::string> keys() const;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }

  /// Same columns in the same order with the same values (storage class included).
  friend bool operator==(const EntryDict& a, const EntryDict& b) { return a.items_ == b.items_; }

 private:
  std::vector<Item> items_;
};

}  // namespace vellkit

#pragma once
// One analyser test in memory and in its test file (".ksr").
//
// A test record maps text keys to plain values: nothing (null), true/false, whole
// numbers, reals, texts, lists of those and the stage maps. Only these keys exist,
// each with its kinds of value:
//   "init_mc_percent", "dry_weight", "refWeightVal"   number or nothing
//   "basis", "firmware"                               text or nothing
//   "data"                                            list of record lines or nothing
//   "software"                                        list of whole numbers
//   "dirty"                                           true or false
//   "dtype", "name", "weightref", "balance", "dewpoint", "capacitive", "serial",
//   "p1offset", "wtfactory ", "wtoffset  ", "refWeightType"     text
//   "stages"                                          list of stage maps
// ("wtfactory " ends in one blank, "wtoffset  " in two, as the analyser program
// has always written them.)
//
// The test file is a JSON document of plain values only:
//   {"format": "orvath-ksr-test", "version": 1, "test": {...the record's keys...}}
// It is read strictly: another format or version, an unknown key, a value of the
// wrong kind (a real where a whole number belongs, a text for a number, ...) or a
// stage map that a stage file would refuse makes the whole file refused with a
// message that names it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "toolkit/comm/StageDict.h"

namespace orvath {

class TestRecord {
 public:
  static constexpr int kFileVersion = 1;

  /// The record without keys.
  TestRecord();
  TestRecord(const TestRecord& other);
  TestRecord(TestRecord&& other) noexcept;
  TestRecord& operator=(const TestRecord& other);
  TestRecord& operator=(TestRecord&& other) noexcept;
  ~TestRecord();
  /// The record of plain values; throws FormatError when a key or a value is not
  /// one of the record's.
  explicit TestRecord(nlohmann::json values);

  /// Whether the key is present (also with the value nothing).
  bool has(std::string_view key) const;
  /// The value of a key; null when absent.
  const nlohmann::json& get(std::string_view key) const;
  /// Sets a key; throws FormatError for a key or a kind of value the record does not hold.
  void set(const std::string& key, nlohmann::json value);
  void erase(std::string_view key);
  const nlohmann::json& values() const;

  // --- typed views
  /// The record lines ("data"); empty when there are none.
  std::vector<std::string> data() const;
  void appendData(const std::vector<std::string>& lines);
  bool dirty() const;
  void setDirty(bool dirty);
  /// A text key's value; nothing when absent or nothing.
  std::optional<std::string> text(std::string_view key) const;
  /// A number key's value (whole or real); nothing when absent or nothing.
  std::optional<double> number(std::string_view key) const;
  /// The stage list ("stages"); empty without one.
  std::vector<vellkit::StageDict> stages() const;
  void setStages(const std::vector<vellkit::StageDict>& stages);

  /// The test file text of the record.
  std::string toFileText() const;
  /// Reads a test file text; `source` names the file in messages. Throws FormatError.
  static TestRecord fromFileText(std::string_view text, std::string_view source);
  /// Reads a test file. Throws FileError when it cannot be read, FormatError when it is refused.
  static TestRecord load(const std::string& path);

  /// Equal when both hold the same keys with equal values.
  bool operator==(const TestRecord& other) const;

 private:
  /// The values for reading: the held object, or an empty one while none is held.
  const nlohmann::json& held() const;
  /// The values for changing; makes the object on first use.
  nlohmann::json& holding();

  // The object of values lives apart, so that the many files that pass records
  // along compile without the JSON library. Nothing held (a new or moved-from
  // record) reads as an empty object.
  std::unique_ptr<nlohmann::json> values_;
};

/// The moisture-content basis rule: wet for the number 0 or a text holding "wet"
/// in any letter case, dry for any other value, nothing for nothing.
std::optional<bool> basisIsWet(const nlohmann::json& basis);

}  // namespace orvath

#pragma once
// The stage list of a sorption test: up to 20 stages in running order with the
// test settings attached as its extra data, and its stage file (".vconfig").
//
// A stage file is a JSON document of plain values only:
//   {"format": "orvath-stages", "version": 1,
//    "stages": [{...one object per stage, every key of StageDict...}],
//    "extraData": {"name": ..., "basis": ..., "imc": ..., "tare": ..., "initWeight": ..., "mode": ...}}
// It is read strictly: unknown or repeated keys, a value of the wrong kind, a choice
// out of range, a text with control characters or ">" (texts later go into analyser
// commands) and files of another format or version are refused with a message, and
// nothing of a refused file is taken over.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "toolkit/comm/StageDict.h"

namespace orvath {

using vellkit::StageDict;
using vellkit::TestInfo;

/// One stage as a stage file (and a test file) holds it: every key of StageDict.
nlohmann::json stageToJson(const StageDict& stage);
/// Reads one stage map strictly: exactly the keys of StageDict ("triggercb" may be
/// missing), each of its kind, choices in range. `where` names it in messages;
/// throws FormatError.
StageDict stageFromJson(const nlohmann::json& obj, const std::string& where);

class Stages {
 public:
  static constexpr std::size_t kMaxStages = 20;
  static constexpr std::size_t kMaxNameLength = 30;
  static constexpr int kFileVersion = 1;

  Stages() = default;
  explicit Stages(std::vector<StageDict> stages, TestInfo extraData = {});

  /// Replaces the stages and the extra data by those of a stage file. Throws
  /// FileError when the file cannot be read, FormatError when it is refused; the
  /// list is unchanged then.
  void load(const std::string& fname);
  /// Writes the stages and the extra data to a stage file, replacing it atomically.
  /// Throws FormatError when the list holds what a stage file may not (so every
  /// file written can be read back), FileError when the write fails.
  void save(const std::string& fname) const;

  /// Replaces all stages; the extra data stays. Throws FormatError for more than
  /// kMaxStages stages.
  void updateStages(std::vector<StageDict> newStages);
  /// Moves a stage one place towards the front; false for index 0 or less (or past the end).
  bool shiftup(int index);
  /// Moves a stage one place towards the end; false for the last index or beyond.
  bool shiftdown(int index);
  /// One caption per stage: "1: QRX, current aw, 0.700 aw".
  std::vector<std::string> getList() const;

  const std::vector<StageDict>& stages() const { return stages_; }
  std::vector<StageDict>& stages() { return stages_; }
  const TestInfo& extraData() const { return extraData_; }
  TestInfo& extraData() { return extraData_; }
  std::size_t size() const { return stages_.size(); }

  /// The stage file text of a list (the bytes save writes).
  static std::string toFileText(const std::vector<StageDict>& stages, const TestInfo& extraData);
  /// Reads a stage file text; `source` names it in messages. Throws FormatError.
  static Stages fromFileText(std::string_view text, std::string_view source);

 private:
  std::vector<StageDict> stages_;
  TestInfo extraData_;
};

}  // namespace orvath

#pragma once
// A device that answers from an exchange recording (".lvrs"), for replaying a
// session captured from a real instrument.
#include <string>

#include "support/MeterModel.h"
#include "toolkit/comm/ExchangeRecording.h"

namespace sim {

class ReplayModel : public MeterModel {
 public:
  explicit ReplayModel(vellkit::ExchangeReplay replay) : replay_(std::move(replay)) {}

 protected:
  std::optional<std::string> answerText(const std::string& cmd) override {
    if (cmd.empty()) return std::string();
    return replay_.reply(cmd);
  }

 private:
  vellkit::ExchangeReplay replay_;
};

}  // namespace sim

#pragma once
// The simulated vapour-sorption analyser: the base meter protocol plus the test
// header, the wizard's and the stored stage lists, ping with progress, test runs
// and the calibration read-outs. `oldFirmware()` gives an analyser from before
// ping that knows neither "ping" nor "set -baud".
#include <set>
#include <string>
#include <vector>

#include "support/MeterModel.h"

namespace sim {

class AnalyserModel : public MeterModel {
 public:
  AnalyserModel();
  /// An analyser with firmware 1.27.20: "ping" and "set -baud" answer "?".
  static std::shared_ptr<AnalyserModel> oldFirmware();

  bool hasPing = true;

  // Progress reported by "ping".
  int curStage = -1;
  int numReads = 0;
  int sorption = 0;

  // Test headers: encoded name, mode, tare, imc, initial weight.
  std::string test = "Stored_test 2 0.5 10.0 1.25";
  std::string wizTest = "Wizard_test 6 0.3 -1.0 1.2";
  std::string wtref = "1 0.75";
  int basis = 0;
  std::string wizTestReply = "OK";  ///< reply to "set -wiztest" once parsed

  // Stage lists: eight words each.
  std::vector<std::string> wizStages;
  std::vector<std::string> stages;
  std::set<int> refuseStageWrites;  ///< 0-based write numbers of "set -wizstage i ..." to refuse
  int stageWrites = 0;

  // Calibration read-outs.
  std::string stage0 = "4096 0.1 0.9 25 0.05 600 0.01 -1";

  Reply answer(const std::string& cmd) override;

 protected:
  std::optional<std::string> answerText(const std::string& cmd) override;
};

}  // namespace sim

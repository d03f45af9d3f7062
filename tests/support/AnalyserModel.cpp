/*
 * Answers the analyser's commands from plain fields that a test can set or inspect. Stage writes
 * fill wizStages, "run -wizard" copies that list to stages and starts at stage 0, "run -nextstage"
 * moves on and "stop" puts curStage back to -1, which is what a ping then reports. Commands not
 * matched here go on to MeterModel.
 */
#include "support/AnalyserModel.h"

#include "support/SimText.h"

#include <cstdlib>
#include <sstream>

namespace sim {
namespace {

using text::words;

bool whole(const std::string& s, long long& out) { return text::wholeNumber(s, out); }

// The whole string must be a number: "1.2x" fails because strtod stops at the x. The empty string
// needs its own test, since strtod would stop at its terminating null and it would pass.
bool real(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return *end == '\0';
}

}  // namespace

AnalyserModel::AnalyserModel() { version = "KSR 1.27.21"; }

std::shared_ptr<AnalyserModel> AnalyserModel::oldFirmware() {
  auto m = std::make_shared<AnalyserModel>();
  m->version = "KSR 1.27.20";
  m->hasPing = false;
  return m;
}

// Builds the ping reply here only if nothing else decides it: a silent model, a ping listed in
// silentCommands or overrides, or firmware without ping is left to MeterModel::answer.
Reply AnalyserModel::answer(const std::string& cmd) {
  // The prompt of a ping comes as a write of its own, after the three numbers.
  if (cmd == "ping" && hasPing && !silent && !silentCommands.count(cmd) && !overrides.count(cmd)) {
    std::string text = std::to_string(curStage) + " " + std::to_string(numReads) + " " + std::to_string(sorption);
    Reply r;
    r.pieces.push_back({replyDelayMs, layout.before + text + layout.after});
    r.pieces.push_back({5, ">"});
    return r;
  }
  return MeterModel::answer(cmd);
}

std::optional<std::string> AnalyserModel::answerText(const std::string& cmd) {
  std::vector<std::string> w = words(cmd);
  long long n = 0;
  if (!hasPing && (cmd == "ping" || cmd.rfind("set -baud", 0) == 0)) return std::string("?");
  if (cmd == "get -test") return test;
  if (cmd == "get -wiztest") return wizTest;
  if (cmd == "get -wtref") return wtref;
  if (cmd == "get -basis") return std::to_string(basis);
  if (w.size() == 3 && w[0] == "set" && w[1] == "-basis" && whole(w[2], n)) {
    basis = static_cast<int>(n);
    return std::string("OK");
  }
  if (w.size() >= 2 && w[0] == "set" && w[1] == "-wiztest") {
    long long mode = 0;
    // The word count is tested first, so w[3] to w[6] exist when they are parsed. A reply other
    // than "OK" leaves the old header in place.
    if (w.size() != 7 || !whole(w[3], mode) || !real(w[4]) || !real(w[5]) || !real(w[6]))
      return std::string("ERROR bad test");
    if (wizTestReply == "OK") wizTest = w[2] + " " + w[3] + " " + w[4] + " " + w[5] + " " + w[6];
    return wizTestReply;
  }
  if (cmd == "get -wizstage") return "20 " + std::to_string(wizStages.size());
  if (cmd == "get -stage") return std::to_string(curStage) + " " + std::to_string(stages.size());
  if (w.size() == 3 && w[0] == "get" && (w[1] == "-wizstage" || w[1] == "-stage") && whole(w[2], n)) {
    const auto& list = w[1] == "-wizstage" ? wizStages : stages;
    if (n < 0 || static_cast<std::size_t>(n) >= list.size()) return std::string("ERROR no stage");
    return list[static_cast<std::size_t>(n)];
  }
  if (w.size() == 3 && w[0] == "set" && w[1] == "-wizstage" && whole(w[2], n)) {
    // Cuts the list to n entries: with five stages, n = 2 keeps stages 0 and 1. A larger n changes
    // nothing, so no empty stages appear.
    if (n >= 0 && static_cast<std::size_t>(n) < wizStages.size()) wizStages.resize(static_cast<std::size_t>(n));
    return std::string("OK");
  }
  if (w.size() == 11 && w[0] == "set" && w[1] == "-wizstage" && whole(w[2], n)) {
    // Counts attempts, not stage indexes, and does so before the checks. With 2 in
    // refuseStageWrites the third write fails, but its repeat is number 3 and can pass.
    const int write = stageWrites++;
    if (refuseStageWrites.count(write)) return std::string("ERROR stage refused");
    for (std::size_t i = 3; i < 11; ++i)
      if (!real(w[i])) return std::string("ERROR bad field");
    std::string line = w[3];
    for (std::size_t i = 4; i < 11; ++i) line += " " + w[i];
    // With three stages stored, index 3 appends, index 1 replaces and index 4 is refused, so the
    // list has no gaps.
    if (n < 0 || static_cast<std::size_t>(n) > wizStages.size()) return std::string("ERROR out of order");
    if (static_cast<std::size_t>(n) == wizStages.size())
      wizStages.push_back(line);
    else
      wizStages[static_cast<std::size_t>(n)] = line;
    return std::string("OK");
  }
  if (cmd == "run -wizard") {
    // This is a copy, so later wizard edits leave the running stages alone.
    stages = wizStages;
    curStage = 0;
    return std::string("OK");
  }
  if (cmd == "run") return std::string("OK");
  if (cmd == "run -nextstage") {
    // After a stop curStage is -1 and stays there, though the reply is still OK.
    if (curStage >= 0) ++curStage;
    return std::string("OK");
  }
  if (cmd == "stop") {
    curStage = -1;
    return std::string("OK");
  }
  if (cmd == "reset test") return std::string("OK");
  if (cmd == "get stage 0") return stage0;
  if (cmd == "get wtref") return std::string("1 0.75 raw");
  if (cmd == "get wtoffset") return std::string("0.0012");
  if (cmd == "get wtfactory") return std::string("1.00031");
  if (cmd == "get p1offset") return std::string("-0.05");
  if (cmd == "get pvoffset") return std::string("0.02");
  return MeterModel::answerText(cmd);
}

}  // namespace sim

/*
 * Speaks the analyser's text protocol: pure functions turn names, versions and stages into their
 * wire form and back, and the link's methods put them into commands and check the replies. The
 * keep-alive ping and the state check both take the count of new readings off the analyser, so
 * they share a store of unreported readings and the last reported stage. Reading a stage list goes
 * from the wizard's count to single stage replies to decoding. Writing one goes the other way,
 * with encoding finished before the first command is sent. Starting a test and writing stages both
 * depend on the state check and stop with an error when it gives no answer.
 */
#include "toolkit/comm/SerialCommKSR.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"
#include "toolkit/app/StatusMessage.h"

namespace vellkit {

namespace ksr {

// The name travels as one blank-separated word of a command, so a blank left inside it would shift
// the fields behind it. "Oat, raw" becomes "Oat`_raw".
std::string encodename(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), ' ', '_');
  std::replace(out.begin(), out.end(), '\0', '*');
  std::replace(out.begin(), out.end(), ',', '`');
  return out;
}

// An underscore in the name as first typed also comes back as a blank, because both have the same
// wire form; "*" and "`" behave alike.
std::string decodename(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', ' ');
  std::replace(out.begin(), out.end(), '*', '\0');
  std::replace(out.begin(), out.end(), '`', ',');
  return out;
}

// Written as "not lower than", so equal lists pass. The first differing number decides before the
// length does: {1, 30} passes against {1, 27, 21}, {1, 3, 5} does not. An empty version is below
// every minimum that has numbers, so an unread firmware version counts as too old.
bool versionAtLeast(const std::vector<int>& version, const std::vector<int>& minimum) {
  return !std::lexicographical_compare(version.begin(), version.end(), minimum.begin(), minimum.end());
}

const std::vector<int>& firstPingVersion() {
  static const std::vector<int> v = {1, 27, 21};
  return v;
}

// Only bit 256 counts, whatever other bits are set: 4864 (4096 + 512 + 256) gives "DVS", 4608
// gives "QRX".
std::string rawStageToString(std::int64_t stageWord) { return (stageWord & kBitDVS) ? "DVS" : "QRX"; }

namespace {

// Text that is not a number counts as not negative, so decodeStage leaves such a field as it came
// instead of switching it off.
bool negative(const std::string& text) {
  auto v = numtext::parseReal(text);
  return v && *v < 0;
}

/// A number field of a stage: it passes the command-argument check and must read
/// as a number; the number's own text (blanks trimmed) is what is sent.
std::string numberField(const std::string& text, const char* label, int stageNo) {
  wire::checkCommandArgument(text);
  if (!numtext::parseReal(text))
    throw FormatError(fmt::sprintf(_("Stage %d: the %s \"%s\" is not a number."), stageNo, _(label), text));
  return wire::strip(text);
}

}  // namespace

// The words are flags, start, final, temperature, step or resolution, time-out in seconds, trigger
// or flow, and readings count. Words 4 and 6 change meaning with the stage type, so the type has
// to be known first. encodeStage writes the same order, and a change here needs its counterpart
// there.
StageDict decodeStage(const std::vector<std::string>& words) {
  if (words.size() != 8)
    throw FormatError(fmt::sprintf(_("The analyser's stage reply has %d words instead of 8."),
                                   static_cast<int>(words.size())));
  auto word = numtext::parseInt(words[0]);
  if (!word) throw FormatError(fmt::sprintf(_("The analyser's stage word \"%s\" is not a number."), words[0]));
  StageDict s;
  s.stagetype = (*word & kBitDVS) ? 1 : 0;
  s.looprb = (*word & kBitLoop) ? 1 : 0;
  auto readings = numtext::parseInt(words[7]);
  // Zero stands for "no readings trigger"; an unreadable count is taken the same way. encodeStage
  // turns 0 back into -1.
  s.triggerch = (!readings || *readings == -1) ? 0 : static_cast<int>(*readings);
  // Each type fills only its own two fields from the reply. The two fields of the other type get
  // fixed texts, so they hold a number if the user switches the type.
  if (s.stagetype == 1) {
    s.steptc = words[4];
    s.triggertc = words[6];
    s.resolutiontc = "0.01";
    s.flowtc = "100.0";
  } else {
    s.resolutiontc = words[4];
    s.flowtc = words[6];
    s.steptc = "0.1";
    s.triggertc = "0.01";
  }
  // An unreadable time-out is taken as 300 s, which the ranges below turn into 5 minutes.
  const double t = numtext::parseReal(words[5]).value_or(300);
  s.timeoutch = 0;
  s.timeoutcb = false;
  // The unit follows from the range: up to 59 minutes in minutes, 1 to 23 hours in hours, 1 to 30
  // days in days. 5400 s becomes 1.5 with unit 1. Values between or outside the ranges, such as
  // 3570 or 90, end in the last branch as 5 minutes.
  if (t >= 300 && t <= 3540) {
    s.timeouttc = numtext::formatReal(t / kSecondsPerMinute);
  } else if (t >= 3600 && t <= 82800) {
    s.timeouttc = numtext::formatReal(t / kSecondsPerHour);
    s.timeoutch = 1;
  } else if (t >= 86400 && t <= 2592000) {
    s.timeouttc = numtext::formatReal(t / kSecondsPerDay);
    s.timeoutch = 2;
  } else if (t == -1) {
    // A time-out of -1 means there is none: the text is emptied and the flag carries the meaning,
    // which encodeStage reads before it looks at the text.
    s.timeouttc.clear();
    s.timeoutcb = true;
  } else {
    s.timeouttc = "5";
  }
  s.starttc = words[1];
  s.finaltc = words[2];
  s.temperaturetc = words[3];
  // A negative number on the wire means "switched off". The flag keeps that and the text is
  // cleared, so no -1 shows up as a value.
  auto off = [](std::string& value, bool& flag) {
    flag = negative(value);
    if (flag) value.clear();
  };
  // The trigger flag of the stage is optional while the helper needs a plain bool, hence the
  // detour. For a QRX stage the trigger text is the fixed "0.01", so the flag ends up false.
  bool triggerOff = false;
  off(s.finaltc, s.finalcb);
  off(s.triggertc, triggerOff);
  off(s.starttc, s.startcb);
  off(s.temperaturetc, s.temperaturecb);
  s.triggercb = triggerOff;
  return s;
}

// Fills the fields in the order decodeStage reads them. Field 0 comes last because its bits depend
// on what the other fields turned out to be. Switched-off values are written as -1 without looking
// at their text, so leftover text in them cannot cause an error.
std::array<std::string, 8> encodeStage(const StageDict& s, int stageNo) {
  const bool dvs = s.stagetype == 1;
  std::array<std::string, 8> f;
  f[1] = s.startcb ? "-1" : numberField(s.starttc, "start value", stageNo);
  f[2] = s.finalcb ? "-1" : numberField(s.finaltc, "final value", stageNo);
  f[3] = s.temperaturecb ? "-1" : numberField(s.temperaturetc, "temperature", stageNo);
  std::string trigger;
  // With no readings count the trigger is off as a whole: both the count and the trigger value go
  // out as -1. A QRX stage has no use for the trigger text, as its field 6 holds the flow.
  if (s.triggerch == 0) {
    f[7] = "-1";
    trigger = "-1";
  } else {
    f[7] = numtext::formatInt(s.triggerch);
    // A stage read with its trigger off (-1) keeps a readings count: it goes back as -1.
    if (dvs) trigger = s.triggercb.value_or(false) ? "-1" : numberField(s.triggertc, "trigger", stageNo);
  }
  if (dvs) {
    f[4] = numberField(s.steptc, "step", stageNo);
    f[6] = trigger;
  } else {
    f[4] = numberField(s.resolutiontc, "resolution", stageNo);
    f[6] = numberField(s.flowtc, "flow", stageNo);
  }
  if (s.timeoutcb) {
    f[5] = "-1";
  } else {
    // Indexed by the time-out unit: 0 minutes, 1 hours, 2 days. The range check below must stay
    // ahead of the lookup. "1.5" with unit 1 gives 5400.
    static const int unit[] = {kSecondsPerMinute, kSecondsPerHour, kSecondsPerDay};
    if (s.timeoutch < 0 || s.timeoutch > 2)
      throw FormatError(fmt::sprintf(_("Stage %d: the time-out unit %d is not known."), stageNo, s.timeoutch));
    // numberField throws for text that is not a number, so the parsed value is there to be
    // dereferenced.
    double value = *numtext::parseReal(numberField(s.timeouttc, "time-out", stageNo));
    f[5] = numtext::formatReal(value * unit[s.timeoutch]);
  }
  // Compared as a number, so a typed "-1.0" counts as off just like "-1".
  const bool field7Off = *numtext::parseReal(f[6]) == -1;
  const bool readingsOff = f[7] == "-1";
  // The flags are added, not or-ed, so stage type and loop must be 0 or 1; a 2 would spill into
  // the next bit. A DVS stage with time-out, trigger and readings, start and final on and no loop
  // gives 256 + 512 + 1024 + 4096 = 5888. The trigger bit needs the DVS test because field 6 is
  // the flow in a QRX stage.
  std::int64_t word = static_cast<std::int64_t>(s.stagetype) * kBitDVS + (s.timeoutcb ? 0 : kBitTimeout) +
                      (dvs && !field7Off && !readingsOff ? kBitTrigger : 0) + s.looprb * kBitLoop + kBitAlways +
                      (s.startcb ? kBitStartOff : 0) + (s.finalcb ? kBitFinalOff : 0);
  f[0] = numtext::formatInt(word);
  return f;
}

}  // namespace ksr

// ---------------------------------------------------------------------------

bool SerialCommKSR::hasPing() const { return ksr::versionAtLeast(firmware_, ksr::firstPingVersion()); }

// On old firmware this returns normally after the log line, so callers simply go on at the present
// rate.
void SerialCommKSR::changeBaud(int newbaud) {
  if (!hasPing()) {
    log(fmt::format("rate change to {} skipped: firmware {} cannot change its rate", newbaud, firmwareStr_));
    return;
  }
  SerialComm::changeBaud(newbaud);
}

// False marks a failed attempt: no reply, not exactly four words, or one of the first three not an
// integer. The fourth word is required but not read. All checks come before any state changes, so
// a garbled reply does not lose the readings kept for the report.
bool SerialCommKSR::pingAttempt() {
  std::optional<std::string> raw = rawPing("ping");
  if (!raw) return false;
  std::vector<std::string> words = wire::splitWords(*raw);
  if (words.size() != 4) return false;
  auto stage = numtext::parseInt(words[0]);
  auto reads = numtext::parseInt(words[1]);
  auto sorption = numtext::parseInt(words[2]);
  if (!stage || !reads || !sorption) return false;
  // Readings that a state check's ping took off the analyser's count are reported now.
  const AnalyserProgress progress{*stage, *reads + unreportedReads_, *sorption};
  // Cleared before publishing, so readings that a subscriber's own state check adds during the
  // call are not wiped afterwards.
  unreportedReads_ = 0;
  // This is the stage keepForKeepAlive compares with to notice that the test has moved on.
  reportedStage_ = *stage;
  publish(kUpdateRecordsTopic, progress);
  updateTimer();
  return true;
}

// Example: a state check is answered with 3 new readings, which are added here; if the next
// keep-alive ping brings 1 more, pingAttempt reports 4.
void SerialCommKSR::keepForKeepAlive(const std::vector<std::string>& words, std::int64_t stage) {
  // Only the keep-alive's report downloads: without it (a download runs, which
  // fetches every reading itself) the count is not kept.
  if (!keepAlive() || words.size() < 2) return;
  std::optional<std::int64_t> reads = numtext::parseInt(words[1]);
  if (!reads) return;
  // Zero or negative counts add nothing, so the sum cannot shrink.
  if (*reads > 0) unreportedReads_ += *reads;
  // Before the first report there is no stage to compare with, so a stage alone does not bring the
  // report forward.
  const bool stageMoved = reportedStage_ && *reportedStage_ != stage;
  // The report comes at once, so the readings are fetched and the stage shown now.
  if (*reads > 0 || stageMoved) armTimer(1);
}

// Without ping nothing is sent, so old firmware produces no failed attempts that could look like a
// lost connection.
void SerialCommKSR::doPing() {
  if (hasPing()) SerialComm::doPing();
}

// Callers must tell three results apart: a stage, -1 for idle, and nothing for "unknown". Firmware
// without ping gives -1, so isTestRunning and setWizStages treat it as idle.
std::optional<int> SerialCommKSR::getCurStage() {
  if (!hasPing()) return -1;
  try {
    ExchangeResult r = exchange("ping");
    if (!r.ok()) return std::nullopt;
    std::vector<std::string> words = wire::splitWords(r.text);
    if (words.empty()) return std::nullopt;
    auto stage = numtext::parseInt(words[0]);
    if (!stage) {
      log(fmt::format("the analyser's ping reply '{}' holds no stage", r.text));
      return std::nullopt;
    }
    // This ping has already taken the new readings off the analyser's count, so they are handed on
    // here or the keep-alive would never report them.
    keepForKeepAlive(words, *stage);
    return static_cast<int>(*stage);
  } catch (const VellError& e) {
    log(fmt::format("could not read the running stage: {}", e.what()));
    return std::nullopt;
  }
}

namespace {
// Built by a function rather than held as a constant, so the text is translated when the error is
// raised.
VellError unknownTestState() {
  return VellError(_("The analyser did not say whether a test is running, so nothing was changed.\n"
                     "Please check the connection and try again."));
}
}  // namespace

// An unknown state is an error and not "idle", because startTest picks its command from this
// answer.
bool SerialCommKSR::isTestRunning() {
  std::optional<int> stage = getCurStage();
  if (!stage) throw unknownTestState();
  return *stage != -1;
}

// Three exchanges make up one header. A bad reply to any of them throws, so the caller gets a
// complete header or none.
std::optional<TestHeader> SerialCommKSR::getTestInfo(bool wizard) {
  std::string header = checkedQuery(wizard ? "get -wiztest" : "get -test");
  if (header.empty()) {
    log("No test information available!");
    return std::nullopt;
  }
  // Only builds the error; the places that use it throw it.
  auto bad = [](const std::string& what, const std::string& reply) {
    return FormatError(fmt::sprintf(_("The analyser's %s reply \"%s\" could not be read."), what, reply));
  };
  std::vector<std::string> w = wire::splitWords(header);
  // Name, mode, tare, initial moisture and initial weight are needed; further words are ignored.
  if (w.size() < 5) throw bad("test header", header);
  TestHeader h;
  // Decoded only after the split, since decoding brings back the blanks.
  h.name = ksr::decodename(w[0]);
  auto mode = numtext::parseInt(w[1]);
  auto tare = numtext::parseReal(w[2]);
  auto imc = numtext::parseReal(w[3]);
  auto iw = numtext::parseReal(w[4]);
  if (!mode || !tare || !imc || !iw) throw bad("test header", header);
  h.mode = *mode;
  h.tare = *tare;
  h.initialMC = *imc;
  h.initialWT = *iw;

  std::string ref = checkedQuery("get -wtref");
  std::vector<std::string> rw = wire::splitWords(ref);
  static const char* const kRefTypes[] = {"Minimum Weigh", "Initial Weight", "Beginning Stage Weight"};
  auto code = rw.size() >= 2 ? numtext::parseInt(rw[0]) : std::nullopt;
  auto value = rw.size() >= 2 ? numtext::parseReal(rw[1]) : std::nullopt;
  // The code is range-checked before it indexes the three labels, and a reply of fewer than two
  // words leaves both values empty and is caught here as well.
  if (!code || *code < 0 || *code > 2 || !value) throw bad("weight reference", ref);
  h.refWeightType = kRefTypes[*code];
  h.refWeightVal = *value;

  std::string basis = checkedQuery("get -basis");
  auto b = numtext::parseInt(basis);
  if (!b || (*b != 0 && *b != 1)) throw bad("basis", basis);
  h.basis = *b == 0 ? "Wet Basis" : "Dry Basis";
  return h;
}

// Mode, tare and initial weight are not part of the caller's data: they are read from the wizard's
// present header and written back with the new name and moisture. Name and moisture are checked
// first, so bad input throws before anything is sent.
std::string SerialCommKSR::setWizTest(const TestInfo& testInfo) {
  wire::checkCommandArgument(testInfo.name);
  if (wire::strip(testInfo.name).empty()) throw VellError(_("The test needs a name."));
  const std::string name = ksr::encodename(testInfo.name);
  // Empty or negative moisture is sent as -1; other text must be a number and goes out as typed,
  // trimmed.
  std::string imc = wire::strip(testInfo.imc);
  if (imc.empty()) {
    imc = "-1";
  } else {
    wire::checkCommandArgument(imc);
    auto v = numtext::parseReal(imc);
    if (!v)
      throw FormatError(fmt::sprintf(_("The initial moisture content \"%s\" is not a number."), testInfo.imc));
    if (*v < 0) imc = "-1";
  }
  // Set before the header is read: getBasis finds the basis in a bit of the mode, so a mode read
  // earlier could write the old basis back.
  checkedQuery("set -basis " + numtext::formatInt(testInfo.basis));
  std::string header = checkedQuery("get -wiztest");
  std::vector<std::string> w = wire::splitWords(header);
  auto mode = w.size() >= 5 ? numtext::parseInt(w[1]) : std::nullopt;
  auto tare = w.size() >= 5 ? numtext::parseReal(w[2]) : std::nullopt;
  auto iw = w.size() >= 5 ? numtext::parseReal(w[4]) : std::nullopt;
  if (!mode || !tare || !iw)
    throw FormatError(fmt::sprintf(_("The analyser's %s reply \"%s\" could not be read."), "test header", header));
  return checkedQuery(fmt::format("set -wiztest {} {} {} {} {}", name, numtext::formatInt(*mode),
                                  numtext::formatFixed(*tare, 1), imc, numtext::formatFixed(*iw, 1)));
}

// Callers may index words 0 and 1 without checking. Only an exception is logged here; a refused
// exchange or a short reply just gives nothing.
std::optional<std::vector<std::string>> SerialCommKSR::twoWordReply(const std::string& cmd, const char* what) {
  try {
    ExchangeResult r = exchange(cmd);
    if (!r.ok()) return std::nullopt;
    std::vector<std::string> w = wire::splitWords(r.text);
    if (w.size() < 2) return std::nullopt;
    return w;
  } catch (const VellError& e) {
    log(fmt::format("could not read {}: {}", what, e.what()));
    return std::nullopt;
  }
}

// The count is the second word; the first is not used here.
std::optional<int> SerialCommKSR::getNumWizStages() {
  auto w = twoWordReply("get -wizstage", "the number of wizard stages");
  if (!w) return std::nullopt;
  auto n = numtext::parseInt((*w)[1]);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<std::pair<int, int>> SerialCommKSR::getRunningStage() {
  auto w = twoWordReply("get -stage", "the running stage");
  if (!w) return std::nullopt;
  auto stage = numtext::parseInt((*w)[0]);
  auto count = numtext::parseInt((*w)[1]);
  // The limits are checked before the casts to int, so a huge number is refused rather than cut. A
  // stage of -1 is valid and means no test runs.
  if (!stage || !count || *stage < -1 || *count < 0 || *stage > INT32_MAX || *count > INT32_MAX) {
    log(fmt::format("the analyser's stage reply '{} {}' could not be read", (*w)[0], (*w)[1]));
    return std::nullopt;
  }
  return std::pair<int, int>(static_cast<int>(*stage), static_cast<int>(*count));
}

// The number of words is not checked here; getStages and decodeStage do that.
std::vector<std::string> SerialCommKSR::getStage(int i, bool wizard) {
  return wire::splitWords(checkedQuery((wizard ? "get -wizstage " : "get -stage ") + numtext::formatInt(i)));
}

void SerialCommKSR::publishWizStatus(double percent, const std::string& text) {
  publish(kPublishWizStatusTopic, StatusMessage{percent, text});
}

// An unreadable count gives an empty list, the same as a wizard without stages. Stages are read
// from 0 up, and the list ends at the first one that is refused or does not decode, so it has no
// gaps.
std::vector<StageDict> SerialCommKSR::getStages(bool wizard) {
  std::optional<int> n = getNumWizStages();
  std::vector<StageDict> out;
  if (!n) return out;
  for (int i = 0; i < *n; ++i) {
    // Integer steps up to 90: with three stages 30, 60 and 90. The message after the loop sets it
    // back to 0.
    publishWizStatus((i + 1) * 90 / *n, _("Getting Stages..."));
    std::vector<std::string> words = getStage(i, wizard);
    bool refused = words.size() != 8 || std::find(words.begin(), words.end(), "ERROR") != words.end();
    if (!refused) {
      try {
        out.push_back(ksr::decodeStage(words));
        // Skips the stop below. A stage that fails to decode falls through to it, just like a
        // refusal.
        continue;
      } catch (const FormatError&) {
      }
    }
    std::string reply;
    for (const auto& word : words) reply += (reply.empty() ? "" : " ") + word;
    log(fmt::format("The analyser refused to give {} stage {} of {} (it answered '{}'); the list read ends "
                    "with {} stages.",
                    wizard ? "wizard" : "stored", i, *n, reply, out.size()));
    break;
  }
  // The analyser counts only the wizard's list: a stored list that goes on past
  // that count is cut there, which the log says.
  if (!wizard && static_cast<int>(out.size()) == *n) {
    try {
      // Stages count from 0, so index n is the first one past the list.
      std::vector<std::string> more = getStage(*n, false);
      if (more.size() == 8 && std::find(more.begin(), more.end(), "ERROR") == more.end())
        log(fmt::format("The stored test holds more than the {} stages of the wizard's count; only {} were read.",
                        *n, *n));
    } catch (const VellError& e) {
      log(fmt::format("could not check for stored stages past the wizard's count: {}", e.what()));
    }
  }
  publishWizStatus(0, readyText());
  return out;
}

// The order is: encode all, find the running stage, clear, then write stage by stage. A refusal
// ends the writing at once, and the stages written before it stay in the analyser.
std::string SerialCommKSR::setWizStages(const std::vector<StageDict>& stages) {
  // Every stage is checked before the analyser is touched, so a bad field never
  // leaves it with its stages cleared.
  std::vector<std::array<std::string, 8>> fields;
  for (std::size_t i = 0; i < stages.size(); ++i) fields.push_back(ksr::encodeStage(stages[i], static_cast<int>(i + 1)));

  publishWizStatus(10, _("Clearing Excess Stages..."));
  std::optional<int> cur = getCurStage();
  if (!cur) throw unknownTestState();
  const bool running = *cur != -1;
  // With stage 2 running this sends "set -wizstage 3"; idle, it sends 1. The state has to be known
  // first, or stages of a running test could be cleared.
  std::string reply = checkedQuery(running ? fmt::format("set -wizstage {}", *cur + 1) : "set -wizstage 1");
  log(fmt::format("clearing the wizard stages: '{}'", reply));
  // Read back for the log only; an unknown count does not stop the writing.
  std::optional<int> left = getNumWizStages();
  log(fmt::format("the analyser holds {} wizard stages", left ? numtext::formatInt(*left) : "an unknown number of"));

  const int n = static_cast<int>(stages.size());
  for (int i = 0; i < n; ++i) {
    // With stage 1 running and four stages given, only 2 and 3 are sent. If none are left to send,
    // the reply to the clearing command is what the caller gets.
    if (running && i <= *cur) continue;  // it has run or runs now
    publishWizStatus((i + 1) * 90 / n, _("Setting Stages..."));
    const auto& f = fields[i];
    reply = checkedQuery(fmt::format("set -wizstage {} {} {} {} {} {} {} {} {}", i, f[0], f[1], f[2], f[3], f[4],
                                     f[5], f[6], f[7]));
    if (reply != "OK") return reply;
    log(fmt::format("wizard stage {} now reads '{}'", i, checkedQuery(fmt::format("get -wizstage {}", i))));
  }
  return reply;
}

// The state check comes first and may throw, in which case no run command is sent.
std::string SerialCommKSR::startTest(bool skipNext) {
  bool running = isTestRunning();
  if (running && skipNext) return checkedQuery("run -nextstage");
  if (running) return checkedQuery("run");
  return checkedQuery("run -wizard");
}

std::string SerialCommKSR::stop() { return checkedQuery("stop"); }
std::string SerialCommKSR::resetTest() { return checkedQuery("reset test"); }

// The result is the masked value, not 0 or 1: bit 256 gives 256 when set. Callers test it for
// non-zero.
std::int64_t SerialCommKSR::getProperty(const std::string& cmd, int whichField, std::int64_t whichBit) {
  auto once = [&]() -> std::int64_t {
    std::string reply = checkedQuery(cmd);
    std::vector<std::string> w = wire::splitWords(reply);
    // Covers a negative index too, before the words are indexed.
    if (whichField < 0 || static_cast<std::size_t>(whichField) >= w.size()) throw FormatError(reply);
    auto v = numtext::parseInt(w[whichField]);
    if (!v) throw FormatError(reply);
    return *v & whichBit;
  };
  try {
    return once();
  } catch (const VellError& e) {
    log(fmt::format("'{}' failed ({}); asking once more", cmd, e.what()));
  }
  try {
    return once();
  } catch (const VellError&) {
    // The user sees a general message; the log holds the cause of the first failure.
    throw VellError(_("Communications error!"));
  }
}

// A mode of 3 has bit 2 set and gives "dry"; a mode of 1 gives "wet".
std::string SerialCommKSR::getBasis() { return getProperty("get -test", 1, 2) ? "dry" : "wet"; }
std::string SerialCommKSR::getDVSType() { return getProperty("get stage 0", 0, ksr::kBitDVS) ? "DVS" : "QRX"; }

// This and the read-outs below return the reply text unparsed.
std::string SerialCommKSR::getFirmwareVersion() { return checkedQuery("get -ver"); }
std::string SerialCommKSR::getWeightRef() { return checkedQuery("get wtref"); }
std::string SerialCommKSR::getBalance() { return checkedQuery("get wtoffset"); }
std::string SerialCommKSR::getFactoryWeightCalibration() { return checkedQuery("get wtfactory"); }
std::string SerialCommKSR::getDewPoint() { return checkedQuery("get p1offset"); }
std::string SerialCommKSR::getCapacitive() { return checkedQuery("get pvoffset"); }

}  // namespace vellkit

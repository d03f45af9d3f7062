#pragma once
// The link of the vapour-sorption analyser (device id KSR): test progress through
// its keep-alive, the header of the running or prepared test, the wizard's stage
// list in the analyser's compact stage form, starting and stopping tests and the
// calibration read-outs. Firmware before 1.27.21 has no "ping": there the
// keep-alive, the rate change and the running-test check do nothing.
//
// The wire side (stage words, name encoding, version order) is kept in small pure
// functions in namespace ksr so each can be checked byte for byte.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/comm/SerialComm.h"
#include "toolkit/comm/StageDict.h"

namespace vellkit {

namespace ksr {

inline constexpr int kSecondsPerMinute = 60;
inline constexpr int kSecondsPerHour = 3600;
inline constexpr int kSecondsPerDay = 86400;

/// Stage word bits.
inline constexpr int kBitDVS = 256;
inline constexpr int kBitTimeout = 512;
inline constexpr int kBitTrigger = 1024;
inline constexpr int kBitLoop = 2048;
inline constexpr int kBitAlways = 4096;
inline constexpr int kBitStartOff = 8192;
inline constexpr int kBitFinalOff = 16384;

/// Name form on the wire: blank -> "_", NUL -> "*", comma -> "`" (in that order).
std::string encodename(std::string_view name);
/// The reverse: "_" -> blank, "*" -> NUL, "`" -> comma.
std::string decodename(std::string_view name);

/// Version lists compare number by number from the left; a list that is the start
/// of a longer one is lower ([1, 27] < [1, 27, 21]).
bool versionAtLeast(const std::vector<int>& version, const std::vector<int>& minimum);
/// The first version with "ping": 1.27.21.
const std::vector<int>& firstPingVersion();

/// "QRX" or "DVS" by the stage word's bit 256.
std::string rawStageToString(std::int64_t stageWord);

/// One stage as the analyser answers "get -stage %d" / "get -wizstage %d": eight
/// words. Throws FormatError when there are not eight or the stage word is no number.
StageDict decodeStage(const std::vector<std::string>& words);
/// The eight fields of "set -wizstage %d ..." of a stage. Every number field must
/// be a number (it is sent as the number's text, never as free text); throws
/// FormatError naming the stage (1-based `stageNo`) and the field otherwise.
std::array<std::string, 8> encodeStage(const StageDict& stage, int stageNo = 1);

}  // namespace ksr

/// Payload of "updateRecords": the analyser's progress from its keep-alive.
struct AnalyserProgress {
  std::int64_t curStage = -1;  ///< -1 when no test runs
  std::int64_t numReads = 0;   ///< new readings
  std::int64_t sorption = 0;   ///< sorption direction
  bool operator==(const AnalyserProgress&) const = default;
};

/// The header of the stored or the wizard's test, as getTestInfo gives it.
struct TestHeader {
  std::string name;
  double initialMC = 0;
  double initialWT = 0;
  std::string refWeightType;  ///< "Minimum Weigh", "Initial Weight" or "Beginning Stage Weight"
  double refWeightVal = 0;
  std::string basis;          ///< "Wet Basis" or "Dry Basis"
  double tare = 0;
  std::int64_t mode = 0;
};

/// Topic of the wizard's own progress messages (payload StatusMessage).
inline constexpr const char* kPublishWizStatusTopic = "publishWizStatus";
inline constexpr const char* kUpdateRecordsTopic = "updateRecords";

class SerialCommKSR : public SerialComm {
 public:
  using SerialComm::SerialComm;

  std::string targetDevice() const override { return "KSR"; }

  /// True when the firmware version is at least 1.27.21.
  bool hasPing() const;
  /// Only on firmware with ping; otherwise the rate stays.
  void changeBaud(int newbaud) override;
  /// Keep-alive: "ping", publishes "updateRecords"; "lostConnection" after numRetries failures.
  void doPing() override;

  /// The running stage; -1 when idle or on firmware without ping; nothing when the
  /// analyser could not be asked (busy link, failed exchange, unreadable reply), so
  /// a passing glitch is never taken for an idle analyser.
  std::optional<int> getCurStage();
  /// Whether a test runs. Throws VellError when that cannot be found out.
  bool isTestRunning();

  /// The stored test's header ("get -test") or the wizard's ("get -wiztest") with
  /// the weight reference and the basis; nothing when the header is empty.
  std::optional<TestHeader> getTestInfo(bool wizard = false);
  /// Sets the wizard test's name, basis and initial moisture content; the reply of
  /// "set -wiztest".
  std::string setWizTest(const TestInfo& testInfo);
  /// The wizard's stage count; nothing when it cannot be read.
  std::optional<int> getNumWizStages();
  /// The running stage (0-based, -1 when none runs) and the number of stages of
  /// the stored test, the two words of the reply to "get -stage"; nothing when the
  /// reply cannot be read.
  std::optional<std::pair<int, int>> getRunningStage();
  /// The eight words of a stored ("get -stage %d") or wizard ("get -wizstage %d") stage.
  std::vector<std::string> getStage(int i, bool wizard = false);
  /// The stored or wizard stages. The analyser gives only the wizard's count, so
  /// reading the stored list stops at the first stage the analyser refuses (logged).
  std::vector<StageDict> getStages(bool wizard = false);
  /// Writes the wizard's stages (the given list is not changed); during a running
  /// test the stages that have run or run now are left alone. The last reply: "OK"
  /// when every stage was taken, else the refusal.
  std::string setWizStages(const std::vector<StageDict>& stages);

  /// "run -nextstage" (running, skipNext), "run" (running) or "run -wizard" (idle).
  std::string startTest(bool skipNext = false);
  std::string stop();
  std::string resetTest();
  /// Word whichField (0-based) of the reply to cmd AND whichBit; retried once.
  std::int64_t getProperty(const std::string& cmd, int whichField, std::int64_t whichBit);
  /// "dry" or "wet" by bit 2 of the stored test's mode.
  std::string getBasis();
  /// "DVS" or "QRX" by the first stored stage's word.
  std::string getDVSType();

  std::string getFirmwareVersion();
  std::string getWeightRef();
  std::string getBalance();
  std::string getFactoryWeightCalibration();
  std::string getDewPoint();
  std::string getCapacitive();

 protected:
  bool pingAttempt() override;

 private:
  void publishWizStatus(double percent, const std::string& text);
  /// A ping of a state check takes the analyser's count of new readings: the
  /// count is kept for the keep-alive's report, which is brought forward when
  /// there are readings or the stage has moved since the last report.
  void keepForKeepAlive(const std::vector<std::string>& words, std::int64_t stage);
  std::int64_t unreportedReads_ = 0;
  /// The stage of the last keep-alive report; nothing before the first.
  std::optional<std::int64_t> reportedStage_;
  /// The words of the reply to `cmd`, at least two; nothing when the exchange
  /// fails or the reply is shorter (a failure logged with `what`).
  std::optional<std::vector<std::string>> twoWordReply(const std::string& cmd, const char* what);
};

}  // namespace vellkit

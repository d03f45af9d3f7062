#pragma once
// The simulated field loggers: the Rv30 logger, its cellular variant, the small
// logger (Rv3b) and the node stand (NS). Records carry ids; the download asks for
// them by range, and each packet ends with "<lines> <sum>", summed by the
// simulator's own routine. Packets can be damaged on demand.
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/MeterModel.h"

namespace sim {

class LoggerModel : public MeterModel {
 public:
  /// kind: "Rv30", "Rv30G" (an Rv30 with the cellular module), "Rv3b" or "NS".
  explicit LoggerModel(const std::string& kind = "Rv30");

  std::string kind;
  std::string traits = "15";  ///< "get -trait"
  bool viaRadio = false;      ///< "ping -stat" shows a radio link instead of a cable
  std::string clockReply = "Time: 2026-12-15 10:30:00";
  std::string timezone = "-5";
  std::string name = "FIELD01";
  std::string latitude = "45.50420", longitude = "-0.50000", site = "North Plot";
  std::string depths = "10 20 30 40 50";
  std::string ports = "1 2 3 4 5";
  long long firstRecordId = 0;  ///< id of records[0]
  int eraseReplyDelayMs = 0;
  /// Records it sends past its newest one (ids on from it) without counting them.
  long long uncountedRecords = 0;

  // The cellular module.
  std::string simStatus = "1";
  std::deque<std::string> gprsReplies;  ///< served first; then gprs
  std::string gprs = "1";
  std::deque<std::string> ipReplies;
  std::string ip = "10.1.2.3";
  std::deque<std::string> ackReplies;
  std::string ack = "1";
  std::string authKey;
  std::string apnPassword;

  // What happened.
  std::vector<std::pair<long long, int>> rangesAsked;  ///< (first id, size) per "dump -range"
  std::vector<std::string> settings;                   ///< every "set ..." command, in order

 protected:
  std::optional<std::string> answerText(const std::string& cmd) override;

 private:
  std::string rangePacket(long long from, int size);
};

/// The maker's radio modem: an XStream module with an AT command mode entered by
/// "+++" after a guard time of silence, and beyond it, over the air, an optional
/// logger that sleeps until a train of carriage returns wakes it.
class RadioModemModel : public DeviceModel {
 public:
  RadioModemModel();

  int guardMs = 100;  ///< silence needed before "+++"
  int channel = 3, subchannel = 0x1b;
  std::string firmware = " 1075 ";
  bool refuseSettings = false;  ///< answer "ERROR" to ATHPn / ATDTn

  // The logger at the far end.
  bool hasLogger = true;
  std::string loggerName = "FIELD01";
  /// Carriage returns needed to wake it: a few, so that a train sent by a link
  /// thread the machine holds off for most of the train still wakes it. The
  /// train is bounded by time, not by a count.
  int wakeCRs = 5;
  bool awake = false;
  int stubbornLogouts = 0;   ///< logouts it ignores
  std::string loggerVersion = "Rv30 3.05";

  // What happened.
  bool commandMode = false;
  std::vector<std::string> atCommands;  ///< commands received in command mode
  int crsReceived = 0;                  ///< bare carriage returns in data mode
  std::vector<std::string> overTheAir;  ///< data-mode commands other than bare CRs

  std::optional<std::string> takeCommand(std::string& pending) override;
  void onBytes(std::string_view bytes) override;
  Reply answer(const std::string& cmd) override;

 private:
  long long lastInputMs_ = 0;
  bool guardKept_ = false;
};

}  // namespace sim

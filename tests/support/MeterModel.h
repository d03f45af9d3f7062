#pragma once
// The base instrument model: the line protocol every link speaks (prompt ">",
// version, serial number, clock, battery, ping, baud change, radio settings) and
// the packetised record dump, each with the faults tests need. Families with
// commands of their own derive from it and extend answerText().
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/SimInstrument.h"

namespace sim {

/// How a reply is laid out around its text.
struct ReplyLayout {
  std::string before = "\r\n";     ///< before the text
  std::string after = "\r\n";      ///< after the text, before the prompt
  std::string afterPrompt;         ///< bytes after ">" (junk, more prompts)
  bool checksum = false;           ///< three-character CRC and CR before the prompt
  int corruptChecksums = 0;        ///< damage the CRC of this many replies
};

class MeterModel : public DeviceModel {
 public:
  MeterModel();

  // Identity.
  std::string version = "QM7 1.34";
  std::deque<std::string> versionReplies;  ///< served first, one per "get -ver"
  bool echo = false;                       ///< every command comes back as its reply
  int helpQuestionMarks = 0;               ///< "help" answers "?" this many times first
  std::string helpText = "PX 1.00.00\rget -ver\rget -sn";
  std::string serial = "SN-0042";
  std::int64_t clock = 777000000;
  std::string battery = "95";
  std::string post = "OK";
  int eraseDelayMs = 0;

  // Baud change.
  std::deque<std::string> baudReplies;  ///< served first; then baudReply
  std::string baudReply = "OK";

  // Keep-alive and radio.
  std::deque<std::string> pingReplies;  ///< served first; then pingReply
  std::string pingReply = "X 95 FF";
  int rmode = 0, rch = 12, rsch = 0x1b;
  std::string rver = "1.0";
  int padc = 0;

  // Faults of every reply.
  bool silent = false;
  std::set<std::string> silentCommands;
  std::map<std::string, std::string> overrides;  ///< reply text for a command
  int replyDelayMs = 0;
  int splitAt = 0;       ///< write each reply in two pieces split here
  int splitGapMs = 0;
  ReplyLayout layout;
  std::string garbageAtWrongRate;  ///< bytes sent back for input at the wrong rate

  // Records and the dump.
  std::vector<std::string> records;
  std::optional<std::int64_t> countOverride;  ///< count reported instead of the records left
  std::set<int> corruptTransmissions;   ///< packet sends (0-based) whose sum is damaged
  std::set<int> blankLedTransmissions;  ///< packet sends that start with blanks (summed)
  std::set<int> emptyPacketTransmissions;  ///< extra empty non-end packets at these sends
  int ackErrors = 0;                    ///< answer "ERROR" to this many "ack" (-1: always)
  /// Replies sent late: command -> which of its hearings (0-based) are answered
  /// lateReplyMs later than usual (the device acts on the command at once).
  std::map<std::string, std::set<int>> lateReplies;
  int lateReplyMs = 0;
  /// Hearings (command -> 0-based numbers) the device misses entirely: no effect, no reply.
  std::map<std::string, std::set<int>> missedCommands;

  // What happened, for assertions.
  int transmissions = 0;
  std::map<std::string, int> heard;  ///< how often each command arrived
  std::vector<int> packetSizesAsked;

  Reply answer(const std::string& cmd) override;
  Reply garbled(std::string_view bytes) override;

  /// The bytes of a reply text in the configured layout.
  std::string frame(const std::string& text);
  /// A packet of the given lines, first word and sum computed by the simulator.
  static std::string packetText(const std::vector<std::string>& lines, const std::string& firstWord,
                                const std::string& prefix = {});

 protected:
  /// The reply text of one command; nothing means no reply at all.
  virtual std::optional<std::string> answerText(const std::string& cmd);
  /// Rate of a "set -baud" code.
  static int rateOfCode(int code);

 private:
  std::string nextPacket();
  std::size_t dumpPos_ = 0;
  std::size_t dumpSize_ = 30;
  std::size_t lastCount_ = 0;
  int pendingBaud_ = 0;
};

}  // namespace sim

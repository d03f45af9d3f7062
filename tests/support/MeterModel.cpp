/*
 * Simulates an instrument that answers text commands and sends its records in packets. answer()
 * applies the scripted faults, gets the reply text from an override or answerText(), and frames it
 * for the wire. The dump keeps its position between commands: a dump command sets it, nextPacket()
 * reads from it, and "ack" moves it on. Scripted reply queues are used up from the front before
 * the fixed replies apply.
 */
#include "support/MeterModel.h"

#include "support/SimText.h"

#include <cstdlib>

namespace sim {
namespace {

using text::startsWith;
using text::wholeNumber;
using text::words;

}  // namespace

MeterModel::MeterModel() = default;

// Gives 0 for a code outside 0 to 4, which "set -baud" turns into "ERROR".
int MeterModel::rateOfCode(int code) {
  static const int rates[] = {9600, 19200, 38400, 57600, 115200};
  return code >= 0 && code < 5 ? rates[code] : 0;
}

// The sum covers all that precedes it, including the prefix and the blank after the first word.
// Lines "a" and "b" with first word "2" are summed as "a\rb\r2 ".
std::string MeterModel::packetText(const std::vector<std::string>& lines, const std::string& firstWord,
                                   const std::string& prefix) {
  std::string body = prefix;
  for (const auto& l : lines) body += l + "\r";
  body += firstWord + " ";
  return body + std::to_string(simPacketSum(body));
}

std::string MeterModel::frame(const std::string& text) {
  std::string body = layout.before + text + layout.after;
  if (layout.checksum) {
    // Computed before the prompt is added, so it covers the text and its surroundings only.
    std::string crc = simReplyChecksum(body);
    if (layout.corruptChecksums > 0) {
      --layout.corruptChecksums;
      // Picks a letter that differs from the present one, so the damage always shows.
      crc[2] = static_cast<char>(crc[2] == 'A' ? 'B' : 'A');
    }
    body += crc + "\r";
  }
  return body + ">" + layout.afterPrompt;
}

Reply MeterModel::garbled(std::string_view) {
  if (garbageAtWrongRate.empty()) return {};
  return Reply::bytes(garbageAtWrongRate);
}

Reply MeterModel::answer(const std::string& cmd) {
  // Counted even when no reply follows; the value before the increment is the 0-based hearing the
  // fault tables use.
  const int hearing = heard[cmd]++;
  auto listed = [&](const std::map<std::string, std::set<int>>& table) {
    auto it = table.find(cmd);
    return it != table.end() && it->second.count(hearing) > 0;
  };
  // Returns before answerText(), so a missed command changes nothing in the device. A late one
  // does act, and only its reply is delayed.
  if (silent || silentCommands.count(cmd) || listed(missedCommands)) return Reply::silent();
  std::optional<std::string> text;
  // Echo and overrides bypass answerText(), so such commands have none of their usual effects.
  if (echo)
    text = cmd;
  else if (auto it = overrides.find(cmd); it != overrides.end())
    text = it->second;
  else
    text = answerText(cmd);
  if (!text) return Reply::silent();
  std::string bytes = frame(*text);
  Reply r;
  int delay = replyDelayMs + (cmd == "erase -y" ? eraseDelayMs : 0) + (listed(lateReplies) ? lateReplyMs : 0);
  // Split only when both pieces have bytes: splitAt 3 on a 10-byte reply gives 3 bytes and then 7.
  if (splitAt > 0 && static_cast<std::size_t>(splitAt) < bytes.size()) {
    r.pieces.push_back({delay, bytes.substr(0, splitAt)});
    r.pieces.push_back({splitGapMs, bytes.substr(splitAt)});
  } else {
    r.pieces.push_back({delay, bytes});
  }
  // The new rate travels with the reply to the baud command and is then cleared, so later replies
  // do not repeat the switch.
  r.switchBaudTo = pendingBaud_;
  pendingBaud_ = 0;
  return r;
}

// Does not move dumpPos_, which is why "nack" gets the same records again. The index counts every
// send, repeats included.
std::string MeterModel::nextPacket() {
  const int index = transmissions++;
  if (emptyPacketTransmissions.count(index)) {
    // With a count of zero, the next "ack" skips no records. The first word "1" sets this packet
    // apart from the real end, which says "0".
    lastCount_ = 0;
    return packetText({}, "1");
  }
  std::vector<std::string> lines;
  for (std::size_t i = dumpPos_; i < records.size() && lines.size() < dumpSize_; ++i)
    lines.push_back(records[i]);
  lastCount_ = lines.size();
  std::string prefix = blankLedTransmissions.count(index) ? "  " : "";
  std::string text = packetText(lines, std::to_string(lines.size()), prefix);
  if (corruptTransmissions.count(index)) {
    std::size_t blank = text.find_last_of(' ');
    long long sum = std::atoll(text.c_str() + blank + 1);
    // Adding one, modulo 65536, gives a wrong sum that is still in range: 65535 becomes 0.
    text = text.substr(0, blank + 1) + std::to_string((sum + 1) % 65536);
  }
  return text;
}

std::optional<std::string> MeterModel::answerText(const std::string& cmd) {
  std::vector<std::string> w = words(cmd);
  long long n = 0;
  if (cmd.empty()) return std::string();
  if (cmd == "get -ver") {
    if (!versionReplies.empty()) {
      std::string v = versionReplies.front();
      versionReplies.pop_front();
      return v;
    }
    return version;
  }
  if (cmd == "help") {
    if (helpQuestionMarks > 0) {
      --helpQuestionMarks;
      return std::string("?");
    }
    return helpText;
  }
  if (cmd == "get -sn") return serial;
  if (cmd == "get -sec") return std::to_string(clock);
  if (startsWith(cmd, "set -sec ") && w.size() == 3 && wholeNumber(w[2], n)) {
    clock = n;
    return std::string("OK");
  }
  if (cmd == "get -batt") return battery;
  if (cmd == "post") return post;
  if (cmd == "erase -y") {
    records.clear();
    return std::string("OK");
  }
  if (startsWith(cmd, "set -baud ") && w.size() == 3 && wholeNumber(w[2], n)) {
    std::string answer = baudReply;
    if (!baudReplies.empty()) {
      answer = baudReplies.front();
      baudReplies.pop_front();
    }
    // Only an "OK" answer arranges a rate change; another scripted answer leaves the rate alone.
    if (answer == "OK") {
      int rate = rateOfCode(static_cast<int>(n));
      if (!rate) return std::string("ERROR");
      pendingBaud_ = rate;
    }
    return answer;
  }
  if (cmd == "ping -stat") {
    if (!pingReplies.empty()) {
      std::string p = pingReplies.front();
      pingReplies.pop_front();
      return p;
    }
    return pingReply;
  }
  if (cmd == "get -rmode") return std::to_string(rmode);
  if (cmd == "get -rch") return std::to_string(rch);
  if (cmd == "get -rsch") {
    char buf[16];
    // Written in hexadecimal without a prefix, 0x1b as "1b", matching the base 16 that "set -rsch"
    // reads.
    std::snprintf(buf, sizeof buf, "%x", rsch);
    return std::string(buf);
  }
  if (cmd == "get -rver") return rver;
  if (w.size() == 3 && w[0] == "set") {
    // The comma operator stores the value first and then returns "OK".
    if (w[1] == "-rmode" && wholeNumber(w[2], n)) return rmode = static_cast<int>(n), std::string("OK");
    if (w[1] == "-rch" && wholeNumber(w[2], n)) return rch = static_cast<int>(n), std::string("OK");
    if (w[1] == "-rsch") {
      char* end = nullptr;
      long v = std::strtol(w[2].c_str(), &end, 16);
      // Leftover characters mean the text was not all hexadecimal, as in "1g".
      if (*end) return std::string("ERROR");
      rsch = static_cast<int>(v);
      return std::string("OK");
    }
    if (w[1] == "-rver") return rver = w[2], std::string("OK");
    if (w[1] == "-padc" && wholeNumber(w[2], n)) return padc = static_cast<int>(n), std::string("OK");
  }
  // Record count and dump.
  if (cmd == "dump -enum -all" || (w.size() == 4 && w[0] == "dump" && w[1] == "-enum" && w[2] == "-range")) {
    std::size_t from = 0;
    if (w.size() == 4) {
      if (!wholeNumber(w[3], n) || n < 0) return std::string("ERROR");
      from = static_cast<std::size_t>(n);
    }
    // Counts from the given position: 10 records from 4 leave 6, answered as "6 42". A start past
    // the end gives 0.
    long long left = from < records.size() ? static_cast<long long>(records.size() - from) : 0;
    if (countOverride) left = *countOverride;
    return std::to_string(left) + " " + std::to_string((left * 7) % 1000);
  }
  if (w.size() == 3 && w[0] == "dump" && w[1] == "-all" && wholeNumber(w[2], n) && n > 0) {
    dumpPos_ = 0;
    dumpSize_ = static_cast<std::size_t>(n);
    packetSizesAsked.push_back(static_cast<int>(n));
    return nextPacket();
  }
  long long from = 0;
  if (w.size() == 4 && w[0] == "dump" && w[1] == "-range" && wholeNumber(w[2], from) &&
      wholeNumber(w[3], n) && n > 0 && from >= 0) {
    dumpPos_ = static_cast<std::size_t>(from);
    dumpSize_ = static_cast<std::size_t>(n);
    packetSizesAsked.push_back(static_cast<int>(n));
    return nextPacket();
  }
  if (cmd == "ack") {
    if (ackErrors != 0) {
      // A negative count is never used up, so every "ack" fails. A refused one leaves the position
      // where it was.
      if (ackErrors > 0) --ackErrors;
      return std::string("ERROR");
    }
    // Moves past the records last sent, so this must come before the next packet is built.
    dumpPos_ += lastCount_;
    return nextPacket();
  }
  if (cmd == "nack") return nextPacket();  // the same records again
  return std::string("?");
}

}  // namespace sim

/*
 * Simulates a data logger and, separately, a radio modem with a logger behind it. LoggerModel
 * answers from its fields and serves records in packets, with faults chosen by transmission
 * number. RadioModemModel sees raw bytes first in onBytes, which times the pause before "+++";
 * takeCommand then cuts out the command and answer uses the timing to enter command mode. Outside
 * that mode, commands go to the remote logger, which replies only once enough carriage returns
 * have woken it.
 */
#include "support/LoggerModel.h"

#include "support/SimText.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

using text::startsWith;
using text::words;
bool whole(const std::string& s, long long& out) { return text::wholeNumber(s, out); }

// Scripted replies are used up first, one per call; after that the steady reply is given.
std::string takeFront(std::deque<std::string>& q, const std::string& otherwise) {
  if (q.empty()) return otherwise;
  std::string v = q.front();
  q.pop_front();
  return v;
}

// A steady clock keeps the pause measurement free of changes to the system time.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string hex(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

}  // namespace

LoggerModel::LoggerModel(const std::string& k) : kind(k) {
  version = (kind == "Rv30G" ? std::string("Rv30") : kind) + " 3.05";
  if (kind == "Rv30G") traits = "7";
  serial = "RV-1234";
  battery = "88";
}

std::string LoggerModel::rangePacket(long long from, int size) {
  // Each packet sent takes a new number, so asking again for a range that came back empty or
  // corrupt can succeed.
  const int index = transmissions++;
  if (emptyPacketTransmissions.count(index)) return packetText({}, "1");
  std::vector<std::string> lines;
  const long long held = static_cast<long long>(records.size());
  for (long long id = from; id < from + size; ++id) {
    long long i = id - firstRecordId;
    if (i >= 0 && i < held) lines.push_back(records[static_cast<std::size_t>(i)]);
    // These records follow the held ones and are served on request, but the record count leaves
    // them out.
    if (i >= held && i < held + uncountedRecords) lines.push_back("uncounted" + std::to_string(id));
  }
  std::string text = packetText(lines, std::to_string(lines.size()));
  if (corruptTransmissions.count(index)) {
    std::size_t blank = text.find_last_of(' ');
    long long sum = std::atoll(text.c_str() + blank + 1);
    // Adding one modulo 65536 keeps the sum in range yet different from the true one: 65535
    // becomes 0.
    text = text.substr(0, blank + 1) + std::to_string((sum + 1) % 65536);
  }
  return text;
}

std::optional<std::string> LoggerModel::answerText(const std::string& cmd) {
  std::vector<std::string> w = words(cmd);
  long long a = 0, b = 0;
  const long long count = countOverride ? *countOverride : static_cast<long long>(records.size());
  // With first id 100 and 50 records the newest is 149; with none it is 99, one before the first.
  // An enumeration from 140 then gives 149-140+1 = 10, one from 10 is capped at 50, and one from
  // 200 gives 0.
  const long long newest = firstRecordId + (count - 1);  // no overflow for ids up to the largest
  if (startsWith(cmd, "set ")) settings.push_back(cmd);

  if (cmd == "ping -stat") {
    if (kind == "NS") return std::string(viaRadio ? "X 88 3A" : "X 88 FF");
    return std::string(viaRadio ? "ERROR 88 12 3A" : "ERROR 88 12 FF");
  }
  if (cmd == "get -trait") return traits;
  if (cmd == "get -t") return clockReply;
  if (w.size() == 3 && (w[0] + " " + w[1] == "set -t" || w[0] + " " + w[1] == "set -d")) return std::string("OK");
  if (cmd == "get -tz") return timezone;
  if (cmd == "get -w") return std::string("15");
  if (cmd == "get -ports") return ports;
  if (cmd == "get -depth") return depths;
  if (cmd == "get -name") return name;
  if (startsWith(cmd, "set -name ")) return name = cmd.substr(10), std::string("OK");
  if (cmd == "get -lat") return latitude;
  if (cmd == "get -long") return longitude;
  if (cmd == "get -site") return site;
  if (cmd == "post") return std::string("POST OK");
  if (cmd == "teltst") return std::string("TEL R123 OK");
  if (cmd == "erase -y") return std::string("Erase all records? (yes/no)");
  if (cmd == "yes") {
    records.clear();
    return std::string("Records erased");
  }
  if (cmd == "dump -rid") return std::to_string(newest);
  if (kind == "Rv3b") {
    if (cmd == "dump -enum -all 65535") return std::to_string(count) + " 65535";
    if (w.size() == 5 && w[2] == "-range" && whole(w[3], a) && w[4] == "65535")
      return std::to_string(std::max(0LL, std::min(count, newest - a + 1))) + " 65535";
  } else {
    if (cmd == "dump -enum -all") return std::to_string(count);
    if (w.size() == 4 && w[1] == "-enum" && w[2] == "-range" && whole(w[3], a))
      return std::to_string(std::max(0LL, std::min(count, newest - a + 1)));
  }
  // The second number is a size, not an end: "dump -range 100 5" asks for ids 100 to 104.
  if (w.size() == 4 && w[0] == "dump" && w[1] == "-range" && whole(w[2], a) && whole(w[3], b) && b > 0) {
    rangesAsked.emplace_back(a, static_cast<int>(b));
    packetSizesAsked.push_back(static_cast<int>(b));
    return rangePacket(a, static_cast<int>(b));
  }
  // The cellular module.
  if (kind == "Rv30G" || startsWith(cmd, "gsm ")) {
    if (cmd == "set -trait +gsm" || cmd == "set -trait !gsm") return std::string("OK");
    if (cmd == "gsm -init" || cmd == "gsm -off" || cmd == "gsm -callip" || cmd == "gsm -udp" || cmd == "gsm -udpt")
      return std::string("OK");
    if (cmd == "gsm -sim") return simStatus;
    if (cmd == "gsm -gprs") return takeFront(gprsReplies, gprs);
    if (cmd == "get -ipadd") return takeFront(ipReplies, ip);
    if (cmd == "gsm -ack") return takeFront(ackReplies, ack);
    if (cmd == "gsm -iccid") return std::string("8901260000000000001");
    if (cmd == "gsm -imei") return std::string("356938035643809");
    if (cmd == "gsm -fwver") return std::string("M10 2.1");
    // The key and password are stored here, ahead of the general "set -" line, which would answer
    // OK without keeping them.
    if (startsWith(cmd, "set -authkey ")) return authKey = cmd.substr(13), std::string("OK");
    if (cmd == "get -authkey") return authKey;
    if (startsWith(cmd, "set -passwd ")) return apnPassword = cmd.substr(12), std::string("OK");
    if (startsWith(cmd, "set -")) return std::string("OK");
    if (startsWith(cmd, "get -")) return std::string("value");
  }
  return MeterModel::answerText(cmd);
}

RadioModemModel::RadioModemModel() = default;

void RadioModemModel::onBytes(std::string_view bytes) {
  long long now = nowMs();
  // The pause must be measured before lastInputMs_ is updated, or it would come out as zero.
  if (bytes.substr(0, 3) == "+++") guardKept_ = now - lastInputMs_ >= guardMs;
  lastInputMs_ = now;
}

std::optional<std::string> RadioModemModel::takeCommand(std::string& pending) {
  // The escape is taken without waiting for a line end.
  if (pending.rfind("+++", 0) == 0) {
    pending.erase(0, 3);
    return std::string("+++");
  }
  return DeviceModel::takeCommand(pending);
}

Reply RadioModemModel::answer(const std::string& cmd) {
  if (cmd == "+++") {
    // Too short a pause gives no reply and leaves the mode as it was.
    if (!guardKept_) return Reply::silent();
    commandMode = true;
    return Reply::bytes("OK\r");
  }
  if (commandMode) {
    atCommands.push_back(cmd);
    if (cmd == "ATCN") {
      commandMode = false;
      return Reply::bytes("OK\r");
    }
    // The exact names are reads and must be tested before the prefix matches below, which would
    // take a bare "ATHP" as a setting and store 0.
    if (cmd == "ATHP") return Reply::bytes(hex(channel) + "\r");
    if (cmd == "ATDT") return Reply::bytes(hex(subchannel) + "\r");
    if (cmd == "ATVR") return Reply::bytes(firmware + "\r");
    auto setHex = [&](int& field) {
      if (refuseSettings) return Reply::bytes("ERROR\r");
      // Skips the four letters of the command and reads the rest as hexadecimal: "ATHP1A" stores
      // 26, which a read prints as "1a".
      field = static_cast<int>(std::strtol(cmd.c_str() + 4, nullptr, 16));
      return Reply::bytes("OK\r");
    };
    if (cmd.rfind("ATHP", 0) == 0) return setHex(channel);
    if (cmd.rfind("ATDT", 0) == 0) return setHex(subchannel);
    return Reply::bytes("ERROR\r");
  }
  // Data mode: everything goes over the air to the logger.
  if (cmd.empty()) {
    // Carriage returns count only when a logger is present; with wakeCRs at 3, the third one wakes
    // it.
    if (hasLogger && ++crsReceived >= wakeCRs) awake = true;
    return Reply::silent();
  }
  // Recorded before the wake test, so the list also holds commands that got no reply.
  overTheAir.push_back(cmd);
  if (!hasLogger || !awake || cmd == "ATCN") return Reply::silent();
  if (cmd == "query") return Reply::bytes(loggerName + " awake\r");
  if (cmd.rfind("login ", 0) == 0) {
    if (cmd.substr(6) == loggerName) return Reply::bytes("login ok>\r");
    return Reply::bytes("login refused\r");
  }
  if (cmd == "logout") {
    // With stubbornLogouts at 2, two logouts leave the logger awake and the third puts it to
    // sleep; none of them is answered.
    if (stubbornLogouts > 0)
      --stubbornLogouts;
    else
      awake = false;
    return Reply::silent();
  }
  if (cmd == "get -name") return Reply::bytes("\r\n" + loggerName + "\r\n>");
  if (cmd == "get -ver") return Reply::bytes("\r\n" + loggerVersion + "\r\n>");
  if (cmd == "ping -stat") return Reply::bytes("\r\nERROR 88 12 3A\r\n>");
  if (cmd == "get -trait") return Reply::bytes("\r\n15\r\n>");
  return Reply::bytes("\r\n?\r\n>");
}

}  // namespace sim

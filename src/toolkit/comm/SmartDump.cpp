// The packet record dump of SerialComm: the device hands its record lines over in
// packets that each end with a line "<word> <sum>"; every packet is acknowledged
// ("ack") or asked for again ("nack") until the end packet "0 80".
#include <algorithm>
#include <fmt/printf.h>

#include "toolkit/comm/SerialComm.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/NumText.h"

namespace vellkit {

std::optional<std::string> SerialComm::dumpExchange(const std::string& cmd, const QueryOptions& opts) {
  ExchangeResult r = exchange(cmd, opts);
  if (r.status == ExchangeStatus::Busy)
    throw VellError(_("The device is busy with another exchange. Please try again."));
  if (r.status == ExchangeStatus::Cancelled) return std::nullopt;
  return r.text;
}

std::optional<std::int64_t> SerialComm::recordCount(std::optional<std::int64_t> startid) {
  std::string cmd = startid ? "dump -enum -range " + numtext::formatInt(*startid) : "dump -enum -all";
  std::optional<std::string> reply = dumpExchange(cmd);
  if (!reply) return std::nullopt;
  std::vector<std::string> words = wire::splitWords(*reply);
  std::optional<std::int64_t> count;
  if (!words.empty()) count = numtext::parseInt(words.front());
  if (!count || *count < 0)
    throw FormatError(fmt::sprintf(_("The device sent an invalid record count: \"%s\"."), *reply));
  return count;
}

std::int64_t SerialComm::getNumRecords(std::optional<std::int64_t> startid) {
  std::optional<std::int64_t> count = recordCount(startid);
  if (!count) throw VellError(_("The exchange with the device was cancelled."));
  return *count;
}

void SerialComm::drainLateReply() {
  // A reply that missed the request's wait may come well after it: were it still
  // on its way when the packet is asked for again, it would be taken for the
  // answer to that request and the answers after it would all be one behind.
  const double limit = opts_.timeout * (opts_.numRetries + 1);
  const std::int64_t start = clockMonotonicMs();
  for (;;) {
    std::size_t n = ser_->bytesWaiting();
    if (n > 0) {
      if (ser_->read(n).find('>') != std::string::npos) break;
      continue;
    }
    double left = limit - static_cast<double>(clockMonotonicMs() - start) / 1000.0;
    if (left <= 0) break;
    waitForInput(std::min(opts_.timing.pollSeconds, left), true);
  }
  ser_->discardInput();
}

std::optional<std::string> SerialComm::packetRequest(const std::string& cmd, bool& late) {
  QueryOptions o;
  o.singleAttempt = true;
  o.useCache = false;
  std::string next = cmd;
  for (int attempt = 0; attempt <= opts_.numRetries; ++attempt) {
    try {
      return dumpExchange(next, o);
    } catch (const CommunicationError&) {
      log(fmt::format("no packet came in time in answer to '{}'; asking for it again", next));
      late = true;
      drainLateReply();
      next = "nack";
    }
  }
  throw CommunicationError();
}

DumpResult SerialComm::getSmartDump(std::optional<std::int64_t> startid) {
  auto keep = weak_from_this().lock();
  const int retries = opts_.numRetries;
  ser_->drain();
  int size = 30;
  std::optional<std::int64_t> count = recordCount(startid);
  if (!count) return {DumpResult::Status::LostConnection, {}};
  if (isCancelled()) return {DumpResult::Status::Cancelled, {}};
  changeBaud(115200);

  // First packet: a damaged one is asked for again with half the size.
  std::int64_t start = clockMonotonicMs();
  wire::Packet packet;
  std::string lastKept;
  bool passed = false;
  for (int attempt = 0; attempt < retries && !passed; ++attempt) {
    start = clockMonotonicMs();
    std::string cmd = startid ? fmt::format("dump -range {} {}", *startid, size)
                              : fmt::format("dump -all {}", size);
    std::optional<std::string> reply = dumpExchange(cmd);
    if (!reply) return {DumpResult::Status::Cancelled, {}};
    packet = wire::splitPacket(*reply);
    passed = wire::verifyChecksum(*reply, packet.finalLine);
    if (!passed) size = wire::nextPacketSize(size);
    lastKept = *reply;
  }
  // A record line that failed its check must never be stored as if it were genuine.
  if (!passed)
    throw VellError(fmt::sprintf(_("The record download failed: the first data packet did not pass "
                                   "its checksum check in %d requests."),
                                 retries));
  std::vector<std::string> lines = std::move(packet.lines);

  int errorAnswers = 0;
  while (packet.finalLine != wire::kEndPacket) {
    guiYield();
    if (isCancelled()) return {DumpResult::Status::Cancelled, {}};
    bool late = false;
    std::optional<std::string> reply = packetRequest("ack", late);
    if (!reply) return {DumpResult::Status::LostConnection, {}};
    packet = wire::splitPacket(*reply);
    bool error = packet.finalLine == "ERROR" ||
                 std::find(packet.lines.begin(), packet.lines.end(), "ERROR") != packet.lines.end();
    if (error) {
      // Bounded: the window is disabled during the download, so nobody could cancel.
      if (++errorAnswers >= retries)
        throw VellError(fmt::sprintf(_("The record download failed: the device answered \"ERROR\" "
                                       "%d times in a row."),
                                     errorAnswers));
      continue;
    }
    errorAnswers = 0;
    bool ok = wire::verifyChecksum(*reply, packet.finalLine);
    for (int re = 0; !ok && re < retries; ++re) {
      guiYield();
      reply = packetRequest("nack", late);
      if (!reply) return {DumpResult::Status::LostConnection, {}};
      packet = wire::splitPacket(*reply);
      ok = wire::verifyChecksum(*reply, packet.finalLine);
      if (isCancelled()) return {DumpResult::Status::Cancelled, {}};
    }
    if (!ok)
      throw VellError(fmt::sprintf(_("The record download failed: a data packet did not pass its "
                                     "checksum check after %d re-requests."),
                                   retries));
    // After a lost "ack" the device may still stand at the packet kept last: the
    // same packet again is kept once, and the next one asked for.
    if (late && *reply == lastKept) {
      log("the device sent the last packet again; it is kept once");
      continue;
    }
    lastKept = *reply;
    lines.insert(lines.end(), std::make_move_iterator(packet.lines.begin()),
                 std::make_move_iterator(packet.lines.end()));
    const auto done = static_cast<std::int64_t>(lines.size());
    double elapsed = static_cast<double>(clockMonotonicMs() - start) / 1000.0;
    wire::DumpProgress p = wire::dumpProgress(done, *count, elapsed);
    if (opts_.guiCallback) opts_.guiCallback(p.percent, p.eta, {done, *count});
  }
  changeBaud(9600);
  // Fewer lines than the device announced means packets went missing on the way:
  // a partial download must not pass for a complete one.
  if (static_cast<std::int64_t>(lines.size()) < *count)
    throw VellError(fmt::sprintf(_("The record download failed: the device announced %d records but "
                                   "only %d arrived, so nothing was stored.\nPlease download again."),
                                 static_cast<long long>(*count), static_cast<long long>(lines.size())));
  return {DumpResult::Status::Records, std::move(lines)};
}

}  // namespace vellkit

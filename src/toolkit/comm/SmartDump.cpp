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

std::optional<std::string> SerialComm::dumpExchange(const std::string& cmd) {
  ExchangeResult r = exchange(cmd);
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
    std::optional<std::string> reply = dumpExchange("ack");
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
      reply = dumpExchange("nack");
      if (!reply) return {DumpResult::Status::LostConnection, {}};
      packet = wire::splitPacket(*reply);
      ok = wire::verifyChecksum(*reply, packet.finalLine);
      if (isCancelled()) return {DumpResult::Status::Cancelled, {}};
    }
    if (!ok)
      throw VellError(fmt::sprintf(_("The record download failed: a data packet did not pass its "
                                     "checksum check after %d re-requests."),
                                   retries));
    lines.insert(lines.end(), std::make_move_iterator(packet.lines.begin()),
                 std::make_move_iterator(packet.lines.end()));
    const auto done = static_cast<std::int64_t>(lines.size());
    double elapsed = static_cast<double>(clockMonotonicMs() - start) / 1000.0;
    wire::DumpProgress p = wire::dumpProgress(done, *count, elapsed);
    if (opts_.guiCallback) opts_.guiCallback(p.percent, p.eta, {done, *count});
  }
  changeBaud(9600);
  return {DumpResult::Status::Records, std::move(lines)};
}

}  // namespace vellkit

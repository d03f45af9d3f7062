/*
 * Listens for result lines on the port and publishes each as a record, and reads a serial number
 * behind a service login. A one-shot timer drives poll, which appends waiting bytes to a buffer,
 * cuts it at line feeds and hands each line to decodeAndPublish. The buffer and the dropping flag
 * carry unfinished or overlong lines from one tick to the next.
 */
#include "toolkit/comm/SerialCommCalvaneMini.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <vector>

#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"
#include "toolkit/locale/VellSecond.h"

namespace vellkit {

namespace listen {

// Words after the third are ignored. The line carries no clock time, so the caller supplies it.
EntryDict decodeLine(std::string_view line, std::string_view valueColumn, std::int64_t receivedAt) {
  std::vector<std::string> w = wire::splitWords(line);
  std::optional<double> v[3];
  for (std::size_t i = 0; i < 3 && i < w.size(); ++i) v[i] = numtext::parseReal(w[i]);
  if (w.size() < 3 || !v[0] || !v[1] || !v[2])
    throw FormatError(fmt::sprintf(_("The meter's result line \"%s\" does not hold three numbers."),
                                   wire::strip(line)));
  EntryDict record;
  record.set("Test Time", *v[0]);
  // The literal is split because a hex escape would otherwise take the C as another digit.
  record.set("\xC2\xB0" "C", *v[1]);  // "°C"
  record.set(valueColumn, *v[2]);
  record.set("Date Time", receivedAt);
  return record;
}

}  // namespace listen

SerialCommCalvaneMini::~SerialCommCalvaneMini() {
  if (pollTimer_) pollTimer_->stop();
}

// Asks for no more than is already waiting, so a tick does not sit waiting for input.
std::string SerialCommCalvaneMini::check_for_data() {
  std::size_t n = ser_->bytesWaiting();
  return n ? ser_->read(n) : std::string();
}

// The link must be owned by a shared_ptr, or the weak pointer is empty and the ticks do nothing.
// Capturing a shared one instead would let link and timer keep each other alive.
void SerialCommCalvaneMini::startPolling() {
  buffer_.clear();
  droppingLine_ = false;
  polling_ = true;
  std::weak_ptr<SerialComm> weak = weak_from_this();
  pollTimer_ = makeOneShotTimer([this, weak] {
    auto keep = weak.lock();
    if (!keep || !polling_) return;
    poll();
    // Re-arming after the poll keeps ticks from overlapping; the flag is tested again because a
    // subscriber may have stopped polling meanwhile.
    if (polling_ && pollTimer_) pollTimer_->start(listen::kPollMs);
  });
  pollTimer_->start(listen::kPollMs);
}

void SerialCommCalvaneMini::stopPolling() {
  polling_ = false;
  if (pollTimer_) pollTimer_->stop();
  poll();  // what came since the last tick is not lost
}

void SerialCommCalvaneMini::poll() {
  // Runs from a timer: nothing may leave it.
  try {
    buffer_ += check_for_data();
  } catch (const std::exception& e) {
    log(fmt::format("listening: reading the port failed: {}", e.what()));
  }
  // Taken once, so lines found in the same poll share one time.
  const std::int64_t now = vellsecond::getVellSec();
  int lines = 0;
  std::size_t lf;
  while ((lf = buffer_.find('\n')) != std::string::npos) {
    std::string line = buffer_.substr(0, lf);
    // Removed before decoding, so a bad line is not tried again. Text after the last line feed
    // waits for the next poll.
    buffer_.erase(0, lf + 1);
    if (droppingLine_) {  // the end of an overlong line
      droppingLine_ = false;
      continue;
    }
    if (line.size() > listen::kMaxLineBytes) {
      pollMsg_ = fmt::format("result line dropped: longer than {} bytes", listen::kMaxLineBytes);
      log(pollMsg_);
      continue;
    }
    if (wire::strip(line).empty()) continue;
    ++lines;
    try {
      decodeAndPublish(line, now);
    } catch (const std::exception& e) {
      pollMsg_ = fmt::format("result line dropped: {}", e.what());
      log(pollMsg_);
    }
  }
  // Bounds the memory used when no line end comes. The flag makes the rest of that line be skipped
  // and logged once.
  if (buffer_.size() > listen::kMaxLineBytes) {
    if (!droppingLine_) {
      pollMsg_ = fmt::format("result line dropped: more than {} bytes without a line end", listen::kMaxLineBytes);
      log(pollMsg_);
    }
    buffer_.clear();
    droppingLine_ = true;
  }
  if (lines > 1) {
    pollMsg_ = fmt::format("{} result lines arrived in one poll", lines);
    log(pollMsg_);
  }
}

void SerialCommCalvaneMini::decodeAndPublish(std::string_view line, std::int64_t receivedAt) {
  EntryDict record = listen::decodeLine(line, valueColumn(), receivedAt);
  publish(listen::kAddRecordTopic, std::vector<EntryDict>{std::move(record)});
}

// A known serial number is returned without a login unless a refresh is asked for.
std::string SerialCommQWX9::getSerial(bool refresh) {
  if (!refresh) {
    auto it = cachedResponses_.find("get -sn");
    if (it != cachedResponses_.end()) return it->second;
  }
  if (!hasServiceAccessCode()) {
    if (!toldNoCode_) {
      log(fmt::format("The QWX9's serial number is not read: service commands need the meter's service access "
                      "code, the setting \"{}\" of the settings file.",
                      calvane::kServiceAccessCodeKey));
      toldNoCode_ = true;
    }
    return std::string();
  }
  login();
  std::string reply;
  try {
    QueryOptions o;
    o.useCache = !refresh;
    reply = checkedQuery("get -sn", o);
  } catch (...) {
    try {
      logout();
    } catch (const VellError& e) {
      // Logged only, so that the query's own error is the one rethrown.
      log(e.what());
    }
    throw;
  }
  logout();
  // Such a reply counts as no serial number; erasing the entry makes the next call ask again.
  if (reply == std::string(16, '\xFF')) {
    cachedResponses_.erase("get -sn");
    return std::string();
  }
  cachedResponses_["get -sn"] = reply;
  return reply;
}

}  // namespace vellkit

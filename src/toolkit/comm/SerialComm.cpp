/*
 * Sends text commands to an instrument and collects each reply up to its prompt, retrying on
 * silence, damaged replies and port errors. Most device commands go through exchange, which runs
 * exchangeOnce up to twice; that method holds the lock, the deadline and the reply cache. Opening
 * searches for the device's rate, then reads its firmware version, and both steps rest on the same
 * exchange. Waits run the event loop, so handlers can cancel, close or ping in the middle of one;
 * the flags for locked, cancelled and closed carry such events back to the waiting code. A
 * one-shot timer, pushed back by traffic, pings an idle link.
 */
#include "toolkit/comm/SerialComm.h"

#include <algorithm>
#include <chrono>
#include <fmt/printf.h>
#include <thread>
#include <utility>

#include "toolkit/app/VellLogging.h"
#include "toolkit/comm/ExchangeRecording.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace vellkit {

CommunicationError::CommunicationError()
    : VellError(_("There was an error communicating with attached device.")) {}

ReplyOverflowError::ReplyOverflowError()
    : CommunicationError(fmt::sprintf(_("The device sent more than %d bytes without ending its reply."),
                                      static_cast<int>(wire::kMaxReplyBytes))) {}

namespace {

// Waits are timed at full resolution: whole milliseconds could end a wait up to
// one millisecond before its length.
double elapsedSeconds(double startSeconds) {
  return clockMonotonicSeconds() - startSeconds;
}

void plainSleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
}

/// The routine is checked against known pairs before the first link opens.
void checkSumSanity() {
  // The static is computed on the first call and kept, so later opens just test the stored result.
  static const bool ok = wire::calcCheckSum("123456789") == "Kl}" &&
                         wire::calcCheckSum("\rPX 1.00.00\r") == "GQb";
  if (!ok) throw VellError("check sum failed sanity check!");
}

/// Restores the port's read time-out when an exchange ends, however it ends.
class TimeoutRestore {
 public:
  // Exchanges shorten the port's own time-out so that a single read cannot block for long, and
  // measure the real deadline themselves. The saved value then serves as that deadline's default
  // length.
  TimeoutRestore(SerialPort& port, double during) : port_(port), saved_(port.timeout()) {
    port_.setTimeout(during);
  }
  ~TimeoutRestore() { port_.setTimeout(saved_); }
  double saved() const { return saved_; }

 private:
  SerialPort& port_;
  double saved_;
};

}  // namespace


// Moving the options copies the plain double timeout and leaves it readable, so it does not matter
// which of the two arguments is evaluated first.
SerialComm::SerialComm(std::string port, SerialCommOptions options)
    : SerialComm(makeSerialPort(std::move(port), 9600, options.timeout), std::move(options)) {}

SerialComm::SerialComm(std::unique_ptr<SerialPort> port, SerialCommOptions options)
    : opts_(std::move(options)), ser_(std::move(port)) {}

SerialComm::~SerialComm() {
  // An exception leaving a destructor would end the program, so a failing close is swallowed.
  try {
    close();
  } catch (...) {
  }
}

// A link's lines quote what the device sent (replies, errors that hold them), so
// they are escaped: a reply cannot break or forge a line of the log.
void SerialComm::log(std::string_view text) { print(escapeForLog(text)); }

void SerialComm::publish(std::string_view topic, const std::any& payload) {
  bus().publish(topic, payload);
}

// ---------------------------------------------------------------------------
// Opening and closing

void SerialComm::open() {
  checkSumSanity();
  connectionType_ = "direct";
  // Both flags may be left over from an earlier session on this object. A stale closed_ would make
  // exchange give up after its first round and stop a failed port from being reopened.
  cancelled_ = false;
  closed_ = false;
  try {
    ser_->setBaudRate(9600);
    ser_->setTimeout(opts_.timeout);
    ser_->open();
    smartsleep(opts_.timing.openSettleSeconds);
    if (!findCurBaud()) {
      std::string rates;
      for (int b : standardBauds()) rates += (rates.empty() ? "" : ", ") + numtext::formatInt(b);
      throw VellError(
          fmt::sprintf(_("No device was found on %s.\nPlease make sure your device is turned on "
                         "and connected properly to your computer."),
                       ser_->name()) +
          "\n" +
          fmt::sprintf(_("Only the rates %s baud were tried; a device set to another rate is "
                         "not found."),
                       rates));
    }
    identifyFirmware();
  } catch (...) {
    // Any failure after this point of the opening, including an unusable firmware found by
    // identifyFirmware, leaves the port closed before the caller sees the error.
    ser_->close();
    throw;
  }
  doQuitSub_ = bus().subscribe("DoQuit", [this](const std::any&) { DoQuit(); });
}

void SerialComm::close() {
  // The timer stops before the port closes, so no ping is due on a closed port. Setting closed_
  // tells an exchange still waiting further up the stack to give up instead of reopening the port.
  if (timer_) stopTimer();
  keepAlive_ = false;
  closed_ = true;
  ser_->close();
}

void SerialComm::setTimeout(double seconds) {
  // The value is kept in the options as well, because findCurBaud puts the port back to it after
  // probing with a shorter one.
  opts_.timeout = seconds;
  ser_->setTimeout(seconds);
}

std::string SerialComm::recordingPath() const { return recorder_ ? recorder_->path() : std::string(); }

// ---------------------------------------------------------------------------
// Waiting

void SerialComm::waitForInput(double seconds, bool withYield) {
  const double t0 = clockMonotonicSeconds();
  if (withYield) guiYield();
  // Time spent in the event loop counts against the wait. A handler run there may also have closed
  // the port, hence the test before waiting on it.
  double left = seconds - elapsedSeconds(t0);
  if (left > 0 && ser_->isOpen()) ser_->waitReadable(left);
}

void SerialComm::smartsleep(double seconds) {
  const double start = clockMonotonicSeconds();
  for (;;) {
    // The event loop runs at least once, even for a wait of zero. After that the sleep goes in
    // slices of at most 10 ms, so handlers stay responsive.
    guiYield();
    double left = seconds - elapsedSeconds(start);
    if (left <= 0) return;
    plainSleep(std::min(left, 0.01));
  }
}

void SerialComm::flush_all() {
  ser_->discardInput();
  ser_->discardOutput();
  ser_->drain();
}

// Only the port's side of the rate changes here; changeBaud is the call that also moves the
// device.
void SerialComm::configure(const std::map<std::string, double>& settings) {
  for (const auto& [name, value] : settings) {
    if (name == "baudrate")
      ser_->setBaudRate(static_cast<int>(value));
    else if (name == "timeout")
      setTimeout(value);
    else
      log(fmt::format("The serial port has no setting \"{}\"; ignored.", name));
  }
}

// ---------------------------------------------------------------------------
// The line protocol

std::optional<std::string> SerialComm::query(const std::string& cmd, const QueryOptions& opts) {
  ExchangeResult r = exchange(cmd, opts);
  if (r.status == ExchangeStatus::Cancelled) return std::nullopt;
  return r.text;  // empty when busy
}

std::optional<std::string> SerialComm::longTimeoutQuery(const std::string& cmd, double numSeconds) {
  QueryOptions o;
  o.numSeconds = numSeconds;
  return query(cmd, o);
}

// Runs the whole set of attempts a second time when the first fails. With 3 retries a silent
// device is sent the command 6 times, which at a 4 s wait takes about 24 s. singleAttempt cuts
// this to one send, and a closed link is not tried again.
ExchangeResult SerialComm::exchange(const std::string& cmd, const QueryOptions& opts) {
  auto keep = weak_from_this().lock();  // a handler run during a wait may drop the link
  try {
    return exchangeOnce(cmd, opts);
  } catch (const ReplyOverflowError&) {
    throw;  // asking again would only read more of the same flood
  } catch (const VellError&) {
    if (closed_ || opts.singleAttempt) throw;
  }
  return exchangeOnce(cmd, opts);
}

void SerialComm::reopenAfterPortError(const SerialPortError& e) {
  log(fmt::format("port error during '{}': {}", lastcmd_, e.what()));
  // Checked before and after the pauses, because smartsleep runs handlers that may close the link;
  // reopening it then would undo the close.
  if (closed_) throw VellError(_("The connection to the device was closed."));
  smartsleep(opts_.timing.reopenPauseSeconds);
  ser_->close();
  smartsleep(opts_.timing.reopenPauseSeconds);
  if (closed_) throw VellError(_("The connection to the device was closed."));
  try {
    ser_->open();
  } catch (const SerialPortError& again) {
    // A failed reopening is not thrown, so the attempts that remain in exchangeOnce still get
    // their turn.
    log(fmt::format("could not reopen the port: {}", again.what()));
  }
}

void SerialComm::readReply(std::string& raw, std::size_t n, const std::string& cmd) {
  raw += ser_->read(n);
  // The limit is tested after the new bytes are added, so the text may pass it by one read. The
  // exception type matters: exchange lets it through without a second round.
  if (wire::replyOverflows(raw)) {
    log(fmt::format("the reply to '{}' passed {} bytes; the exchange failed", cmd, wire::kMaxReplyBytes));
    ser_->discardInput();
    throw ReplyOverflowError();
  }
}

ExchangeResult SerialComm::exchangeOnce(const std::string& cmd, const QueryOptions& opts) {
  // Text needs no conversion and passes. For the number types a false result means the text did
  // not parse, and the caller decides between asking again and failing.
  auto convert = [&](ExchangeResult& r) -> bool {
    if (opts.rtype == ReplyType::Text) return true;
    r.number = opts.rtype == ReplyType::Int ? numtext::parseInt(r.text) : wire::parseHex(r.text);
    return r.number.has_value();
  };

  // The cache is consulted before the lock, so a known answer is given even while another exchange
  // is running. A cached text that does not convert to the requested type falls through to the
  // device.
  if (opts.useCache) {
    auto it = cachedResponses_.find(cmd);
    if (it != cachedResponses_.end()) {
      ExchangeResult r{ExchangeStatus::Ok, it->second, std::nullopt};
      if (convert(r)) return r;
    }
  }
  if (locked_) {
    log(fmt::format("cannot query - locked.  Failed to execute: '{}' (still working on '{}')", cmd,
                    lastcmd_));
    return {ExchangeStatus::Busy, {}, std::nullopt};
  }
  // Nothing yields between the test of locked_ and this guard, so on the one GUI thread no other
  // exchange can slip in between. The guard frees the link on return, cancel and exception alike.
  LockGuard lock(*this);
  lastcmd_ = cmd;
  // A port that is shut without closed_ set may just have failed to reopen, and is still given its
  // attempts.
  if (!ser_->isOpen() && closed_) throw VellError(_("The connection to the device was closed."));
  TimeoutRestore restore(*ser_, opts_.timing.queryPortTimeout);
  const double allowed = opts.numSeconds.value_or(restore.saved());
  // A cancel that arrived before this exchange began is dropped; only one that comes during its
  // waits ends it.
  cancelled_ = false;
  const std::string wireCmd = opts.includeCR ? cmd + "\r" : cmd;

  const int attempts = opts.singleAttempt ? 1 : opts_.numRetries;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    try {
      // Clears what an earlier attempt may have left. A late reply to the previous send would
      // otherwise be taken as the answer to this one.
      flush_all();
      updateTimer();
      ser_->write(wireCmd);
      const double start = clockMonotonicSeconds();
      std::string raw;
      bool prompt = false;
      for (;;) {
        if (cancelled_) {
          cancelled_ = false;
          return {ExchangeStatus::Cancelled, {}, std::nullopt};
        }
        // Re-arming on each pass keeps the ping a full period away while this exchange is using
        // the line.
        updateTimer();
        std::size_t waiting = ser_->bytesWaiting();
        if (waiting > 0) {
          readReply(raw, waiting, cmd);
          // The whole text is searched, not just the new bytes, and the first prompt ends the
          // reply wherever it stands.
          if (raw.find('>') != std::string::npos) {
            prompt = true;
            break;
          }
        }
        // The deadline is looked at only after reading: the window system may run
        // past it during a wait, and a reply that came in time meanwhile counts.
        double left = allowed - elapsedSeconds(start);
        if (left <= 0) break;
        // After bytes came in, the loop looks again at once; it waits only when nothing was there.
        // The wait is cut to the time left, so the last one does not run past the deadline by a
        // full poll.
        if (waiting == 0) waitForInput(std::min(opts_.timing.pollSeconds, left), true);
      }
      if (!prompt) continue;

      ser_->discardOutput();
      ser_->discardInput();
      std::string reply(wire::beforePrompt(raw));
      if (useCheckSum() && !wire::strip(reply).empty()) {
        // The last four characters are three of checksum and one closing character that is dropped
        // unread. A 16-character reply made of "\rPX 1.00.00\r", "GQb" and one more gives "GQb"
        // from position 12 and a body of the first 12.
        std::string found = reply.size() >= 4 ? reply.substr(reply.size() - 4, 3) : reply;
        std::string body = reply.size() >= 4 ? reply.substr(0, reply.size() - 4) : std::string();
        std::string expected = wire::calcCheckSum(body);
        if (found != expected) {
          log(fmt::format("Error!  Checksum mismatch (found {}, expected {} for {} [{}]).", found,
                          expected, body, cmd));
          // A damaged reply uses up one attempt and the command is sent again.
          continue;
        }
        reply = body;
      }
      // White space is stripped only after the checksum was compared, because the sum covers the
      // carriage returns inside the body.
      ExchangeResult r{ExchangeStatus::Ok, wire::strip(reply), std::nullopt};
      if (!convert(r)) {
        log(fmt::format("could not convert the reply '{}' to '{}' into a number", r.text, cmd));
        // An empty reply may be a lost one, so it is worth another attempt. Text that is not a
        // number ends this round at once, though exchange may still start its second.
        if (r.text.empty()) continue;
        throw CommunicationError();
      }
      updateTimer();
      // Only commands whose answer stays the same for a device are kept. The text is stored
      // unconverted, so a later call may ask for it as another type.
      const auto constant = constantCommands();
      if (std::find(constant.begin(), constant.end(), cmd) != constant.end())
        cachedResponses_[cmd] = r.text;
      if (recorder_) {
        // The reply is already good at this point; a recording that cannot be written is logged
        // and does not fail the exchange.
        try {
          recorder_->append(cmd, r.text);
        } catch (const VellError& e) {
          log(e.what());
        }
      }
      return r;
    } catch (const SerialPortError& e) {
      reopenAfterPortError(e);  // counts as this attempt, so a port that keeps failing ends
    }
  }
  log(fmt::format("query '{}' failed!", cmd));
  throw CommunicationError();
}

// Waits in two stages, each with the full port time-out: one for the first bytes, then one from
// their arrival to the prompt. At 4 s an attempt can thus last about 8 s. Port errors are logged
// and use up an attempt, but the port is not reopened here.
std::string SerialComm::passivequery(const std::string& cmd) {
  TimeoutRestore restore(*ser_, opts_.timing.passivePortTimeout);
  const double limit = restore.saved();
  const double poll = opts_.timing.pollSeconds;
  for (int attempt = 0; attempt < opts_.numRetries; ++attempt) {
    try {
      flush_all();
      updateTimer();
      ser_->write(cmd + "\r");
      const double start = clockMonotonicSeconds();
      std::string raw;
      bool failed = false;
      while (raw.empty()) {
        std::size_t n = ser_->bytesWaiting();
        if (n > 0) {
          raw += ser_->read(n);
          break;
        }
        double left = limit - elapsedSeconds(start);
        if (left <= 0) {
          log(fmt::format("query timed out after {:.2f}!", elapsedSeconds(start)));
          failed = true;
          break;
        }
        waitForInput(std::min(poll, left), true);
      }
      if (failed) continue;
      const double first = clockMonotonicSeconds();
      while (raw.find('>') == std::string::npos) {
        // Read before looking at the deadline, as in a query.
        std::size_t n = ser_->bytesWaiting();
        if (n > 0) {
          readReply(raw, n, cmd);
          if (raw.find('>') != std::string::npos) break;
        }
        double left = limit - elapsedSeconds(first);
        if (left < 0) {
          failed = true;
          break;
        }
        // Exactly zero seconds left still passes the test above, so the wait is held to at least 1
        // ms.
        if (n == 0) waitForInput(std::min(poll, std::max(left, 0.001)), true);
      }
      if (failed) continue;
      ser_->discardOutput();
      ser_->discardInput();
      return wire::strip(wire::beforePrompt(raw));
    } catch (const SerialPortError& e) {
      log(fmt::format("port error during '{}': {}", cmd, e.what()));
    }
  }
  throw CommunicationError();
}

// The limit is whatever time-out the port has at the moment of the call. Bytes that arrive in the
// same read as endChar stay in the returned text. Overflow gives nothing, like a time-out, instead
// of throwing.
std::optional<std::string> SerialComm::readUntil(char endChar, bool withYield) {
  const double start = clockMonotonicSeconds();
  const double limit = ser_->timeout();
  std::string raw;
  for (;;) {
    std::size_t n = ser_->bytesWaiting();
    if (n > 0) {
      raw += ser_->read(n);
      if (wire::replyOverflows(raw, endChar)) {
        log(fmt::format("search gave up: more than {} bytes arrived before the end", wire::kMaxReplyBytes));
        return std::nullopt;
      }
      if (raw.find(endChar) != std::string::npos) return raw;
    }
    double left = limit - elapsedSeconds(start);
    if (left <= 0) {
      log("search timed out!");
      return std::nullopt;
    }
    if (n == 0) waitForInput(std::min(opts_.timing.pollSeconds, left), withYield);
  }
}

ExchangeResult SerialComm::simpleCmd() { return exchange(""); }

std::string SerialComm::checkedQuery(const std::string& cmd, const QueryOptions& opts) {
  ExchangeResult r = exchange(cmd, opts);
  if (r.status == ExchangeStatus::Busy)
    throw VellError(_("The device is busy with another exchange. Please try again."));
  if (r.status == ExchangeStatus::Cancelled)
    throw VellError(_("The exchange with the device was cancelled."));
  return r.text;
}

std::int64_t SerialComm::checkedQueryInt(const std::string& cmd, ReplyType rtype) {
  QueryOptions o;
  o.rtype = rtype;
  ExchangeResult r = exchange(cmd, o);
  if (r.status == ExchangeStatus::Busy)
    throw VellError(_("The device is busy with another exchange. Please try again."));
  if (r.status == ExchangeStatus::Cancelled)
    throw VellError(_("The exchange with the device was cancelled."));
  // An Ok result for Int or Hex has its number, since exchangeOnce does not return one that failed
  // to convert. Calling this with ReplyType::Text would leave nothing to dereference.
  return *r.number;
}

// ---------------------------------------------------------------------------
// Device commands

std::string SerialComm::getSerial(bool refreshCache) {
  QueryOptions o;
  // Refreshing skips the lookup, but the new answer still replaces the cached one.
  o.useCache = !refreshCache;
  return checkedQuery("get -sn", o);
}

// Each value is an exchange of its own, and the first that fails throws, so the caller gets no
// half-filled result. Version and serial number usually come from the cache.
DeviceInfo SerialComm::getInfo() {
  DeviceInfo info;
  info.version = checkedQuery("get -ver");
  info.sn = checkedQuery("get -sn");
  if (wire::strip(info.sn).empty()) info.sn = _("<not assigned>");
  info.velltime = checkedQueryInt("get -sec");
  info.battery = checkedQuery("get -batt");
  if (hasRecordCount()) info.measurements = getNumRecords();
  info.firmwareStatus = checkedQuery("post");
  return info;
}

std::string SerialComm::setTime(std::int64_t velltime) {
  return checkedQuery("set -sec " + numtext::formatInt(velltime));
}

std::int64_t SerialComm::getTime() { return checkedQueryInt("get -sec"); }

std::string SerialComm::erase() {
  QueryOptions o;
  // The wait applies to each attempt: 15 s, 3 attempts and 2 rounds let a silent device hold the
  // call for about 90 s.
  o.numSeconds = opts_.timing.eraseSeconds;
  return checkedQuery("erase -y", o);
}

std::int64_t SerialComm::getRadioMode() { return checkedQueryInt("get -rmode"); }
std::string SerialComm::setRadioMode(int mode) {
  return checkedQuery("set -rmode " + numtext::formatInt(mode));
}
std::int64_t SerialComm::getRadioChannel() { return checkedQueryInt("get -rch"); }
std::string SerialComm::setRadioChannel(int channel) {
  return checkedQuery("set -rch " + numtext::formatInt(channel));
}
std::int64_t SerialComm::getRadioSubChannel() { return checkedQueryInt("get -rsch", ReplyType::Hex); }
std::string SerialComm::setRadioSubChannel(int subChannel) {
  // The value goes out in hexadecimal, so 26 is sent as "1a"; a negative one would put a minus
  // sign into the command.
  if (subChannel < 0) throw VellError(_("The radio sub-channel cannot be negative."));
  return checkedQuery(fmt::format("set -rsch {:x}", subChannel));
}
std::string SerialComm::getRadioVersion() { return checkedQuery("get -rver"); }
std::string SerialComm::setRadioVersion(std::string_view version) {
  // The other settings are formatted from numbers; this one is free text, so it is checked before
  // it joins the command line.
  wire::checkCommandArgument(version);
  return checkedQuery("set -rver " + std::string(version));
}
std::string SerialComm::setPADC(int padc) { return checkedQuery("set -padc " + numtext::formatInt(padc)); }

// ---------------------------------------------------------------------------
// Baud rate

std::optional<std::string> SerialComm::changeDeviceBaud(const std::string& cmd) {
  for (int attempt = 0; attempt < opts_.numRetries; ++attempt) {
    ser_->write(cmd + "\r\n");
    std::string raw = ser_->read(1);
    if (raw.empty()) continue;
    const double first = clockMonotonicSeconds();
    const double limit = ser_->timeout();
    auto answered = [&] {
      return raw.find("OK") != std::string::npos || raw.find("ERROR") != std::string::npos ||
             raw.find("LOW BAT") != std::string::npos;
    };
    while (!answered()) {
      double left = limit - elapsedSeconds(first);
      if (left <= 0) break;
      std::size_t n = ser_->bytesWaiting();
      if (n > 0)
        raw += ser_->read(n);
      else
        ser_->waitReadable(std::min(opts_.timing.pollSeconds, left));
      if (raw.size() > wire::kMaxReplyBytes) {
        log(fmt::format("the answer to '{}' passed {} bytes", cmd, wire::kMaxReplyBytes));
        ser_->discardInput();
        return std::nullopt;
      }
    }
    // Covers a partial answer that ran out of time: the command is sent again.
    if (!answered()) continue;
    std::vector<std::string> words = wire::splitWords(wire::beforePrompt(raw));
    ser_->discardInput();
    ser_->discardOutput();
    if (words.empty()) continue;
    return words.front();
  }
  return std::nullopt;
}

void SerialComm::changeBaud(int newbaud) {
  // A rate without a code is refused before anything is sent, leaving both sides as they were.
  std::optional<int> code = wire::baudCode(newbaud);
  if (!code) throw VellError(fmt::sprintf(_("The device cannot run at %d baud."), newbaud));
  std::optional<std::string> answer = changeDeviceBaud(fmt::format("set -baud {}", *code));
  // The port follows only an accepted change, so link and device stay on one rate.
  if (!answer) throw CommunicationError();
  if (*answer == "LOW")
    throw VellError(_("The device cannot change its baud rate because its battery is low."));
  if (*answer != "OK")
    throw VellError(fmt::sprintf(_("The device refused to change its baud rate to %d (it answered "
                                   "\"%s\")."),
                                 newbaud, *answer));
  ser_->setBaudRate(newbaud);
  // The pause does not run the event loop, so no ping or other exchange starts before the new rate
  // has settled and the leftovers are flushed.
  plainSleep(opts_.timing.baudSettleSeconds);
  flush_all();
}

void SerialComm::setMaxBaud() {
  // The port's rate stands for the device's here, which holds because changeBaud moves them
  // together.
  if (ser_->baudRate() != opts_.maxbaud) changeBaud(opts_.maxbaud);
}

void SerialComm::setMinBaud() {
  if (ser_->baudRate() != 9600) changeBaud(9600);
}

// ---------------------------------------------------------------------------
// Rate search and identification

std::optional<int> SerialComm::findCurBaud(std::optional<double> probeTimeout) {
  const double start = clockMonotonicSeconds();
  // exchange takes its default wait from the port's time-out, so this sets the length of each
  // probe. At 0.25 s, 3 attempts and 2 rounds, a silent rate costs about 1.5 s.
  ser_->setTimeout(probeTimeout.value_or(opts_.timing.probeTimeout));
  for (int baud : standardBauds()) {
    guiYield();
    // Thrown outside the try block, so the handler below cannot mistake a cancel for a rate that
    // did not answer.
    if (isCancelled()) throw VellError(_("connection was cancelled!"));
    try {
      ser_->setBaudRate(baud);
      ExchangeResult r = simpleCmd();
      if (r.ok()) {
        ser_->setTimeout(opts_.timeout);
        return baud;
      }
    } catch (const VellError& e) {
      log(fmt::format("no answer at {} baud: {}", baud, e.what()));
    }
  }
  log(fmt::format("no rate answered; the search took {:.2f} s", elapsedSeconds(start)));
  return std::nullopt;
}

std::optional<std::string> SerialComm::performBasicTests(std::string_view versionText) {
  switch (wire::firmwareProblem(versionText)) {
    case wire::FirmwareProblem::UploaderActive:
      return _("The firmware uploader is active in your device.\nYour device will not opperate "
               "correctly until new firmware is loaded.\n\n\nPlease update the instrument firmware "
               "or contact Quillmont for help.");
    case wire::FirmwareProblem::UploaderWaiting:
      return _("The firmware uploader in your device is looking for a connection.\n\n\nPlease try "
               "connecting to your device again.\n\n\nYou may need to reset your device for it to "
               "work correctly\nYou can reset your device by pressing the reset button or "
               "removing\nthe batteries for a short time.");
    case wire::FirmwareProblem::Echo:
      // Telling the two echo cases apart needs another exchange, "ping -stat". When that yields no
      // connection type, the radio message is chosen.
      if (queryConnectionType() == std::optional<std::string>("direct"))
        return _("Gelmor Utility is having trouble communicating with your Gelmor device.\nThe "
                 "commands to the device are being echoed.");
      return _("The communication commands sent by Logvane are being echoed.\nPlease disable any "
               "active radio relays when trying to communicate\nwith devices in 'Two-way' radio "
               "mode. \n\n\nThen try your connection again.");
    case wire::FirmwareProblem::None:
      break;
  }
  return std::nullopt;
}

void SerialComm::identifyFirmware() {
  std::string reply;
  for (int attempt = 0; attempt < opts_.numRetries; ++attempt) {
    QueryOptions o;
    // A failed try must reach the device again, not the reply cached by the last one.
    o.useCache = attempt == 0;
    try {
      ExchangeResult r = exchange("get -ver", o);
      // A busy or cancelled exchange counts as an empty reply and is tried again like a failed
      // one.
      reply = r.ok() ? r.text : std::string();
    } catch (const VellError& e) {
      log(e.what());
      reply.clear();
      continue;
    }
    if (reply.find("ERROR") == std::string::npos && !reply.empty()) break;
  }
  if (reply.empty() || reply.find("ERROR") != std::string::npos) {
    log("Could not detect firmware! (Perhaps the battery was too low for successful communication)");
    // An "ERROR" text is cached like any other answer to a constant command. Removing it makes the
    // next request for the version ask the device.
    cachedResponses_.erase("get -ver");
    firmwareStr_ = "Unknown";
    firmware_ = {0, 0};
    return;
  }
  if (auto message = performBasicTests(reply)) throw VellError(*message);
  firmwareStr_ = reply;
  std::string versionText = reply;
  if (reply == "?") {
    // Very old firmware answers "?" to "get -ver"; its "help" text starts with the version.
    flush_all();
    std::string help = "?";
    for (int i = 0; i < opts_.numRetries && help == "?"; ++i) {
      try {
        help = checkedQuery("help");
      } catch (const VellError& e) {
        log(e.what());
      }
    }
    // Keeps the first line; without a carriage return find gives npos and the whole text is used.
    versionText = wire::strip(help.substr(0, help.find('\r')));
  }
  if (auto numbers = wire::parseFirmwareVersion(versionText)) {
    firmware_ = *numbers;
  } else {
    firmware_ = {0, 0};
    if (versionText.find(targetDevice()) != std::string::npos) firmwareStr_ = "KX-20 v1-34 or earlier";
  }
  // Comes last because the recorder is created with the firmware text. A device whose version
  // could not be read returns earlier and gets no recording.
  if (recording()) openRecording();
}

void SerialComm::openRecording() {
  try {
    std::string folder = opts_.recordingFolder.empty() ? recordedSessionsDir() : opts_.recordingFolder;
    recorder_ = std::make_unique<ExchangeRecorder>(folder, firmwareStr_, clockUnixSeconds());
    auto it = cachedResponses_.find("get -ver");
    // The version was asked for before the recorder existed, so that exchange is added by hand as
    // the first entry.
    recorder_->append("get -ver", it != cachedResponses_.end() ? it->second : firmwareStr_);
  } catch (const VellError& e) {
    log(fmt::format("could not start the exchange recording: {}", e.what()));
    recorder_.reset();
  }
}

// ---------------------------------------------------------------------------
// Keep-alive

void SerialComm::armTimer(std::int64_t ms) {
  // Without a timer this does nothing, so exchanges can call updateTimer whether or not the
  // keep-alive was started.
  if (!timer_) return;
  timer_->stop();
  timer_->start(ms);
}

void SerialComm::startTimer() {
  keepAlive_ = true;
  std::weak_ptr<SerialComm> weak = weak_from_this();
  timer_ = makeOneShotTimer([this, weak] {
    // Holds the link for the length of the ping, whose subscribers might drop the last other
    // reference. Exceptions are stopped here so that none escapes into the timer's caller.
    auto keep = weak.lock();
    try {
      doPing();
    } catch (const std::exception& e) {
      log(fmt::format("keep-alive failed: {}", e.what()));
    } catch (...) {
      log("keep-alive failed");
    }
  });
  // The first shot is armed in milliseconds, so the first ping comes almost at once.
  timer_->start(static_cast<std::int64_t>(opts_.pingRate));
}

void SerialComm::stopTimer() {
  keepAlive_ = false;
  if (timer_) timer_->stop();
}

// Converts seconds to milliseconds: a pingRate of 5 arms 5000 ms, against 5 ms for the first shot
// in startTimer.
void SerialComm::updateTimer() { armTimer(static_cast<std::int64_t>(opts_.pingRate * 1000)); }

std::optional<std::string> SerialComm::rawPing(std::string_view cmd) {
  // The guard does not test for a holder, and its end clears the flag regardless. The caller must
  // have seen the link free, as doPing does, or a running exchange would lose its permit.
  LockGuard lock(*this);
  try {
    flush_all();
    ser_->write(std::string(cmd) + "\r");
    return readUntil('>', false);
  } catch (const SerialPortError& e) {
    log(fmt::format("ping: {}", e.what()));
    return std::nullopt;
  }
}

bool SerialComm::pingAttempt() {
  std::optional<std::string> raw = rawPing("ping -stat");
  if (!raw) return false;
  if (!wire::parsePingRaw(*raw)) return false;
  // The timer fires once per arming, so a good ping has to arm the next.
  updateTimer();
  return true;
}

void SerialComm::doPing() {
  // An exchange made after stopTimer arms the timer again; such a shot ends here.
  if (!keepAlive_) return;
  auto keep = weak_from_this().lock();
  for (int attempt = 0; attempt < opts_.numRetries; ++attempt) {
    // A running exchange owns the line: come back later, without touching the port.
    if (locked_) {
      updateTimer();
      return;
    }
    if (attempt == 0) {
      try {
        flush_all();
      } catch (const SerialPortError& e) {
        log(fmt::format("ping: {}", e.what()));
      }
    }
    if (pingAttempt()) return;
  }
  log(fmt::format("ping failed more than {} times.  Connection was probably lost", opts_.numRetries));
  // The timer is not re-armed on this path, so pinging rests until a later exchange or startTimer
  // arms it.
  publish("lostConnection");
}

// ---------------------------------------------------------------------------
// Connection type, cancel

std::optional<std::string> SerialComm::queryConnectionType() {
  try {
    ExchangeResult r = exchange("ping -stat");
    if (!r.ok()) return std::nullopt;
    return wire::connectionTypeFromReply(r.text);
  } catch (const VellError& e) {
    log(e.what());
    return std::nullopt;
  }
}

void SerialComm::updateConnectionType() {
  // No answer keeps the last known type instead of falling back to a default.
  if (auto t = queryConnectionType()) connectionType_ = *t;
}

std::optional<int> SerialComm::getSignal() {
  ExchangeResult r = exchange("ping -stat");
  if (!r.ok()) return std::nullopt;
  std::vector<std::string> words = wire::splitWords(r.text);
  // The signal is the fourth word of the ping reply. A shorter reply or an undecodable word gives
  // nothing, while a failed exchange throws, unlike in queryConnectionType.
  if (words.size() < 4) return std::nullopt;
  try {
    return wire::decodeSignal(words[3]);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

// Just raises the flag; a waiting exchange sees it on its next pass and returns Cancelled.
void SerialComm::DoQuit() { cancelled_ = true; }

bool SerialComm::isCancelled() const {
  // A cancel test from the link's creator replaces the flag here, but the wait loop in
  // exchangeOnce still looks at the flag itself.
  if (opts_.checkCancel) return opts_.checkCancel();
  return cancelled_;
}

}  // namespace vellkit

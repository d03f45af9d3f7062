#include "toolkit/comm/RadioComm.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <thread>

#include "toolkit/app/VellLogging.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace vellkit {

namespace radio {

std::string channelCommand(int channel) {
  if (channel < 0 || channel > kMaxChannel) throw VellError(_("Channel outside range 0-6"));
  return fmt::format("ATHP{:x}", channel);
}

std::string subChannelCommand(int subchannel) {
  if (subchannel < 0 || subchannel > kMaxSubChannel) throw VellError(_("Subchannel outside range 0-65534"));
  return fmt::format("ATDT{:x}", subchannel);
}

}  // namespace radio

namespace {

double secondsSince(std::int64_t startMs) { return static_cast<double>(clockMonotonicMs() - startMs) / 1000.0; }

/// The probe runs before any link exists; its waits still let the window system
/// run, in short slices, like every wait of the links.
constexpr double kProbeSliceSeconds = 0.02;

void yieldingPause(double seconds) {
  const std::int64_t start = clockMonotonicMs();
  for (;;) {
    guiYield();
    const double left = seconds - secondsSince(start);
    if (left <= 0) return;
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<std::int64_t>(std::min(left, kProbeSliceSeconds) * 1e6)));
  }
}

/// Up to count bytes, or fewer once the port's time-out has passed.
std::string yieldingRead(SerialPort& ser, std::size_t count) {
  const std::int64_t start = clockMonotonicMs();
  const double limit = ser.timeout();
  std::string got;
  while (got.size() < count) {
    guiYield();
    if (std::size_t n = ser.bytesWaiting(); n > 0) {
      got += ser.read(std::min(n, count - got.size()));
      continue;
    }
    const double left = limit - secondsSince(start);
    if (left <= 0) break;
    ser.waitReadable(std::min(left, kProbeSliceSeconds));
  }
  return got;
}

bool holdsOK(const std::string& s) { return s.find("OK") != std::string::npos; }

}  // namespace

bool confirmRQ5(SerialPort& ser, double timeout, double guardSeconds) {
  ser.discardInput();
  ser.discardOutput();
  ser.write("ATCN\r");
  yieldingPause(guardSeconds);
  ser.setTimeout(timeout);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ser.discardInput();
    ser.write("+++");
    std::string got = yieldingRead(ser, 2);
    if (got.empty()) continue;
    if (holdsOK(got)) {
      ser.write("ATCN\r");
      if (!holdsOK(yieldingRead(ser, 3))) print("the radio modem did not confirm leaving command mode");
      return true;
    }
  }
  throw VellError(_("Not an RQ5!"));
}

bool isRQ5(const std::string& port, int numRetries, double timeout, double guardSeconds) {
  (void)numRetries;
  std::unique_ptr<SerialPort> ser = makeSerialPort(port, 9600, timeout);
  try {
    ser->open();
    bool yes = confirmRQ5(*ser, timeout, guardSeconds);
    ser->close();
    return yes;
  } catch (const std::exception& e) {
    print(fmt::format("no radio modem on {}: {}", port, escapeForLog(e.what())));
    ser->close();
    return false;
  }
}

SerialCommOptions RadioComm::defaultOptions() {
  SerialCommOptions o;
  o.timeout = 4;
  o.pingRate = 5;
  return o;
}

std::optional<int> RadioComm::findCurBaud(std::optional<double>) {
  ser_->setBaudRate(9600);
  return 9600;
}

void RadioComm::changeBaud(int newbaud) {
  log(fmt::format("the radio modem runs at 9600 baud only; {} baud refused", newbaud));
}

template <class Done>
std::optional<std::string> RadioComm::collect(std::int64_t start, Done done) {
  std::string raw;
  const double limit = ser_->timeout();
  while (!done(raw)) {
    std::size_t n = ser_->bytesWaiting();
    if (n > 0) {
      // A module that keeps sending must not fill the memory: its answers are a
      // few characters.
      raw += ser_->read(std::min(n, wire::kMaxReplyBytes + 1 - raw.size()));
      if (raw.size() > wire::kMaxReplyBytes) {
        log(fmt::format("the radio module sent more than {} bytes without an end; the answer is dropped",
                        wire::kMaxReplyBytes));
        ser_->discardInput();
        return std::nullopt;
      }
      continue;
    }
    if (secondsSince(start) >= limit) return std::nullopt;
    smartsleep(std::min(opts_.timing.pollSeconds, std::max(0.0, limit - secondsSince(start))));
  }
  return raw;
}

std::optional<std::string> RadioComm::queryRadio(const std::string& cmd) {
  ser_->discardInput();
  ser_->discardOutput();
  ser_->write(cmd + "\r");
  std::optional<std::string> got =
      collect(clockMonotonicMs(), [](const std::string& s) { return s.find('\r') != std::string::npos; });
  // The answer ends at its carriage return; anything after it is not part of it.
  if (got) got->erase(got->find('\r') + 1);
  return got;
}

std::optional<std::string> RadioComm::startCommandMode() {
  ser_->discardInput();
  ser_->discardOutput();
  ser_->write("ATCN\r");
  smartsleep(loggerTiming_.guardSeconds);
  ser_->discardInput();
  ser_->write("+++");
  std::optional<std::string> got = collect(clockMonotonicMs(), [](const std::string& s) { return s.size() >= 2; });
  if (!got) return std::nullopt;
  return got->substr(0, 2);
}

void RadioComm::endCommandMode() {
  std::optional<std::string> r = queryRadio("ATCN");
  if (!r || !holdsOK(*r)) log("the radio module did not confirm leaving command mode");
}

std::optional<RadioSettings> RadioComm::getRadioSettings() {
  for (int attempt = 0; attempt < opts_.numRetries; ++attempt) {
    if (!startCommandMode()) {
      log("the radio module did not enter command mode");
      continue;
    }
    std::optional<std::string> hp = queryRadio("ATHP");
    std::optional<std::string> dt = queryRadio("ATDT");
    std::optional<std::string> vr = queryRadio("ATVR");
    std::optional<std::int64_t> channel = hp ? wire::parseHex(*hp) : std::nullopt;
    std::optional<std::int64_t> sub = dt ? wire::parseHex(*dt) : std::nullopt;
    endCommandMode();
    if (!channel || !sub || !vr) continue;
    return RadioSettings{static_cast<int>(*channel), static_cast<int>(*sub), wire::strip(*vr)};
  }
  return std::nullopt;
}

void RadioComm::setRadioSettings(int channel, int subchannel) {
  const std::string hp = radio::channelCommand(channel);
  const std::string dt = radio::subChannelCommand(subchannel);
  // Without command mode the settings would go out over the air as data.
  if (!startCommandMode())
    throw VellError(_("The radio modem did not enter its command mode; its settings were not changed."));
  for (const std::string& cmd : {hp, dt}) {
    std::optional<std::string> r = queryRadio(cmd);
    if (!r || !holdsOK(*r)) {
      endCommandMode();
      throw VellError(fmt::sprintf(_("The radio modem did not accept the setting \"%s\"."), cmd));
    }
  }
  endCommandMode();
}

void RadioComm::sendWakupSignal() {
  const double total = loggerTiming_.wakeTrainSeconds;
  const double interval = loggerTiming_.wakeIntervalSeconds;
  const std::string waking = _("Waking radio...");
  // Full-resolution clock: the train must last its whole length, and a start
  // rounded down to the millisecond would end it up to 1 ms early.
  const double start = clockMonotonicSeconds();
  // Each carriage return is due one interval after the one before it was due, so
  // a pause that ran long (a busy computer) is made up by the returns after it,
  // written without a pause until the train is back on time: the train keeps its
  // rate, and never sends more returns than its length holds.
  double due = start;
  bool report = true;
  // The progress is the share of the train gone when the return was due to go,
  // so it stays below 100 % however long the write took.
  for (double gone = 0; (gone = clockMonotonicSeconds() - start) < total;) {
    const double t0 = start + gone;
    ser_->write("\r");
    if (report) publishStatus(100.0 * gone / total, waking);
    const double now = clockMonotonicSeconds();
    due += interval;
    if (now - t0 > interval) {
      if (report) log("Computer too slow; skipping future GUI updates!");
      report = false;
      continue;
    }
    if (due > now) smartsleep(due - now);
  }
}

std::optional<std::string> RadioComm::checkAwake() {
  ser_->discardInput();
  ser_->discardOutput();
  ser_->write("query\r");
  smartsleep(loggerTiming_.awakePauseSeconds);
  return readUntil('\r');
}

std::optional<std::string> RadioComm::wakeupRadio() {
  if (auto r = checkAwake()) return r;
  sendWakupSignal();
  return checkAwake();
}

std::optional<std::string> RadioComm::initRadioComm(const std::optional<std::string>& loggerName) {
  std::optional<std::string> name;
  if (std::optional<std::string> awake = wakeupRadio()) {
    std::vector<std::string> words = wire::splitWords(*awake);
    if (!words.empty()) name = words.front();
  }
  if (loggerName) name = loggerName;
  if (!name) {
    log("Failed to find anyone on radio!");
    return std::nullopt;
  }
  if (!login(*name)) return std::nullopt;
  return name;
}

bool RadioComm::login(std::string_view name) {
  wire::checkCommandArgument(name);
  smartsleep(loggerTiming_.loginPauseSeconds);
  for (int i = 0; i < 2; ++i) {
    ser_->discardInput();
    ser_->discardOutput();
  }
  ser_->write("login " + std::string(name) + "\r");
  std::optional<std::string> r = readUntil('\r');
  return r && r->find('>') != std::string::npos;
}

void RadioComm::logout(std::optional<std::string> name) {
  if (!name) name = wire::strip(checkedQuery("get -name"));
  for (int attempt = 0; attempt < radio::kMaxLogoutTries; ++attempt) {
    ser_->write("logout\r");
    if (!login(*name)) return;
    log("logout failed; attempting again...");
  }
  throw VellError(fmt::sprintf(_("The logger \"%s\" is still logged in after %d attempts to log out."), *name,
                               radio::kMaxLogoutTries));
}

}  // namespace vellkit

/*
 * Drives the cellular version of the logger: text commands switch its module, run a connection
 * test and read or write its settings, while free functions turn status and report values into
 * text or bits. Ordinary commands pass through checkedQuery; the key and the password pass through
 * secretExchange, which keeps them in Secret objects. The connection test needs a fixed order:
 * power and registration, then an address, then a round trip. The module stays on after a
 * successful test until shutdownGsmModule or close switches it off.
 */
#include "toolkit/comm/SerialCommRv30G.h"


#include <fmt/format.h>
#include <fmt/printf.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"

namespace vellkit {

namespace rv30g {

std::string simStatusText(std::string_view reply) {
  static const char* const texts[] = {
      "Unkown SIM State; No answer.", "Reported OK",   "SIM not installed.",
      "SIM is locked. Requires PIN or PUK", "SIM reports a failure.", "SIM is busy.",
      "SIM is wrong.", "Generic SIM Error.",
  };
  // The range test matches the eight texts, so "3" gives the locked message, while "8", "-1" or a
  // reply that is not a number falls through to the unknown text and never indexes the table.
  std::optional<std::int64_t> n = numtext::parseInt(reply);
  if (n && *n >= 0 && *n <= 7) return texts[*n];
  return "Unknown response from Rv30 Board.";
}

// Maps each report field to its bit: hours take bits 0 to 23 in table order, the six flags 24 to
// 29. Both converters below depend on it, so moving an entry changes the meaning of values
// exchanged with the logger.
const std::map<std::string, int>& reportFields() {
  static const std::map<std::string, int> fields = [] {
    static const char* const hours[] = {
        "rt1200to1259AM", "rt100to159AM",   "rt200to259AM",   "rt300to359AM", "rt400to459AM",
        "rt500to559AM",   "rt600to659AM",   "rt700to759AM",   "rt800to859AM", "rt900to959AM",
        "rt1000to1059AM", "rt1100to1159AM", "rt1200to1259PM", "rt100to159PM", "rt200to259PM",
        "rt300to359PM",   "rt400to459PM",   "rt500to559PM",   "rt600to659PM", "rt700to759PM",
        "rt800to859PM",   "rt900to959PM",   "rt1000to1059PM", "rt1100to1159PM",
    };
    std::map<std::string, int> m;
    for (int h = 0; h < 24; ++h) m[hours[h]] = h;
    m["ReportModeEnabled"] = 24;
    m["AllowAllHourReport"] = 25;
    m["NoIntervalLimit"] = 26;
    m["allMultiReport"] = 27;
    m["nightMultiReport"] = 28;
    m["allowOverride"] = 29;
    return m;
  }();
  return fields;
}

// Names missing from the input leave their bit clear, and names unknown to reportFields are
// ignored. With rt100to159AM (bit 1) and ReportModeEnabled (bit 24) nonzero, the result is 2 +
// 16777216 = 16777218.
std::int64_t cellradiodict2int(const std::map<std::string, int>& fields) {
  std::int64_t value = 0;
  for (const auto& [name, bit] : reportFields()) {
    auto it = fields.find(name);
    if (it != fields.end() && it->second) value |= std::int64_t{1} << bit;
  }
  return value;
}

// The result holds every known name, set or not. Bits above 29 are dropped, so such a value does
// not survive a round trip through the map.
std::map<std::string, std::string> int2cellradiodict(std::int64_t value) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bit] : reportFields()) out[name] = ((value >> bit) & 1) ? "1" : "0";
  return out;
}

std::map<std::string, std::string> int2cellradiodict(std::string_view value) {
  std::optional<std::int64_t> n = numtext::parseInt(value);
  if (!n) throw VellError("Improper value passed to 'int2cellradio'. Only allow type int()");
  return int2cellradiodict(*n);
}

}  // namespace rv30g

namespace {

VellError invalidValue() { return VellError(_("Invalid Assignment Value")); }

/// The argument check for a credential, whose text must not appear in the message.
void checkSecretArgument(std::string_view v) {
  // The replacement exception keeps the same type, so callers can handle both kinds of argument
  // with one catch.
  try {
    wire::checkCommandArgument(v);
  } catch (const wire::CommandArgumentError&) {
    throw wire::CommandArgumentError(_("The key or password cannot be sent to the device: it holds a "
                                       "line break, \">\" or another control character."));
  }
}

/// The text without surrounding white space, as a view into it.
std::string_view trimmedView(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  const std::size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

/// A credential command: the command word and the value, in a Secret.
Secret secretCommand(std::string_view word, const Secret& value) {
  Secret cmd(word);
  cmd.append(" ");
  cmd.append(value.view());
  return cmd;
}

}  // namespace

// An exception leaving a destructor would end the program, so whatever close() throws is
// swallowed. The call is made here because a base destructor could no longer reach this class's
// close().
SerialCommRv30G::~SerialCommRv30G() {
  try {
    close();
  } catch (...) {
  }
}

void SerialCommRv30G::close() {
  if (ser_->isOpen()) {
    try {
      // The module must be switched off while the port is still open. A failure is only logged, so
      // the base class still closes the port.
      if (hasGSMRadio()) moduleOff();
    } catch (const std::exception& e) {
      log(fmt::format("switching the cellular module off failed: {}", e.what()));
    }
  }
  SerialCommRv30::close();
}

void SerialCommRv30G::requireModule() {
  if (!hasGSMRadio()) throw SerialPortError(SerialErrorKind::Io, portName(), _("Firmware has not been configured with GSM Module"));
}

void SerialCommRv30G::moduleOff() { checkedQuery("gsm -off"); }

void SerialCommRv30G::waitSteps(int steps) {
  for (int i = 0; i < steps; ++i) smartsleep(loggerTiming_.stepSeconds);
}

// Sends one command outside checkedQuery and returns the trimmed text before the ">" prompt. A
// time-out or port error uses up one attempt; when all are spent, CommunicationError is thrown. A
// link already locked is refused at once.
Secret SerialCommRv30G::secretExchange(const Secret& cmd) {
  if (locked_) throw VellError(_("The device is busy with another exchange. Please try again."));
  Secret wireCmd = cmd.clone();
  wireCmd.append("\r");
  LockGuard lock(*this);
  updateTimer();
  for (int attempt = 0; attempt < opts_.numRetries; ++attempt) {
    try {
      // Leftover input is cleared before every attempt, so a late answer to an earlier one is not
      // taken for this reply.
      flush_all();
      ser_->write(wireCmd.view());
      if (std::optional<std::string> raw = readUntil('>')) {
        // The reply has to be built before the wipe, because it is taken from the text in raw.
        Secret reply(trimmedView(wire::beforePrompt(*raw)));
        wipeText(*raw);
        ser_->discardInput();
        updateTimer();
        return reply;
      }
    } catch (const SerialPortError& e) {
      log(fmt::format("port error during a settings exchange: {}", e.what()));
    }
  }
  log("a settings exchange with the logger failed");
  throw CommunicationError();
}

void SerialCommRv30G::enableGsmModule() { log("set -trait +gsm: " + checkedQuery("set -trait +gsm")); }
void SerialCommRv30G::disableGsmModule() { checkedQuery("set -trait !gsm"); }

std::string SerialCommRv30G::initGsmModule() {
  requireModule();
  return checkedQuery("gsm -init");
}

// The result is never false; a missing module or a failed command is reported by an exception.
bool SerialCommRv30G::shutdownGsmModule() {
  requireModule();
  moduleOff();
  return true;
}

std::string SerialCommRv30G::getSIMStatus() {
  requireModule();
  // The cache is bypassed because the status can change while the module starts, and
  // EnableCellModule decides on it.
  QueryOptions o;
  o.useCache = false;
  return checkedQuery("gsm -sim", o);
}
std::string SerialCommRv30G::getICCID() {
  requireModule();
  return checkedQuery("gsm -iccid");
}
std::string SerialCommRv30G::getIMEI() {
  requireModule();
  return checkedQuery("gsm -imei");
}
std::string SerialCommRv30G::getFWversion() {
  requireModule();
  return checkedQuery("get -ver");
}
std::string SerialCommRv30G::getModuleFWversion() {
  requireModule();
  return checkedQuery("gsm -fwver");
}
std::string SerialCommRv30G::setDefaultReportTime() {
  requireModule();
  return checkedQuery("set -report " + numtext::formatInt(rv30g::kDefaultReport));
}

void SerialCommRv30G::testTelemetry() {
  if (!hasGSMRadio()) throw VellError(_("This device doesn't have a GSM Modem."));
  EnableCellModule();
  GetIPAddress();
  RoundTripCall();
}

// Brings the module up in stages: enable, initialise, a ten-step wait, the SIM check, then network
// registration. Only the exact status "1" passes the SIM check.
void SerialCommRv30G::EnableCellModule() {
  enableGsmModule();
  initGsmModule();
  waitSteps(10);
  std::string status = wire::strip(getSIMStatus());
  if (status != "1") {
    moduleOff();
    // The raw reply is shown as sent: one that is not a number must not hide the SIM error.
    throw DeviceFailed(fmt::sprintf(_("SIM Error: %s - SIM Status: %s"), rv30g::simStatusText(status), status));
  }
  QueryOptions fresh;
  fresh.useCache = false;
  std::optional<std::int64_t> value = numtext::parseInt(checkedQuery("gsm -gprs", fresh));
  if (!value) throw DeviceFailed(_("Error registering to GPRS Network"));
  std::string last = numtext::formatInt(*value);
  int count = 0;
  // Values 1 and 5 count as registered. Each pass waits one step, but only odd passes ask again,
  // so the limit of 240 passes means at most 120 further queries, about four minutes of waiting at
  // the default step. A reply that is not a number counts as 0 and keeps the loop going, while
  // last keeps its text for the error message.
  while (*value != 1 && *value != 5) {
    ++count;
    waitSteps(1);
    if (count % 2 == 1) {
      last = wire::strip(checkedQuery("gsm -gprs", fresh));
      value = numtext::parseInt(last).value_or(0);
    }
    if (count == 120) log("GPRS registration is taking long; still trying...");
    if (count >= 240) break;
  }
  if (*value != 1 && *value != 5) {
    moduleOff();
    throw DeviceFailed(fmt::sprintf(_("GPRS Connection Failure - %s"), last));
  }
}

void SerialCommRv30G::GetIPAddress() {
  QueryOptions fresh;
  fresh.useCache = false;
  checkedQuery("gsm -callip", fresh);
  std::string reply;
  auto unset = [&] { return reply.empty() || reply == "0" || reply == "NOT SET"; };
  // The inner break leaves only the current series; the unset() test in the outer condition then
  // prevents the second. At most 2 x 21 = 42 polls follow the single "gsm -callip".
  for (int series = 0; series < 2 && unset(); ++series)
    for (int i = 0; i < 21; ++i) {
      waitSteps(1);
      reply = wire::strip(checkedQuery("get -ipadd", fresh));
      if (!unset()) break;
    }
  if (unset()) {
    moduleOff();
    throw DeviceFailed(fmt::sprintf(_("Device Cannot Obtain IP Address - IP Address %s"), reply));
  }
}

void SerialCommRv30G::RoundTripCall() {
  QueryOptions fresh;
  fresh.useCache = false;
  checkedQuery("gsm -udp", fresh);
  waitSteps(2);
  // Each attempt sends anew and waits ten steps before reading the acknowledgement. Any nonzero
  // whole number is success; other text counts as 0. With default timing, five failures take about
  // 52 seconds of waiting, including the first two steps.
  for (int attempt = 0; attempt < 5; ++attempt) {
    checkedQuery("gsm -udpt", fresh);
    waitSteps(10);
    std::string ack = wire::strip(checkedQuery("gsm -ack", fresh));
    if (numtext::parseInt(ack).value_or(0) != 0) return;
  }
  moduleOff();
  throw DeviceFailed(_("Round Trip Call Failed"));
}

// Lengths are counted in bytes, so a non-ASCII character can use up more than one. Both checks
// come before anything is sent: a three-byte serial number, below its minimum of 4, throws and
// leaves the logger unchanged.
void SerialCommRv30G::setText(const char* command, std::string_view v, std::size_t minLen, std::size_t maxLen) {
  if (v.size() < minLen || v.size() > maxLen) throw invalidValue();
  wire::checkCommandArgument(v);
  checkedQuery(std::string(command) + " " + std::string(v));
}

std::string SerialCommRv30G::device_name() { return checkedQuery("get -name"); }
void SerialCommRv30G::set_device_name(std::string_view v) { setText("set -name", v, 0, 8); }
std::string SerialCommRv30G::device_id() { return checkedQuery("get -devid"); }
void SerialCommRv30G::set_device_id(std::string_view v) { setText("set -devid", v, 0, 8); }
std::string SerialCommRv30G::serial_number(bool refresh) { return getSerial(refresh); }
void SerialCommRv30G::set_serial_number(std::string_view v) { setText("set -sn", v, 4, 15); }

Secret SerialCommRv30G::auth_key() { return secretExchange(Secret("get -authkey")); }
void SerialCommRv30G::set_auth_key(const Secret& v) {
  // The key must be exactly 32 bytes; unlike the text settings, an empty value is refused.
  if (v.size() != 32) throw invalidValue();
  checkSecretArgument(v.view());
  secretExchange(secretCommand("set -authkey", v));
}

std::string SerialCommRv30G::device_time() { return checkedQuery("get -t"); }
void SerialCommRv30G::set_device_time(std::string_view v) {
  wire::checkCommandArgument(v);
  checkedQuery("set -t " + std::string(v));
}
std::string SerialCommRv30G::device_date() { return checkedQuery("get -d"); }
std::string SerialCommRv30G::device_time_zone() { return checkedQuery("get -tz"); }
void SerialCommRv30G::set_device_time_zone(std::int64_t v) {
  // Both limits are inclusive: 48 is sent, -48 is refused.
  if (v < -47 || v > 48) throw invalidValue();
  checkedQuery("set -tz " + numtext::formatInt(v));
}
std::string SerialCommRv30G::access_point_name() { return checkedQuery("get -apn"); }
void SerialCommRv30G::set_access_point_name(std::string_view v) { setText("set -apn", v, 0, 35); }
std::string SerialCommRv30G::apn_user_name() { return checkedQuery("get -user"); }
void SerialCommRv30G::set_apn_user_name(std::string_view v) { setText("set -user", v, 0, 35); }
void SerialCommRv30G::set_apn_password(const Secret& v) {
  if (v.size() > 35) throw invalidValue();
  checkSecretArgument(v.view());
  secretExchange(secretCommand("set -passwd", v));
}
std::string SerialCommRv30G::host_name() { return checkedQuery("get -host"); }
void SerialCommRv30G::set_host_name(std::string_view v) { setText("set -host", v, 0, 63); }
std::string SerialCommRv30G::ip_port() { return checkedQuery("get -ipport"); }
void SerialCommRv30G::set_ip_port(std::int64_t v) {
  if (v < 1 || v > 65535) throw invalidValue();
  checkedQuery("set -ipport " + numtext::formatInt(v));
}

}  // namespace vellkit

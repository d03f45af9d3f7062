/*
 * Drives the logger by text commands: small pure functions parse replies and work out packet sizes
 * and record ids, and the link's methods wrap one or a few commands each. The feature queries
 * share one trait value that is read once and kept. The download counts the records, works out the
 * first id from the newest one, raises the rate and then fetches ranges in checksummed packets
 * whose size follows the quality of the link. It hands back the records only when it has reached
 * the end packet. A probe at the end tells whether a port has such a logger directly attached.
 */
#include "toolkit/comm/SerialCommRv30.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <fmt/format.h>
#include <fmt/printf.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/NumText.h"

namespace vellkit {

namespace rv30 {

// The codes are not positions in the list: the second entry has code 5. Look entries up by code.
// The labels are kept untranslated, and radioModeLabel translates them on each call.
const std::vector<RadioMode>& radioModes() {
  static const std::vector<RadioMode> modes = {
      {"Radio Off", 0},        {"Confirmed Delivery Transmit", 5}, {"Transmit Only", 1},
      {"Two-way 6:00-18:00", 2}, {"Two-way 24-hour", 3},           {"CD Transmit + Two-way", 6},
  };
  return modes;
}

// A code without an entry, such as 4, gives nothing.
std::optional<std::string> radioModeLabel(int code) {
  for (const auto& m : radioModes())
    if (m.code == code) return _(m.label);
  return std::nullopt;
}

std::optional<std::string> radioModeLabel(std::string_view code) {
  std::optional<std::int64_t> n = numtext::parseInt(code);
  // The range is checked before the cast to int, so an oversized number cannot turn into a valid
  // code.
  if (!n || *n < 0 || *n > 255) return std::nullopt;
  return radioModeLabel(static_cast<int>(*n));
}

// An unreadable or negative reply becomes 15, which has the lowest four bits set, so callers
// always get a value that is not negative.
std::int64_t traitValue(std::string_view reply) {
  std::optional<std::int64_t> v = numtext::parseInt(reply);
  if (!v || *v < 0) return 0xF;
  return *v;
}

// Lowest bit first and no zeros after the highest set bit: 6 gives 0, 1, 1 and 0 gives an empty
// list. The shift runs on an unsigned copy because a negative signed value would keep its sign bit
// and never reach 0.
std::vector<int> traitBits(std::int64_t value) {
  std::vector<int> bits;
  for (std::uint64_t v = static_cast<std::uint64_t>(value); v != 0; v >>= 1) bits.push_back(static_cast<int>(v & 1));
  return bits;
}

// Returns the trimmed reply together with major * 100 + minor from its second word: "Rv30 2.13"
// gives 213 and "Rv30 2.5" gives 205, so versions compare as plain integers.
std::pair<std::string, int> fullVersion(std::string_view reply) {
  std::vector<std::string> words = wire::splitWords(reply);
  auto bad = [&] {
    return FormatError(fmt::sprintf(_("The logger sent an unexpected version: \"%s\"."), std::string(reply)));
  };
  if (words.size() < 2 || words.size() > 4) throw bad();
  const std::string& v = words[1];
  std::size_t dot = v.find('.');
  if (dot == std::string::npos) throw bad();
  std::optional<std::int64_t> major = numtext::parseInt(v.substr(0, dot));
  std::optional<std::int64_t> minor = numtext::parseInt(v.substr(dot + 1));
  // The limits keep the sum within an int: at most 1000000 * 100 + 1000000 = 101000000.
  if (!major || !minor || *major < 0 || *minor < 0 || *major > 1000000 || *minor > 1000000) throw bad();
  return {wire::strip(reply), static_cast<int>(*major * 100 + *minor)};
}

// One bad word rejects the whole list, so callers never see a shortened one. An empty reply gives
// an empty list.
std::vector<std::int64_t> parseIntList(std::string_view reply) {
  std::vector<std::int64_t> out;
  for (const auto& w : wire::splitWords(reply)) {
    std::optional<std::int64_t> n = numtext::parseInt(w);
    if (!n) throw FormatError(fmt::sprintf(_("The logger sent an unexpected list: \"%s\"."), std::string(reply)));
    out.push_back(*n);
  }
  return out;
}

// Grows by a tenth up to 30 and shrinks by half down to 1, both truncated. Good: 20 becomes 22,
// and below 10 the tenth truncates to 0 and the size stays. Bad: 30, 15, 8, 4, 2, 1. It never
// returns 0, so each request asks for at least one record.
int packetSizeAfter(int size, bool good) {
  if (good) return std::min(30, size + static_cast<int>(size * 0.1));
  return std::max(1, size - static_cast<int>(size * 0.5));
}

// Counts back from the newest id: last id 99 with 10 records gives 90. If the id is too small for
// the count, the start is 0.
std::optional<std::int64_t> firstRecordId(std::int64_t lastRid, std::int64_t count) {
  if (count <= 0) return std::nullopt;
  const std::int64_t first = lastRid < count - 1 ? 0 : lastRid - (count - 1);
  // Keeps first + count within 64 bits, because the download adds the number of records fetched so
  // far to the first id.
  if (first > std::numeric_limits<std::int64_t>::max() - count) return std::nullopt;
  return first;
}

// The sign is always written and there are five decimals: 46.5 gives "+46.50000".
std::string latitudeCommand(double decimal) { return fmt::format("set -lat {:+.5f}", decimal); }
std::string longitudeCommand(double decimal) { return fmt::format("set -long {:+.5f}", decimal); }

}  // namespace rv30

namespace {

std::string firstWord(const std::string& s) {
  std::vector<std::string> w = wire::splitWords(s);
  return w.empty() ? std::string() : w.front();
}

// The blank-separated form that parseIntList reads: 1, 2, 3 gives "1 2 3".
std::string joined(const std::vector<std::int64_t>& values) {
  std::string out;
  for (auto v : values) out += (out.empty() ? "" : " ") + numtext::formatInt(v);
  return out;
}

}  // namespace

std::string SerialCommRv30::getVersion() { return checkedQuery("get -ver"); }

std::pair<std::string, int> SerialCommRv30::getFullVersion() { return rv30::fullVersion(getVersion()); }

std::string SerialCommRv30::deviceType() { return firstWord(getVersion()); }

// A reply without a second word gives the empty text here, whereas getFullVersion throws for it.
std::string SerialCommRv30::ver() {
  std::vector<std::string> w = wire::splitWords(getVersion());
  return w.size() > 1 ? w[1] : std::string();
}

std::string SerialCommRv30::sn() { return checkedQuery("get -sn"); }

// The suffix order is fixed, R before G, so a logger with both radios gives a type ending in "RG".
std::string SerialCommRv30::getDeluxeDeviceType() {
  std::string type = deviceType();
  if (hasMaxStream()) type += "R";
  if (hasGSMRadio()) type += "G";
  return type;
}

// The queries run one after the other and nothing is caught here, so one failure means no info at
// all. A blank serial number is replaced by a translated text for display.
DeviceInfo SerialCommRv30::getInfo() {
  DeviceInfo info;
  info.version = checkedQuery("get -ver");
  info.sn = checkedQuery("get -sn");
  if (wire::strip(info.sn).empty()) info.sn = _("<not assigned>");
  info.velltime = getTime();
  info.battery = checkedQuery("get -batt");
  info.measurements = getNumRecords();
  info.firmwareStatus = firmwareTest();
  return info;
}

// Waits one second longer than the usual time-out and skips the cache, so the logger is really
// asked each time.
std::string SerialCommRv30::firmwareTest() {
  QueryOptions o;
  o.numSeconds = opts_.timeout + 1.0;
  o.useCache = false;
  return wire::strip(checkedQuery("post", o));
}

std::string SerialCommRv30::initSettings() {
  QueryOptions o;
  // Needs a longer wait than firmwareTest: six seconds on top of the usual time-out.
  o.numSeconds = opts_.timeout + 6.0;
  o.useCache = false;
  return wire::strip(checkedQuery("post -init", o));
}

// A failed exchange and an unreadable time end in the same message for the user; the log keeps the
// actual cause.
std::int64_t SerialCommRv30::getTime() {
  try {
    return vellsecond::parseVellTimeStrRV30(checkedQuery("get -t"));
  } catch (const std::exception& e) {
    log(fmt::format("clock reply not readable: {}", e.what()));
    throw VellError(_("Failed to update device!"));
  }
}

std::string SerialCommRv30::setTime(std::int64_t velltime) {
  // The formats are passed time first, but the pair comes back date first.
  auto [date, time] = vellsecond::vellToAsciiVell(velltime, "%H:%M:%S", "%Y-%m-%d");
  // Two commands, time then date. If the first throws, the date is not sent; the reply returned is
  // that of the date.
  checkedQuery("set -t " + time);
  return checkedQuery("set -d " + date);
}

// An answer that is not a number is no error: it is logged as unsupported and the caller gets
// nothing.
std::optional<std::int64_t> SerialCommRv30::getTimezone() {
  std::string reply = checkedQuery("get -tz");
  std::optional<std::int64_t> tz = numtext::parseInt(reply);
  if (!tz) log(fmt::format("time zone not supported by this logger ({})", reply));
  return tz;
}

void SerialCommRv30::setTimezone(int tz) { checkedQuery("set -tz " + numtext::formatInt(tz)); }

std::int64_t SerialCommRv30::getWake() { return checkedQueryInt("get -w"); }

std::string SerialCommRv30::setWake(int w) { return checkedQuery("set -w " + numtext::formatInt(w)); }

std::vector<std::int64_t> SerialCommRv30::getPorts() { return rv30::parseIntList(checkedQuery("get -ports")); }

void SerialCommRv30::setPorts(const std::vector<std::int64_t>& ports) {
  checkedQuery("set -ports " + joined(ports));
}

std::vector<std::optional<std::int64_t>> SerialCommRv30::getDepths() {
  std::string reply = checkedQuery("get -depth");
  // Five empty entries stand for "not known", which differs from a depth of 0. Otherwise there is
  // one entry for each number in the reply.
  if (wire::strip(reply) == "Unsupported") return std::vector<std::optional<std::int64_t>>(5);
  std::vector<std::optional<std::int64_t>> out;
  for (auto v : rv30::parseIntList(reply)) out.push_back(v);
  return out;
}

void SerialCommRv30::setDepths(const std::vector<std::int64_t>& depths) {
  checkedQuery("set -depth " + joined(depths));
}

std::string SerialCommRv30::getName() { return checkedQuery("get -name"); }

void SerialCommRv30::setName(std::string_view name) {
  // The name is free text that becomes part of a command line, so it is checked before the command
  // is built.
  wire::checkCommandArgument(name);
  checkedQuery("set -name " + std::string(name));
}

std::optional<Location> SerialCommRv30::getLocation() {
  std::string lat = checkedQuery("get -lat");
  std::string lon = checkedQuery("get -long");
  std::string site = checkedQuery("get -site");
  return get_location(lat, lon, site);
}

// Everything is converted and checked before the first command, so a bad value does not leave the
// logger with half a location. Without a location nothing happens.
void SerialCommRv30::setLocation(const std::optional<Location>& location) {
  if (!location) return;
  auto [lat, latKind] = degrees_to_decimal(location->latitude.degree, location->latitude.minute,
                                           location->latitude.second, location->latitude.hemisphere);
  auto [lon, lonKind] = degrees_to_decimal(location->longitude.degree, location->longitude.minute,
                                           location->longitude.second, location->longitude.hemisphere);
  // The kind comes back with each converted value, so a hemisphere that belongs to the other axis
  // is caught here. Values that are not finite are refused too.
  if (latKind != "latitude" || lonKind != "longitude" || !std::isfinite(lat) || !std::isfinite(lon)) {
    log("the location does not convert to decimal degrees; nothing was sent");
    return;
  }
  // An empty site is sent as "Unknown", so the command has an argument.
  std::string site = location->site.empty() ? "Unknown" : location->site;
  wire::checkCommandArgument(site);
  checkedQuery(rv30::latitudeCommand(lat));
  checkedQuery(rv30::longitudeCommand(lon));
  checkedQuery("set -site " + site);
}

std::int64_t SerialCommRv30::getLastRid() { return checkedQueryInt("dump -rid"); }

// Nothing means the user cancelled; other failures throw. getNumRecords turns the cancel into an
// error, while getSmartDump ends with a status. With a start id only the records from there on are
// counted.
std::optional<std::int64_t> SerialCommRv30::loggerRecordCount(std::optional<std::int64_t> startid) {
  std::string cmd = startid ? "dump -enum -range " + numtext::formatInt(*startid) : "dump -enum -all";
  QueryOptions o;
  o.useCache = false;
  o.rtype = ReplyType::Int;
  ExchangeResult r = exchange(cmd, o);
  if (r.status == ExchangeStatus::Cancelled) return std::nullopt;
  if (!r.ok()) throw VellError(_("The device is busy with another exchange. Please try again."));
  return r.number;
}

std::int64_t SerialCommRv30::getNumRecords(std::optional<std::int64_t> startid) {
  std::optional<std::int64_t> count = loggerRecordCount(startid);
  if (!count) throw VellError(_("The exchange with the device was cancelled."));
  return *count;
}

// Unlike getNumRecords, a VellError does not reach the caller: each such failure gives -1, so
// callers must test for it before using the value.
std::int64_t SerialCommRv30::getBatt() {
  try {
    QueryOptions o;
    o.rtype = ReplyType::Int;
    o.useCache = false;
    ExchangeResult r = exchange("get -batt", o);
    return r.ok() ? *r.number : -1;
  } catch (const VellError& e) {
    log(e.what());
    return -1;
  }
}

TelTestResult SerialCommRv30::teltst() {
  QueryOptions o;
  o.numSeconds = 10.0;
  o.useCache = false;
  TelTestResult r;
  r.words = wire::splitWords(checkedQuery("teltst", o));
  // The value is the second word without its first character, so "x12" gives 12. The length test
  // makes sure something is left to parse; otherwise the value stays empty and only the words are
  // filled.
  if (r.words.size() > 1 && r.words[1].size() > 1) r.value = numtext::parseInt(r.words[1].substr(1));
  return r;
}

// Asked once per link object and then kept. If the query throws, nothing is stored and the next
// call asks again; an unreadable reply, however, is kept as 15.
std::int64_t SerialCommRv30::traits() {
  if (!traits_) traits_ = rv30::traitValue(checkedQuery("get -trait"));
  return *traits_;
}

std::vector<int> SerialCommRv30::getTraits() { return rv30::traitBits(traits()); }
bool SerialCommRv30::hasMaxStream() { return rv30::featurePresent(traits(), rv30::kMaxStreamBit); }
bool SerialCommRv30::has35VExcitation() { return rv30::featurePresent(traits(), rv30::kExcitationBit); }
bool SerialCommRv30::hasPCBTestButton() { return rv30::featurePresent(traits(), rv30::kTestButtonBit); }
bool SerialCommRv30::hasGSMRadio() { return rv30::featurePresent(traits(), rv30::kGsmBit); }

void SerialCommRv30::displayTraits() {
  if (hasMaxStream()) log("XStream radio installed");
  if (has35VExcitation()) log("Supports 3 & 5V excitation");
  if (hasPCBTestButton()) log("PCB has a TEST button");
  if (hasGSMRadio()) log("GSM module installed");
}

// Erasing takes two steps: the command, then a "yes". The second reply can take long, so the
// port's time-out is raised for it alone.
std::string SerialCommRv30::erase() {
  checkedQuery("erase -y");
  const double saved = ser_->timeout();
  ser_->setTimeout(eraseSeconds());
  std::string reply;
  try {
    reply = passivequery("yes");
  } catch (...) {
    ser_->setTimeout(saved);
    throw;
  }
  ser_->setTimeout(saved);
  return reply;
}

// After the switch both sides get a pause, bytes left from the change are thrown away, and a
// version query proves that the link works at the new rate. If it does not, the query's error
// reaches the caller.
void SerialCommRv30::changeBaud(int newbaud) {
  SerialComm::changeBaud(newbaud);
  smartsleep(loggerTiming_.baudPauseSeconds);
  flush_all();
  checkedQuery("get -ver");
}

// Returns the records only as a complete set. Cancelling gives a status with no lines, and a
// stalled, oversized or repeatedly failing download throws, so callers never store part of one.
DumpResult SerialCommRv30::getSmartDump(std::optional<std::int64_t> startid) {
  // Keeps this object alive until the method returns, even if its owner lets go of it during a
  // callback. For an object not held by a shared pointer, lock gives an empty pointer instead of
  // throwing.
  auto keep = weak_from_this().lock();
  ser_->drain();
  std::optional<std::int64_t> counted = loggerRecordCount(startid.value_or(0));
  if (!counted) return {DumpResult::Status::LostConnection, {}};
  const std::int64_t count = *counted;
  // With nothing to fetch it returns before the rate is changed.
  if (count <= 0) return {DumpResult::Status::Records, {}};
  const std::int64_t lastRid = getLastRid();
  // The start id affects only the count; the first id is worked out from the newest record and
  // that count.
  const std::optional<std::int64_t> firstId = rv30::firstRecordId(lastRid, count);
  if (!firstId)
    throw VellError(fmt::sprintf(_("The logger reported record ids out of range (newest %d, %d records); "
                                   "nothing was stored."),
                                 static_cast<long long>(lastRid), static_cast<long long>(count)));
  const std::int64_t first = *firstId;
  changeBaud(opts_.maxbaud);

  // A logger that keeps sending (never the end packet, or more records than it
  // announced) must not fill the memory or hold the program: the download ends
  // after the announced records, and when good packets have brought no record for
  // the wait of one packet. The bound follows the records that arrive, never the
  // count the logger announced: one that announces a million and sends empty
  // packets is stopped as soon as one that announces two. Failed attempts have
  // their own bound (the retries), so their time is left out of this one: a
  // packet that timed out followed by a good empty one is no stall.
  const double requestSeconds = opts_.timeout + loggerTiming_.packetExtraSeconds;
  std::vector<std::string> lines;
  // Starts at the largest size packetSizeAfter allows and shrinks from there if packets fail.
  int size = 30, failures = 0;
  const std::int64_t start = clockMonotonicMs();
  std::int64_t stallMs = 0;  // time of good packets since the last one that brought records
  auto elapsedSeconds = [&] { return static_cast<double>(clockMonotonicMs() - start) / 1000.0; };
  for (;;) {
    if (isCancelled()) return {DumpResult::Status::Cancelled, {}};
    if (static_cast<double>(stallMs) / 1000.0 > requestSeconds)
      throw VellError(fmt::sprintf(_("The logger sent no records for %d seconds; nothing was stored.\nPlease "
                                     "download again."),
                                   static_cast<long long>(std::ceil(requestSeconds))));
    // The next range starts after the lines already kept: first id 90 with 30 lines asks from 120.
    // A failed attempt adds no lines, so the same id is asked again with a smaller size.
    const auto done = static_cast<std::int64_t>(lines.size());
    const std::string cmd = fmt::format("dump -range {} {}", first + done, size);
    QueryOptions o;
    o.useCache = false;
    o.numSeconds = requestSeconds;
    // One send per attempt: a repeat is this loop's, counted by its retries, so
    // the time of a good packet is never that of a failed one before it.
    o.singleAttempt = true;
    bool good = false;
    wire::Packet packet;
    const std::int64_t attemptStartMs = clockMonotonicMs();
    try {
      ExchangeResult r = exchange(cmd, o);
      if (r.status == ExchangeStatus::Cancelled) return {DumpResult::Status::Cancelled, {}};
      if (r.ok()) {
        packet = wire::splitPacket(r.text);
        // Only a packet whose checksum fits is used; a damaged one is dropped whole and counts as
        // a failure.
        good = wire::verifyChecksum(r.text, packet.finalLine);
      }
    } catch (const VellError& e) {
      // Caught here so that an error in one exchange counts as a failed attempt instead of ending
      // the download.
      log(fmt::format("packet request '{}' failed: {}", cmd, e.what()));
    }
    if (!good) {
      // Counts failures in a row, as a good packet sets it back to 0. With three retries the
      // fourth failure in a row ends the download.
      if (++failures > opts_.numRetries)
        throw VellError(fmt::sprintf(_("Download failed after %d retries!"), opts_.numRetries));
      size = rv30::packetSizeAfter(size, false);
      continue;
    }
    failures = 0;
    size = rv30::packetSizeAfter(size, true);
    // Checked before the lines are added, so the total never passes the count and the difference,
    // cast to unsigned, cannot be negative.
    if (static_cast<std::uint64_t>(packet.lines.size()) > static_cast<std::uint64_t>(count - done))
      throw VellError(fmt::sprintf(_("The logger sent more records than the %d it announced; nothing was "
                                     "stored.\nPlease download again."),
                                   static_cast<long long>(count)));
    stallMs = packet.lines.empty() ? stallMs + (clockMonotonicMs() - attemptStartMs) : 0;
    lines.insert(lines.end(), std::make_move_iterator(packet.lines.begin()),
                 std::make_move_iterator(packet.lines.end()));
    const auto now = static_cast<std::int64_t>(lines.size());
    double percent = 100, eta = 0;
    // Guards the division while no record has arrived. Example: 200 of 1000 records after 4 s
    // gives 20 percent and 4 * 800 / 200 = 16 s left.
    if (now > 0) {
      percent = 100.0 * static_cast<double>(now) / static_cast<double>(count);
      eta = elapsedSeconds() * static_cast<double>(count - now) / static_cast<double>(now);
    }
    if (opts_.guiCallback) opts_.guiCallback(percent, eta, {now, count});
    // Tested after the lines are added, so records that come in the same packet as the end mark
    // are kept.
    if (wire::strip(packet.finalLine) == wire::kEndPacket) break;
  }
  return {DumpResult::Status::Records, std::move(lines)};
}

// Swaps in a sink that discards everything and remembers the one before it. The destructor puts
// that back, so nested objects must end in reverse order, as local variables do.
QuietLog::QuietLog() : saved_(setPrintSink([](PrintStream, std::string_view) {})) {}
QuietLog::~QuietLog() { setPrintSink(saved_); }

// Every standard exception, such as a port that does not open or a device that does not answer,
// simply means "no". The quiet object is declared outside the try block, so it outlives the link
// and also covers what is printed while the link is torn down.
bool isRv30(const std::string& port, SerialCommOptions options) {
  QuietLog quiet;
  try {
    auto link = SerialComm::create<SerialCommRv30>(port, std::move(options));
    // The device type is asked only when the connection is direct; an unknown connection type
    // compares unequal and gives false.
    bool yes = link->queryConnectionType() == std::optional<std::string>("direct") &&
               link->deviceType() == "Rv30";
    link->close();
    return yes;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vellkit

/*
 * Turns operations on the meter into text commands and checks the replies, covering the
 * keep-alive, service login, configuration, clock and stored equations. An equation goes out
 * through setEquationCommand and comes back through parseEquation; both rely on the same two
 * tables for type codes and coefficient order. Replacing the stored list means a reset followed by
 * one write per equation, so a failure half-way leaves a shortened list that the caller must be
 * told about. The service code has to be set, by hand, by default or from the settings, before
 * login is called.
 */
#include "toolkit/comm/SerialCommCalvane.h"


#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "toolkit/app/Preferences.h"
#include "toolkit/app/ProgramIdentity.h"
#include "toolkit/comm/SerialCommKSR.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Replaceable.h"
#include "toolkit/locale/VellSecond.h"

namespace vellkit {

// The position in this list is the type code on the wire: GAB is 0, BET 1, DLP 2. Reordering it,
// or inserting anywhere but at the end, would change the meaning of equations already on a meter.
const std::vector<std::string>& equationTypes() {
  static const std::vector<std::string> t = {"GAB", "BET", "DLP"};
  return t;
}

// The order of the names is the order in which the values are sent and read back, and the size of
// the list is the number of values a reply must carry. An unknown type gives an empty list rather
// than an error, so callers check the type first.
const std::vector<std::string>& coefficientNames(const std::string& equationType) {
  static const std::vector<std::string> gab = {"c1", "m0", "kb", "offset"};
  static const std::vector<std::string> bet = {"c", "m0", "offset"};
  static const std::vector<std::string> dlp = {"b0", "b1", "b2", "b3", "offset"};
  static const std::vector<std::string> none;
  if (equationType == "GAB") return gab;
  if (equationType == "BET") return bet;
  if (equationType == "DLP") return dlp;
  return none;
}

namespace calvane {

// For example, 32 gives "Calvane Mark 7", 0 gives "Calvane Mark 7TE" and 192 (128 + 64, bit 32
// clear) gives "Calvane Mark 7TEV BIX".
std::string modelName(std::int64_t configCode) {
  std::string name = "Calvane Mark 7";
  if (!(configCode & 32)) name += "TE";
  if (configCode & 128) name += "V";
  if (configCode & 64) name += " BIX";
  return name;
}

std::int64_t serialSum(std::string_view serial) {
  std::int64_t sum = 0;
  // Going through unsigned char makes bytes above 127 add 128 to 255 instead of a negative amount
  // where char is signed. "A1" gives 65 + 49 = 114.
  for (unsigned char c : serial) sum += c;
  return sum;
}

// Words after "set -eqn": index, encoded name, type code, creation time, temperature, then the
// coefficients. A BET equation therefore sends code 1 followed by c, m0 and offset. Nothing is
// sent from here, so setEquations can also call it purely as a check.
std::string setEquationCommand(int index, const ModelEquation& e) {
  const auto& types = equationTypes();
  auto type = std::find(types.begin(), types.end(), e.equationType);
  if (type == types.end())
    throw VellError(fmt::sprintf(_("The equation type \"%s\" is not known to the meter."), e.equationType));
  wire::checkCommandArgument(e.name);
  if (wire::strip(e.name).empty()) throw VellError(_("An equation needs a name."));
  std::string cmd = fmt::format("set -eqn {} {} {} {} {}", index, ksr::encodename(e.name), type - types.begin(),
                                e.created, numtext::formatFixed(e.temp, 6));
  for (const auto& name : coefficientNames(e.equationType)) {
    auto it = e.coefficients.find(name);
    if (it == e.coefficients.end())
      throw VellError(fmt::sprintf(_("The %s equation '%s' has no coefficient \"%s\"."), e.equationType, e.name, name));
    cmd += " " + numtext::formatFixed(it->second, 6);
  }
  return cmd;
}

// The reply has the layout of the set command without the index: name, type code, creation time,
// temperature, coefficients. A BET reply needs exactly seven words, four fixed and three values;
// one more or one fewer is refused.
ModelEquation parseEquation(std::string_view reply) {
  std::vector<std::string> w = wire::splitWords(reply);
  auto incompatible = [&](const std::string& type, const std::string& coefficients) {
    return FormatError(fmt::sprintf(_("Equation data was incompatible with Orvath! (%s, %s)"), type, coefficients));
  };
  if (w.size() < 4) throw incompatible(std::string(reply), "[]");
  ModelEquation e;
  e.name = ksr::decodename(w[0]);
  auto code = numtext::parseInt(w[1]);
  auto created = numtext::parseInt(w[2]);
  auto temp = numtext::parseReal(w[3]);
  std::vector<double> values;
  std::string list = "[";
  bool numbers = true;
  for (std::size_t i = 4; i < w.size(); ++i) {
    auto v = numtext::parseReal(w[i]);
    // A word that is not a number is kept as received, so the error message shows the whole list;
    // the numbers flag refuses the reply further down.
    list += (i > 4 ? ", " : "") + (v ? numtext::formatReal(*v) : w[i]);
    if (v)
      values.push_back(*v);
    else
      numbers = false;
  }
  list += "]";
  const auto& types = equationTypes();
  // The code is range-checked before it indexes the table, and the type must be known before the
  // number of coefficients can be judged.
  if (!code || *code < 0 || *code >= static_cast<std::int64_t>(types.size())) throw incompatible(w[1], list);
  e.equationType = types[static_cast<std::size_t>(*code)];
  const auto& names = coefficientNames(e.equationType);
  if (!created || !temp || !numbers || values.size() != names.size()) throw incompatible(e.equationType, list);
  e.created = *created;
  e.temp = *temp;
  for (std::size_t i = 0; i < names.size(); ++i) e.coefficients[names[i]] = values[i];
  return e;
}

}  // namespace calvane

namespace {

std::string equationList(const std::vector<ModelEquation>& equations) {
  std::string out;
  for (const auto& e : equations) out += (out.empty() ? "'" : ", '") + e.name + "' (" + e.equationType + ")";
  return out;
}

// An empty text counts as not digits, since all_of alone would accept it.
bool digitsOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

EquationWriteError::EquationWriteError(const std::string& message, std::vector<ModelEquation> notWritten)
    : VellError(message), notWritten_(std::move(notWritten)) {}

SerialCommCalvane::~SerialCommCalvane() = default;

namespace {
// The static lives inside the function so that it is built on first use, even when a link is
// created during the start-up of another source file.
Replaceable<Secret>& defaultCode() {
  static Replaceable<Secret> code;
  return code;
}
}  // namespace

void setDefaultServiceAccessCode(const Secret& code) {
  defaultCode().set(code.clone());
}

Secret defaultServiceAccessCode() {
  return defaultCode().with([](const Secret& code) { return code.clone(); });
}

void SerialCommCalvane::setServiceAccessCode(const Secret& code) { serviceCode_ = code.clone(); }

void SerialCommCalvane::setServiceExtraDigit(const Secret& digit) { extraDigit_ = digit.clone(); }

void SerialCommCalvane::loadServiceSettings(std::string_view longName) {
  Settings settings = loadSettings(longName);
  auto take = [&](const char* key, Secret& into) {
    auto it = settings.find(key);
    if (it == settings.end()) return;
    if (auto* text = std::get_if<std::string>(&it->second)) into = Secret::takeFrom(*text);
  };
  take(calvane::kServiceAccessCodeKey, serviceCode_);
  take(calvane::kServiceExtraDigitKey, extraDigit_);
  // Runs after both values are taken, because it wipes the text of every setting in the local
  // copy, including those this link does not use.
  for (auto& [key, value] : settings)
    if (auto* text = std::get_if<std::string>(&value)) wipeText(*text);
}

void SerialCommCalvane::open() {
  SerialComm::open();
  // A code that is already present, whether from the default or set by hand, skips the settings
  // altogether, the extra digit included.
  if (serviceCode_.empty() && config().appname) loadServiceSettings(*config().appname);
}

// The flag is cleared before the attempt and raised again only when a reply arrives, so after
// several attempts it holds the outcome of the last one, which doPing reads.
bool SerialCommCalvane::pingAttempt() {
  lastPingOk_ = false;
  std::optional<std::string> raw = rawPing("get -ver");
  if (!raw) return false;
  lastPingOk_ = true;
  updateTimer();
  return true;
}

void SerialCommCalvane::doPing() {
  // Starting from true means that a pass in which no attempt is made does not switch the
  // keep-alive off.
  lastPingOk_ = true;
  SerialComm::doPing();
  if (!lastPingOk_) keepAlive_ = false;  // every attempt failed: the link was announced lost
}

// All checks come before the first byte, so a refused login leaves the line untouched. The code
// then goes out in steps with a pause before and after each discard: a plain login takes five
// steps and ten pauses, one with the extra digit seven steps and fourteen pauses.
std::string SerialCommCalvane::login(bool extraOne) {
  if (serviceCode_.empty())
    throw VellError(_("The meter's service access code is not set, so the service login cannot be made.\n"
                      "Please enter the code in the settings."));
  if (serviceCode_.size() != 4 || !digitsOnly(serviceCode_.view()))
    throw VellError(_("The meter's service access code in the settings must be four digits."));
  if (extraOne && (extraDigit_.size() != 1 || !digitsOnly(extraDigit_.view())))
    throw VellError(_("The meter's extra service digit is not set (one digit is needed)."));
  if (locked_) throw VellError(_("The device is busy with another exchange. Please try again."));
  {
    // The code goes straight to the port, one character a write, and the link's
    // lock keeps the keep-alive off the line meanwhile.
    LockGuard lock(*this);
    const double pause = opts_.timing.pollSeconds;
    auto step = [&](std::string_view bytes) {
      ser_->write(bytes);
      smartsleep(pause);
      ser_->discardOutput();
      smartsleep(pause);
    };
    step("login *");
    for (std::size_t i = 0; i < serviceCode_.size(); ++i) step(serviceCode_.view().substr(i, 1));
    if (extraOne) {
      step(" ");
      step(extraDigit_.view());
    }
  }
  // The empty query ends the login line and fetches the reply; it runs after the guard's scope has
  // closed.
  return checkedQuery("");
}

std::string SerialCommCalvane::logout() { return checkedQuery("logout"); }

// With a reply of 1000 and the serial number "A1" (sum 114), the result is 886.
std::int64_t SerialCommCalvane::getConfigCode() {
  std::int64_t config = checkedQueryInt("get -config");
  // The meter adds its own serial number; an identifier typed for an unnamed meter
  // may stand in the cache, so the device is asked and the cache left as it was.
  std::optional<std::string> cached;
  // The value is copied out because the query below may change the map it came from.
  if (auto it = cachedResponses_.find("get -sn"); it != cachedResponses_.end()) cached = it->second;
  std::string serial;
  if (cached) {
    QueryOptions o;
    o.useCache = false;
    serial = checkedQuery("get -sn", o);
    cachedResponses_["get -sn"] = *cached;
  } else {
    serial = checkedQuery("get -sn");
  }
  return config - calvane::serialSum(serial);
}

std::string SerialCommCalvane::getModel() { return calvane::modelName(getConfigCode()); }

// Without an index, "get -eqn" answers with the count as its first word; later words are ignored.
// Zero is a valid count.
std::int64_t SerialCommCalvane::getNumEquations() {
  std::vector<std::string> w = wire::splitWords(checkedQuery("get -eqn"));
  auto n = w.empty() ? std::nullopt : numtext::parseInt(w[0]);
  if (!n || *n < 0) throw FormatError(_("The meter did not say how many equations it holds."));
  return *n;
}

ModelEquation SerialCommCalvane::getEquation(int i) {
  return calvane::parseEquation(checkedQuery("get -eqn " + numtext::formatInt(i)));
}

std::vector<ModelEquation> SerialCommCalvane::getEquations() {
  const std::int64_t n = getNumEquations();
  std::vector<ModelEquation> out;
  for (std::int64_t i = 0; i < n; ++i) {
    // Progress runs up to 90 in whole steps: four equations give 22, 45, 67 and 90. With none, the
    // loop is skipped and nothing is divided by zero.
    publishStatus(static_cast<double>((i + 1) * 90 / n), _("Getting Equations..."));
    out.push_back(getEquation(static_cast<int>(i)));
  }
  publishReady();
  return out;
}

void SerialCommCalvane::setEquation(int index, const ModelEquation& equation) {
  std::string reply = checkedQuery(calvane::setEquationCommand(index, equation));
  if (reply != "OK") throw VellError(fmt::sprintf(_("Failed to set equation data in device: %s"), reply));
}

void SerialCommCalvane::resetEquations() {
  std::string reply = checkedQuery("reset -eqn");
  if (reply != "OK") throw VellError(fmt::sprintf(_("Reset faield with: %s"), reply));
}

// An empty list is allowed and simply leaves the meter reset. The position in the vector becomes
// the index on the meter.
void SerialCommCalvane::setEquations(const std::vector<ModelEquation>& equations) {
  // Every command is built first, so a bad name never leaves the meter reset.
  for (std::size_t i = 0; i < equations.size(); ++i) calvane::setEquationCommand(static_cast<int>(i), equations[i]);
  resetEquations();
  const std::size_t n = equations.size();
  for (std::size_t i = 0; i < n; ++i) {
    publishStatus(static_cast<double>((i + 1) * 90 / n),
                  fmt::sprintf(_("Setting Equation '%s'..."), equations[i].name));
    try {
      setEquation(static_cast<int>(i), equations[i]);
    } catch (const VellError& e) {
      // The refused equation counts as lost along with those after it: if the second of three
      // fails, the second and third are reported.
      std::vector<ModelEquation> lost(equations.begin() + static_cast<std::ptrdiff_t>(i), equations.end());
      const std::string message = std::string(e.what()) + "\n" +
                                  fmt::sprintf(_("These equations are no longer on the meter: %s"),
                                               equationList(lost));
      // The message is built before this move, which empties the list it names.
      throw EquationWriteError(message, std::move(lost));
    }
  }
  publishReady();
}

// The whole list is read first, so a failed read throws before anything is reset. The kept
// equations are then rewritten without gaps: removing B from A, B, C puts C at index 1.
// Coefficients play no part in the match, so duplicates of a name and type all go, and the rewrite
// happens even when nothing matched.
void SerialCommCalvane::removeEquations(const std::vector<ModelEquation>& equationsToRemove) {
  std::vector<ModelEquation> kept;
  for (auto& e : getEquations()) {
    bool remove = std::any_of(equationsToRemove.begin(), equationsToRemove.end(), [&](const ModelEquation& r) {
      return r.name == e.name && r.equationType == e.equationType;
    });
    if (!remove) kept.push_back(std::move(e));
  }
  setEquations(kept);
}

std::string SerialCommCalvane::setDeviceTime(std::optional<std::int64_t> newTime) {
  // An explicit 0 is sent as 0; the clock is read only when no time is given.
  return checkedQuery("set -sec " + numtext::formatInt(newTime ? *newTime : vellsecond::getVellSec()));
}

}  // namespace vellkit

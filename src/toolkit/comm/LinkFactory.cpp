/*
 * Finds out what answers on a port and hands back an opened link for it. createCommunicator gets
 * the id from isRQ5 alone when discoverRadio is set, and otherwise from identify, whose probe must
 * give up the port before the real link opens it. The id then picks a row of linkClasses, and that
 * row's maker constructs and opens the link. Port errors met by smartOpen are reworded by
 * portErrorMessage and keep their kind.
 */
#include "toolkit/comm/LinkFactory.h"

#include <grp.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <functional>

#include "toolkit/app/VellLogging.h"
#include "toolkit/comm/RadioComm.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/comm/SerialCommCalvaneMini.h"
#include "toolkit/comm/SerialCommKSR.h"
#include "toolkit/comm/SerialCommRv30G.h"
#include "toolkit/comm/SerialCommRv3b.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace vellkit {

namespace {

/// The group that owns a device file, for the message of a refused open.
std::string owningGroup(const std::string& path) {
  struct stat st {};
  // When the device file cannot be examined, the customary group of serial ports on many Linux
  // systems is named. A group id without a name is shown as its number.
  if (::stat(path.c_str(), &st) != 0) return "dialout";
  if (const group* g = ::getgrgid(st.st_gid)) return g->gr_name;
  return numtext::formatInt(st.st_gid);
}

std::string firstWord(const std::string& s) {
  std::vector<std::string> w = wire::splitWords(s);
  return w.empty() ? std::string() : w.front();
}

}  // namespace

std::string portErrorMessage(SerialErrorKind kind, const std::string& prettyName, const std::string& portPath) {
  switch (kind) {
    case SerialErrorKind::Busy:
      return fmt::sprintf(_("Comm Port \"%s\" is already in use by another application.\nPlease Choose a "
                            "different Comm Port or quit the application using this port."),
                          prettyName);
    case SerialErrorKind::Missing:
      return fmt::sprintf(_("Comm Port \"%s\" isn't available.\nPlease Choose a different Comm Port."),
                          prettyName);
    case SerialErrorKind::NoPermission:
      return fmt::sprintf(_("You are not allowed to use Comm Port \"%s\".\nYour account must be a member of "
                            "the group \"%s\" that owns the port; ask your administrator to add it, then "
                            "log in again."),
                          prettyName, owningGroup(portPath));
    default:
      return fmt::sprintf(_("Unable to connect to your device on Comm Port\n\"%s\"\nPlease check your serial "
                            "cable and Comm Port choice.",
                            false, true),
                          prettyName);
  }
}

void smartOpen(SerialPort& ser, const std::optional<std::string>& prettyName) {
  try {
    ser.open();
  } catch (const SerialPortError& e) {
    print(fmt::format("opening {} failed: {}", ser.name(), escapeForLog(e.what())));
    // The new exception carries just the user's message, so the system's own text is logged above
    // first. Kind and port are passed on for callers that tell errors apart.
    throw SerialPortError(e.kind(), e.port(), portErrorMessage(e.kind(), prettyName.value_or(ser.name()), ser.name()));
  }
}

Identifier::Identifier(const std::string& port, SerialCommOptions options, std::optional<std::string> prettyName)
    : SerialCommRv30(port, std::move(options)), prettyName_(std::move(prettyName)) {}

void Identifier::probe() {
  ser_->setBaudRate(9600);
  ser_->setTimeout(opts_.timeout);
  // Stands outside the try block: a port that cannot be opened is an error for the caller, while a
  // failed search just means that no rate was found.
  smartOpen(*ser_, prettyName_);
  try {
    rate_ = findCurBaud(opts_.timeout);
  } catch (const std::exception& e) {
    log(fmt::format("identification stopped: {}", e.what()));
    rate_.reset();
    ser_->close();
  }
}

std::optional<std::string> identify(const std::string& port, const IdentifyOptions& options) {
  // A port whose displayed name contains "Rq5" is asked as a radio modem first, which saves the
  // logger probe when it answers. If it does not, the normal identification follows.
  if (options.allowRadio && options.prettyName && options.prettyName->find("Rq5") != std::string::npos &&
      isRQ5(port, options.numRetries, options.timeout, options.radioGuardSeconds))
    return "RQ5";

  SerialCommOptions o;
  o.numRetries = options.numRetries;
  o.timeout = options.timeout;
  o.timing = options.timing;
  auto probe = std::make_shared<Identifier>(port, o, options.prettyName);
  probe->probe();
  // The probe's port is closed on every path (closing twice does nothing).
  struct CloseProbe {
    // A reference is enough, since closer is declared after probe and is therefore destroyed
    // before it.
    Identifier& p;
    ~CloseProbe() { p.close(); }
  } closer{*probe};

  if (probe->rate()) {
    ExchangeResult version = probe->exchange("get -ver");
    // A message from the basic tests ends the identification with an error, before any id is taken
    // from the firmware text.
    if (std::optional<std::string> message = probe->performBasicTests(version.text)) throw VellError(*message);
    probe->identifyFirmware();
    std::string id = firstWord(probe->firmwareStr());
    // The device answered at a known rate but gave no usable version text, so the radio modem is
    // not tried after this.
    if (id.empty()) return std::nullopt;
    // The order matters: the exact match may turn "Rv30" into "Rv30G", and the search below
    // matches both, so either becomes "RQ5" when the connection is by radio.
    if (id == "Rv30" && probe->hasGSMRadio()) id = "Rv30G";
    // A logger reached through a radio modem is handled as the radio modem.
    if (id.find("Rv30") != std::string::npos &&
        probe->queryConnectionType() == std::optional<std::string>("radio"))
      id = "RQ5";
    return id;
  }
  if (options.allowRadio) {
    // isRQ5 gets just the port's name, so the probe has to release the port before it is called.
    probe->close();
    if (isRQ5(port, options.numRetries, options.timeout, options.radioGuardSeconds)) return "RQ5";
  }
  return std::nullopt;
}

namespace {

using LinkMaker = std::function<std::shared_ptr<SerialComm>(const std::string&, SerialCommOptions, const LoggerTiming&)>;

// Gives links of different classes one common call signature, so that they can share a table. The
// link returned is already open; if open throws, the shared pointer frees the link and the error
// goes to the caller.
template <class Link>
LinkMaker maker() {
  return [](const std::string& port, SerialCommOptions o, const LoggerTiming& lt) -> std::shared_ptr<SerialComm> {
    auto link = std::make_shared<Link>(port, std::move(o));
    // Decided at compile time, so classes not derived from SerialCommRv30 need no setLoggerTiming.
    // The waits are set before open so that they already hold while it runs.
    if constexpr (std::is_base_of_v<SerialCommRv30, Link>) link->setLoggerTiming(lt);
    link->open();
    return link;
  };
}

struct LinkClass {
  const char* id;
  LinkMaker make;
  // True takes the retry count from directRetries, false from radioRetries, even for links that
  // are not radios.
  bool directRetries;
  // False leaves maxbaud at the default of SerialCommOptions, and the caller's value is not used;
  // the Rv3b row does this.
  bool maxbaudGiven = true;
};

const std::vector<LinkClass>& linkClasses() {
  // Built once, at the first call. Ids are compared whole, so "Rv30G" does not fall into the
  // "Rv30" row, and several ids may share a class, as QM7 and QM7TDL do.
  static const std::vector<LinkClass> table = {
      {"QM7", maker<SerialCommCalvane>(), false},
      {"QM7TDL", maker<SerialCommCalvane>(), false},
      {"QMINI", maker<SerialCommCalvaneMini>(), false},
      {"QK2", maker<SerialCommCalvaneQK2>(), false},
      {"QBAS", maker<SerialCommCalvaneBas>(), false},
      {"QWX9", maker<SerialCommQWX9>(), false},
      {"KSR", maker<SerialCommKSR>(), false},
      {"Rv30", maker<SerialCommRv30>(), true},
      {"Rv30G", maker<SerialCommRv30G>(), true},
      {"Rv3b", maker<SerialCommRv3b>(), true, false},
      {"NS", maker<SerialCommNS>(), true},
      {"RQ5", maker<RadioComm>(), false},
  };
  return table;
}

}  // namespace

std::pair<std::shared_ptr<SerialComm>, std::optional<std::string>> createCommunicator(
    const std::string& port, const CommunicatorOptions& options) {
  const std::string prettyName = options.prettyName.value_or(port);
  std::optional<std::string> id;
  if (options.discoverRadio) {
    // In this mode nothing but the radio modem is looked for, and the logger probe is skipped.
    if (!isRQ5(port, options.radioRetries, options.timeOut, options.loggerTiming.guardSeconds)) return {nullptr, std::nullopt};
    id = "RQ5";
  } else {
    // numRetries is not taken from the caller's options and stays at 3, while the caller's
    // time-out (5 by default) replaces the shorter 0.25.
    IdentifyOptions io;
    io.timeout = options.timeOut;
    io.prettyName = prettyName;
    io.allowRadio = options.allowRadio;
    io.timing = options.timing;
    io.radioGuardSeconds = options.loggerTiming.guardSeconds;
    id = identify(port, io);
  }
  if (!id) return {nullptr, std::nullopt};
  for (const LinkClass& c : linkClasses()) {
    if (*id != c.id) continue;
    SerialCommOptions o;
    // A callback that does nothing stands in when none was given, so the link gets one it can
    // call.
    o.guiCallback = options.progressBarCallback ? options.progressBarCallback
                                                : GuiCallback([](double, double, std::array<std::int64_t, 2>) {});
    if (c.maxbaudGiven) o.maxbaud = options.maxbaud;
    o.timeout = options.timeOut;
    o.numRetries = c.directRetries ? options.directRetries : options.radioRetries;
    o.pingRate = options.pingRate;
    o.timing = options.timing;
    return {c.make(port, std::move(o), options.loggerTiming), id};
  }
  // The device was recognised but no row matches; returning the id lets the caller tell this from
  // a silent port.
  return {nullptr, id};
}

}  // namespace vellkit

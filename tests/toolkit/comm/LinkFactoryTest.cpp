// Identification of what answers on a port and the link made for it, against each
// simulated instrument on a real pseudo-terminal; the port-error messages.
#include "toolkit/comm/LinkFactory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "support/AnalyserModel.h"
#include "support/CalvaneModel.h"
#include "support/ListenModel.h"
#include "support/LoggerModel.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/RadioComm.h"
#include "toolkit/comm/SerialCommCalvaneMini.h"
#include "toolkit/comm/SerialCommKSR.h"
#include "toolkit/comm/SerialCommRv30G.h"
#include "toolkit/comm/SerialCommRv3b.h"

using namespace vellkit;
using testsupport::messageHolds;

namespace {

// The identification test expects every link it gets to report this 0.25 s as its timeout, so the
// value also shows that the options reached the link. Radio starts switched off, and a case that
// wants the radio probe has to turn it on.
CommunicatorOptions fastOptions() {
  CommunicatorOptions o;
  o.timeOut = 0.25;
  o.timing = testsupport::fastLinkOptions().timing;
  o.loggerTiming.baudPauseSeconds = 0;
  // The simulated radio module takes "+++" as a command only after 0.1 s of silence, so this wait
  // can be cut short but not to zero.
  o.loggerTiming.guardSeconds = 0.15;
  o.allowRadio = false;
  return o;
}

// The cast also succeeds for classes derived from Link, so a row that means the base class alone
// must exclude the derived one, as the two plain Rv30 rows do. A null link gives false.
template <class Link>
bool is(const std::shared_ptr<SerialComm>& link) {
  return dynamic_cast<Link*>(link.get()) != nullptr;
}

std::shared_ptr<sim::MeterModel> meter(const std::string& version) {
  auto m = std::make_shared<sim::CalvaneModel>();
  m->version = version;
  return m;
}

// Empty traits leave the model's own default in place, so a case names a trait only when the
// outcome depends on it.
std::shared_ptr<sim::LoggerModel> logger(const std::string& kind, const std::string& traits = "") {
  auto m = std::make_shared<sim::LoggerModel>(kind);
  if (!traits.empty()) m->traits = traits;
  return m;
}

}  // namespace

// Each row runs the whole path: a model behind its own pseudo-terminal, createCommunicator on that
// device, then the id and the link class. The two results are checked apart because an instrument
// can be identified and still get no link, as "Rv3" and "ZZ9" do.
TEST(LinkFactory, EachSimulatedDeviceIsIdentifiedAndGetsTheLinkOfItsClass) {
  using Check = std::function<bool(const std::shared_ptr<SerialComm>&)>;
  auto none = [](const std::shared_ptr<SerialComm>& l) { return l == nullptr; };
  struct Case {
    const char* what;
    std::function<std::shared_ptr<sim::DeviceModel>()> model;
    // No value means that nothing usable answered, as on the silent port. A device that answers
    // with an unreadable version gives the text "Unknown" instead.
    std::optional<std::string> id;
    Check linkClass;
    // Being last and defaulted, this can be left out of a row. Only the radio modem row sets it,
    // and the row after it shows the same modem going unidentified without it.
    bool allowRadio = false;
  };
  const std::vector<Case> cases = {
      {"QM7", [] { return meter("QM7 1.34"); }, "QM7", is<SerialCommCalvane>},
      {"QM7TDL", [] { return meter("QM7TDL 1.34"); }, "QM7TDL", is<SerialCommCalvane>},
      {"QMINI", [] { return std::make_shared<sim::ListenModel>("QMINI"); }, "QMINI", is<SerialCommCalvaneMini>},
      {"QK2", [] { return std::make_shared<sim::ListenModel>("QK2"); }, "QK2", is<SerialCommCalvaneQK2>},
      {"QBAS", [] { return std::make_shared<sim::ListenModel>("QBAS"); }, "QBAS", is<SerialCommCalvaneBas>},
      {"QWX9", [] { return std::make_shared<sim::ListenModel>("QWX9"); }, "QWX9", is<SerialCommQWX9>},
      {"KSR", [] { return std::make_shared<sim::AnalyserModel>(); }, "KSR", is<SerialCommKSR>},
      {"Rv30 trait 15", [] { return logger("Rv30", "15"); }, "Rv30",
       [](const auto& l) { return is<SerialCommRv30>(l) && !is<SerialCommRv30G>(l); }},
      {"Rv30 trait Unsupported", [] { return logger("Rv30", "Unsupported"); }, "Rv30",
       [](const auto& l) { return is<SerialCommRv30>(l) && !is<SerialCommRv30G>(l); }},
      {"Rv30 trait 7 (cellular)", [] { return logger("Rv30", "7"); }, "Rv30G", is<SerialCommRv30G>},
      {"Rv3b", [] { return logger("Rv3b"); }, "Rv3b", is<SerialCommRv3b>},
      {"NS", [] { return logger("NS"); }, "NS", is<SerialCommNS>},
      {"Rv30 over a radio link", [] {
         // The logger is reached through a radio here, so the id is that of the radio and not
         // "Rv30". The row leaves allowRadio false, which shows that the flag does not rule out
         // this route.
         auto m = logger("Rv30");
         m->viaRadio = true;
         return m;
       }, "RQ5", is<RadioComm>},
      {"radio modem", [] { return std::make_shared<sim::RadioModemModel>(); }, "RQ5", is<RadioComm>, true},
      {"radio modem, radio not allowed", [] { return std::make_shared<sim::RadioModemModel>(); }, std::nullopt, none},
      {"Rv3 has no link", [] { return meter("Rv3 1.10"); }, "Rv3", none},
      {"unknown id", [] { return meter("ZZ9 1.0"); }, "ZZ9", none},
      {"unreadable version", [] { return meter("ERROR"); }, "Unknown", none},
      {"silent port", [] {
         auto m = meter("QM7 1.34");
         m->silent = true;
         return m;
       }, std::nullopt, none},
  };
  for (const auto& c : cases) {
    auto model = c.model();
    // A fresh simulator for each row keeps one model's state and log from reaching the next.
    sim::SimInstrument sim(model);
    CommunicatorOptions o = fastOptions();
    o.allowRadio = c.allowRadio;
    auto [link, id] = createCommunicator(sim.devicePath(), o);
    EXPECT_EQ(id, c.id) << c.what;
    EXPECT_TRUE(c.linkClass(link)) << c.what;
    // Rows that expect no link end here. The others close theirs while the simulator at the far
    // end still exists.
    if (link) {
      EXPECT_EQ(link->timeout(), 0.25) << c.what;
      link->close();
    }
  }
}

// A port's display string can name the radio modem, and identify then answers from that name. The
// command count proves the route taken, since the id alone would be the same after a successful
// probe.
TEST(LinkFactory, RadioShortcutFromTheDisplayStringOnlyWhenRadioIsAllowed) {
  auto model = std::make_shared<sim::RadioModemModel>();
  sim::SimInstrument sim(model);
  IdentifyOptions o;
  o.timing = testsupport::fastLinkOptions().timing;
  o.radioGuardSeconds = 0.15;
  // This is the form buildPortList gives a radio modem adapter: the path, a blank, then the
  // product name.
  o.prettyName = sim.devicePath() + " Quillmont USB Rq5";
  EXPECT_EQ(identify(sim.devicePath(), o), "RQ5");
  // The shortcut needed no probe: the modem heard no version request.
  EXPECT_EQ(sim.count("get -ver"), 0);
  // The same name must now be ignored. The modem is still connected, but it is not reported under
  // any id.
  o.allowRadio = false;
  EXPECT_EQ(identify(sim.devicePath(), o), std::nullopt);
}

// The message texts are checked first without opening anything, then two of the kinds are provoked
// on real paths to show that opening a port leads to the same texts.
TEST(LinkFactory, PortErrorsBecomeTheMessageOfTheirKind) {
  struct Case {
    SerialErrorKind kind;
    const char* part;
  };
  // The label and the device path are separate arguments: "MyPort" is what the user reads, while
  // the path serves to look up the owning group. /dev/null belongs to the group root, hence the
  // name expected for NoPermission.
  const Case cases[] = {
      {SerialErrorKind::Busy, "Comm Port \"MyPort\" is already in use by another application."},
      {SerialErrorKind::Missing, "Comm Port \"MyPort\" isn't available.\nPlease Choose a different Comm Port."},
      {SerialErrorKind::NoPermission, "must be a member of the group \"root\" that owns the port"},
      {SerialErrorKind::NotSerial, "Unable to connect to your device on Comm Port\n\"MyPort\"\nPlease check your serial cable"},
      {SerialErrorKind::Io, "Unable to connect to your device on Comm Port\n\"MyPort\""},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(messageHolds(portErrorMessage(c.kind, "MyPort", "/dev/null"), c.part))
        << portErrorMessage(c.kind, "MyPort", "/dev/null");
  // The last message is kept as written, line breaks and all.
  EXPECT_NE(portErrorMessage(SerialErrorKind::Io, "MyPort", "/dev/null").find("Port\n\"MyPort\"\nPlease"),
            std::string::npos);

  // Real ports: one another program holds, one that is not there.
  sim::SimInstrument sim(meter("QM7 1.34"));
  // The holder must be open before the second port object tries the same path, and stay open
  // through the attempt, or there would be no conflict to report.
  auto holder = makeSerialPort(sim.devicePath());
  holder->open();
  auto mine = makeSerialPort(sim.devicePath());
  try {
    // The second argument replaces the device path in the message, as the check in the handler
    // shows.
    smartOpen(*mine, std::string("the meter port"));
    ADD_FAILURE() << "a held port opened";
  } catch (const SerialPortError& e) {
    // The kind is checked as well as the text, because callers can branch on it without reading
    // the message.
    EXPECT_EQ(e.kind(), SerialErrorKind::Busy);
    EXPECT_TRUE(messageHolds(e.what(), "Comm Port \"the meter port\" is already in use")) << e.what();
  }
  holder->close();
  try {
    // With no such device the error has to leave createCommunicator as an exception. An empty link
    // would look like a port on which nothing answered.
    auto [link, id] = createCommunicator("/dev/ttyNoSuchPort7", fastOptions());
    ADD_FAILURE() << "a missing port opened";
  } catch (const SerialPortError& e) {
    EXPECT_EQ(e.kind(), SerialErrorKind::Missing);
    EXPECT_TRUE(messageHolds(e.what(), "Comm Port \"/dev/ttyNoSuchPort7\" isn't available.")) << e.what();
  }
}

// The cellular logger link against a simulated cellular logger: the report-hour
// bit field, the settings limits (refused before a byte is sent), the telemetry
// bring-up with its failures, and credentials that never reach a log line.
#include "toolkit/comm/SerialCommRv30G.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/LoggerModel.h"
#include "support/PrintCapture.h"
#include "toolkit/comm/LinkRig.h"

using namespace vellkit;
using testsupport::fastLinkOptions;
using testsupport::messageHolds;

namespace {

// Ties a link to a simulated logger. The model is declared before sim because sim is initialised
// from it, so swapping the two members would pass on a pointer that is not yet built.
struct CellRig {
  std::shared_ptr<sim::LoggerModel> model = std::make_shared<sim::LoggerModel>("Rv30G");
  sim::SimInstrument sim{model};
  // Runs f on the model inside withModel. The downcast holds because sim was built from a
  // LoggerModel. The plain auto return type drops references, so a field read this way, such as
  // authKey, comes back as a copy the test can keep.
  template <class F>
  auto configure(F&& f) {
    return sim.withModel([&](sim::DeviceModel& m) { return f(static_cast<sim::LoggerModel&>(m)); });
  }
  std::shared_ptr<SerialCommRv30G> link() {
    auto l = std::make_shared<SerialCommRv30G>(sim.devicePath(), fastLinkOptions());
    // The timing goes in before open(), so it already applies while the port is being opened. It
    // is kept tiny because a failing bring-up repeats one command as many as 121 times.
    LoggerTiming t;
    t.baudPauseSeconds = 0;
    t.stepSeconds = 0.0005;
    l->setLoggerTiming(t);
    l->open();
    return l;
  }
};

// The fields expected to be set in the default report value. The first test uses the map both
// ways: as input to the encoder, and as the list of names that must decode to "1".
const std::map<std::string, int> kDefaultFields = {{"ReportModeEnabled", 1},
                                                    {"rt600to659AM", 1},
                                                    {"rt1000to1059AM", 1},
                                                    {"rt100to159PM", 1},
                                                    {"rt400to459PM", 1}};

}  // namespace

TEST(CellularWire, ReportHoursBitFieldBothWays) {
  EXPECT_EQ(rv30g::cellradiodict2int(kDefaultFields), rv30g::kDefaultReport);
  // Two known names give two bits, 29 and 0. The name "unknown" adds nothing and raises no error.
  EXPECT_EQ(rv30g::cellradiodict2int({{"allowOverride", 1}, {"rt1200to1259AM", 1}, {"unknown", 1}}),
            (std::int64_t{1} << 29) | 1);
  EXPECT_EQ(rv30g::cellradiodict2int({}), 0);
  // 16852032 is 2^24 + 2^16 + 2^13 + 2^10 + 2^6, five bits for the five names in kDefaultFields.
  // The decoder still returns all 30 fields, with "0" for those not set.
  auto fields = rv30g::int2cellradiodict(16852032);
  EXPECT_EQ(fields.size(), 30u);
  for (const auto& [name, bit] : fields)
    EXPECT_EQ(bit, kDefaultFields.count(name) ? "1" : "0") << name;
  // Bits 30 and 31 are not fields.
  EXPECT_EQ(rv30g::int2cellradiodict((std::int64_t{3} << 30) | 1), rv30g::int2cellradiodict(1));
  // The text overload must agree with the integer one. It takes whole numbers only: "2.0" is
  // refused just like "abc" and the empty string.
  EXPECT_EQ(rv30g::int2cellradiodict("16852032"), fields);
  for (const char* bad : {"2.0", "abc", ""}) {
    try {
      rv30g::int2cellradiodict(bad);
      ADD_FAILURE() << bad;
    } catch (const VellError& e) {
      EXPECT_STREQ(e.what(), "Improper value passed to 'int2cellradio'. Only allow type int()");
    }
  }
  // The code is matched as text, so a reply that is not a number, such as "x", gets the same
  // fallback wording as the unlisted code 8 instead of an exception.
  const std::pair<const char*, const char*> sims[] = {
      {"0", "Unkown SIM State; No answer."}, {"1", "Reported OK"}, {"3", "SIM is locked. Requires PIN or PUK"},
      {"7", "Generic SIM Error."},           {"8", "Unknown response from Rv30 Board."}, {"x", "Unknown response from Rv30 Board."}};
  for (const auto& [reply, text] : sims) EXPECT_EQ(rv30g::simStatusText(reply), text) << reply;
}

TEST(CellularLink, SettingsOutsideTheirLimitsAreRefusedBeforeAnythingIsSent) {
  CellRig rig;
  auto link = rig.link();
  using Set = std::function<void()>;
  const std::string s8(8, 'n'), s9(9, 'n'), k31(31, 'k'), k32(32, 'k'), k33(33, 'k'), s35(35, 'a'), s36(36, 'a');
  // One setter call with its expected outcome. The lambdas capture link and the strings by
  // reference, so those must stay in scope until the loop below has run.
  struct Case {
    const char* what;
    Set set;
    bool accepted;
    const char* sent;  ///< the command that must reach the logger when accepted
  };
  // Most limits are probed at the edge: a name of 8 passes and 9 fails, zone -47 passes and -48
  // fails, port 65535 passes and 65536 fails. An accepted row with a null command only checks that
  // something was sent.
  const std::vector<Case> cases = {
      {"name of 8", [&] { link->set_device_name(s8); }, true, "set -name nnnnnnnn"},
      {"name of 9", [&] { link->set_device_name(s9); }, false, nullptr},
      {"device id of 9", [&] { link->set_device_id(s9); }, false, nullptr},
      {"serial of 3", [&] { link->set_serial_number("abc"); }, false, nullptr},
      {"serial of 4", [&] { link->set_serial_number("abcd"); }, true, "set -sn abcd"},
      {"serial of 16", [&] { link->set_serial_number(std::string(16, 's')); }, false, nullptr},
      {"key of 31", [&] { link->set_auth_key(Secret(k31)); }, false, nullptr},
      {"key of 33", [&] { link->set_auth_key(Secret(k33)); }, false, nullptr},
      {"key of 32", [&] { link->set_auth_key(Secret(k32)); }, true, nullptr},
      {"zone -48", [&] { link->set_device_time_zone(-48); }, false, nullptr},
      {"zone -47", [&] { link->set_device_time_zone(-47); }, true, "set -tz -47"},
      {"zone 49", [&] { link->set_device_time_zone(49); }, false, nullptr},
      {"APN of 35", [&] { link->set_access_point_name(s35); }, true, nullptr},
      {"APN of 36", [&] { link->set_access_point_name(s36); }, false, nullptr},
      {"password of 36", [&] { link->set_apn_password(Secret(s36)); }, false, nullptr},
      {"host of 64", [&] { link->set_host_name(std::string(64, 'h')); }, false, nullptr},
      {"port 0", [&] { link->set_ip_port(0); }, false, nullptr},
      {"port 65535", [&] { link->set_ip_port(65535); }, true, "set -ipport 65535"},
      {"port 65536", [&] { link->set_ip_port(65536); }, false, nullptr},
  };
  for (const auto& c : cases) {
    // Clearing the log for each row makes the count of 1, and the empty log after a refusal, speak
    // for that row alone.
    rig.sim.clearLog();
    if (c.accepted) {
      EXPECT_NO_THROW(c.set()) << c.what;
      EXPECT_FALSE(rig.sim.received().empty()) << c.what;
      if (c.sent) {
        EXPECT_EQ(rig.sim.count(c.sent), 1) << c.what;
      }
    } else {
      try {
        c.set();
        ADD_FAILURE() << c.what << " was accepted";
      } catch (const VellError& e) {
        EXPECT_STREQ(e.what(), "Invalid Assignment Value") << c.what;
      }
      EXPECT_EQ(rig.sim.received(), "") << c.what;
    }
  }
  // k32 is the one key the table accepts, so finding it in the model shows that the key arrived
  // intact and that the refused lengths did not replace it.
  EXPECT_EQ(rig.configure([](sim::LoggerModel& m) { return m.authKey; }), k32);
  // Line breaks never reach a command, and a credential is not repeated in the message.
  rig.sim.clearLog();
  // Three characters are within the name limit, so it is the carriage return that causes this
  // refusal, with a different exception type from the length check.
  EXPECT_THROW(link->set_device_name("a\rb"), wire::CommandArgumentError);
  try {
    // 31 letters plus the carriage return make 32 characters, the accepted key length. The value
    // therefore passes the length rule and is refused for its line break.
    link->set_auth_key(Secret(std::string(31, 'k') + "\r"));
    ADD_FAILURE();
  } catch (const wire::CommandArgumentError& e) {
    EXPECT_EQ(std::string(e.what()).find("kkkk"), std::string::npos) << e.what();
  }
  EXPECT_EQ(rig.sim.received(), "");
}

TEST(CellularLink, CredentialsNeverReachALogLineTheCacheOrTheMessage) {
  CellRig rig;
  auto link = rig.link();
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  const std::string password = "s3cret-apn-pass";
  testsupport::PrintCapture printed;
  // Key and password travel as Secrets, cleared whole once given up.
  link->set_auth_key(Secret(key));
  link->set_apn_password(Secret(password));
  EXPECT_TRUE(link->auth_key().equals(key));
  // A logger that does not answer: every failure path logs.
  rig.configure([&](sim::LoggerModel& m) {
    // The silent commands are spelled out in full with the same key and password, so the repeated
    // calls below fail after the secret has become part of a command.
    m.silentCommands = {"set -authkey " + key, "set -passwd " + password, "get -authkey"};
  });
  EXPECT_THROW(link->set_auth_key(Secret(key)), CommunicationError);
  EXPECT_THROW(link->set_apn_password(Secret(password)), CommunicationError);
  EXPECT_THROW(link->auth_key(), CommunicationError);
  // Without any captured lines the loop below would pass without checking anything, so the test
  // stops here if the failures logged nothing.
  ASSERT_FALSE(printed.lines.empty());
  for (const auto& line : printed.lines) {
    EXPECT_EQ(line.find(key), std::string::npos) << line;
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
  // The key was both written and read back successfully above, so it could have entered the cache
  // as part of a command or as a reply. Both sides are searched.
  for (const auto& [cmd, reply] : link->cachedResponses()) {
    EXPECT_EQ(cmd.find(key), std::string::npos);
    EXPECT_EQ(reply.find(key), std::string::npos);
  }
  EXPECT_EQ(link->lastcmd().find(key), std::string::npos);
  EXPECT_EQ(rig.configure([](sim::LoggerModel& m) { return m.apnPassword; }), password);
}

TEST(CellularLink, TelemetryBringUpAndItsFailures) {
  {
    CellRig rig;
    rig.configure([](sim::LoggerModel& m) {
      // Scripted replies that make each polling stage repeat before it succeeds. For the address,
      // "0" and "NOT SET" both count as not ready, so the third read is the one accepted, hence
      // the count of 3 below.
      m.gprsReplies = {"0", "2", "0"};
      m.ipReplies = {"0", "NOT SET"};
      m.ackReplies = {"", "0"};
    });
    auto link = rig.link();
    rig.sim.clearLog();
    EXPECT_NO_THROW(link->testTelemetry());
    auto cmds = rig.sim.commands();
    // Consecutive repeats are folded into one entry, so the list checks the order of stages and
    // not the number of polls. The udpt and ack pairs alternate, so their three rounds stay
    // visible: an empty reply, a "0", then success.
    std::vector<std::string> order;
    for (const auto& c : cmds)
      if (order.empty() || order.back() != c) order.push_back(c);
    const std::vector<std::string> want = {"get -trait", "set -trait +gsm", "gsm -init", "gsm -sim", "gsm -gprs", "gsm -callip",
                                           "get -ipadd", "gsm -udp", "gsm -udpt", "gsm -ack", "gsm -udpt",
                                           "gsm -ack", "gsm -udpt", "gsm -ack"};
    EXPECT_EQ(order, want);
    // A successful bring-up leaves the module on; switching it off is left to the link's
    // destruction.
    EXPECT_EQ(rig.sim.count("gsm -off"), 0);
    EXPECT_EQ(rig.sim.count("get -ipadd"), 3);
    // This is the sole owner of the link, so the reset runs its destructor while the simulator is
    // still there to record the command.
    link.reset();  // disposal switches the module off
    EXPECT_EQ(rig.sim.count("gsm -off"), 1);
  }
  struct Failure {
    const char* what;
    std::function<void(sim::LoggerModel&)> setup;
    std::vector<const char*> messageParts;
    // Whether testTelemetry itself sends "gsm -off" before it throws. The link is still alive when
    // this is checked, so its destructor cannot account for the command.
    bool switchedOff;
  };
  const std::vector<Failure> failures = {
      {"SIM locked", [](sim::LoggerModel& m) { m.simStatus = "3"; },
       {"SIM is locked. Requires PIN or PUK", "SIM Status: 3"}, true},
      {"SIM reply not a number", [](sim::LoggerModel& m) { m.simStatus = "E?"; },
       {"Unknown response from Rv30 Board.", "SIM Status: E?"}, true},
      {"GPRS never registers", [](sim::LoggerModel& m) { m.gprs = "2"; }, {"GPRS Connection Failure - 2"}, true},
      {"GPRS reply not a number", [](sim::LoggerModel& m) { m.gprs = "busy"; },
       {"Error registering to GPRS Network"}, false},
      {"no IP address", [](sim::LoggerModel& m) { m.ip = "NOT SET"; },
       {"Device Cannot Obtain IP Address - IP Address NOT SET"}, true},
      {"no round trip", [](sim::LoggerModel& m) { m.ack = "0"; }, {"Round Trip Call Failed"}, true},
  };
  for (const auto& f : failures) {
    CellRig rig;
    rig.configure(f.setup);
    auto link = rig.link();
    try {
      link->testTelemetry();
      ADD_FAILURE() << f.what << " passed";
    } catch (const DeviceFailed& e) {
      for (const char* part : f.messageParts) EXPECT_TRUE(messageHolds(e.what(), part)) << f.what << ": " << e.what();
    }
    EXPECT_EQ(rig.sim.count("gsm -off"), f.switchedOff ? 1 : 0) << f.what;
    const std::string what = f.what;
    // These counts pin how often each stage tries before giving up: 121 registration polls, 42
    // address reads and 5 round trips. Changing a retry limit in the link means changing the
    // number here.
    if (what == "GPRS never registers") {
      EXPECT_EQ(rig.sim.count("gsm -gprs"), 121);
    } else if (what == "no IP address") {
      EXPECT_EQ(rig.sim.count("get -ipadd"), 42);
    } else if (what == "no round trip") {
      EXPECT_EQ(rig.sim.count("gsm -udpt"), 5);
    }
  }
}

TEST(CellularLink, ModuleCommandsNeedTheModule) {
  auto model = std::make_shared<sim::LoggerModel>("Rv30G");
  // Set directly on the model because the simulator does not exist yet. With this traits value the
  // link finds no GSM module.
  model->traits = "15";
  sim::SimInstrument sim(model);
  {
    auto link = SerialComm::create<SerialCommRv30G>(sim.devicePath(), fastLinkOptions());
    try {
      link->testTelemetry();
      ADD_FAILURE();
    } catch (const VellError& e) {
      EXPECT_STREQ(e.what(), "This device doesn't have a GSM Modem.");
    }
    // The direct call is refused with its own exception type and text, and the zero count of "gsm
    // -sim" at the end shows the refusal comes before anything is sent.
    try {
      link->getSIMStatus();
      ADD_FAILURE();
    } catch (const SerialPortError& e) {
      EXPECT_STREQ(e.what(), "Firmware has not been configured with GSM Module");
    }
    EXPECT_NO_THROW(link->enableGsmModule());
  }
  // Checked after the inner block has destroyed the link, so it covers the destructor as well as
  // the calls above.
  EXPECT_EQ(sim.count("gsm -off"), 0);  // nothing to switch off
  EXPECT_EQ(sim.count("gsm -sim"), 0);
}

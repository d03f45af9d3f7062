// The series-4 meter link: model names, equation commands byte for byte, and the
// link against the simulated meter on a pseudo-terminal.
#include "toolkit/comm/SerialCommCalvane.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/CalvaneModel.h"
#include "support/ManualTimers.h"
#include "support/StatusRecorder.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/util/Bus.h"

using namespace vellkit;
using testsupport::LinkRig;
using testsupport::ManualTimers;

namespace {

// Checks the meter link at two levels: equation text built and parsed with no device, then whole
// exchanges with a simulated meter whose state the tests read and change. The three builders give
// one equation of each type, and the same values serve as input for writing and as the expected
// result of reading, so both directions are held to one form. Where commands are counted, the log
// is cleared after the link is opened, so that what opening sends is not counted.
ModelEquation gab(std::string name) {
  return {std::move(name), "GAB", 700000000, 25.0, {{"c1", 1.5}, {"m0", 0.0625}, {"kb", 0.875}, {"offset", -0.5}}};
}
ModelEquation bet(std::string name) {
  return {std::move(name), "BET", 700000001, 20.5, {{"c", 3.25}, {"m0", 0.1}, {"offset", 0}}};
}
ModelEquation dlp(std::string name) {
  return {std::move(name), "DLP", 700000002, 30, {{"b0", 1}, {"b1", -2}, {"b2", 3}, {"b3", -4}, {"offset", 0.125}}};
}

struct CalvaneRig : LinkRig {
  CalvaneRig() : LinkRig(std::make_shared<sim::CalvaneModel>()) {}
  template <class F>
  auto model(F&& f) {
    // The cast holds because the constructor above hands LinkRig a CalvaneModel; with another
    // model behind the rig it would be undefined behaviour.
    return sim->withModel([&](sim::DeviceModel& m) { return f(static_cast<sim::CalvaneModel&>(m)); });
  }
  std::shared_ptr<SerialCommCalvane> open() { return link<SerialCommCalvane>(); }
  std::vector<std::string> names() {
    return model([](sim::CalvaneModel& m) {
      std::vector<std::string> out;
      // The simulated meter keeps an equation as its wire text, so the name is what stands before
      // the first blank, still encoded: "Apple`_dried", not "Apple, dried".
      for (const auto& e : m.equations) out.push_back(e.substr(0, e.find(' ')));
      return out;
    });
  }
};

}  // namespace

TEST(CalvaneWire, ModelNames) {
  struct Case {
    std::int64_t code;
    const char* name;
  } cases[] = {{32, "Calvane Mark 7"}, {0, "Calvane Mark 7TE"}, {224, "Calvane Mark 7V BIX"},
               {128, "Calvane Mark 7TEV"}, {96, "Calvane Mark 7 BIX"}};
  // The five codes show how the name is put together: 32 takes away the TE, 64 adds BIX and 128
  // adds the V, so 224 = 128 + 64 + 32 gives "7V BIX" and 128 alone gives "7TEV".
  for (const auto& c : cases) EXPECT_EQ(calvane::modelName(c.code), c.name) << c.code;
  // The character codes of the serial number added up, which the link takes off the meter's answer
  // to get the configuration code.
  EXPECT_EQ(calvane::serialSum("42A"), 167);
}

TEST(CalvaneWire, SetEquationCommandsHaveSixDecimals) {
  // After the slot number come the encoded name, the type as a number (0 GAB, 1 BET, 2 DLP), two
  // more numbers and the coefficients in a fixed order for the type, offset last. No coefficient
  // is named on the wire, so a changed order would give a well-formed command with the wrong
  // meaning.
  EXPECT_EQ(calvane::setEquationCommand(0, gab("Apple, dried")),
            "set -eqn 0 Apple`_dried 0 700000000 25.000000 1.500000 0.062500 0.875000 -0.500000");
  EXPECT_EQ(calvane::setEquationCommand(3, bet("Rice")),
            "set -eqn 3 Rice 1 700000001 20.500000 3.250000 0.100000 0.000000");
  EXPECT_EQ(calvane::setEquationCommand(12, dlp("a b")),
            "set -eqn 12 a_b 2 700000002 30.000000 1.000000 -2.000000 3.000000 -4.000000 0.125000");

  struct Case {
    const char* what;
    ModelEquation e;
  } bad[] = {
      {"second command in the name", gab("Apple\rerase -y")},
      {"prompt in the name", gab("a>b")},
      {"empty name", gab(" ")},
      {"unknown type", [] { auto e = gab("x"); e.equationType = "XYZ"; return e; }()},
      {"missing coefficient", [] { auto e = gab("x"); e.coefficients.erase("kb"); return e; }()},
  };
  for (const auto& c : bad) EXPECT_THROW(calvane::setEquationCommand(0, c.e), VellError) << c.what;
}

TEST(CalvaneWire, EquationRepliesAreReadByType) {
  ModelEquation e = calvane::parseEquation("Apple`_dried 0 700000000 25.000000 1.5 0.0625 0.875 -0.5");
  EXPECT_EQ(e, gab("Apple, dried"));
  EXPECT_EQ(calvane::parseEquation("Rice 1 700000001 20.5 3.25 0.1 0"), bet("Rice"));
  EXPECT_EQ(calvane::parseEquation("a_b 2 700000002 30 1 -2 3 -4 0.125"), dlp("a b"));
  struct Case {
    const char* reply;
    const char* message;
  } bad[] = {
      {"Rice 1 700000001 20.5 3.25 0.1 0 9", "Equation data was incompatible with Orvath! (BET, [3.25, 0.1, 0.0, 9.0])"},
      {"G 0 7 25 1 2 3", "(GAB, [1.0, 2.0, 3.0])"},
      {"D 2 7 25 1 2 3 4 x", "(DLP, [1.0, 2.0, 3.0, 4.0, x])"},
      {"X 3 7 25 1", "(3, [1.0])"},
      {"short 0 7", "incompatible"},
  };
  for (const auto& c : bad) {
    try {
      calvane::parseEquation(c.reply);
      ADD_FAILURE() << c.reply;
    } catch (const FormatError& err) {
      // Part of the text is looked for, as some cases give just its tail: the type name, or the
      // bare number when the type is unknown, then the coefficients as read, with 9 shown as 9.0
      // and an unreadable x left as it is.
      EXPECT_NE(std::string(err.what()).find(c.message), std::string::npos) << err.what();
    }
  }
}

TEST(SerialCommCalvane, ConfigurationCodeAndModelName) {
  CalvaneRig rig;
  rig.model([](sim::CalvaneModel& m) { m.configCode = 32; });
  auto link = rig.open();
  EXPECT_EQ(link->getConfigCode(), 32);  // 199 - (52 + 50 + 65)
  EXPECT_EQ(link->getModel(), "Calvane Mark 7");
  EXPECT_FALSE(link->isTestRunning());
  // An identifier typed for the meter stands in the cache; the code still uses the
  // meter's own serial number, and the typed identifier stays.
  link->cachedResponses()["get -sn"] = "LAB-7";
  rig.model([](sim::CalvaneModel& m) { m.configCode = 224; });
  // The new code shows at once, so the configuration code is asked for again and not kept from the
  // first call.
  EXPECT_EQ(link->getModel(), "Calvane Mark 7V BIX");
  EXPECT_EQ(link->getSerial(), "LAB-7");
}

TEST(SerialCommCalvane, LoginSendsTheCodeOneCharacterAWriteAndNeverLogsIt) {
  CalvaneRig rig;
  // The writes are seen at the port: the simulated meter reads two of them as one
  // piece whenever it runs late.
  auto port = std::make_unique<testsupport::WriteLogPort>(rig.sim->devicePath());
  // The port is moved into the link below, so this plain pointer is how the test still sees the
  // writes; it must not be used once the link is gone.
  testsupport::WriteLogPort* wire = port.get();
  auto link = SerialComm::create<SerialCommCalvane>(std::move(port), testsupport::fastLinkOptions());
  auto clearLogs = [&] {
    rig.sim->clearLog();
    wire->writes.clear();
  };
  testsupport::readBeforeDiscard(*wire, *rig.sim);
  testsupport::PrintCapture printed;
  // The login's own writes, then the carriage return of the query for the reply
  // (sent again should the reply come late).
  auto loginWrites = [&](std::vector<std::string> pieces) {
    pieces.push_back("\r");
    // A repeated query may add further carriage returns, so extra writes are cut off before
    // comparing. The min keeps a short list short: resizing upward would add empty strings and
    // blur the failure.
    EXPECT_GE(wire->writes.size(), pieces.size());
    wire->writes.resize(std::min(wire->writes.size(), pieces.size()));
    EXPECT_EQ(wire->writes, pieces);
    clearLogs();
  };

  // No code set: refused before anything is sent.
  clearLogs();
  try {
    link->login();
    ADD_FAILURE();
  } catch (const VellError& e) {
    EXPECT_TRUE(testsupport::messageHolds(e.what(), "service access code is not set"));
  }
  link->setServiceAccessCode(Secret("47a1"));
  // A code with a letter in it is refused like a missing one, and the two checks below show that
  // not even the start of the login went out.
  EXPECT_THROW(link->login(), VellError);
  EXPECT_TRUE(wire->writes.empty());
  EXPECT_TRUE(rig.sim->received().empty());

  link->setServiceAccessCode(Secret("4711"));
  EXPECT_EQ(link->login(), "OK");
  loginWrites({"login *", "4", "7", "1", "1"});
  EXPECT_TRUE(rig.model([](sim::CalvaneModel& m) { return m.loggedIn; }));
  EXPECT_EQ(link->logout(), "OK");

  EXPECT_THROW(link->login(true), VellError);  // no extra digit set
  link->setServiceExtraDigit(Secret("5"));
  // Drops the writes of the logout above, which loginWrites would otherwise take for the start of
  // this login.
  clearLogs();
  EXPECT_EQ(link->login(true), "OK");
  loginWrites({"login *", "4", "7", "1", "1", " ", "5"});

  link->setServiceAccessCode(Secret("1234"));
  // A code the meter rejects comes back as the meter's reply, not as an exception, so callers must
  // look at the text.
  EXPECT_EQ(link->login(), "ERROR login");
  for (const auto& line : printed.lines) {
    EXPECT_EQ(line.find("4711"), std::string::npos) << line;
    EXPECT_EQ(line.find("1234"), std::string::npos) << line;
  }
  EXPECT_NE(link->lastcmd(), "login *4711");
}

TEST(SerialCommCalvane, EquationsAreReadWrittenAndRemoved) {
  CalvaneRig rig;
  auto link = rig.open();
  testsupport::StatusRecorder status;
  link->setEquations({gab("Apple, dried"), bet("Rice"), dlp("Tea")});
  EXPECT_EQ(rig.names(), (std::vector<std::string>{"Apple`_dried", "Rice", "Tea"}));
  ASSERT_EQ(status.messages.size(), 4u);
  // Progress runs up to 90 over the equations, (i + 1) * 90 / 3, giving 30, 60 and 90; the fourth
  // message is the closing Ready.
  EXPECT_EQ(status.messages[0].percent, 30);
  EXPECT_EQ(status.messages[0].text, "Setting Equation 'Apple, dried'...");
  EXPECT_EQ(status.messages[2].percent, 90);
  EXPECT_EQ(status.messages[3].text, "Ready");

  status.messages.clear();
  std::vector<ModelEquation> read = link->getEquations();
  EXPECT_EQ(read, (std::vector<ModelEquation>{gab("Apple, dried"), bet("Rice"), dlp("Tea")}));
  EXPECT_EQ(status.messages.front().text, "Getting Equations...");
  EXPECT_EQ(status.messages.back().text, "Ready");

  // Removal matches name and type together.
  ModelEquation riceAsGab = gab("Rice");
  // The meter holds Rice as BET, so the GAB of that name matches nothing and is passed over
  // without an error, while the second entry still removes its equation.
  link->removeEquations({riceAsGab, gab("Apple, dried")});
  EXPECT_EQ(rig.names(), (std::vector<std::string>{"Rice", "Tea"}));

  // An empty list only resets.
  rig.sim->clearLog();
  status.messages.clear();
  link->setEquations({});
  EXPECT_EQ(rig.sim->commands(), std::vector<std::string>{"reset -eqn"});
  ASSERT_EQ(status.messages.size(), 1u);
  EXPECT_EQ(status.messages[0].percent, 0);
  EXPECT_EQ(status.messages[0].text, "Ready");
  EXPECT_TRUE(rig.names().empty());

  // A stored equation that does not fit its type fails the read.
  rig.model([](sim::CalvaneModel& m) { m.equations = {"Rice 1 700000001 20.5 3.25 0.1 0 9"}; });
  EXPECT_THROW(link->getEquations(), FormatError);

  rig.model([](sim::CalvaneModel& m) { m.resetReply = "ERROR locked"; });
  try {
    link->resetEquations();
    ADD_FAILURE();
  } catch (const VellError& e) {
    EXPECT_STREQ(e.what(), "Reset faield with: ERROR locked");
  }
}

TEST(SerialCommCalvane, AWriteStoppedPartWayNamesTheEquationsNotOnTheMeter) {
  struct Case {
    const char* what;
    // The write numbers in the faults count from 0, so 2 is the write of 'C', and 'A' and 'B' are
    // already on the meter by then.
    void (*fault)(sim::CalvaneModel&);
    const char* message;
  } cases[] = {
      {"third write refused", [](sim::CalvaneModel& m) { m.refuseEqnWrites = {2}; },
       "Failed to set equation data in device: ERROR memory full"},
      {"link lost at the third write", [](sim::CalvaneModel& m) { m.loseLinkAtEqnWrite = 2; },
       "There was an error communicating with attached device."},
  };
  for (const auto& c : cases) {
    CalvaneRig rig;
    auto link = rig.open();
    rig.model([&](sim::CalvaneModel& m) { c.fault(m); });
    try {
      link->setEquations({gab("A"), bet("B"), dlp("C"), gab("D")});
      ADD_FAILURE() << c.what;
    } catch (const EquationWriteError& e) {
      EXPECT_TRUE(testsupport::messageHolds(e.what(), c.message)) << e.what();
      EXPECT_TRUE(testsupport::messageHolds(e.what(), "no longer on the meter: 'C' (DLP), 'D' (GAB)")) << e.what();
      EXPECT_EQ(e.notWritten(), (std::vector<ModelEquation>{dlp("C"), gab("D")})) << c.what;
    }
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"A", "B"})) << c.what;
  }

  // A name that cannot be sent is found before the meter is reset.
  CalvaneRig rig;
  auto link = rig.open();
  link->setEquations({gab("keep")});
  rig.sim->clearLog();
  // The first equation is fine, yet nothing is sent: the whole list is checked before the reset,
  // because after it the old equations are gone.
  EXPECT_THROW(link->setEquations({gab("ok"), gab("bad\rerase -y")}), wire::CommandArgumentError);
  EXPECT_TRUE(rig.sim->commands().empty());
  EXPECT_EQ(rig.names(), std::vector<std::string>{"keep"});
}

TEST(SerialCommCalvane, KeepAliveAsksForTheVersionAndStopsWhenLost) {
  ManualTimers timers;
  CalvaneRig rig;
  auto link = rig.open();
  int lost = 0;
  auto a = bus().subscribe("lostConnection", [&](const std::any&) { ++lost; });
  rig.sim->clearLog();
  link->startTimer();
  // The first question goes out 20 after the start on the manual clock, the next a further 20000
  // later.
  timers.advance(20);
  EXPECT_EQ(rig.sim->commands(), std::vector<std::string>{"get -ver"});
  EXPECT_TRUE(link->keepAlive());
  EXPECT_EQ(timers.nextDue(), timers.now() + 20000);
  rig.model([](sim::CalvaneModel& m) { m.silent = true; });
  timers.advance(20000);
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(link->keepAlive());
  // One from the first tick and three from the tick that met silence, after which the link is
  // given up.
  EXPECT_EQ(rig.sim->count("get -ver"), 4);
}

TEST(SerialCommCalvane, SetDeviceTimeSendsWholeSeconds) {
  CalvaneRig rig;
  auto link = rig.open();
  EXPECT_EQ(link->setDeviceTime(789012345), "OK");
  EXPECT_EQ(rig.model([](sim::CalvaneModel& m) { return m.clock; }), 789012345);
  EXPECT_EQ(link->setDeviceTime(), "OK");
  // Without an argument the value depends on when the test runs, so just the start of the command
  // is compared; rfind with position 0 tests for a prefix.
  EXPECT_EQ(rig.sim->commands().back().rfind("set -sec ", 0), 0u);
}

// The radio modem link against a simulated modem on a real pseudo-terminal: its
// AT command mode behind the guard time, the channel settings, the wake-up train,
// the login to the logger at the far end and the bounded logout.
#include "toolkit/comm/RadioComm.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/LoggerModel.h"
#include "support/PrintCapture.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Bus.h"

using namespace vellkit;

namespace {

struct ModemRig {
  std::shared_ptr<sim::RadioModemModel> model = std::make_shared<sim::RadioModemModel>();
  sim::SimInstrument sim{model};
  template <class F>
  auto configure(F&& f) {
    return sim.withModel([&](sim::DeviceModel& m) { return f(static_cast<sim::RadioModemModel&>(m)); });
  }
  // The link discards pending output 10 ms after it wrote a logout; the modem
  // reads each byte before that discard, as on a real line.
  std::shared_ptr<RadioComm> link(LoggerTiming t = timing()) {
    auto port = std::make_unique<testsupport::WriteLogPort>(sim.devicePath());
    testsupport::readBeforeDiscard(*port, sim);
    auto l = SerialComm::create<RadioComm>(std::move(port), testsupport::fastLinkOptions());
    l->setLoggerTiming(t);
    return l;
  }
  static LoggerTiming timing() {
    LoggerTiming t;
    t.guardSeconds = 0.15;  // the simulated module wants 0.1 s of silence
    t.awakePauseSeconds = 0.05;
    t.loginPauseSeconds = 0.01;
    t.wakeTrainSeconds = 0.5;
    t.wakeIntervalSeconds = 0.0055;
    return t;
  }
};

}  // namespace

TEST(RadioWire, ChannelCommandsInLowerCaseHexWithRangeChecks) {
  EXPECT_EQ(radio::channelCommand(6), "ATHP6");
  EXPECT_EQ(radio::channelCommand(0), "ATHP0");
  EXPECT_EQ(radio::subChannelCommand(65534), "ATDTfffe");
  EXPECT_EQ(radio::subChannelCommand(27), "ATDT1b");
  for (int bad : {7, -1}) {
    try {
      radio::channelCommand(bad);
      ADD_FAILURE() << bad;
    } catch (const VellError& e) {
      EXPECT_STREQ(e.what(), "Channel outside range 0-6");
    }
  }
  for (int bad : {65535, -1}) {
    try {
      radio::subChannelCommand(bad);
      ADD_FAILURE() << bad;
    } catch (const VellError& e) {
      EXPECT_STREQ(e.what(), "Subchannel outside range 0-65534");
    }
  }
}

TEST(RadioLink, SettingsAreReadAndWrittenInCommandMode) {
  ModemRig rig;
  auto link = rig.link();
  EXPECT_TRUE(link->isRadio());
  EXPECT_EQ(link->targetDevice(), "Rq5");
  std::optional<RadioSettings> s = link->getRadioSettings();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->channelSC, 3);
  EXPECT_EQ(s->subchannelSC, 0x1b);
  EXPECT_EQ(s->firmwareLbl, "1075");

  link->setRadioSettings(6, 65534);
  EXPECT_EQ(rig.configure([](sim::RadioModemModel& m) { return std::make_pair(m.channel, m.subchannel); }),
            std::make_pair(6, 65534));
  auto at = rig.configure([](sim::RadioModemModel& m) { return m.atCommands; });
  ASSERT_GE(at.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(at.end() - 3, at.end()), (std::vector<std::string>{"ATHP6", "ATDTfffe", "ATCN"}));
  EXPECT_FALSE(rig.configure([](sim::RadioModemModel& m) { return m.commandMode; }));

  // Out of range: nothing at all goes out.
  rig.sim.clearLog();
  EXPECT_THROW(link->setRadioSettings(7, 0), VellError);
  EXPECT_THROW(link->setRadioSettings(0, 65535), VellError);
  EXPECT_EQ(rig.sim.received(), "");

  // The module refuses a value: the change is not reported as done.
  rig.configure([](sim::RadioModemModel& m) { m.refuseSettings = true; });
  EXPECT_THROW(link->setRadioSettings(2, 2), VellError);
}

TEST(RadioLink, WithoutCommandModeNothingIsSentOverTheAir) {
  ModemRig rig;
  LoggerTiming t = ModemRig::timing();
  t.guardSeconds = 0;  // too short a silence: the module treats "+++" as data
  auto link = rig.link(t);
  try {
    link->setRadioSettings(6, 100);
    ADD_FAILURE() << "a change without command mode was reported as done";
  } catch (const VellError& e) {
    EXPECT_NE(std::string(e.what()).find("command mode"), std::string::npos) << e.what();
  }
  auto air = rig.configure([](sim::RadioModemModel& m) { return m.overTheAir; });
  for (const auto& cmd : air) EXPECT_EQ(cmd.rfind("ATHP", 0), std::string::npos) << cmd;
  EXPECT_EQ(rig.configure([](sim::RadioModemModel& m) { return m.channel; }), 3);
  EXPECT_FALSE(link->getRadioSettings());
}

TEST(RadioLink, WakeTrainPacesCarriageReturnsWithRisingProgress) {
  ModemRig rig;
  rig.configure([](sim::RadioModemModel& m) { m.hasLogger = false; });
  LoggerTiming t = ModemRig::timing();
  t.wakeTrainSeconds = 1.0;
  t.wakeIntervalSeconds = 0.02;
  auto link = rig.link(t);
  std::vector<StatusMessage> progress;
  auto sub = bus().subscribe(kPublishStatusTopic, [&](const std::any& p) {
    progress.push_back(std::any_cast<StatusMessage>(p));
  });
  // What the modem has read of the train, once it has read every byte the link
  // wrote (a busy machine may run the simulator late).
  auto& written = dynamic_cast<testsupport::WriteLogPort&>(link->port());
  auto received = [&] {
    EXPECT_TRUE(testsupport::waitFor([&] { return rig.sim.readBytes() >= written.bytesWritten; }));
    return static_cast<int>(rig.sim.received().size());
  };
  auto start = std::chrono::steady_clock::now();
  {
    testsupport::PrintCapture printed;
    link->sendWakupSignal();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 1.0);
    const int crs = received();
    // 1 s / 20 ms is 50; a pause that runs long on a busy computer is made up by the next.
    EXPECT_GE(crs, 40);
    EXPECT_LE(crs, 51);
    EXPECT_EQ(rig.sim.received(), std::string(static_cast<std::size_t>(crs), '\r'));
    // Progress comes with every carriage return, unless one of them took longer than
    // the interval (a busy computer): then it stops for the rest of the train.
    if (testsupport::printedHolds(printed, "Computer too slow"))
      EXPECT_LT(static_cast<int>(progress.size()), crs);
    else
      EXPECT_EQ(static_cast<int>(progress.size()), crs);
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].percent, progress[i - 1].percent);
    EXPECT_LT(progress.back().percent, 100);
    EXPECT_EQ(progress.front().text, "Waking radio...");
  }

  // A computer too slow for the pace: the full train still runs, without progress.
  progress.clear();
  rig.sim.clearLog();
  auto slow = bus().subscribe(kPublishStatusTopic, [](const std::any&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  start = std::chrono::steady_clock::now();
  link->sendWakupSignal();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 1.0);
  // One report only: the train went on at its pace instead of waiting for a slow
  // report after each return.
  EXPECT_EQ(progress.size(), 1u);
  EXPECT_GE(received(), 35);
}

TEST(RadioLink, WakesTheLoggerLogsInAndLogsOutWithinBounds) {
  ModemRig rig;
  auto link = rig.link();
  EXPECT_EQ(link->initRadioComm(), "FIELD01");
  EXPECT_GE(rig.configure([](sim::RadioModemModel& m) { return m.crsReceived - m.wakeCRs; }), 0)
      << "the link logged in before its train could have woken the logger";
  EXPECT_FALSE(link->login("OTHER"));
  EXPECT_THROW(link->login("A\rB"), wire::CommandArgumentError);

  link->logout(std::string("FIELD01"));
  EXPECT_FALSE(rig.configure([](sim::RadioModemModel& m) { return m.awake; }));

  // A logger that keeps accepting logins: logout gives up and says so.
  rig.configure([](sim::RadioModemModel& m) {
    m.awake = true;
    m.stubbornLogouts = 100;
  });
  EXPECT_THROW(link->logout(std::string("FIELD01")), VellError);
  auto air = rig.configure([](sim::RadioModemModel& m) { return m.overTheAir; });
  EXPECT_EQ(std::count(air.begin(), air.end(), "logout"), 1 + radio::kMaxLogoutTries);

  // Nobody on the radio.
  ModemRig empty;
  empty.configure([](sim::RadioModemModel& m) { m.hasLogger = false; });
  LoggerTiming t = ModemRig::timing();
  t.wakeTrainSeconds = 0.1;
  EXPECT_EQ(empty.link(t)->initRadioComm(), std::nullopt);
}

TEST(RadioLink, ModemProbe) {
  ModemRig rig;
  EXPECT_TRUE(isRQ5(rig.sim.devicePath(), 3, 0.25, 0.15));
  sim::SimInstrument meter(std::make_shared<sim::LoggerModel>("Rv30"));
  EXPECT_FALSE(isRQ5(meter.devicePath(), 3, 0.1, 0.15));
  auto port = makeSerialPort(meter.devicePath(), 9600, 0.1);
  port->open();
  try {
    confirmRQ5(*port, 0.1, 0.15);
    ADD_FAILURE();
  } catch (const VellError& e) {
    EXPECT_STREQ(e.what(), "Not an RQ5!");
  }
}

TEST(RadioLink, TheModemProbeLetsTheWindowSystemRun) {
  int yields = 0;
  setGuiYield([&] { ++yields; });
  sim::SimInstrument meter(std::make_shared<sim::LoggerModel>("Rv30"));
  auto port = makeSerialPort(meter.devicePath(), 9600, 0.1);
  port->open();
  EXPECT_THROW(confirmRQ5(*port, 0.1, 0.15), VellError);
  // The guard wait and three reads of 0.1 s, in slices of 20 ms at most.
  EXPECT_GE(yields, 15);
  yields = 0;
  ModemRig rig;
  EXPECT_TRUE(isRQ5(rig.sim.devicePath(), 3, 0.25, 0.15));
  EXPECT_GE(yields, 7);
  setGuiYield({});
}

TEST(RadioLink, ModuleAnswersEndAtTheirCarriageReturnAndAreBounded) {
  {
    ModemRig rig;
    rig.configure([](sim::RadioModemModel& m) { m.firmware = " 1075 \rATVR 2000\r"; });
    std::optional<RadioSettings> s = rig.link()->getRadioSettings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->firmwareLbl, "1075");
  }
  {
    // An endless burst: the answer is dropped, not kept whole.
    ModemRig rig;
    rig.configure([](sim::RadioModemModel& m) { m.firmware = std::string(3 * wire::kMaxReplyBytes, '7'); });
    auto link = rig.link();
    EXPECT_FALSE(link->getRadioSettings().has_value());
  }
}

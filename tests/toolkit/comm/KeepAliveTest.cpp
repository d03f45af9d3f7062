// The keep-alive of SerialComm: timers on a virtual clock, pings on a real pty.
#include <gtest/gtest.h>

#include "support/ManualTimers.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/util/Bus.h"

using namespace vellkit;
using testsupport::LinkRig;
using testsupport::ManualTimers;

namespace {

struct BusWatch {
  int lost = 0;
  Bus::Subscription b = bus().subscribe("lostConnection", [this](const std::any&) { ++lost; });
};

}  // namespace

TEST(KeepAlive, FirstPingAfterPingRateMillisecondsThenEveryPingRateSeconds) {
  ManualTimers timers;
  LinkRig rig;
  auto link = rig.link();  // pingRate 20
  BusWatch watch;
  rig.sim->clearLog();
  link->startTimer();
  EXPECT_EQ(timers.armed().back(), 20);
  timers.advance(19);
  EXPECT_TRUE(rig.sim->commands().empty());
  timers.advance(1);
  EXPECT_EQ(rig.sim->commands(), (std::vector<std::string>{"ping -stat"}));
  EXPECT_EQ(watch.lost, 0);
  EXPECT_EQ(timers.nextDue(), 20 + 20000);
  timers.advance(20000);
  EXPECT_EQ(rig.sim->count("ping -stat"), 2);

  // Every exchange pushes the next ping back.
  timers.advance(15000);
  link->query("get -batt");
  EXPECT_EQ(timers.nextDue(), timers.now() + 20000);

  // Stopped: a shot that still comes does nothing.
  link->stopTimer();
  EXPECT_FALSE(link->keepAlive());
  link->updateTimer();
  timers.advance(30000);
  EXPECT_EQ(rig.sim->count("ping -stat"), 2);
}

// Each reply form the meters give is a good ping: one is enough, and the next
// waits for the ping rate.
TEST(KeepAlive, PingReplyForms) {
  for (const char* reply : {"X 95 FF", "X 61 1B", "X 70 a 36", "X 70 a 1B b"}) {
    ManualTimers timers;
    LinkRig rig;
    auto link = rig.link();
    rig.configure([&](sim::MeterModel& m) { m.pingReply = reply; });
    BusWatch watch;
    link->startTimer();
    timers.advance(20);
    EXPECT_EQ(rig.sim->count("ping -stat"), 1) << reply;
    EXPECT_EQ(timers.nextDue(), 20 + 20000) << reply;
    EXPECT_EQ(watch.lost, 0);
  }
}

TEST(KeepAlive, FailedPingsAnnounceALostConnectionOnce) {
  ManualTimers timers;
  LinkRig rig;
  auto link = rig.link();
  BusWatch watch;
  // An ERROR word, a bad battery, then a good reply: two failures, then success.
  rig.configure([](sim::MeterModel& m) { m.pingReplies = {"ERROR 95 FF", "X 9x FF"}; });
  link->startTimer();
  timers.advance(20);
  EXPECT_EQ(watch.lost, 0);
  EXPECT_EQ(rig.sim->count("ping -stat"), 3);
  EXPECT_EQ(timers.nextDue(), 20 + 20000);  // the third reply was good

  rig.configure([](sim::MeterModel& m) { m.pingReply = "ERROR"; });
  timers.advance(20000);
  EXPECT_EQ(watch.lost, 1);
  EXPECT_EQ(rig.sim->count("ping -stat"), 6);
  EXPECT_EQ(timers.nextDue(), -1);  // not re-armed
}

TEST(KeepAlive, SilentDeviceAndAHandlerThatDropsTheLink) {
  ManualTimers timers;
  LinkRig rig;
  auto o = testsupport::fastLinkOptions();
  auto link = rig.link(o);
  link->setTimeout(0.05);
  rig.configure([](sim::MeterModel& m) { m.silent = true; });
  int lost = 0;
  auto sub = bus().subscribe("lostConnection", [&](const std::any&) {
    ++lost;
    link.reset();  // the controller disconnects inside the handler
  });
  link->startTimer();
  timers.advance(20);
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(link);
}

TEST(KeepAlive, PingWaitsWhileAnExchangeHoldsTheLine) {
  ManualTimers timers;
  LinkRig rig;
  auto link = rig.link();
  link->startTimer();
  rig.configure([](sim::MeterModel& m) { m.replyDelayMs = 60; });
  rig.sim->clearLog();
  bool fired = false;
  setGuiYield([&] {
    if (fired) return;
    fired = true;
    link->doPing();  // a shot handled during the query's wait
  });
  EXPECT_EQ(link->query("get -batt"), "95");
  setGuiYield({});
  EXPECT_TRUE(fired);
  EXPECT_EQ(rig.sim->commands(), (std::vector<std::string>{"get -batt"}));
  EXPECT_EQ(timers.nextDue(), timers.now() + 20000);
}

TEST(KeepAlive, ConnectionTypeAndSignalReadTheirOwnReplyForm) {
  LinkRig rig;
  auto link = rig.link();
  struct Case {
    const char* reply;
    std::optional<std::string> type;
  } cases[] = {{"ERROR 0 0 FF", "direct"}, {"ERROR 0 0 1B", "radio"}, {"X 95 FF", std::nullopt}};
  for (const auto& c : cases) {
    rig.configure([&](sim::MeterModel& m) { m.pingReply = c.reply; });
    EXPECT_EQ(link->queryConnectionType(), c.type) << c.reply;
  }
  rig.configure([](sim::MeterModel& m) { m.pingReply = "ERROR 0 0 1B"; });
  link->updateConnectionType();
  EXPECT_EQ(link->connectionType(), "radio");
  EXPECT_FALSE(link->isDirectConnection());
  EXPECT_EQ(link->getSignal(), 50);
  rig.configure([](sim::MeterModel& m) { m.pingReply = "X 95 FF"; });
  EXPECT_EQ(link->getSignal(), std::nullopt);
  rig.configure([](sim::MeterModel& m) { m.silent = true; });
  link->setTimeout(0.05);
  EXPECT_EQ(link->queryConnectionType(), std::nullopt);
}

// The packet record dump against the simulated meter, with its fault scripts.
#include <gtest/gtest.h>

#include "toolkit/comm/LinkRig.h"
#include "toolkit/util/Bus.h"

using namespace vellkit;
using testsupport::LinkRig;

namespace {

// Names count from 1 while record ids, as the start id tests use them, count from 0: a dump from
// id 5 begins at "rec,6". With n = 0 the list is empty.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> r;
  for (int i = 1; i <= n; ++i) r.push_back("rec," + std::to_string(i));
  return r;
}

/// Records whose first packet of 30 sums to 80: a data packet "30 80" must not end the dump.
std::vector<std::string> sumWrapsTo80() {
  // These 29 short records and the long one after them fill exactly one packet of 30. Changing any
  // byte or the number of records changes the sum and defeats the fixture, which
  // FixturePacketReallySumsTo80 guards.
  std::vector<std::string> r(29, "a");
  r.push_back(std::string(25, '\x80') + "\xCA");
  // The 31st record travels in a second packet. If the first one were taken for the end of the
  // dump, "z" would be missing from the lines kept and the comparison would fail.
  r.push_back("z");
  return r;
}

/// The hearings of cmd whose replies come after the link's wait (0.25 s) is over.
void lateReplies(sim::MeterModel& m, const std::string& cmd, std::set<int> hearings, int ms = 450) {
  // Hearings are counted from 0 for each command by itself, so {1} delays the reply to the second
  // "ack" only. A second call for the same command replaces its set.
  m.lateReplies[cmd] = std::move(hearings);
  // The delay is one value for the whole model, not one per command: when a case delays both "ack"
  // and "nack", the last call decides for both, so they pass the same ms.
  m.lateReplyMs = ms;
}

}  // namespace

// Runs each script on a fresh model and rig, then compares the outcome, the packet sizes asked for
// and the number of "nack"s. A non-empty error text selects the branch that expects a throw; an
// empty one demands the full set of lines and a line back at its starting rate.
TEST(SmartDump, FaultScripts) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::function<void(sim::MeterModel&)> faults;
    // Without a value the whole memory is dumped. A value is also used as an index into records,
    // so it must not exceed their number.
    std::optional<std::int64_t> startid;
    std::string error;             // part of the message, when the download must fail
    // One entry for each dump request, not for each packet: 75 good records arrive in three
    // packets but give {30}. Damage to the first packet makes the download start over with a
    // smaller size, 30, then 15, then 8.
    std::vector<int> sizes;        // packet sizes asked for
    // Compared exactly, in failing cases too. With transmissions 1 to 4 damaged, the second packet
    // and its three repeats are all bad, which gives 3.
    int nacks;
  } cases[] = {
      {"no records", {}, [](sim::MeterModel&) {}, std::nullopt, "", {30}, 0},
      {"several packets", numbered(75), [](sim::MeterModel&) {}, std::nullopt, "", {30}, 0},
      {"from a record id", numbered(40), [](sim::MeterModel&) {}, 5, "", {30}, 0},
      {"first packet damaged twice", numbered(40),
       [](sim::MeterModel& m) { m.corruptTransmissions = {0, 1}; }, std::nullopt, "", {30, 15, 8}, 0},
      {"first packet never good", numbered(40),
       [](sim::MeterModel& m) { m.corruptTransmissions = {0, 1, 2}; }, std::nullopt,
       "first data packet did not pass its checksum check", {30, 15, 8}, 0},
      {"one damaged packet", numbered(75), [](sim::MeterModel& m) { m.corruptTransmissions = {1}; },
       std::nullopt, "", {30}, 1},
      {"packet damaged after every re-request", numbered(75),
       [](sim::MeterModel& m) { m.corruptTransmissions = {1, 2, 3, 4}; }, std::nullopt,
       "a data packet did not pass its checksum check after 3", {30}, 3},
      {"packet led by blanks", numbered(75), [](sim::MeterModel& m) { m.blankLedTransmissions = {2}; },
       std::nullopt, "", {30}, 1},
      {"ERROR to ack twice", numbered(45), [](sim::MeterModel& m) { m.ackErrors = 2; }, std::nullopt, "",
       {30}, 0},
      {"ERROR to ack for ever", numbered(45), [](sim::MeterModel& m) { m.ackErrors = -1; }, std::nullopt,
       "answered \"ERROR\" 3 times in a row", {30}, 0},
      {"count differs from the lines sent", numbered(40),
       [](sim::MeterModel& m) { m.countOverride = 5; }, std::nullopt, "", {30}, 0},
      {"zero count", numbered(10), [](sim::MeterModel& m) { m.countOverride = 0; }, std::nullopt, "",
       {30}, 0},
      {"empty packet that is not the end", numbered(40),
       [](sim::MeterModel& m) { m.emptyPacketTransmissions = {1}; }, std::nullopt, "", {30}, 0},
      {"bytes of 0x80 and above", {"\xB0\xFF,1", "caf\xC3\xA9,2", std::string("\x80\x00x", 3)},
       [](sim::MeterModel&) {}, std::nullopt, "", {30}, 0},
      {"data packet summing to 80", sumWrapsTo80(), [](sim::MeterModel&) {}, std::nullopt, "", {30}, 0},
      // A reply to "ack" that comes after the wait: the device has moved on, so the
      // packet is asked for again with "nack", never with a second "ack".
      {"one late reply to ack", numbered(100), [](sim::MeterModel& m) { lateReplies(m, "ack", {1}); },
       std::nullopt, "", {30}, 1},
      {"late replies to every ack", numbered(100), [](sim::MeterModel& m) { lateReplies(m, "ack", {0, 1, 2, 3}); },
       std::nullopt, "", {30}, 4},
      {"late reply to ack and to the nack after it", numbered(100),
       [](sim::MeterModel& m) {
         // The late "ack" costs one "nack", and that one's late reply costs another, which is
         // answered in time: 2 in all.
         lateReplies(m, "ack", {0});
         lateReplies(m, "nack", {0});
       },
       std::nullopt, "", {30}, 2},
      // Later than the wait and a second one: the reply is still drained before
      // the packet is asked for again, so no answer is taken for the next one's.
      {"replies to ack and to the nack after it 600 ms late", numbered(100),
       [](sim::MeterModel& m) {
         // 600 ms outlasts two waits of 0.25 s (500 ms), whereas the default 450 ms would already
         // arrive during the second one.
         lateReplies(m, "ack", {0}, 600);
         lateReplies(m, "nack", {0}, 600);
       },
       std::nullopt, "", {30}, 2},
      {"replies to ack and to two nacks after it 600 ms late", numbered(100),
       [](sim::MeterModel& m) {
         // Here the second "ack" is the late one. "nack" hearings 0 and 1 are late as well and the
         // third is answered in time, hence 3.
         lateReplies(m, "ack", {1}, 600);
         lateReplies(m, "nack", {0, 1}, 600);
       },
       std::nullopt, "", {30}, 3},
      {"late replies from a record id", numbered(70), [](sim::MeterModel& m) { lateReplies(m, "ack", {0, 1}); },
       8, "", {30}, 2},
      // An "ack" the device never heard: "nack" brings the packet kept last again,
      // which is kept once.
      {"ack lost on the way", numbered(100), [](sim::MeterModel& m) { m.missedCommands["ack"] = {1}; },
       std::nullopt, "", {30}, 1},
      {"fewer records than announced", numbered(40), [](sim::MeterModel& m) { m.countOverride = 70; },
       std::nullopt, "the device announced 70 records but only 40 arrived", {30}, 0},
  };
  for (const auto& c : cases) {
    auto model = std::make_shared<sim::MeterModel>();
    model->records = c.records;
    // The faults are in place before the rig takes the model, so they hold from the first dump
    // command on.
    c.faults(*model);
    LinkRig rig(model);
    auto o = testsupport::fastLinkOptions();
    std::vector<std::array<std::int64_t, 2>> ratios;
    std::vector<double> percents;
    // The callback holds references to this round's locals. They are declared before the link, so
    // they outlive it.
    o.guiCallback = [&](double pct, double eta, std::array<std::int64_t, 2> ratio) {
      EXPECT_GE(eta, 0) << c.name;
      EXPECT_GE(pct, 0) << c.name;
      EXPECT_LE(pct, 100) << c.name;
      percents.push_back(pct);
      ratios.push_back(ratio);
    };
    auto link = rig.link(std::move(o));
    // Drops whatever was logged while linking, so that the front of the log below is the dump's
    // own first command.
    rig.sim->clearLog();
    if (!c.error.empty()) {
      try {
        link->getSmartDump(c.startid);
        // Reached only when nothing was thrown, since a VellError jumps straight to the handler.
        ADD_FAILURE() << c.name << ": damaged data was accepted";
      } catch (const VellError& e) {
        EXPECT_TRUE(testsupport::messageHolds(e.what(), c.error)) << c.name << ": " << e.what();
      }
    } else {
      DumpResult r = link->getSmartDump(c.startid);
      EXPECT_EQ(r.status, DumpResult::Status::Records) << c.name;
      // With 40 records and start id 5 this leaves 35, "rec,6" to "rec,40". Without a start id it
      // is the whole list.
      std::vector<std::string> want(c.records.begin() + c.startid.value_or(0), c.records.end());
      EXPECT_EQ(r.lines, want) << c.name;
      EXPECT_EQ(link->port().baudRate(), 9600) << c.name;
      auto cmds = rig.sim->commands();
      // Fatal, because the lines below index the front, the second and the last command. A failure
      // here ends the whole test, later cases included.
      ASSERT_GE(cmds.size(), 3u);
      EXPECT_EQ(cmds.front(), c.startid ? "dump -enum -range " + std::to_string(*c.startid) : "dump -enum -all");
      EXPECT_EQ(cmds[1], "set -baud 4") << c.name;
      EXPECT_EQ(cmds.back(), "set -baud 0") << c.name;
      // The port's own rate was checked above; an answer to a real query shows that the device
      // went back to it too.
      EXPECT_EQ(link->query("get -batt"), "95") << c.name << ": line left at the wrong rate";
    }
    EXPECT_EQ(model->packetSizesAsked, c.sizes) << c.name;
    EXPECT_EQ(rig.sim->count("nack"), c.nacks) << c.name;
    if (c.startid) {
      // Exactly one request from the start id: lost or late packets are recovered with "nack", not
      // by starting the range again.
      EXPECT_EQ(rig.sim->count("dump -range " + std::to_string(*c.startid) + " 30"), 1);
    }
    // Progress never shows more lines than were kept.
    for (auto ratio : ratios) EXPECT_LE(ratio[0], static_cast<std::int64_t>(c.records.size())) << c.name;
  }
}

TEST(SmartDump, FixturePacketReallySumsTo80) {
  std::vector<std::string> first = sumWrapsTo80();
  // Takes off "z", leaving the 30 records that make up the first packet.
  first.pop_back();
  std::string text = sim::MeterModel::packetText(first, "30");
  // Six characters: the carriage return, the count 30, a blank and the sum 80.
  EXPECT_EQ(text.substr(text.size() - 6), "\r30 80");
}

TEST(SmartDump, EndPacketAtOnceSwitchesUpAndBack) {
  LinkRig rig;
  auto link = rig.link();
  rig.sim->clearLog();
  DumpResult r = link->getSmartDump();
  EXPECT_EQ(r.status, DumpResult::Status::Records);
  EXPECT_TRUE(r.lines.empty());
  // The exact list also shows that an end packet is answered with neither "ack" nor "nack", and
  // that the rate is restored even when there was nothing to fetch.
  EXPECT_EQ(rig.sim->commands(),
            (std::vector<std::string>{"dump -enum -all", "set -baud 4", "dump -all 30", "set -baud 0"}));
  // The dump itself ran at 115200.
  for (const auto& c : rig.sim->log())
    if (c.text == "dump -all 30") {
      // Checked only for a matching log entry; the command list above is what proves there is one.
      EXPECT_EQ(c.lineBaud, 115200);
    }
}

TEST(SmartDump, ProgressReportsAfterEachAcknowledgedPacket) {
  auto model = std::make_shared<sim::MeterModel>();
  model->records = numbered(300);
  LinkRig rig(model);
  auto o = testsupport::fastLinkOptions();
  struct Report {
    double pct, eta;
    std::array<std::int64_t, 2> ratio;
  };
  std::vector<Report> reports;
  o.guiCallback = [&](double pct, double eta, std::array<std::int64_t, 2> ratio) {
    reports.push_back({pct, eta, ratio});
  };
  auto link = rig.link(std::move(o));
  // Set after linking, so only the dump is slowed. The delay makes the download take measurable
  // time, which the estimate of the time left needs to be above zero.
  rig.configure([](sim::MeterModel& m) { m.replyDelayMs = 30; });
  DumpResult r = link->getSmartDump();
  EXPECT_EQ(r.lines.size(), 300u);
  // Fatal, as reports[0] is read next.
  ASSERT_GE(reports.size(), 1u);
  // The first report comes when two packets of 30 are kept: 60 of 300 is 20 percent.
  EXPECT_DOUBLE_EQ(reports[0].pct, 20.0);
  EXPECT_EQ(reports[0].ratio, (std::array<std::int64_t, 2>{60, 300}));
  EXPECT_GT(reports[0].eta, 0.0);  // 240 left at the pace of the first 60
}

TEST(SmartDump, CancelAndLostConnection) {
  {
    // Cancel between packets: nothing is returned.
    auto model = std::make_shared<sim::MeterModel>();
    // Three packets' worth, so a progress report, and with it the quit request, comes before the
    // download is complete.
    model->records = numbered(90);
    LinkRig rig(model);
    auto o = testsupport::fastLinkOptions();
    o.guiCallback = [](double, double, std::array<std::int64_t, 2>) { bus().publish("DoQuit", 1); };
    auto link = rig.link(std::move(o));
    DumpResult r = link->getSmartDump();
    EXPECT_EQ(r.status, DumpResult::Status::Cancelled);
    EXPECT_TRUE(r.lines.empty());
    // Device and port are still on one rate.
    EXPECT_EQ(link->query("get -batt"), "95");
  }
  {
    // The count exchange comes back with nothing.
    LinkRig rig;
    auto link = rig.link();
    rig.configure([](sim::MeterModel& m) { m.replyDelayMs = 100; });
    // The quit is published from the yield while the count's reply is still 100 ms away. At this
    // stage it ends the dump as LostConnection, not as Cancelled like a quit between packets.
    setGuiYield([] { bus().publish("DoQuit", 1); });
    DumpResult r = link->getSmartDump();
    // The yield is set outside the rig and the link, so it is cleared here to keep later waits
    // from publishing "DoQuit" again.
    setGuiYield({});
    EXPECT_EQ(r.status, DumpResult::Status::LostConnection);
  }
  {
    // The rate change is refused: the error comes at once and no dump is asked for.
    auto model = std::make_shared<sim::MeterModel>();
    model->records = numbered(5);
    model->baudReply = "LOW BAT";
    LinkRig rig(model);
    auto link = rig.link();
    EXPECT_THROW(link->getSmartDump(), VellError);
    EXPECT_EQ(rig.sim->count("dump -all 30"), 0);
    // After the refusal both ends must still be on the old rate, or this query would get no proper
    // answer.
    EXPECT_EQ(link->query("get -batt"), "95");
  }
}

TEST(SmartDump, RecordCount) {
  auto model = std::make_shared<sim::MeterModel>();
  model->records = numbered(12);
  LinkRig rig(model);
  auto link = rig.link();
  EXPECT_EQ(link->getNumRecords(), 12);
  // Ids count from 0, so of 12 records only 10 and 11 remain from id 10 on.
  EXPECT_EQ(link->getNumRecords(10), 2);
  // The reply does not start with a number. The count must then fail with FormatError instead of
  // picking up the 1 that follows.
  rig.configure([](sim::MeterModel& m) { m.overrides["dump -enum -all"] = "many 1"; });
  EXPECT_THROW(link->getNumRecords(), FormatError);
}

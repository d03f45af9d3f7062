// The field logger links against simulated loggers on real pseudo-terminals: the
// ranged download with its adaptive packet size, the clock and location command
// texts, traits, the two-step erase, and the small logger and node stand.
#include "toolkit/comm/SerialCommRv30.h"

#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/LoggerModel.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/SerialCommRv3b.h"
#include "toolkit/util/Clock.h"

using namespace vellkit;
using testsupport::fastLinkOptions;

namespace {

// Puts a simulated logger behind a pseudo-terminal and hands out links to it. model must stay
// declared before sim, because members are built in declaration order and sim is constructed from
// model.
struct LoggerRig {
  std::shared_ptr<sim::LoggerModel> model;
  sim::SimInstrument sim;
  explicit LoggerRig(const std::string& kind = "Rv30")
      : model(std::make_shared<sim::LoggerModel>(kind)), sim(model) {
    // The zone is fixed for the whole process before a link exists, so clock conversions give the
    // same result on every machine. tzset makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Runs f on the model inside withModel. The cast holds because the constructor makes nothing but
  // a LoggerModel. Both return types are plain auto, so a test that returns m.rangesAsked gets its
  // own copy, not a reference into the model.
  template <class F>
  auto configure(F&& f) {
    return sim.withModel([&](sim::DeviceModel& m) { return f(static_cast<sim::LoggerModel&>(m)); });
  }
  // The timing goes in before open, so it already applies to whatever open does. Link defaults to
  // the large logger; the other tests name their own class.
  template <class Link = SerialCommRv30>
  std::shared_ptr<Link> link(SerialCommOptions o = fastLinkOptions()) {
    auto l = std::make_shared<Link>(sim.devicePath(), std::move(o));
    LoggerTiming t;
    t.baudPauseSeconds = 0;
    l->setLoggerTiming(t);
    l->open();
    return l;
  }
  /// 40 records with ids 100 to 139.
  void fortyRecords() {
    // The id is part of the record text, so a test can tell a lost, doubled or misplaced record
    // from the lines alone. With the first id at 100, the last of the 40 is 139.
    configure([](sim::LoggerModel& m) {
      m.firstRecordId = 100;
      m.records.clear();
      for (int i = 0; i < 40; ++i) m.records.push_back("rec" + std::to_string(100 + i) + " 0.5 25.0");
    });
  }
  // rfind with start 0 can match only at the very beginning, so this is a prefix test. The
  // commands keep the order in which they were sent.
  std::vector<std::string> commandsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : sim.commands())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

}  // namespace

TEST(LoggerWire, TraitsVersionRadioModesAndPacketSizes) {
  struct Traits {
    const char* reply;
    bool maxStream, excitation, button, gsm;
  };
  // A set bit means the feature is absent. 7 is binary 0111, so the first three are missing and
  // GSM is there; 8 is 1000 and gives the reverse. "Unsupported" and unreadable text count like
  // 15, with every feature absent.
  const Traits traits[] = {
      {"7", false, false, false, true},   {"0", true, true, true, true},
      {"15", false, false, false, false}, {"Unsupported", false, false, false, false},
      {"junk", false, false, false, false}, {"8", true, true, true, false},
  };
  for (const auto& t : traits) {
    std::int64_t v = rv30::traitValue(t.reply);
    EXPECT_EQ(rv30::featurePresent(v, rv30::kMaxStreamBit), t.maxStream) << t.reply;
    EXPECT_EQ(rv30::featurePresent(v, rv30::kExcitationBit), t.excitation) << t.reply;
    EXPECT_EQ(rv30::featurePresent(v, rv30::kTestButtonBit), t.button) << t.reply;
    EXPECT_EQ(rv30::featurePresent(v, rv30::kGsmBit), t.gsm) << t.reply;
  }
  // The lowest bit comes first and the list ends at the highest set bit: 10 is binary 1010 and
  // gives 0, 1, 0, 1, while 7 gives just three entries.
  EXPECT_EQ(rv30::traitBits(7), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(rv30::traitBits(10), (std::vector<int>{0, 1, 0, 1}));

  EXPECT_EQ(rv30::fullVersion("Rv30 3.05"), (std::pair<std::string, int>{"Rv30 3.05", 305}));
  // The part after the dot is a number, not a decimal fraction: 12.1 becomes 12 * 100 + 1 = 1201,
  // not 1210. Two further words are allowed.
  EXPECT_EQ(rv30::fullVersion("Rv30 12.1 b x").second, 1201);
  // The refused texts have no version word, no dot, a part that is no number, too many words, or
  // nothing at all.
  for (const char* bad : {"Rv30", "Rv30 3", "Rv30 x.05", "a 1.0 b c d", ""})
    EXPECT_THROW(rv30::fullVersion(bad), FormatError) << bad;

  EXPECT_EQ(rv30::radioModeLabel(5), "Confirmed Delivery Transmit");
  EXPECT_EQ(rv30::radioModeLabel("6"), "CD Transmit + Two-way");
  EXPECT_EQ(rv30::radioModeLabel(0), "Radio Off");
  // An unlisted code and text that is no number both give an empty optional, not an exception.
  EXPECT_FALSE(rv30::radioModeLabel(4));
  EXPECT_FALSE(rv30::radioModeLabel("x"));
  ASSERT_EQ(rv30::radioModes().size(), 6u);
  // The position in the list is not the code: index 1 holds code 5.
  EXPECT_EQ(rv30::radioModes()[1].code, 5);

  // A bad packet halves the size, rounded up, so 15 becomes 8 and 1 stays 1 and never reaches 0. A
  // good one lets it grow, 20 to 22, but not past 30 and not from a small size such as 8.
  const std::tuple<int, bool, int> sizes[] = {{30, false, 15}, {15, false, 8}, {8, true, 8}, {1, false, 1},
                                              {20, true, 22},  {29, true, 30}, {30, true, 30}};
  for (const auto& [size, good, next] : sizes) EXPECT_EQ(rv30::packetSizeAfter(size, good), next) << size;

  // The sign is written for positive values too, and five decimals are padded with zeros.
  EXPECT_EQ(rv30::latitudeCommand(45.5042), "set -lat +45.50420");
  EXPECT_EQ(rv30::longitudeCommand(-0.5), "set -long -0.50000");
}

TEST(LoggerLink, RangedDownloadAsksFromTheOldestOfTheCountAndEndsAtTheEndPacket) {
  LoggerRig rig;
  rig.fortyRecords();
  std::vector<double> percents;
  SerialCommOptions o = fastLinkOptions();
  // The callback keeps a reference to percents, so percents is declared before the link that calls
  // it. The second number of the ratio is the announced total and must stay 40 throughout.
  o.guiCallback = [&](double p, double, std::array<std::int64_t, 2> ratio) {
    percents.push_back(p);
    EXPECT_EQ(ratio[1], 40);
  };
  auto link = rig.link(o);
  DumpResult r = link->getSmartDump();
  ASSERT_EQ(r.status, DumpResult::Status::Records);
  ASSERT_EQ(r.lines.size(), 40u);
  EXPECT_EQ(r.lines.front(), "rec100 0.5 25.0");
  EXPECT_EQ(r.lines.back(), "rec139 0.5 25.0");
  auto ranges = rig.configure([](sim::LoggerModel& m) { return m.rangesAsked; });
  // The next start is the previous one plus the records received: 100 + 30 = 130, then the last
  // ten lead to 140. The request at 140 finds nothing more and brings the end packet.
  EXPECT_EQ(ranges, (std::vector<std::pair<long long, int>>{{100, 30}, {130, 30}, {140, 30}}));
  EXPECT_EQ(rig.commandsStartingWith("dump -enum"), (std::vector<std::string>{"dump -enum -range 0"}));
  EXPECT_EQ(rig.sim.lineBaud(), 115200);  // the line stays at the raised rate
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);

  // Nothing new: no packet is asked for.
  rig.configure([](sim::LoggerModel& m) { m.rangesAsked.clear(); });
  // 140 is one past the last stored id, so the count is zero. That is still a successful download
  // with no lines, not a failure.
  DumpResult none = link->getSmartDump(140);
  EXPECT_EQ(none.status, DumpResult::Status::Records);
  EXPECT_TRUE(none.lines.empty());
  EXPECT_TRUE(rig.configure([](sim::LoggerModel& m) { return m.rangesAsked.empty(); }));
}

TEST(LoggerLink, DamagedPacketsShrinkThePacketAndTooManyInARowFailTheDownload) {
  {
    LoggerRig rig;
    rig.fortyRecords();
    // The numbers are positions in the sequence of packets sent, counted from 0, so the first two
    // answers arrive damaged.
    rig.configure([](sim::LoggerModel& m) { m.corruptTransmissions = {0, 1}; });
    auto link = rig.link();
    DumpResult r = link->getSmartDump();
    ASSERT_EQ(r.lines.size(), 40u);
    auto ranges = rig.configure([](sim::LoggerModel& m) { return m.rangesAsked; });
    ASSERT_GE(ranges.size(), 5u);
    EXPECT_EQ(ranges[0], (std::pair<long long, int>{100, 30}));
    // The start stays at 100 until a packet arrives intact, while the size falls from 30 to 15 to
    // 8. After the first good packet it moves on by 8 to 108.
    EXPECT_EQ(ranges[1], (std::pair<long long, int>{100, 15}));
    EXPECT_EQ(ranges[2], (std::pair<long long, int>{100, 8}));
    EXPECT_EQ(ranges[3], (std::pair<long long, int>{108, 8}));  // sizes below 10 stay
    EXPECT_EQ(ranges[4], (std::pair<long long, int>{116, 8}));
    // Repeated requests must leave no gap and no double, so line i has to carry id 100 + i.
    for (std::size_t i = 0; i < r.lines.size(); ++i) EXPECT_EQ(r.lines[i].substr(0, 6), "rec" + std::to_string(100 + i));
  }
  {
    LoggerRig rig;
    rig.fortyRecords();
    // One first attempt and three retries make four failures in a row, which is just enough to end
    // the download.
    rig.configure([](sim::LoggerModel& m) { m.corruptTransmissions = {0, 1, 2, 3}; });
    auto link = rig.link();
    try {
      link->getSmartDump();
      ADD_FAILURE() << "a download with more failures than retries succeeded";
    } catch (const VellError& e) {
      EXPECT_STREQ(e.what(), "Download failed after 3 retries!");
    }
  }
}

TEST(LoggerWire, FirstRecordIdOfARangedDownload) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The first id is last - count + 1, so 139 and 40 give 100. Results below zero become 0, as 9
  // and 40 would give -30, and kMin must get there without overflowing. A count of zero or less
  // gives none, and so does a last id of kMax, even with a count of 1.
  const std::tuple<std::int64_t, std::int64_t, std::optional<std::int64_t>> cases[] = {
      {139, 40, 100},         {9, 40, 0},          {-5, 3, 0},         {kMin, 5, 0},
      {kMax - 1, 1, kMax - 1}, {kMax, 1, std::nullopt}, {kMax, kMax, std::nullopt},
      {100, 0, std::nullopt}, {100, -3, std::nullopt},
  };
  for (const auto& [lastRid, count, first] : cases)
    EXPECT_EQ(rv30::firstRecordId(lastRid, count), first) << lastRid << " " << count;
}

// A logger that does not stop where it said it would: the download fails with a
// message and returns nothing, instead of collecting for ever.
TEST(LoggerLink, ADownloadPastTheAnnouncedCountOrTheDeadlineFails) {
  struct Case {
    const char* name;
    // Applied after the forty records are in place, so a resize to 2 leaves ids 100 and 101.
    std::function<void(sim::LoggerModel&)> fault;
    std::string error;
  } cases[] = {
      {"records past the announced ones", [](sim::LoggerModel& m) { m.uncountedRecords = 500; },
       "The logger sent more records than the 40 it announced; nothing was stored."},
      {"empty packets that are not the end",
       [](sim::LoggerModel& m) {
         m.records.resize(2);  // three requests' time: 0.75 s
         m.replyDelayMs = 20;  // 300 empty packets take 6 s
         for (int i = 0; i < 300; ++i) m.emptyPacketTransmissions.insert(i);
       },
       "The logger sent no records for 1 seconds; nothing was stored."},
      // The bound follows what arrives, not what the logger announced.
      {"a million announced, then empty packets",
       [](sim::LoggerModel& m) {
         m.countOverride = 1000000;
         m.records.resize(2);
         m.replyDelayMs = 20;  // 400 empty packets take 8 s
         for (int i = 0; i < 400; ++i) m.emptyPacketTransmissions.insert(i);
       },
       "The logger sent no records for 1 seconds; nothing was stored."},
      // Timed-out packets among the empty ones do not hold the bound off.
      {"empty packets with timed-out ones among them",
       [](sim::LoggerModel& m) {
         m.records.resize(2);
         m.replyDelayMs = 20;
         for (int i = 0; i < 300; ++i) m.emptyPacketTransmissions.insert(i);
         // Misses are keyed by the full command text, so they hit only requests that start at 100
         // with size 30. The numbers count the occurrences of that text from 0.
         m.missedCommands["dump -range 100 30"] = {2, 5, 8};
       },
       "The logger sent no records for 1 seconds; nothing was stored."},
  };
  for (const auto& c : cases) {
    LoggerRig rig;
    rig.fortyRecords();
    rig.configure(c.fault);
    auto link = rig.link();
    // The timing is read back and changed rather than built anew, so the baud pause of zero set by
    // the rig is kept.
    LoggerTiming t = link->loggerTiming();
    t.packetExtraSeconds = 0;
    link->setLoggerTiming(t);
    // A monotonic clock is used because a change of the system time during the run must not alter
    // the measured span.
    const std::int64_t start = clockMonotonicMs();
    try {
      DumpResult r = link->getSmartDump();
      ADD_FAILURE() << c.name << ": a download of " << r.lines.size() << " lines passed";
    } catch (const VellError& e) {
      EXPECT_TRUE(testsupport::messageHolds(e.what(), c.error)) << c.name << ": " << e.what();
    }
    // Four seconds is less than the 6 or 8 seconds the empty packets would last. Passing therefore
    // shows that the bound ended the download, not that the model ran out of empty packets.
    EXPECT_LT(clockMonotonicMs() - start, 4000) << c.name;
  }
  {
    // A few empty packets among ones that bring records do not end the download.
    LoggerRig rig;
    rig.fortyRecords();
    // The second, third and fifth packets come back empty. Their records must be asked for again,
    // so all 40 still arrive.
    rig.configure([](sim::LoggerModel& m) { m.emptyPacketTransmissions = {1, 2, 4}; });
    EXPECT_EQ(rig.link()->getSmartDump().lines.size(), 40u);
  }
  // Packets that time out are failed attempts, bounded by the retries: their wait
  // is no time without records, so a good empty packet after them goes on.
  struct Timeouts {
    const char* name;
    // A timed-out packet halves the size, so the request after a miss at size 30 has the text
    // "dump -range 100 15". The second row needs that key to miss twice in a row.
    std::map<std::string, std::set<int>> missed;
  } timeouts[] = {
      {"one packet timed out", {{"dump -range 100 30", {0}}}},
      {"two packets timed out", {{"dump -range 100 30", {0}}, {"dump -range 100 15", {0}}}},
  };
  for (const auto& c : timeouts) {
    LoggerRig rig;
    rig.fortyRecords();
    rig.configure([&](sim::LoggerModel& m) {
      m.missedCommands = c.missed;
      m.emptyPacketTransmissions = {0};  // the first packet answered is good but empty
    });
    // A wait of a second: room for the good empty packet on a busy machine.
    SerialCommOptions o = fastLinkOptions();
    o.timeout = 1.0;
    auto link = rig.link(o);
    LoggerTiming t = link->loggerTiming();
    t.packetExtraSeconds = 0;
    link->setLoggerTiming(t);
    try {
      DumpResult r = link->getSmartDump();
      ASSERT_EQ(r.lines.size(), 40u) << c.name;
      EXPECT_EQ(r.lines.back(), "rec139 0.5 25.0") << c.name;
    } catch (const VellError& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
  // The record ids the logger reports cannot overflow the request's start.
  LoggerRig rig;
  rig.configure([](sim::LoggerModel& m) {
    // The only record has the largest possible id, so no start after it can be expressed. The link
    // has to notice this before it sends a range request, which the empty rangesAsked at the end
    // confirms.
    m.firstRecordId = std::numeric_limits<long long>::max();
    m.records = {"rec"};
  });
  auto link = rig.link();
  try {
    link->getSmartDump(std::numeric_limits<std::int64_t>::max());
    ADD_FAILURE() << "a range past the largest id was asked for";
  } catch (const VellError& e) {
    EXPECT_TRUE(testsupport::messageHolds(e.what(), "record ids out of range")) << e.what();
  }
  EXPECT_TRUE(rig.configure([](sim::LoggerModel& m) { return m.rangesAsked.empty(); }));
}

TEST(LoggerLink, ClockLocationNameDepthsAndErase) {
  LoggerRig rig;
  auto link = rig.link();
  // 2026-12-15 10:30:00 as wall-clock seconds since 2000-01-01.
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
  tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 15, tm.tm_hour = 10, tm.tm_min = 30;
  const std::int64_t at = static_cast<std::int64_t>(timegm(&tm)) - 946684800;
  EXPECT_EQ(link->getTime(), at);
  // 3600 + 61 seconds is one hour, one minute and one second, which turns 10:30:00 into 11:31:01
  // on the same day. The time is sent before the date.
  link->setTime(at + 3600 + 61);
  EXPECT_EQ(rig.commandsStartingWith("set -"), (std::vector<std::string>{"set -t 11:31:01", "set -d 2026-12-15"}));

  rig.configure([](sim::LoggerModel& m) { m.clockReply = "ERROR"; });
  try {
    link->getTime();
    ADD_FAILURE() << "an unreadable clock was read";
  } catch (const VellError& e) {
    EXPECT_STREQ(e.what(), "Failed to update device!");
  }

  std::optional<Location> here = link->getLocation();
  ASSERT_TRUE(here);
  EXPECT_EQ(here->latitude.hemisphere, "North");
  EXPECT_EQ(here->site, "North Plot");
  rig.sim.clearLog();
  // An emptied site is not sent as an empty argument; the command carries "Unknown" instead.
  here->site.clear();
  link->setLocation(here);
  EXPECT_EQ(rig.commandsStartingWith("set -"),
            (std::vector<std::string>{"set -lat +45.50420", "set -long -0.50000", "set -site Unknown"}));
  rig.sim.clearLog();
  link->setLocation(std::nullopt);
  // With an unknown hemisphere nothing at all is sent, not even the longitude and site, which are
  // still usable. A missing location is passed over in the same way.
  here->latitude.hemisphere = "Up";
  link->setLocation(here);
  EXPECT_TRUE(rig.commandsStartingWith("set -").empty());

  EXPECT_EQ(link->getDepths().size(), 5u);
  EXPECT_EQ(link->getDepths()[4], 50);
  rig.configure([](sim::LoggerModel& m) { m.depths = "Unsupported"; });
  // An unsupported reply keeps the five positions and leaves each of them empty, so callers can
  // still index by port.
  EXPECT_EQ(link->getDepths(), std::vector<std::optional<std::int64_t>>(5));
  EXPECT_EQ(link->getPorts(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(link->getTimezone(), -5);
  rig.configure([](sim::LoggerModel& m) { m.timezone = "Unsupported"; });
  EXPECT_FALSE(link->getTimezone());

  // User text reaches no command with a line break or a prompt in it.
  rig.sim.clearLog();
  for (const char* bad : {"A\rB", "A\nB", "A>B"}) EXPECT_THROW(link->setName(bad), wire::CommandArgumentError) << bad;
  EXPECT_TRUE(rig.commandsStartingWith("set -name").empty());
  link->setName("PLOT 2");
  EXPECT_EQ(link->getName(), "PLOT 2");

  EXPECT_EQ(link->erase(), "Records erased");
  auto cmds = rig.sim.commands();
  // Guards the size() - 2 below, which would wrap round to a huge index if fewer than two commands
  // were logged.
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[cmds.size() - 2], "erase -y");
  EXPECT_EQ(cmds.back(), "yes");
  EXPECT_EQ(link->getFullVersion().second, 305);
  EXPECT_EQ(link->getDeluxeDeviceType(), "Rv30");
  EXPECT_EQ(link->getBatt(), 88);
  EXPECT_EQ(link->teltst().value, 123);
}

TEST(LoggerLink, SmallLoggerStaysAt9600AndCountsByTheFirstWord) {
  LoggerRig rig("Rv3b");
  rig.fortyRecords();
  auto link = rig.link<SerialCommRv3b>();
  EXPECT_EQ(link->getNumRecords(), 40);
  DumpResult r = link->getSmartDump();
  EXPECT_EQ(r.lines.size(), 40u);
  EXPECT_TRUE(rig.commandsStartingWith("set -baud").empty());
  EXPECT_EQ(rig.sim.lineBaud(), 9600);
  // The first command comes from getNumRecords and the second from getSmartDump. Unlike the large
  // logger's count command, both carry the upper limit 65535.
  EXPECT_EQ(rig.commandsStartingWith("dump -enum"),
            (std::vector<std::string>{"dump -enum -all 65535", "dump -enum -range 0 65535"}));
}

TEST(LoggerLink, NodeStandConnectionTypeFromTheThirdPingWord) {
  LoggerRig rig("NS");
  auto link = rig.link<SerialCommNS>();
  EXPECT_EQ(link->queryConnectionType(), "direct");
  // The same link is asked again after the change, so the answer must come from a new ping and not
  // from a remembered one.
  rig.configure([](sim::LoggerModel& m) { m.viaRadio = true; });
  EXPECT_EQ(link->queryConnectionType(), "radio");
  EXPECT_EQ(link->getSignal(), 100);
}

TEST(LoggerLink, ProbesOfTheManualTests) {
  SerialCommOptions o = fastLinkOptions();
  {
    LoggerRig rig("Rv30");
    // The probes take a device path and do their own opening, so no link is made on the rig first.
    // Each must also say no to another kind, as the next line checks.
    EXPECT_TRUE(isRv30(rig.sim.devicePath(), o));
    EXPECT_FALSE(isRv3b(rig.sim.devicePath(), o));
  }
  {
    LoggerRig rig("Rv3b");
    EXPECT_TRUE(isRv3b(rig.sim.devicePath(), o));
  }
  {
    LoggerRig rig("NS");
    EXPECT_TRUE(isNS(rig.sim.devicePath(), o));
    // The device is the same node stand, but reached by radio it no longer counts as one: the
    // probe accepts only the direct connection.
    rig.configure([](sim::LoggerModel& m) { m.viaRadio = true; });
    EXPECT_FALSE(isNS(rig.sim.devicePath(), o));
  }
}

// The listen-only meter links: result lines as they arrive on a real
// pseudo-terminal, split, bunched or malformed, polled directly and by the timer.
#include "toolkit/comm/SerialCommCalvaneMini.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "support/ListenModel.h"
#include "support/ManualTimers.h"
#include "support/WaitFor.h"
#include "toolkit/app/Preferences.h"
#include "toolkit/app/ProgramIdentity.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Clock.h"

using namespace vellkit;
using testsupport::LinkRig;
using testsupport::ManualTimers;

namespace {

const char* const kTemp = "\xC2\xB0" "C";
// 2026-01-01 00:00:00 UTC, and its time-base value (seconds since 2000-01-01).
constexpr std::int64_t kUnix = 1767225600;
constexpr std::int64_t kVell = kUnix - 946684800;

struct ListenRig : LinkRig {
  explicit ListenRig(const std::string& kind) : LinkRig(std::make_shared<sim::ListenModel>(kind)) {
    setenv("TZ", "UTC", 1);
    tzset();
    setClockForTest([this] { return now; });
  }
  ~ListenRig() { setClockForTest({}); }
  template <class F>
  auto model(F&& f) {
    return sim->withModel([&](sim::DeviceModel& m) { return f(static_cast<sim::ListenModel&>(m)); });
  }
  /// Sends bytes as the meter and waits until they are readable at the link's port.
  void send(SerialComm& link, std::string_view bytes) {
    const std::size_t before = link.port().bytesWaiting();
    sim->send(bytes);
    EXPECT_TRUE(testsupport::waitFor([&] { return link.port().bytesWaiting() >= before + bytes.size(); }))
        << "the sent bytes are readable at the port";
  }
  std::int64_t now = kUnix;
  std::vector<EntryDict> records;
  Bus::Subscription sub = bus().subscribe(listen::kAddRecordTopic, [this](const std::any& p) {
    auto list = std::any_cast<std::vector<EntryDict>>(p);
    ASSERT_EQ(list.size(), 1u);
    records.push_back(list[0]);
  });
};

EntryDict wantRecord(double tt, double temp, double value, std::int64_t at, const char* column = "Water Activity") {
  return EntryDict{{"Test Time", tt}, {kTemp, temp}, {column, value}, {"Date Time", at}};
}

}  // namespace

TEST(ListenWire, ResultLines) {
  EXPECT_EQ(listen::decodeLine("12.5 25.1 0.65\r", "Water Activity", 7),
            wantRecord(12.5, 25.1, 0.65, 7));
  EXPECT_EQ(listen::decodeLine("  300   24.98  -3.45  extra words", "Water Potential", 8),
            wantRecord(300, 24.98, -3.45, 8, "Water Potential"));
  for (const char* bad : {"", "12.5 25.1", "12.5 x 0.6", "12,5 25,1 0,6", "nan 1 2", "1 2 0.6\x01", "ERROR",
                          "\xff\xff\xff"})
    EXPECT_THROW(listen::decodeLine(bad, "Water Activity", 0), FormatError) << bad;
}

TEST(ListenOnly, LinesArePublishedOnTheTickThatCompletesThemStampedThen) {
  ListenRig rig("QMINI");
  auto link = rig.link<SerialCommCalvaneMini>();
  EXPECT_EQ(link->getModel(), "QMINI");
  link->startPolling();

  rig.send(*link, "12.5 25.");
  link->poll();
  EXPECT_TRUE(rig.records.empty());
  EXPECT_EQ(link->buffer(), "12.5 25.");
  rig.now += 2;
  rig.send(*link, "1 0.65\r\n13.0 25.2 0.66\r\n14");
  link->poll();
  // Both complete lines on this tick, with this tick's time; the half line waits.
  ASSERT_EQ(rig.records.size(), 2u);
  EXPECT_EQ(rig.records[0], wantRecord(12.5, 25.1, 0.65, kVell + 2));
  EXPECT_EQ(rig.records[1], wantRecord(13.0, 25.2, 0.66, kVell + 2));
  EXPECT_EQ(link->buffer(), "14");

  // A malformed line is dropped and the next is published.
  rig.now += 2;
  rig.send(*link, ".0 oops 1\nnot a result\n\n15.0 25.0 0.7\n");
  link->poll();
  ASSERT_EQ(rig.records.size(), 3u);
  EXPECT_EQ(rig.records[2], wantRecord(15.0, 25.0, 0.7, kVell + 4));
  EXPECT_NE(link->poll_msg().find("result line"), std::string::npos);
}

TEST(ListenOnly, AnOverlongLineIsDroppedAndListeningGoesOn) {
  ListenRig rig("QMINI");
  auto link = rig.link<SerialCommCalvaneMini>();
  link->startPolling();
  // A line of three numbers padded past the limit is no result line.
  rig.send(*link, "12.5" + std::string(2000, ' ') + "25.1 0.65\n1 20 0.5\n");
  link->poll();
  ASSERT_EQ(rig.records.size(), 1u);
  EXPECT_EQ(rig.records[0].at("Test Time"), CellValue(1.0));
  // Bytes that keep coming without a line feed are not kept, tick after tick,
  // and nothing of them is published once their line feed comes.
  for (int tick = 0; tick < 6; ++tick) {
    rig.send(*link, std::string(700, '7'));
    link->poll();
    EXPECT_LE(link->buffer().size(), listen::kMaxLineBytes) << tick;
  }
  rig.send(*link, " 20 0.5\n2 20 0.6\n");
  link->poll();
  ASSERT_EQ(rig.records.size(), 2u);
  EXPECT_EQ(rig.records[1].at("Test Time"), CellValue(2.0));
  EXPECT_NE(link->poll_msg().find("result line dropped"), std::string::npos);
}

TEST(ListenOnly, StoppingPublishesWhatArrivedAndStartingForgetsAHalfLine) {
  ManualTimers timers;
  ListenRig rig("QK2");
  auto link = rig.link<SerialCommCalvaneQK2>();
  EXPECT_EQ(link->getModel(), "QK2");
  link->startPolling();
  EXPECT_EQ(timers.armed().back(), 2000);
  rig.send(*link, "1 20 0.5\n");
  timers.advance(1999);
  EXPECT_TRUE(rig.records.empty());
  timers.advance(1);
  ASSERT_EQ(rig.records.size(), 1u);
  EXPECT_EQ(timers.nextDue(), timers.now() + 2000);  // repeating

  rig.send(*link, "2 20 0.6\n3 20");
  link->stopPolling();
  EXPECT_FALSE(link->isPolling());
  ASSERT_EQ(rig.records.size(), 2u);
  EXPECT_EQ(rig.records[1].at("Test Time"), CellValue(2.0));
  timers.advance(10000);
  EXPECT_EQ(rig.records.size(), 2u);

  link->startPolling();
  EXPECT_EQ(link->buffer(), "");
  rig.send(*link, "4 20 0.7\n");
  timers.advance(2000);
  ASSERT_EQ(rig.records.size(), 3u);
  EXPECT_EQ(rig.records[2].at("Test Time"), CellValue(4.0));
}

TEST(ListenOnly, QWX9ReportsWaterPotentialAndAsksForItsSerialThroughTheLogin) {
  ListenRig rig("QWX9");
  auto link = rig.link<SerialCommQWX9>();
  link->setServiceAccessCode(Secret("4711"));
  link->startPolling();
  rig.send(*link, "12.5 25.1 -3.45\n");
  link->poll();
  ASSERT_EQ(rig.records.size(), 1u);
  EXPECT_EQ(rig.records[0], wantRecord(12.5, 25.1, -3.45, kVell, "Water Potential"));
  link->stopPolling();

  // Unset serial: the empty text each time, each time through a login and logout.
  EXPECT_EQ(link->getSerial(), "");
  EXPECT_EQ(link->getSerial(), "");
  EXPECT_EQ(rig.model([](sim::ListenModel& m) { return m.logins * 10 + m.logouts; }), 22);

  rig.model([](sim::ListenModel& m) { m.serial = "QW-0017"; });
  EXPECT_EQ(link->getSerial(), "QW-0017");
  EXPECT_EQ(link->getSerial(), "QW-0017");  // cached now
  EXPECT_EQ(rig.model([](sim::ListenModel& m) { return m.logins; }), 3);
  rig.model([](sim::ListenModel& m) { m.serial = "QW-0018"; });
  EXPECT_EQ(link->getSerial(true), "QW-0018");
  EXPECT_EQ(rig.model([](sim::ListenModel& m) { return m.logouts; }), 4);

}

TEST(ListenOnly, QWX9WithoutAnAccessCodeHasNoSerialAndNeverTriesTheLogin) {
  ListenRig rig("QWX9");
  rig.model([](sim::ListenModel& m) { m.serial = "QW-0017"; });
  testsupport::PrintCapture printed;
  auto link = rig.link<SerialCommQWX9>();
  rig.sim->clearLog();
  // The empty text, as for a meter without a number, so the user names it; the
  // log says once which setting is missing.
  for (bool refresh : {false, false, true}) EXPECT_EQ(link->getSerial(refresh), "");
  EXPECT_TRUE(rig.sim->received().empty());
  EXPECT_EQ(rig.model([](sim::ListenModel& m) { return m.logins; }), 0);
  int told = 0;
  for (const auto& line : printed.lines) told += line.find("serviceAccessCode") != std::string::npos;
  EXPECT_EQ(told, 1);
}

TEST(ListenOnly, TheAccessCodeIsReadFromTheProgramsSettingsFile) {
  struct Case {
    const char* name;
    Settings settings;
    std::string serial;  // what getSerial answers
    int logins;
  } cases[] = {
      {"code set", {{"serviceAccessCode", std::string("4711")}, {"defaultPort", std::string("/dev/x")}}, "QW-0017", 1},
      {"no such key", {{"defaultPort", std::string("/dev/x")}}, "", 0},
      {"empty by default", {{"serviceAccessCode", std::string()}}, "", 0},
      {"not text", {{"serviceAccessCode", std::int64_t{4711}}}, "", 0},
  };
  const auto savedName = config().appname;
  config().appname = "Orvath4Part11";
  for (const auto& c : cases) {
    saveSettings("Orvath4Part11", c.settings);
    ListenRig rig("QWX9");
    rig.model([](sim::ListenModel& m) { m.serial = "QW-0017"; });
    auto link = rig.link<SerialCommQWX9>();
    EXPECT_EQ(link->hasServiceAccessCode(), c.logins > 0) << c.name;
    EXPECT_EQ(link->getSerial(), c.serial) << c.name;
    EXPECT_EQ(rig.model([](sim::ListenModel& m) { return m.logins; }), c.logins) << c.name;
  }
  config().appname = savedName;
  std::remove(getSettingsFile("Orvath4Part11").c_str());
}

TEST(ListenOnly, ProbesAndTheInheritedOperations) {
  // QBAS and QWX9 ignore a bare CR: they are found by "get -ver" only.
  for (const char* kind : {"QBAS", "QWX9"}) {
    ListenRig rig(kind);
    auto link = std::string(kind) == "QBAS" ? std::shared_ptr<SerialComm>(rig.link<SerialCommCalvaneBas>())
                                            : std::shared_ptr<SerialComm>(rig.link<SerialCommQWX9>());
    EXPECT_EQ(link->getModel(), kind);
    EXPECT_EQ(rig.sim->count(""), 0) << kind;
    link->close();
    try {
      rig.link<SerialCommCalvaneMini>();  // probes with a bare CR only
      ADD_FAILURE() << kind;
    } catch (const VellError& e) {
      EXPECT_TRUE(testsupport::messageHolds(e.what(), "No device was found")) << e.what();
    }
  }

  ManualTimers timers;
  ListenRig rig("QMINI");
  auto link = rig.link<SerialCommCalvaneMini>();
  rig.sim->clearLog();
  link->startTimer();  // no keep-alive for these meters
  timers.advance(60000);
  EXPECT_TRUE(rig.sim->commands().empty());

  // getInfo answers without a record count, which these meters do not have.
  DeviceInfo info = link->getInfo();
  EXPECT_EQ(info.version, "QMINI 2.03");
  EXPECT_EQ(info.measurements, std::nullopt);
  for (const auto& cmd : rig.sim->commands()) EXPECT_EQ(cmd.rfind("dump", 0), std::string::npos) << cmd;
}

// The line protocol of SerialComm against a simulated meter on a real pty.
#include "toolkit/comm/SerialComm.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/ReplayModel.h"
#include "support/TestEnv.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/comm/ExchangeRecording.h"
#include "toolkit/comm/ForwardingPort.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/util/Bus.h"

using namespace vellkit;
using testsupport::LinkRig;
using testsupport::PrintCapture;

namespace {

// Switches on reply checksums through the virtual hook. It has to be paired with a model layout
// that adds them, as the checksum test does.
class CheckSumComm : public SerialComm {
 public:
  using SerialComm::SerialComm;
  bool useCheckSum() const override { return true; }
};

// Switches on session recording through the virtual hook. The target folder comes from the
// recordingFolder option.
class RecordingComm : public SerialComm {
 public:
  using SerialComm::SerialComm;
  bool recording() const override { return true; }
};

// Returns the text of whatever standard exception f throws. If nothing is thrown, the fixed text
// fails the caller's comparison with a readable message.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

bool contains(const std::string& s, std::string_view part) { return testsupport::messageHolds(s, part); }

}  // namespace

TEST(SerialComm, OpensAtTheFirstAnsweringRateAndIdentifiesTheFirmware) {
  LinkRig rig;
  auto link = rig.link();
  EXPECT_EQ(link->port().baudRate(), 9600);
  EXPECT_EQ(link->firmwareStr(), "QM7 1.34");
  EXPECT_EQ(link->firmware(), (std::vector<int>{1, 34}));
  EXPECT_EQ(link->getModel(), "KX-20");
  // All the calls above cost one version query after the empty line that probes the rate; the
  // model name needs no command of its own.
  EXPECT_EQ(rig.sim->commands(), (std::vector<std::string>{"", "get -ver"}));
  EXPECT_EQ(link->port().timeout(), link->timeout());  // probe time-out undone
}

TEST(SerialComm, DeviceLeftAt115200IsFoundAfterGarbageAt9600) {
  auto model = std::make_shared<sim::MeterModel>();
  model->baud = 115200;
  LinkRig rig(model);
  auto link = rig.link();
  EXPECT_EQ(link->port().baudRate(), 115200);
  auto log = rig.sim->log();
  ASSERT_FALSE(log.empty());
  // The log keeps garbled input as well, while commands() lists only what the device understood.
  // That is why the log starts at 9600 and the first command is the empty line sent at 115200.
  EXPECT_TRUE(log.front().garbled);
  EXPECT_EQ(log.front().lineBaud, 9600);
  EXPECT_EQ(rig.sim->commands().front(), "");
}

TEST(SerialComm, NoDeviceNamesThePortAndTheRatesTriedAndReleasesThePort) {
  auto model = std::make_shared<sim::MeterModel>();
  model->baud = 57600;  // a rate of the code table the search does not try
  LinkRig rig(model);
  std::string msg = errorOf([&] { rig.link(); });
  EXPECT_TRUE(contains(msg, "No device was found on " + rig.sim->devicePath() + ".")) << msg;
  EXPECT_TRUE(contains(msg, "connected properly to your computer.")) << msg;
  EXPECT_TRUE(contains(msg, "9600, 115200")) << msg;
  // Every probe was garbage to the device, so nothing was understood.
  EXPECT_TRUE(rig.sim->commands().empty());
  // A second port object on the same path stands for the next user of the device. Its successful
  // open is taken as the sign that the failed search let go.
  auto port = makeSerialPort(rig.sim->devicePath());
  EXPECT_NO_THROW(port->open());
}

TEST(SerialComm, ConstantRepliesAreCachedUnlessRefreshed) {
  LinkRig rig;
  auto link = rig.link();
  EXPECT_EQ(link->getSerial(), "SN-0042");
  EXPECT_EQ(link->getSerial(), "SN-0042");
  EXPECT_EQ(rig.sim->count("get -sn"), 1);
  rig.configure([](sim::MeterModel& m) { m.serial = "SN-0099"; });
  // The refresh goes to the device and also replaces the cached value, so the plain call after it
  // returns SN-0099 without a third command.
  EXPECT_EQ(link->getSerial(true), "SN-0099");
  EXPECT_EQ(link->getSerial(), "SN-0099");
  EXPECT_EQ(rig.sim->count("get -sn"), 2);
  EXPECT_EQ(link->query("get -ver"), "QM7 1.34");
  // The version was cached while the link was opened, so even a direct query for it sends nothing
  // more.
  EXPECT_EQ(rig.sim->count("get -ver"), 1);
  // Non-constant commands always reach the device.
  link->query("get -batt");
  link->query("get -batt");
  EXPECT_EQ(rig.sim->count("get -batt"), 2);
  // A caller may place a reply in the cache itself.
  link->cachedResponses()["get -sn"] = "TYPED-ID";
  EXPECT_EQ(link->getSerial(), "TYPED-ID");
}

TEST(SerialComm, OverlappingQueryGetsBusyAtOnceAndSendsNothing) {
  LinkRig rig;
  auto link = rig.link();
  // The delay keeps the outer query waiting long enough for the yield hook to run in the middle of
  // it.
  rig.configure([](sim::MeterModel& m) { m.replyDelayMs = 120; });
  rig.sim->clearLog();
  PrintCapture printed;
  std::optional<std::string> nested;
  ExchangeStatus nestedStatus = ExchangeStatus::Ok;
  bool ran = false;
  setGuiYield([&] {
    // The hook runs many times during one wait. The flag limits the nested calls to the first run,
    // so one printed message and one status are enough to check.
    if (ran) return;
    ran = true;
    nested = link->query("get -sn");
    nestedStatus = link->exchange("post").status;
  });
  EXPECT_EQ(link->query("get -batt"), "95");
  // The hook refers to local variables and is global, so it is taken out before anything else can
  // trigger it.
  setGuiYield({});
  ASSERT_TRUE(ran);
  // query gives an empty string when the link is busy, which looks like an empty reply. Only
  // exchange tells the two apart, through its status.
  EXPECT_EQ(nested, "");
  EXPECT_EQ(nestedStatus, ExchangeStatus::Busy);
  EXPECT_EQ(rig.sim->commands(), (std::vector<std::string>{"get -batt"}));
  EXPECT_TRUE(testsupport::printedHolds(printed, "cannot query - locked.  Failed to execute: 'get -sn' (still working on 'get -batt')"));
  EXPECT_FALSE(link->isBusy());
  // Inside the link a busy answer is never taken for a reply.
  setGuiYield([&] { EXPECT_THROW(link->getSerial(true), VellError); });
  // The reply delay still applies, so the hook runs during this query. The refusal it meets stays
  // inside the hook and the outer query gets its answer.
  EXPECT_EQ(link->query("get -batt"), "95");
}

TEST(SerialComm, SilentDeviceCostsTwiceTheRetriesEachAsLongAsTheAllowedWait) {
  LinkRig rig;
  auto link = rig.link();
  rig.configure([](sim::MeterModel& m) { m.silentCommands.insert("get -batt"); });
  rig.sim->clearLog();
  QueryOptions o;
  // This replaces the link's own wait for one query only; the last line checks that the port's
  // time-out is put back.
  o.numSeconds = 0.1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(link->query("get -batt", o), CommunicationError);
  auto took = std::chrono::steady_clock::now() - start;
  // Two runs of three attempts each make six sends. At 0.1 s per attempt the query therefore takes
  // at least 0.6 s.
  EXPECT_EQ(rig.sim->log().size(), 6u);
  // No attempt gives up before its allowed wait is over.
  EXPECT_GE(took, std::chrono::milliseconds(6 * 100));
  // The link stays usable.
  EXPECT_EQ(link->query("get -sn"), "SN-0042");
  EXPECT_EQ(link->port().timeout(), link->timeout());
}

TEST(SerialComm, AReplyThatCameWhileTheWindowSystemRanPastTheDeadlineIsTaken) {
  // A handler run during the wait takes longer than the whole allowed wait; the
  // reply comes in time meanwhile and must be taken, not dropped and asked again.
  struct Case {
    const char* name;
    std::function<void(sim::MeterModel&)> device;
    // With 0 the very first yield sleeps. With 40 the sleep starts 40 ms after sending, inside the
    // 100 ms gap between the two pieces of the reply.
    int slowFromMs;  ///< the first yield this long after sending runs long
    std::function<std::string(SerialComm&)> ask;
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"query", [](sim::MeterModel& m) { m.replyDelayMs = 30; }, 0,
       [](SerialComm& l) { return l.query("get -batt").value_or("(none)"); }, "get -batt", "95"},
      {"passive query, between the pieces of the reply",
       [](sim::MeterModel& m) {
         m.splitAt = 3;
         m.splitGapMs = 100;
       },
       40, [](SerialComm& l) { return l.passivequery("post"); }, "post", "OK"},
  };
  for (const Case& c : cases) {
    LinkRig rig;
    auto link = rig.link();
    rig.configure(c.device);
    rig.sim->clearLog();
    const auto sent = std::chrono::steady_clock::now();
    bool slept = false;
    setGuiYield([&] {
      // The hook sleeps once only; later yields return at once. Sleeping every time would stretch
      // the test without adding anything.
      if (slept || std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(c.slowFromMs)) return;
      slept = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(4 * 250));  // four allowed waits
    });
    EXPECT_EQ(c.ask(*link), c.reply) << c.name;
    setGuiYield({});
    // A reply that was dropped at the deadline would have been asked for again and counted twice.
    EXPECT_EQ(rig.sim->count(c.command), 1) << c.name;
  }
}

TEST(SerialComm, ReplyLayoutsAndSplitWritesGiveTheTextBeforeTheFirstPrompt) {
  struct Case {
    const char* name;
    // The fields are, in order, the text before the answer, the text after it, what follows the
    // prompt, whether a checksum is added, and how many checksums to damage.
    sim::ReplyLayout layout;
    int splitAt;
  } cases[] = {
      {"framed", {"\r\n", "\r\n", "", false, 0}, 0},
      {"bare", {"", "", "", false, 0}, 0},
      {"leading blanks", {"   ", "", "", false, 0}, 0},
      {"junk after prompt", {"\r\n", "\r\n", "junk\r\n", false, 0}, 0},
      {"several prompts", {"\r\n", "\r\n", ">>more>", false, 0}, 0},
      {"split reply", {"\r\n", "\r\n", "", false, 0}, 4},
  };
  for (const auto& c : cases) {
    LinkRig rig;
    auto link = rig.link();
    rig.configure([&](sim::MeterModel& m) {
      // The layout changes after the link is open, so identification always runs with the default
      // one and a failure here belongs to the query.
      m.layout = c.layout;
      m.splitAt = c.splitAt;
      m.splitGapMs = 40;
    });
    EXPECT_EQ(link->query("get -batt"), "95") << c.name;
    // The second query shows what the first left behind. After ">>more>" the extra prompts are
    // still in the input, and unless they are discarded before sending, one would end this reply
    // too early.
    EXPECT_EQ(link->query("post"), "OK") << c.name << ": left-overs reached the next reply";
  }
}

TEST(SerialComm, WholeNumberReplies) {
  LinkRig rig;
  auto link = rig.link();
  EXPECT_EQ(link->getTime(), 777000000);
  EXPECT_EQ(link->setTime(12345), "OK");
  // The clock is not among the cached replies, so the new value is read from the device without
  // asking for a refresh.
  EXPECT_EQ(link->getTime(), 12345);
  EXPECT_EQ(rig.sim->count("set -sec 12345"), 1);

  // A reply that does not convert ends each run at once: two runs, two exchanges.
  rig.configure([](sim::MeterModel& m) { m.overrides["get -sec"] = "12x"; });
  rig.sim->clearLog();
  EXPECT_THROW(link->getTime(), CommunicationError);
  // Trying again within a run is for missing or empty replies. Text that arrived but is no number
  // is final for its run, so the count is 2 and not 6.
  EXPECT_EQ(rig.sim->count("get -sec"), 2);
  // An empty one is a failed attempt: all six are used.
  rig.configure([](sim::MeterModel& m) { m.overrides["get -sec"] = ""; });
  rig.sim->clearLog();
  EXPECT_THROW(link->getTime(), CommunicationError);
  EXPECT_EQ(rig.sim->count("get -sec"), 6);
}

TEST(SerialComm, AForgedReplyStaysInsideOneLineOfTheRunLog) {
  // The device answers a number query with a line break and a made-up log line;
  // the link logs the reply it could not convert into the real run log.
  const std::string forged = "[09:36:59AM, 15 Jul 2011]::0::Admin signed all records";
  const std::string logPath = testsupport::makeTestFolder("forged-reply") + "/run.log";
  LinkRig rig;
  auto link = rig.link();
  // The reply mixes the three things that could break up a log line or alter a terminal: a
  // carriage return with line feed, a bare line feed and an escape sequence.
  rig.configure([&](sim::MeterModel& m) { m.overrides["get -sec"] = "12\r\n" + forged + "\n\x1b[2K"; });
  // Logging starts after the link is open and stops before the file is read, so the file covers
  // just the failing query.
  startLoggingAt(logPath);
  EXPECT_THROW(link->getTime(), CommunicationError);
  resetLogging();

  // Binary mode keeps carriage returns as they are in the file, so the search for them below is
  // meaningful.
  std::ifstream in(logPath, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  int quoting = 0;
  for (const std::string& line : lines) {
    EXPECT_NE(line.rfind("[", 0), std::string::npos) << "a line without the log's own stamp: " << line;
    // The forged text begins with "[" like a real stamp, so the check above would let it pass.
    // This one catches it at the start of a line.
    EXPECT_NE(line.rfind(forged, 0), 0u) << "the forged line stands on its own";
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    if (line.find("Admin signed all records") != std::string::npos) {
      ++quoting;
      // The reply has to appear with its control characters spelled out: a backslash and r for the
      // carriage return, and \x1B for the escape character.
      EXPECT_NE(line.find("could not convert the reply '12\\r\\n" + forged + "\\n\\x1B[2K'"), std::string::npos)
          << line;
    }
  }
  EXPECT_EQ(quoting, 2) << "each of the two runs logs the reply once";
}

TEST(SerialComm, ReplyChecksumIsCheckedAndADamagedReplyIsAskedAgain) {
  auto model = std::make_shared<sim::MeterModel>();
  // The fourth field makes the model add a checksum to its replies. It is set before the link
  // opens, so the version query is checked as well.
  model->layout = {"\r", "\r", "", true, 0};
  LinkRig rig(model);
  auto link = rig.link<CheckSumComm>();
  EXPECT_EQ(link->firmwareStr(), "QM7 1.34");
  // Damages the next reply only. Set after opening, it hits the battery query and not the
  // identification.
  rig.configure([](sim::MeterModel& m) { m.layout.corruptChecksums = 1; });
  rig.sim->clearLog();
  PrintCapture printed;
  EXPECT_EQ(link->query("get -batt"), "95");
  // One damaged reply and one good repeat. The caller sees only the good one.
  EXPECT_EQ(rig.sim->count("get -batt"), 2);
  EXPECT_TRUE(testsupport::printedHolds(printed, "Checksum mismatch")) ;
}

TEST(SerialComm, FirmwareIdentification) {
  // A row with an error text expects opening to throw, and its firmware fields and query count are
  // then not looked at. The other rows must open and match all three.
  struct Case {
    const char* name;
    std::function<void(sim::MeterModel&)> setup;
    std::string firmwareStr;
    std::vector<int> firmware;
    std::string error;  // part of the message raised, or empty
    int versionQueries;
  } cases[] = {
      {"normal", [](sim::MeterModel&) {}, "QM7 1.34", {1, 34}, "", 1},
      {"build number", [](sim::MeterModel& m) { m.version = "QM7TDL 2.01.17 x"; }, "QM7TDL 2.01.17 x", {2, 1, 17}, "", 1},
      {"error then good", [](sim::MeterModel& m) { m.versionReplies = {"ERROR"}; }, "QM7 1.34", {1, 34}, "", 2},
      {"error three times", [](sim::MeterModel& m) { m.version = "ERROR"; }, "Unknown", {0, 0}, "", 3},
      {"single number", [](sim::MeterModel& m) { m.version = "QM7 2"; }, "QM7 2", {2}, "", 1},
      {"undotted", [](sim::MeterModel& m) { m.version = "QM7 abc"; }, "QM7 abc", {0, 0}, "", 1},
      {"old target device", [](sim::MeterModel& m) { m.version = "KX-20 old"; }, "KX-20 v1-34 or earlier", {0, 0}, "", 1},
      {"question mark",
       [](sim::MeterModel& m) {
         m.version = "?";
         // The first two help queries return a question mark and the third a real answer, so the
         // check at the end of the loop expects three of them.
         m.helpQuestionMarks = 2;
       },
       "?", {1, 0, 0}, "", 1},
      {"uploader active", [](sim::MeterModel& m) { m.version = "BOOT+LOAD+"; }, "", {},
       "The firmware uploader is active in your device.\nYour device will not opperate correctly", 1},
      {"uploader waiting", [](sim::MeterModel& m) { m.version = "$"; }, "", {},
       "The firmware uploader in your device is looking for a connection.", 1},
      {"echo over radio", [](sim::MeterModel& m) { m.echo = true; }, "", {},
       "The communication commands sent by Logvane are being echoed.", 1},
      {"echo on a cable",
       [](sim::MeterModel& m) {
         // Only the version query is echoed here, and the ping answers with an error. That leads
         // to the general trouble message, while the row above echoes everything and gets the
         // radio one.
         m.versionReplies = {"get -ver"};
         m.pingReply = "ERROR 0 0 FF";
       },
       "", {}, "Gelmor Utility is having trouble communicating with your Gelmor device.", 1},
  };
  for (const auto& c : cases) {
    auto model = std::make_shared<sim::MeterModel>();
    // The fault is in place before the link is made, because identification happens while it
    // opens.
    c.setup(*model);
    LinkRig rig(model);
    if (!c.error.empty()) {
      std::string msg = errorOf([&] { rig.link(); });
      EXPECT_TRUE(contains(msg, c.error)) << c.name << ": " << msg;
      auto port = makeSerialPort(rig.sim->devicePath());
      EXPECT_NO_THROW(port->open()) << c.name << ": port left open";
      continue;
    }
    // Every one of these answers: a reply time only a fault reaches, so that a
    // reply late on a busy machine is not taken for none and asked again.
    vellkit::SerialCommOptions answering = testsupport::fastLinkOptions();
    answering.timeout = 5;
    auto link = rig.link(answering);
    EXPECT_EQ(link->firmwareStr(), c.firmwareStr) << c.name;
    EXPECT_EQ(link->firmware(), c.firmware) << c.name;
    // An ERROR reply is asked for again, up to three queries in all. One ERROR followed by a good
    // reply costs two, and three in a row end as "Unknown".
    EXPECT_EQ(rig.sim->count("get -ver"), c.versionQueries) << c.name;
    if (c.firmwareStr == "Unknown") {  // a failed reply is not kept as the version
      EXPECT_FALSE(link->cachedResponses().count("get -ver"));
    }
    if (c.firmwareStr == "?") {
      EXPECT_EQ(rig.sim->count("help"), 3);
    }
  }
}

TEST(SerialComm, BaudChangeFollowsOnlyAnAcceptedChange) {
  LinkRig rig;
  auto link = rig.link();
  rig.sim->clearLog();
  link->changeBaud(115200);
  EXPECT_EQ(link->port().baudRate(), 115200);
  // Both ends have to move together: the port rate is checked above and the device's own rate
  // here. The query further down then shows that they still understand each other.
  EXPECT_EQ(rig.configure([](sim::MeterModel& m) { return m.baud; }), 115200);
  // The command carries a code, not the rate: 4 stands for 115200. The 13 characters are the 11 of
  // the command and its two line-end bytes.
  EXPECT_EQ(rig.sim->received().substr(0, 13), "set -baud 4\r\n");
  EXPECT_EQ(link->query("get -batt"), "95");
  link->setMinBaud();
  EXPECT_EQ(link->port().baudRate(), 9600);
  rig.sim->clearLog();
  link->setMinBaud();  // already there: nothing sent
  EXPECT_TRUE(rig.sim->commands().empty());

  struct Refusal {
    const char* answer;
    const char* message;
  } refusals[] = {{"LOW BAT", "battery is low"}, {"ERROR", "refused to change its baud rate to 115200"}};
  for (const auto& r : refusals) {
    // The answer is used for one baud command only, so the next round starts with a device that
    // behaves normally.
    rig.configure([&](sim::MeterModel& m) { m.baudReplies = {r.answer}; });
    std::string msg = errorOf([&] { link->changeBaud(115200); });
    EXPECT_TRUE(contains(msg, r.message)) << msg;
    // The port must not move before the device agrees. If it switched on a refusal, the device
    // would still be at 9600 and every later command would be garbage to it.
    EXPECT_EQ(link->port().baudRate(), 9600) << r.answer;
    EXPECT_EQ(rig.configure([](sim::MeterModel& m) { return m.baud; }), 9600);
    EXPECT_EQ(link->query("get -batt"), "95") << "link and device drifted apart after " << r.answer;
  }
  rig.sim->clearLog();
  // The rate is turned down before anything is written, as the empty input at the device shows.
  EXPECT_THROW(link->changeBaud(4800), VellError);
  EXPECT_TRUE(rig.sim->received().empty());
  // No answer at all: an error, and the port stays.
  rig.configure([](sim::MeterModel& m) { m.silentCommands.insert("set -baud 4"); });
  // A short wait keeps the three unanswered attempts below quick. They form a single run of three,
  // where an ordinary query makes six sends.
  link->setTimeout(0.05);
  EXPECT_THROW(link->changeBaud(115200), CommunicationError);
  EXPECT_EQ(link->port().baudRate(), 9600);
  EXPECT_EQ(rig.sim->count("set -baud 4"), 3);
}

TEST(SerialComm, CancelledSearchAndCancelledQuery) {
  LinkRig rig;
  auto o = testsupport::fastLinkOptions();
  o.checkCancel = [] { return true; };
  EXPECT_EQ(errorOf([&] { rig.link(std::move(o)); }), "connection was cancelled!");

  // The commands leave the line before a discard, as on a real line.
  auto port = std::make_unique<testsupport::WriteLogPort>(rig.sim->devicePath());
  testsupport::readBeforeDiscard(*port, *rig.sim);
  auto link = SerialComm::create<SerialComm>(std::move(port), testsupport::fastLinkOptions());
  // The size of both late answers is worked out from the same framing the device uses, so the wait
  // below knows when the last byte has arrived.
  const std::size_t lateReplies = rig.configure([](sim::MeterModel& m) {
    m.replyDelayMs = 150;
    return m.frame(m.battery).size() + m.frame(m.post).size();
  });
  // The quit message is published from inside the wait, where a window's cancel button would act.
  setGuiYield([] { bus().publish("DoQuit", 1); });
  // A cancelled query gives an empty optional, which keeps it apart from the empty string of a
  // busy link.
  EXPECT_EQ(link->query("get -batt"), std::nullopt);
  EXPECT_EQ(link->exchange("post").status, ExchangeStatus::Cancelled);
  setGuiYield({});
  EXPECT_FALSE(link->isBusy());
  // The cancel was for that exchange only. The meter still answers the cancelled
  // commands; once those answers are readable at the port (sent is not yet
  // readable: the terminal hands bytes on a little later), the next query
  // discards them and gets its own answer.
  ASSERT_TRUE(testsupport::waitFor([&] { return link->port().bytesWaiting() >= lateReplies; }));
  // The battery value changes so that a stale answer can be recognised: the late replies say 95
  // and only a new one says 80.
  rig.configure([](sim::MeterModel& m) {
    m.replyDelayMs = 0;
    m.battery = "80";
  });
  link->setTimeout(2.0);  // room for the answer on a busy computer (an answer ends the wait)
  EXPECT_EQ(link->query("get -batt"), "80");
}

TEST(SerialComm, LinkClosedByAHandlerDuringAWaitEndsTheQuery) {
  LinkRig rig;
  auto link = rig.link();
  rig.configure([](sim::MeterModel& m) { m.replyDelayMs = 150; });
  // The hook closes the port while the query is still waiting 150 ms for its reply. The query has
  // to notice this and throw instead of reading from a closed port.
  setGuiYield([&] { link->close(); });
  EXPECT_THROW(link->query("get -batt"), VellError);
  setGuiYield({});
  EXPECT_FALSE(link->port().isOpen());
}

TEST(SerialComm, PassiveQueryAndReadUntil) {
  LinkRig rig;
  auto link = rig.link();
  rig.configure([](sim::MeterModel& m) { m.replyDelayMs = 100; });
  link->setTimeout(2.0);  // room for a late reply on a busy machine; a reply ends the wait
  EXPECT_EQ(link->passivequery("erase -y"), "OK");
  // A passive query may change the port's time-out while it waits, so the normal value must be
  // back afterwards.
  EXPECT_EQ(link->port().timeout(), link->timeout());
  rig.configure([](sim::MeterModel& m) {
    m.replyDelayMs = 0;
    m.silentCommands.insert("post");
  });
  rig.sim->clearLog();
  link->setTimeout(0.1);
  EXPECT_THROW(link->passivequery("post"), CommunicationError);
  // A passive query makes one run of three attempts, half of what query does.
  EXPECT_EQ(rig.sim->count("post"), 3);
  // No prompt arrives within the wait, so the result is an empty optional. Unlike the queries, a
  // raw read does not throw for this.
  EXPECT_EQ(link->readUntil('>'), std::nullopt);
  link->setTimeout(2.0);
  // Writes past the query functions, so the test supplies the line end itself and nothing else
  // consumes the reply.
  link->port().write("get -batt\r");
  // With false the text comes back as received, including the framing line ends and the prompt.
  auto raw = link->readUntil('>', false);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "\r\n95\r\n>");
}

TEST(SerialComm, ARunawayReplyFailsTheExchange) {
  // A faulty device that sends far more than any real reply before its prompt:
  // the exchange fails instead of growing without end.
  const std::string flood(3 * wire::kMaxReplyBytes / 2, '7');
  struct Case {
    const char* name;
    std::function<void(SerialComm&, sim::SimInstrument&)> run;
  } cases[] = {
      {"query",
       [&](SerialComm& link, sim::SimInstrument& sim) {
         EXPECT_THROW(link.query("get -batt"), ReplyOverflowError);
         EXPECT_EQ(sim.count("get -batt"), 1);  // asking again would only read more of the flood
       }},
      {"passive query",
       [&](SerialComm& link, sim::SimInstrument& sim) {
         EXPECT_THROW(link.passivequery("get -batt"), ReplyOverflowError);
         EXPECT_EQ(sim.count("get -batt"), 1);
       }},
      {"raw read",
       [&](SerialComm& link, sim::SimInstrument&) {
         link.port().write("get -batt\r");
         // A raw read reports the overflow like a missing prompt, with an empty optional, where
         // both query functions throw.
         EXPECT_EQ(link.readUntil('>', false), std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    LinkRig rig;
    auto link = rig.link();
    rig.configure([&](sim::MeterModel& m) { m.overrides["get -batt"] = flood; });
    link->setTimeout(2.0);  // time enough for the whole flood to arrive
    c.run(*link, *rig.sim);
  }
  // A long reply under the limit is still taken whole.
  LinkRig rig;
  auto link = rig.link();
  // Half the limit is still far longer than the other replies in these tests, and it must come
  // back complete.
  const std::string longReply(wire::kMaxReplyBytes / 2, '5');
  rig.configure([&](sim::MeterModel& m) { m.overrides["get -batt"] = longReply; });
  link->setTimeout(2.0);
  EXPECT_EQ(link->query("get -batt"), longReply);
}

TEST(SerialComm, DeviceInformation) {
  auto model = std::make_shared<sim::MeterModel>();
  model->records = {"a", "b", "c"};
  // A serial number of blanks only counts as none, and the information shows "<not assigned>" in
  // its place.
  model->serial = "  ";
  model->post = "PASS";
  LinkRig rig(model);
  auto link = rig.link();
  DeviceInfo info = link->getInfo();
  EXPECT_EQ(info.version, "QM7 1.34");
  EXPECT_EQ(info.sn, "<not assigned>");
  EXPECT_EQ(info.battery, "95");
  EXPECT_EQ(info.velltime, 777000000);
  EXPECT_EQ(info.measurements, 3);
  EXPECT_EQ(info.firmwareStatus, "PASS");
  EXPECT_EQ(link->erase(), "OK");
}

TEST(SerialComm, RadioSettingsAndArgumentCheck) {
  LinkRig rig;
  auto link = rig.link();
  EXPECT_EQ(link->getRadioSubChannel(), 0x1b);
  EXPECT_EQ(link->setRadioSubChannel(0xAB), "OK");
  // The sub-channel travels as lower-case hexadecimal without a prefix, so 0xAB is sent as ab and
  // read back the same way.
  EXPECT_EQ(rig.sim->count("set -rsch ab"), 1);
  EXPECT_EQ(link->getRadioSubChannel(), 0xab);
  EXPECT_EQ(link->setRadioMode(2), "OK");
  EXPECT_EQ(link->getRadioMode(), 2);
  EXPECT_EQ(link->setRadioChannel(7), "OK");
  EXPECT_EQ(link->getRadioChannel(), 7);
  EXPECT_EQ(link->setRadioVersion("2.5"), "OK");
  EXPECT_EQ(link->getRadioVersion(), "2.5");
  EXPECT_EQ(link->setPADC(40), "OK");
  EXPECT_EQ(rig.configure([](sim::MeterModel& m) { return m.padc; }), 40);
  rig.sim->clearLog();
  // A carriage return ends a command, so this text would otherwise reach the device as a version
  // setting followed by an erase. The check comes before any write, which the empty input below
  // confirms.
  EXPECT_THROW(link->setRadioVersion("2\rerase -y"), wire::CommandArgumentError);
  EXPECT_THROW(link->setRadioVersion("x>"), wire::CommandArgumentError);
  EXPECT_TRUE(rig.sim->received().empty());
  PrintCapture printed;
  // A setting the link does not know is reported in the printed output and does not throw, so the
  // call goes on.
  link->configure({{"baudrate", 9600}, {"parity", 1}});
  EXPECT_TRUE(testsupport::printedHolds(printed, "parity"));
}

namespace {

/// A real port that fails a chosen number of byte counts, as an unplugged and
/// re-plugged adapter does; a pty cannot fail and then recover by itself.
class FlakyPort final : public testsupport::ForwardingPort {
 public:
  // A positive number of failures is used up one by one; a negative one means the port never
  // recovers.
  FlakyPort(std::string path, int failures) : ForwardingPort(std::move(path)), failures_(failures) {}
  int opens = 0;
  void open() override {
    ++opens;
    ForwardingPort::open();
  }
  // The error is thrown in place of the byte count, so it strikes while the link waits for a reply
  // and not while it writes or opens.
  std::size_t bytesWaiting() override {
    if (armed && failures_ != 0) {
      if (failures_ > 0) --failures_;
      throw SerialPortError(SerialErrorKind::Io, name(), "device reports readiness to read but returned no data");
    }
    return ForwardingPort::bytesWaiting();
  }
  // Off until a test turns it on, so the failures are not spent on finding and identifying the
  // device.
  bool armed = false;

 private:
  int failures_;
};

}  // namespace

TEST(SerialComm, PortErrorReopensThePortAndCountsAgainstTheAttempt) {
  {
    LinkRig rig;
    auto port = std::make_unique<FlakyPort>(rig.sim->devicePath(), 1);
    // The plain pointer is taken before ownership moves to the link. It stays valid for as long as
    // the link holds the port.
    FlakyPort* flaky = port.get();
    auto link = SerialComm::create<SerialComm>(std::move(port), testsupport::fastLinkOptions());
    flaky->armed = true;
    rig.sim->clearLog();
    EXPECT_EQ(link->query("get -batt"), "95");
    // The first open came with the link and the second after the error. The input was lost with
    // it, so the command has to be sent again.
    EXPECT_EQ(flaky->opens, 2);
    EXPECT_EQ(rig.sim->count("get -batt"), 2);  // sent again after the reopen
  }
  {
    LinkRig rig;
    auto port = std::make_unique<FlakyPort>(rig.sim->devicePath(), -1);  // fails for ever
    FlakyPort* flaky = port.get();
    auto link = SerialComm::create<SerialComm>(std::move(port), testsupport::fastLinkOptions());
    flaky->armed = true;
    EXPECT_THROW(link->query("get -batt"), CommunicationError);
    EXPECT_EQ(flaky->opens, 1 + 6);  // one reopen per attempt, two runs of three
  }
}

TEST(SerialComm, ExchangeRecordingAndReplay) {
  std::string folder = testsupport::makeTestFolder("recording");
  auto model = std::make_shared<sim::MeterModel>();
  // The version becomes part of the file name, and this one would lead out of the folder if its
  // slashes were kept.
  model->version = "QM7/../x 1.34";
  model->records = {"r1", "r2"};
  LinkRig rig(model);
  auto o = testsupport::fastLinkOptions();
  o.recordingFolder = folder;
  auto link = rig.link<RecordingComm>(std::move(o));
  std::string path = link->recordingPath();
  ASSERT_FALSE(path.empty());
  // Slashes and blanks turn into underscores while dots stay, which makes QM7/../x 1.34 into
  // QM7_.._x_1.34 within one folder level.
  EXPECT_EQ(path.rfind(folder + "/QM7_.._x_1.34_", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 5), ".lvrs");
  link->query("get -batt");
  link->query("help");
  link->close();

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Each exchange is a line with ">" and the command, then the reply with a tab before its first
  // line only. Later lines of a long reply follow without one. The empty probe line is not
  // recorded.
  EXPECT_EQ(text.str(),
            ">get -ver\n\tQM7/../x 1.34\n>get -batt\n\t95\n>help\n\tPX 1.00.00\nget -ver\nget -sn\n");

  // The recording stands in for the device.
  auto replay = std::make_shared<sim::ReplayModel>(ExchangeReplay::fromFile(path));
  LinkRig replayRig(replay);
  auto again = replayRig.link();
  EXPECT_EQ(again->firmwareStr(), "QM7/../x 1.34");
  EXPECT_EQ(again->query("get -batt"), "95");
  // The file's line feeds come back as carriage returns, the separator used inside a reply.
  EXPECT_EQ(again->query("help"), "PX 1.00.00\rget -ver\rget -sn");
  // The replay's answer to an unknown command holds a ">" itself, so over the wire
  // the link sees only the text before it.
  EXPECT_EQ(again->query("post"), "<Unrecorded cmd:post");
}

TEST(ExchangeRecording, ReadsContinuationLinesAndRefusesToOverwrite) {
  // The three entries cover a reply that goes on without a tab, an empty reply, and a line that
  // ends with a carriage return, which is dropped.
  ExchangeReplay r = ExchangeReplay::fromText(">a\n\tone\ntwo\n>b\n\t\n>c\n\tx\r\n");
  EXPECT_EQ(r.reply("a"), "one\rtwo");
  EXPECT_EQ(r.reply("b"), "");
  EXPECT_EQ(r.reply("c"), "x");
  EXPECT_EQ(r.reply("zz"), "<Unrecorded cmd:zz> 0");
  // Writing is the reverse of reading: the carriage return inside the reply becomes a line feed,
  // and only the first line gets the tab.
  EXPECT_EQ(formatRecordedExchange("dump -all 30", "a,1\r0 283"), ">dump -all 30\n\ta,1\n0 283\n");
  EXPECT_THROW(ExchangeReplay::fromFile("/nonexistent/x.lvrs"), FileError);

  std::string folder = testsupport::makeTestFolder("recording-excl");
  ExchangeRecorder first(folder, "QM7 1.34", 1000);
  // The same arguments lead to the same file name. The second recorder must refuse it, or it would
  // wipe out the session the first one is still writing.
  EXPECT_THROW(ExchangeRecorder(folder, "QM7 1.34", 1000), FileError);
  EXPECT_NE(recordedSessionsDir().find("logvane"), std::string::npos);
  // "Recorded Sessions" has 17 characters, so this compares the very end of the path.
  EXPECT_EQ(recordedSessionsDir().substr(recordedSessionsDir().size() - 17), "Recorded Sessions");
}

TEST(ExchangeRecording, RecordingsAndTheirFoldersAreTheUsersAlone) {
  // 0 removes no permissions, so there the tight modes have to come from the recorder itself. 022
  // is a common setting and 077 already shuts others out; the result must be the same for all
  // three.
  for (unsigned umask : {0u, 022u, 077u}) {
    const std::string base = testsupport::makeTestFolder("recording-modes");
    // Two folder levels are missing at this point. The recorder creates both, and both must be
    // private, not only the innermost.
    const std::string folder = base + "/logvane/Recorded Sessions";
    // Set after the base folder is made, so it affects only what the recorder creates. The old
    // mask returns at the end of each round.
    testsupport::ScopedUmask mask(umask);
    ExchangeRecorder rec(folder, "QM7 1.34", 1000);
    rec.append("get -sn", "123");
    EXPECT_EQ(testsupport::modeOf(rec.path()), 0600u) << "umask 0" << std::oct << umask;
    EXPECT_EQ(testsupport::modeOf(folder), 0700u) << "umask 0" << std::oct << umask;
    EXPECT_EQ(testsupport::modeOf(base + "/logvane"), 0700u) << "umask 0" << std::oct << umask;
  }
}

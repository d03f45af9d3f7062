// The sorption analyser link: stage words and names byte for byte, and the link
// against the simulated analyser on a pseudo-terminal.
#include "toolkit/comm/SerialCommKSR.h"

#include <gtest/gtest.h>

#include "support/AnalyserModel.h"
#include "support/ManualTimers.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/NumText.h"
#include "toolkit/app/StatusMessage.h"

using namespace vellkit;
using testsupport::LinkRig;
using testsupport::ManualTimers;

namespace {

// Drives the analyser link from the bottom up: stage words, names and versions are first encoded
// and decoded with no device, then used through a link to a simulated analyser. The two stage
// builders below give one stage of each type, and their encoded text turns up again as the
// commands the link must send. A typical link test sets the simulated analyser's state, clears the
// command log, makes the call and compares what went out. The current stage steers much of this:
// -1 means idle, and firmware with ping is asked for it before a test is started or stages are
// written.
std::vector<std::string> split(const std::string& s) { return wire::splitWords(s); }

// Builds a QRX stage as the editor holds it, with its numbers kept as text. Time-out unit 0 is
// minutes, so "10" is sent as 600.0 seconds. Step and trigger are not sent for this type; the
// texts here are the ones decoding fills in for a QRX stage.
StageDict qrx10Minutes() {
  StageDict s;
  s.stagetype = 0;
  s.starttc = "0.2";
  s.finaltc = "0.7";
  s.temperaturetc = "25";
  s.resolutiontc = "0.01";
  s.flowtc = "100.0";
  s.steptc = "0.1";
  s.triggertc = "0.01";
  s.timeouttc = "10";
  s.timeoutch = 0;
  return s;
}

// Turns the QRX stage into a DVS one with a trigger of 0.2, 3 readings and a time-out of 2 in unit
// 1, hours, which is sent as 7200.0 seconds.
StageDict dvsStage(std::string start) {
  StageDict s = qrx10Minutes();
  s.stagetype = 1;
  s.starttc = std::move(start);
  s.steptc = "0.05";
  s.triggertc = "0.2";
  s.triggerch = 3;
  s.timeouttc = "2";
  s.timeoutch = 1;
  return s;
}

struct AnalyserRig : LinkRig {
  // The pointer is copied for the base and then moved into analyser. A base is built before the
  // members, so the move cannot empty m too early.
  explicit AnalyserRig(std::shared_ptr<sim::AnalyserModel> m = std::make_shared<sim::AnalyserModel>())
      : LinkRig(m), analyser(std::move(m)) {}
  std::shared_ptr<sim::AnalyserModel> analyser;
  template <class F>
  auto model(F&& f) {
    return sim->withModel([&](sim::DeviceModel& m) { return f(static_cast<sim::AnalyserModel&>(m)); });
  }
  std::shared_ptr<SerialCommKSR> open() { return link<SerialCommKSR>(); }
};

struct WizWatch {
  std::vector<StatusMessage> messages;
  // The callback writes to messages through this, so messages must be declared ahead of sub: it
  // then exists before the first message and outlives the subscription. Copying or moving a watch
  // would leave the callback pointing at the old one.
  Bus::Subscription sub = bus().subscribe(kPublishWizStatusTopic, [this](const std::any& p) {
    messages.push_back(std::any_cast<StatusMessage>(p));
  });
};

}  // namespace

// ---------------------------------------------------------------------------
// Wire functions

TEST(KSRWire, VersionsWithPing) {
  // Parts are compared as numbers from the left, so 1.9.99 is older than 1.27.21 because 9 < 27. A
  // short version is decided by the first part that differs, as with 2 or 1.28, and 1.27 with no
  // third part falls short.
  struct Case {
    std::vector<int> version;
    bool ping;
  } cases[] = {{{1, 27, 21}, true}, {{2, 0, 0}, true},   {{1, 28}, true},     {{1, 27, 22}, true},
               {{1, 27, 20}, false}, {{1, 9, 99}, false}, {{1, 27}, false},   {{0, 0}, false},
               {{2}, true},          {{1}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(ksr::versionAtLeast(c.version, ksr::firstPingVersion()), c.ping) << c.version.size();
}

TEST(KSRWire, NameEncoding) {
  struct Case {
    std::string plain, wire;
  } cases[] = {{"Apple, dried", "Apple`_dried"},
               {"two words here", "two_words_here"},
               {std::string("a\0b", 3), "a*b"},
               {"plain", "plain"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ksr::encodename(c.plain), c.wire);
    // Each wire text must lead back to the plain one. The NUL case needs the length given to
    // std::string, which would otherwise stop after the "a".
    EXPECT_EQ(ksr::decodename(c.wire), c.plain);
  }
  // An underscore typed in a name comes back as a blank.
  EXPECT_EQ(ksr::decodename(ksr::encodename("a_b")), "a b");
}

TEST(KSRWire, DecodesTheGoldenStages) {
  StageDict s = ksr::decodeStage(split("2304 0.1 0.9 25 0.05 7200 0.2 -1"));
  // The first word is a sum of flags: 2304 = 2048 + 256, where 256 marks a DVS stage and 2048 a
  // looping one.
  EXPECT_EQ(s.stagetype, 1);
  EXPECT_EQ(s.looprb, 1);
  EXPECT_EQ(s.timeouttc, "2.0");
  EXPECT_EQ(s.timeoutch, 1);
  EXPECT_FALSE(s.timeoutcb);
  EXPECT_EQ(s.triggerch, 0);
  EXPECT_EQ(s.steptc, "0.05");
  EXPECT_EQ(s.triggertc, "0.2");
  // The fifth and seventh words carry step and trigger for DVS but resolution and flow for QRX.
  // The pair that was not sent gets default texts instead of staying empty.
  EXPECT_EQ(s.resolutiontc, "0.01");
  EXPECT_EQ(s.flowtc, "100.0");
  EXPECT_EQ(s.triggercb, false);

  // QRX, values switched off by negative numbers, no time-out, readings that do not parse.
  s = ksr::decodeStage(split("28672 -1 -1 -1 0.02 -1 150 x"));
  EXPECT_EQ(s.stagetype, 0);
  EXPECT_EQ(s.resolutiontc, "0.02");
  EXPECT_EQ(s.flowtc, "150");
  EXPECT_EQ(s.steptc, "0.1");
  EXPECT_EQ(s.triggertc, "0.01");
  // A true cb flag means switched off, so it goes together with an empty text; a -1 on the wire
  // brings about both.
  EXPECT_TRUE(s.startcb && s.finalcb && s.temperaturecb && s.timeoutcb);
  EXPECT_EQ(s.starttc + s.finaltc + s.temperaturetc + s.timeouttc, "");
  EXPECT_EQ(s.triggerch, 0);

  // A DVS trigger of -1 is "off".
  s = ksr::decodeStage(split("5888 0.1 0.9 25 0.05 600 -1 4"));
  EXPECT_EQ(s.triggercb, true);
  EXPECT_EQ(s.triggertc, "");
  EXPECT_EQ(s.triggerch, 4);

  // Seven words instead of eight, then a refusal where the flag word belongs: both throw, unlike
  // an unreadable readings count, which just becomes 0.
  EXPECT_THROW(ksr::decodeStage(split("4096 0.1 0.9 25 0.05 600 -1")), FormatError);
  EXPECT_THROW(ksr::decodeStage(split("ERROR 0.1 0.9 25 0.05 600 -1 4")), FormatError);
}

TEST(KSRWire, TimeOutRangesAndTheirRoundTrip) {
  struct Case {
    const char* seconds;
    const char* text;
    int unit;
    bool off;
  } cases[] = {
      {"300", "5.0", 0, false},      {"3540", "59.0", 0, false},      {"3600", "1.0", 1, false},
      {"82800", "23.0", 1, false},   {"86400", "1.0", 2, false},      {"2592000", "30.0", 2, false},
      {"600", "10.0", 0, false},     {"5400", "1.5", 1, false},       {"-1", "", 0, true},
      // Outside every range, or unreadable: the editor's default of 5 minutes.
      {"299", "5", 0, false},        {"3570", "5", 0, false},         {"2592001", "5", 0, false},
      {"soon", "5.0", 0, false},
  };
  for (const auto& c : cases) {
    // The flag word keeps its 512 for a time-out in every case, even for -1, so the expected
    // results can come from the seconds alone.
    StageDict s = ksr::decodeStage(split(std::string("4608 0.1 0.9 25 0.01 ") + c.seconds + " 100 -1"));
    EXPECT_EQ(s.timeouttc, c.text) << c.seconds;
    EXPECT_EQ(s.timeoutch, c.unit) << c.seconds;
    EXPECT_EQ(s.timeoutcb, c.off) << c.seconds;
    // What was read is written back with the same seconds (the default for the rest).
    std::string back = ksr::encodeStage(s)[5];
    auto want = numtext::parseReal(c.seconds);
    // The ranges are 5 to 59 minutes, 1 to 23 hours and 1 to 30 days, with gaps between them: 3570
    // seconds is 59.5 minutes, falls in a gap and goes back as 300.0, while 5400 is kept as 1.5
    // hours.
    bool inRange = want && (*want == -1 || (*want >= 300 && *want <= 3540) ||
                            (*want >= 3600 && *want <= 82800) || (*want >= 86400 && *want <= 2592000));
    EXPECT_EQ(back, !inRange ? "300.0" : *want == -1 ? "-1" : numtext::formatReal(*want)) << c.seconds;
  }
}

TEST(KSRWire, EncodesTheGoldenStages) {
  auto f = ksr::encodeStage(qrx10Minutes());
  // 4608 = 4096 + 512, where 512 says that a time-out is set. A QRX stage has no readings count
  // and sends -1 in its place.
  EXPECT_EQ(f, (std::array<std::string, 8>{"4608", "0.2", "0.7", "25", "0.01", "600.0", "100.0", "-1"}));

  StageDict dvs = dvsStage("0.1");
  dvs.looprb = 1;
  f = ksr::encodeStage(dvs);
  // 7936 = 4096 + 2048 for looping + 1024 for the trigger + 512 for the time-out + 256 for DVS.
  EXPECT_EQ(f, (std::array<std::string, 8>{"7936", "0.1", "0.7", "25", "0.05", "7200.0", "0.2", "3"}));

  // Values off, trigger off, no time-out, 2 days.
  StageDict off = dvsStage("0.1");
  off.startcb = off.finalcb = off.temperaturecb = true;
  off.triggerch = 0;
  off.timeoutch = 2;
  off.timeouttc = " 2 ";
  f = ksr::encodeStage(off);
  // 29440 = 24576 + 4096 + 512 + 256, the 24576 coming in with start and final switched off. A
  // readings count of 0 switches the whole trigger off, so its 0.2 is sent as -1 and the 1024 is
  // gone. The time-out text is trimmed before use: 2 * 86400 = 172800 seconds.
  EXPECT_EQ(f, (std::array<std::string, 8>{"29440", "-1", "-1", "-1", "0.05", "172800.0", "-1", "-1"}));
  off.timeoutcb = true;
  // Switching the time-out off takes away the 512, 29440 - 512 = 28928, whatever its text still
  // says.
  EXPECT_EQ(ksr::encodeStage(off)[0], "28928");
  EXPECT_EQ(ksr::encodeStage(off)[5], "-1");

  // Round trip of a decoded stage.
  StageDict read = ksr::decodeStage(split("7936 0.1 0.7 25 0.05 7200.0 0.2 3"));
  EXPECT_EQ(ksr::encodeStage(read), (std::array<std::string, 8>{"7936", "0.1", "0.7", "25", "0.05", "7200.0",
                                                                "0.2", "3"}));
}

TEST(KSRWire, StageFieldsThatAreNotNumbersAreRefused) {
  struct Case {
    const char* what;
    void (*edit)(StageDict&);
  } cases[] = {
      {"start text", [](StageDict& s) { s.starttc = "abc"; }},
      {"second command", [](StageDict& s) { s.finaltc = "0.7\rerase -y"; }},
      {"blank inside", [](StageDict& s) { s.temperaturetc = "2 5"; }},
      {"empty flow", [](StageDict& s) { s.flowtc = ""; }},
      {"prompt", [](StageDict& s) { s.resolutiontc = "0.01>"; }},
      {"time-out", [](StageDict& s) { s.timeouttc = "ten"; }},
      {"time-out unit", [](StageDict& s) { s.timeoutch = 3; }},
  };
  for (const auto& c : cases) {
    StageDict s = qrx10Minutes();
    c.edit(s);
    try {
      // The second argument is the stage number named in the error. Two wordings pass below, since
      // the refusal may come from the stage's own number check or from the check on command text.
      ksr::encodeStage(s, 4);
      ADD_FAILURE() << c.what << " was encoded";
    } catch (const VellError& e) {
      std::string m = e.what();
      EXPECT_TRUE(m.find("Stage 4") != std::string::npos || m.find("cannot be sent") != std::string::npos)
          << c.what << ": " << m;
    }
  }
  // A field of the other stage type is not sent, so it need not be a number.
  StageDict s = qrx10Minutes();
  s.steptc = "unused";
  EXPECT_NO_THROW(ksr::encodeStage(s));
}

// ---------------------------------------------------------------------------
// The link on the simulated analyser

TEST(SerialCommKSR, KeepAlivePublishesProgressAndAnnouncesALostLink) {
  // Declared before the rig, so that the manual timers are in place when the link is made and
  // outlast it.
  ManualTimers timers;
  AnalyserRig rig;
  auto link = rig.open();
  EXPECT_TRUE(link->hasPing());
  EXPECT_EQ(link->getModel(), "KSR");
  rig.model([](sim::AnalyserModel& m) { m.curStage = 2, m.numReads = 14, m.sorption = 1; });
  std::vector<AnalyserProgress> progress;
  int lost = 0;
  auto a = bus().subscribe(kUpdateRecordsTopic, [&](const std::any& p) {
    progress.push_back(std::any_cast<AnalyserProgress>(p));
  });
  auto b = bus().subscribe("lostConnection", [&](const std::any&) { ++lost; });
  rig.sim->clearLog();
  link->startTimer();
  timers.advance(20);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], (AnalyserProgress{2, 14, 1}));
  EXPECT_EQ(rig.sim->commands(), std::vector<std::string>{"ping"});

  // Three words with no prompt word, then silence: lost after numRetries attempts.
  rig.model([](sim::AnalyserModel& m) { m.silentCommands.insert("ping"); });
  timers.advance(20000);
  EXPECT_EQ(lost, 1);
  // One ping from the first tick and three from the tick that got no answer. The failed tick must
  // publish no progress, or listeners would take old values for new ones.
  EXPECT_EQ(rig.sim->count("ping"), 4);
  EXPECT_EQ(progress.size(), 1u);
}

TEST(SerialCommKSR, OldFirmwareHasNoPingNoRateChangeAndIsIdle) {
  ManualTimers timers;
  AnalyserRig rig(sim::AnalyserModel::oldFirmware());
  auto link = rig.open();
  EXPECT_FALSE(link->hasPing());
  rig.sim->clearLog();
  link->startTimer();
  // Without ping the timer stays quiet, the rate change below is left out and the stage is given
  // as -1, idle, without a question, so the log is still empty after all of these calls.
  timers.advance(60000);
  link->changeBaud(115200);
  EXPECT_EQ(link->getCurStage(), -1);
  EXPECT_FALSE(link->isTestRunning());
  EXPECT_TRUE(rig.sim->commands().empty());
  EXPECT_EQ(rig.sim->lineBaud(), 9600);
  EXPECT_EQ(link->startTest(), "OK");
  EXPECT_EQ(rig.sim->commands(), std::vector<std::string>{"run -wizard"});
}

TEST(SerialCommKSR, ASingleNumberVersionIsReadAsItIs) {
  // "KSR 2" is version [2]: newer than the first firmware with ping, so the
  // keep-alive, the rate change and the running-test check all talk to it.
  struct Case {
    const char* version;
    std::vector<int> firmware;
    bool ping;
  } cases[] = {{"KSR 2", {2}, true}, {"KSR 1", {1}, false}};
  for (const auto& c : cases) {
    auto model = std::make_shared<sim::AnalyserModel>();
    model->version = c.version;
    AnalyserRig rig(model);
    auto link = rig.open();
    EXPECT_EQ(link->firmware(), c.firmware) << c.version;
    EXPECT_EQ(link->hasPing(), c.ping) << c.version;
    // The analyser is on stage 3 in both cases, so the -1 for "KSR 1" comes from the link itself
    // and not from an answer.
    rig.model([](sim::AnalyserModel& m) { m.curStage = 3; });
    rig.sim->clearLog();
    EXPECT_EQ(link->getCurStage(), c.ping ? 3 : -1) << c.version;
    EXPECT_EQ(rig.sim->count("ping"), c.ping ? 1 : 0) << c.version;
  }
}

TEST(SerialCommKSR, AFailedStageQueryIsUnknownAndChangesNothing) {
  AnalyserRig rig;
  auto link = rig.open();
  rig.model([](sim::AnalyserModel& m) {
    m.curStage = 1;
    m.wizStages = {"4608 0.1 0.5 25 0.01 600 100 -1", "4608 0.5 0.9 25 0.01 600 100 -1"};
  });
  struct Case {
    const char* what;
    void (*fault)(sim::AnalyserModel&);
  } cases[] = {
      {"silent", [](sim::AnalyserModel& m) { m.silentCommands.insert("ping"); }},
      {"unreadable", [](sim::AnalyserModel& m) { m.overrides["ping"] = "busy"; }},
  };
  for (const auto& c : cases) {
    rig.model([&](sim::AnalyserModel& m) { c.fault(m); });
    rig.sim->clearLog();
    // Unknown is kept apart from -1: taking a failed query for idle would let startTest send "run
    // -wizard", and setWizStages clear stages, in the middle of a test.
    EXPECT_EQ(link->getCurStage(), std::nullopt) << c.what;
    EXPECT_THROW(link->isTestRunning(), VellError) << c.what;
    EXPECT_THROW(link->startTest(), VellError) << c.what;
    EXPECT_THROW(link->setWizStages({qrx10Minutes()}), VellError) << c.what;
    for (const auto& cmd : rig.sim->commands()) EXPECT_EQ(cmd, "ping") << c.what;
    // Takes the fault away, so that the next case meets its own alone and the query after the loop
    // is answered.
    rig.model([](sim::AnalyserModel& m) { m.silentCommands.clear(), m.overrides.clear(); });
  }
  EXPECT_EQ(rig.analyser->wizStages.size(), 2u);
  EXPECT_EQ(link->getCurStage(), 1);
}

TEST(SerialCommKSR, StartTestPicksTheCommandByTheRunningState) {
  AnalyserRig rig;
  auto link = rig.open();
  struct Case {
    int stage;
    bool skip;
    const char* cmd;
  } cases[] = {{-1, false, "run -wizard"}, {-1, true, "run -wizard"}, {0, false, "run"}, {3, true, "run -nextstage"}};
  for (const auto& c : cases) {
    rig.model([&](sim::AnalyserModel& m) { m.curStage = c.stage; });
    rig.sim->clearLog();
    // Stage 0 already counts as running and gets the plain "run"; with skip set, a running test
    // gets "run -nextstage". When idle, skip makes no difference, as the first two cases show.
    EXPECT_EQ(link->startTest(c.skip), "OK");
    EXPECT_EQ(rig.sim->commands(), (std::vector<std::string>{"ping", c.cmd}));
  }
}

TEST(SerialCommKSR, WritesWizardStagesWhileIdleAndReadsThemBack) {
  AnalyserRig rig;
  auto link = rig.open();
  rig.model([](sim::AnalyserModel& m) {
    m.wizStages = {"4608 0.1 0.5 25 0.01 600 100 -1", "4608 0.1 0.5 25 0.01 600 100 -1",
                   "4608 0.1 0.5 25 0.01 600 100 -1"};
  });
  WizWatch watch;
  rig.sim->clearLog();
  std::vector<StageDict> stages = {qrx10Minutes(), dvsStage("0.3")};
  const std::vector<StageDict> copy = stages;
  EXPECT_EQ(link->setWizStages(stages), "OK");
  EXPECT_EQ(stages, copy);  // the caller's list is left as it was
  // The stage list is first cut to 1 and the count read back, then each stage is written and read
  // again before the next. The cut has to come first, as later it would remove stages just
  // written.
  EXPECT_EQ(rig.sim->commands(),
            (std::vector<std::string>{"ping", "set -wizstage 1", "get -wizstage",
                                      "set -wizstage 0 4608 0.2 0.7 25 0.01 600.0 100.0 -1", "get -wizstage 0",
                                      "set -wizstage 1 5888 0.3 0.7 25 0.05 7200.0 0.2 3", "get -wizstage 1"}));
  ASSERT_EQ(watch.messages.size(), 3u);
  EXPECT_EQ(watch.messages[0].percent, 10);
  EXPECT_EQ(watch.messages[0].text, "Clearing Excess Stages...");
  // Progress is (i + 1) * 90 / 2 for two stages, so 45 and 90. No Ready follows a write here,
  // unlike the read below, so a listener must not wait for one.
  EXPECT_EQ(watch.messages[1].percent, 45);
  EXPECT_EQ(watch.messages[2].percent, 90);
  EXPECT_EQ(watch.messages[2].text, "Setting Stages...");

  watch.messages.clear();
  std::vector<StageDict> read = link->getStages(true);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].timeouttc, "10.0");
  EXPECT_EQ(read[1].stagetype, 1);
  EXPECT_EQ(read[1].triggerch, 3);
  EXPECT_EQ(read[1].timeouttc, "2.0");
  EXPECT_EQ(read[1].timeoutch, 1);
  // Number texts differ after the trip, "2" having become "2.0", so the encoded forms are compared
  // in place of the stages themselves.
  EXPECT_EQ(ksr::encodeStage(read[1]), ksr::encodeStage(dvsStage("0.3")));
  ASSERT_EQ(watch.messages.size(), 3u);
  EXPECT_EQ(watch.messages[0].text, "Getting Stages...");
  EXPECT_EQ(watch.messages[1].percent, 90);
  EXPECT_EQ(watch.messages[2].text, "Ready");
}

TEST(SerialCommKSR, EveryStageKindReadWrittenBackAndReadAgainIsTheSame) {
  // What the wizard reads from the analyser it must be able to send back as it is.
  const std::vector<std::string> kinds = {
      "4608 0.1 0.5 25 0.01 600 100 -1",     // QRX with a time-out in minutes
      "28672 -1 -1 -1 0.02 -1 150 -1",       // QRX with every value off, no time-out
      "7936 0.1 0.7 25 0.05 7200 0.2 3",     // DVS with trigger and readings, looping, hours
      "4864 0.1 0.9 25 0.05 600 -1 4",       // DVS with the trigger off but a readings count
      "4864 0.2 0.8 30 0.1 86400 -1 -1",     // DVS with neither, days
      "7424 0.1 0.9 -1 0.05 -1 0.3 2",       // DVS, looping, no time-out, temperature off
  };
  AnalyserRig rig;
  auto link = rig.open();
  rig.model([&](sim::AnalyserModel& m) { m.wizStages = kinds; });
  std::vector<StageDict> first = link->getStages(true);
  ASSERT_EQ(first.size(), kinds.size());
  ASSERT_EQ(link->setWizStages(first), "OK");
  auto written = rig.model([](sim::AnalyserModel& m) { return m.wizStages; });
  ASSERT_EQ(written.size(), kinds.size());
  std::vector<StageDict> again = link->getStages(true);
  ASSERT_EQ(again.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Number texts may change, 600 to 600.0, so just the flag word is compared as text and the
    // check below covers the rest through decoding. The fourth kind needs the most care: its
    // trigger is off, so 1024 must stay out of the word, yet its readings count of 4 has to
    // survive.
    EXPECT_EQ(split(written[i])[0], split(kinds[i])[0]) << kinds[i] << " came back as " << written[i];
    EXPECT_EQ(again[i], first[i]) << kinds[i] << " came back as " << written[i];
  }
}

TEST(SerialCommKSR, DuringARunningTestTheStagesThatRanAreLeftAlone) {
  AnalyserRig rig;
  auto link = rig.open();
  const std::vector<std::string> ran = {"4608 0.1 0.2 25 0.01 600 100 -1", "4608 0.2 0.3 25 0.01 600 100 -1",
                                        "4608 0.3 0.4 25 0.01 600 100 -1", "4608 0.4 0.5 25 0.01 600 100 -1"};
  rig.model([&](sim::AnalyserModel& m) { m.curStage = 2, m.wizStages = ran; });
  WizWatch watch;
  rig.sim->clearLog();
  std::vector<StageDict> stages(5, qrx10Minutes());
  EXPECT_EQ(link->setWizStages(stages), "OK");
  auto cmds = rig.sim->commands();
  ASSERT_GE(cmds.size(), 3u);
  // After the ping the list is cut to 3, the current stage 2 plus one, which keeps the running
  // stage and those before it.
  EXPECT_EQ(cmds[1], "set -wizstage 3");
  for (const auto& cmd : cmds) {
    // The blank at the end matters: with it the text matches a write of stage data, not the plain
    // cut command or a higher stage number.
    EXPECT_EQ(cmd.rfind("set -wizstage 0 ", 0), std::string::npos);
    EXPECT_EQ(cmd.rfind("set -wizstage 2 ", 0), std::string::npos);
  }
  EXPECT_EQ(rig.sim->count("set -wizstage 3 4608 0.2 0.7 25 0.01 600.0 100.0 -1"), 1);
  EXPECT_EQ(rig.sim->count("set -wizstage 4 4608 0.2 0.7 25 0.01 600.0 100.0 -1"), 1);
  auto now = rig.model([](sim::AnalyserModel& m) { return m.wizStages; });
  ASSERT_EQ(now.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + 3),
            std::vector<std::string>(ran.begin(), ran.begin() + 3));
  for (const auto& m : watch.messages) EXPECT_LE(m.percent, 100);
  EXPECT_EQ(watch.messages.back().percent, 90);
}

TEST(SerialCommKSR, ARefusedStageWriteEndsTheTransferWithTheReply) {
  AnalyserRig rig;
  auto link = rig.open();
  rig.model([](sim::AnalyserModel& m) { m.refuseStageWrites = {1}; });
  // Refused writes are counted from 0, so the second stage fails. The refusal is returned, not
  // thrown, and callers must check the text; stage 0 stays written and the analyser is left with a
  // shorter list than was asked for.
  EXPECT_EQ(link->setWizStages({qrx10Minutes(), qrx10Minutes(), qrx10Minutes()}), "ERROR stage refused");
  EXPECT_EQ(rig.model([](sim::AnalyserModel& m) { return m.wizStages.size(); }), 1u);
  EXPECT_EQ(rig.sim->count("set -wizstage 2 4608 0.2 0.7 25 0.01 600.0 100.0 -1"), 0);

  // A bad field is found before anything is cleared; no stages: the clearing reply.
  StageDict bad = qrx10Minutes();
  bad.flowtc = "100\rerase -y";
  rig.sim->clearLog();
  // The first stage is good and the second bad, so the empty log shows that the whole list is
  // encoded before the first command, even before the ping.
  EXPECT_THROW(link->setWizStages({qrx10Minutes(), bad}), wire::CommandArgumentError);
  EXPECT_TRUE(rig.sim->commands().empty());
  EXPECT_EQ(link->setWizStages({}), "OK");
}

TEST(SerialCommKSR, StoredStagesStopAtTheFirstRefusedRead) {
  AnalyserRig rig;
  auto link = rig.open();
  testsupport::PrintCapture printed;
  rig.model([](sim::AnalyserModel& m) {
    // The count comes from the wizard's list, 4, while just 2 stages are stored, so reading goes
    // on until "get -stage 2" is refused. What was read by then is kept.
    m.wizStages = std::vector<std::string>(4, "4608 0.1 0.5 25 0.01 600 100 -1");
    m.stages = {"4864 0.1 0.5 25 0.05 3600 0.2 -1", "4608 0.5 0.9 25 0.01 600 100 -1"};
  });
  rig.sim->clearLog();
  std::vector<StageDict> read = link->getStages(false);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].stagetype, 1);
  EXPECT_EQ(rig.sim->commands(),
            (std::vector<std::string>{"get -wizstage", "get -stage 0", "get -stage 1", "get -stage 2"}));
  EXPECT_TRUE(testsupport::printedHolds(printed, "refused to give stored stage 2 of 4"));
  EXPECT_FALSE(testsupport::printedHolds(printed, "holds more than"));

  // A stored list longer than the wizard's count stops at the count, and says so.
  rig.model([](sim::AnalyserModel& m) {
    m.wizStages = std::vector<std::string>(2, "4608 0.1 0.5 25 0.01 600 100 -1");
    m.stages = std::vector<std::string>(3, "4864 0.1 0.5 25 0.05 3600 0.2 -1");
  });
  EXPECT_EQ(link->getStages(false).size(), 2u);
  EXPECT_TRUE(testsupport::printedHolds(printed, "holds more than the 2 stages of the wizard's count"));
  // A stored list of exactly the count is not reported.
  rig.model([](sim::AnalyserModel& m) { m.stages.resize(2); });
  // Without this the report of the read before would still be in the capture and fail the check
  // below.
  printed.lines.clear();
  EXPECT_EQ(link->getStages(false).size(), 2u);
  EXPECT_FALSE(testsupport::printedHolds(printed, "holds more than"));

  // No stage count at all: an empty list.
  rig.model([](sim::AnalyserModel& m) { m.overrides["get -wizstage"] = "20"; });
  // A reply of one word gives no count, which is kept apart from a count of 0, although getStages
  // answers with an empty list here.
  EXPECT_EQ(link->getNumWizStages(), std::nullopt);
  EXPECT_TRUE(link->getStages(true).empty());
}

TEST(SerialCommKSR, TheStageReplyGivesTheRunningStageAndTheCount) {
  AnalyserRig rig;
  auto link = rig.open();
  struct Case {
    const char* reply;
    std::optional<std::pair<int, int>> read;
  };
  const Case cases[] = {
      {"1 3", std::pair<int, int>(1, 3)}, {"-1 0", std::pair<int, int>(-1, 0)}, {"2 4 extra", std::pair<int, int>(2, 4)},
      {"1", std::nullopt},  {"x 3", std::nullopt}, {"1 -2", std::nullopt}, {"-5 3", std::nullopt},
  };
  for (const Case& c : cases) {
    rig.model([&](sim::AnalyserModel& m) { m.overrides["get -stage"] = c.reply; });
    // Two readable numbers are needed, a stage of -1 or more and a count of 0 or more; further
    // words are ignored. One bad number voids the whole reply, so no half-read pair is returned.
    EXPECT_EQ(link->getRunningStage(), c.read) << c.reply;
  }
}

TEST(SerialCommKSR, TestHeaderReadAndWizardTestWritten) {
  AnalyserRig rig;
  auto link = rig.open();
  std::optional<TestHeader> h = link->getTestInfo();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name, "Stored test");
  EXPECT_EQ(h->mode, 2);
  EXPECT_EQ(h->tare, 0.5);
  EXPECT_EQ(h->initialMC, 10.0);
  EXPECT_EQ(h->initialWT, 1.25);
  EXPECT_EQ(h->refWeightType, "Initial Weight");
  EXPECT_EQ(h->refWeightVal, 0.75);
  EXPECT_EQ(h->basis, "Wet Basis");
  EXPECT_EQ(link->getBasis(), "dry");

  TestInfo t;
  t.name = "Apple, dried";
  t.basis = 1;
  t.imc = " 12.5 ";
  rig.sim->clearLog();
  EXPECT_EQ(link->setWizTest(t), "OK");
  // The basis has a command of its own and goes out first. The last command carries the encoded
  // name and the moisture content trimmed from " 12.5 " to 12.5.
  EXPECT_EQ(rig.sim->commands(),
            (std::vector<std::string>{"set -basis 1", "get -wiztest", "set -wiztest Apple`_dried 6 0.3 12.5 1.2"}));
  h = link->getTestInfo(true);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name, "Apple, dried");
  EXPECT_EQ(h->basis, "Dry Basis");

  // Empty or negative moisture content is -1; a refusal is returned as it came.
  t.imc = "";
  rig.model([](sim::AnalyserModel& m) { m.wizTestReply = "ERROR name in use"; });
  EXPECT_EQ(link->setWizTest(t), "ERROR name in use");
  EXPECT_EQ(rig.sim->commands().back(), "set -wiztest Apple`_dried 6 0.3 -1 1.2");
  t.imc = "-3";
  link->setWizTest(t);
  EXPECT_EQ(rig.sim->commands().back(), "set -wiztest Apple`_dried 6 0.3 -1 1.2");

  // Texts that would start a second command never reach the analyser.
  rig.sim->clearLog();
  // An empty moisture content is valid, so the name alone can cause the first throw; the name is
  // then made good for the two content cases.
  t.imc = "";
  t.name = "Apple\rerase -y";
  EXPECT_THROW(link->setWizTest(t), wire::CommandArgumentError);
  t.name = "ok";
  t.imc = "5\rstop";
  EXPECT_THROW(link->setWizTest(t), VellError);
  t.imc = "much";
  EXPECT_THROW(link->setWizTest(t), FormatError);
  // Not even "set -basis" was sent, so name and moisture content are checked before the first
  // command and a bad test leaves the basis as it was.
  EXPECT_TRUE(rig.sim->commands().empty());

  rig.model([](sim::AnalyserModel& m) { m.overrides["get -test"] = ""; });
  // An empty reply gives no value, while a reply with an unreadable number throws, so callers have
  // to handle the two apart.
  EXPECT_EQ(link->getTestInfo(), std::nullopt);
  rig.model([](sim::AnalyserModel& m) { m.overrides["get -test"] = "name 2 x 10 1"; });
  EXPECT_THROW(link->getTestInfo(), FormatError);
}

TEST(SerialCommKSR, ReadOutsUseTheirOwnSpellings) {
  AnalyserRig rig;
  auto link = rig.open();
  rig.sim->clearLog();
  EXPECT_EQ(link->getWeightRef(), "1 0.75 raw");
  EXPECT_EQ(link->getBalance(), "0.0012");
  EXPECT_EQ(link->getFactoryWeightCalibration(), "1.00031");
  EXPECT_EQ(link->getDewPoint(), "-0.05");
  EXPECT_EQ(link->getCapacitive(), "0.02");
  EXPECT_EQ(link->getDVSType(), "QRX");
  EXPECT_EQ(link->stop(), "OK");
  EXPECT_EQ(link->resetTest(), "OK");
  EXPECT_EQ(link->getFirmwareVersion(), "KSR 1.27.21");  // cached: no exchange
  EXPECT_EQ(rig.sim->commands(), (std::vector<std::string>{"get wtref", "get wtoffset", "get wtfactory",
                                                           "get p1offset", "get pvoffset", "get stage 0", "stop",
                                                           "reset test"}));
  // 4352 = 4096 + 256, and the 256 is the flag that makes a stage DVS.
  EXPECT_EQ(ksr::rawStageToString(4352), "DVS");
  EXPECT_EQ(ksr::rawStageToString(4096), "QRX");

  // getProperty asks once more, then gives up with its own message.
  rig.model([](sim::AnalyserModel& m) { m.overrides["get stage 0"] = "junk"; });
  rig.sim->clearLog();
  try {
    link->getProperty("get stage 0", 0, 256);
    ADD_FAILURE();
  } catch (const VellError& e) {
    EXPECT_STREQ(e.what(), "Communications error!");
  }
  EXPECT_EQ(rig.sim->count("get stage 0"), 2);
}

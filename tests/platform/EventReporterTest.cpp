/*
 * Checks how an event entry becomes journal fields and a syslog line, and which sender gets it.
 * The tests pass one sample entry, varied only by type, to journalFields directly or to a reporter
 * built on fake senders that record calls or fail. The last test uses the default senders and asks
 * only that nothing is thrown.
 */
#include "platform/EventReporter.h"

#include <syslog.h>

#include <cerrno>

#include <gtest/gtest.h>

using namespace vellkit;

namespace {

EventEntry sample(EventType type) {
  EventEntry e;
  e.source = "Orvath4";
  e.id = 51966;
  e.category = 6;
  e.type = type;
  e.title = "Bad Login Attempt";
  // The percent signs and line break must come out unchanged; used as a printf format, this text
  // would read missing arguments.
  e.text = "User %s 100% wrong\nsecond line";
  // The explicit length keeps the bytes after the NUL: 11 + 1 + 4 = 16. With the 18-character
  // field prefix that makes the 34 expected below.
  e.data = std::string("Application\0Data", 16);
  return e;
}

}  // namespace

TEST(EventReporter, JournalFieldsCarryIdTypeTitleTextAndData) {
  const auto fields = journalFields(sample(EventType::Warning));
  const std::vector<std::string> expected = {
      "MESSAGE=Bad Login Attempt: User %s 100% wrong\nsecond line",
      "PRIORITY=4",
      "SYSLOG_IDENTIFIER=Orvath4",
      "ORVATH_EVENT_ID=51966",
      "ORVATH_EVENT_CATEGORY=6",
      "ORVATH_EVENT_TITLE=Bad Login Attempt",
      "ORVATH_EVENT_TEXT=User %s 100% wrong\nsecond line",
      std::string("ORVATH_EVENT_DATA=Application\0Data", 34),
  };
  EXPECT_EQ(fields, expected);
  EXPECT_EQ(eventPriority(EventType::Information), LOG_INFO);
  EXPECT_EQ(eventPriority(EventType::Warning), LOG_WARNING);
  EXPECT_EQ(eventPriority(EventType::Error), LOG_ERR);
}

TEST(EventReporter, SyslogTakesOverWhenTheJournalIsUnreachable) {
  struct Sent {
    std::string ident;
    int priority;
    std::string line;
  };
  std::vector<Sent> syslogged;
  int journalResult = -ENOENT;
  int journalCalls = 0;
  // Both lambdas capture by reference, so changing journalResult later alters what this same
  // reporter sees.
  auto reporter = makeSystemEventReporter(
      [&](const std::vector<std::string>&) {
        ++journalCalls;
        return journalResult;
      },
      [&](const std::string& ident, int priority, const std::string& line) {
        syslogged.push_back({ident, priority, line});
      });
  EXPECT_TRUE(reporter->report(sample(EventType::Error)));
  ASSERT_EQ(syslogged.size(), 1u);
  EXPECT_EQ(syslogged[0].ident, "Orvath4");
  EXPECT_EQ(syslogged[0].priority, LOG_ERR);
  EXPECT_EQ(syslogged[0].line, "[51966] Bad Login Attempt: User %s 100% wrong\nsecond line");

  journalResult = 0;
  EXPECT_TRUE(reporter->report(sample(EventType::Information)));
  EXPECT_EQ(syslogged.size(), 1u) << "journal took it";
  // Two calls for two reports: the earlier failure did not stop the journal being tried again.
  EXPECT_EQ(journalCalls, 2);
}

TEST(EventReporter, SenderFailureIsReportedNotThrown) {
  auto reporter = makeSystemEventReporter(
      [](const std::vector<std::string>&) -> int { throw std::runtime_error("socket gone"); });
  EXPECT_FALSE(reporter->report(sample(EventType::Warning)));
}

TEST(EventReporter, RealSystemLogAcceptsAnEntryWithoutThrowing) {
  // This machine may have neither journald nor a syslog socket; the entry must
  // still go through the real calls without harm.
  auto reporter = makeSystemEventReporter();
  EXPECT_NO_THROW(reporter->report(sample(EventType::Information)));
}

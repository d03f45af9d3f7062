/*
 * Checks the program's time values, which count seconds of wall-clock time from 2000-01-01
 * 00:00:00 and carry no time zone. The tests follow values to text and back, through broken-down
 * fields, spreadsheet serials and calendar-widget dates, in several languages. Zone and process
 * locale must not change the result; the zone matters only when the current time is read. Each
 * test starts with English, an empty registry and the fallback formats, and the clock can be
 * replaced to fix the current time.
 */
#include "toolkit/locale/VellSecond.h"

#include <time.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "support/TestEnv.h"
#include "toolkit/locale/LocaleFixture.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Errors.h"

using namespace vellkit;
using namespace vellkit::vellsecond;

namespace {

// 4213 days after the epoch give 4213 * 86400 = 364003200, and 9 * 3600 + 36 * 60 + 59 = 34619
// completes the value. Both parts return in expected values below.
constexpr std::int64_t kJul15 = 364037819;  // 2011-07-15 09:36:59

// Pins TZ for one test and puts the previous zone back afterwards.
class ScopedTz {
 public:
  // The member is constructed before the body runs, so tzset already sees the new TZ.
  explicit ScopedTz(const char* tz) : env_("TZ", tz) { ::tzset(); }
  ~ScopedTz() { ::tzset(); }

 private:
  testsupport::ScopedEnv env_;
};

// Sets LC_ALL (numbers kept in C) for one test.
class ScopedLcAll {
 public:
  // The old name is copied before the locale changes. LC_NUMERIC is set last because LC_ALL covers
  // it as well.
  explicit ScopedLcAll(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_NUMERIC, "C");
  }
  ~ScopedLcAll() {
    std::setlocale(LC_ALL, old_.c_str());
    std::setlocale(LC_NUMERIC, "C");
  }
  // False when the system does not have the locale. The process then keeps its earlier one, so a
  // test must check this or it would compare the wrong thing.
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// Each test gets English from the member, which is built before SetUp runs and outlives TearDown.
class VellSecondTest : public ::testing::Test {
 protected:
  // Every test starts from the fallback formats: an empty registry, read anew, so
  // what an earlier test in the same process loaded is not seen.
  void SetUp() override {
    // The registry is replaced before the reload, because the formats are taken from it at that
    // moment. TearDown keeps the same order.
    platform::setRegistryForTest(std::make_unique<platform::MapRegistry>());
    loadWinDateTimeFmt();
  }
  void TearDown() override {
    platform::setRegistryForTest(nullptr);
    loadWinDateTimeFmt();
    // An empty function removes the test's clock.
    setClockForTest({});
  }
  testsupport::ScopedLanguage english_{"en"};
};

// Every text form of a few values, as one text to compare between environments.
std::string allForms(std::int64_t v) {
  // Two pairs are taken, one in the default formats and one in formats of its own. The default
  // pair is also parsed at the end, so one comparison covers both writing and reading.
  auto [date, time] = vellToAsciiVell(v);
  auto [fdate, ftime] = vellToAsciiVell(v, "%Hh%Mm%Ss", "%d%b%Y");
  return date + "|" + time + "|" + fdate + "|" + ftime + "|" + vellToAscii(v) + "|" + vellToAsciiUgly(v) + "|" +
         vellToAsciiClean(v) + "|" + vellToAsciiClean24(v) + "|" + vellToAsciiCleanJPN(v) + "|" +
         vellToAsciiClean24Filename(v) + "|" + vellToAsciiClean24DT(v) + "|" + vellToAsciiWinRegional(v) + "|" +
         vellToDate(v) + "|" + std::to_string(parseVellTimeStr(date + " " + time));
}

}  // namespace

// Values before 2000 are negative: one second before the epoch is -1. In the 12-hour form 12 am is
// hour 0 and 12 PM is hour 12, so the two results differ by 43200. A format without date fields
// starts from 1900-01-01, which is 36524 days before the epoch, or -3155673600.
TEST_F(VellSecondTest, ParsersGiveTheReferenceValues) {
  struct Case {
    std::string text;
    std::string format;  // empty: the default format
    std::int64_t value;
  };
  const std::vector<Case> cases{
      {"2011-jUl-15 9:36:59", "", kJul15},
      {"2011-Jul-15 09:36:59", "", kJul15},
      {"15/jUl/2011 9:36:59", "%d/%b/%Y %H:%M:%S", kJul15},
      {"2011-Jul-15  \t9:36:59", "", kJul15},  // a format blank matches a run of white space
      {"1999-Dec-31 23:59:59", "", -1},
      {"2000-Jan-01 00:00:00", "", 0},
      {"2011-July-15 09:36:59", "", kJul15},  // a full month name is a month name too
      {"15 July 2011 09:36:59 AM", "%d %B %Y %I:%M:%S %p", kJul15},
      {"15 Jul 2011 12:00:00 am", "%d %b %Y %I:%M:%S %p", 364003200},
      {"15 Jul 2011 12:00:00 PM", "%d %b %Y %I:%M:%S %p", 364046400},
      {"2012-Feb-29 00:00:00", "", 383788800},
      {"100%", "100%%", -3155673600},  // no date fields: 1900-01-01
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.format.empty() ? parseVellTimeStr(c.text) : parseVellTimeStr(c.text, c.format), c.value);
  }
  // The logger's reply has its own prefix, a numeric month and fields without leading zeros. Text
  // after the seconds, such as " -28", is ignored here, whereas the general parser refuses
  // left-over text.
  EXPECT_EQ(parseVellTimeStrRV30("Date\\Time: 2011-7-15 9:36:59 -28"), kJul15);
  EXPECT_EQ(parseVellTimeStrRV30("Date\\Time: 2010-7-23 9:53:5"), 333193985);
  EXPECT_EQ(parseWithT("2010-04-26T12:04:49"), 325598689);
}

TEST_F(VellSecondTest, ParsersRefuseWhatTheFormatDoesNotAllow) {
  struct Case {
    std::string text;
    std::string format;
  };
  const std::vector<Case> cases{
      {"Date\\Time: 2010-7-23 9:53:5", "%Y-%b-%d %H:%M:%S"},  // a logger reply in the table format
      {"2010-7-23 9:53:5", "%Y-%b-%d %H:%M:%S"},
      {"2011-Feb-30 09:36:59", "%Y-%b-%d %H:%M:%S"},
      {"2011-Feb-29 09:36:59", "%Y-%b-%d %H:%M:%S"},
      {"1900-Feb-29 09:36:59", "%Y-%b-%d %H:%M:%S"},
      {"11-Jul-15 09:36:59", "%Y-%b-%d %H:%M:%S"},    // %Y takes four digits
      {"20110-Jul-15 09:36:59", "%Y-%b-%d %H:%M:%S"},
      {"2011-Jul-15 09:36:59 x", "%Y-%b-%d %H:%M:%S"},  // left-over text
      {"2011-Jul-15 09:36:59\n", "%Y-%b-%d %H:%M:%S"},
      {"2011-Jul-1509:36:59", "%Y-%b-%d %H:%M:%S"},     // a format blank needs white space
      {" 2011-Jul-15 09:36:59", "%Y-%b-%d %H:%M:%S"},
      {"2011-Jul-15 24:00:00", "%Y-%b-%d %H:%M:%S"},
      {"2011-Jul-15 09:60:00", "%Y-%b-%d %H:%M:%S"},
      {"2011-Jul-15 09:36:60", "%Y-%b-%d %H:%M:%S"},
      {"2011-Jul-15 009:36:59", "%Y-%b-%d %H:%M:%S"},
      {"2011-Jly-15 09:36:59", "%Y-%b-%d %H:%M:%S"},
      {"2011-13-15 09:36:59", "%Y-%m-%d %H:%M:%S"},
      {"2011-0-15 09:36:59", "%Y-%m-%d %H:%M:%S"},
      {"2011-+7-15 09:36:59", "%Y-%m-%d %H:%M:%S"},
      {"2010-04-26 12:04:49", "%Y-%m-%dT%H:%M:%S"},
      {"", "%Y-%b-%d %H:%M:%S"},
      {"13:00 PM", "%I:%M %p"},
      {"2011-Jul-15", "%Y-%b-%d %Q"},  // unknown directive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.format);
    EXPECT_THROW(parseVellTimeStr(c.text, c.format), FormatError);
  }
  EXPECT_THROW(parseVellTimeStrRV30("Date\\Time: 2011-7-15"), FormatError);
  EXPECT_THROW(parseVellTimeStrRV30(""), FormatError);
  EXPECT_THROW(parseWithT("2010-04-26 12:04:49"), FormatError);
  // The exception must quote the text that could not be read, so its message is checked as well as
  // its type.
  try {
    parseVellTimeStr("2011-07-15 09:36:59");
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_NE(std::string(e.what()).find("2011-07-15 09:36:59"), std::string::npos) << e.what();
  }
}

// Seconds are dropped and not rounded in the short forms: 09:36:59 shows as 09:36.
TEST_F(VellSecondTest, TextFormsOfTheReferenceValuesInEnglish) {
  EXPECT_EQ(vellToAsciiVell(kJul15), std::make_pair(std::string("2011-Jul-15"), std::string("09:36:59")));
  EXPECT_EQ(vellToAsciiVell(kJul15, "%Hh%Mm%Ss", "%d%b%Y"),
            std::make_pair(std::string("15Jul2011"), std::string("09h36m59s")));
  EXPECT_EQ(vellToAsciiVell(kJul15, "%H:%M:%S", "%Y-%m-%d").first, "2011-07-15");
  EXPECT_EQ(vellToAscii(kJul15), "15/Jul/2011 09:36");
  EXPECT_EQ(vellToAsciiUgly(kJul15), "15/Jul/2011 09:36 AM");
  EXPECT_EQ(vellToAsciiClean(kJul15), "15 Jul 2011 09:36 AM");
  EXPECT_EQ(vellToAsciiClean24(kJul15), "15 Jul 2011 09:36");
  // The literal is split because a hex escape takes every hex digit that follows; "\xB4" joined to
  // "7" would be read as one escape.
  EXPECT_EQ(vellToAsciiCleanJPN(kJul15), "2011\xE5\xB9\xB4" "7\xE6\x9C\x88" "15\xE6\x97\xA5 09:36");
  EXPECT_EQ(vellToAsciiClean24Filename(kJul15), "15Jul2011-0936");
  EXPECT_EQ(vellToAsciiClean24DT(kJul15), "15/Jul/2011 09:36");
  EXPECT_EQ(vellToDate(kJul15), "15-Jul-2011");
  EXPECT_EQ(vellToDate(kJul15, "%d/%b/%Y"), "15/Jul/2011");
  EXPECT_EQ(vellToAsciiWinRegional(kJul15), "15/Jul/2011 09:36 AM");  // the fallback pair

  EXPECT_EQ(vellToAscii(322054260), "16/Mar/2010 11:31");
  EXPECT_EQ(vellToAsciiClean(322054260), "16 Mar 2010 11:31 AM");
  EXPECT_EQ(vellToAscii(0), "01/Jan/2000 00:00");
  EXPECT_EQ(vellToAsciiClean(0), "01 Jan 2000 12:00 AM");  // midnight is 12 AM
  EXPECT_EQ(vellToAsciiClean(364046400), "15 Jul 2011 12:00 PM");
  EXPECT_EQ(vellToAsciiClean(364050000), "15 Jul 2011 01:00 PM");
  // 181 days pass before July in a common year, so the 15th is day 196. An unknown directive is
  // copied to the output here, while the parser refuses it.
  EXPECT_EQ(formatBrokenDown(vellToDatetime(kJul15), "%a %A %B %j %y %e %% %T %Q"),
            "Fri Friday July 196 11 15 % 09:36:59 %Q");
  // A value past the end of a signed 32-bit number.
  EXPECT_EQ(vellToAsciiVell(2147483648LL).first, "2068-Jan-19");
}

// The text form treats a negative value as 0 and prints a warning. The conversion to Unix time
// does the same with -5, giving 946684800, the Unix time of 2000-01-01.
TEST_F(VellSecondTest, NegativeValuesWarnAndShowAsTheEpoch) {
  testsupport::StreamCapture capture;
  EXPECT_EQ(vellToAscii(-1), "01/Jan/2000 00:00");
  EXPECT_EQ(capture.of(PrintStream::Out), std::vector<std::string>{"Warning: corrupted time data: -1"});
  EXPECT_EQ(getUnixSec(-5), 946684800);
  EXPECT_EQ(getUnixSec(kJul15), kJul15 + 946684800);
  EXPECT_EQ(VellEpoch().year, 2000);
  EXPECT_EQ(UnixEpoch().year, 1970);
  EXPECT_EQ(getVellSec(VellEpoch()), 0);
  // Calendar fields before 2000 are not raised to 0. 1970 lies 10957 days earlier, so this is
  // -946684800.
  EXPECT_EQ(getVellSec(UnixEpoch()), DeltaEpoch);
}

// The language is read at each call: under German the same functions drop AM and PM and write the
// German month.
TEST_F(VellSecondTest, OtherLanguagesUseTwentyFourHoursAndTheirOwnMonths) {
  testsupport::ScopedLanguage german("de");
  EXPECT_EQ(vellToAsciiClean(322054260), "16 M\xC3\xA4r 2010 11:31");
  EXPECT_EQ(vellToAsciiClean(kJul15), vellToAsciiClean24(kJul15));
  EXPECT_EQ(vellToAsciiVell(322054260).first, "2010-M\xC3\xA4r-16");
  EXPECT_EQ(parseVellTimeStr("2010-M\xC3\xA4r-16 11:31:00"), 322054260);
  // The capital umlaut is a different two-byte sequence, C3 84 instead of C3 A4, so comparing
  // without case has to cover more than ASCII.
  EXPECT_EQ(parseVellTimeStr("2010-M\xC3\x84R-16 11:31:00"), 322054260);  // any letter case
  EXPECT_EQ(parseVellTimeStr("2010-Mar-16 11:31:00"), 322054260);  // English names still read
  // The Japanese form is chosen by the code alone.
  vellLocale().language_code = "jpn";
  // Only the code was changed, on the language object itself, and the next call already picks the
  // Japanese form.
  EXPECT_EQ(vellToAsciiClean(kJul15), vellToAsciiCleanJPN(kJul15));
}

// Writes each value and reads it back in the same language, including the epoch, the last second
// of a day, noon and a leap day.
TEST_F(VellSecondTest, TextsReadBackInEveryLanguage) {
  const std::vector<std::int64_t> values{0, 1, 322054260, kJul15, 364046400, 383788800, 86399, 1000000000};
  for (const char* code : {"en", "ca", "fr", "de", "es", "tr", "it"}) {
    testsupport::ScopedLanguage language(code);
    for (std::int64_t v : values) {
      SCOPED_TRACE(std::string(code) + " " + std::to_string(v));
      auto [date, time] = vellToAsciiVell(v);
      EXPECT_EQ(parseVellTimeStr(date + " " + time), v);
      // These cover the harder fields: a 12-hour clock with full month names, weekday names that
      // must be read and skipped, and two-digit years. The sample years run from 2000 to 2031, so
      // 00 to 31 must read back in this century.
      for (const char* f : {"%d %B %Y %I:%M:%S %p", "%a %d/%b/%Y %H:%M:%S", "%A %d %b %y %H:%M:%S"}) {
        const std::string text = formatBrokenDown(vellToDatetime(v), f);
        EXPECT_EQ(parseVellTimeStr(text, f), v) << text;
        std::string upper = text;
        // Raises ASCII letters only, so a name with an accented letter ends up in mixed case. It
        // also turns i into a plain I, which is not the Turkish capital of i.
        for (char& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        EXPECT_EQ(parseVellTimeStr(upper, f), v) << upper;
      }
    }
  }
}

// 353298600 is 02:30 on 13 March 2011, an hour skipped in New York, and 373858200 is 01:30 on 6
// November 2011, an hour that occurs twice there. A conversion that went through local time would
// change at least the first.
TEST_F(VellSecondTest, SameTextUnderEveryZoneAndProcessLocale) {
  const std::vector<std::int64_t> values{0, 322054260, 353298600, kJul15, 373858200};
  std::vector<std::string> reference;
  {
    ScopedTz utc("UTC");
    for (std::int64_t v : values) reference.push_back(allForms(v));
  }
  for (const char* tz : {"UTC", "America/Denver", "Asia/Kolkata", "Australia/Lord_Howe", "America/New_York"}) {
    for (const char* lc : {"C", "de_DE.UTF-8", "tr_TR.UTF-8"}) {
      SCOPED_TRACE(std::string(tz) + " " + lc);
      ScopedTz zone(tz);
      ScopedLcAll locale(lc);
      ASSERT_TRUE(locale.ok()) << lc << " is not installed (scripts/install-deps.sh generates it)";
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Under the German and Turkish process locales the texts must stay English, as the program
        // language decides the names and not LC_ALL.
        EXPECT_EQ(allForms(values[i]), reference[i]);
        // The calendar-widget date keeps the value's day even inside a zone's gap.
        EXPECT_EQ(wxdtToVell(vellToWxDateTime(values[i])), values[i] - values[i] % 86400);
      }
      EXPECT_EQ(XLSToVell(40739.40068287037), kJul15);
    }
  }
  // Ties the reference to a known text. Otherwise all rounds could agree with each other on a
  // wrong result; 11 characters of date, the bar and 8 of time make 20.
  EXPECT_EQ(reference[0].substr(0, 20), "2000-Jan-01|00:00:00");
}

// This is where the zone counts: the instant from the clock is turned into local wall time and
// then into seconds since 2000.
TEST_F(VellSecondTest, NowFollowsTheWallClockOfTheZone) {
  const std::int64_t utcJul15 = kJul15 + 946684800;  // 2011-07-15 09:36:59 UTC
  setClockForTest([&] { return utcJul15; });
  {
    ScopedTz zone("UTC");
    EXPECT_EQ(getVellSec(), kJul15);
  }
  {
    ScopedTz zone("America/Denver");  // daylight saving, UTC-6
    // 09:36:59 UTC is 03:36:59 in Denver in July, so the value is six hours smaller.
    EXPECT_EQ(getVellSec(), kJul15 - 6 * 3600);
  }
  {
    ScopedTz zone("Asia/Kolkata");
    EXPECT_EQ(getVellSec(), kJul15 + 5 * 3600 + 1800);
  }
  {
    // When daylight saving ends the hour from 01:00 repeats.
    ScopedTz zone("America/New_York");
    std::int64_t t = 1320557400;  // 2011-11-06 05:30 UTC, 01:30 EDT
    // The lambda refers to t itself, so adding to t below moves the clock without installing it
    // again.
    setClockForTest([&] { return t; });
    const std::int64_t first = getVellSec();
    t += 3600;  // 01:30 EST
    // Two instants an hour apart give the same value because both show 01:30. Values of the
    // current time can therefore repeat and do not always grow.
    EXPECT_EQ(getVellSec(), first);
    EXPECT_EQ(first, 373858200);
    // Parsing does not ask whether the wall time existed in the zone, so the skipped 02:30 keeps
    // its value.
    EXPECT_EQ(parseVellTimeStr("2011-Mar-13 02:30:00"), 353298600);  // a wall time in the spring gap
  }
}

// Fields out of range are carried over instead of refused, unlike in the parsers. Month 13 of 2011
// is January 2012, and 30 February 2011 runs two days past the 28th to 2 March.
TEST_F(VellSecondTest, BrokenDownFieldsCarryOverAsCalendarArithmetic) {
  BrokenDownTime t;
  t.year = 2011;
  t.month = 7;
  t.day = 15;
  t.hour = 9;
  t.minute = 36;
  t.second = 59;
  t.weekday = 0;  // ignored
  EXPECT_EQ(getVellSec(t), kJul15);
  // Weekdays count from Sunday as 0, so 5 is Friday. The wrong weekday set above had no effect on
  // the value.
  EXPECT_EQ(vellToDatetime(kJul15).weekday, 5);
  t.month = 13;
  t.day = 1;
  t.hour = t.minute = t.second = 0;
  EXPECT_EQ(getVellSec(t), parseVellTimeStr("2012-Jan-01 00:00:00"));
  t.month = 2;
  t.day = 30;
  t.year = 2011;
  EXPECT_EQ(getVellSec(t), parseVellTimeStr("2011-Mar-02 00:00:00"));
}

// The second argument picks the date system: 0 counts from 1900, 1 from 1904, and the same day is
// 1462 lower in the latter. In the first, 36526 is 2000-01-01, so 40739 is 4213 days later, and
// the fraction 0.40068287037 of 86400 seconds is 34619.
TEST_F(VellSecondTest, SpreadsheetSerials) {
  EXPECT_EQ(XLSToVell(40739.40068287037, 0), kJul15);
  EXPECT_EQ(XLSToVell(39277.40068287037, 1), kJul15);
  // The 1900 system counts a 29 February 1900 that never existed as day 60. 61 is the first serial
  // after it and the lowest one tested as valid; 60.9 is refused below.
  EXPECT_EQ(XLSToVell(61, 0), parseVellTimeStr("1900-Mar-01 00:00:00"));
  EXPECT_EQ(XLSToVell(1, 1), parseVellTimeStr("1904-Jan-02 00:00:00"));
  EXPECT_EQ(XLSToVell(36526.0, 0), 0);
  // A time of day that rounds to 86,400 s carries into the next day.
  EXPECT_EQ(XLSToVell(36526.999999999, 0), 86400);
  // 0.99 of a day is 85536 seconds, or 23:45:36. The next whole serial, 2958466, would fall in the
  // year 10000 and is refused.
  EXPECT_EQ(XLSToVell(2958465.99, 0), parseVellTimeStr("9999-Dec-31 23:45:36"));
  // Serials below 1, values that are not finite and an unknown date system raise FormatError.
  // Checking the range first matters, since converting such doubles to an integer is undefined.
  for (auto [serial, mode] : std::vector<std::pair<double, int>>{{0.5, 0},
                                                                  {0.5, 1},
                                                                  {60.9, 0},
                                                                  {-3, 1},
                                                                  {2958466, 0},
                                                                  {1e300, 0},
                                                                  {std::nan(""), 0},
                                                                  {std::numeric_limits<double>::infinity(), 1},
                                                                  {40739, 2}}) {
    SCOPED_TRACE(std::to_string(serial) + " " + std::to_string(mode));
    EXPECT_THROW(XLSToVell(serial, mode), FormatError);
  }
}

// A spreadsheet reader that applies the date system itself gives date cells as ISO text.
TEST_F(VellSecondTest, SpreadsheetDateTexts) {
  // The explicit string_view selects the text form of the function instead of the one for serial
  // numbers.
  EXPECT_EQ(XLSToVell(std::string_view("2011-07-15 09:36:59")), kJul15);
  // A text without a time means midnight, so the 34619 seconds of the day are taken off.
  EXPECT_EQ(XLSToVell(std::string_view("2011-07-15")), kJul15 - (9 * 3600 + 36 * 60 + 59));
  EXPECT_EQ(XLSToVell(std::string_view("2000-01-01 00:00:00")), 0);
  // A serial number written as text is not taken as a serial, and a time without seconds is
  // refused instead of being completed.
  for (const char* bad : {"", "2011-07-15 09:36", "2011-Jul-15 09:36:59", "40739.4", "2011-02-30", "2011-07-15 9:36:59x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(XLSToVell(std::string_view(bad)), FormatError);
  }
}

// Exchanged texts written under any program language read back under any other.
TEST_F(VellSecondTest, TextsOfEveryLanguageReadInAnyLanguage) {
  const std::vector<std::int64_t> values{0, 38016000 /* Mar */, 50457600 /* Aug */, 383788800, kJul15};
  for (const char* writer : {"en", "ca", "fr", "de", "es", "tr", "it"}) {
    for (std::int64_t v : values) {
      // Passing the writer's names directly produces the foreign text without changing the program
      // language, which then belongs to the reader alone.
      const std::string text = formatBrokenDown(vellToDatetime(v), "%Y-%b-%d %H:%M:%S", calendarNames(writer));
      for (const char* reader : {"en", "tr", "fr"}) {
        SCOPED_TRACE(std::string(writer) + " read under " + reader + ": " + text);
        testsupport::ScopedLanguage language(reader);
        EXPECT_EQ(parseVellTimeStrAnyLanguage(text), v);
      }
    }
  }
  // A numeric month needs no names. 15 January is 181 days before 15 July, and the day 15 cannot
  // be mistaken for a month.
  EXPECT_EQ(parseVellTimeStrAnyLanguage("01/15/2011 09:36:59", "%m/%d/%Y %H:%M:%S"), kJul15 - 181 * 86400);
  try {
    parseVellTimeStrAnyLanguage("2011-Xyz-15 09:36:59");
    FAIL();
  } catch (const FormatError& e) {
    // After trying every language's names the error still has to show the text that failed.
    EXPECT_NE(std::string(e.what()).find("2011-Xyz-15"), std::string::npos) << e.what();
  }
}

// The zone is one with a spring gap, so the fields must be handed over as wall time and not
// through an instant.
TEST_F(VellSecondTest, CalendarWidgetDates) {
  ScopedTz zone("America/New_York");
  const wxDateTime dt = vellToWxDateTime(kJul15);
  EXPECT_EQ(dt.GetYear(), 2011);
  EXPECT_EQ(dt.GetMonth(), wxDateTime::Jul);  // the widget counts months from 0
  EXPECT_EQ(static_cast<int>(dt.GetMonth()), 6);
  EXPECT_EQ(dt.GetDay(), 15);
  EXPECT_EQ(dt.GetHour(), 9);
  EXPECT_EQ(dt.GetMinute(), 36);
  EXPECT_EQ(dt.GetSecond(), 59);
  // The way back keeps the day and drops the time: kJul15 loses its 34619 seconds. An invalid date
  // gives 0.
  EXPECT_EQ(wxdtToVell(dt), 364003200);
  EXPECT_EQ(wxdtToVell(wxDateTime()), 0);
  testsupport::StreamCapture capture;
  EXPECT_EQ(wxdtToVell(vellToWxdt(kJul15)), 364003200);
  // The older conversion turns 0 into an invalid date, so the epoch itself has no widget date
  // there. Going back, an invalid date becomes 0 again.
  EXPECT_FALSE(vellToWxdt(0).IsValid());
  // The older function was called twice since the capture began, and it prints its warning on each
  // call.
  ASSERT_EQ(capture.of(PrintStream::Out).size(), 2u);
  EXPECT_EQ(capture.of(PrintStream::Out)[0], "Warning: vellToWxdt is deprecated; use vellToWxDateTime instead!!!");
  // A wall time inside the spring-forward gap keeps its date.
  EXPECT_EQ(vellToWxDateTime(353298600).GetDay(), 13);
}

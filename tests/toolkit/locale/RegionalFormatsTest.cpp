/*
 * Checks how Windows regional date and time patterns turn into strftime-style formats, and how
 * strftime formats turn into Windows patterns. The fixture tests either install a map registry
 * holding chosen regional values or leave the default registry, which derives its values from the
 * process's LC_TIME, and then ask for the resulting formats. Registry, program language, process
 * locale and the format pair kept by vellsecond are shared by the whole process. A test therefore
 * sets the registry or locale first, reloads the kept pair where it needs it, and only then
 * formats.
 */
#include "toolkit/locale/RegionalFormats.h"

#include <clocale>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "toolkit/locale/LocaleFixture.h"
#include "toolkit/util/Errors.h"
#include "toolkit/locale/VellSecond.h"

using namespace vellkit;
using platform::Hive;
using platform::MapRegistry;

namespace {

// Files each value under the current user's international key, so a test names only the values it
// cares about. A name left out reads as missing, which is how the tests reach the error and
// fallback paths.
std::unique_ptr<MapRegistry> regional(std::map<std::string, std::string> values) {
  std::map<MapRegistry::Key, std::string> keyed;
  for (auto& [name, value] : values)
    keyed[{Hive::CurrentUser, std::string(platform::kInternationalKey), name}] = value;
  return std::make_unique<MapRegistry>(std::move(keyed));
}

class RegionalTest : public ::testing::Test {
 protected:
  // The order matters: the test registry goes first, then the format pair is loaded again from the
  // default one. The other way round, the pair would be loaded from this test's values and stay
  // for later tests.
  void TearDown() override {
    platform::setRegistryForTest(nullptr);
    vellsecond::loadWinDateTimeFmt();
  }
};

}  // namespace

// The hour letter depends on the rest of the pattern: with AM/PM present h gives %I, otherwise %H.
// Two small m are minutes, while three or four are the month. Each year length gives %Y, so
// "d-mmm-yy" becomes "%d-%b-%Y". A run too long for one field is split, as in "ddd", read as dd
// and then d, giving "%d%d".
TEST(ExcelToNative, PatternTable) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"h:mm:ss AM/PM", "%I:%M:%S %p"},
      {"HH:mm", "%H:%M"},
      {"hh:mm AM/PM", "%I:%M %p"},
      {"H:mm:ss", "%H:%M:%S"},
      {"d-mmm-yy", "%d-%b-%Y"},
      {"dd/mmmm/yyyy", "%d/%b/%Y"},
      {"M/d/yyy", "%b/%d/%Y"},
      {"ddd", "%d%d"},  // never "%%d": one pass, no re-replacing
      {"HHH", "%H%H"},
      {"yyyy-MMM-dd hh:mm:ss", "%Y-%b-%d %H:%M:%S"},
      {"", ""},
      {"at h o'clock", "at %H o'clock"},
      {"MM/dd/yyyy", "%b/%d/%Y"},  // a doubled month letter is one month field
      {"d.MMMM.yy", "%d.%b.%Y"},
  };
  for (const auto& [pattern, native] : cases) EXPECT_EQ(excelToNative(pattern), native) << pattern;
}

// This differs from excelToNative in two places: yy stays a two-digit %y, and ddd is the weekday
// %a instead of two day fields. A month of one to four letters gives %b.
TEST(ShortDateToNative, MonthAlwaysAbbreviated) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"M/d/yyyy", "%b/%d/%Y"},   {"dd.MM.yyyy", "%d.%b.%Y"}, {"d-MMM-yy", "%d-%b-%y"},
      {"MMMM d, yyyy", "%b %d, %Y"}, {"yyyy-MM-dd", "%Y-%b-%d"}, {"ddd dd/MM/yy", "%a %d/%b/%y"},
  };
  for (const auto& [pattern, native] : cases) EXPECT_EQ(shortDateToNative(pattern), native) << pattern;
}

// In English the short time wins over the long one: the third case has "x" as sTimeFormat and
// still gives "%H:%M". The long time is used when the short one is missing. In German the time is
// "%H:%M" whatever the registry holds, even with no time value at all.
TEST_F(RegionalTest, PairFromTheRegionalValues) {
  struct Case {
    std::string code;
    std::map<std::string, std::string> values;
    std::string date, time;
  };
  const std::vector<Case> cases{
      {"en", {{"sShortDate", "M/d/yyyy"}, {"sShortTime", "h:mm tt"}}, "%b/%d/%Y", "%I:%M %p"},
      {"en", {{"sShortDate", "M/d/yyyy"}, {"sTimeFormat", "h:mm:ss tt"}}, "%b/%d/%Y", "%I:%M:%S %p"},
      {"en", {{"sShortDate", "dd.MM.yyyy"}, {"sShortTime", "HH:mm"}, {"sTimeFormat", "x"}}, "%d.%b.%Y", "%H:%M"},
      {"de", {{"sShortDate", "dd.MM.yyyy"}, {"sShortTime", "h:mm tt"}}, "%d.%b.%Y", "%H:%M"},
      {"de", {{"sShortDate", "d-MMM-yy"}}, "%d-%b-%y", "%H:%M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + c.values.at("sShortDate"));
    testsupport::ScopedLanguage language(c.code);
    platform::setRegistryForTest(regional(c.values));
    EXPECT_EQ(GetLocaleWindowsFmt_DayTime(), std::make_pair(c.date, c.time));
  }
}

// In English both a date and a time value are needed, and either one missing raises an error.
// Loading the vellsecond pair meets the same missing value but does not throw.
TEST_F(RegionalTest, UnreadableValuesRaiseAndTheTimeBaseFallsBack) {
  testsupport::ScopedLanguage english("en");
  platform::setRegistryForTest(regional({{"sShortTime", "h:mm tt"}}));
  EXPECT_THROW(GetLocaleWindowsFmt_DayTime(), VellError);
  platform::setRegistryForTest(regional({{"sShortDate", "M/d/yyyy"}}));
  EXPECT_THROW(GetLocaleWindowsFmt_DayTime(), VellError);
  // The registry still holds a readable date, "M/d/yyyy", yet the loaded date format is
  // "%d/%b/%Y". The fallback replaces the pair as a whole, never just the missing half.
  vellsecond::loadWinDateTimeFmt();
  EXPECT_EQ(vellsecond::WIN_DATE_TIME_FMT(), std::make_pair(std::string("%d/%b/%Y"), std::string("%I:%M %p")));
  EXPECT_EQ(vellsecond::vellToAsciiWinRegional(364037819), "15/Jul/2011 09:36 AM");

  platform::setRegistryForTest(regional({{"sShortDate", "M/d/yyyy"}, {"sShortTime", "h:mm tt"}}));
  // With both values present the reload takes the month-first pair, so the same number of seconds
  // now starts with "Jul/15".
  vellsecond::loadWinDateTimeFmt();
  EXPECT_EQ(vellsecond::vellToAsciiWinRegional(364037819), "Jul/15/2011 09:36 AM");
}

// No map registry is installed here, so the values come from the registry's emulation over
// LC_TIME. The short time is the long one without its seconds: "hh:mm:ss tt" gives "hh:mm tt".
TEST_F(RegionalTest, SystemValuesComeFromTheProcessLocale) {
  struct Case {
    const char* locale;
    std::string shortDate, timeFormat, shortTime;
    std::pair<std::string, std::string> pairInEnglish;
  };
  const std::vector<Case> cases{
      {"C", "MM/dd/yy", "HH:mm:ss", "HH:mm", {"%b/%d/%y", "%H:%M"}},
      {"en_US.UTF-8", "MM/dd/yyyy", "hh:mm:ss tt", "hh:mm tt", {"%b/%d/%Y", "%I:%M %p"}},
      {"de_DE.UTF-8", "dd.MM.yyyy", "HH:mm:ss", "HH:mm", {"%d.%b.%Y", "%H:%M"}},
  };
  testsupport::ScopedLanguage english("en");
  // Copied into a string because a later setlocale call may overwrite the buffer that the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_TIME, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_NE(std::setlocale(LC_TIME, c.locale), nullptr);
    platform::Registry& reg = platform::registry();
    EXPECT_EQ(reg.readString(Hive::CurrentUser, platform::kInternationalKey, "sShortDate"), c.shortDate);
    EXPECT_EQ(reg.readString(Hive::CurrentUser, platform::kInternationalKey, "sTimeFormat"), c.timeFormat);
    EXPECT_EQ(reg.readString(Hive::CurrentUser, platform::kInternationalKey, "sShortTime"), c.shortTime);
    EXPECT_EQ(GetLocaleWindowsFmt_DayTime(), c.pairInEnglish);
  }
  std::setlocale(LC_TIME, saved.c_str());
  // The emulation answers for the current user's international key; the same value name under the
  // other hive or under another key reads as missing.
  EXPECT_EQ(platform::registry().readString(Hive::LocalMachine, platform::kInternationalKey, "sShortDate"),
            std::nullopt);
  EXPECT_EQ(platform::registry().readString(Hive::CurrentUser, "Software\\Other", "sShortDate"), std::nullopt);
}

// Map entries are told apart by hive as well as by key and name, so a value written for the
// current user is missing for the local machine.
TEST(Registry, MapValuesAndTheStrftimeTranslation) {
  MapRegistry reg;
  EXPECT_EQ(reg.readString(Hive::CurrentUser, "Software\\Quillmont", "x"), std::nullopt);
  EXPECT_TRUE(reg.writeString(Hive::CurrentUser, "Software\\Quillmont", "x", "1"));
  EXPECT_EQ(reg.readString(Hive::CurrentUser, "Software\\Quillmont", "x"), "1");
  EXPECT_EQ(reg.readString(Hive::LocalMachine, "Software\\Quillmont", "x"), std::nullopt);
  // Composite directives are expanded, so %T gives "HH:mm:ss". The modifiers E, O and - are
  // skipped, which makes "%Ey-%Om-%-d" the same as "%y-%m-%d". The space-padded %e and %l give the
  // one-letter forms d and h, and a directive with no Windows counterpart, such as %Z, gives
  // nothing.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"%m/%d/%Y", "MM/dd/yyyy"}, {"%d.%m.%Y", "dd.MM.yyyy"}, {"%e %b %Y", "d MMM yyyy"},
      {"%r", "hh:mm:ss tt"},      {"%T", "HH:mm:ss"},         {"%Ey-%Om-%-d", "yy-MM-dd"},
      {"%l:%M %p", "h:mm tt"},    {"%F", "yyyy-MM-dd"},       {"%Z", ""},
  };
  for (const auto& [format, pattern] : cases) EXPECT_EQ(platform::windowsPatternOfStrftime(format), pattern) << format;
}

// Date and long time are joined with a blank, and tt is rewritten as AM/PM. If either value is
// missing, the value that is there is dropped too and a fixed pattern is returned.
TEST_F(RegionalTest, SpreadsheetDateTimeFormat) {
  platform::setRegistryForTest(regional({{"sShortDate", "M/d/yyyy"}, {"sTimeFormat", "h:mm:ss tt"}}));
  EXPECT_EQ(getLocaleFormat(), "M/d/yyyy h:mm:ss AM/PM");
  for (auto values : {std::map<std::string, std::string>{{"sShortDate", "M/d/yyyy"}},
                      std::map<std::string, std::string>{{"sTimeFormat", "h:mm:ss tt"}}}) {
    platform::setRegistryForTest(regional(values));
    EXPECT_EQ(getLocaleFormat(), "d MMM yyy H:mm:ss AM/PM");
  }
}

// A date column's number format is the regional pattern the program emulates from
// the process locale; its text in an export must show each field once (every year
// form gives the four-digit year).
TEST_F(RegionalTest, EveryEmulatedPatternWritesEachFieldOnce) {
  struct Case {
    const char* locale;
    std::string text;
  };
  const std::vector<Case> cases{
      {"C", "Jun/01/2024 13:05:09"},            {"en_US.UTF-8", "Jun/01/2024 01:05:09 PM"},
      {"ca_ES.UTF-8", "01/Jun/2024 13:05:09"},   {"de_DE.UTF-8", "01.Jun.2024 13:05:09"},
      {"es_ES.UTF-8", "01/Jun/2024 13:05:09"},   {"fr_FR.UTF-8", "01/Jun/2024 13:05:09"},
      {"it_IT.UTF-8", "01/Jun/2024 13:05:09"}, {"tr_TR.UTF-8", "01-Jun-2024 13:05:09"},
  };
  // Pins the month names to English, so "Jun" is expected under each process locale and only field
  // order, separators and clock differ.
  testsupport::ScopedLanguage english("en");
  vellsecond::BrokenDownTime t;
  t.year = 2024, t.month = 6, t.day = 1, t.hour = 13, t.minute = 5, t.second = 9;
  const std::string saved = std::setlocale(LC_TIME, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_NE(std::setlocale(LC_TIME, c.locale), nullptr);
    // The locale has to be set before this call, since getLocaleFormat reads it through the
    // registry. For German the path is "dd.MM.yyyy HH:mm:ss", then "%d.%b.%Y %H:%M:%S", then
    // "01.Jun.2024 13:05:09".
    EXPECT_EQ(vellsecond::formatBrokenDown(t, excelToNative(getLocaleFormat())), c.text) << getLocaleFormat();
  }
  std::setlocale(LC_TIME, saved.c_str());
}

/*
 * Checks the calendar names of seven languages for shape, then a few for their exact spelling. The
 * first test gathers the names in sets to find repeats and has isUtf8() judge the bytes. The
 * second also changes the current language, which is shared state, and so ends by setting it to
 * English.
 */
#include "toolkit/locale/CalendarNames.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

using namespace vellkit;

namespace {
// Checks that a text is well-formed UTF-8 (no Latin-1 bytes slipped into a table).
bool isUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits tell how many bytes follow: 0xC3 >> 5 is 6, so one does. A stray
    // continuation byte such as 0xA4 fits no pattern and gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // Also refuses a sequence cut off by the end of the text.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}
}  // namespace

TEST(CalendarNames, EveryLanguageHasDistinctBlankFreeUtf8Names) {
  for (const char* code : {"en", "ca", "fr", "de", "es", "tr", "it"}) {
    SCOPED_TRACE(code);
    const CalendarNames& n = calendarNames(code);
    std::set<std::string> abbrevs, fulls;
    for (int m = 0; m < 12; ++m) {
      EXPECT_TRUE(isUtf8(n.monthAbbrev[m]) && isUtf8(n.monthFull[m]));
      EXPECT_FALSE(n.monthAbbrev[m].empty());
      EXPECT_EQ(n.monthAbbrev[m].find(' '), std::string::npos);
      abbrevs.insert(n.monthAbbrev[m]);
      fulls.insert(n.monthFull[m]);
    }
    EXPECT_EQ(abbrevs.size(), 12u);
    EXPECT_EQ(fulls.size(), 12u);
    for (int d = 0; d < 7; ++d) EXPECT_TRUE(!n.dayAbbrev[d].empty() && isUtf8(n.dayFull[d]));
    EXPECT_FALSE(n.am.empty());
    EXPECT_FALSE(n.pm.empty());
    EXPECT_NE(n.am, n.pm);
    EXPECT_EQ(n.am.find(' '), std::string::npos);
  }
}

TEST(CalendarNames, SpotValuesAndTheCurrentLanguage) {
  EXPECT_EQ(calendarNames("en").monthAbbrev[6], "Jul");
  EXPECT_EQ(calendarNames("de").monthAbbrev[2], "M\xC3\xA4r");
  EXPECT_EQ(calendarNames("fr").monthAbbrev[1], "f\xC3\xA9vr.");
  EXPECT_EQ(calendarNames("klingon").monthAbbrev[0], "Jan");
  setCalendarLanguage("de");
  EXPECT_EQ(currentCalendarNames().monthFull[2], "M\xC3\xA4rz");
  // An unknown code falls back to English and does not keep the German set before.
  setCalendarLanguage("xx");
  EXPECT_EQ(currentCalendarNames().monthAbbrev[2], "Mar");
  setCalendarLanguage("en");
}

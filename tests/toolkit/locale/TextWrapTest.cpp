/*
 * Checks the line wrapping applied to translated messages, first through the wrapping functions
 * and then through translate, which wraps by default. Widths count code points, so accented text
 * wraps at the same column as plain text. The last test covers the repair of invalid UTF-8.
 */
#include "toolkit/locale/TextWrap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/locale/LocaleFixture.h"

using namespace vellkit;

namespace {
// The separator goes between the copies and not after the last, so 30 four-letter words joined by
// blanks make 30 * 4 + 29 = 149 characters.
std::string repeat(const std::string& s, int n, const std::string& sep = "") {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? sep : "") + s;
  return out;
}
// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. The result
// is right only for valid UTF-8.
std::vector<std::size_t> lengths(const std::vector<std::string>& lines) {
  std::vector<std::size_t> out;
  for (const std::string& l : lines) {
    std::size_t cps = 0;
    for (unsigned char c : l) cps += (c & 0xC0) != 0x80;
    out.push_back(cps);
  }
  return out;
}
using Sizes = std::vector<std::size_t>;
}  // namespace

// A break swallows its blanks: 18 words take 18 * 4 + 17 = 89 columns and the other 12 take 59. A
// word longer than the line fills the space left on the current line, so "ab " is followed by 87
// letters, then 90, then 23.
TEST(TextWrap, LineLengths) {
  struct Case {
    const char* name;
    std::string text;
    Sizes sizes;
  };
  const std::vector<Case> cases{
      {"100 letters", std::string(100, 'a'), {90, 10}},
      {"thirty four-letter words", repeat("word", 30, " "), {89, 59}},
      {"a word longer than a line after a short one", "ab " + std::string(200, 'x'), {90, 90, 23}},
      {"code points, not bytes", repeat("\xC3\xA4", 100), {90, 10}},
      {"exactly one line", std::string(90, 'a'), {90}},
      {"runs of blanks are break points", repeat("abc", 40, "   "), {87, 87, 57}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lengths(wrapLines(c.text, 90)), c.sizes);
  }
}

// A hyphen is a break point only between letters. "abc-defghijkl" therefore splits after "abc-"
// and "de" fills the line to 6, while "abcd-1234567" is one long word, cut after its hyphen. Tabs
// expand before wrapping: in "ab\n\tc" the line feed gives one blank and the tab, counted from
// column 0 again, gives eight more.
TEST(TextWrap, BlanksBreaksAndHyphens) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string wrapped;
  };
  const std::vector<Case> cases{
      {"line feed becomes a blank", "two\nwords", 90, "two words"},
      {"other control white space", "a\rb\vc\fd", 90, "a b c d"},
      {"leading blanks stay", "   indented", 90, "   indented"},
      {"trailing blanks go", "text   ", 90, "text"},
      {"all blanks", "     ", 90, ""},
      {"empty", "", 90, ""},
      {"tab stops of eight", "a\tb", 90, "a       b"},
      {"tab after eight columns", "abcdefgh\tb", 90, "abcdefgh        b"},
      {"tab column restarts after a line feed", "ab\n\tc", 90, "ab         c"},
      {"break after a hyphen between letters", "a well-known fact", 8, "a well-\nknown\nfact"},
      {"no break inside x-1", "see x-1 now", 4, "see\nx-1\nnow"},
      {"blanks at a line start are dropped", "aaaa     bbbb", 6, "aaaa\nbbbb"},
      {"hyphenated chunk, then a long word", "abc-defghijkl", 6, "abc-de\nfghijk\nl"},
      {"long word cut after its last fitting hyphen", "abcd-1234567", 8, "abcd-\n1234567"},
      {"em-dash between words", "wordy--text", 7, "wordy--\ntext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrapText(c.text, c.width), c.wrapped);
  }
}

// Nothing is loaded here, so the texts come back untranslated and only the wrapping shows. With
// the last argument true, line feeds and trailing blanks are kept.
TEST(TextWrap, TranslateWrapsUnlessToldNot) {
  testsupport::StreamCapture quiet;
  VellLocale locale(std::make_unique<testsupport::MemoryStore>(), testsupport::fixtureCatalogues());
  EXPECT_EQ(locale.translate("two\nwords"), "two words");
  EXPECT_EQ(locale.translate("two\nwords", false, 90, true), "two\nwords");
  EXPECT_EQ(locale.translate("keep   ", false, 90, true), "keep   ");
  EXPECT_EQ(locale.translate("keep   "), "keep");
  EXPECT_EQ(locale.translate(std::string(100, 'a')), std::string(90, 'a') + "\n" + std::string(10, 'a'));
}

// Each byte of an invalid text becomes its own code point, so the three bytes of the surrogate
// grow to six. Valid text passes unchanged, which keeps it from being encoded twice.
TEST(TextWrap, InvalidUtf8IsReadAsLatin1) {
  EXPECT_EQ(toValidUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(toValidUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(toValidUtf8("\xC3"), "\xC3\x83");              // cut sequence
  EXPECT_EQ(toValidUtf8("\xC0\xAF"), "\xC3\x80\xC2\xAF");  // overlong form
  EXPECT_EQ(toValidUtf8("\xED\xA0\x80").size(), 6u);       // a surrogate
}

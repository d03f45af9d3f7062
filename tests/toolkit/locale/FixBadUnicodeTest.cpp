/*
 * Checks the repair of text whose UTF-8 bytes were read as Latin-1 or Windows-1252. Two tests run
 * fix_bad_unicode() on broken text and on text that has to come back unchanged. The others take
 * the pieces singly: the badness and cost measures, the readings of characters as bytes, the lossy
 * decoder and the code tables.
 */
#include "toolkit/locale/FixBadUnicode.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

using namespace vellkit::textrepair;

namespace {
std::u32string u(const char* utf8) { return decodeUtf8Lossy(utf8); }
std::string s(const std::u32string& t) { return encodeUtf8(t); }
}  // namespace

TEST(FixBadUnicode, RepairsMisdecodedText) {
  struct Case {
    std::u32string in;
    const char* out;
  };
  // The letter é is the bytes C3 A9 in UTF-8; read as Latin-1 they show as "Ã©", which the repair
  // turns back.
  const Case cases[] = {
      {u("Ãºnico"), "único"},
      {u("cafÃ©"), "café"},
      {u("Â°C"), "°C"},
      {u("Â½"), "½"},
      {u("Ã©tÃ©"), "été"},
      {u("Price â‚¬5"), "Price €5"},
      {u("lâ€™eau"), "l\u2019eau"},
      // mis-decoded twice: needs two passes
      {std::u32string{U'c', U'a', U'f', 0xC3, 0x83, 0xC2, 0xA9}, "café"},
      // a lone 0x85 was an ellipsis in Windows-1252
      {std::u32string{U'w', U'a', U'i', U't', 0x85}, "wait\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(s(fix_bad_unicode(c.in)), c.out) << s(c.in);
}

TEST(FixBadUnicode, LeavesCorrectTextAlone) {
  // The last text has a badness of 10 in the next test and still comes back unchanged.
  for (const char* text : {"café", "Señor", "façade", "naïve", "plain ASCII text", "", "x\u0430y"})
    EXPECT_EQ(s(fix_bad_unicode(u(text))), text);
}

TEST(FixBadUnicode, BadnessAndCost) {
  struct Case {
    std::u32string in;
    double badness;
  };
  const Case cases[] = {
      {u("abc"), 0},
      {u("Ã©"), 3},
      {std::u32string{0xFFFD}, 100},
      {std::u32string{0xE000}, 100},  // private use
      {u("€"), 1.5},
      {u("x\u0430y"), 10},  // a Cyrillic letter between Latin ones
      {u("a\u0561"), 12},   // script change (10) plus a rare script (2)
      {u("\u0561b"), 0},    // only a letter above U+00FF is compared with the one before
  };
  for (const auto& c : cases) EXPECT_EQ(text_badness(c.in), c.badness) << s(c.in);
  // The broken form has six characters and costs 11; the correct one costs just its five, so the
  // lower cost marks the better reading.
  EXPECT_EQ(text_cost(u("Ãºnico")), 11);
  EXPECT_EQ(text_cost(u("único")), 5);
}

TEST(FixBadUnicode, ReadingsOfBytes) {
  EXPECT_EQ(s(reinterpret_latin1_as_utf8(u("Ã©"))), "é");
  // A character beyond Latin-1 becomes "?" before decoding; a bad byte becomes U+FFFD.
  EXPECT_EQ(s(reinterpret_latin1_as_utf8(u("\u0430\u00E9x"))), "?\uFFFDx");
  EXPECT_EQ(s(reinterpret_windows1252_as_utf8(u("â€™"))), "\u2019");
  // The first five are bytes to which Windows-1252 gives no character; 0x80 is its euro sign.
  std::u32string holes{0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x80};
  EXPECT_EQ(s(reinterpret_latin1_as_windows1252(holes)), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD€");
}

TEST(FixBadUnicode, Utf8DecoderReplacesEachBrokenSequenceOnce) {
  // The literal is split because "\x82b" would be read as one longer hex escape. The cut-off pair
  // gives a single U+FFFD, while the invalid bytes below give one each.
  EXPECT_EQ(decodeUtf8Lossy("a\xE2\x82" "b"), (std::u32string{U'a', 0xFFFD, U'b'}));
  EXPECT_EQ(decodeUtf8Lossy("\xC0\xAF"), (std::u32string{0xFFFD, 0xFFFD}));      // overlong
  EXPECT_EQ(decodeUtf8Lossy("\xED\xA0\x80"), (std::u32string{0xFFFD, 0xFFFD, 0xFFFD}));  // surrogate
  EXPECT_EQ(decodeUtf8Lossy("\xF0\x9F\x98\x80"), (std::u32string{0x1F600}));
  EXPECT_EQ(encodeUtf8(std::u32string{0x1F600}), "\xF0\x9F\x98\x80");
}

TEST(FixBadUnicode, TablesHoldTogether) {
  std::set<int> bytes;
  for (char32_t g : WINDOWS_1252_GREMLINS) {
    int b = windows1252ByteOf(g);
    ASSERT_GE(b, 0x80);
    ASSERT_LE(b, 0x9F);
    bytes.insert(b);
  }
  // The range 0x80 to 0x9F has 32 bytes; without the five unassigned ones 27 remain, so no two
  // characters share a byte.
  EXPECT_EQ(bytes.size(), 27u);
  std::set<int> missing;
  for (int b = 0x80; b <= 0x9F; ++b)
    if (!bytes.count(b)) missing.insert(b);
  EXPECT_EQ(missing, (std::set<int>{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
  EXPECT_EQ(WINDOWS_1252_CODEPOINTS[255], 255u);
  // Index and code point part here: 338 is U+0152 (Œ), which Windows-1252 holds at 0x8C.
  EXPECT_EQ(WINDOWS_1252_CODEPOINTS[256], 338u);
  EXPECT_TRUE(SINGLE_BYTE_LETTERS['a']);
  EXPECT_TRUE(SINGLE_BYTE_LETTERS[0xE9]);
  EXPECT_FALSE(SINGLE_BYTE_LETTERS[0xD7]);  // multiplication sign
  EXPECT_EQ(scriptOfFirstWord("NOSUCH").frequencyClass, 0);
}

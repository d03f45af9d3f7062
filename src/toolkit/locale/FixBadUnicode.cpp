/*
 * Repairs text whose UTF-8 bytes were read as single-byte characters. fix_bad_unicode makes
 * re-readings of the text, rates each with text_cost and repeats with the cheapest until no
 * re-reading beats the text. A UTF-8 re-reading turns characters back into bytes and decodes them;
 * a wrong guess usually leaves replacement characters, which text_badness charges heavily. Scores
 * below U+0100 come from fixed tables, those above from ICU categories and names.
 */
#include "toolkit/locale/FixBadUnicode.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace vellkit::textrepair {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 at 0x80..0x9F; 0 marks the five unassigned bytes.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Tab (9), line feed (10) and printable ASCII keep weight 0; the other ASCII controls, carriage
// return included, get 5.
constexpr std::array<std::uint8_t, 256> makeWeirdness() {
  std::array<std::uint8_t, 256> w{};
  for (int i = 0; i < 256; ++i) w[i] = 0;
  for (int i = 0; i <= 8; ++i) w[i] = 5;
  for (int i = 11; i <= 31; ++i) w[i] = 5;
  w[127] = 5;
  constexpr std::uint8_t row128[32] = {2, 5, 1, 4, 1, 1, 3, 3, 4, 3, 1, 1, 1, 5, 1, 5,
                                       5, 1, 1, 1, 1, 3, 1, 1, 4, 1, 1, 1, 1, 5, 1, 1};
  constexpr std::uint8_t row160[32] = {1, 0, 2, 2, 3, 2, 4, 2, 4, 2, 2, 0, 3, 1, 1, 4,
                                       2, 2, 3, 3, 4, 3, 3, 2, 4, 4, 4, 0, 3, 3, 3, 0};
  for (int i = 0; i < 32; ++i) {
    w[128 + i] = row128[i];
    w[160 + i] = row160[i];
  }
  // The two rows end at 191. From 192 to 255 only these five characters have a weight; the rest
  // stay at 0.
  w[195] = w[208] = w[240] = 1;
  w[215] = w[247] = 2;
  return w;
}

bool isLetterCategory(std::int8_t type) {
  return type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
         type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
}

// The name "CJK UNIFIED IDEOGRAPH-4E00" gives "CJK". A failed lookup gives an empty word, which
// scriptOfFirstWord classes as "other" with frequency 0.
std::string firstWordOfName(char32_t c) {
  char buf[256];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, buf, sizeof buf, &status);
  if (U_FAILURE(status) || n <= 0) return {};
  std::string_view name(buf, static_cast<std::size_t>(std::min<int32_t>(n, sizeof buf - 1)));
  return std::string(name.substr(0, name.find(' ')));
}

// Bytes of a text read as single-byte characters; "?" for a character beyond them.
template <class ByteOf>
std::string toBytes(const std::u32string& text, ByteOf byteOf) {
  // One byte per character keeps the length, and the "?" placeholder is ASCII, so it cannot pass
  // for part of a multi-byte sequence.
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    int b = byteOf(c);
    out.push_back(b < 0 ? '?' : static_cast<char>(static_cast<unsigned char>(b)));
  }
  return out;
}

int latin1ByteOf(char32_t c) { return c < 256 ? static_cast<int>(c) : -1; }

}  // namespace

const std::array<char32_t, 27> WINDOWS_1252_GREMLINS = {
    338,  339,  352,  353,  376,  382,  381,  402,  710,  732,  8211, 8212, 8218, 8220,
    8221, 8222, 8216, 8217, 8224, 8225, 8226, 8230, 8240, 8249, 8250, 8364, 8482};

const std::array<char32_t, 256 + 27> WINDOWS_1252_CODEPOINTS = [] {
  std::array<char32_t, 256 + 27> a{};
  for (int i = 0; i < 256; ++i) a[i] = static_cast<char32_t>(i);
  for (int i = 0; i < 27; ++i) a[256 + i] = WINDOWS_1252_GREMLINS[i];
  return a;
}();

const std::array<std::uint8_t, 256> SINGLE_BYTE_WEIRDNESS = makeWeirdness();

// Filled at start-up through ICU, so code run by another file's static initialisation may still
// find it all false.
const std::array<bool, 256> SINGLE_BYTE_LETTERS = [] {
  std::array<bool, 256> a{};
  for (int i = 0; i < 256; ++i) a[i] = isLetterCategory(u_charType(i));
  return a;
}();

ScriptClass scriptOfFirstWord(const std::string& firstWord) {
  // Kana, Hangul and ideographs share the script "cjk", so Japanese or Korean text that mixes them
  // is not charged for a change of script.
  static const std::map<std::string, ScriptClass, std::less<>> table = {
      {"LATIN", {3, "latin"}},        {"CJK", {2, "cjk"}},
      {"ARABIC", {2, "arabic"}},      {"CYRILLIC", {2, "cyrillic"}},
      {"GREEK", {2, "greek"}},        {"HEBREW", {2, "hebrew"}},
      {"KATAKANA", {2, "cjk"}},       {"HIRAGANA", {2, "cjk"}},
      {"HIRAGANA-KATAKANA", {2, "cjk"}}, {"HANGUL", {2, "cjk"}},
      {"DEVANAGARI", {2, "devanagari"}}, {"THAI", {2, "thai"}},
      {"FULLWIDTH", {2, "cjk"}},      {"MODIFIER", {2, nullptr}},
      {"HALFWIDTH", {1, "cjk"}},      {"BENGALI", {1, "bengali"}},
      {"LAO", {1, "lao"}},            {"KHMER", {1, "khmer"}},
      {"TELUGU", {1, "telugu"}},      {"MALAYALAM", {1, "malayalam"}},
      {"SINHALA", {1, "sinhala"}},    {"TAMIL", {1, "tamil"}},
      {"GEORGIAN", {1, "georgian"}},  {"ARMENIAN", {1, "armenian"}},
      {"KANNADA", {1, "kannada"}},    {"MASCULINE", {1, "latin"}},
      {"FEMININE", {1, "latin"}},
  };
  auto it = table.find(firstWord);
  return it == table.end() ? ScriptClass{0, "other"} : it->second;
}

int windows1252ByteOf(char32_t c) {
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] != 0 && kHighControls[i] == c) return 0x80 + i;
  return -1;
}

// prevScript is the script of the letter just before, and null after a non-letter, so only
// adjacent letters are compared. Example: "Ã©" has weights 1 and 2, badness 3, while "é" has 0.
double text_badness(const std::u32string& text) {
  int errors = 0;
  int veryWeird = 0;
  double weird = 0;
  const char* prevScript = nullptr;  // none
  for (char32_t c : text) {
    if (c < 256) {
      weird += SINGLE_BYTE_WEIRDNESS[c];
      // A letter below U+0100 sets the script without being compared: Cyrillic followed by "é"
      // costs nothing here, the reverse order does.
      prevScript = SINGLE_BYTE_LETTERS[c] ? "latin" : nullptr;
      continue;
    }
    std::int8_t type = u_charType(static_cast<UChar32>(c));
    if (type == U_PRIVATE_USE_CHAR) {
      ++errors;
    } else if (c == kReplacement) {
      ++errors;
    } else if (int b = windows1252ByteOf(c); b >= 0) {
      // The half point favours the Windows-1252 reading: byte 0x80 left as a control weighs 2, as
      // the euro sign 1.5.
      weird += SINGLE_BYTE_WEIRDNESS[b] - 0.5;
    }
    if (isLetterCategory(type)) {
      ScriptClass sc = scriptOfFirstWord(firstWordOfName(c));
      if (prevScript) {
        // Compared as text, since equal literals need not share an address. A letter of unknown
        // script after a Latin one counts twice, here and under frequency class 0, and so costs
        // 20.
        if (sc.script == nullptr || std::string_view(sc.script) != prevScript) ++veryWeird;
        if (sc.frequencyClass == 1)
          weird += 2;
        else if (sc.frequencyClass == 0)
          ++veryWeird;
      }
      prevScript = sc.script;
    } else {
      prevScript = nullptr;
    }
  }
  return 100.0 * errors + 10.0 * veryWeird + weird;
}

// The length favours shorter readings, as a repair joins several characters into one: "Ã©" costs 3
// + 2 = 5, "é" costs 0 + 1 = 1.
double text_cost(const std::u32string& text) {
  return text_badness(text) + static_cast<double>(text.size());
}

std::u32string decodeUtf8Lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms; like stray
    // continuation bytes they reach the last branch. Bytes C3 A9 start with cp 3 and end as 3 * 64
    // + 0x29 = 0xE9.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // One replacement for the longest valid beginning of a sequence.
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      unsigned char c = j < n ? s[j] : 0;
      unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      if (j >= n || c < l || c > h) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(ok ? cp : kReplacement);
    // After a failure j stands on the offending byte, which is then read afresh as a possible
    // start: E2 82 41 gives one U+FFFD and then "A".
    i = j;
  }
  return out;
}

// The leading byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
std::string encodeUtf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u32string reinterpret_latin1_as_utf8(const std::u32string& text) {
  return decodeUtf8Lossy(toBytes(text, latin1ByteOf));
}

std::u32string reinterpret_windows1252_as_utf8(const std::u32string& text) {
  return decodeUtf8Lossy(toBytes(text, [](char32_t c) {
    // The gremlin lookup comes first; any other character below U+0100 stands for its own value,
    // so the five unassigned bytes, left as controls by a lenient decoder, survive the round trip.
    int b = windows1252ByteOf(c);
    return b >= 0 ? b : latin1ByteOf(c);
  }));
}

std::u32string reinterpret_latin1_as_windows1252(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c >= 0x80 && c <= 0x9F)
      out.push_back(kHighControls[c - 0x80] ? kHighControls[c - 0x80] : kReplacement);
    else
      out.push_back(c < 256 ? c : U'?');
  }
  return out;
}

// Text damaged twice is repaired in two rounds: "ÃƒÂ©" (cost 10.5) becomes "Ã©" (5), then "é" (1).
std::u32string fix_bad_unicode(std::u32string text) {
  for (;;) {
    if (text.empty()) return text;
    char32_t maxCp = *std::max_element(text.begin(), text.end());
    if (maxCp < 128) return text;
    std::vector<std::pair<double, std::u32string>> candidates;
    // The unchanged text goes in first: the stable sort then keeps it ahead on a tie, so a
    // replacement is strictly cheaper and the loop must end.
    candidates.emplace_back(text_cost(text), text);
    if (maxCp < 256) {
      auto a = reinterpret_latin1_as_utf8(text);
      auto b = reinterpret_latin1_as_windows1252(text);
      candidates.emplace_back(text_cost(a), std::move(a));
      candidates.emplace_back(text_cost(b), std::move(b));
    } else if (std::all_of(text.begin(), text.end(),
                           [](char32_t c) { return c < 256 || windows1252ByteOf(c) >= 0; })) {
      auto a = reinterpret_windows1252_as_utf8(text);
      candidates.emplace_back(text_cost(a), std::move(a));
    } else {
      // A character outside both encodings shows that the whole text was not decoded from single
      // bytes, so it is left alone.
      return text;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    if (candidates.front().second == text) return text;
    text = std::move(candidates.front().second);
  }
}

}  // namespace vellkit::textrepair

#pragma once
// Repair of text that was UTF-8, was decoded as Latin-1 or Windows-1252, and now
// shows runs of odd single-byte characters ("Ã©" where "é" was meant). Each text is
// scored by how unlikely its characters are in correct text; the least odd of the
// text and its re-readings wins, until the text itself wins. Character categories
// and names above U+00FF come from ICU (the Unicode version of the linked ICU).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellkit::textrepair {

/// The 27 characters Windows-1252 places at bytes 0x80 to 0x9F.
extern const std::array<char32_t, 27> WINDOWS_1252_GREMLINS;
/// The code points 0 to 255 followed by the 27 gremlins.
extern const std::array<char32_t, 256 + 27> WINDOWS_1252_CODEPOINTS;
/// How unlikely each of the code points 0 to 255 is in correct text.
extern const std::array<std::uint8_t, 256> SINGLE_BYTE_WEIRDNESS;
/// Whether each of the code points 0 to 255 is a letter (category L*).
extern const std::array<bool, 256> SINGLE_BYTE_LETTERS;

struct ScriptClass {
  int frequencyClass;  // 3 common ... 1 rare; 0 when the name's first word is unknown
  const char* script;  // nullptr for the MODIFIER row; "other" when unknown
};
/// Frequency class and script of a letter, from the first word of its Unicode name.
ScriptClass scriptOfFirstWord(const std::string& firstWord);

/// The Windows-1252 byte of a gremlin, or -1 for any other character.
int windows1252ByteOf(char32_t c);

/// 100 x errors + 10 x very weird + weird; may end in a half.
double text_badness(const std::u32string& text);
/// text_badness plus the length in characters.
double text_cost(const std::u32string& text);

std::u32string reinterpret_latin1_as_utf8(const std::u32string& text);
std::u32string reinterpret_windows1252_as_utf8(const std::u32string& text);
/// The text must lie within Latin-1; the five bytes Windows-1252 leaves unassigned give U+FFFD.
std::u32string reinterpret_latin1_as_windows1252(const std::u32string& text);

/// The repaired text.
std::u32string fix_bad_unicode(std::u32string text);

/// UTF-8 to code points; each maximal invalid subsequence gives one U+FFFD.
std::u32string decodeUtf8Lossy(std::string_view bytes);
/// Code points to UTF-8.
std::string encodeUtf8(const std::u32string& text);

}  // namespace vellkit::textrepair

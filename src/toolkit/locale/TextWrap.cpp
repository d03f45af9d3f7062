#include "toolkit/locale/TextWrap.h"

#include <algorithm>

#include "toolkit/locale/FixBadUnicode.h"

namespace vellkit {
namespace {

using Text = std::u32string;
using textrepair::decodeUtf8Lossy;
using textrepair::encodeUtf8;

bool isLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isWordChar(char32_t c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '_'; }
bool isWordPunct(char32_t c) {
  return isWordChar(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}

// Tabs to stops of 8 (the column restarts after a line feed or carriage return),
// then every other white-space character to one blank.
Text mungeWhitespace(const Text& in) {
  Text out;
  std::size_t column = 0;
  for (char32_t c : in) {
    if (c == '\t') {
      const std::size_t spaces = 8 - column % 8;
      out.append(spaces, U' ');
      column += spaces;
      continue;
    }
    if (c == '\n' || c == '\r') {
      column = 0;
    } else {
      ++column;
    }
    out += (c == '\n' || c == '\r' || c == '\v' || c == '\f') ? U' ' : c;
  }
  return out;
}

bool dashesThenWord(const Text& t, std::size_t at) {
  std::size_t k = at;
  while (k < t.size() && t[k] == '-') ++k;
  return k - at >= 2 && k < t.size() && isWordChar(t[k]);
}

// Chunks of blanks and of words; a word ends at a blank, after a hyphen with two
// letters before it (or letter, hyphen, letter) and a letter, optional hyphen and
// letter after it, or before an em-dash ("--") that follows a word.
std::vector<Text> splitChunks(const Text& t) {
  std::vector<Text> chunks;
  const std::size_t n = t.size();
  auto at = [&](std::ptrdiff_t k) -> char32_t {
    return k >= 0 && static_cast<std::size_t>(k) < n ? t[static_cast<std::size_t>(k)] : U'\0';
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    if (t[i] == ' ') {
      while (j < n && t[j] == ' ') ++j;
    } else if (i > 0 && isWordPunct(t[i - 1]) && dashesThenWord(t, i)) {
      while (j < n && t[j] == '-') ++j;
    } else {
      for (;;) {
        ++j;  // at least one character of the word
        if (j >= n || t[j] == ' ') break;
        const auto sj = static_cast<std::ptrdiff_t>(j);
        if (t[j] == '-') {
          const bool before = (isLetter(at(sj - 2)) && isLetter(at(sj - 1))) ||
                              (isLetter(at(sj - 3)) && at(sj - 2) == '-' && isLetter(at(sj - 1)));
          const bool after = isLetter(at(sj + 1)) &&
                             (isLetter(at(sj + 2)) || (at(sj + 2) == '-' && isLetter(at(sj + 3))));
          if (before && after) {
            ++j;
            break;
          }
        }
        if (isWordPunct(t[j - 1]) && dashesThenWord(t, j)) break;
      }
    }
    chunks.push_back(t.substr(i, j - i));
    i = j;
  }
  return chunks;
}

bool allBlank(const Text& s) { return std::all_of(s.begin(), s.end(), [](char32_t c) { return c == ' '; }); }

}  // namespace

std::vector<std::string> wrapLines(std::string_view text, int width) {
  std::vector<Text> chunks = splitChunks(mungeWhitespace(decodeUtf8Lossy(toValidUtf8(text))));
  std::reverse(chunks.begin(), chunks.end());
  const std::size_t w = static_cast<std::size_t>(std::max(width, 1));
  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<Text> line;
    std::size_t len = 0;
    if (!lines.empty() && allBlank(chunks.back())) chunks.pop_back();
    while (!chunks.empty() && len + chunks.back().size() <= w) {
      len += chunks.back().size();
      line.push_back(std::move(chunks.back()));
      chunks.pop_back();
    }
    if (!chunks.empty() && chunks.back().size() > w) {
      // A word longer than a line fills what is left and goes on in the next lines,
      // cut after its last hyphen that fits when it has one.
      Text& chunk = chunks.back();
      const std::size_t spaceLeft = w - len;
      std::size_t end = spaceLeft;
      const std::size_t hyphen = spaceLeft == 0 ? Text::npos : chunk.rfind(U'-', spaceLeft - 1);
      if (hyphen != Text::npos && hyphen > 0 &&
          std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(hyphen),
                      [](char32_t c) { return c != '-'; }))
        end = hyphen + 1;
      line.push_back(chunk.substr(0, end));
      len += end;
      chunk.erase(0, end);
    }
    if (!line.empty() && allBlank(line.back())) line.pop_back();
    if (!line.empty()) {
      Text joined;
      for (const Text& c : line) joined += c;
      lines.push_back(encodeUtf8(joined));
    }
  }
  return lines;
}

std::string wrapText(std::string_view text, int width) {
  const std::vector<std::string> lines = wrapLines(text, width);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string toValidUtf8(std::string_view bytes) {
  std::string text = encodeUtf8(decodeUtf8Lossy(bytes));
  if (text == bytes) return text;
  Text latin1;
  for (unsigned char c : bytes) latin1 += static_cast<char32_t>(c);
  return encodeUtf8(latin1);
}

}  // namespace vellkit

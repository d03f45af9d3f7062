/*
 * Turns a description of a grid's selection into clipboard text. The lists of the selection are
 * tried in a fixed order, and the first form that applies decides alone. Its cells are read
 * through the caller's cellText, folded to ASCII and gathered as lines, which are joined at the
 * end. A lone cursor cell skips the folding.
 */
#include "toolkit/model/SelectionCopy.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace vellkit {

// Both halves of a surrogate pair lie above 127, so such a character drops out whole. "½"
// decomposes to 1, a fraction slash and 2 and gives "12"; "ß" has no decomposition and vanishes.
std::string asciiFold(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfkd->normalize(text, status) : text;
  // After an ICU failure the text is filtered undecomposed, so "è" is lost instead of giving "e".
  if (U_FAILURE(status)) decomposed = text;
  std::string out;
  out.reserve(utf8.size());
  for (int32_t i = 0; i < decomposed.length(); ++i) {
    const char16_t c = decomposed.charAt(i);
    if (c < 128) out.push_back(static_cast<char>(c));
  }
  return out;
}

SelectionCopy selectionCopyText(const GridSelection& s, const std::function<std::string(int, int)>& cellText) {
  if (!s.any) {
    if (s.cursorRow <= 0 && s.cursorCol <= 0) return {SelectionCopy::Outcome::NothingSelected, {}};
    return {SelectionCopy::Outcome::Text, cellText(s.cursorRow, s.cursorCol)};
  }
  auto cell = [&](int r, int c) { return asciiFold(cellText(r, c)); };
  // Blocks that are whole rows or whole columns belong to the row and column forms.
  const GridSelection::Block* block = nullptr;
  // In a grid of 10 rows and 4 columns, rows 2 to 3 with columns 0 to 3 are skipped as whole rows;
  // with columns 1 to 2 they are taken, and later blocks are ignored.
  for (const GridSelection::Block& b : s.blocks) {
    const bool wholeRows = b.left == 0 && b.right == s.cols - 1;
    const bool wholeCols = b.top == 0 && b.bottom == s.rows - 1;
    if (!wholeRows && !wholeCols) {
      block = &b;
      break;
    }
  }
  std::vector<std::string> lines;
  auto row = [&](int r, auto columns) {
    std::string line;
    bool first = true;
    columns([&](int c) {
      line += (first ? "" : "\t") + cell(r, c);
      first = false;
    });
    lines.push_back(std::move(line));
  };
  if (!s.cells.empty()) {
    for (const auto& [r, c] : s.cells) lines.push_back(cell(r, c));
  } else if (block) {
    for (int r = block->top; r <= block->bottom; ++r)
      row(r, [&](auto each) {
        for (int c = block->left; c <= block->right; ++c) each(c);
      });
  } else if (!s.selectedCols.empty()) {
    for (int r = 0; r < s.rows; ++r)
      row(r, [&](auto each) {
        for (int c : s.selectedCols) each(c);
      });
  } else if (!s.selectedRows.empty()) {
    for (int r : s.selectedRows)
      row(r, [&](auto each) {
        for (int c = 0; c < s.cols; ++c) each(c);
      });
  } else {
    return {SelectionCopy::Outcome::Undetermined, {}};
  }
  std::string text;
  // The line feed goes before each line but the first, so the text does not end with one.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return {SelectionCopy::Outcome::Text, std::move(text)};
}

}  // namespace vellkit

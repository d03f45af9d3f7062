#pragma once
// Folding of message texts into lines, as translated messages are shown.
#include <string>
#include <string_view>
#include <vector>

namespace vellkit {

/// Greedy fill to at most `width` code points a line. Tabs expand to stops every 8
/// columns; line feed, carriage return, vertical tab and form feed each become one
/// blank. Lines break at runs of blanks and after a hyphen inside a word of letters
/// ("well-known"), and a word longer than the width is cut. Blanks at the end of a
/// line, and at the start of every line but the first, are dropped. An empty or
/// all-blank text gives no lines. Letters and white space are ASCII ones; other
/// characters count as one column each and belong to words.
std::vector<std::string> wrapLines(std::string_view text, int width);

/// wrapLines joined with line feeds.
std::string wrapText(std::string_view text, int width);

/// The text itself when it is valid UTF-8, else each byte read as Latin-1, so a
/// broken translation still shows instead of vanishing.
std::string toValidUtf8(std::string_view bytes);

}  // namespace vellkit

#pragma once
// The analyser's 128 x 64 display as it sends it: the fast run-length form
// answered to "scr" and the slow character grid answered to "get scr".
#include <string_view>
#include <utility>
#include <vector>

namespace vellkit::screen {

inline constexpr int kColumns = 128;
inline constexpr int kRows = 64;

/// A lit device pixel: (column, row).
using Pixel = std::pair<int, int>;

/// True when a fast reply has exactly one separator per column.
bool isFastReply(std::string_view reply);

/// The lit pixels of a fast reply. Columns are separated by ":"; a character that
/// is not a digit lights the row of its code minus 63 ("?" is row 0); a run of
/// digits is a count of further pixels lit below the last lit pixel, in that
/// pixel's column. A run lasts until the next character that is neither a digit
/// nor ":" (a separator inside it moves on to the next column without ending it).
/// Pixels outside the display are dropped.
std::vector<Pixel> convertToCoords(std::string_view reply);

/// The lit pixels of a slow reply: one line per row from the top, separated by
/// white space; every character other than "z" is lit. Pixels outside the display
/// are dropped.
std::vector<Pixel> slowCoords(std::string_view reply);

}  // namespace vellkit::screen

/*
 * Turns the two text forms of the display into lists of lit pixels, with a separator count to
 * recognise the fast form. Both parsers walk the reply once, tracking the current position and
 * leaving out whatever falls outside the display.
 */
#include "toolkit/comm/ScreenFormats.h"

#include <algorithm>

namespace vellkit::screen {
namespace {

bool inside(int col, int row) { return col >= 0 && col < kColumns && row >= 0 && row < kRows; }

}  // namespace

bool isFastReply(std::string_view reply) { return std::count(reply.begin(), reply.end(), ':') == kColumns; }

std::vector<Pixel> convertToCoords(std::string_view reply) {
  std::vector<Pixel> out;
  int col = 0;
  bool haveLit = false;
  Pixel last{0, 0};
  long run = -1;  // the count read so far, -1 outside a run
  auto endRun = [&] {
    if (run > 0 && haveLit)
      for (long k = 1; k <= run && last.second + k < kRows; ++k)
        if (inside(last.first, last.second + static_cast<int>(k)))
          out.emplace_back(last.first, last.second + static_cast<int>(k));
    run = -1;
  };
  // For "?3:@" the result is (0,0), then (0,1) to (0,3) once "@" ends the run, then (1,1): the run
  // stays in column 0 although ":" has already moved on.
  for (char ch : reply) {
    if (ch >= '0' && ch <= '9') {
      // Counts beyond the display's height light nothing more; keep the number small.
      run = std::min<long>((run < 0 ? 0 : run) * 10 + (ch - '0'), kRows);
      continue;
    }
    if (ch == ':') {
      ++col;
      continue;
    }
    endRun();
    const int row = static_cast<unsigned char>(ch) - 63;
    if (!inside(col, row)) continue;
    last = {col, row};
    haveLit = true;
    out.push_back(last);
  }
  endRun();
  return out;
}

std::vector<Pixel> slowCoords(std::string_view reply) {
  std::vector<Pixel> out;
  int row = 0, col = 0;
  bool inLine = false;
  for (char ch : reply) {
    const bool space = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
    if (space) {
      // Only the first white space after a line moves down, so "\r\n" ends one row, not two.
      if (inLine) ++row;
      inLine = false;
      col = 0;
      continue;
    }
    inLine = true;
    if (ch != 'z' && inside(col, row)) out.emplace_back(col, row);
    ++col;
  }
  return out;
}

}  // namespace vellkit::screen

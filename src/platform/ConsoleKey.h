#pragma once
// One key typed at a terminal, read without echo.

namespace vellkit {

/// Puts the terminal on fd into raw mode, reads one character and restores the
/// terminal's settings on every path. The character, or -1 when nothing could be
/// read (end of input, not a terminal, read error).
int getch(int fd = 0);

}  // namespace vellkit

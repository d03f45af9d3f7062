/*
 * Reads one byte from a terminal in raw mode: the current settings are saved, changed for a single
 * blocking read, and put back by a scope guard on each return after that.
 */
#include "platform/ConsoleKey.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace vellkit {
namespace {

/// Restores the saved terminal settings when it goes out of scope.
class TerminalRestore {
 public:
  TerminalRestore(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~TerminalRestore() { ::tcsetattr(fd_, TCSANOW, &saved_); }
  TerminalRestore(const TerminalRestore&) = delete;
  TerminalRestore& operator=(const TerminalRestore&) = delete;

 private:
  int fd_;
  termios saved_;
};

}  // namespace

int getch(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return -1;
  TerminalRestore restore(fd, saved);
  termios raw = saved;
  ::cfmakeraw(&raw);
  // VMIN 1 with VTIME 0 makes read wait, without a time limit, until a byte is there.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return -1;
  // Unsigned, so a byte 0xFF comes back as 255 and cannot be mistaken for -1.
  unsigned char c = 0;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace vellkit

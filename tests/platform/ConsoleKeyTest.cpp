// One key read from a real pseudo-terminal: nothing echoed, settings restored.
#include "platform/ConsoleKey.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "support/WaitFor.h"

using vellkit::getch;

namespace {

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    termios t{};
    ::cfmakeraw(&t);
    t.c_lflag |= ECHO | ICANON;
    if (::openpty(&master, &slave, nullptr, &t, nullptr) != 0) ADD_FAILURE() << "openpty";
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
};

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

TEST(ConsoleKey, ReadsOneKeyWithoutEchoAndRestoresTheTerminal) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  // The keys are typed while getch waits, as at a console.
  std::thread typist([&] {
    // Once getch has turned the echo off it is waiting for the key.
    EXPECT_TRUE(testsupport::waitFor([&] {
      termios now{};
      return ::tcgetattr(pty.slave, &now) != 0 || !(now.c_lflag & ECHO);
    })) << "getch turns the echo off";
    ASSERT_EQ(::write(pty.master, "x", 1), 1);
  });
  EXPECT_EQ(getch(pty.slave), 'x');
  typist.join();
  char echoed[8];
  EXPECT_LT(::read(pty.master, echoed, sizeof echoed), 1) << "the key was echoed";
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(sameSettings(before, after));
}

TEST(ConsoleKey, FailedReadsGiveMinusOneAndStillRestore) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  ::close(pty.master);  // hang-up: the read fails
  pty.master = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(getch(pty.slave), -1);
  termios after{};
  if (::tcgetattr(pty.slave, &after) == 0) {
    EXPECT_TRUE(sameSettings(before, after));
  }
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  EXPECT_EQ(getch(pipefd[0]), -1);  // not a terminal
  ::close(pipefd[0]);
  ::close(pipefd[1]);
}

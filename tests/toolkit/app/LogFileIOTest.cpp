// The error-output file, tried in a child process so that the test program's own
// streams stay where they are: the child's output stream starts on a pipe, which
// is what "set aside" must give back.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "toolkit/app/Preferences.h"
#include "toolkit/util/Print.h"

using namespace vellkit;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Runs steps in a child whose output stream is a pipe; the text that reached the pipe.
std::string inChild(void (*steps)()) {
  int fds[2];
  if (pipe(fds) != 0) return "(no pipe)";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    setPrintSink({});
    steps();
    std::fflush(nullptr);
    _exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

}  // namespace

TEST(LogFileIO, StreamsGoToTheErrorOutputFileAndTheOutputStreamComesBack) {
  const std::string path = getLogFilePath("LogIO");
  std::ofstream(path) << "left from an earlier run\n";
  std::string piped = inChild([] {
    setLogFileIO(true, "LogIO");
    print("detailed line");
    printErr("an error");
    updateLogFileIO(false, "LogIO");  // output back to the pipe, errors still to the file
    print("plain line");
    printErr("a later error");
  });
  EXPECT_EQ(readAll(path),
            "Started Log (stdout)\nStarted Log (stderr)\ndetailed line\nan error\nRestarted Log (stderr)\n"
            "a later error\n");
  EXPECT_EQ(piped, "Retarted Log (stdout)\nplain line\n");

  // Without the detailed log only the error stream goes to the file, from empty.
  piped = inChild([] {
    setLogFileIO(false, "LogIO");
    print("kept on the output");
    printErr("into the file");
    updateLogFileIO(true, "LogIO");
    print("now into the file");
  });
  EXPECT_EQ(readAll(path), "Started Log (stderr)\ninto the file\nRetarted Log (stdout)\nRestarted Log (stderr)\n"
                           "now into the file\n");
  EXPECT_EQ(piped, "Started Log (stdout)\nkept on the output\n");
}

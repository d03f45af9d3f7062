// The command runner against real child processes: shell scripts written by the
// test into its own folders stand in for tools that hang, that keep running with
// their output closed, and that lie in wait on PATH under a system tool's name.
#include "toolkit/util/RunCommand.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "support/WaitFor.h"
#include "toolkit/util/Errors.h"

using namespace vellkit;
using namespace std::chrono_literals;
using testsupport::makeTestFolder;
using testsupport::ScopedEnv;
namespace fs = std::filesystem;

namespace {

void writeScript(const std::string& path, const std::string& body) {
  std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the process still runs (a zombie waiting for its parent counts as ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return false;
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace

TEST(RunCommand, AProgramThatEndsInTimeGivesItsOutputAndStatus) {
  CommandResult r = runCommand({"sh", "-c", "echo out; echo err >&2; exit 3"}, 10s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(RunCommand, AProgramThatCannotStartThrows) {
  const std::string dir = makeTestFolder("run-nostart");
  std::ofstream(dir + "/not-executable") << "#!/bin/sh\n";
  for (const std::string& program : {std::string("/nonexistent/tool"), dir + "/not-executable",
                                     std::string("no-such-program-on-path-xyz")}) {
    for (bool withDeadline : {false, true}) {
      SCOPED_TRACE(program + (withDeadline ? " with a deadline" : ""));
      try {
        withDeadline ? runCommand({program}, 5s) : runCommand({program});
        ADD_FAILURE() << "started";
      } catch (const VellError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot start " + program + ": "), std::string::npos) << e.what();
      }
    }
  }
}

TEST(RunCommand, AHangingProgramAndWhatItStartedAreKilledAtTheDeadline) {
  const std::string dir = makeTestFolder("run-hang");
  struct Case {
    const char* what;
    std::string body;
    int exitCode = 128 + SIGKILL;
    std::chrono::milliseconds deadline = 300ms;
  } cases[] = {
      // Waits on a child of its own that holds the output open.
      {"waits on its child", "sleep 60 & echo $! > \"$1\"\nwait\n"},
      // Closes its output first, so only the deadline can end the wait.
      {"closed its output", "sleep 60 >/dev/null 2>&1 & echo $! > \"$1\"\nexec >/dev/null 2>&1\nwait\n"},
      // Never stops printing.
      {"prints for ever", "sleep 60 >/dev/null 2>&1 & echo $! > \"$1\"\nwhile :; do echo spam; done\n"},
      // Its child leaves for a session of its own.
      {"child in a session of its own", "setsid sleep 60 & echo $! > \"$1\"\nwait\n"},
      {"quiet child in a session of its own", "setsid sleep 60 >/dev/null 2>&1 & echo $! > \"$1\"\nwait\n"},
      // A grandchild in a session of its own whose parent ended at once: an orphan.
      {"orphan in a session of its own",
       "(setsid sleep 60 >/dev/null 2>&1 & echo $! > \"$1\")\nexec >/dev/null 2>&1\nsleep 60\n"},
      // The tool ends by itself; its orphan holds the output open past the
      // deadline, which leaves the tool time to end even on a busy machine.
      {"ended, its orphan holds the output", "(setsid sleep 60 & echo $! > \"$1\")\n", 0, 5s},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string script = dir + "/tool" + std::to_string(n);
    const std::string pidFile = dir + "/pid" + std::to_string(n++);
    writeScript(script, c.body);
    // The case says something only once the tool has started its child before
    // the deadline. A busy machine may hold the shell off for longer than the
    // deadline; then the run is made again with twice the time, since a tool
    // killed before it started anything leaves nothing to look for.
    std::string pidText;
    for (auto deadline = c.deadline; pidText.empty() && deadline <= testsupport::kStateDeadline;
         deadline *= 2) {
      fs::remove(pidFile);
      CommandResult r = runCommand({script, pidFile}, deadline);
      EXPECT_TRUE(r.timedOut);
      EXPECT_EQ(r.exitCode, c.exitCode);
      EXPECT_LE(r.out.size(), kMaxCommandOutputBytes);
      pidText = readAll(pidFile);
    }
    ASSERT_FALSE(pidText.empty()) << "the tool never started its child";
    const pid_t child = static_cast<pid_t>(std::stol(pidText));
    testsupport::waitFor([&] { return !running(child); });
    EXPECT_FALSE(running(child)) << "the tool's own child was left running";
  }
}

// A descriptor the program holds without close-on-exec (a port, a socket, a lock)
// never reaches a tool started with a deadline.
TEST(RunCommand, AToolWithADeadlineGetsOnlyItsStandardStreams) {
  const int held = testsupport::openInheritableDescriptor();
  ASSERT_GE(held, 200);
  CommandResult r = runCommand({"sh", "-c", "ls /proc/$$/fd"}, 10s);
  ::close(held);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> fds;
  std::istringstream listed(r.out);
  for (std::string fd; listed >> fd;) fds.push_back(fd);
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << r.out;
}

TEST(RunCommand, WhatAProgramPrintsIsKeptUpToTheCap) {
  const std::string five = std::to_string(5 * kMaxCommandOutputBytes);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool cut;
  } cases[] = {
      {"output", {"sh", "-c", "head -c " + five + " /dev/zero"}, true},
      {"errors", {"sh", "-c", "head -c " + five + " /dev/zero >&2"}, true},
      {"exactly the cap", {"sh", "-c", "head -c " + std::to_string(kMaxCommandOutputBytes) + " /dev/zero"}, false},
  };
  for (const Case& c : cases) {
    for (bool withDeadline : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (withDeadline ? " with a deadline" : ""));
      CommandResult r = withDeadline ? runCommand(c.argv, 20s) : runCommand(c.argv);
      EXPECT_EQ(r.exitCode, 0) << "the program is read to its end, never blocked on a full pipe";
      EXPECT_EQ(r.out.size() + r.err.size(), kMaxCommandOutputBytes);
      EXPECT_EQ(r.outputCut, c.cut);
    }
  }
}

TEST(RunCommand, SystemToolsComeFromTheSystemFoldersNeverFromPath) {
  const std::string dir = makeTestFolder("run-path");
  const std::string marker = dir + "/fake-was-run";
  // A folder first on PATH holds tools named like the system's own.
  for (const char* name : {"echo", "sh", "gsettings", "loginctl"})
    writeScript(dir + "/" + name, "touch '" + marker + "'\necho fake\n");
  ScopedEnv path("PATH", (dir + ":/usr/bin:/bin").c_str());

  CommandResult r = runSystemTool({"echo", "hi"});
  EXPECT_EQ(r.out, "hi\n");
  EXPECT_EQ(r.exitCode, 0);
  // What the tool starts in turn comes from the system folders as well.
  r = runSystemTool({"sh", "-c", "echo \"$PATH\"; echo via-path | cat"});
  EXPECT_EQ(r.out, "/usr/bin:/bin:/usr/sbin:/sbin\nvia-path\n");
  EXPECT_FALSE(fs::exists(marker)) << "a tool from PATH was run";

  EXPECT_THROW(runSystemTool({"no-such-system-tool-xyz"}), VellError);
  EXPECT_THROW(runSystemTool({dir + "/echo", "x"}), VellError) << "a path is not a tool name";
  EXPECT_FALSE(fs::exists(marker));
}

TEST(RunCommand, FindSystemToolTakesTheFirstFolderWithAnExecutableFile) {
  const std::string dir = makeTestFolder("run-find");
  const std::string a = dir + "/a", b = dir + "/b";
  fs::create_directories(a);
  fs::create_directories(b);
  writeScript(b + "/tool", "exit 0\n");
  writeScript(b + "/plain", "exit 0\n");
  ::chmod((b + "/plain").c_str(), 0644);   // not executable
  fs::create_directories(a + "/folder");   // not a file
  writeScript(b + "/folder", "exit 0\n");
  writeScript(a + "/tool", "exit 0\n");
  const std::vector<std::string> folders{"relative", a, b};
  struct Case {
    const char* name;
    std::optional<std::string> found;
  } cases[] = {
      {"tool", a + "/tool"},  {"folder", b + "/folder"}, {"plain", std::nullopt},
      {"missing", std::nullopt}, {"../b/tool", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(findSystemTool(c.name, folders), c.found) << c.name;
}

// The three programs start, find their identity and folders, log what they found
// in the run's log, open their main window, and end with 0 (asked to quit as soon
// as the window has painted).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "support/WaitFor.h"
#include "toolkit/util/RunTemp.h"

// Last: the X headers define macros (None, True, Status) that other headers use as names.
#include "ProgramDriver.h"
#include <X11/keysym.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct ProgramRun {
  int rc = -1;
  std::string out;
};

ProgramRun runProgram(const std::string& name) {
  std::string cmd = "ORVATH_EXIT_AFTER_FIRST_PAINT=1 " + std::string(ORVATH_BUILD_DIR) + "/" + name + " 2>&1";
  ProgramRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  int status = ::pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

/// The compliance edition started as the invented account: its password typed
/// into "Verify Identity" before anything else shows, then the run to its end.
ProgramRun runAnsweringIdentity(const std::string& name) {
  ProgramRun r;
  programtest::seedComplianceStore();
  Display* d = XOpenDisplay(nullptr);
  EXPECT_NE(d, nullptr);
  if (!d) return r;
  const std::string out = testsupport::makeTestFolder("identity-run") + "/output.txt";
  auto env = programtest::inventedAccountEnv(testsupport::makeTestFolder("invented-account"));
  env.emplace_back("ORVATH_EXIT_AFTER_FIRST_PAINT", "1");
  {
    programtest::Running run(name, out, {}, env);
    EXPECT_TRUE(programtest::answerIdentity(d, [&] {
      EXPECT_EQ(programtest::shownWindow(d, "Orvath4 Part11"), 0u) << "the main window showed before the password";
    })) << programtest::readAll(out);
    EXPECT_TRUE(run.ended(60s)) << programtest::readAll(out);
    r.rc = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
  }
  XCloseDisplay(d);
  r.out = programtest::readAll(out);
  return r;
}

// The text of the only run log in a data folder.
std::string runLog(const std::string& folder) {
  std::string text;
  int found = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("default-", 0) != 0 || entry.path().extension() != ".log") continue;
    ++found;
    std::ifstream in(entry.path());
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  return found == 1 ? text : std::string();
}

}  // namespace

TEST(Programs, EachStartsItsServicesLogsWhatItFoundShowsItsWindowAndEndsWithZero) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the programs open windows: run under xvfb-run -a";
  struct Case {
    const char* program;
    const char* found;
    const char* versionLine;
    const char* dataFolder;  // below the test's bases
  };
  const Case cases[] = {
      {"orvath4part11", "Orvath4Part11 4.2.", "Orvath P11 Version:", "allusers/Quillmont/Orvath4Part11"},
      {"orvath4", "Orvath 4.2.", "Orvath Version:", "home/.local/share/Quillmont/Orvath"},
      {"ksrdownloader", "KSR Downloader 1.0.", "KSR Downloader Version:", "home/.local/share/Quillmont/KSR Downloader"},
  };
  for (const Case& c : cases) {
    ProgramRun r = std::string(c.program) == "orvath4part11" ? runAnsweringIdentity(c.program) : runProgram(c.program);
    EXPECT_EQ(r.rc, 0) << c.program << ":\n" << r.out;
    // Printed before the log starts: on the terminal.
    EXPECT_NE(r.out.find(c.versionLine), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("START LOGGING!!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(c.found), std::string::npos) << "after the start, printing goes to the log";
    std::string log = runLog(testsupport::testRoot() + "/" + c.dataFolder);
    EXPECT_NE(log.find("::0::\n\nRunning in release mode...\n"), std::string::npos) << c.program << ": " << log;
    EXPECT_NE(log.find(std::string("::0::") + c.found), std::string::npos) << log;
    EXPECT_NE(log.find("first instance: yes"), std::string::npos) << log;
    // A first start is no error: no settings file yet, no access rights to grant.
    EXPECT_EQ(log.find("ERROR WITH FILE"), std::string::npos) << log;
    EXPECT_NE(log.find("::0::sensor library loaded\n"), std::string::npos) << c.program << ": " << log;
    EXPECT_NE(log.find("::0::watching USB device changes\n"), std::string::npos) << c.program << ": " << log;
    EXPECT_NE(r.out.find("first paint"), std::string::npos) << c.program << ": the main window was never shown\n"
                                                             << r.out;
  }
  // Preferences are only read at start: no folder is made for the window title.
  EXPECT_FALSE(fs::exists(testsupport::testRoot() + "/allusers/Quillmont/Orvath4 Part11"));
  EXPECT_TRUE(fs::is_directory(testsupport::testRoot() + "/allusers/Quillmont/Orvath4Part11"));
}

TEST(Programs, ABadDataFolderIsShownInABoxAndTheStartFails) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the programs open windows: run under xvfb-run -a";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const std::string folder = testsupport::makeTestFolder("bad-data");
  std::ofstream(folder + "/file") << "not a folder";
  fs::create_directories(folder + "/readonly");
  fs::permissions(folder + "/readonly", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string allUsers;     // the all-users base
    const char* reason;       // in the message
    bool namesTheInstallStep; // the shared folder is missing, so the step that makes it is named
  };
  std::vector<Case> cases = {
      {"relative", "absolute path", false},
      {folder + "/file/lib", "is not a folder", true},
  };
  // Root may create folders anywhere; an ordinary account is refused.
  if (::geteuid() != 0) cases.push_back({folder + "/readonly/lib", "Permission denied", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allUsers);
    testsupport::ScopedEnv bad("ORVATH_ALLUSERS_DATA_DIR", c.allUsers.c_str());
    const std::string out = folder + "/output.txt";
    programtest::Running run("orvath4part11", out);
    ASSERT_GT(run.pid, 0);
    Window box = 0;
    ASSERT_TRUE(programtest::waitFor([&] { return (box = programtest::shownWindow(d, "Unable to Start Orvath4 Part11")); },
                                     30s))
        << "no box\n" << programtest::readAll(out);
    EXPECT_EQ(programtest::shownWindow(d, "Orvath4 Part11"), 0u) << "the main window opened";
    // The box says what the terminal says.
    const std::string said = programtest::readAll(out);
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    const std::string shared = c.allUsers + "/Quillmont/Orvath4Part11";
    EXPECT_EQ(said.find("The shared data folder " + shared + " does not exist yet") != std::string::npos,
              c.namesTheInstallStep) << said;
    EXPECT_EQ(said.find("install-root-steps.sh") != std::string::npos, c.namesTheInstallStep) << said;
    programtest::pressKeyIn(d, box, XK_Return);
    ASSERT_TRUE(run.ended(20s)) << "still running after the box was closed";
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << said;
  }
  fs::permissions(folder + "/readonly", fs::perms::owner_all);
  XCloseDisplay(d);
}

TEST(Programs, TheAnalyserProgramEndedBySigtermLeavesNoRunFolder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the programs open windows: run under xvfb-run -a";
  const std::string root = vellkit::runTempRoot();
  auto runFolders = [&] {
    std::set<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec))
      if (e.is_directory()) found.insert(e.path().string());
    return found;
  };
  const std::set<std::string> before = runFolders();
  const std::string dataFolder = testsupport::makeTestFolder("sigterm-data");
  testsupport::ScopedEnv data("XDG_DATA_HOME", dataFolder.c_str());
  const std::string program = std::string(ORVATH_BUILD_DIR) + "/ksrdownloader";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Running: its window is up and the USB watcher started.
  const std::string logFolder = dataFolder + "/Quillmont/KSR Downloader";
  const bool up = testsupport::waitFor(
      [&] { return runLog(logFolder).find("watching USB device changes") != std::string::npos; });
  EXPECT_TRUE(up) << "the program did not start";
  EXPECT_GT(runFolders().size(), before.size()) << "a running program has its run folder";
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(runFolders(), before) << "the run folder went with the program";
}

TEST(Programs, TheAnalyserProgramOpensOnlyTestFilesNamedOnItsCommandLine) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the programs open windows: run under xvfb-run -a";
  // The X server resets when its last client has gone: a connection may need a moment.
  Display* d = nullptr;
  ASSERT_TRUE(programtest::waitFor([&] { return (d = XOpenDisplay(nullptr)) != nullptr; }, 10s));
  const std::string folder = testsupport::makeTestFolder("command-line");
  const std::string bad = folder + "/broken.ksr";
  const std::string stages = folder + "/stages.vconfig";
  const std::string notes = folder + "/notes.txt";
  std::ofstream(bad) << "{\"format\": ";
  std::ofstream(stages) << "{}";
  std::ofstream(notes) << "not a test";
  const std::string dataFolder = testsupport::makeTestFolder("command-line-data");
  testsupport::ScopedEnv data("XDG_DATA_HOME", dataFolder.c_str());
  programtest::Running run("ksrdownloader", folder + "/output.txt", {stages, bad, notes});
  ASSERT_GT(run.pid, 0);
  // The stage file and the test file that cannot be read are each reported in a
  // box of their own; the rest of the command line is still taken.
  for (int shown = 0; shown < 2; ++shown) {
    Window box = 0;
    ASSERT_TRUE(programtest::waitFor([&] { return (box = programtest::shownWindow(d, "open Failed")); }, 30s))
        << programtest::readAll(folder + "/output.txt");
    programtest::pressKeyIn(d, box, XK_Return);
    ASSERT_TRUE(programtest::waitFor([&] { return programtest::shownWindow(d, "open Failed") != box; }, 30s));
  }
  const std::string logFolder = dataFolder + "/Quillmont/KSR Downloader";
  std::string log;
  EXPECT_TRUE(programtest::waitFor([&] {
    log = runLog(logFolder);
    return log.find("watching USB device changes") != std::string::npos &&
           log.find("not a KSR test file, not opened: " + notes) != std::string::npos;
  }, 30s)) << log;
  EXPECT_NE(log.find(bad), std::string::npos) << log;
  EXPECT_NE(log.find("The stage file \"" + stages + "\" cannot be used"), std::string::npos) << log;
  ::kill(run.pid, SIGTERM);
  EXPECT_TRUE(run.ended(20s));
  XCloseDisplay(d);
}

TEST(Programs, ASecondStartOfTheBaseEditionIsHandedToTheFirstAndEnds) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the programs open windows: run under xvfb-run -a";
  Display* d = nullptr;
  ASSERT_TRUE(programtest::waitFor([&] { return (d = XOpenDisplay(nullptr)) != nullptr; }, 10s));
  const std::string folder = testsupport::makeTestFolder("base-second");
  testsupport::ScopedEnv data("XDG_DATA_HOME", (folder + "/data").c_str());
  const std::string logFolder = folder + "/data/Quillmont/Orvath";
  programtest::Running first("orvath4", folder + "/first.txt");
  ASSERT_GT(first.pid, 0);
  // Its listener runs before it watches the USB devices.
  ASSERT_TRUE(programtest::waitFor(
      [&] { return runLog(logFolder).find("watching USB device changes") != std::string::npos; }, 60s))
      << programtest::readAll(folder + "/first.txt");
  EXPECT_NE(programtest::shownWindow(d, "Orvath4"), 0u);
  {
    programtest::Running second("orvath4", folder + "/second.txt");
    ASSERT_TRUE(second.ended(30s)) << "a second window on the same store";
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0);
    EXPECT_NE(programtest::readAll(folder + "/second.txt").find("Server said: Received 'Show' Message"),
              std::string::npos)
        << programtest::readAll(folder + "/second.txt");
  }
  // One run, one log: the second start ended before its log began.
  EXPECT_NE(runLog(logFolder).find("first instance: yes"), std::string::npos);
  EXPECT_FALSE(first.ended(0ms)) << "the first one runs on";
  ::kill(first.pid, SIGTERM);
  EXPECT_TRUE(first.ended(20s));
  XCloseDisplay(d);
}

// The three programs start, find their identity and folders, log what they found
// in the run's log, open their main window, and end with 0 (asked to quit as soon
// as the window has painted).
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestEnv.h"

namespace fs = std::filesystem;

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
    ProgramRun r = runProgram(c.program);
    EXPECT_EQ(r.rc, 0) << c.program << ":\n" << r.out;
    // Printed before the log starts: on the terminal.
    EXPECT_NE(r.out.find(c.versionLine), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("START LOGGING!!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(c.found), std::string::npos) << "after the start, printing goes to the log";
    std::string log = runLog(testsupport::testRoot() + "/" + c.dataFolder);
    EXPECT_NE(log.find("::0::\n\nRunning in release mode...\n"), std::string::npos) << c.program << ": " << log;
    EXPECT_NE(log.find(std::string("::0::") + c.found), std::string::npos) << log;
    EXPECT_NE(log.find("first instance: yes"), std::string::npos) << log;
    EXPECT_NE(r.out.find("first paint"), std::string::npos) << c.program << ": the main window was never shown\n"
                                                             << r.out;
  }
}

TEST(Programs, ABadDataFolderIsAClearErrorAndAFailure) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the programs open windows: run under xvfb-run -a";
  testsupport::ScopedEnv bad("ORVATH_ALLUSERS_DATA_DIR", "relative");
  ProgramRun r = runProgram("orvath4part11");
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.out.find("absolute path"), std::string::npos) << r.out;
}

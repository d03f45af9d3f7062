// The three programs start, find their identity and folders, and end with 0.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/TestEnv.h"

namespace {

struct ProgramRun {
  int rc = -1;
  std::string out;
};

ProgramRun runProgram(const std::string& name) {
  std::string cmd = std::string(ORVATH_BUILD_DIR) + "/" + name + " 2>&1";
  ProgramRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  int status = ::pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

TEST(Programs, EachStartsItsServicesAndEndsWithZero) {
  struct Case {
    const char* program;
    const char* appname;
    const char* versionLine;
  };
  const Case cases[] = {
      {"orvath4part11", "Orvath4Part11 4.2.", "Orvath P11 Version:"},
      {"orvath4", "Orvath 4.2.", "Orvath Version:"},
      {"ksrdownloader", "KSR Downloader 1.0.", "KSR Downloader Version:"},
  };
  for (const Case& c : cases) {
    ProgramRun r = runProgram(c.program);
    EXPECT_EQ(r.rc, 0) << c.program << ":\n" << r.out;
    EXPECT_NE(r.out.find(c.versionLine), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.appname), std::string::npos) << r.out;
  }
}

TEST(Programs, ABadDataFolderIsAClearErrorAndAFailure) {
  testsupport::ScopedEnv bad("ORVATH_ALLUSERS_DATA_DIR", "relative");
  ProgramRun r = runProgram("orvath4part11");
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.out.find("absolute path"), std::string::npos) << r.out;
}

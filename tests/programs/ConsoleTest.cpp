// The debug console in the built programs: the compliance edition contains none of
// its code and refuses Ctrl+E; the other programs contain it, and in the analyser
// program Ctrl+E opens it. The keys go to the running program through the X
// server's test extension, as a user's would, and the program then quits by
// Ctrl+Q with its console open.
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/TestEnv.h"

// Last: the X headers define macros (None, True, Status) that other headers use as names.
#include "ProgramDriver.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace programtest;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::string symbols(const std::string& program) {
  std::string out;
  FILE* p = ::popen(("nm -C '" + programPath(program) + "' 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 65536> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// All run logs below a folder, joined.
std::string runLogs(const std::string& folder) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.path().extension() == ".log") text += readAll(entry.path());
  return text;
}

}  // namespace

TEST(ProgramConsole, OnlyTheProgramsThatOfferTheConsoleContainItsCode) {
  const struct {
    const char* program;
    bool hasConsole;
  } cases[] = {{"orvath4part11", false}, {"orvath4", true}, {"ksrdownloader", true}};
  for (const auto& c : cases) {
    const std::string syms = symbols(c.program);
    ASSERT_NE(syms.find("vellkit::ConnectionController::OnShell"), std::string::npos)
        << c.program << ": no symbols to check";
    EXPECT_EQ(syms.find("vellkit::ShellGUI::") != std::string::npos, c.hasConsole) << c.program;
    EXPECT_EQ(syms.find("vellkit::ShellCommands::") != std::string::npos, c.hasConsole) << c.program;
  }
}

TEST(ProgramConsole, CtrlEOpensTheConsoleOnlyOutsideTheComplianceEdition) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the programs open windows: run under xvfb-run -a";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(d, &event, &error, &major, &minor)) << "the X server has no test extension";
  const struct {
    const char* program;
    const char* title;
    bool opens;
  } cases[] = {{"ksrdownloader", "KSR Downloader", true}, {"orvath4part11", "Orvath4 Part11", false}};
  for (const auto& c : cases) {
    // Folders of their own: the run logs of the other program tests stay alone.
    const std::string folder = testsupport::makeTestFolder(std::string("console-") + c.program);
    testsupport::ScopedEnv data("XDG_DATA_HOME", (folder + "/data").c_str());
    testsupport::ScopedEnv shared("ORVATH_ALLUSERS_DATA_DIR", (folder + "/allusers").c_str());
    const std::string out = folder + "/output.txt";
    const bool compliance = std::string(c.program) == "orvath4part11";
    if (compliance) seedComplianceStore();
    Running run(c.program, out, {}, compliance ? inventedAccountEnv(folder + "/account") : Env{});
    ASSERT_GT(run.pid, 0);
    if (compliance) {
      ASSERT_TRUE(answerIdentity(d)) << readAll(out);
    }
    Window main = 0;
    ASSERT_TRUE(waitFor([&] { return (main = shownWindow(d, c.title)) != 0; }, 30s))
        << c.program << ": no window\n" << readAll(out);

    pressKeyIn(d, main, XK_e, true);
    const bool opened = waitFor([&] { return shownWindow(d, "Logvane Shell") != 0; }, c.opens ? 10s : 1500ms);
    EXPECT_EQ(opened, c.opens) << c.program;

    // Quitting from the main window ends the program, the console open or not.
    pressKeyIn(d, main, XK_q, true);
    ASSERT_TRUE(run.ended(20s)) << c.program << ": still running after Ctrl+Q\n" << readAll(out);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << c.program << "\n" << readAll(out);
    EXPECT_EQ(shownWindow(d, "Logvane Shell"), 0u);
    const std::string logs = runLogs(folder);
    EXPECT_EQ(logs.find("NO SHELL HERE!!!") != std::string::npos, !c.opens) << c.program << ":\n" << logs;
  }
  XCloseDisplay(d);
}

// A failed wxWidgets check in a program: logged with its stack, never a box; the
// program goes on, or ends where a test run asks for it.
#include "toolkit/app/WxAssertions.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <wx/debug.h>

#include "support/PrintCapture.h"
#include "support/TestEnv.h"

namespace {

/// The program's handler for the life of the object, the tests' own again after it.
struct ProgramHandler {
  ProgramHandler() { vellkit::logWxAssertions(); }
  ~ProgramHandler() { testsupport::failTestsOnWxAssert(); }
};

}  // namespace

TEST(WxAssertions, AFailedCheckIsLoggedWithItsStackAndTheProgramGoesOn) {
  testsupport::ScopedEnv goOn(vellkit::kFailOnAssertVariable, nullptr);
  testsupport::PrintCapture printed;
  bool wentOn = false;
  {
    ProgramHandler handler;
    wxFAIL_MSG("the grid has 3 rows");
    wentOn = true;
  }
  EXPECT_TRUE(wentOn);
  ASSERT_GT(printed.lines.size(), 2u) << "the check and its stack";
  EXPECT_TRUE(std::regex_match(printed.lines[0],
                               std::regex(R"(.*WxAssertionsTest\.cpp\(\d+\): assert ""Assert failure"" failed in )"
                                          R"(\w+\(\): the grid has 3 rows)")))
      << printed.lines[0];
  bool throughTheToolkit = false;
  for (const std::string& frame : printed.lines) throughTheToolkit |= frame.find("wxOnAssert") != std::string::npos;
  EXPECT_TRUE(throughTheToolkit) << "the stack of the check is logged";
}

TEST(WxAssertionsDeathTest, AFailedCheckEndsTheProgramOfATestRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        testsupport::ScopedEnv fail(vellkit::kFailOnAssertVariable, "1");
        vellkit::logWxAssertions();
        wxFAIL_MSG("the selection outlived the rows");
      },
      "assert \"\"Assert failure\"\" failed in .*the selection outlived the rows");
}

// Runs the tests of a core test program: moves the user's folders into a private
// test folder, starts wxBase, and runs every test.
#include <clocale>

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/string.h>

#include "support/TestEnv.h"

namespace testsupport {
void initTestRoot();
void removeTestRoot();

namespace {

void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str().data(), line)
      << "wxWidgets check failed in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
      << msg.utf8_str().data();
}

}  // namespace

void failTestsOnWxAssert() { wxSetAssertHandler(failOnAssert); }

int runCoreTests(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  initTestRoot();
  int rc;
  {
    wxInitializer wx;
    if (!wx.IsOk()) return 2;
    failTestsOnWxAssert();
    std::setlocale(LC_NUMERIC, "C");
    rc = RUN_ALL_TESTS();
  }
  removeTestRoot();
  return rc;
}

}  // namespace testsupport

// Runs the tests of a core test program: moves the user's folders into a private
// test folder, starts wxBase, and runs every test.
#include <clocale>

#include <gtest/gtest.h>
#include <wx/init.h>

namespace testsupport {
void initTestRoot();
void removeTestRoot();

int runCoreTests(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  initTestRoot();
  int rc;
  {
    wxInitializer wx;
    if (!wx.IsOk()) return 2;
    std::setlocale(LC_NUMERIC, "C");
    rc = RUN_ALL_TESTS();
  }
  removeTestRoot();
  return rc;
}

}  // namespace testsupport

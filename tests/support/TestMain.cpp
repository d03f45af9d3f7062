// The main of every test program: moves the user's folders into a private test
// folder, starts wxBase, and runs the tests.
#include <clocale>

#include <gtest/gtest.h>
#include <wx/init.h>

namespace testsupport {
void initTestRoot();
void removeTestRoot();
}  // namespace testsupport

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testsupport::initTestRoot();
  int rc;
  {
    wxInitializer wx;
    if (!wx.IsOk()) return 2;
    std::setlocale(LC_NUMERIC, "C");
    rc = RUN_ALL_TESTS();
  }
  testsupport::removeTestRoot();
  return rc;
}

// The installation into a staging folder (DESTDIR): programs, catalogues, desktop
// entries that desktop-file-validate accepts, MIME types, icons, the PAM service
// and the script of the root steps.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestEnv.h"

namespace fs = std::filesystem;

namespace {
int run(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(Install, StagingTreeHoldsEverythingAndTheDesktopEntriesValidate) {
  std::string stage = testsupport::makeTestFolder("stage");
  ASSERT_EQ(run("DESTDIR=" + stage + " cmake --install " + ORVATH_BUILD_DIR + " --prefix /opt/orvath > " + stage +
                "/install.log 2>&1"),
            0);
  const std::string root = stage + "/opt/orvath";
  const char* files[] = {
      "bin/orvath4part11", "bin/orvath4", "bin/ksrdownloader",
      "share/applications/orvath4part11.desktop", "share/applications/orvath4.desktop",
      "share/applications/ksrdownloader.desktop", "share/mime/packages/orvath-mime.xml",
      "share/icons/hicolor/48x48/apps/orvath4part11.png", "share/icons/hicolor/48x48/apps/ksrdownloader.png",
      "share/icons/hicolor/48x48/mimetypes/orvath-model.png", "share/orvath4part11/pam/orvath4part11",
      "share/orvath4part11/install-root-steps.sh",
  };
  for (const char* f : files) EXPECT_TRUE(fs::is_regular_file(root + "/" + f)) << f;
  struct stat st {};
  ASSERT_EQ(::stat((root + "/bin/orvath4part11").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
  ASSERT_EQ(::stat((root + "/share/orvath4part11/install-root-steps.sh").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  for (const char* d : {"orvath4part11", "orvath4", "ksrdownloader"}) {
    std::string entry = root + "/share/applications/" + d + ".desktop";
    EXPECT_EQ(run("desktop-file-validate " + entry + " > /dev/null"), 0) << d;
  }
}

// The installation into a staging folder (DESTDIR): programs, catalogues, desktop
// entries that desktop-file-validate accepts, MIME types, icons, the PAM service
// and the script of the root steps.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestEnv.h"

namespace fs = std::filesystem;

namespace {
int run(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Installs the build into a new staging folder; the prefix's folder in it, or
/// the empty text when the installation failed.
std::string installedTree(const std::string& name) {
  std::string stage = testsupport::makeTestFolder(name);
  int rc = run("DESTDIR=" + stage + " cmake --install " + ORVATH_BUILD_DIR + " --prefix /opt/orvath > " + stage +
               "/install.log 2>&1");
  EXPECT_EQ(rc, 0) << "see " << stage << "/install.log";
  return rc == 0 ? stage + "/opt/orvath" : std::string();
}
}  // namespace

TEST(Install, StagingTreeHoldsEverythingAndTheDesktopEntriesValidate) {
  const std::string root = installedTree("stage");
  ASSERT_FALSE(root.empty());
  const char* files[] = {
      "bin/orvath4part11", "bin/orvath4", "bin/ksrdownloader", "bin/orvath-xls-cells",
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

TEST(Install, TestAndStageFilesAreRegisteredAndOpenWithTheAnalyserProgram) {
  const std::string root = installedTree("stage-mime");
  ASSERT_FALSE(root.empty());
  EXPECT_TRUE(fs::is_regular_file(root + "/share/icons/hicolor/48x48/mimetypes/ksr-config.png"));
  // The desktop's own MIME database tool builds the type tables from our file.
  ASSERT_EQ(run("update-mime-database " + root + "/share/mime > /dev/null 2>&1"), 0);
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string globs = read(root + "/share/mime/globs2");
  EXPECT_NE(globs.find(":application/x-ksr-test:*.ksr"), std::string::npos) << globs;
  EXPECT_NE(globs.find(":application/x-ksr-config:*.vconfig"), std::string::npos) << globs;
  const std::string config = read(root + "/share/mime/application/x-ksr-config.xml");
  EXPECT_NE(config.find("<comment>KSR Config File</comment>"), std::string::npos) << config;
  EXPECT_NE(config.find("<icon name=\"ksr-config\"/>"), std::string::npos) << config;
  const std::string entry = read(root + "/share/applications/ksrdownloader.desktop");
  EXPECT_NE(entry.find("MimeType=application/x-ksr-test;application/x-ksr-config;"), std::string::npos) << entry;
}

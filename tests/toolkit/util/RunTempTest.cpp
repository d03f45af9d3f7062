/*
 * Checks the life of the temporary folder of a run: created on request, reused by later calls,
 * filled with uniquely named files, then removed and created anew when next asked for. Modes are
 * compared exactly, so a folder or file open to group or others fails.
 */
#include "toolkit/util/RunTemp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "toolkit/util/Errors.h"

using namespace vellkit;

TEST(RunTemp, FolderIsPrivateAndFilesAreFreshAndOwnerOnly) {
  const std::string dir = runTempDir();
  struct stat st{};
  // lstat does not follow links, so a symbolic link in the folder's place would fail the directory
  // check.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(runTempDir(), dir) << "one folder per run";

  std::string a = createRunTempFile(".png");
  std::string b = createRunTempFile(".png");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(dir + "/", 0), 0u);
  EXPECT_EQ(a.substr(a.size() - 4), ".png");
  ASSERT_EQ(::lstat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THROW(createRunTempFile("/../x"), FileError);
}

TEST(RunTemp, RemoveDeletesEverythingAndANewFolderFollows) {
  std::string first = runTempDir();
  std::string file = createRunTempFile();
  removeRunTempDir();
  EXPECT_FALSE(std::filesystem::exists(first));
  std::string second = runTempDir();
  EXPECT_TRUE(std::filesystem::is_directory(second));
}

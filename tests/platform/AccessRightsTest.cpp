#include "platform/AccessRights.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

#include "support/Shell.h"
#include "support/PrintCapture.h"
#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

using namespace vellkit;
using testsupport::PrintCapture;
namespace fs = std::filesystem;

namespace {

// Modes and group as the system's own stat tool reads them ("2770 name").
std::string modeAndGroup(const std::string& path) {
  testsupport::CommandResult r = testsupport::runCommand("stat -c '%a %G' " + testsupport::shellQuote(path));
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The name of a group this process belongs to, which it may hand its files to.
std::string ownGroup() {
  struct group* g = ::getgrgid(::getgid());
  return g ? g->gr_name : "";
}

const char* kNoGroup = "orvath-no-such-group-7731";


class AccessRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::makeTestFolder("rights");
    folder = dir + "/data";
    file = folder + "/settings.dat";
    key = folder + "/dbindex.dat";
    fs::create_directories(folder);
    std::ofstream(file) << "x";
    std::ofstream(key) << "k";
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  void TearDown() override { setSharedGroupName(""); }
  std::string dir, folder, file, key;
};

}  // namespace

TEST_F(AccessRightsTest, TheSharedGroupGetsTheFolderAndItsFiles) {
  std::string group = ownGroup();
  ASSERT_FALSE(group.empty());
  setSharedGroupName(group);
  EXPECT_TRUE(SetAccessPermissions(folder));
  EXPECT_TRUE(SetAccessPermissions(file, "Everyone"));
  EXPECT_TRUE(SetAccessPermissions(key, "", AccessKind::KeyFile));
  EXPECT_EQ(modeAndGroup(folder), "2770 " + group);
  EXPECT_EQ(modeAndGroup(file), "660 " + group) << "a read-only file becomes writable";
  EXPECT_EQ(modeAndGroup(key), "640 " + group);
  // A file made in the folder later takes its group from it.
  std::ofstream(folder + "/later.log") << "y";
  EXPECT_EQ(modeAndGroup(folder + "/later.log").substr(modeAndGroup(folder + "/later.log").find(' ') + 1), group);
}

TEST_F(AccessRightsTest, WithoutTheGroupEverythingIsOwnerOnly) {
  setSharedGroupName(kNoGroup);
  EXPECT_EQ(sharedGroupName(), kNoGroup);
  EXPECT_TRUE(SetAccessPermissions(folder));
  EXPECT_TRUE(SetAccessPermissions(file));
  EXPECT_TRUE(SetAccessPermissions(key, "Everyone", AccessKind::KeyFile));
  EXPECT_EQ(modeAndGroup(folder).substr(0, 4), "700 ");
  EXPECT_EQ(modeAndGroup(file).substr(0, 4), "600 ");
  EXPECT_EQ(modeAndGroup(key).substr(0, 4), "600 ");
  setSharedGroupName("");
  EXPECT_EQ(sharedGroupName(), "orvath");
}

TEST_F(AccessRightsTest, AMissingPathPrintsWhereItWasCalledFromAndGivesFalse) {
  PrintCapture printed;
  std::string missing = dir + "/not-yet";
  EXPECT_FALSE(SetAccessPermissions(missing));
  int line = __LINE__ - 1;
  ASSERT_GE(printed.lines.size(), 3u);
  EXPECT_EQ(printed.lines[0], "ERROR WITH FILE: " + missing);
  EXPECT_EQ(printed.lines[1].rfind("SetAccessPermissions Called From: ", 0), 0u);
  EXPECT_NE(printed.lines[1].find("AccessRightsTest.cpp:" + std::to_string(line)), std::string::npos)
      << printed.lines[1];
  EXPECT_NE(printed.lines[2].find("No such file"), std::string::npos) << printed.lines[2];
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(AccessRightsTest, OtherFailuresGiveFalseWithATraceAndChangeNothing) {
  PrintCapture printed;
  // A named group that does not exist.
  fs::permissions(file, fs::perms::owner_read);
  EXPECT_FALSE(SetAccessPermissions(file, kNoGroup));
  EXPECT_EQ(modeAndGroup(file).substr(0, 4), "400 ");
  // A symbolic link: its target is left alone.
  std::string link = folder + "/link";
  fs::create_symlink(file, link);
  setSharedGroupName(kNoGroup);
  EXPECT_FALSE(SetAccessPermissions(link));
  EXPECT_EQ(modeAndGroup(file).substr(0, 4), "400 ");
  ASSERT_FALSE(printed.lines.empty());
  for (const std::string& l : printed.lines) EXPECT_EQ(l.find("ERROR WITH FILE:"), std::string::npos) << l;
}

// A second way to the file, by a folder link on the way or a second name, must
// not let the change reach it: the private file stays private.
TEST_F(AccessRightsTest, AFolderLinkOnTheWayOrASecondNameChangesNothing) {
  std::string group = ownGroup();
  ASSERT_FALSE(group.empty());
  setSharedGroupName(group);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  const std::string before = modeAndGroup(file);
  struct Case {
    const char* what;
    std::function<std::string()> makePath;
  } cases[] = {
      {"folder link",
       [&] {
         fs::create_directory_symlink(folder, dir + "/shortcut");
         return dir + "/shortcut/settings.dat";
       }},
      {"link to a folder higher up",
       [&] {
         fs::create_directories(dir + "/deep");
         fs::create_directory_symlink(dir, dir + "/deep/up");
         return dir + "/deep/up/data/settings.dat";
       }},
      {"second name", [&] {
         fs::create_hard_link(file, dir + "/second.dat");
         return file;
       }},
  };
  for (const auto& c : cases) {
    PrintCapture printed;
    EXPECT_FALSE(SetAccessPermissions(c.makePath())) << c.what;
    EXPECT_EQ(modeAndGroup(file), before) << c.what;
  }
  // Once it has one name again, the file is changed as usual.
  fs::remove(dir + "/second.dat");
  EXPECT_TRUE(SetAccessPermissions(file));
  EXPECT_EQ(modeAndGroup(file), "660 " + group);
}

TEST_F(AccessRightsTest, AListTriesItsAccountsInOrder) {
  std::string group = ownGroup();
  EXPECT_TRUE(SetAccessPermissions(folder, std::vector<std::string>{kNoGroup, group}));
  EXPECT_EQ(modeAndGroup(folder), "2770 " + group);
  EXPECT_FALSE(SetAccessPermissions(file, std::vector<std::string>{kNoGroup}));
  EXPECT_FALSE(SetAccessPermissions(file, std::vector<std::string>{}));
  PrintCapture printed;
  EXPECT_FALSE(SetAccessPermissions(dir + "/missing", std::vector<std::string>{group}));
  EXPECT_EQ(printed.lines.at(0), "ERROR WITH FILE: " + dir + "/missing");
  std::string link = folder + "/link";
  fs::create_symlink(file, link);
  EXPECT_THROW(SetAccessPermissions(link, std::vector<std::string>{group}), FileError);
}

TEST_F(AccessRightsTest, ANonMemberCannotHandFilesToAGroupAndKeepsThemPrivate) {
  if (::geteuid() == 0) {
    // As root every group can be handed out; the refusal cannot be shown here.
    struct group* other = ::getgrnam("nogroup");
    if (!other) GTEST_SKIP() << "no group to hand out";
    setSharedGroupName("nogroup");
    EXPECT_TRUE(SetAccessPermissions(file));
    EXPECT_EQ(modeAndGroup(file), "660 nogroup");
    return;
  }
  struct group* other = ::getgrnam("root");
  ASSERT_NE(other, nullptr);
  setSharedGroupName("root");
  PrintCapture printed;
  EXPECT_TRUE(SetAccessPermissions(file));
  EXPECT_EQ(modeAndGroup(file).substr(0, 4), "600 ");
}

TEST_F(AccessRightsTest, ANameSwappedForALinkNeverHandsItsTargetToTheGroup) {
  // The shared group must be one this process may hand files to, other than the
  // private file's own group.
  std::string group;
  if (::geteuid() == 0) {
    if (::getgrnam("nogroup")) group = "nogroup";
  } else {
    gid_t groups[64];
    int n = ::getgroups(64, groups);
    for (int i = 0; i < n && group.empty(); ++i)
      if (groups[i] != ::getegid())
        if (struct group* g = ::getgrgid(groups[i])) group = g->gr_name;
  }
  if (group.empty()) GTEST_SKIP() << "no second group to hand files to";
  setSharedGroupName(group);

  const std::string victim = dir + "/private.key";
  std::ofstream(victim) << "another user's secret";
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  struct stat before{};
  ASSERT_EQ(::stat(victim.c_str(), &before), 0);

  // For each name the helper is given (a replaced file, a renamed temporary file),
  // a member of the group swaps it between a file and a link to the private file
  // as fast as it can.
  const std::string name = folder + "/orvath.cert";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string asFile = folder + "/swap-file", asLink = folder + "/swap-link";
    for (;;) {
      if (int fd = ::open(asFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); fd >= 0) ::close(fd);
      ::rename(asFile.c_str(), name.c_str());
      [[maybe_unused]] int rc = ::symlink(victim.c_str(), asLink.c_str());
      ::rename(asLink.c_str(), name.c_str());
    }
  }
  int done = 0;
  for (int i = 0; i < 5000; ++i) {
    PrintCapture quiet;
    if (SetAccessPermissions(name)) ++done;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  struct stat after{};
  ASSERT_EQ(::stat(victim.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid) << "the private file was handed to " << group;
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_GT(done, 0) << "the helper did its work on the real file now and then";
}

TEST_F(AccessRightsTest, AReplacedFileGetsItsRightsBeforeItTakesTheName) {
  std::string group = ownGroup();
  setSharedGroupName(group);
  // The target is a link to a private file: replacing the name must not follow it.
  const std::string victim = dir + "/private.key";
  std::ofstream(victim) << "secret";
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  const std::string target = folder + "/.program_data";
  fs::create_symlink(victim, target);
  writeSharedFileAtomic(target, "backup");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(modeAndGroup(target), "660 " + group);
  EXPECT_EQ(modeAndGroup(victim).substr(0, 4), "600 ");
  writeSharedFileAtomic(folder + "/dbindex.dat", "k", AccessKind::KeyFile);
  EXPECT_EQ(modeAndGroup(folder + "/dbindex.dat"), "640 " + group);
}

// The installation into a staging folder (DESTDIR): programs, catalogues, desktop
// entries that desktop-file-validate accepts, MIME types, icons, the PAM service
// and the script of the root steps; and an installation under a prefix of its own,
// whose root steps and start-up box go by that prefix.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestEnv.h"

// Last: the X headers define macros (None, True, Status) that other headers use as names.
#include "ProgramDriver.h"
#include <X11/keysym.h>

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

/// The build installed under a prefix of its own (no staging folder), once for the
/// test program; the empty text when the installation failed.
const std::string& installedPrefix() {
  static const std::string prefix = [] {
    const std::string folder = testsupport::makeTestFolder("prefix");
    const std::string p = folder + "/lab-tools";
    int rc = run("cmake --install " + std::string(ORVATH_BUILD_DIR) + " --prefix " + p + " > " + folder +
                 "/install.log 2>&1");
    EXPECT_EQ(rc, 0) << "see " << folder << "/install.log";
    return rc == 0 ? p : std::string();
  }();
  return prefix;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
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
      "share/orvath4part11/install-root-steps.sh", "libexec/orvath4part11/orvath-pac-eval",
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

TEST(Install, TheRootStepsRunFromAnyPrefix) {
  if (::geteuid() != 0) GTEST_SKIP() << "the root steps need root";
  // The PAM service goes to /etc/pam.d: here a folder of the test's, bound over it
  // in a mount namespace of the script's own.
  if (run("unshare --mount --propagation private true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no mount namespaces here";
  const std::string& prefix = installedPrefix();
  ASSERT_FALSE(prefix.empty());
  const std::string folder = testsupport::makeTestFolder("root-steps");
  fs::create_directories(folder + "/pam.d");
  // An existing group, so that the machine's group list stays as it is.
  const std::string script = prefix + "/share/orvath4part11/install-root-steps.sh";
  const std::string cmd = "env -u PREFIX ORVATH_GROUP=root ORVATH_ALLUSERS_DATA_DIR=" + folder +
                          "/var unshare --mount --propagation private sh -c 'mount --bind " + folder +
                          "/pam.d /etc/pam.d && exec bash " + script + "' > " + folder + "/steps.log 2>&1";
  ASSERT_EQ(run(cmd), 0) << readFile(folder + "/steps.log");
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/var/Quillmont/Orvath4Part11").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  const std::string pam = readFile(folder + "/pam.d/orvath4part11");
  EXPECT_FALSE(pam.empty());
  EXPECT_EQ(pam, readFile(prefix + "/share/orvath4part11/pam/orvath4part11"));
  // The desktop's databases are those of the installation's prefix.
  EXPECT_TRUE(fs::is_regular_file(prefix + "/share/mime/mime.cache")) << readFile(folder + "/steps.log");
}

TEST(Install, TheStartBoxNamesTheRootStepsOfTheInstallation) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the program opens windows: run under xvfb-run -a";
  const std::string& prefix = installedPrefix();
  ASSERT_FALSE(prefix.empty());
  Display* d = nullptr;
  ASSERT_TRUE(programtest::waitFor([&] { return (d = XOpenDisplay(nullptr)) != nullptr; }, std::chrono::seconds(10)));
  // No shared data folder can be made below a file.
  const std::string folder = testsupport::makeTestFolder("installed-start");
  std::ofstream(folder + "/file") << "not a folder";
  testsupport::ScopedEnv missing("ORVATH_ALLUSERS_DATA_DIR", (folder + "/file/lib").c_str());
  const std::string out = folder + "/output.txt";
  programtest::Running run(prefix + "/bin/orvath4part11", out);
  ASSERT_GT(run.pid, 0);
  Window box = 0;
  ASSERT_TRUE(programtest::waitFor(
      [&] { return (box = programtest::shownWindow(d, "Unable to Start Orvath4 Part11")); }, std::chrono::seconds(30)))
      << programtest::readAll(out);
  // The box says what the terminal says.
  const std::string said = programtest::readAll(out);
  EXPECT_NE(said.find("sudo bash " + prefix + "/share/orvath4part11/install-root-steps.sh [user ...]"),
            std::string::npos)
      << said;
  programtest::pressKeyIn(d, box, XK_Return);
  EXPECT_TRUE(run.ended(std::chrono::seconds(20)));
  XCloseDisplay(d);
}

namespace {
/// The root step run from a staged tree on a data root of its own. It runs in a
/// mount namespace of its own with an empty /etc/pam.d, and for a group that exists
/// already, so it changes nothing on the machine.
struct RootStepRun {
  int rc = -1;
  std::string said;
};

class RootStep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { staged() = installedTree("stage-root-step"); }
  static std::string& staged() {
    static std::string root;
    return root;
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the root step needs root";
    if (run("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace to be had";
    ASSERT_FALSE(staged().empty());
    group_ = testsupport::otherOwnGroup();
    ASSERT_FALSE(group_.empty());
  }
  RootStepRun runFor(const std::string& dataRoot) {
    const std::string log = dataRoot + ".log";
    const std::string script = "mount -t tmpfs none /etc/pam.d && PREFIX=" + staged() + " ORVATH_GROUP=" + group_ +
                               " ORVATH_ALLUSERS_DATA_DIR=" + dataRoot + " bash " + staged() +
                               "/share/orvath4part11/install-root-steps.sh";
    RootStepRun r;
    r.rc = run("unshare -m sh -c '" + script + "' > " + log + " 2>&1");
    std::ifstream in(log);
    std::ostringstream s;
    s << in.rdbuf();
    r.said = s.str();
    return r;
  }
  std::string group_;
};

constexpr uid_t kSomeUser = 65534;
}  // namespace

TEST_F(RootStep, MakesTheSharedFolderOnASoundDataRoot) {
  const std::string dataRoot = testsupport::makeTestFolder("sound-root");
  const RootStepRun r = runFor(dataRoot);
  ASSERT_EQ(r.rc, 0) << r.said;
  const std::string shared = dataRoot + "/Quillmont/Orvath4Part11";
  EXPECT_EQ(testsupport::modeOf(shared), 02770u);
  struct stat st {};
  ASSERT_EQ(::lstat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  // A second run over the folders it made accepts them.
  EXPECT_EQ(runFor(dataRoot).rc, 0);
}

// Each case plants, under a data root, what a user who can write there could leave
// for root to follow; the step refuses, names the folder and makes nothing.
TEST_F(RootStep, RefusesAFolderThatALinkOrAnotherUserCouldSteer) {
  struct Case {
    const char* name;
    const char* refused;  // below the data root, "" for the data root itself
    const char* reason;
    void (*plant)(const std::string& dataRoot, const std::string& victim);
  };
  const Case cases[] = {
      {"vendor folder a link", "/Quillmont", "symbolic link",
       [](const std::string& d, const std::string& v) { fs::create_directory_symlink(v, d + "/Quillmont"); }},
      {"shared folder a link", "/Quillmont/Orvath4Part11", "symbolic link",
       [](const std::string& d, const std::string& v) {
         fs::create_directory(d + "/Quillmont");
         fs::create_directory_symlink(v, d + "/Quillmont/Orvath4Part11");
       }},
      {"data root a user's", "", "other than root",
       [](const std::string& d, const std::string&) { ASSERT_EQ(::chown(d.c_str(), kSomeUser, kSomeUser), 0); }},
      {"data root writable by all", "", "writable",
       [](const std::string& d, const std::string&) { fs::permissions(d, fs::perms::all); }},
      {"vendor folder a user's", "/Quillmont", "other than root",
       [](const std::string& d, const std::string&) {
         fs::create_directory(d + "/Quillmont");
         ASSERT_EQ(::chown((d + "/Quillmont").c_str(), kSomeUser, kSomeUser), 0);
       }},
      {"vendor folder writable by its group", "/Quillmont", "writable",
       [](const std::string& d, const std::string&) {
         fs::create_directory(d + "/Quillmont");
         fs::permissions(d + "/Quillmont", fs::perms::group_write, fs::perm_options::add);
       }},
      {"shared folder writable by all", "/Quillmont/Orvath4Part11", "writable",
       [](const std::string& d, const std::string&) {
         fs::create_directories(d + "/Quillmont/Orvath4Part11");
         fs::permissions(d + "/Quillmont/Orvath4Part11", fs::perms::all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = testsupport::makeTestFolder("planted");
    const std::string dataRoot = base + "/data";
    const std::string victim = base + "/victim";
    fs::create_directory(dataRoot);
    fs::create_directory(victim);
    c.plant(dataRoot, victim);
    const bool hadSharedFolder = fs::exists(fs::symlink_status(dataRoot + "/Quillmont/Orvath4Part11"));
    const RootStepRun r = runFor(dataRoot);
    EXPECT_NE(r.rc, 0) << r.said;
    EXPECT_NE(r.said.find("refusing the folder " + dataRoot + c.refused + ":"), std::string::npos) << r.said;
    EXPECT_NE(r.said.find(c.reason), std::string::npos) << r.said;
    EXPECT_TRUE(fs::is_empty(victim));
    EXPECT_EQ(testsupport::modeOf(victim), 0755u);
    if (!hadSharedFolder) {
      EXPECT_FALSE(fs::exists(dataRoot + "/Quillmont/Orvath4Part11")) << "made the shared folder";
    }
  }
}

// The data root is taken as written: each folder of its path, from the top, is
// checked itself, not the folder a link leads to, and a sticky folder above it is
// sound only as root's.
TEST_F(RootStep, RefusesADataRootBelowAFolderAnotherUserMaySteer) {
  struct Case {
    const char* name;
    const char* dataRoot;  // below the case's folder
    const char* refused;   // the folder named, below the case's folder
    const char* reason;
    void (*plant)(const std::string& base);
  };
  const Case cases[] = {
      {"a user's folder", "/theirs/data", "/theirs", "it belongs to a user other than root",
       [](const std::string& b) {
         fs::create_directory(b + "/theirs");
         ASSERT_EQ(::chown((b + "/theirs").c_str(), kSomeUser, kSomeUser), 0);
         fs::create_directory(b + "/theirs/data");
       }},
      {"a user's link to a folder of root's", "/link/data", "/link", "it is a symbolic link",
       [](const std::string& b) {
         fs::create_directories(b + "/real/data");
         fs::create_directory_symlink(b + "/real", b + "/link");
         ASSERT_EQ(::lchown((b + "/link").c_str(), kSomeUser, kSomeUser), 0);
       }},
      {"a user's sticky folder", "/theirs/data", "/theirs", "it belongs to a user other than root",
       [](const std::string& b) {
         fs::create_directory(b + "/theirs");
         ASSERT_EQ(::chown((b + "/theirs").c_str(), kSomeUser, kSomeUser), 0);
         fs::permissions(b + "/theirs", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory(b + "/theirs/data");
       }},
      {"a folder of root's in root's sticky folder, writable by all", "/tmp/open/data", "/tmp/open",
       "it is writable by users other than root",
       [](const std::string& b) {
         fs::create_directories(b + "/tmp/open/data");
         fs::permissions(b + "/tmp", fs::perms::all | fs::perms::sticky_bit);
         fs::permissions(b + "/tmp/open", fs::perms::all);
       }},
      {"a path through ..", "/sub/../data", "/sub/../data", "its path goes through . or ..",
       [](const std::string& b) {
         fs::create_directory(b + "/sub");
         fs::create_directory(b + "/data");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = testsupport::makeTestFolder("user-parent");
    c.plant(base);
    const RootStepRun r = runFor(base + c.dataRoot);
    EXPECT_NE(r.rc, 0) << r.said;
    EXPECT_NE(r.said.find("refusing the folder " + base + c.refused + ": " + c.reason), std::string::npos)
        << r.said;
    EXPECT_FALSE(fs::exists(base + c.dataRoot + "/Quillmont")) << "made the vendor folder";
  }
  // Root's own sticky folder above a folder of root's is sound.
  const std::string base = testsupport::makeTestFolder("sticky-parent");
  fs::create_directories(base + "/tmp/lab/data");
  fs::permissions(base + "/tmp", fs::perms::all | fs::perms::sticky_bit);
  const RootStepRun r = runFor(base + "/tmp/lab/data");
  EXPECT_EQ(r.rc, 0) << r.said;
  EXPECT_EQ(testsupport::modeOf(base + "/tmp/lab/data/Quillmont/Orvath4Part11"), 02770u);
}

/*
 * Checks how the program gets its version, name and port, and how it finds out whether it is the
 * first instance running. An answer from the revision tool is parsed into a build number, which
 * joins the major and minor numbers in a version list, and the texts are made from that list.
 * fillConfig takes such a list from the version source it is given and puts it into a
 * ProgramConfig that the modules loaded later read from; these tests pass sources with fixed
 * results. The lock tests set XDG_RUNTIME_DIR first, because FirstInstanceLock chooses its path
 * when it is made.
 */
#include "toolkit/app/ProgramIdentity.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/PrintCapture.h"
#include "support/TestEnv.h"
#include "toolkit/util/Print.h"

using namespace vellkit;
using testsupport::PrintCapture;


TEST(ProgramIdentity, BuildAnswersFollowTheRevisionToolRules) {
  struct Case {
    const char* answer;
    std::optional<int> build;
  };
  // The number after the last colon counts, with blanks around it ignored and one M, S or P
  // allowed at its end: "4:1349:1350" gives 1350. Another letter, or nothing after the colon as in
  // "12:", gives no build at all.
  const Case cases[] = {
      {"1200:1349M", 1349}, {"1349", 1349},     {"1349S", 1349},  {"1349P", 1349},
      {" 1349M\n", 1349},   {"exported", {}},   {"", {}},         {"1349X", {}},
      {"12:", {}},          {"4:1349:1350", 1350}, {"M", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseBuildAnswer(c.answer), c.build) << '"' << c.answer << '"';
}

TEST(ProgramIdentity, VersionTextsAndTheFailedBuildNumber) {
  EXPECT_EQ(versionUnitText({4, 2, 1349}), "version = [4, 2, 1349]\n");
  EXPECT_EQ(versionDottedText({4, 2, 1349}), "4.2.1349");
  {
    PrintCapture out;
    // With the third argument true, an answer without a number is recorded as -1 and the hints are
    // printed. With false, the list stays at two elements and the answer is not looked at, so
    // "exported" prints nothing below.
    VersionList list = genVersionScript(4, 2, true, "exported");
    EXPECT_EQ(list, (VersionList{4, 2, -1}));
    EXPECT_EQ(versionUnitText(list), "version = [4, 2, -1]\n");
    EXPECT_EQ(out.lines, buildNumberHintLines());
    EXPECT_EQ(out.lines.size(), 4u);
    EXPECT_EQ(out.lines[0].substr(0, 1), "\n") << "the hints start with an empty line";
  }
  PrintCapture quiet;
  EXPECT_EQ(genVersionScript(4, 2, false, "exported"), (VersionList{4, 2}));
  EXPECT_EQ(versionUnitText({4, 2}), "version = [4, 2]\n");
  EXPECT_EQ(genVersionScript(4, 2, true, "1200:1349M"), (VersionList{4, 2, 1349}));
  EXPECT_TRUE(quiet.lines.empty());
}

TEST(ProgramIdentity, TheBaseEditionWithoutABuildNumberIsThreeNinetyNine) {
  PrintCapture out;
  struct Case {
    const char* answer;
    VersionList version;
  };
  // The fallback replaces the whole version and not just the build: 4, 2 with no number becomes 3,
  // 99, 9999.
  const Case cases[] = {
      {"1349", {4, 2, 1349}}, {"1200:1349M", {4, 2, 1349}}, {"exported", {3, 99, 9999}}, {"", {3, 99, 9999}},
  };
  for (const Case& c : cases) EXPECT_EQ(baseEditionVersion(4, 2, c.answer), c.version) << '"' << c.answer << '"';
  // As the program, only the base edition falls back; the others keep -1.
  const VersionList recorded = genVersionScript(4, 2, true);
  // Both sides use the answer of the build under test, so the check holds whether or not that
  // build had a revision number.
  EXPECT_EQ(moduleVersionSource(AppModule::Orvath)(4, 2), baseEditionVersion(4, 2, buildAnswer()));
  EXPECT_EQ(moduleVersionSource(AppModule::Orvath4Part11)(4, 2), recorded);
  EXPECT_EQ(moduleVersionSource(AppModule::KSRDownloader)(4, 2), recorded);
}

TEST(ProgramIdentity, VersionListsCompareElementByElement) {
  // The second element decides, 2 against 10, before 1349 is compared with 0. A missing build,
  // recorded as -1, sorts below every real one.
  EXPECT_LT((VersionList{4, 2, 1349}), (VersionList{4, 10, 0}));
  EXPECT_LT((VersionList{4, 2, -1}), (VersionList{4, 2, 1349}));
}

namespace {
// Passes major and minor through, so a test can see which module's numbers were asked for; 77
// marks the list as coming from here.
VersionList fakeVersion(int major, int minor) { return {major, minor, 77}; }
}  // namespace

TEST(ProgramIdentity, TheEntryModuleFillsConfigAndLaterModulesOnlyTakeIt) {
  struct Case {
    AppModule entry;
    const char* appname;
    int port;
    VersionList version;
    const char* line;
  };
  const Case cases[] = {
      {AppModule::Orvath4Part11, "Orvath4Part11", 3322468, {4, 2, 77}, "Orvath P11 Version:"},
      {AppModule::Orvath, "Orvath", 3322468, {4, 2, 77}, "Orvath Version:"},
      {AppModule::KSRDownloader, "KSR Downloader", 3322467, {1, 0, 77}, "KSR Downloader Version:"},
  };
  for (const Case& c : cases) {
    // A fresh config for each entry module, since the first fillConfig call settles its values and
    // the later ones just hand them back. That is why every module in the load order must report
    // the entry's name, port and version.
    ProgramConfig cfg;
    PrintCapture out;
    for (AppModule module : moduleLoadOrder(c.entry)) {
      ModuleValues own = fillConfig(cfg, module, module == c.entry, fakeVersion);
      EXPECT_EQ(own.appname, c.appname);
      EXPECT_EQ(own.port, c.port);
      EXPECT_EQ(own.utilityVersion, c.version);
    }
    EXPECT_EQ(cfg.appname, c.appname);
    EXPECT_EQ(cfg.port, c.port);
    EXPECT_EQ(cfg.utilityVersion, c.version);
    EXPECT_EQ(cfg.versionStr, versionDottedText(c.version));
    // Only the entry module obtains and prints a version.
    ASSERT_EQ(out.lines.size(), 2u) << c.appname;
    EXPECT_EQ(out.lines[0], c.line);
    EXPECT_EQ(out.lines[1], versionListText(c.version));
  }
}

TEST(ProgramIdentity, TheReleaseBuildOfTheComplianceEditionIsFourTwo1349) {
  ProgramConfig cfg;
  PrintCapture out;
  // The answer is fixed at "1349", so the result does not depend on the tree the test was built
  // from.
  VersionSource release = [](int major, int minor) { return genVersionScript(major, minor, true, "1349"); };
  for (AppModule module : moduleLoadOrder(AppModule::Orvath4Part11))
    fillConfig(cfg, module, module == AppModule::Orvath4Part11, release);
  EXPECT_EQ(cfg.utilityVersion, (VersionList{4, 2, 1349}));
  EXPECT_EQ(cfg.versionStr, "4.2.1349");
  EXPECT_EQ(cfg.appname, "Orvath4Part11");
  EXPECT_EQ(out.lines, (std::vector<std::string>{"Orvath P11 Version:", "[4, 2, 1349]"}));
}

TEST(ProgramIdentity, AModuleLoadedFirstWithoutBeingTheEntryStillFillsConfig) {
  ProgramConfig cfg;
  PrintCapture out;
  // What counts is that the config is still empty, not the entry flag, which is false in both
  // calls. The second module therefore gets the first one's name and its version 1, 0, 77.
  fillConfig(cfg, AppModule::KSRDownloader, false, fakeVersion);
  EXPECT_EQ(cfg.appname, "KSR Downloader");
  ModuleValues later = fillConfig(cfg, AppModule::Orvath, false, fakeVersion);
  EXPECT_EQ(later.appname, "KSR Downloader");
  EXPECT_EQ(later.utilityVersion, (VersionList{1, 0, 77}));
}

TEST(ProgramIdentity, TheBuiltVersionOfTheComplianceEditionIsFourTwo) {
  PrintCapture out;
  VersionList list = builtVersion(4, 2);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], 4);
  EXPECT_EQ(list[1], 2);
  // The build number differs from tree to tree, so it is worked out here by the same rule, with -1
  // for none.
  EXPECT_EQ(list[2], parseBuildAnswer(buildAnswer()).value_or(-1));
}

TEST(ProgramIdentity, OnlyTheFirstInstanceGetsTheLockUntilItEnds) {
  std::string runtime = testsupport::makeTestFolder("runtime");
  testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
  {
    FirstInstanceLock first(3322467, "KSR Downloader");
    EXPECT_TRUE(first.isFirst());
    // rfind with position 0 can match only at the start, so this says that the path begins with
    // the runtime folder.
    EXPECT_EQ(first.path().rfind(runtime, 0), 0u);
    // Another process of the same user is refused while the first runs.
    pid_t pid = ::fork();
    // The child reports through its exit status, 0 when it was refused. It leaves with _exit so
    // that no destructors run there, in particular not that of its inherited copy of first.
    if (pid == 0) {
      FirstInstanceLock second(3322467, "KSR Downloader");
      ::_exit(second.isFirst() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    FirstInstanceLock otherProgram(3322468, "Orvath");
    EXPECT_TRUE(otherProgram.isFirst());
    // The two water-activity editions share their port; each has a lock of its own.
    FirstInstanceLock otherEdition(3322468, "Orvath4Part11");
    EXPECT_TRUE(otherEdition.isFirst());
  }
  FirstInstanceLock again(3322467, "KSR Downloader");
  EXPECT_TRUE(again.isFirst()) << "the lock ends with its holder";
}

// A runtime folder that another account owns or may write in, or a link, is not
// where the lock goes: the other account could take its name first.
TEST(ProgramIdentity, TheLockLiesInTheRuntimeFolderOnlyWhenItIsThisUsersOwn) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    void (*make)(const std::string& folder);
    // Whether the lock is expected in this folder. The lock must be gained either way; only its
    // place changes.
    bool taken;
  };
  // The modes are set after the folder is made because fs::permissions is not cut down by the
  // umask, as creation is. The first case leaves the mode to the umask and so relies on one that
  // gives others no write access.
  const Case cases[] = {
      {"own, others may read", [](const std::string& f) { fs::create_directory(f); }, true},
      {"own, owner only",
       [](const std::string& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all);
       },
       true},
      {"writable by all",
       [](const std::string& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::all);
       },
       false},
      {"writable by its group",
       [](const std::string& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all | fs::perms::group_all);
       },
       false},
      {"a link to a private folder",
       [](const std::string& f) {
         fs::create_directory(f + "-target");
         fs::permissions(f + "-target", fs::perms::owner_all);
         fs::create_directory_symlink(f + "-target", f);
       },
       false},
      {"another user's",
       [](const std::string& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all);
         // Only root can give a folder away, so the loop below skips this case for other accounts.
         if (::getuid() == 0) {
           EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         }
       },
       false},
  };
  int port = 3322470;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.taken && std::string(c.what) == "another user's" && ::getuid() != 0) continue;
    // "/run" does not exist yet, which leaves make free to create it as a folder or as a link.
    const std::string folder = testsupport::makeTestFolder("runtime-case") + "/run";
    c.make(folder);
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR", folder.c_str());
    PrintCapture printed;
    // A new port for each case, so that no lock is shared with an earlier one.
    FirstInstanceLock lock(++port, "KSR Downloader");
    EXPECT_TRUE(lock.isFirst());
    EXPECT_EQ(lock.path().rfind(folder + "/", 0) == 0, c.taken) << lock.path();
    // Passing over an unsuitable folder is reported in one line; using the folder prints nothing.
    EXPECT_EQ(printed.lines.size(), c.taken ? 0u : 1u);
  }
}

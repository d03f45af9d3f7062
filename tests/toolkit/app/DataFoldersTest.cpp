/*
 * Checks where application data goes and how its folders are made: the edition selects one of two
 * base folders, environment variables move those bases, and a fixed vendor folder and the
 * application's name are appended. Path getters are tested apart from makeDataDir, which touches
 * the disk and must set exact modes and groups. The last tests cover temporary names, which are
 * only proposed and never created. Edition, environment, umask, shared group and clock belong to
 * the whole process, so the tests change them through scoped objects or put them back by hand, and
 * the nesting of the blocks decides which setting is in force.
 */
#include "toolkit/app/DataFolders.h"

#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "platform/AccessRights.h"
#include "support/ScopedEdition.h"
#include "support/TestEnv.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/RunTemp.h"

using namespace vellkit;
namespace fs = std::filesystem;

namespace {
// Both bases moved into a fresh folder of the test.
struct Bases {
  // These strings must stay declared above the ScopedEnv members: members are initialised in
  // declaration order, and the variables are set from the strings' c_str().
  std::string user, all;
  testsupport::ScopedEnv userEnv, allEnv;
  explicit Bases(const std::string& root)
      : user(root + "/user"), all(root + "/all"),
        userEnv("XDG_DATA_HOME", user.c_str()), allEnv("ORVATH_ALLUSERS_DATA_DIR", all.c_str()) {}
};
}  // namespace

TEST(DataFolders, TheEditionNotTheNameChoosesTheBase) {
  Bases b(testsupport::makeTestFolder("bases"));
  // Names with and without "Part11" run in both editions, so a choice made from the name would
  // fail: "Orvath4Part11" belongs under the user base in the base edition, and "Orvath4" under the
  // all-users base in the compliance edition.
  const char* const names[] = {"Orvath4Part11", "Orvath4 Part11", "XPart11Y", "part11",
                               "KSR Downloader", "Orvath4",        "logvane"};
  for (Edition edition : {Edition::Compliance, Edition::Base}) {
    testsupport::ScopedEdition playing(edition);
    const bool allUsers = edition == Edition::Compliance;
    EXPECT_EQ(isSharedData(), allUsers);
    for (const char* name : names) {
      SCOPED_TRACE(std::string(name) + (allUsers ? " in the compliance edition" : " in the base edition"));
      const std::string expected = (allUsers ? b.all : b.user) + "/Quillmont/" + name;
      EXPECT_EQ(getDataDir(name), expected);
      EXPECT_EQ(getDataIndex(name), expected + "/dbindex.dat");
      EXPECT_EQ(getUserDataDir(name), b.user + "/Quillmont/" + name) << "the user's own in every edition";
      EXPECT_FALSE(fs::exists(expected)) << "only a path is built";
    }
  }
  testsupport::ScopedEdition compliance(Edition::Compliance);
  // The space is significant: the two spellings must not end up sharing one folder.
  EXPECT_NE(getDataDir("Orvath4Part11"), getDataDir("Orvath4 Part11"));
  EXPECT_EQ(getUserDir(), b.user);
  EXPECT_EQ(getAllUserDir(), b.all);
}

TEST(DataFolders, BasesFallBackToTheirDefaultsAndNeverBecomeRelative) {
  std::string home = testsupport::makeTestFolder("home");
  // HOME points into a test folder, so the fallback path is predictable and does not depend on the
  // account running the tests.
  testsupport::ScopedEnv homeEnv("HOME", home.c_str());
  {
    testsupport::ScopedEnv unset("XDG_DATA_HOME", nullptr);
    testsupport::ScopedEnv noAll("ORVATH_ALLUSERS_DATA_DIR", nullptr);
    EXPECT_EQ(getUserDir(), home + "/.local/share");
    EXPECT_EQ(getAllUserDir(), "/var/lib");
    testsupport::ScopedEdition compliance(Edition::Compliance);
    EXPECT_EQ(getDataDir("Orvath4Part11"), "/var/lib/Quillmont/Orvath4Part11");
  }
  {
    testsupport::ScopedEnv relative("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(getUserDir(), home + "/.local/share") << "a relative XDG_DATA_HOME is ignored";
  }
  {
    testsupport::ScopedEnv relative("ORVATH_ALLUSERS_DATA_DIR", "data");
    testsupport::ScopedEdition compliance(Edition::Compliance);
    // Caught by hand rather than with EXPECT_THROW because the message matters too: it has to name
    // the variable that needs correcting. Unlike a relative XDG_DATA_HOME, which falls back to the
    // default, this one is an error.
    try {
      getDataDir("Orvath4Part11");
      FAIL() << "a relative all-users folder must be refused";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("ORVATH_ALLUSERS_DATA_DIR"), std::string::npos) << e.what();
    }
  }
  {
    // An empty value counts as unset; taken literally it would put the data under "/Quillmont".
    testsupport::ScopedEnv empty("XDG_DATA_HOME", "");
    EXPECT_EQ(getUserDir(), home + "/.local/share");
  }
}

TEST(DataFolders, CreatedFoldersGetTheirModeOutrightWhateverTheUmask) {
  // Both bases are missing with a folder above them: every folder made is checked.
  const std::string root = testsupport::makeTestFolder("made");
  struct {
    std::string all, user;
  } b{root + "/lab/all", root + "/home/share"};
  testsupport::ScopedEnv allEnv("ORVATH_ALLUSERS_DATA_DIR", b.all.c_str());
  testsupport::ScopedEnv userEnv("XDG_DATA_HOME", b.user.c_str());
  const std::string group = testsupport::otherOwnGroup();
  // Without a second group, the shared and the own group id would be the same and the checks below
  // could not tell them apart.
  if (group.empty()) GTEST_SKIP() << "no second group to hand folders to";
  // A destructor does the reset so that the shared group is cleared for later tests however this
  // one ends.
  struct GroupReset {
    ~GroupReset() { setSharedGroupName(""); }
  } reset;
  setSharedGroupName(group);
  const long sharedGid = static_cast<long>(::getgrnam(group.c_str())->gr_gid);
  const long ownGid = static_cast<long>(::getegid());
  {
    // Under this umask a plain mkdir yields mode 0, so the modes expected below can only come from
    // setting them explicitly after creation.
    testsupport::ScopedUmask hostile(0777);
    {
      testsupport::ScopedEdition compliance(Edition::Compliance);
      EXPECT_EQ(makeDataDir("Orvath4Part11"), b.all + "/Quillmont/Orvath4Part11");
    }
    testsupport::ScopedEdition base(Edition::Base);
    EXPECT_EQ(makeDataDir("Orvath4"), b.user + "/Quillmont/Orvath4");
  }
  // In 02770 the leading 2 is the set-group-ID bit, which makes entries created inside take the
  // folder's group; owner and group have full access and others none. The per-user chain is 0700
  // throughout.
  struct Case {
    std::string folder;
    unsigned mode;
    long gid;
  } cases[] = {
      {root + "/lab", 02770, sharedGid},  // made on the way to the first base
      {b.all, 02770, sharedGid},
      {b.all + "/Quillmont", 02770, sharedGid},
      {b.all + "/Quillmont/Orvath4Part11", 02770, sharedGid},
      {root + "/home", 0700, ownGid},
      {b.user, 0700, ownGid},
      {b.user + "/Quillmont", 0700, ownGid},
      {b.user + "/Quillmont/Orvath4", 0700, ownGid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testsupport::modeOf(c.folder), c.mode) << c.folder;
    EXPECT_EQ(testsupport::groupOf(c.folder), c.gid) << c.folder;
  }

  // Without the group the shared folder is the owner's alone.
  setSharedGroupName("orvath-no-such-group-7731");
  {
    // The opposite extreme: with no umask, a folder made with open permissions would stay open.
    // Its parent also carries the set-group-ID bit, which Linux passes on to new subfolders, so
    // the exact 0700 expected below requires that bit to be gone as well.
    testsupport::ScopedUmask open(0);
    testsupport::ScopedEdition compliance(Edition::Compliance);
    makeDataDir("Other Part11");
  }
  EXPECT_EQ(testsupport::modeOf(b.all + "/Quillmont/Other Part11"), 0700u);

  // A folder already there is left as it is; a file in the way is an error.
  fs::permissions(b.user + "/Quillmont/Orvath4", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  makeDataDir("Orvath4");
  // 0750 differs from the 0700 a new folder gets, so a second call that set the mode again would
  // show here.
  EXPECT_EQ(testsupport::modeOf(b.user + "/Quillmont/Orvath4"), 0750u);
  std::ofstream(b.user + "/Quillmont/In the way") << "x";
  EXPECT_THROW(makeDataDir("In the way"), FileError);
}

TEST(DataFolders, TemporaryNamesAreFreshNamesInTheRunsPrivateFolder) {
  const std::regex html("^[0-9a-f]{32}\\.html$");
  const std::regex bare("^[0-9a-f]{32}$");
  std::string a = getTempFileName(".html");
  std::string b = getTempFileName();
  EXPECT_EQ(fs::path(a).parent_path().string(), runTempDir());
  EXPECT_EQ(getTempDir(), runTempDir());
  EXPECT_TRUE(std::regex_match(fs::path(a).filename().string(), html)) << a;
  EXPECT_TRUE(std::regex_match(fs::path(b).filename().string(), bare)) << b;
  // Neither call creates a file, so the names must differ by themselves and not through a check
  // for existing files.
  EXPECT_NE(getTempFileName(), getTempFileName());
  EXPECT_FALSE(fs::exists(a)) << "nothing is created";
  EXPECT_EQ((fs::status(runTempDir()).permissions() & fs::perms::all), fs::perms::owner_all);
  // A suffix with slashes could lead the path out of the private folder, so it is refused.
  EXPECT_THROW(getTempFileName("/../x"), FileError);
}

TEST(DataFolders, ATakenNameIsNeverReturned) {
  // The same random bytes twice, then others: the first name is made to exist.
  // The clock is pinned, since the time is part of each candidate name.
  setClockForTest([] { return std::int64_t{1300000000}; });
  int calls = 0;
  RandomSource stuck = [&](unsigned char* buf, std::size_t n) {
    // Draws 0 and 1 fill the buffer with 7, draw 2 with 2. At one draw per candidate, the first
    // name uses draw 0, the second call repeats it with draw 1, finds the file there and goes on
    // to draw 2, leaving calls at 3.
    for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(calls < 2 ? 7 : calls);
    ++calls;
  };
  std::string first = getTempFileName(".db", stuck);
  std::ofstream(first) << "taken";
  std::string second = getTempFileName(".db", stuck);
  EXPECT_NE(second, first);
  EXPECT_GE(calls, 3) << "the colliding candidate was drawn again";
  EXPECT_FALSE(fs::exists(second));
  // The checks above are non-fatal, so a failed one still reaches this line and the pinned clock
  // does not leak into later tests.
  setClockForTest({});
}

// The Linux account directory against real NSS and real PAM: this machine's own
// accounts, invented accounts served by nss_wrapper (in a child run of this test
// program with the wrapper preloaded), PAM service files in a test folder that
// use pam_matrix, pam_permit and pam_deny, and the shipped service file over the
// system's pam_unix.
#include "platform/AccountDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/util/Errors.h"
#include "toolkit/security/Users.h"

using namespace vellkit;
using testsupport::makeTestFolder;
using testsupport::ScopedEnv;
using testsupport::shellQuote;

namespace {

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string firstExisting(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (std::filesystem::exists(p)) return p;
  return {};
}

std::string nssWrapperLibrary() {
  return firstExisting({"/usr/lib/x86_64-linux-gnu/libnss_wrapper.so",
                        "/usr/lib/aarch64-linux-gnu/libnss_wrapper.so", "/usr/lib/libnss_wrapper.so",
                        "/usr/lib64/libnss_wrapper.so"});
}

std::string pamMatrixModule() {
  return firstExisting({"/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so",
                        "/usr/lib/aarch64-linux-gnu/pam_wrapper/pam_matrix.so",
                        "/usr/lib/pam_wrapper/pam_matrix.so", "/usr/lib64/pam_wrapper/pam_matrix.so"});
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

}  // namespace

// ---- This machine's real accounts --------------------------------------------

TEST(LinuxAccounts, CurrentUserComesFromTheEffectiveUidNotTheEnvironment) {
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string expected = pw->pw_name;
  ScopedEnv user("USER", "Administrator");
  ScopedEnv logname("LOGNAME", "Administrator");
  auto dir = makeLinuxAccountDirectory();
  EXPECT_EQ(dir->currentUserName(), expected);
}

TEST(LinuxAccounts, RootAndNobodyAreKnownButNotLoginAccounts) {
  auto dir = makeLinuxAccountDirectory();
  const auto accounts = dir->localAccounts();
  for (const char* system : {"root", "nobody", "daemon"})
    EXPECT_EQ(std::count(accounts.begin(), accounts.end(), system), 0) << system;
  EXPECT_TRUE(std::is_sorted(accounts.begin(), accounts.end()));

  const auto rootGroups = dir->localGroups("root");
  ASSERT_FALSE(rootGroups.empty());
  EXPECT_EQ(rootGroups.front(), "root") << "the primary group comes first";
  EXPECT_TRUE(dir->localGroups("no-such-account-here").empty());
  EXPECT_FALSE(dir->hasEmptyPassword("no-such-account-here"));
  EXPECT_TRUE(dir->domainAccounts().empty());
  EXPECT_TRUE(dir->domainGlobalGroups("root").empty());
  EXPECT_TRUE(dir->domainLocalGroups("root").empty());
  EXPECT_EQ(dir->domainGuestAnswer(), DomainGuestAnswer::NoDomain);
}

TEST(LinuxAccounts, LoginRangeAndShellListDecideTheLoginAccounts) {
  const passwd* root = ::getpwnam("root");
  ASSERT_NE(root, nullptr);
  const std::string rootShell = (root->pw_shell && *root->pw_shell) ? root->pw_shell : "/bin/sh";
  const std::string folder = makeTestFolder("logindefs");
  LinuxAccountOptions o;
  o.loginDefsPath = folder + "/login.defs";
  o.shellsPath = folder + "/shells";
  writeFile(o.loginDefsPath, "# test range\nUID_MIN   0\nUID_MAX\t\t0\nGID_MIN 1000\n");

  struct Case {
    const char* what;
    std::string shells;
    bool rootListed;
  };
  const Case cases[] = {
      {"shell listed", "# shells\n" + rootShell + "\n", true},
      {"shell not listed", "/bin/some-other-shell\n", false},
  };
  for (const Case& c : cases) {
    writeFile(o.shellsPath, c.shells);
    const auto accounts = makeLinuxAccountDirectory(o)->localAccounts();
    EXPECT_EQ(std::count(accounts.begin(), accounts.end(), "root") == 1, c.rootListed) << c.what;
  }
  // nobody (uid 65534, nologin) stays out even with the whole range open.
  writeFile(o.loginDefsPath, "UID_MIN 0\nUID_MAX 70000\n");
  ::unlink(o.shellsPath.c_str());
  const auto accounts = makeLinuxAccountDirectory(o)->localAccounts();
  EXPECT_EQ(std::count(accounts.begin(), accounts.end(), "nobody"), 0);
}

TEST(LinuxAccounts, LockTriesEachCommandInTurnWithoutAShell) {
  const std::string folder = makeTestFolder("lock");
  const std::string marker = folder + "/locked; rm -rf ~";  // one argument, never a command
  LinuxAccountOptions o;
  o.lockCommands = {{"no-such-lock-command-xyz"}, {"false"}, {"touch", marker}};
  EXPECT_TRUE(makeLinuxAccountDirectory(o)->lockWorkstation());
  EXPECT_TRUE(std::filesystem::exists(marker));

  o.lockCommands = {{"false"}, {"no-such-lock-command-xyz"}};
  EXPECT_FALSE(makeLinuxAccountDirectory(o)->lockWorkstation());
  o.lockCommands = {};
  EXPECT_FALSE(makeLinuxAccountDirectory(o)->lockWorkstation());
}

TEST(LinuxAccounts, LockToolsComeFromTheSystemFoldersAndAreStoppedAtTheDeadline) {
  const std::string folder = makeTestFolder("lock-tools");
  const std::string system = folder + "/system", onPath = folder + "/path";
  std::filesystem::create_directories(system);
  std::filesystem::create_directories(onPath);
  auto script = [](const std::string& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  };
  const std::string fromPath = folder + "/path-tool-ran", locked = folder + "/locked";
  // The session's lock tool hangs; the screensaver's locks.
  script(system + "/loginctl", "exec /bin/sleep 60\n");
  script(system + "/xdg-screensaver", "/usr/bin/touch '" + locked + "'\n");
  // Tools of the same names on PATH would lock at once.
  for (const char* name : {"loginctl", "xdg-screensaver"}) script(onPath + "/" + name, "touch '" + fromPath + "'\n");
  ScopedEnv path("PATH", (onPath + ":/usr/bin:/bin").c_str());

  LinuxAccountOptions o;  // the standard lock commands
  o.toolFolders = {system};
  // Long enough for the working tool to end on a busy machine: only the hanging
  // one reaches it.
  o.toolDeadline = std::chrono::seconds(3);
  EXPECT_TRUE(makeLinuxAccountDirectory(o)->lockWorkstation());
  EXPECT_TRUE(std::filesystem::exists(locked)) << "the hanging tool was stopped and the next one tried";
  EXPECT_FALSE(std::filesystem::exists(fromPath)) << "a lock tool from PATH was run";

  ::unlink((system + "/xdg-screensaver").c_str());
  EXPECT_FALSE(makeLinuxAccountDirectory(o)->lockWorkstation()) << "missing from the system folders";
  EXPECT_FALSE(std::filesystem::exists(fromPath));
}

// ---- PAM under a service file of the test's own -------------------------------

class LinuxPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = pamMatrixModule();
    ASSERT_FALSE(module_.empty()) << "pam_matrix.so missing: install libpam-wrapper";
    folder_ = makeTestFolder("pam");
    passdb_ = folder_ + "/passdb";
    // pam_matrix: user:password:service allowed by the account phase.
    writeFile(passdb_,
              "alice:right horse battery:orvath4part11\n"
              "carol:carols pw:some-other-program\n");
    options_.pamConfDir = folder_;
  }

  void service(const std::string& auth, const std::string& account) {
    writeFile(folder_ + "/orvath4part11", "auth required " + auth + "\naccount required " + account + "\n");
  }

  std::string matrix(const std::string& extra = {}) const {
    return module_ + " passdb=" + passdb_ + extra;
  }

  std::string module_, folder_, passdb_;
  LinuxAccountOptions options_;
};

TEST_F(LinuxPassword, AuthenticationThenAccountCheckDecide) {
  service(matrix(), matrix());
  auto dir = makeLinuxAccountDirectory(options_);
  struct Case {
    const char* user;
    const char* password;
    bool ok;
  };
  const Case cases[] = {
      {"alice", "right horse battery", true},
      {"alice", "right horse batter", false},
      {"alice", "", false},
      {"Alice", "right horse battery", false},  // names are case-sensitive
      {"carol", "carols pw", false},            // right password, account refused for this program
      {"nobody-here", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dir->checkPassword(c.user, c.password), c.ok) << c.user;
}

TEST_F(LinuxPassword, AccountPhaseRefusalIsARefusal) {
  service(matrix(), "pam_deny.so");
  EXPECT_FALSE(makeLinuxAccountDirectory(options_)->checkPassword("alice", "right horse battery"));
  service("pam_permit.so", "pam_permit.so");
  EXPECT_TRUE(makeLinuxAccountDirectory(options_)->checkPassword("alice", "anything"));
  service("pam_deny.so", "pam_permit.so");
  EXPECT_FALSE(makeLinuxAccountDirectory(options_)->checkPassword("alice", "right horse battery"));
}

TEST_F(LinuxPassword, PasswordIsOnlyGivenToAHiddenPrompt) {
  // With "echo" the module asks for the password on a visible prompt; the
  // conversation refuses it, so even the right password does not pass.
  service(matrix(" echo"), matrix());
  EXPECT_FALSE(makeLinuxAccountDirectory(options_)->checkPassword("alice", "right horse battery"));
}

TEST_F(LinuxPassword, MissingServiceFileRefuses) {
  options_.pamService = "no-such-service-file";
  // Without its own file PAM falls back to the "other" service of the test
  // folder, which is absent too, and refuses.
  EXPECT_FALSE(makeLinuxAccountDirectory(options_)->checkPassword("alice", "right horse battery"));
}

// ---- Invented accounts through nss_wrapper ----------------------------------

namespace {

// The scenario files live in the folder named by ORVATH_NSS_SCENARIO; the child
// writes its answers, one "key=value" line each, to "answers" there.
constexpr const char* kScenarioEnv = "ORVATH_NSS_SCENARIO";

struct Scenario {
  std::string folder;
  std::map<std::string, std::string> answers;
};

/// Runs `child` (a test of this program) under nss_wrapper with these account
/// files, after writing `files` (name, text) into the scenario folder.
Scenario runWrapped(const std::string& name, const std::string& passwd, const std::string& group,
                    const std::string& shadow, const char* child = "WrappedNssChild.Answer",
                    const std::vector<std::pair<std::string, std::string>>& files = {}) {
  Scenario s;
  s.folder = makeTestFolder(name);
  for (const auto& [file, text] : files) {
    std::filesystem::create_directories(std::filesystem::path(s.folder + "/" + file).parent_path());
    writeFile(s.folder + "/" + file, text);
  }
  writeFile(s.folder + "/passwd", passwd);
  writeFile(s.folder + "/group", group);
  writeFile(s.folder + "/shadow", shadow);
  const std::string lib = nssWrapperLibrary();
  if (lib.empty()) {
    ADD_FAILURE() << "libnss_wrapper.so missing: install libnss-wrapper";
    return s;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd = "env LD_PRELOAD=" + shellQuote(lib) +
                          " NSS_WRAPPER_PASSWD=" + shellQuote(s.folder + "/passwd") +
                          " NSS_WRAPPER_GROUP=" + shellQuote(s.folder + "/group") +
                          " NSS_WRAPPER_SHADOW=" + shellQuote(s.folder + "/shadow") + " " +
                          kScenarioEnv + "=" + shellQuote(s.folder) + " " + shellQuote(self) +
                          " --gtest_filter=" + child + " >/dev/null 2>&1";
  const auto r = testsupport::runCommand(cmd);
  EXPECT_EQ(r.status, 0) << "child run failed";
  std::istringstream in(readText(s.folder + "/answers"));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) s.answers[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return s;
}

// The first account has this test's own effective uid, so its name is the current user.
const std::string kGroups =
    "rootgrp:x:0:\n"
    "alice:x:1001:\n"
    "bob:x:1002:\n"
    "guest:x:1004:\n"
    "Guests:x:1500:guest\n"
    "NonOrvathUser:x:2000:bob\n"
    "orvath:x:2001:alice,bob\n";

std::string passwdWithCurrent(const std::string& currentName) {
  return currentName + ":x:" + std::to_string(::geteuid()) + ":0::/root:/bin/bash\n"
         "alice:x:1001:1001::/home/alice:/bin/bash\n"
         "bob:x:1002:1002::/home/bob:/bin/bash\n"
         "guest:x:1004:1004::/home/guest:/bin/bash\n"
         "svc:x:1003:1003::/:/usr/sbin/nologin\n"
         "sysacct:x:500:500::/:/bin/bash\n"
         "blank::1005:1005::/:/bin/bash\n"
         "shadowblank:x:1006:1006::/:/bin/bash\n";
}

const std::string kShadow =
    "alice:$6$salt$hash:19000:0:99999:7:::\n"
    "bob:$6$salt$hash:19000:0:99999:7:::\n"
    "guest:$6$salt$hash:19000:0:99999:7:::\n"
    "shadowblank::19000:0:99999:7:::\n";

}  // namespace

// Runs only inside the child started by the tests below.
TEST(WrappedNssChild, Answer) {
  const char* folder = std::getenv(kScenarioEnv);
  if (!folder) GTEST_SKIP() << "runs only under nss_wrapper";
  setAccountDirectoryForTest(nullptr);
  std::ofstream out(std::string(folder) + "/answers");
  auto& dir = accountDirectory();
  out << "current=" << dir.currentUserName() << "\n";
  out << "local=" << joined(dir.localAccounts()) << "\n";
  out << "all=" << joined(users::GetAllUsers()) << "\n";
  for (const char* u : {"alice", "bob", "guest", "blank", "shadowblank", "nobody-here"}) {
    out << "groups." << u << "=" << joined(users::GetLocalLocalUserGroups(u)) << "\n";
    out << "empty." << u << "=" << dir.hasEmptyPassword(u) << "\n";
  }
  std::string pairs;
  for (const auto& [name, groups] : users::GetAllUsersAndGroups()) pairs += name + ":" + joined(groups) + ";";
  out << "pairs=" << pairs << "\n";
  out << "guest=" << users::IsGuest() << "\n";
}

TEST(WrappedNss, AccountsGroupsAndEmptyPasswordsOfInventedUsers) {
  const Scenario s = runWrapped("nss-main", passwdWithCurrent("labtech"), kGroups, kShadow);
  const auto& a = s.answers;
  EXPECT_EQ(a.at("current"), "labtech");
  // uid 500 is outside the login range, svc has no login shell; the current
  // account is listed when the test runs under a login uid.
  const bool selfListed = ::geteuid() >= 1000 && ::geteuid() <= 60000;
  const std::string self = selfListed ? "labtech," : "";
  EXPECT_EQ(a.at("local"), "alice,blank,bob,guest," + self + "shadowblank");
  EXPECT_EQ(a.at("all"), "alice,bob,guest" + std::string(selfListed ? ",labtech" : ""))
      << "accounts with empty passwords are never offered";
  EXPECT_EQ(a.at("groups.alice"), "alice,orvath");
  EXPECT_EQ(a.at("groups.bob"), "bob,NonOrvathUser,orvath");
  EXPECT_EQ(a.at("groups.guest"), "guest,Guests");
  EXPECT_EQ(a.at("groups.nobody-here"), "");
  EXPECT_EQ(a.at("empty.alice"), "0");
  EXPECT_EQ(a.at("empty.blank"), "1") << "empty field in passwd";
  EXPECT_EQ(a.at("empty.shadowblank"), "1") << "empty field in shadow";
  EXPECT_EQ(a.at("empty.nobody-here"), "0");
  // Sorted by group list: ["alice","orvath"] < ["bob",...] < ["guest","Guests"].
  EXPECT_EQ(a.at("pairs"), "alice:alice,orvath;bob:bob,NonOrvathUser,orvath;guest:guest,Guests;" +
                               std::string(selfListed ? "labtech:rootgrp;" : ""));
}

TEST(WrappedNss, GuestDecisionOfTheCurrentUser) {
  struct Case {
    const char* name;
    std::string group;   // extra group line with the current user as member
    std::string shadow;  // shadow line of the current user
    bool guest;
  };
  const Case cases[] = {
      {"labtech", "", "labtech:$6$s$h:1:0:99999:7:::\n", false},
      {"labtech", "NonOrvathUser:x:2000:labtech\n", "labtech:$6$s$h:1:0:99999:7:::\n", true},
      {"labtech", "wheel:x:10:labtech\n", "labtech::1:0:99999:7:::\n", true},  // empty password
      {"guest", "", "guest:$6$s$h:1:0:99999:7:::\n", true},                     // the guest account
      {"Guest", "", "Guest:$6$s$h:1:0:99999:7:::\n", true},
      {"GUEST", "", "GUEST:$6$s$h:1:0:99999:7:::\n", false},  // exact names only
      {"guest-x1", "", "guest-x1:$6$s$h:1:0:99999:7:::\n", false},
  };
  for (const Case& c : cases) {
    // The primary group's name is neutral, so only the rule under test can make a guest.
    const std::string groups = "labusers:x:0:\n" + c.group + kGroups.substr(kGroups.find('\n') + 1);
    const Scenario s = runWrapped("nss-guest", passwdWithCurrent(c.name), groups, c.shadow);
    EXPECT_EQ(s.answers.count("guest") ? s.answers.at("guest") : "?", c.guest ? "1" : "0") << c.name;
  }
  // An account whose every group names a guest group is a guest too.
  const Scenario s = runWrapped("nss-guestgroups", passwdWithCurrent("visitor"),
                                "guestusers:x:0:\nGuests:x:1500:visitor\n" + kGroups.substr(kGroups.find('\n') + 1),
                                "visitor:$6$s$h:1:0:99999:7:::\n");
  EXPECT_EQ(s.answers.at("guest"), "1");
}

// ---- The shipped PAM service with the system's pam_unix -----------------------

namespace {

// SHA-512 crypt of "right horse" (salt "abcdefgh"). The invented accounts keep
// their hash in the passwd entry itself: pam_unix reads a shadowed hash from the
// system's shadow file, which nss_wrapper does not replace.
const std::string kRightHorseHash =
    "$6$abcdefgh$d3JU7opb2UkJZux2SwBmGX8Hkza1nQ9YCB6fmlRP0qoYXSC7r5OhNEIDazC8SzaMoIByP9GLcjGV8VBWXaMRW0";

std::string shippedPamService() {
  return readText(std::string(ORVATH_TEST_SOURCE_DIR) + "/../installer/pam/orvath4part11");
}

}  // namespace

// Runs only inside the child started by the test below: each line of "tries"
// is service, user and password separated by tabs; answer "try.N" is 1 when
// the program's log-on check passes.
TEST(WrappedPamChild, Answer) {
  const char* folder = std::getenv(kScenarioEnv);
  if (!folder) GTEST_SKIP() << "runs only under nss_wrapper";
  std::ofstream out(std::string(folder) + "/answers");
  std::istringstream tries(readText(std::string(folder) + "/tries"));
  std::string line;
  for (int n = 0; std::getline(tries, line); ++n) {
    const auto t1 = line.find('\t');
    const auto t2 = line.find('\t', t1 + 1);
    LinuxAccountOptions o;
    o.pamConfDir = std::string(folder) + "/pam.d";
    o.pamService = line.substr(0, t1);
    setAccountDirectoryForTest(makeLinuxAccountDirectory(o));
    const bool ok =
        users::VerifyLogin(line.substr(t1 + 1, t2 - t1 - 1), Secret(std::string_view(line).substr(t2 + 1)));
    out << "try." << n << "=" << ok << "\n";
  }
  setAccountDirectoryForTest(nullptr);
}

TEST(WrappedPam, ShippedServiceRefusesAnAccountWithoutPassword) {
  const std::string shipped = shippedPamService();
  ASSERT_NE(shipped.find("pam_unix.so"), std::string::npos);
  // The same stack with the option the system's common-auth has: the cases
  // below must tell the two apart.
  std::string lenient;
  std::istringstream lines(shipped);
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind("auth", 0) == 0 && l.find("pam_unix.so") != std::string::npos) l += " nullok";
    lenient += l + "\n";
  }
  struct Case {
    const char* service;
    const char* user;
    const char* password;
    bool ok;
  };
  const Case cases[] = {
      {"orvath4part11", "alice", "right horse", true},
      {"orvath4part11", "alice", "right hors", false},
      {"orvath4part11", "blank", "anything", false},  // the account has no password
      {"orvath4part11", "blank", "", false},
      {"orvath4part11", "nobody-here", "right horse", false},
      {"lenient", "blank", "anything", true},  // what the system stack lets through
      {"lenient", "blank", "", false},         // the program's own refusal of an empty password
      {"lenient", "alice", "right horse", true},
  };
  std::string tries;
  for (const Case& c : cases) tries += std::string(c.service) + "\t" + c.user + "\t" + c.password + "\n";
  const std::string passwd = "alice:" + kRightHorseHash + ":1001:1001::/home/alice:/bin/bash\n"
                             "blank::1005:1005::/home/blank:/bin/bash\n";
  const Scenario s = runWrapped("pam-shipped", passwd, "alice:x:1001:\nblank:x:1005:\n", "", "WrappedPamChild.Answer",
                                {{"pam.d/orvath4part11", shipped}, {"pam.d/lenient", lenient}, {"tries", tries}});
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto it = s.answers.find("try." + std::to_string(n));
    ASSERT_NE(it, s.answers.end()) << "no answer for case " << n;
    EXPECT_EQ(it->second, cases[n].ok ? "1" : "0")
        << cases[n].service << " " << cases[n].user << " \"" << cases[n].password << "\"";
  }
}

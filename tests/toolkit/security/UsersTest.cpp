// The account questions over a directory of invented accounts: a domain, groups
// and guests this machine does not have.
#include "toolkit/security/Users.h"

#include <unistd.h>

#include <iostream>

#include <gtest/gtest.h>

#include "platform/AccountDirectory.h"
#include "platform/EventReporter.h"
#include "toolkit/security/Compliance.h"

using namespace vellkit;
using namespace vellkit::users;

namespace {

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<FakeAccountDirectory>();
    // The raw pointer is taken before the move, because `fake` is null afterwards.
    dir_ = fake.get();
    setAccountDirectoryForTest(std::move(fake));
    auto rec = std::make_unique<RecordingEventReporter>();
    events_ = rec.get();
    setEventReporterForTest(std::move(rec));
  }
  // Takes the fakes out after each test so that none reaches the next one. dir_ and events_ must
  // not be used past this point.
  void TearDown() override {
    setAccountDirectoryForTest(nullptr);
    setEventReporterForTest(nullptr);
  }

  // Creates the account or overwrites one of the same name. Its password follows from the name, so
  // "alice" gets "alice-pw", unless emptyPassword is set. The returned reference lets a test
  // change a field afterwards.
  FakeAccountDirectory::Account& add(const std::string& name, std::vector<std::string> groups,
                                     bool emptyPassword = false, bool domain = false) {
    auto& a = dir_->accounts[name];
    a.groups = std::move(groups);
    a.emptyPassword = emptyPassword;
    a.domain = domain;
    a.password = emptyPassword ? "" : name + "-pw";
    return a;
  }

  FakeAccountDirectory* dir_ = nullptr;
  RecordingEventReporter* events_ = nullptr;
};

}  // namespace

// Six accounts go in and two come out. Administrator and root are dropped although they have
// passwords, nopw and dombad because they have none; alice is local and zed comes from the domain.
TEST_F(UsersTest, AllUsersDropsTheAdministratorAndEmptyPasswordsAndJoinsBothSources) {
  add("Administrator", {"Administrators"});
  add("root", {"root"});
  add("alice", {"Users"});
  add("nopw", {"Users"}, true);
  add("zed", {"Users"}, false, true);       // domain account
  add("dombad", {"Users"}, true, true);     // domain account without password
  EXPECT_EQ(GetAllUsers(), (std::vector<std::string>{"alice", "zed"}));

  // A failed lookup gives an empty list, not an exception, so callers can't tell it from a machine
  // without users.
  dir_->failLookups = true;
  EXPECT_TRUE(GetAllUsers().empty());
}

// The expected order is global groups, domain groups, then the account's own. Without a name,
// GetUsersGroup asks about dir_->current.
TEST_F(UsersTest, GroupListJoinsTheThreeSourcesInOrderAndFailuresGiveNothing) {
  dir_->current = "alice";
  add("alice", {"Users", "lab"});
  dir_->globalGroups["alice"] = {"Domain Users"};
  dir_->domainGroups["alice"] = {"Chemists"};
  EXPECT_EQ(GetUsersGroup(), (std::vector<std::string>{"Domain Users", "Chemists", "Users", "lab"}));
  EXPECT_EQ(GetLocalLocalUserGroups("alice"), (std::vector<std::string>{"Users", "lab"}));
  EXPECT_TRUE(GetUsersGroup("nobody").empty());
  dir_->failLookups = true;
  EXPECT_TRUE(GetUsersGroup().empty());
  EXPECT_TRUE(GetNetUserGroups("alice").empty());
}

// Group lists compare element by element, and a list sorts before a longer one that starts with
// it: {"Users"} comes before {"Users", "lab"}. visitor2 stays because one of its groups is no
// guest group.
TEST_F(UsersTest, UsersAndGroupsAreSortedByGroupsWithoutGuestsOnlyOrGroupless) {
  add("carl", {"Users", "lab"});
  add("amy", {"Users"});
  add("bea", {"Admins"});
  add("visitor", {"Guests"});
  add("visitor2", {"Guests", "Users"});
  add("lonely", {});
  const std::vector<UserGroups> expected = {
      {"bea", {"Admins"}},
      {"visitor2", {"Guests", "Users"}},
      {"amy", {"Users"}},
      {"carl", {"Users", "lab"}},
  };
  EXPECT_EQ(GetAllUsersAndGroups(), expected);
}

TEST_F(UsersTest, GuestDecisionTable) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> groups;
    bool emptyPassword;
    DomainGuestAnswer domain;
    bool guest;
  };
  using D = DomainGuestAnswer;
  // With NoDomain the local rules decide: the name, the groups, the password and the refused
  // group. A NotGuest answer from the domain overrules the guest groups, yet an empty password or
  // the refused group still makes a guest.
  const Case cases[] = {
      {"plain user", "alice", {"Users"}, false, D::NoDomain, false},
      {"account named Guest", "Guest", {"Users"}, false, D::NoDomain, true},
      {"account named guest", "guest", {"Users"}, false, D::NoDomain, true},
      {"name match is exact", "GUEST", {"Users"}, false, D::NoDomain, false},
      {"only guest groups", "visitor", {"Guests", "guest-session"}, false, D::NoDomain, true},
      {"one non-guest group", "visitor", {"Guests", "Users"}, false, D::NoDomain, false},
      {"no groups at all", "visitor", {}, false, D::NoDomain, true},
      {"empty password", "alice", {"Users"}, true, D::NoDomain, true},
      {"refused group", "boss", {"Administrators", "NonOrvathUser"}, false, D::NoDomain, true},
      {"refused group name is exact", "boss", {"nonorvathuser"}, false, D::NoDomain, false},
      {"domain says guest", "alice", {"Users"}, false, D::Guest, true},
      {"domain answer drops the group names", "visitor", {"Guests"}, false, D::NotGuest, false},
      {"domain answer keeps the password rule", "alice", {"Users"}, true, D::NotGuest, true},
      {"domain answer keeps the refused group", "boss", {"NonOrvathUser"}, false, D::NotGuest, true},
  };
  for (const Case& c : cases) {
    dir_->accounts.clear();
    dir_->current = c.name;
    add(c.name, c.groups, c.emptyPassword);
    dir_->domainAnswer = c.domain;
    EXPECT_EQ(IsGuest(), c.guest) << c.what;
  }
}

// This account would be a guest twice over, by its group and its empty password. Since the lookup
// fails, IsLocalGuest throws, and IsGuest absorbs that and follows the domain's answer alone; no
// domain then means no guest.
TEST_F(UsersTest, FailedLocalTestLeavesTheDecisionToTheDomain) {
  dir_->current = "alice";
  add("alice", {"Guests"}, true);
  dir_->failLookups = true;
  dir_->domainAnswer = DomainGuestAnswer::NoDomain;
  EXPECT_THROW(IsLocalGuest(), VellError);
  EXPECT_FALSE(IsGuest());
  dir_->domainAnswer = DomainGuestAnswer::Guest;
  EXPECT_TRUE(IsGuest());
  dir_->domainAnswer = DomainGuestAnswer::NotGuest;
  EXPECT_FALSE(IsGuest());
  EXPECT_EQ(IsNetGuest(), 0);
}

// `checked` records the names the directory was asked about, in order. VerifyPassword fills in the
// current account, VerifyLogin passes on the name it is given, and WinLogin throws where the
// others return false.
TEST_F(UsersTest, PasswordChecksGoToTheCurrentAccount) {
  dir_->current = "alice";
  add("alice", {"Users"});
  EXPECT_TRUE(VerifyPassword(Secret("alice-pw")));
  EXPECT_FALSE(VerifyPassword(Secret("wrong")));
  EXPECT_FALSE(VerifyLogin("bob", Secret("alice-pw")));
  EXPECT_THROW(WinLogin("alice", Secret("wrong")), VellError);
  EXPECT_EQ(dir_->checked, (std::vector<std::string>{"alice", "alice", "bob", "alice"}));
  dir_->current.clear();
  EXPECT_FALSE(VerifyPassword(Secret("alice-pw"))) << "no current account";
}

TEST_F(UsersTest, EmptyPasswordIsRefusedBeforeTheDirectoryIsAsked) {
  // The account has no password, but the directory cannot tell (as for an
  // unprivileged program): it would let the empty password through.
  dir_->current = "visitor";
  // Only the password is emptied; the emptyPassword flag stays false, so HasEmptyPW and IsGuest
  // both miss this account and the refusal has to come from the password checks themselves.
  add("visitor", {"Users"}).password = "";
  ASSERT_FALSE(HasEmptyPW("visitor"));
  ASSERT_FALSE(IsGuest());
  EXPECT_FALSE(VerifyPassword(Secret("")));
  EXPECT_FALSE(VerifyLogin("visitor", Secret("")));
  try {
    WinLogin("visitor", Secret(""));
    ADD_FAILURE() << "an empty password logged on";
  } catch (const VellError& e) {
    // The message must name the empty password, which tells this refusal from that of a wrong
    // password.
    EXPECT_NE(std::string(e.what()).find("empty"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(dir_->checked.empty()) << "the directory was asked about an empty password";
}

TEST_F(UsersTest, IsAdminAsksTheStoreAboutTheCurrentAccount) {
  // IsAdmin takes any object with a matching member, so this local struct needs no base class. The
  // name reaches it with its case unchanged: "Alice" is not "alice".
  struct Store {
    std::string asked;
    bool IsAdmin(const std::string& name) {
      asked = name;
      return name == "alice";
    }
  } store;
  dir_->current = "alice";
  EXPECT_TRUE(IsAdmin(store));
  dir_->current = "Alice";
  EXPECT_FALSE(IsAdmin(store));
  EXPECT_EQ(store.asked, "Alice");
}

TEST_F(UsersTest, BadPasswordEntries) {
  dir_->current = "alice";
  LogBadPassWarn(2);
  LogBadPassError(3);
  ASSERT_EQ(events_->events.size(), 2u);
  const EventEntry& w = events_->events[0];
  EXPECT_EQ(w.source, "Orvath4");
  EXPECT_EQ(w.id, 51966u);
  EXPECT_EQ(w.type, EventType::Warning);
  EXPECT_EQ(w.category, 6);
  EXPECT_EQ(w.title, "Bad Login Attempt");
  EXPECT_EQ(w.text, "User alice Has Consecutively Entered An Incorrect Password 2 Times");
  // The length is given because the text holds a zero byte: 11 + 1 + 4 = 16. Without it the string
  // would end after "Application".
  EXPECT_EQ(w.data, std::string("Application\0Data", 16));
  const EventEntry& e = events_->events[1];
  EXPECT_EQ(e.id, 57005u);
  EXPECT_EQ(e.type, EventType::Error);
  EXPECT_EQ(e.text,
            "User alice Has Consecutively Entered An Incorrect Password 3 Times And Will Be Logged Out");
}

// A refusal and an exception from the reporter are both absorbed: LogEvent turns the first into
// false, and the bad-password entries let neither through.
TEST_F(UsersTest, UnavailableEventLogNeverStopsTheCheck) {
  dir_->current = "alice";
  events_->refuse = true;
  EXPECT_NO_THROW(LogBadPassWarn(1));
  EXPECT_FALSE(LogEvent("Orvath4", Events::EVT_CONF_USERS, {"t", "x"}, EventType::Information));

  struct Throwing : EventReporter {
    bool report(const EventEntry&) override { throw std::runtime_error("log service gone"); }
  };
  setEventReporterForTest(std::make_unique<Throwing>());
  EXPECT_NO_THROW(LogBadPassError(3));
}

TEST_F(UsersTest, ForceLogoffLocksThenEndsAtOnce) {
  struct Announcing : FakeAccountDirectory {
    bool lockWorkstation() override {
      std::cerr << "workstation locked" << std::endl;
      return false;  // a failed lock must not keep the program running
    }
  };
  setAccountDirectoryForTest(std::make_unique<Announcing>());
  // The exit happens in a child process, so the test program lives on. The text on its error
  // stream proves the lock was tried before the exit with code 1.
  EXPECT_EXIT(ForceLogoff(), ::testing::ExitedWithCode(1), "workstation locked");
}

TEST(UsersSecret, ClearSecretOverwritesTheBytes) {
  std::string pw = "hunter2";
  // Taken before the call, since it must point at the storage that held the seven characters.
  const char* bytes = pw.data();
  clearSecret(pw);
  EXPECT_TRUE(pw.empty());
  // Small-string storage stays in place, so the old bytes can be inspected.
  EXPECT_EQ(std::string(bytes, 7), std::string(7, '\0'));
}

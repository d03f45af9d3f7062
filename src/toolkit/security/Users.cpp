/*
 * Answers questions about accounts by asking the shared account directory and deciding what its
 * answers, or its failures, mean to the caller. Group and account lookups turn a failure into an
 * empty list, and the yes-or-no helpers print it and return a plain answer, while the current
 * user's name, the domain and local guest tests and the throwing log-on check let it through. The
 * guest test tries the user's name, then the local conditions, and falls back to the domain alone
 * when those cannot be read. Password checks narrow from the current user to a named user to the
 * one function that asks the directory.
 */
#include "toolkit/security/Users.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <functional>

#include <fmt/format.h>

#include "platform/AccountDirectory.h"
#include "toolkit/app/ImmediateExit.h"
#include "toolkit/security/Compliance.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace vellkit::users {
namespace {

// Exact, case-sensitive comparison; the string on the left makes this compare characters, not
// pointers.
bool isOneOf(const std::string& name, const auto& names) {
  return std::any_of(std::begin(names), std::end(names),
                     [&](const char* n) { return name == n; });
}

bool containsNoCase(const std::string& text, std::string_view part) {
  const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    // The casts matter: tolower is undefined for a negative char, which a byte above 127 can be
    // where char is signed.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

/// Any failure of a group source turns into an empty list.
std::vector<std::string> groupsOrEmpty(
    const std::string& uname,
    std::vector<std::string> (AccountDirectory::*source)(const std::string&)) {
  try {
    AccountDirectory& dir = accountDirectory();
    // Resolved inside the try, so a current user who cannot be determined also gives an empty list
    // instead of an exception.
    const std::string name = uname.empty() ? dir.currentUserName() : uname;
    return (dir.*source)(name);
  } catch (const std::exception& e) {
    print(std::string("Group lookup failed: ") + e.what());
    return {};
  }
}

std::vector<std::string> accountsOrEmpty(std::vector<std::string> (AccountDirectory::*source)()) {
  try {
    return (accountDirectory().*source)();
  } catch (const std::exception& e) {
    print(std::string("Account enumeration failed: ") + e.what());
    return {};
  }
}

std::string joined(const std::vector<std::string>& items) {
  return "[" + fmt::format("{}", fmt::join(items, ", ")) + "]";
}

// The text is a run-time format, so the compiler does not check it: it must take the user name
// first and the count second. When the name cannot be read the entry is still logged, with an
// empty name.
void logBadPass(int n, std::uint32_t id, EventType type, const char* textFormat) {
  std::string user;
  try {
    user = GetUserName();
  } catch (const std::exception& e) {
    print(std::string("Bad login entry without user name: ") + e.what());
  }
  LogEvent(kEventSource, id, {"Bad Login Attempt", fmt::format(fmt::runtime(textFormat), user, n)},
           type);
}

}  // namespace

std::string GetUserName() { return accountDirectory().currentUserName(); }

std::vector<std::string> GetAllUsers() {
  std::vector<std::string> names;
  // Each source fails on its own: without a reachable domain the local accounts are still listed.
  for (auto source : {&AccountDirectory::domainAccounts, &AccountDirectory::localAccounts}) {
    for (const std::string& name : accountsOrEmpty(source)) {
      // HasEmptyPW answers false when its test fails, so an account is left out only when its
      // password is known to be empty.
      if (isOneOf(name, kAdministratorNames) || HasEmptyPW(name)) continue;
      names.push_back(name);
    }
  }
  // unique removes only neighbours, so the sort must come first; a name that is both a domain and
  // a local account then stays once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> GetNetUserGroups(const std::string& uname) {
  return groupsOrEmpty(uname, &AccountDirectory::domainGlobalGroups);
}

std::vector<std::string> GetLocalUserGroups(const std::string& uname) {
  return groupsOrEmpty(uname, &AccountDirectory::domainLocalGroups);
}

std::vector<std::string> GetLocalLocalUserGroups(const std::string& uname) {
  return groupsOrEmpty(uname, &AccountDirectory::localGroups);
}

// Duplicates stay: a group reported by two sources appears twice. A source that fails adds nothing
// and does not disturb the others.
std::vector<std::string> GetUsersGroup(const std::string& uname) {
  std::vector<std::string> all = GetNetUserGroups(uname);
  for (auto& g : GetLocalUserGroups(uname)) all.push_back(std::move(g));
  for (auto& g : GetLocalLocalUserGroups(uname)) all.push_back(std::move(g));
  return all;
}

std::vector<UserGroups> GetAllUsersAndGroups() {
  std::vector<UserGroups> pairs;
  for (const std::string& name : GetAllUsers()) pairs.emplace_back(name, GetUsersGroup(name));
  // Sorted by group list; the name breaks ties so the order is always the same.
  std::sort(pairs.begin(), pairs.end(), [](const UserGroups& a, const UserGroups& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  // An account whose three lookups all failed has an empty list too and drops out here. A list of
  // "Guests" and "Users" stays, as does "Guests" reported twice, because the size is then 2.
  std::erase_if(pairs, [](const UserGroups& p) {
    return p.second.empty() || (p.second.size() == 1 && p.second[0] == "Guests");
  });
  return pairs;
}

int IsNetGuest() {
  switch (accountDirectory().domainGuestAnswer()) {
    case DomainGuestAnswer::Guest:
      print("Domain account is a guest!");
      return 1;
    case DomainGuestAnswer::NotGuest:
      print("All Pivs And Flags OK To Continue!2");
      return 0;
    case DomainGuestAnswer::NoDomain:
      // No domain data is an answer of its own, not a failure; IsLocalGuest relies on -1 to fall
      // back to the group names.
      break;
  }
  return -1;
}

bool IsLocalGuest() {
  AccountDirectory& dir = accountDirectory();
  const std::string user = dir.currentUserName();
  // The group sources must answer here: a lookup that fails is an error of the
  // test, not an account without groups.
  std::vector<std::string> groups = dir.domainGlobalGroups(user);
  for (auto& g : dir.domainLocalGroups(user)) groups.push_back(std::move(g));
  for (auto& g : dir.localGroups(user)) groups.push_back(std::move(g));

  // True for an empty list as well, so without domain data an account with no groups counts as a
  // guest. "Guests" with "Domain Guests" gives true, "Guests" with "Users" gives false.
  const bool allGuestGroups = std::all_of(groups.begin(), groups.end(), [](const std::string& g) {
    return containsNoCase(g, "guest");
  });
  const bool emptyPassword = dir.hasEmptyPassword(user);
  // Unlike the guest test above, this needs the exact name, and one such group refuses the user
  // whatever the domain says.
  const bool refused = std::find(groups.begin(), groups.end(), kRefusedGroup) != groups.end();
  const int net = IsNetGuest();
  // With domain data the domain decides instead of the group names; without it
  // the domain condition counts as false.
  const bool byGroupNames = net == -1 && allGuestGroups;
  const bool byDomain = net == 1;
  print("Groups: " + joined(groups));
  print(fmt::format("Guest conditions: guest groups {}, empty password {}, refused group {}, domain {}",
                    byGroupNames, emptyPassword, refused, net));
  return byGroupNames || emptyPassword || refused || byDomain;
}

bool IsGuest() {
  print("Check Guest Status!");
  try {
    // A guest name settles the matter before any group or password is looked up.
    if (isOneOf(GetUserName(), kGuestNames)) return true;
    return IsLocalGuest();
  } catch (const std::exception& e) {
    print(std::string("Fail Local Check! ") + e.what());
  }
  // Reached only when the name or the local test threw. The domain is asked by itself, as its
  // answer needs neither groups nor password, and only 1 counts as guest.
  try {
    return IsNetGuest() == 1;
  } catch (const std::exception& e) {
    print(std::string("Fail Domain Check! ") + e.what());
    return false;
  }
}

void clearSecret(std::string& secret) { wipeText(secret); }

void WinLogin(const std::string& username, const Secret& password) {
  // An empty password never logs on, whatever the system's stack would say: an
  // unprivileged program cannot see that an account has no password, so this is
  // where such an account is stopped. PAM is not even asked.
  if (password.empty()) throw VellError("The log-on of " + username + " was refused: the password is empty");
  const bool ok = accountDirectory().checkPassword(username, password.view());
  if (!ok) throw VellError("The log-on of " + username + " was refused");
}

// A directory that fails with an exception is reported as a refusal too; callers that must tell
// the two apart need WinLogin.
bool VerifyLogin(const std::string& username, const Secret& password) {
  try {
    WinLogin(username, password);
    return true;
  } catch (const std::exception& e) {
    print(e.what());
    return false;
  }
}

bool VerifyPassword(const Secret& password) {
  std::string user;
  try {
    user = GetUserName();
  } catch (const std::exception& e) {
    print(e.what());
    return false;
  }
  return VerifyLogin(user, password);
}

bool HasEmptyPW(const std::string& username) {
  try {
    return accountDirectory().hasEmptyPassword(username);
  } catch (const std::exception& e) {
    print(std::string("Empty password test failed: ") + e.what());
    return false;
  }
}

void LogBadPassWarn(int n) {
  logBadPass(n, Events::EVT_BAD_LOGIN, EventType::Warning,
             "User {} Has Consecutively Entered An Incorrect Password {} Times");
}

void LogBadPassError(int n) {
  logBadPass(n, Events::EVT_BAD_LOGIN2, EventType::Error,
             "User {} Has Consecutively Entered An Incorrect Password {} Times And Will Be Logged Out");
}

void ForceLogoff() {
  try {
    // A failed lock is only printed, so that the program ends in either case.
    if (!accountDirectory().lockWorkstation()) print("The workstation could not be locked");
  } catch (const std::exception& e) {
    print(std::string("The workstation could not be locked: ") + e.what());
  }
  // At once, without closing the store: what was committed is already in the
  // encrypted file, and the decrypted working copy goes with the run's folder.
  exitAtOnce(1);
}

}  // namespace vellkit::users

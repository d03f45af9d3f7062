#pragma once
// The questions the program asks about the machine's accounts: who the current
// user is, which accounts may be offered as users, whether the current user must
// be refused as a guest, whether a password is the current user's, and whether
// that user is an administrator in a store. Everything goes through the account
// directory (platform/AccountDirectory.h).
#include <string>
#include <utility>
#include <vector>

#include "platform/AccessRights.h"
#include "platform/Secret.h"

namespace vellkit::users {

/// Membership of this group marks an account that may not use the program.
inline constexpr const char* kRefusedGroup = "NonOrvathUser";
/// The accounts that are never offered as users: the machine's administrator.
inline constexpr const char* kAdministratorNames[] = {"Administrator", "root"};
/// Names of the guest account; a user of either name is a guest.
inline constexpr const char* kGuestNames[] = {"Guest", "guest"};

/// The current account name.
std::string GetUserName();

/// The accounts that may be offered as users: domain and local accounts, without
/// the administrator and without accounts known to have an empty password, each
/// once, sorted by name.
std::vector<std::string> GetAllUsers();

/// The account's global groups at the domain controller (the current user when
/// `uname` is empty); an empty list on any failure.
std::vector<std::string> GetNetUserGroups(const std::string& uname = {});
/// The account's local groups at the domain controller; an empty list on any failure.
std::vector<std::string> GetLocalUserGroups(const std::string& uname = {});
/// The account's groups on this computer; an empty list on any failure.
std::vector<std::string> GetLocalLocalUserGroups(const std::string& uname = {});
/// The three lists joined in that order.
std::vector<std::string> GetUsersGroup(const std::string& uname = {});

using UserGroups = std::pair<std::string, std::vector<std::string>>;
/// Each account of GetAllUsers with its groups, sorted by group list, without
/// accounts whose list is empty or exactly the one group "Guests".
std::vector<UserGroups> GetAllUsersAndGroups();

/// Whether the current user is an administrator in the given store.
template <class Store>
bool IsAdmin(Store& dbConn) {
  return dbConn.IsAdmin(GetUserName());
}

/// The domain's guest test: 1 (guest), 0 (not a guest) or -1 (no domain data).
int IsNetGuest();
/// The local guest test over the current user's groups, password and the domain
/// answer. Throws when the account data cannot be read.
bool IsLocalGuest();
/// Whether the current user must be refused. Never throws.
bool IsGuest();

/// Checks `password` for `username`; throws VellError when the log-on is refused.
/// An empty password is refused before the account directory is asked.
void WinLogin(const std::string& username, const Secret& password);
/// True when `password` logs `username` on; false for every refusal.
bool VerifyLogin(const std::string& username, const Secret& password);
/// VerifyLogin of the current user.
bool VerifyPassword(const Secret& password);
/// Whether the account is known to have an empty password (never by trying one).
bool HasEmptyPW(const std::string& username);

/// Event-log warning for n consecutive wrong passwords.
void LogBadPassWarn(int n);
/// Event-log error for n consecutive wrong passwords before the forced log-off.
void LogBadPassError(int n);

/// Locks the workstation and ends the program at once, without any clean-up.
[[noreturn]] void ForceLogoff();

/// Access rights of a shared file or folder; the one home of that rule.
using ::vellkit::SetAccessPermissions;

/// Overwrites a text's bytes over its whole capacity before it is released (for
/// a text that held a password before it became a Secret).
void clearSecret(std::string& secret);

}  // namespace vellkit::users

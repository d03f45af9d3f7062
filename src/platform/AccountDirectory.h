#pragma once
// The account directory: who the current user is, which login accounts and groups
// exist, whether a password is an account's password, and the workstation lock.
// The program has no accounts of its own; its users are the machine's accounts.
// On Linux the accounts come from NSS, the password check from PAM under the
// program's own service name and the lock from the desktop session. Account
// names are compared exactly: Linux account names are case-sensitive.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/util/RunCommand.h"

namespace vellkit {

/// Answer of the domain's guest test: a domain account that is a guest, one that
/// is not, or no domain account information at all.
enum class DomainGuestAnswer { Guest, NotGuest, NoDomain };

class AccountDirectory {
 public:
  virtual ~AccountDirectory();

  /// Name of the account the process runs as; throws VellError when it has none.
  virtual std::string currentUserName() = 0;
  /// The login accounts of this computer (real people's accounts, not system ones).
  virtual std::vector<std::string> localAccounts() = 0;
  /// The accounts of the domain; empty where there is no domain.
  virtual std::vector<std::string> domainAccounts() = 0;

  /// The account's groups on this computer; empty when the account is unknown.
  virtual std::vector<std::string> localGroups(const std::string& user) = 0;
  /// The account's global groups at the domain controller; empty without a domain.
  virtual std::vector<std::string> domainGlobalGroups(const std::string& user) = 0;
  /// The account's local groups at the domain controller; empty without a domain.
  virtual std::vector<std::string> domainLocalGroups(const std::string& user) = 0;

  /// Whether the account is known to have an empty password. Never tries a
  /// log-on to find out (failed attempts count toward lock-out); where the answer
  /// needs a privilege the process lacks, it is false.
  virtual bool hasEmptyPassword(const std::string& user) = 0;
  /// Whether `password` logs `user` on (authentication and account checks both
  /// pass). Every refusal, whatever its reason, is false.
  virtual bool checkPassword(const std::string& user, std::string_view password) = 0;
  /// The domain's guest test for the current user.
  virtual DomainGuestAnswer domainGuestAnswer() = 0;

  /// Locks the desktop session; false when no lock could be started.
  virtual bool lockWorkstation() = 0;
};

/// Where the Linux directory finds its configuration; the defaults are the system's.
struct LinuxAccountOptions {
  /// UID_MIN and UID_MAX of login accounts are read from here.
  std::string loginDefsPath = "/etc/login.defs";
  /// The valid login shells.
  std::string shellsPath = "/etc/shells";
  /// The PAM service the password check runs under.
  std::string pamService = "orvath4part11";
  /// Folder of PAM service files; empty means the system's (/etc/pam.d).
  std::string pamConfDir;
  /// Commands that lock the session, tried in order until one succeeds; each is
  /// an argument list run without a shell, its tool taken from `toolFolders`
  /// (never PATH) and killed when it has not ended within `toolDeadline`.
  std::vector<std::vector<std::string>> lockCommands = {
      {"loginctl", "lock-session"},
      {"xdg-screensaver", "lock"},
  };
  /// The system folders the lock tools are taken from; empty means the standard list.
  std::vector<std::string> toolFolders;
  std::chrono::milliseconds toolDeadline = kSystemToolDeadline;
};

/// The account directory of this Linux machine.
std::unique_ptr<AccountDirectory> makeLinuxAccountDirectory(LinuxAccountOptions options = {});

/// The process-wide directory (the Linux one unless a test installed its own).
AccountDirectory& accountDirectory();
/// Installs a directory for tests; nullptr restores the Linux one.
void setAccountDirectoryForTest(std::unique_ptr<AccountDirectory> directory);

/// A directory of invented accounts, for tests that need accounts, groups or a
/// domain this machine lacks.
class FakeAccountDirectory : public AccountDirectory {
 public:
  struct Account {
    std::vector<std::string> groups;
    std::string password;
    bool emptyPassword = false;
    bool domain = false;
  };

  std::string current;
  std::map<std::string, Account> accounts;
  /// Domain groups per account, when a domain is to be simulated.
  std::map<std::string, std::vector<std::string>> globalGroups;
  std::map<std::string, std::vector<std::string>> domainGroups;
  DomainGuestAnswer domainAnswer = DomainGuestAnswer::NoDomain;
  /// Set to make every lookup fail as an unreachable service would.
  bool failLookups = false;
  bool lockSucceeds = true;
  int lockCount = 0;
  /// Accounts whose password was checked, in order.
  std::vector<std::string> checked;

  std::string currentUserName() override;
  std::vector<std::string> localAccounts() override;
  std::vector<std::string> domainAccounts() override;
  std::vector<std::string> localGroups(const std::string& user) override;
  std::vector<std::string> domainGlobalGroups(const std::string& user) override;
  std::vector<std::string> domainLocalGroups(const std::string& user) override;
  bool hasEmptyPassword(const std::string& user) override;
  bool checkPassword(const std::string& user, std::string_view password) override;
  DomainGuestAnswer domainGuestAnswer() override;
  bool lockWorkstation() override;
};

}  // namespace vellkit

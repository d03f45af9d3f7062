/*
 * Answers which account runs the program, which accounts and groups exist and whether a password
 * is right, and locks the session, all behind one replaceable AccountDirectory. The Linux
 * implementation takes names and ids from the system's account databases through libc, leaves the
 * password decision to PAM with pamConverse supplying the password, and locks by running
 * configured commands. Callers reach the implementation in use through accountDirectory(), whose
 * slot is set up with a factory for the Linux one and can be given another. The fake at the end
 * answers from its own tables and switches, so that callers can be tried without real accounts.
 * Entries returned by the libc lookups lie in storage a later lookup may overwrite, so what is
 * needed is copied or used first.
 */
#include "platform/AccountDirectory.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <shadow.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>

#include <openssl/crypto.h>

#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"
#include "toolkit/util/RunCommand.h"

namespace vellkit {

AccountDirectory::~AccountDirectory() = default;

namespace {

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // A blank text has to leave here: substr would throw for a start position of npos.
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

/// UID_MIN and UID_MAX from login.defs ("NAME value" lines, '#' comments); the
/// shadow suite's own defaults where the file or a value is missing.
std::pair<long long, long long> readUidRange(const std::string& path) {
  long long lo = 1000, hi = 60000;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    // For "UID_MIN 500" the blank is at 7, so the key is "UID_MIN" and the rest holds the number.
    // A name without a value is skipped and changes nothing.
    const auto sp = t.find_first_of(" \t");
    if (sp == std::string::npos) continue;
    const std::string key = t.substr(0, sp);
    const auto value = numtext::parseInt(t.substr(sp));
    // An unparsable value leaves the bound as it was; when a key occurs twice, the later readable
    // value wins.
    if (!value) continue;
    if (key == "UID_MIN") lo = *value;
    if (key == "UID_MAX") hi = *value;
  }
  return {lo, hi};
}

/// The shells listed as valid login shells; nothing when the list is unreadable.
std::optional<std::set<std::string>> readShells(const std::string& path) {
  std::ifstream in(path);
  // An unreadable list differs from an empty one: isLoginShell then accepts any shell but nologin
  // and false, while an empty set refuses them all.
  if (!in) return std::nullopt;
  std::set<std::string> shells;
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (!t.empty() && t[0] != '#') shells.insert(t);
  }
  return shells;
}

bool isLoginShell(const char* shell, const std::optional<std::set<std::string>>& shells) {
  // An empty shell field means /bin/sh (passwd(5)).
  const std::string s = (shell && *shell) ? shell : "/bin/sh";
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the base name;
  // "/usr/sbin/nologin" gives "nologin".
  const std::string base = s.substr(s.rfind('/') + 1);
  // Tested before the list, so these two are refused even where the list names them. The list
  // itself is compared by full path.
  if (base == "nologin" || base == "false") return false;
  return !shells || shells->count(s) > 0;
}

// Keeps names in order of first appearance, which a set would lose.
void appendUnique(std::vector<std::string>& out, const std::string& name) {
  if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
}

/// What the conversation may hand to PAM: the password, and only that.
struct PamConversation {
  // Borrowed, not copied: the caller's password must outlive the PAM calls that use this.
  std::string_view password;
};

// PAM calls this back during the checks started in checkPassword. On success the reply array and
// its texts pass to PAM, which releases them with free(), so they must come from malloc or calloc
// and not from new. On failure nothing is handed over and the replies are released here.
int pamConverse(int count, const struct pam_message** messages, struct pam_response** responses,
                void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* conv = static_cast<PamConversation*>(data);
  // The zeroed array matters: a null resp marks a message without an answer, and the cleanup below
  // tells by it which copies exist.
  auto* replies = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  auto fail = [&](int rc) {
    for (int i = 0; i < count; ++i) {
      if (replies[i].resp) {
        // The copy is wiped before it is freed; a plain memset there could be optimised away.
        OPENSSL_cleanse(replies[i].resp, std::strlen(replies[i].resp));
        std::free(replies[i].resp);
      }
    }
    std::free(replies);
    return rc;
  };
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF: {
        // Only the hidden prompt is a password prompt; the password goes nowhere else.
        char* copy = static_cast<char*>(std::malloc(conv->password.size() + 1));
        if (!copy) return fail(PAM_BUF_ERR);
        std::memcpy(copy, conv->password.data(), conv->password.size());
        // The view need not end in a NUL, but PAM expects a C string, hence the extra byte
        // allocated above.
        copy[conv->password.size()] = '\0';
        replies[i].resp = copy;
        break;
      }
      case PAM_TEXT_INFO:
      case PAM_ERROR_MSG:
        if (messages[i]->msg) print(std::string("Password check: ") + messages[i]->msg);
        break;
      default:
        // A visible prompt would ask for something other than the password
        // (the user name is given at start); answering it could echo a secret.
        return fail(PAM_CONV_ERR);
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

class LinuxAccountDirectory final : public AccountDirectory {
 public:
  explicit LinuxAccountDirectory(LinuxAccountOptions options) : options_(std::move(options)) {}

  std::string currentUserName() override {
    // The effective user as the system knows it, never $USER or $LOGNAME, which
    // anyone can set before starting the program.
    const uid_t uid = ::geteuid();
    const passwd* pw = ::getpwuid(uid);
    // A user id can run a process without having an account entry; that is an error here, not an
    // empty name.
    if (!pw || !pw->pw_name)
      throw VellError("The account of user id " + std::to_string(uid) + " has no name");
    return pw->pw_name;
  }

  std::vector<std::string> localAccounts() override {
    const auto [lo, hi] = readUidRange(options_.loginDefsPath);
    const auto shells = readShells(options_.shellsPath);
    std::vector<std::string> names;
    ::setpwent();
    while (const passwd* pw = ::getpwent()) {
      if (!pw->pw_name) continue;
      const long long uid = pw->pw_uid;
      // Both bounds are inclusive. With the defaults 1000 to 60000, root (0) is left out and 1000
      // is listed.
      if (uid < lo || uid > hi) continue;
      if (!isLoginShell(pw->pw_shell, shells)) continue;
      appendUnique(names, pw->pw_name);
    }
    ::endpwent();
    std::sort(names.begin(), names.end());
    return names;
  }

  // This implementation knows no domains: the domain lists are empty and domainGuestAnswer reports
  // NoDomain.
  std::vector<std::string> domainAccounts() override { return {}; }

  std::vector<std::string> localGroups(const std::string& user) override {
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) return {};
    // Copied now, because the group lookups below may overwrite the entry.
    const gid_t primary = pw->pw_gid;
    int n = 32;
    std::vector<gid_t> gids;
    // The buffer at least doubles after each failed try: with 32 slots and 40 groups the next size
    // is max(40, 64) = 64, with 300 groups it is 300.
    for (int attempt = 0; attempt < 8; ++attempt) {
      gids.resize(static_cast<std::size_t>(n));
      int got = n;
      if (::getgrouplist(user.c_str(), primary, gids.data(), &got) >= 0) {
        gids.resize(static_cast<std::size_t>(got));
        break;
      }
      // `got` now holds the number needed.
      n = std::max(got, n * 2);
      // If the last try fails too, the result is an empty list and not one of unfilled ids.
      gids.clear();
    }
    std::vector<std::string> names;
    for (gid_t gid : gids) {
      if (const group* gr = ::getgrgid(gid); gr && gr->gr_name)
        appendUnique(names, gr->gr_name);
      else
        appendUnique(names, std::to_string(gid));
    }
    return names;
  }

  std::vector<std::string> domainGlobalGroups(const std::string&) override { return {}; }
  std::vector<std::string> domainLocalGroups(const std::string&) override { return {}; }

  bool hasEmptyPassword(const std::string& user) override {
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) return false;
    // A password kept in passwd itself is readable by anyone.
    if (pw->pw_passwd && pw->pw_passwd[0] == '\0') return true;
    // The shadow entry needs privilege; without it there is no answer, and the
    // answer is then "not empty".
    const spwd* sp = ::getspnam(user.c_str());
    // Only a present but empty field counts. A locked entry such as "!" or "*" is not empty and
    // gives false.
    return sp && sp->sp_pwdp && sp->sp_pwdp[0] == '\0';
  }

  bool checkPassword(const std::string& user, std::string_view password) override {
    // PAM keeps the pointer to this local for its callbacks, so it has to live until pam_end.
    PamConversation data{password};
    const pam_conv conv{&pamConverse, &data};
    pam_handle_t* pamh = nullptr;
    // The system's service folder through pam_start itself, which PAM stacks that
    // stand in for the system's (pam_wrapper) take over as well.
    int rc = options_.pamConfDir.empty()
                 ? ::pam_start(options_.pamService.c_str(), user.c_str(), &conv, &pamh)
                 : ::pam_start_confdir(options_.pamService.c_str(), user.c_str(), &conv,
                                       options_.pamConfDir.c_str(), &pamh);
    if (rc != PAM_SUCCESS) {
      print(std::string("Password check could not start: ") + ::pam_strerror(pamh, rc));
      // A failed start may leave no handle, so it is ended only if there is one.
      if (pamh) ::pam_end(pamh, rc);
      return false;
    }
    rc = ::pam_authenticate(pamh, PAM_SILENT);
    // A right password is not enough: this step can still refuse the account, for instance an
    // expired one. It runs only after authentication succeeded, and rc carries the last status to
    // the result.
    if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(pamh, PAM_SILENT);
    if (rc != PAM_SUCCESS) print(std::string("Password check refused: ") + ::pam_strerror(pamh, rc));
    ::pam_end(pamh, rc);
    return rc == PAM_SUCCESS;
  }

  DomainGuestAnswer domainGuestAnswer() override { return DomainGuestAnswer::NoDomain; }

  bool lockWorkstation() override {
    // Commands are tried in order until one exits with 0. A timeout, another exit status or an
    // exception moves on to the next, and the deadline is passed to each run separately. An empty
    // list gives false.
    for (const auto& command : options_.lockCommands) {
      // An empty command has no command[0] to run or to name in the messages.
      if (command.empty()) continue;
      try {
        const CommandResult r = runSystemTool(
            command, options_.toolDeadline, options_.toolFolders.empty() ? systemToolFolders() : options_.toolFolders);
        if (r.exitCode == 0) return true;
        if (r.timedOut) {
          print("Session lock command " + command[0] + " did not finish in time and was stopped");
          continue;
        }
        print("Session lock command " + command[0] + " failed: " + trim(r.err));
      } catch (const std::exception& e) {
        print(std::string("Session lock command failed: ") + e.what());
      }
    }
    return false;
  }

 private:
  LinuxAccountOptions options_;
};

ReplaceableService<AccountDirectory>& directorySlot() {
  // A function-local static is built on first use, so it does not depend on the initialisation
  // order of other files.
  static ReplaceableService<AccountDirectory> slot([] { return makeLinuxAccountDirectory(); });
  return slot;
}

}  // namespace

std::unique_ptr<AccountDirectory> makeLinuxAccountDirectory(LinuxAccountOptions options) {
  return std::make_unique<LinuxAccountDirectory>(std::move(options));
}

AccountDirectory& accountDirectory() { return directorySlot().get(); }

void setAccountDirectoryForTest(std::unique_ptr<AccountDirectory> directory) {
  directorySlot().set(std::move(directory));
}

// ---- Fake directory ---------------------------------------------------------

std::string FakeAccountDirectory::currentUserName() {
  if (current.empty()) throw VellError("The current account has no name");
  return current;
}

std::vector<std::string> FakeAccountDirectory::localAccounts() {
  std::vector<std::string> out;
  // With failLookups set the two account lists come back empty, whereas the group and
  // empty-password lookups throw, so callers can be tried against both kinds of failure.
  if (failLookups) return out;
  for (const auto& [name, account] : accounts)
    if (!account.domain) out.push_back(name);
  return out;
}

std::vector<std::string> FakeAccountDirectory::domainAccounts() {
  std::vector<std::string> out;
  if (failLookups) return out;
  for (const auto& [name, account] : accounts)
    if (account.domain) out.push_back(name);
  return out;
}

std::vector<std::string> FakeAccountDirectory::localGroups(const std::string& user) {
  if (failLookups) throw VellError("account lookup failed");
  const auto it = accounts.find(user);
  return it == accounts.end() ? std::vector<std::string>{} : it->second.groups;
}

std::vector<std::string> FakeAccountDirectory::domainGlobalGroups(const std::string& user) {
  if (failLookups) throw VellError("domain lookup failed");
  // Looked up by user in a table of its own, so the user needs no entry in accounts.
  const auto it = globalGroups.find(user);
  return it == globalGroups.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> FakeAccountDirectory::domainLocalGroups(const std::string& user) {
  if (failLookups) throw VellError("domain lookup failed");
  const auto it = domainGroups.find(user);
  return it == domainGroups.end() ? std::vector<std::string>{} : it->second;
}

bool FakeAccountDirectory::hasEmptyPassword(const std::string& user) {
  if (failLookups) throw VellError("account lookup failed");
  const auto it = accounts.find(user);
  return it != accounts.end() && it->second.emptyPassword;
}

bool FakeAccountDirectory::checkPassword(const std::string& user, std::string_view password) {
  // Recorded before the lookup, so refused attempts and unknown users appear too.
  checked.push_back(user);
  const auto it = accounts.find(user);
  // An account marked emptyPassword is refused whatever is given, even an empty password.
  return it != accounts.end() && !it->second.emptyPassword && it->second.password == password;
}

DomainGuestAnswer FakeAccountDirectory::domainGuestAnswer() { return domainAnswer; }

bool FakeAccountDirectory::lockWorkstation() {
  // Counts attempts, including those that lockSucceeds makes fail.
  ++lockCount;
  return lockSucceeds;
}

}  // namespace vellkit

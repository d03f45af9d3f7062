#include "platform/AccessRights.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"
#include "toolkit/util/StackTrace.h"

namespace vellkit {
namespace {

constexpr const char* kDefaultGroup = "orvath";

Replaceable<std::string>& groupSetting() {
  static Replaceable<std::string> name{std::string(kDefaultGroup)};
  return name;
}

std::optional<gid_t> groupId(const std::string& name) {
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    struct group gr{};
    struct group* found = nullptr;
    int rc = ::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found) return std::nullopt;
    return found->gr_gid;
  }
}

std::string callerText(const std::source_location& where) {
  return fmt::format("{}:{} {}", where.file_name(), where.line(), where.function_name());
}

void printTrace(const std::string& message) {
  printErr(message);
  for (const std::string& frame : stackTrace(2)) printErr(frame);
}

// The outcome of one account: done, the path could not be read, or another failure.
enum class Outcome { Done, Unreadable, NoGroup, Failed };

struct Attempt {
  Outcome outcome;
  std::string message;
};

/// Gives the object open on `fd` the group and mode of its kind. Everything goes
/// through the descriptor, so a name swapped for a link between the look and the
/// change can never hand another file to the group.
Attempt applyFd(int fd, const std::string& path, const std::string& account, AccessKind kind) {
  struct stat st{};
  if (::fstat(fd, &st) != 0)
    return {Outcome::Unreadable, fmt::format("Cannot read the access rights of {}: {}", path, std::strerror(errno))};
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return {Outcome::Failed, fmt::format("Will not change access rights of {}: not a file or folder", path)};
  // A second name elsewhere (a hard link) would hand that file to the group too.
  if (S_ISREG(st.st_mode) && st.st_nlink > 1)
    return {Outcome::Failed, fmt::format("Will not change access rights of {}: the file has {} names (hard links)",
                                         path, static_cast<unsigned long long>(st.st_nlink))};

  const bool everyone = account.empty() || account == "Everyone";
  const std::string group = everyone ? sharedGroupName() : account;
  std::optional<gid_t> gid = groupId(group);
  if (!gid && !everyone)
    return {Outcome::NoGroup, fmt::format("Cannot grant access on {}: there is no group \"{}\"", path, group)};

  bool shared = gid.has_value();
  if (shared && st.st_gid != *gid && ::fchown(fd, static_cast<uid_t>(-1), *gid) != 0) {
    // Only members of the group may hand an object to it; otherwise keep it private.
    if (errno != EPERM)
      return {Outcome::Failed, fmt::format("Cannot give {} to the group \"{}\": {}", path, group, std::strerror(errno))};
    printErr(fmt::format("Cannot give {} to the group \"{}\" (not a member); keeping it private to its owner", path, group));
    shared = false;
  }
  mode_t mode;
  if (S_ISDIR(st.st_mode))
    mode = shared ? 02770 : 0700;
  else if (kind == AccessKind::KeyFile)
    mode = shared ? 0640 : 0600;
  else
    mode = shared ? 0660 : 0600;
  if (::fchmod(fd, mode) != 0)
    return {Outcome::Failed, fmt::format("Cannot set the access rights of {}: {}", path, std::strerror(errno))};
  return {Outcome::Done, {}};
}

/// Opens the object at `path` walking its folders one by one, none of them (nor
/// the object itself) through a symbolic link: a folder swapped for a link cannot
/// redirect the change either. -1 with errno set on failure; ELOOP for a link.
int openWithoutLinks(const std::string& path) {
  int dir = ::open(path.rfind('/', 0) == 0 ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return dir;  // "/" itself
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // O_NONBLOCK keeps a pipe put in the last place from stalling the open.
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY
                           : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(dir, parts[i].c_str(), flags);
    int err = errno;
    if (next < 0 && !last && err == ENOTDIR) {
      // O_DIRECTORY with O_NOFOLLOW gives ENOTDIR for a link to a folder.
      struct stat st{};
      if (::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
    }
    ::close(dir);
    if (next < 0) {
      errno = err;
      return -1;
    }
    dir = next;
  }
  return dir;
}

Attempt apply(const std::string& path, const std::string& account, AccessKind kind) {
  // Nothing is read through the descriptor; group and mode are set through it.
  int fd = openWithoutLinks(path);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP)
      return {Outcome::Failed, fmt::format("Will not change access rights through the symbolic link {}", path)};
    return {Outcome::Unreadable, fmt::format("Cannot read the access rights of {}: {}", path, std::strerror(err))};
  }
  Attempt a = applyFd(fd, path, account, kind);
  ::close(fd);
  return a;
}

void reportUnreadable(const std::string& path, const std::source_location& where, const std::string& message) {
  printErr("ERROR WITH FILE: " + path);
  printErr("SetAccessPermissions Called From: " + callerText(where));
  printTrace(message);
}

}  // namespace

std::string sharedGroupName() { return groupSetting().get(); }

void setSharedGroupName(std::string name) {
  groupSetting().set(name.empty() ? std::string(kDefaultGroup) : std::move(name));
}

bool SetAccessPermissions(const std::string& path, const std::string& account, AccessKind kind,
                          std::source_location where) {
  try {
    Attempt a = apply(path, account, kind);
    if (a.outcome == Outcome::Done) return true;
    if (a.outcome == Outcome::Unreadable)
      reportUnreadable(path, where, a.message);
    else
      printTrace(a.message);
  } catch (const std::exception& e) {
    printTrace(e.what());
  }
  return false;
}

bool SetAccessPermissions(const std::string& path, const std::vector<std::string>& accounts, AccessKind kind,
                          std::source_location where) {
  for (const std::string& account : accounts) {
    Attempt a = apply(path, account, kind);
    if (a.outcome == Outcome::Done) return true;
    if (a.outcome == Outcome::Unreadable) {
      reportUnreadable(path, where, a.message);
      return false;
    }
    if (a.outcome == Outcome::NoGroup) continue;  // the next account may exist
    throw FileError(a.message);
  }
  return false;
}

bool SetAccessPermissionsOn(int fd, const std::string& path, AccessKind kind) {
  try {
    Attempt a = applyFd(fd, path, {}, kind);
    if (a.outcome == Outcome::Done) return true;
    printTrace(a.message);
  } catch (const std::exception& e) {
    printTrace(e.what());
  }
  return false;
}

bool shareAccess(AtomicFileWriter& writer, AccessKind kind) {
  if (writer.descriptor() < 0) return false;
  return SetAccessPermissionsOn(writer.descriptor(), writer.target(), kind);
}

void writeSharedFileAtomic(const std::string& target, std::string_view bytes, AccessKind kind) {
  AtomicFileWriter writer(target, kind == AccessKind::KeyFile ? 0640 : 0660);
  writer.write(bytes);
  shareAccess(writer, kind);
  writer.commit();
}

}  // namespace vellkit

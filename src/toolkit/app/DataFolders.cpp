/*
 * Works out where data, per-user and temporary files live, and creates the data folders. A path is
 * a base folder, then a fixed middle folder, then the caller's name; getDataDir picks the base by
 * edition, while getUserDataDir keeps to the user's. Finding a base can fail with FileError, so
 * even the operations that touch no folder can throw. Creation walks the path from the top and
 * sets modes only on folders it made itself.
 */
#include "toolkit/app/DataFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "platform/AccessRights.h"
#include "toolkit/app/Edition.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/RunTemp.h"

namespace vellkit {
namespace fs = std::filesystem;

namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string userHomeFolder() {
  std::string home = envValue("HOME");
  // A relative HOME is passed over like a missing one, and the account database is asked instead.
  if (!home.empty() && home.front() == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest; 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and then leaves `found` null, so both are
  // tested.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop runs
// until all n are in place.
void systemRandom(unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw VellError(fmt::format("Cannot read the system's random source: {}", std::strerror(errno)));
    }
    got += static_cast<std::size_t>(r);
  }
}

}  // namespace

std::string getUserDir() {
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  std::string xdg = envValue("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = userHomeFolder();
  if (home.empty())
    throw FileError(
        "Cannot find the per-user data folder: XDG_DATA_HOME and HOME are not set to an "
        "absolute folder and the account has no home folder");
  return (fs::path(home) / ".local" / "share").string();
}

std::string getAllUserDir() {
  std::string dir = envValue("ORVATH_ALLUSERS_DATA_DIR");
  if (dir.empty()) return "/var/lib";
  if (dir.front() != '/')
    throw FileError(fmt::format(
        "Cannot use the all-users data folder \"{}\" (ORVATH_ALLUSERS_DATA_DIR): it must be an "
        "absolute path",
        dir));
  return dir;
}

bool isSharedData() { return programEdition() == Edition::Compliance; }

bool isInAllUsersBase(const std::string& path) {
  try {
    fs::path base = fs::path(getAllUserDir()).lexically_normal();
    // Compares the text of the paths after folding "..", without following links. With the base
    // /var/lib, /var/lib/x gives "x" and is inside; /var/lib itself gives "." and /var/log gives
    // "../log", both outside. A relative path gives an empty result, also outside.
    fs::path rel = fs::path(path).lexically_normal().lexically_relative(base);
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
  } catch (const FileError&) {
    return false;
  }
}

namespace {
// `name` must be relative: joining with an absolute path would drop the base.
std::string dataDirIn(const std::string& base, std::string_view name) {
  return (fs::path(base) / "Quillmont" / fs::path(std::string(name))).string();
}
}  // namespace

std::string getDataDir(std::string_view appname) {
  return dataDirIn(isSharedData() ? getAllUserDir() : getUserDir(), appname);
}

std::string getUserDataDir(std::string_view name) { return dataDirIn(getUserDir(), name); }

namespace {

void makeFolderWithMode(const std::string& path, bool shared) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return;  // there already, or another run made it just now
    throw FileError(fmt::format("Cannot create the folder {}: {}", path, std::strerror(errno)));
  }
  // The umask may have taken bits from 0700 (even the owner's); set it outright,
  // on the folder itself and never through a link put in its place.
  if (::fchmodat(AT_FDCWD, path.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0)
    throw FileError(fmt::format("Cannot set the access rights of {}: {}", path, std::strerror(errno)));
  if (!shared) return;
  // The rights are granted through an open descriptor; O_DIRECTORY and O_NOFOLLOW make the open
  // fail if a file or a link now stands at the path.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw FileError(fmt::format("Cannot open the folder {}: {}", path, std::strerror(errno)));
  struct stat st{};
  const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  // Handed to the shared group (2770), or kept owner-only when it does not exist.
  const bool granted = ours && SetAccessPermissionsOn(fd, path);
  ::close(fd);
  // Both results are judged after the close, so neither throw leaks the descriptor.
  if (!ours) throw FileError(fmt::format("The folder {} was replaced while it was being created", path));
  if (!granted) throw FileError(fmt::format("Cannot set the access rights of the shared folder {}", path));
}

}  // namespace

void makeFoldersWithMode(const std::string& path, bool shared) {
  const fs::path dir = path;
  fs::path walked;
  for (const fs::path& part : dir) {
    // For /var/lib/a this tests /, /var, /var/lib and /var/lib/a in turn, so the parent is there
    // by the time a folder is made.
    walked /= part;
    struct stat st{};
    // stat follows links, so a link to a folder on the way counts as a folder.
    if (::stat(walked.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        throw FileError(fmt::format("Cannot create the folder {}: {} is not a folder", dir.string(), walked.string()));
      continue;
    }
    // Only a missing entry leads to creation; any other error, such as a denied search, ends the
    // walk.
    if (errno != ENOENT)
      throw FileError(fmt::format("Cannot create the folder {}: {}", dir.string(), std::strerror(errno)));
    makeFolderWithMode(walked.string(), shared);
  }
}

std::string makeDataDir(std::string_view appname) {
  std::string dir = getDataDir(appname);
  makeFoldersWithMode(dir, isSharedData());
  return dir;
}

std::string getDataIndex(std::string_view appname) {
  return (fs::path(getDataDir(appname)) / "dbindex.dat").string();
}

std::string getTempDir() { return runTempDir(); }

std::string getTempFileName(std::string_view ext) { return getTempFileName(ext, systemRandom); }

std::string getTempFileName(std::string_view ext, const RandomSource& random) {
  // The extension is glued to the name, so a slash in it would point into another folder.
  if (ext.find('/') != std::string_view::npos)
    throw FileError(fmt::format("Invalid temporary file extension: {}", ext));
  const std::string dir = getTempDir();
  for (;;) {
    unsigned char bytes[15];
    random(bytes, sizeof bytes);
    // The length is passed because random bytes may contain zeros.
    std::string seed(reinterpret_cast<const char*>(bytes), sizeof bytes);
    seed += std::to_string(clockUnixSeconds());
    std::string path = (fs::path(dir) / (md5HexOfText(seed) + std::string(ext))).string();
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as a taken name and new
    // bytes are drawn.
    if (!fs::exists(fs::symlink_status(path, ec))) return path;
  }
}

}  // namespace vellkit

/*
 * Gives the process one temporary folder, made on demand, and sweeps those that dead processes
 * left behind. The first runTempDir call picks and checks a root, makes the folder under the
 * root's lock, and keeps its path, lock descriptor and owner pid in function-local statics. Later
 * calls, the exit handler and the test seam reach these statics under runMutex. The flock held on
 * the folder's lock file is the sign of life that a sweep probes.
 */
#include "toolkit/util/RunTemp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "toolkit/util/Errors.h"
#include "toolkit/util/FileCalls.h"

namespace vellkit {
namespace {

constexpr const char* kRunPrefix = "run-";
constexpr const char* kRunLock = ".lock";
// Does not begin with kRunPrefix, so the sweep's name check passes over it.
constexpr const char* kRootLock = ".runs.lock";

std::mutex& runMutex() {
  static std::mutex m;
  return m;
}

std::string& runPath() {
  static std::string path;
  return path;
}

// -1 means no lock is held. The descriptor stays open on purpose, since closing it would end the
// flock.
int& runLockFd() {
  static int fd = -1;
  return fd;
}

// The process that made the folder: a forked child that ends (or logs off) must
// not take its parent's folder with it.
pid_t& runOwner() {
  static pid_t pid = 0;
  return pid;
}

/// Makes `path` if needed and checks that it is a folder of this user, reached
/// without a link, with nobody else let in; a wider mode is narrowed to 0700.
void ensurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw FileError(fmt::format("Cannot make the private folder {}: {}", path, errnoText(errno)));
  // The checks below go through this descriptor, so they and the mode change apply to the very
  // folder opened, even if the path is renamed meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    throw FileError(fmt::format("Cannot open the private folder {}: {}", path, errnoText(errno)));
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  // The mask takes in the setuid, setgid and sticky bits: 0755 and 02700 both differ from 0700 and
  // are reset.
  if (ok && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  if (!ok)
    throw FileError(fmt::format("The private folder {} is not this user's own", path));
}

std::string rootPath() {
  // An unset, empty or relative value is passed over, as is a folder owned by another user; the
  // cache folder is then tried.
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    struct stat st{};
    if (::stat(rt, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      std::string root = std::string(rt) + "/orvath";
      ensurePrivateFolder(root);
      return root;
    }
  }
  std::string cache;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/') {
    cache = c;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    cache = std::string(home) + "/.cache";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    cache = (tmp && *tmp == '/') ? tmp : "/tmp";
    // The temporary folder is shared between users, so the user id keeps their roots apart: id
    // 1000 gets /tmp/orvath-runs-1000 when TMPDIR is unset.
    std::string root = fmt::format("{}/orvath-runs-{}", cache, ::geteuid());
    ensurePrivateFolder(root);
    return root;
  }
  std::error_code ec;
  // The error is dropped here because a cache folder that could not be made shows up as a failed
  // mkdir in ensurePrivateFolder.
  std::filesystem::create_directories(cache, ec);
  std::string root = cache + "/orvath-runs";
  ensurePrivateFolder(root);
  return root;
}

/// Holds the root's own lock while run folders are made or swept, so a sweep
/// never sees a new run's folder before that run holds its lock.
class RootLock {
 public:
  explicit RootLock(const std::string& root) {
    std::string path = root + "/" + kRootLock;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      // A signal can interrupt the blocking flock, so the wait is taken up again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~RootLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

 private:
  int fd_ = -1;
};

void removeAtExit() {
  std::lock_guard<std::mutex> lock(runMutex());
  // A forked child inherits both the path and the exit handler; it only forgets the path.
  if (!runPath().empty() && runOwner() != ::getpid()) {
    runPath().clear();
  } else if (!runPath().empty()) {
    std::error_code ec;
    std::filesystem::remove_all(runPath(), ec);
    runPath().clear();
  }
  // Done in a forked child as well: its descriptor shares the parent's flock, which lasts until
  // every copy is closed, so this leaves the parent's lock held.
  if (runLockFd() >= 0) {
    ::close(runLockFd());
    runLockFd() = -1;
  }
}

// Expects the caller to hold runMutex, as it sets the shared statics; the caller stores the
// returned path.
std::string makeRunDir() {
  const std::string root = rootPath();
  RootLock guard(root);
  std::string pattern = fmt::format("{}/{}XXXXXX", root, kRunPrefix);
  if (::mkdtemp(pattern.data()) == nullptr)
    throw FileError(fmt::format("Cannot make a private temporary folder in {}: {}", root, errnoText(errno)));
  ::chmod(pattern.c_str(), 0700);
  const std::string lockPath = pattern + "/" + kRunLock;
  // O_CLOEXEC keeps the descriptor out of programs this process starts; one that outlived it would
  // otherwise hold the lock and make the folder look live.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close and remove_all may change errno before the message is built.
    int err = errno;
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    throw FileError(fmt::format("Cannot lock the private temporary folder {}: {}", pattern, errnoText(err)));
  }
  runLockFd() = fd;
  runOwner() = ::getpid();
  // A new folder can be made after removeRunTempDir, but one handler is enough, as it reads the
  // current path when it runs.
  static bool registered = false;
  if (!registered) {
    std::atexit(removeAtExit);
    registered = true;
  }
  return pattern;
}

std::string randomName() {
  static std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:016x}", gen());
}

/// Whether a run folder's lock is free: nobody holds it, so its run is over. A
/// folder without its lock file was left half made and counts as over too.
bool runIsOver(int dirFd, const char* name) {
  int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Something that cannot be opened as a real folder, such as a link or a plain file, is reported
  // as not over and so left alone.
  if (sub < 0) return false;
  int fd = ::openat(sub, kRunLock, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  ::close(sub);
  if (fd < 0) return errno == ENOENT;
  // LOCK_NB makes this a probe: a live run's lock fails it at once instead of blocking. A lock
  // gained here ends with the close below.
  bool over = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return over;
}

}  // namespace

// The reference is to the shared string, which removeRunTempDir empties; copy it to keep the path
// beyond that.
const std::string& runTempDir() {
  std::lock_guard<std::mutex> lock(runMutex());
  if (runPath().empty()) runPath() = makeRunDir();
  return runPath();
}

std::string runTempRoot() { return rootPath(); }

int removeStaleRunFolders() {
  int removed = 0;
  try {
    const std::string root = rootPath();
    RootLock guard(root);
    std::string own;
    {
      std::lock_guard<std::mutex> lock(runMutex());
      own = runPath();
    }
    int dirFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return 0;
    // Gathered first and removed after the listing is closed, so the folder is not changed while
    // readdir walks it.
    std::vector<std::string> stale;
    if (DIR* d = ::fdopendir(::dup(dirFd))) {
      while (const dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind(kRunPrefix, 0) != 0) continue;
        const std::string path = root + "/" + name;
        if (path == own) continue;
        if (runIsOver(dirFd, name.c_str())) stale.push_back(path);
      }
      ::closedir(d);
    }
    ::close(dirFd);
    // Counts folders, not entries: one holding three files adds 1. A folder already gone or only
    // partly removed adds nothing.
    for (const std::string& path : stale) {
      std::error_code ec;
      // remove_all removes links themselves, never what they point to.
      if (std::filesystem::remove_all(path, ec) > 0 && !ec) ++removed;
    }
  } catch (const std::exception&) {
  }
  return removed;
}

std::string createRunTempFile(std::string_view suffix) {
  // A "/" would let the name point outside the run's folder.
  if (suffix.find('/') != std::string_view::npos)
    throw FileError(fmt::format("Invalid temporary file suffix: {}", suffix));
  const std::string& dir = runTempDir();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = fmt::format("{}/tmp{}{}", dir, randomName(), suffix);
    // O_EXCL makes a taken name fail with EEXIST, the one error that leads to another name; others
    // throw at once.
    int fd = fileCalls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fileCalls().close(fd);
      return path;
    }
    if (errno != EEXIST)
      throw FileError(fmt::format("Cannot create a temporary file in {}: {}", dir, errnoText(errno)));
  }
  throw FileError(fmt::format("Cannot create a temporary file in {}", dir));
}

void removeRunTempDir() { removeAtExit(); }

void forgetRunTempDirForTest() {
  std::lock_guard<std::mutex> lock(runMutex());
  runPath().clear();
  if (runLockFd() >= 0) ::close(runLockFd());
  runLockFd() = -1;
}

}  // namespace vellkit

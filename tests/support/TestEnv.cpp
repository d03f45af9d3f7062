/*
 * Gives a test program a folder tree of its own, and helpers that change process-wide state and
 * put it back. initTestRoot must run before makeTestFolder, which builds its paths on the stored
 * root. The scoped classes save the old value when made and restore it when destroyed, so
 * overlapping ones must end in reverse order.
 */
#include "support/TestEnv.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "toolkit/app/WxAssertions.h"

namespace testsupport {
namespace {
std::string& rootPath() {
  static std::string path;
  return path;
}
}  // namespace

void initTestRoot() {
  // Read before TMPDIR is changed below, so the root lands in the caller's temporary folder.
  // mkdtemp then replaces the X's in place, and pattern holds the real path.
  std::string pattern = std::filesystem::temp_directory_path().string() + "/orvath-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the test folder");
  rootPath() = pattern;
  auto sub = [&](const char* name) {
    std::string p = pattern + "/" + name;
    std::filesystem::create_directories(p);
    return p;
  };
  ::setenv("HOME", sub("home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", sub("home/.local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", sub("home/.config").c_str(), 1);
  ::setenv("ORVATH_ALLUSERS_DATA_DIR", sub("allusers").c_str(), 1);
  ::setenv("TMPDIR", sub("tmp").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", sub("home/.cache").c_str(), 1);
  // The runs' private folders live here, as in a desktop session's runtime folder.
  const std::string runtime = sub("runtime");
  // Replaces the mode the umask left with exactly 0700.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("ORVATH_RESOURCE_ROOT", ORVATH_BUILD_DIR, 1);
  // A program a test starts ends at its first failed wxWidgets check, so the test fails.
  ::setenv(vellkit::kFailOnAssertVariable, "1", 1);
}

void removeTestRoot() {
  if (rootPath().empty() || std::getenv("ORVATH_KEEP_TEST_ROOT")) return;
  std::error_code ec;
  // The error code overload reports a failed removal without throwing, and the result is ignored.
  std::filesystem::remove_all(rootPath(), ec);
}

const std::string& testRoot() { return rootPath(); }

std::string makeTestFolder(const std::string& name) {
  // The number keeps folders apart when two tests pass the same name: "t1-proxies", then
  // "t2-proxies".
  static std::atomic<int> counter{0};
  std::string p = rootPath() + "/t" + std::to_string(++counter) + "-" + name;
  std::filesystem::create_directories(p);
  return p;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // hadOld_ tells a variable that was set but empty from one that was not set, which the
  // destructor must unset again.
  if (const char* old = std::getenv(name)) {
    old_ = old;
    hadOld_ = true;
  }
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (hadOld_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedUmask::ScopedUmask(unsigned mask) : old_(::umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(old_)); }

std::string otherOwnGroup() {
  const gid_t own = ::getegid();
  std::vector<gid_t> ids;
  // Root may give a file to any group, so a few low ids are tried; another user may only use
  // groups it belongs to.
  if (::geteuid() == 0) {
    for (gid_t id : {gid_t{1}, gid_t{2}, gid_t{3}, gid_t{4}, gid_t{100}}) ids.push_back(id);
  } else {
    int n = ::getgroups(0, nullptr);
    ids.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) ids.resize(static_cast<std::size_t>(::getgroups(n, ids.data())));
  }
  for (gid_t id : ids) {
    if (id == own) continue;
    // Ids without a group entry are passed over; when none is left, the result is empty.
    if (const struct group* g = ::getgrgid(id)) return g->gr_name;
  }
  return {};
}

long groupOf(const std::string& path) {
  // lstat describes a symbolic link itself, not its target.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_gid) : -1L;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

int openInheritableDescriptor() {
  const int low = ::open("/dev/null", O_RDONLY);
  if (low < 0) return -1;
  // Takes the lowest free descriptor from 200 up. F_DUPFD leaves close-on-exec off, so a started
  // program inherits it; the caller must close it.
  const int high = ::fcntl(low, F_DUPFD, 200);
  ::close(low);
  return high;
}

}  // namespace testsupport

#include "support/TestEnv.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {
namespace {
std::string& rootPath() {
  static std::string path;
  return path;
}
}  // namespace

void initTestRoot() {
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
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("ORVATH_RESOURCE_ROOT", ORVATH_BUILD_DIR, 1);
}

void removeTestRoot() {
  if (rootPath().empty() || std::getenv("ORVATH_KEEP_TEST_ROOT")) return;
  std::error_code ec;
  std::filesystem::remove_all(rootPath(), ec);
}

const std::string& testRoot() { return rootPath(); }

std::string makeTestFolder(const std::string& name) {
  static std::atomic<int> counter{0};
  std::string p = rootPath() + "/t" + std::to_string(++counter) + "-" + name;
  std::filesystem::create_directories(p);
  return p;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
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

}  // namespace testsupport

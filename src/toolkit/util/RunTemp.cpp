#include "toolkit/util/RunTemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "toolkit/util/Errors.h"

namespace vellkit {
namespace {

std::mutex& runMutex() {
  static std::mutex m;
  return m;
}

std::string& runPath() {
  static std::string path;
  return path;
}

void removeAtExit() {
  std::lock_guard<std::mutex> lock(runMutex());
  if (!runPath().empty()) {
    std::error_code ec;
    std::filesystem::remove_all(runPath(), ec);
    runPath().clear();
  }
}

std::string makeRunDir() {
  const char* base = std::getenv("TMPDIR");
  std::string root = (base && *base) ? base : "/tmp";
  std::string pattern = root + "/orvath-run-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw FileError(fmt::format("Cannot make a private temporary folder in {}: {}", root, std::strerror(errno)));
  ::chmod(pattern.c_str(), 0700);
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

}  // namespace

const std::string& runTempDir() {
  std::lock_guard<std::mutex> lock(runMutex());
  if (runPath().empty()) runPath() = makeRunDir();
  return runPath();
}

std::string createRunTempFile(std::string_view suffix) {
  if (suffix.find('/') != std::string_view::npos)
    throw FileError(fmt::format("Invalid temporary file suffix: {}", suffix));
  const std::string& dir = runTempDir();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = fmt::format("{}/tmp{}{}", dir, randomName(), suffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST)
      throw FileError(fmt::format("Cannot create a temporary file in {}: {}", dir, std::strerror(errno)));
  }
  throw FileError(fmt::format("Cannot create a temporary file in {}", dir));
}

void removeRunTempDir() { removeAtExit(); }

}  // namespace vellkit

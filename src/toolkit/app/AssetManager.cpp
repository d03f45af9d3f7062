/*
 * Hands out assets compiled into the program, as bytes in memory or as a file path. Without a
 * location, an asset is extracted to a temporary file on first use, and later calls return the
 * same path while that file is still there. The record of extracted files is shared under one
 * mutex, and cleanup(), registered to run at exit, deletes them.
 */
#include "toolkit/app/AssetManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "EmbeddedAssets.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

namespace vellkit {
namespace {

// The list can hold more paths than the map: when an extracted file has vanished, its new path
// replaces the old one in byName, but both stay in written.
struct Extracted {
  std::map<std::string, std::string, std::less<>> byName;  // asset name -> file of this run
  std::vector<std::string> written;                        // every file written, in order
};

std::mutex& extractedMutex() {
  static std::mutex m;
  return m;
}

Extracted& extracted() {
  static Extracted* state = new Extracted;  // outlives the exit handlers that read it
  return *state;
}

void cleanupAtExit() { cleanup(); }

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void writeAll(const std::string& path, std::string_view bytes) {
  // There is no O_CREAT, so the file must already exist, and O_NOFOLLOW refuses a symbolic link in
  // its place.
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw FileError(fmt::format("Cannot write {}: {}", path, std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() and unlink() can change errno before the message is built.
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw FileError(fmt::format("Cannot write {}: {}", path, std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw FileError(fmt::format("Cannot write {}: {}", path, std::strerror(err)));
  }
}

}  // namespace

std::string_view getAssetBytes(std::string_view asset_name) {
  for (std::size_t i = 0; i < orvath::assets::kEmbeddedAssetCount; ++i) {
    const auto& asset = orvath::assets::kEmbeddedAssets[i];
    if (asset_name == asset.name) return {reinterpret_cast<const char*>(asset.data), asset.size};
  }
  throw AssetNotFound(fmt::format("No embedded asset named '{}'", asset_name));
}

std::string getResource(std::string_view asset_loc, std::string_view asset_name) {
  if (!asset_loc.empty()) return fmt::format("{}/{}", asset_loc, asset_name);

  // Held through the whole extraction, so two threads asking for the same asset do not both write
  // it.
  std::lock_guard<std::mutex> lock(extractedMutex());
  Extracted& state = extracted();
  auto found = state.byName.find(asset_name);
  if (found != state.byName.end() && isRegularFile(found->second)) return found->second;

  std::string_view bytes = getAssetBytes(asset_name);
  auto dot = asset_name.rfind('.');
  // The last dot counts: "a.tar.gz" gives "gz", and a name without a dot serves as its own
  // extension.
  std::string_view ext = dot == std::string_view::npos ? asset_name : asset_name.substr(dot + 1);
  static bool registered = false;
  if (!registered) {
    // The clean-up prints as it runs at exit: make sure the printing state exists
    // before the handler is registered, so it is torn down after the handler runs.
    setPrintSink(setPrintSink({}));
    std::atexit(cleanupAtExit);
    registered = true;
  }
  std::string path = createRunTempFile(fmt::format(".{}", ext));
  writeAll(path, bytes);
  // Recorded only after the write succeeded, so a later call is not handed a partial file.
  state.written.push_back(path);
  state.byName.insert_or_assign(std::string(asset_name), path);
  return path;
}

void cleanup() {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(extractedMutex());
    // Taken out under the lock and deleted after its release. A repeated call finds the list empty
    // and does nothing, while a later getResource extracts afresh.
    paths.swap(extracted().written);
    extracted().byName.clear();
  }
  if (paths.empty()) return;
  print("removing our temp files...");
  for (const std::string& path : paths) ::unlink(path.c_str());
}

}  // namespace vellkit

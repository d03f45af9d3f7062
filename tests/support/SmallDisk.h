#pragma once
// A small file system of its own for tests of a full disk: a tmpfs with a size
// limit mounted on a folder for the life of the object. Mounting needs root (as
// the developers and CI run); elsewhere `why` says why there is none, for a skip.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace testsupport {

struct SmallDisk {
  std::string dir;  ///< the mounted folder
  std::string why;  ///< empty when mounted

  /// Mounts a tmpfs of `size` (such as "1m") on `folder`, made when missing.
  SmallDisk(std::string folder, const char* size) : dir(std::move(folder)) {
    std::filesystem::create_directories(dir);
    if (::geteuid() != 0)
      why = "only root can mount a small file system";
    else if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
      why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (why.empty()) ::umount2(dir.c_str(), MNT_DETACH);
  }
  /// Writes a file until the file system has no byte left; true when it filled.
  bool fill() const {
    std::FILE* f = std::fopen((dir + "/filler").c_str(), "wb");
    if (!f) return false;
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    return true;
  }
  /// Removes what fill() wrote.
  void makeRoom() const { std::filesystem::remove(dir + "/filler"); }
};

}  // namespace testsupport

/*
 * Replaces files so that a reader of the target sees the old content or the new, and reads files
 * whole, in chunks or under a size limit. A writer fills a temporary file beside the target;
 * commit() syncs it, renames it over the target and syncs the folder, and a writer destroyed
 * before the rename removes its temporary file. Most system calls go through a replaceable table,
 * and a test hook can make writes fail. Failures are thrown as exceptions carrying the path and
 * the system's error text.
 */
#include "toolkit/util/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "toolkit/util/Errors.h"
#include "toolkit/util/FileCalls.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

Replaceable<AtomicWriteFault>& faultHook() {
  static Replaceable<AtomicWriteFault> hook;
  return hook;
}

// Gives "/a" for "/a/b", "/" for "/b" and "." for a bare "b", so the result can always be opened
// as a folder.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// The temporary file lies in the target's own folder because rename() cannot move a file across
// file systems. mkostemp writes the chosen name into the buffer it is given.
AtomicFileWriter::AtomicFileWriter(std::string target, mode_t mode) : target_(std::move(target)) {
  std::string pattern = target_ + ".tmp-XXXXXX";
  std::string buf = pattern;
  fd_ = fileCalls().mkostemp(buf.data(), O_CLOEXEC);
  if (fd_ < 0)
    throw FileError(fmt::format("Cannot create a temporary file beside {}: {}", target_, errnoText(errno)));
  temp_ = buf;
  // mkostemp creates the file with mode 0600, and fchmod sets the wanted mode exactly, without
  // applying the umask. The destructor does not run when a constructor throws, so the file is
  // closed and removed here, with errno saved before those calls can change it.
  if (::fchmod(fd_, mode) != 0) {
    int err = errno;
    fileCalls().close(fd_);
    fileCalls().unlink(temp_.c_str());
    fd_ = -1;
    throw FileError(fmt::format("Cannot set the mode of {}: {}", temp_, errnoText(err)));
  }
}

// Without a finished rename this discards the temporary file and leaves the target untouched.
AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) fileCalls().close(fd_);
  if (!committed_ && !temp_.empty()) fileCalls().unlink(temp_.c_str());
}

void AtomicFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) throw FileError(fmt::format("Cannot write {}: the file is closed", target_));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Asked before each write call, with the target's name and the file position reached so far;
    // an answer of false is reported as a full disk.
    if (auto fault = faultHook().get()) {
      off_t pos = ::lseek(fd_, 0, SEEK_CUR);
      if (!fault(target_, static_cast<std::size_t>(pos < 0 ? 0 : pos)))
        throw FileError(fmt::format("Cannot write {}: {}", target_, errnoText(ENOSPC)));
    }
    ssize_t n = fileCalls().write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(fmt::format("Cannot write {}: {}", target_, errnoText(errno)));
    }
    // The system may take fewer bytes than offered, so the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
}

// Overwrites bytes at a fixed offset, such as a header known only at the end. pwrite leaves the
// file position alone, so a later write() still continues where the last one ended. The fault hook
// is not asked here.
void AtomicFileWriter::writeAt(std::size_t offset, std::string_view bytes) {
  if (fd_ < 0) throw FileError(fmt::format("Cannot write {}: the file is closed", target_));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = fileCalls().pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(fmt::format("Cannot write {}: {}", target_, errnoText(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
}

void AtomicFileWriter::commit() {
  if (fd_ < 0) throw FileError(fmt::format("Cannot save {}: the file is closed", target_));
  // The content has to reach the disk before the rename; otherwise a crash could leave the new
  // name on incomplete data.
  if (fileCalls().fsync(fd_) != 0)
    throw FileError(fmt::format("Cannot save {}: {}", target_, errnoText(errno)));
  int rc = fileCalls().close(fd_);
  // Cleared before the result is checked, so the destructor cannot close the same descriptor
  // number a second time.
  fd_ = -1;
  if (rc != 0) throw FileError(fmt::format("Cannot save {}: {}", target_, errnoText(errno)));
  if (fileCalls().rename(temp_.c_str(), target_.c_str()) != 0)
    throw FileError(fmt::format("Cannot replace {}: {}", target_, errnoText(errno)));
  // From here the temporary name no longer exists and must not be unlinked. An exception thrown
  // below therefore means that the target already has the new content, but that it may not survive
  // a crash.
  committed_ = true;
  // Until the folder is synced the new name may not outlive a crash, so a folder
  // that cannot be opened to sync it is as much a failure as a failed sync.
  int dirFd = fileCalls().open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dirFd < 0)
    throw FileError(fmt::format("Cannot save the folder of {}: {}", target_, errnoText(errno)));
  int syncRc = fileCalls().fsync(dirFd);
  int err = errno;
  fileCalls().close(dirFd);
  // EINVAL is how fsync says that this kind of file cannot be synced, so it is not counted as a
  // failure.
  if (syncRc != 0 && err != EINVAL)
    throw FileError(fmt::format("Cannot save the folder of {}: {}", target_, errnoText(err)));
}

mode_t processUmask() {
  // The kernel shows the mask in the process's status; reading it there leaves the
  // mask alone, where umask() would change it for every thread for a moment.
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (f) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  static std::mutex m;
  // The lock keeps two callers of this fallback apart; otherwise one could read the other's
  // temporary 077 as the mask and put it back for good.
  std::lock_guard<std::mutex> lock(m);
  mode_t mask = ::umask(077);
  ::umask(mask);
  return mask & 0777;
}

// Applies the umask by hand because fchmod does not: with a mask of 022, 0666 becomes 0644.
mode_t documentMode() { return 0666 & ~processUmask(); }

void writeFileAtomic(const std::string& target, std::string_view bytes, mode_t mode) {
  AtomicFileWriter writer(target, mode);
  writer.write(bytes);
  writer.commit();
}

// Each view points into a buffer that the next read overwrites, so the callback must copy what it
// keeps. An empty file gives no call at all. The size hint is set before the first chunk and is 0
// when unknown.
void readFileChunks(const std::string& path, const std::function<void(std::string_view)>& chunk,
                    std::size_t* sizeHint) {
  int fd = fileCalls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) throw FileError(fmt::format("Cannot open {}: {}", path, errnoText(errno)));
  struct stat st{};
  if (sizeHint) *sizeHint = (::fstat(fd, &st) == 0 && st.st_size > 0) ? static_cast<std::size_t>(st.st_size) : 0;
  char buf[65536];
  for (;;) {
    ssize_t n = fileCalls().read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      fileCalls().close(fd);
      throw FileError(fmt::format("Cannot read {}: {}", path, errnoText(err)));
    }
    if (n == 0) break;
    // A callback may throw to stop the reading; the descriptor is closed before the exception goes
    // on.
    try {
      chunk(std::string_view(buf, static_cast<std::size_t>(n)));
    } catch (...) {
      fileCalls().close(fd);
      throw;
    }
  }
  fileCalls().close(fd);
}

std::string readFileBytes(const std::string& path) {
  std::string out;
  std::size_t size = 0;
  bool first = true;
  readFileChunks(
      path,
      [&](std::string_view bytes) {
        // The size is known only once the file has been opened inside readFileChunks, so the space
        // is reserved at the first chunk. It is only a hint: the string still grows if the file is
        // longer.
        if (first && size > 0) out.reserve(size);
        first = false;
        out.append(bytes);
      },
      &size);
  return out;
}

// Returns an open descriptor that the caller must close. O_NOFOLLOW refuses a symbolic link as the
// last part of the path, and O_NONBLOCK keeps the open from waiting on a pipe without a writer.
// The checks use the opened descriptor, so they concern the very file that will be read.
int openSmallFile(const std::string& path, std::size_t maxBytes, std::size_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) throw RefusedFileError(fmt::format("Will not read {}: it is a symbolic link", path));
    throw FileError(fmt::format("Cannot open {}: {}", path, errnoText(err)));
  }
  struct stat st{};
  const bool read = ::fstat(fd, &st) == 0;
  // Saved before close() below can change errno.
  const int err = errno;
  if (!read || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > maxBytes) ::close(fd);
  if (!read) throw FileError(fmt::format("Cannot read {}: {}", path, errnoText(err)));
  if (!S_ISREG(st.st_mode)) throw RefusedFileError(fmt::format("Will not read {}: it is not a regular file", path));
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) throw smallFileTooLarge(path, maxBytes);
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

RefusedFileError smallFileTooLarge(const std::string& path, std::size_t maxBytes) {
  return RefusedFileError(fmt::format("Will not read {}: it is larger than {} bytes", path, maxBytes));
}

std::string readSmallFile(const std::string& path, std::size_t maxBytes) {
  std::size_t size = 0;
  // Closes the descriptor on every way out, including the exceptions thrown while reading.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{openSmallFile(path, maxBytes, size)};
  const int fd = closer.fd;
  std::string out;
  out.reserve(size);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(fmt::format("Cannot read {}: {}", path, errnoText(errno)));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) throw smallFileTooLarge(path, maxBytes);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void setAtomicWriteFaultForTest(AtomicWriteFault fault) { faultHook().set(std::move(fault)); }

}  // namespace vellkit

#pragma once
// Replacing a file that is the only copy of something (settings, preferences, the
// encrypted database, its backup, the key file, archives): the new bytes go to a
// temporary file in the same folder, which is flushed, synced and renamed over the
// target, and then the folder is synced. A crash at any moment leaves either the
// old file or the new one, never a mixture.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "toolkit/util/Errors.h"

namespace vellkit {

/// Writes a replacement for `target` piece by piece; nothing changes at the target
/// until commit() succeeds. Destroying an uncommitted writer removes its temporary file.
class AtomicFileWriter {
 public:
  /// Creates the temporary file beside `target` with exactly the given mode (the
  /// umask takes nothing from it; an ordinary document passes documentMode()).
  explicit AtomicFileWriter(std::string target, mode_t mode = 0600);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  /// Appends bytes; throws FileError naming the target when the write fails.
  void write(std::string_view bytes);
  /// Overwrites bytes already written, at `offset` from the start (a header that
  /// is known only once the rest is written); throws FileError.
  void writeAt(std::size_t offset, std::string_view bytes);
  /// The temporary file's descriptor until commit(), -1 after it (see shareAccess).
  int descriptor() const { return fd_; }
  /// Flushes, syncs, renames over the target and syncs the folder; throws FileError.
  void commit();

  const std::string& target() const { return target_; }
  const std::string& tempPath() const { return temp_; }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

/// The process's file-creation mask, read without changing it.
mode_t processUmask();

/// The mode of an ordinary document the user names (a stage list, an exported table
/// or report): 0666 less the umask, the mode any program gives a new document.
mode_t documentMode();

/// Replaces `target` with `bytes` in one atomic step (see AtomicFileWriter).
void writeFileAtomic(const std::string& target, std::string_view bytes, mode_t mode = 0600);

/// Reads a whole file as bytes; throws FileError naming the path.
std::string readFileBytes(const std::string& path);

/// Reads one of the program's small files (preferences, settings, a stored choice,
/// a script): opened without following a symbolic link in its last place and
/// without waiting on a pipe or device put there, it must be a regular file of at
/// most maxBytes. Throws RefusedFileError naming the path and the reason otherwise,
/// FileError when it cannot be opened or read.
std::string readSmallFile(const std::string& path, std::size_t maxBytes);
/// Opens a file for reading under the same rules; returns the descriptor, which
/// the caller closes, and sets `size` to the file's size. For readers that keep
/// the bytes elsewhere (a secret's own buffer); they refuse a file that grows past
/// maxBytes while it is read with smallFileTooLarge.
int openSmallFile(const std::string& path, std::size_t maxBytes, std::size_t& size);
/// The refusal of a small file larger than maxBytes.
RefusedFileError smallFileTooLarge(const std::string& path, std::size_t maxBytes);

/// Hands a file's bytes to `chunk` piece by piece, without holding the whole file;
/// `sizeHint`, when given, receives the file's size before the first piece. Throws
/// FileError naming the path.
void readFileChunks(const std::string& path, const std::function<void(std::string_view)>& chunk,
                    std::size_t* sizeHint = nullptr);

/// Test seam: when set, called before each write of an AtomicFileWriter with the
/// number of bytes already written; returning false makes that write fail as a
/// full disk would.
using AtomicWriteFault = std::function<bool(const std::string& target, std::size_t written)>;
void setAtomicWriteFaultForTest(AtomicWriteFault fault);

}  // namespace vellkit

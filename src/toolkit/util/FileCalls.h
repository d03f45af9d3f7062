#pragma once
// The file operations of the record store and of every file replaced atomically:
// the encrypted file, its backup, the working copy and its journal, and the
// files in the run's private folder. They all go through one set of calls, the
// system's own by default, so that a test can put a layer of its own in their
// place and make any one of them fail (an I/O error, a full disk) or stop the
// process there. The calls keep the system calls' contract: -1 (or a SQLite
// error code) with errno set on failure.
#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace vellkit {

/// A call of SQLite's file layer on the store's working copy or its journal.
enum class SqliteFileCall { Open, Read, Write, Truncate, Sync, Delete };

class FileCalls {
 public:
  virtual ~FileCalls() = default;

  virtual int open(const char* path, int flags, mode_t mode);
  virtual int mkostemp(char* pattern, int flags);
  virtual ssize_t read(int fd, void* into, std::size_t n);
  virtual ssize_t write(int fd, const void* from, std::size_t n);
  virtual ssize_t pwrite(int fd, const void* from, std::size_t n, off_t at);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);

  /// Asked before SQLite's file layer makes `call` on `path` (a file SQLite
  /// opened through the store's file layer): 0 lets it go ahead, an errno value
  /// makes it fail with that error instead (ENOSPC as a full disk).
  virtual int beforeSqlite(SqliteFileCall call, const char* path);
};

/// The calls in use: the system's own unless a test has put others in place.
FileCalls& fileCalls();

/// Puts `calls` in place of the system's (nullptr: the system's again). Only
/// while no file operation is under way.
void setFileCallsForTest(std::unique_ptr<FileCalls> calls);

}  // namespace vellkit

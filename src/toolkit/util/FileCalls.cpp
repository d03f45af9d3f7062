/*
 * Passes file operations straight to the system through one replaceable process-wide object, made
 * at first use. Callers reach it with fileCalls() at each operation, so a replacement takes effect
 * from their next call.
 */
#include "toolkit/util/FileCalls.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

// Read at every file operation, so without a lock: tests replace it only between them.
ReplaceableService<FileCalls>& installed() {
  static ReplaceableService<FileCalls> calls([] { return std::make_unique<FileCalls>(); });
  return calls;
}

}  // namespace

int FileCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileCalls::mkostemp(char* pattern, int flags) { return ::mkostemp(pattern, flags); }
ssize_t FileCalls::read(int fd, void* into, std::size_t n) { return ::read(fd, into, n); }
ssize_t FileCalls::write(int fd, const void* from, std::size_t n) { return ::write(fd, from, n); }
ssize_t FileCalls::pwrite(int fd, const void* from, std::size_t n, off_t at) {
  return ::pwrite(fd, from, n, at);
}
int FileCalls::fsync(int fd) { return ::fsync(fd); }
int FileCalls::close(int fd) { return ::close(fd); }
int FileCalls::rename(const char* from, const char* to) { return std::rename(from, to); }
int FileCalls::unlink(const char* path) { return ::unlink(path); }
// By default SQLite's calls all go ahead; only an override makes one fail.
int FileCalls::beforeSqlite(SqliteFileCall, const char*) { return 0; }

FileCalls& fileCalls() { return installed().get(); }

// The displaced object is destroyed here, because set drops what exchange returns, so a reference
// obtained earlier from fileCalls() must not be used afterwards.
void setFileCallsForTest(std::unique_ptr<FileCalls> calls) { installed().set(std::move(calls)); }

}  // namespace vellkit

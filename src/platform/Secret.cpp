/*
 * Keeps secret bytes in one heap buffer and wipes the whole buffer with explicit_bzero before
 * releasing or replacing it. Growth goes through reserve, which copies into a new buffer and
 * clears the old one; append, extend and readFile grow only that way. Moves hand the buffer over
 * and leave the source empty.
 */
#include "platform/Secret.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"

namespace vellkit {
namespace {

void clearBytes(void* p, std::size_t n) {
  // Unlike a plain memset, explicit_bzero is not optimised away when the memory is about to be
  // freed.
  if (p && n) ::explicit_bzero(p, n);
}

}  // namespace

Secret::Secret(std::string_view bytes) { append(bytes); }

Secret Secret::takeFrom(std::string& text) {
  Secret s(text);
  wipeText(text);
  return s;
}

Secret Secret::readFile(const std::string& path, std::size_t maxBytes) {
  std::size_t size = 0;
  const int fd = openSmallFile(path, maxBytes, size);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Secret s;
  // The spare byte lets the last read meet the end of the file without growing: 100 bytes fill a
  // capacity of 101, and the next read returns 0.
  s.reserve(size + 1);
  for (;;) {
    // Growth stops at maxBytes + 1, room for the one byte that proves the file too large.
    if (s.size_ == s.cap_) s.reserve(std::min(s.cap_ * 2, maxBytes + 1));
    ssize_t n = ::read(fd, s.buf_.get() + s.size_, s.cap_ - s.size_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(fmt::format("Cannot read {}: {}", path, std::strerror(errno)));
    if (n == 0) break;
    s.size_ += static_cast<std::size_t>(n);
    // The file may grow while it is read.
    if (s.size_ > maxBytes) throw smallFileTooLarge(path, maxBytes);
  }
  return s;
}

Secret::~Secret() { clearBytes(buf_.get(), cap_); }

Secret::Secret(Secret&& other) noexcept
    : buf_(std::move(other.buf_)), size_(other.size_), cap_(other.cap_) {
  // The source no longer has a buffer, so its size and capacity must drop to zero with it.
  other.size_ = other.cap_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    clearBytes(buf_.get(), cap_);
    buf_ = std::move(other.buf_);
    size_ = other.size_;
    cap_ = other.cap_;
    other.size_ = other.cap_ = 0;
  }
  return *this;
}

Secret Secret::clone() const { return Secret(view()); }

void Secret::reserve(std::size_t n) {
  if (n <= cap_) return;
  std::unique_ptr<char[]> bigger(new char[n]);
  if (size_) std::memcpy(bigger.get(), buf_.get(), size_);
  clearBytes(buf_.get(), cap_);
  buf_ = std::move(bigger);
  cap_ = n;
}

void Secret::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
}

char* Secret::extend(std::size_t n) {
  // Doubling keeps repeated appends cheap: with capacity 16 and size 10, 8 more bytes give max(18,
  // 32) = 32. Growth replaces the buffer, so pointers and views obtained earlier end here.
  if (size_ + n > cap_) reserve(std::max(size_ + n, cap_ * 2));
  char* at = buf_.get() + size_;
  size_ += n;
  return at;
}

void Secret::resize(std::size_t n) {
  if (n >= size_) return;
  clearBytes(buf_.get() + n, size_ - n);
  size_ = n;
}

void Secret::clear() {
  clearBytes(buf_.get(), cap_);
  size_ = 0;
}

bool Secret::equals(std::string_view other) const {
  if (other.size() != size_) return false;
  unsigned char diff = 0;
  // Only a different length returns early; this loop gathers the differences of all bytes before
  // deciding.
  for (std::size_t i = 0; i < size_; ++i)
    diff |= static_cast<unsigned char>(buf_[i] ^ other[i]);
  return diff == 0;
}

void wipeText(std::string& text) {
  // data() is valid over capacity() + 1 bytes, the terminator included.
  clearBytes(text.data(), text.capacity() + 1);
  text.clear();
}

}  // namespace vellkit

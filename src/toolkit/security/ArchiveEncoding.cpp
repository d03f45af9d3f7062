// The checkpoint line encoding: each 1024-byte chunk of a file becomes one line
// of its MD5 hex digest (32 characters) and its Base64 text, ended by CR LF as
// the files written on Windows have them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Base64.h"
#include "toolkit/security/Compliance.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

namespace vellkit {
namespace {

constexpr std::size_t kChunk = 1024;
constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kFlushAt = 64 * 1024;

/// Writes all bytes to a descriptor; throws FileError naming the path.
void writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot write " + path + ": " + errnoText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void exportEncode(const std::string& export_fname) {
  std::ifstream in(export_fname, std::ios::binary);
  struct stat st {};
  if (!in || ::stat(export_fname.c_str(), &st) != 0)
    throw FileError("Cannot read " + export_fname + ": " + errnoText(errno));
  // The new text goes beside the file, so replacing it is one rename on the same
  // file system; the file keeps its permissions.
  AtomicFileWriter out(export_fname, st.st_mode & 07777);
  std::string chunk(kChunk, '\0');
  std::string pending;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(kChunk));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    const std::string_view piece(chunk.data(), got);
    pending += md5HexOfText(piece);
    pending += base64Encode(piece);
    pending += "\r\n";
    if (pending.size() >= kFlushAt) {
      out.write(pending);
      pending.clear();
    }
  }
  if (in.bad()) throw FileError("Cannot read " + export_fname);
  out.write(pending);
  print("DONE: " + out.tempPath());
  out.commit();
}

DecodedFile::~DecodedFile() { remove(); }

DecodedFile& DecodedFile::operator=(DecodedFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void DecodedFile::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

LineDecoder::LineDecoder(const std::string& path) : path_(path) {
  // Without O_NONBLOCK a pipe put in the file's place would hold the open until
  // someone wrote to it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw FileError("Cannot read " + path + ": " + errnoText(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool regular = S_ISREG(st.st_mode);
    const std::string why = regular ? errnoText(errno) : "it is not a regular file";
    ::close(fd_);
    fd_ = -1;
    throw FileError("Cannot read " + path + ": " + why);
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

LineDecoder::~LineDecoder() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

/// Appends the bytes of one line (its line end taken off) to `out`, or refuses it.
void decodeEncodedLine(std::string_view line, std::string& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < kDigestLength) throw FormatError("Cannot Decode File!!!");
  const std::string_view text = line.substr(kDigestLength);
  const std::size_t at = out.size();
  out.resize(at + text.size() / 4 * 3);
  std::size_t n = 0;
  try {
    n = base64DecodeInto(out.data() + at, text);
  } catch (const FormatError&) {
    throw FormatError("Cannot Decode File!!!");
  }
  out.resize(at + n);
  if (md5HexOfText(std::string_view(out).substr(at)) != line.substr(0, kDigestLength))
    throw FormatError("Cannot Decode File!!!");
}

constexpr std::size_t kReadBytes = 1 << 20;

}  // namespace

bool LineDecoder::next(std::string& out) {
  out.clear();
  for (;;) {
    std::size_t at = 0;
    for (std::size_t nl; (nl = buf_.find('\n', at)) != std::string::npos; at = nl + 1) {
      if (nl + 1 - at > kMaxLineBytes) throw FormatError("Cannot Decode File!!!");
      decodeEncodedLine(std::string_view(buf_).substr(at, nl - at), out);
    }
    buf_.erase(0, at);
    consumed_ += at;
    // The start of a line already longer than any line of the encoding: no
    // more of it is read.
    if (buf_.size() >= kMaxLineBytes) throw FormatError("Cannot Decode File!!!");
    if (!out.empty()) return true;
    if (eof_) {
      if (buf_.empty()) return false;
      // A last line without its line end.
      decodeEncodedLine(buf_, out);
      consumed_ += buf_.size();
      buf_.clear();
      return true;
    }
    const std::size_t kept = buf_.size();
    buf_.resize(kept + kReadBytes);
    ssize_t n;
    do {
      n = ::read(fd_, buf_.data() + kept, kReadBytes);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw FileError("Cannot read " + path_ + ": " + errnoText(errno));
    buf_.resize(kept + static_cast<std::size_t>(n));
    eof_ = n == 0;
  }
}

DecodedFile importDecode(const std::string& import_fname) {
  LineDecoder in(import_fname);
  // Owned from the start, so the partial output goes whatever way this ends.
  DecodedFile decoded(createRunTempFile("-ovdecoder"));
  const int fd = ::open(decoded.path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw FileError("Cannot write " + decoded.path() + ": " + errnoText(errno));
  try {
    std::string bytes;
    while (in.next(bytes)) writeAll(fd, bytes, decoded.path());
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw FileError("Cannot write " + decoded.path() + ": " + errnoText(errno));
  return decoded;
}

}  // namespace vellkit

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

std::string errnoText() { return std::strerror(errno); }

/// Writes all bytes to a descriptor; throws FileError naming the path.
void writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot write " + path + ": " + errnoText());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void exportEncode(const std::string& export_fname) {
  std::ifstream in(export_fname, std::ios::binary);
  struct stat st {};
  if (!in || ::stat(export_fname.c_str(), &st) != 0)
    throw FileError("Cannot read " + export_fname + ": " + errnoText());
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

DecodedFile importDecode(const std::string& import_fname) {
  std::ifstream in(import_fname, std::ios::binary);
  if (!in) throw FileError("Cannot read " + import_fname + ": " + errnoText());
  // Owned from the start, so the partial output goes whatever way this ends.
  DecodedFile decoded(createRunTempFile("-ovdecoder"));
  const int fd = ::open(decoded.path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw FileError("Cannot write " + decoded.path() + ": " + errnoText());
  try {
    std::string line;
    std::string pending;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() < kDigestLength) throw FormatError("Cannot Decode File!!!");
      std::string bytes;
      try {
        bytes = base64Decode(std::string_view(line).substr(kDigestLength));
      } catch (const FormatError&) {
        throw FormatError("Cannot Decode File!!!");
      }
      if (md5HexOfText(bytes) != std::string_view(line).substr(0, kDigestLength))
        throw FormatError("Cannot Decode File!!!");
      pending += bytes;
      if (pending.size() >= kFlushAt) {
        writeAll(fd, pending, decoded.path());
        pending.clear();
      }
    }
    if (in.bad()) throw FileError("Cannot read " + import_fname);
    writeAll(fd, pending, decoded.path());
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw FileError("Cannot write " + decoded.path() + ": " + errnoText());
  return decoded;
}

}  // namespace vellkit

#pragma once
// MD5 digests in lower-case hexadecimal (OpenSSL EVP). A text and a file are two
// separate questions, so a text never silently turns into the digest of a file
// that happens to carry its name.
#include <memory>
#include <string>
#include <string_view>

namespace vellkit {

/// MD5 of the bytes of a text, 32 lower-case hex digits.
std::string md5HexOfText(std::string_view bytes);

/// MD5 of the bytes of a file, 32 lower-case hex digits; throws FileError naming the path.
std::string md5HexOfFile(const std::string& path);

/// An MD5 digest fed piece by piece. A copy goes on from the same state, so a common
/// beginning is digested once and several endings tried after it.
class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream& other);
  Md5Stream& operator=(const Md5Stream&) = delete;

  void update(std::string_view bytes);
  /// The digest of everything fed so far, in lower-case hex; the stream can go on.
  std::string hexDigest() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellkit

#pragma once
// MD5 digests in lower-case hexadecimal (OpenSSL EVP), and HMAC-SHA-256 tags. A
// text and a file are two separate questions, so a text never silently turns into
// the digest of a file that happens to carry its name.
#include <cstddef>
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

/// An MD5 stream that digests on a thread of its own: the bytes fed are copied
/// into blocks, and each full block is digested behind the caller, in order, while
/// the caller goes on with other work. Of a large file, the digest then costs its
/// copy where the caller has other work to do meanwhile.
class Md5Behind {
 public:
  Md5Behind();
  ~Md5Behind();
  Md5Behind(const Md5Behind&) = delete;
  Md5Behind& operator=(const Md5Behind&) = delete;

  void update(std::string_view bytes);
  /// The stream of everything fed so far, once it is digested.
  Md5Stream stream();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// An HMAC-SHA-256 tag fed piece by piece (OpenSSL EVP_MAC). The key is copied
/// into OpenSSL's context, which clears it when freed.
class HmacSha256 {
 public:
  static constexpr std::size_t kTagBytes = 32;
  explicit HmacSha256(std::string_view key);
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  void update(std::string_view bytes);
  /// The tag (32 bytes) of everything fed; the stream is done afterwards.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Whether two texts of the same length are equal, in time that does not depend
/// on where they differ (for tags).
bool sameBytes(std::string_view a, std::string_view b);

}  // namespace vellkit

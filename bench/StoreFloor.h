#pragma once
// The floor of the record store's file work, for the benchmarks: the least work
// that puts the same bytes on disk with the same durability as the store's cipher.
// Same format (the MD5 hex digest of the plain file, then per piece — a run ending
// just after a line feed, or at the end — the piece padded with "{" to the next
// multiple of 32 bytes, AES-256-ECB, Base64, one line feed), same OpenSSL EVP
// calls, same durability (a new file beside the target, fsync, rename, fsync of the
// folder). What it leaves out is everything that is not needed for those bytes:
// it keeps its buffers from one call to the next, and for each chunk of input (a
// size that stays in the cache) it runs the cipher over all the chunk's pieces in
// one call and writes the chunk's output in one call.
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace storefloor {

constexpr std::size_t kTag = 32;
constexpr std::size_t kUnit = 32;
constexpr char kPad = '{';

constexpr std::size_t kChunk = 1u << 17;  // input is read in pieces that stay in the cache

/// Buffers reused from one call to the next, as a floor should not pay for them.
struct Scratch {
  std::string in, blocks, out;
  std::vector<std::uint32_t> pieces;  // length of each piece's blocks
};

[[noreturn]] inline void fail(const char* what) {
  std::perror(what);
  std::abort();
}

/// Reads the next chunk into the buffer after the `keep` bytes at its start;
/// returns the bytes read (0 at the end).
inline std::size_t readAfter(int fd, std::string& buf, std::size_t keep) {
  buf.resize(keep + kChunk);
  ssize_t n = ::read(fd, buf.data() + keep, kChunk);
  if (n < 0) fail("read");
  buf.resize(keep + static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

inline void writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("write");
    done += static_cast<std::size_t>(n);
  }
}

inline std::string hexOf(const unsigned char* md, unsigned len) {
  static const char* hex = "0123456789abcdef";
  std::string out(2 * len, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 15];
  }
  return out;
}

/// MD5 fed chunk by chunk.
struct Md5 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Md5() {
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) fail("md5");
  }
  ~Md5() { EVP_MD_CTX_free(ctx); }
  void update(std::string_view b) { EVP_DigestUpdate(ctx, b.data(), b.size()); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, md, &len) != 1) fail("md5");
    return hexOf(md, len);
  }
};

/// SHA-256 of every 4 KiB unit of a file fed chunk by chunk (the store's check
/// of its working copy, taken in the encryption's pass), kept in `units`.
struct UnitDigests {
  static constexpr std::size_t kUnit = 4096;
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string partial;
  std::vector<std::array<unsigned char, 32>> units;
  UnitDigests() {
    if (!md || !ctx) fail("sha256");
  }
  ~UnitDigests() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }
  void unit(const char* p, std::size_t n) {
    std::array<unsigned char, 32> d{};
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, p, n) != 1 ||
        EVP_DigestFinal_ex(ctx, d.data(), nullptr) != 1)
      fail("sha256");
    units.push_back(d);
  }
  void update(std::string_view b) {
    if (!partial.empty()) {
      const std::size_t take = std::min(kUnit - partial.size(), b.size());
      partial.append(b.substr(0, take));
      b.remove_prefix(take);
      if (partial.size() < kUnit) return;
      unit(partial.data(), kUnit);
      partial.clear();
    }
    for (; b.size() >= kUnit; b.remove_prefix(kUnit)) unit(b.data(), kUnit);
    partial.assign(b);
  }
  void finish() {
    if (!partial.empty()) unit(partial.data(), partial.size());
    partial.clear();
  }
};

/// AES-256-ECB without padding, in place.
struct Aes {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Aes(const unsigned char* key, bool encrypt) {
    if (!ctx || EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1)
      fail("aes");
  }
  ~Aes() { EVP_CIPHER_CTX_free(ctx); }
  void run(std::string& blocks) {
    int len = 0;
    auto* p = reinterpret_cast<unsigned char*>(blocks.data());
    if (!blocks.empty() && EVP_CipherUpdate(ctx, p, &len, p, static_cast<int>(blocks.size())) != 1)
      fail("aes");
  }
};

/// Hands each run of `buf` that ends in a line feed to `piece(data, length)`, the
/// line feed included when `withEnd`; at the end of the input (`last`) the rest
/// is a run too. Returns how many bytes were handed over; the rest waits for more.
template <typename F>
std::size_t eachRun(const std::string& buf, bool last, bool withEnd, F&& piece) {
  const char* base = buf.data();
  std::size_t whole = buf.size();
  if (!last) {
    const void* lf = ::memrchr(base, '\n', buf.size());
    whole = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1 : 0;
  }
  for (std::size_t at = 0; at < whole;) {
    const void* lf = std::memchr(base + at, '\n', whole - at);
    const std::size_t stop = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : whole;
    piece(base + at, stop - at + (lf && withEnd ? 1 : 0));
    at = stop + 1;
  }
  return whole;
}

/// Moves the `done` bytes out of the front of `buf`; returns what stays.
inline std::size_t keepRest(std::string& buf, std::size_t done) {
  const std::size_t rest = buf.size() - done;
  std::memmove(buf.data(), buf.data() + done, rest);
  return rest;
}

/// Opens the file that replaces `target`.
inline int createBeside(const std::string& target, mode_t mode) {
  const std::string temp = target + ".floor-tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail(temp.c_str());
  return fd;
}

/// Syncs the new file, puts it in the target's place and syncs the folder.
inline void replaceDurably(int fd, const std::string& target) {
  const std::string temp = target + ".floor-tmp";
  if (::fsync(fd) != 0 || ::close(fd) != 0) fail("fsync");
  if (::rename(temp.c_str(), target.c_str()) != 0) fail("rename");
  const std::string dir = target.substr(0, target.rfind('/'));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) fail("fsync folder");
  ::close(dfd);
}

constexpr std::size_t kMimeLine = 57;                // bytes a MIME line of 76 characters holds
constexpr std::size_t kMimeRead = kMimeLine * 2299;  // about 128 KiB, whole lines

/// Appends the MIME Base64 lines (76 characters, each ended by a line feed) of
/// `n` bytes at `b` to what `s.out` holds from its start: `s.out` is resized to
/// them and their number of bytes returned.
inline std::size_t mimeLinesOf(const char* b, std::size_t n, Scratch& s) {
  s.out.resize((n / kMimeLine + 1) * 78 + 1);
  auto* o = reinterpret_cast<unsigned char*>(s.out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(b);
  for (std::size_t at = 0; at < n; at += kMimeLine) {
    o += EVP_EncodeBlock(o, in + at, static_cast<int>(std::min(kMimeLine, n - at)));
    *o++ = '\n';
  }
  return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(s.out.data()));
}

/// Writes the MIME Base64 text of `from` (lines of 76 characters, each ended by a
/// line feed) into `to`, read and encoded chunk by chunk, with the store's
/// durability: the store's backup of its encrypted file. Chunks are whole lines.
inline void writeMimeCopy(const std::string& from, const std::string& to, Scratch& s,
                          mode_t mode = 0660) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(from.c_str());
  int out = createBeside(to, mode);
  s.in.resize(kMimeRead);
  for (;;) {
    std::size_t got = 0;
    while (got < kMimeRead) {
      ssize_t n = ::read(in, s.in.data() + got, kMimeRead - got);
      if (n < 0) fail("read");
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == 0) break;
    writeAll(out, std::string_view(s.out.data(), mimeLinesOf(s.in.data(), got, s)));
    if (got < kMimeRead) break;
  }
  ::close(in);
  replaceDurably(out, to);
}

/// writeMimeCopy of bytes already in memory (a file the floor has just written
/// from there), encoded chunk by chunk.
inline void writeMimeFromMemory(std::string_view bytes, const std::string& to, Scratch& s,
                                mode_t mode = 0660) {
  int out = createBeside(to, mode);
  for (std::size_t at = 0; at < bytes.size(); at += kMimeRead) {
    const std::size_t n = std::min(kMimeRead, bytes.size() - at);
    writeAll(out, std::string_view(s.out.data(), mimeLinesOf(bytes.data() + at, n, s)));
  }
  replaceDurably(out, to);
}

/// The floor of a seal: the MD5 digest of the plain file, read chunk by chunk,
/// and the encrypted file's bytes, already in memory, written in the target's
/// place with the store's durability (new file beside it, fsync, rename, fsync
/// of the folder). Returns the digest.
inline std::string sealFromMemory(const std::string& plain, const std::string& encrypted,
                                  const std::string& target, Scratch& scratch) {
  int in = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(plain.c_str());
  Md5 md5;
  while (readAfter(in, scratch.in, 0) > 0) md5.update(scratch.in);
  ::close(in);
  int out = createBeside(target, 0660);
  writeAll(out, encrypted);
  replaceDurably(out, target);
  return md5.hex();
}

/// Encrypts `from` into `to` in the store's format in one pass; the digest goes
/// to the file's start when the pass ends. With `units`, the same pass takes the
/// digest of every 4 KiB unit. Returns the plain file's digest.
inline std::string encryptFile(const unsigned char* key, const std::string& from,
                               const std::string& to, Scratch& s, mode_t mode = 0600,
                               UnitDigests* units = nullptr) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(from.c_str());
  int out = createBeside(to, mode);
  writeAll(out, std::string(kTag, '0'));
  Md5 md5;
  Aes aes(key, true);
  auto addPiece = [&](const char* p, std::size_t n) {
    const std::size_t padded = kUnit * (n / kUnit + 1);
    const std::size_t at = s.blocks.size();
    s.blocks.resize(at + padded, kPad);
    std::memcpy(s.blocks.data() + at, p, n);
    s.pieces.push_back(static_cast<std::uint32_t>(padded));
  };
  auto flush = [&] {
    aes.run(s.blocks);
    std::size_t lines = 0;
    for (std::uint32_t p : s.pieces) lines += 4 * ((p + 2) / 3) + 1;
    s.out.resize(lines);
    auto* o = reinterpret_cast<unsigned char*>(s.out.data());
    const auto* e = reinterpret_cast<const unsigned char*>(s.blocks.data());
    for (std::uint32_t p : s.pieces) {
      o += EVP_EncodeBlock(o, e, static_cast<int>(p));
      *o++ = '\n';
      e += p;
    }
    writeAll(out, s.out);
    s.blocks.clear();
    s.pieces.clear();
  };
  for (std::size_t keep = 0;;) {
    const std::size_t got = readAfter(in, s.in, keep);
    if (units) units->update(std::string_view(s.in).substr(keep));
    md5.update(std::string_view(s.in).substr(keep));
    keep = keepRest(s.in, eachRun(s.in, got == 0, true, addPiece));
    flush();
    if (got == 0) break;
  }
  ::close(in);
  if (units) units->finish();
  const std::string tag = md5.hex();
  if (::pwrite(out, tag.data(), kTag, 0) != static_cast<ssize_t>(kTag)) fail("pwrite");
  replaceDurably(out, to);
  return tag;
}

/// Decrypts a file of the store's format into `to` after checking it against its
/// digest; returns false (keeping nothing) when the digest does not match.
inline bool decryptFile(const unsigned char* key, const std::string& from, const std::string& to,
                        Scratch& s) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(from.c_str());
  std::string tag(kTag, '\0');
  if (::read(in, tag.data(), kTag) != static_cast<ssize_t>(kTag)) return false;
  int out = createBeside(to, 0600);
  Md5 md5;
  Aes aes(key, false);
  bool ok = true;
  auto addLine = [&](const char* line, std::size_t len) {
    const std::size_t at = s.blocks.size();
    s.blocks.resize(at + len / 4 * 3);
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(s.blocks.data() + at),
                            reinterpret_cast<const unsigned char*>(line), static_cast<int>(len));
    if (n < 0) ok = false;
    if (len >= 1 && line[len - 1] == '=') --n;
    if (len >= 2 && line[len - 2] == '=') --n;
    s.blocks.resize(at + static_cast<std::size_t>(std::max(n, 0)));
    s.pieces.push_back(static_cast<std::uint32_t>(std::max(n, 0)));
  };
  auto flush = [&] {
    aes.run(s.blocks);
    // Each piece without its padding, moved together in place.
    char* w = s.blocks.data();
    const char* r = s.blocks.data();
    for (std::uint32_t p : s.pieces) {
      std::size_t n = p;
      while (n > 0 && r[n - 1] == kPad) --n;
      std::memmove(w, r, n);
      w += n;
      r += p;
    }
    const std::string_view plain(s.blocks.data(), static_cast<std::size_t>(w - s.blocks.data()));
    md5.update(plain);
    writeAll(out, plain);
    s.blocks.clear();
    s.pieces.clear();
  };
  for (std::size_t keep = 0;;) {
    const std::size_t got = readAfter(in, s.in, keep);
    keep = keepRest(s.in, eachRun(s.in, got == 0, false, addLine));
    flush();
    if (got == 0) break;
  }
  ::close(in);
  if (!ok || md5.hex() != tag) {
    ::close(out);
    ::unlink((to + ".floor-tmp").c_str());
    return false;
  }
  replaceDurably(out, to);
  return true;
}

}  // namespace storefloor

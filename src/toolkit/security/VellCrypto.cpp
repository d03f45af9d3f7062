#include "toolkit/security/VellCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <thread>
#include <algorithm>
#include <utility>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/AccessRights.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Base64.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/FileCalls.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

constexpr std::size_t kTagLength = 32;
constexpr std::size_t kPieceUnit = 32;  // pieces are padded to multiples of 32 bytes
constexpr std::size_t kCipherBlock = 16;
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kFixedPartLength = 18;
constexpr std::size_t kInstallPartLength = 14;
constexpr char kPad = '{';

// Our own default of the fixed application part; a setting replaces it.
constexpr const char* kDefaultApplicationPart = "pswfD9OXhb41HxC/1Kqg/xV7";

/// Base64 text decoded straight into a secret; throws FormatError.
Secret decodeSecret(std::string_view text) {
  Secret out;
  char* at = out.extend(text.size() / 4 * 3);
  out.resize(base64DecodeInto(at, text));
  return out;
}

/// The fixed application part of the key, decoded (18 bytes).
Replaceable<Secret>& applicationPart() {
  static Replaceable<Secret> part(decodeSecret(kDefaultApplicationPart));
  return part;
}

void cleanse(std::string& s) { wipeText(s); }

/// A string cleared when the scope ends, for key-file text and decoded key parts.
struct Scrubbed {
  std::string s;
  ~Scrubbed() { cleanse(s); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx newCipher(std::string_view key, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                        reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    throw VellError("The AES-256 cipher is not available");
  return ctx;
}

bool isHexTag(std::string_view t) {
  if (t.size() != kTagLength) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

/// Runs whole blocks through the cipher into `out` (which may be `in`).
void cipherInto(EVP_CIPHER_CTX* ctx, unsigned char* out, const void* in, std::size_t n) {
  constexpr std::size_t kMaxCall = 1u << 30;  // the EVP calls take int lengths
  const auto* src = static_cast<const unsigned char*>(in);
  for (std::size_t at = 0; at < n; at += kMaxCall) {
    const std::size_t step = std::min(kMaxCall, n - at);
    int len = 0;
    if (EVP_CipherUpdate(ctx, out + at, &len, src + at, static_cast<int>(step)) != 1 ||
        static_cast<std::size_t>(len) != step)
      throw VellError("AES-256 failed");
  }
}

/// Writes the Base64 text of `n` bytes at `dst`; returns its length.
std::size_t encodeInto(char* dst, const unsigned char* src, std::size_t n) {
  constexpr std::size_t kMaxCall = 3u << 28;  // a multiple of three: no padding inside
  std::size_t written = 0;
  do {
    const std::size_t step = std::min(kMaxCall, n);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(dst + written), src, static_cast<int>(step)));
    src += step;
    n -= step;
  } while (n > 0);
  return written;
}

std::size_t paddedLength(std::size_t n) { return kPieceUnit * (n / kPieceUnit + 1); }
std::size_t lineLength(std::size_t n) { return 4 * ((paddedLength(n) + 2) / 3) + 1; }

// Files stream through buffers of this size. Each read chunk is worked through
// whole (digest, cipher, Base64) while it is in the processor's cache, so the
// buffers stay well below its size.
constexpr std::size_t kChunk = 1u << 17;

/// The cipher's buffers, kept by each thread from one file to the next: memory
/// fresh from the system costs a page fault per page, which in a commit of a small
/// store is a good part of the time. One file is worked on at a time per thread.
struct CipherBuffers {
  std::string read, write, blocks, text;
  std::vector<std::string> windows;  // for reading the file of the last seal (SealedFile)
};
CipherBuffers& cipherBuffers() {
  thread_local CipherBuffers b;
  return b;
}

/// Marks the use of the thread's buffers for one file; afterwards a buffer that a
/// very long piece made large is given back.
class BufferUse {
 public:
  BufferUse() = default;
  ~BufferUse() {
    CipherBuffers& b = cipherBuffers();
    for (std::string* s : {&b.read, &b.write, &b.blocks, &b.text})
      if (s->capacity() > kKeptBuffer) std::string().swap(*s);
    for (std::string& s : b.windows)
      if (s.capacity() > kKeptBuffer) std::string().swap(s);
  }
  BufferUse(const BufferUse&) = delete;
  BufferUse& operator=(const BufferUse&) = delete;

 private:
  static constexpr std::size_t kKeptBuffer = 8 * kChunk;
};

/// Reads a file chunk by chunk into one reused buffer.
class ChunkReader {
 public:
  explicit ChunkReader(const std::string& path) : path_(path) {
    fd_ = fileCalls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd_ < 0) throw FileError(fmt::format("Cannot open {}: {}", path, std::strerror(errno)));
    if (buf_.size() < kChunk) buf_.resize(kChunk);
  }
  ~ChunkReader() { fileCalls().close(fd_); }
  /// The file's status as it is now; throws FileError.
  struct stat status() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0)
      throw FileError(fmt::format("Cannot read {}: {}", path_, std::strerror(errno)));
    return st;
  }
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  /// The next bytes, or an empty view at the end of the file.
  std::string_view next() {
    for (;;) {
      ssize_t n = fileCalls().read(fd_, buf_.data(), buf_.size());
      if (n >= 0) return {buf_.data(), static_cast<std::size_t>(n)};
      if (errno != EINTR)
        throw FileError(fmt::format("Cannot read {}: {}", path_, std::strerror(errno)));
    }
  }
  /// Exactly `n` bytes from the start, or fewer when the file is shorter.
  std::string readPrefix(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      ssize_t got = fileCalls().read(fd_, buf_.data(), n - out.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError(fmt::format("Cannot read {}: {}", path_, std::strerror(errno)));
      if (got == 0) break;
      out.append(buf_.data(), static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::string& buf_ = cipherBuffers().read;
};

/// Collects output in one reused buffer and hands it to the file writer when full.
class ChunkWriter {
 public:
  explicit ChunkWriter(AtomicFileWriter& out) : out_(out) {
    if (buf_.size() < 4 * kChunk) buf_.resize(4 * kChunk);
  }
  /// Room for `n` bytes at the end of the buffer; `commit(n)` keeps what was written.
  char* room(std::size_t n) {
    if (used_ + n > buf_.size()) {
      flush();
      if (n > buf_.size()) buf_.resize(n);
    }
    return buf_.data() + used_;
  }
  void commit(std::size_t n) { used_ += n; }
  void append(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
  }
  void flush() {
    if (used_) out_.write(std::string_view(buf_.data(), used_));
    used_ = 0;
  }

 private:
  AtomicFileWriter& out_;
  std::string& buf_ = cipherBuffers().write;
  std::size_t used_ = 0;
};

/// Splits `data` into pieces that end just after a line feed and hands each to
/// `piece` (with `withEnd` false the line feed is left out), joining a piece that
/// began in an earlier chunk from `carry`; an unfinished end goes to `carry`.
template <typename Piece>
void splitPieces(std::string_view data, std::string& carry, bool withEnd, Piece&& piece) {
  const char* p = data.data();
  const char* end = p + data.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!nl) {
      carry.append(p, static_cast<std::size_t>(end - p));
      return;
    }
    const std::size_t n = static_cast<std::size_t>(nl - p) + (withEnd ? 1 : 0);
    if (carry.empty()) {
      piece(std::string_view(p, n));
    } else {
      carry.append(p, n);
      piece(std::string_view(carry));
      carry.clear();
    }
    p = nl + 1;
  }
}

/// Collects output at the end of a string (the text of a segment of a seal).
class TextOut {
 public:
  void into(std::string& text) { text_ = &text; }
  char* room(std::size_t n) {
    at_ = text_->size();
    text_->resize(at_ + n);
    return text_->data() + at_;
  }
  void commit(std::size_t n) { text_->resize(at_ + n); }

 private:
  std::string* text_ = nullptr;
  std::size_t at_ = 0;
};

/// Turns plain bytes into encrypted lines: each piece (ending just after a line
/// feed, or at the end) padded with "{" to a multiple of 32 bytes, encrypted with
/// AES-256-ECB and written as one Base64 line. A chunk's pieces are padded side
/// by side and go through the cipher in one call (ECB encrypts each block on its
/// own, so this gives the same bytes as one call per piece). The lines go to
/// `Out` (ChunkWriter or TextOut) at each flush.
template <class Out>
class LineEncryptor {
 public:
  LineEncryptor(std::string_view key, Out& out) : ctx_(newCipher(key, true)), out_(out) {}

  void feed(std::string_view data) {
    splitPieces(data, carry_, true, [this](std::string_view p) { piece(p); });
    flush();
  }
  /// Ends the input; true (every byte fed was encrypted).
  bool finish() {
    if (!carry_.empty()) piece(carry_);
    carry_.clear();
    flush();
    return true;
  }

  /// One whole piece, encrypted at the next flush.
  void piece(std::string_view p) {
    const std::size_t padded = paddedLength(p.size());
    if (blocks_.size() < used_ + padded) blocks_.resize(std::max(used_ + padded, 2 * kChunk));
    char* b = blocks_.data() + used_;
    std::memcpy(b, p.data(), p.size());
    std::memset(b + p.size(), kPad, padded - p.size());
    used_ += padded;
    padded_.push_back(padded);
    lines_ += lineLength(p.size());
  }
  /// Encrypts the pieces given so far and hands their lines to the output.
  void flush() {
    if (padded_.empty()) return;
    auto* e = reinterpret_cast<unsigned char*>(blocks_.data());
    cipherInto(ctx_.get(), e, e, used_);
    char* dst = out_.room(lines_);
    char* at = dst;
    for (std::size_t n : padded_) {
      at += encodeInto(at, e, n);
      *at++ = '\n';
      e += n;
    }
    out_.commit(static_cast<std::size_t>(at - dst));
    padded_.clear();
    used_ = 0;
    lines_ = 0;
  }

 private:
  CipherCtx ctx_;
  Out& out_;
  std::string carry_;
  std::string& blocks_ = cipherBuffers().blocks;
  std::vector<std::size_t> padded_;  // padded length of each piece in blocks_
  std::size_t used_ = 0, lines_ = 0;
};

// ---- what is kept from one seal to the next ----
//
// Segment k of a seal's text holds the lines of the pieces that begin in the
// plain bytes [k*kSegment, (k+1)*kSegment), in order. When the last of them ends
// at E, at or past the segment's end, those pieces follow from the bytes
// [k*kSegment - 1, E): a piece begins after each line feed, and each ends at the
// next one. So when the check confirms those bytes unchanged (both files then
// hold them) the new file has the same pieces there, with the same lines under
// the same key. The file's last segment depends on more: pieces may follow where
// the file ended, and a last piece without a line feed grows with the file; it
// is always encrypted again.
//
// Of each segment only where its lines lie in the encrypted file and their
// SHA-256 digest are kept: the next seal reads them back from that file and
// takes them over only when they still have that digest, so a file changed
// between two seals never gives a new seal a line it did not write.

constexpr std::uint64_t kSegment = 1u << 16;

using TextDigest = std::array<unsigned char, 32>;

/// SHA-256 fed piece by piece.
class Sha256Stream {
 public:
  Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw VellError("SHA-256 is not available");
    restart();
  }
  void restart() {
    if (EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw VellError("SHA-256 failed");
  }
  void update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) throw VellError("SHA-256 failed");
  }
  /// The digest of everything fed since the last restart.
  TextDigest digest() {
    TextDigest d{};
    if (EVP_DigestFinal_ex(ctx_.get(), d.data(), nullptr) != 1) throw VellError("SHA-256 failed");
    return d;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

struct Segment {
  std::uint64_t end = 0;     // where its last piece ends; 0 when no piece begins in it
  std::uint64_t at = 0;      // where its lines begin in the encrypted file
  std::uint64_t length = 0;  // the length of its lines there
  TextDigest digest{};       // SHA-256 of its lines
  bool open = false;         // its last piece is the file's end, without a line feed
};

/// Which file the segments' lines lie in, as it was when written or read.
struct FileIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};

  void set(std::string p, const struct stat& st) {
    path = std::move(p);
    device = st.st_dev;
    inode = st.st_ino;
    size = st.st_size;
    modified = st.st_mtim;
  }
  /// Whether `st` is that very file, unchanged as far as its status tells.
  bool is(const struct stat& st) const {
    return S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode && st.st_size == size &&
           st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec;
  }
};

}  // namespace

struct SealedText::State {
  std::string keyCheck;  // a fixed block encrypted under the key of the text
  std::vector<Segment> segments;
  FileIdentity file;
  std::size_t takenOver = 0;  // segments the seal that made it took over
};

SealedText::SealedText() = default;
SealedText::~SealedText() = default;
void SealedText::clear() { state_.reset(); }
bool SealedText::empty() const { return !state_; }
std::size_t SealedText::heldBytes() const {
  if (!state_) return 0;
  return sizeof(State) + state_->file.path.capacity() + state_->segments.capacity() * sizeof(Segment);
}
std::size_t SealedText::segmentsTakenOver() const { return state_ ? state_->takenOver : 0; }

namespace {

/// The fixed block of kPad encrypted under `key`: equal for equal keys, and
/// telling nothing of the key.
std::string keyCheckOf(std::string_view key) {
  std::string block(kCipherBlock, kPad);
  auto* b = reinterpret_cast<unsigned char*>(block.data());
  cipherInto(newCipher(key, true).get(), b, b, block.size());
  return block;
}

/// The encrypted file of the last seal, from which a seal reads back the lines
/// of the segments it takes over. It is opened without following a link, and
/// only when it is the very file written or read then; a segment's lines are
/// handed out only with the digest they had, and as the very bytes that were
/// digested. The segments' lines come one after the other in the file, so a
/// thread of its own reads it ahead in large windows, in order, and compares
/// each window's segments with their digests while the seal works on the plain
/// bytes; a few windows are in hand at a time, in buffers that the sealing
/// thread keeps from one seal to the next.
class SealedFile {
 public:
  SealedFile(const FileIdentity& file, const std::vector<Segment>& segments)
      : segments_(segments), spare_(std::move(cipherBuffers().windows)) {
    if (file.path.empty()) return;
    const int fd =
        fileCalls().open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !file.is(st)) {
      fileCalls().close(fd);
      return;
    }
    fd_ = fd;
    reader_ = std::thread([this] { readAhead(); });
  }
  ~SealedFile() {
    if (reader_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      changed_.notify_all();
      reader_.join();
    }
    if (fd_ >= 0) fileCalls().close(fd_);
    for (Window& w : ready_) spare_.push_back(std::move(w.bytes));
    spare_.resize(std::min(spare_.size(), kInHand + 1));
    cipherBuffers().windows = std::move(spare_);
  }
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;

  /// The lines of segment `k` as the file holds them, when they have its
  /// digest; else nothing. Asked for in the order of the segments; the view
  /// lasts until the next call.
  std::optional<std::string_view> lines(std::size_t k) {
    if (fd_ < 0 || segments_[k].length == 0) return std::nullopt;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!ready_.empty() && ready_.front().last <= k) {
        spare_.push_back(std::move(ready_.front().bytes));
        ready_.pop_front();
        changed_.notify_all();
      }
      if (!ready_.empty()) break;
      if (done_) return std::nullopt;
      changed_.wait(lock);
    }
    const Window& w = ready_.front();
    if (k < w.first || !w.same[k - w.first]) return std::nullopt;
    const Segment& s = segments_[k];
    return std::string_view(w.bytes.data() + (s.at - w.from), s.length);
  }

 private:
  static constexpr std::uint64_t kWindow = 8 * kChunk;
  static constexpr std::size_t kInHand = 2;  // windows read and not yet passed

  /// The bytes of the file from `from` on, holding the lines of segments
  /// [first, last), and which of them have their digest.
  struct Window {
    std::size_t first = 0, last = 0;
    std::uint64_t from = 0;
    std::string bytes;
    std::vector<bool> same;
  };

  void readAhead() {
    try {
      for (std::size_t j = 0; (j = nextKept(j)) < segments_.size();) {
        Window w;
        w.first = j;
        w.from = segments_[j].at;
        std::uint64_t end = w.from + segments_[j].length;
        w.last = j + 1;
        for (std::size_t i = nextKept(j + 1); i < segments_.size(); i = nextKept(i + 1)) {
          const Segment& s = segments_[i];
          if (s.at < end || s.at + s.length - w.from > kWindow) break;
          end = s.at + s.length;
          w.last = i + 1;
        }
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [this] { return stop_ || ready_.size() < kInHand; });
          if (stop_) break;
          if (!spare_.empty()) {
            w.bytes = std::move(spare_.back());
            spare_.pop_back();
          }
        }
        const std::size_t next = w.last;
        const bool whole = readInto(w, static_cast<std::size_t>(end - w.from));
        Sha256Stream sha;
        w.same.assign(w.last - w.first, false);
        for (std::size_t i = w.first; i < w.last; ++i) {
          const Segment& s = segments_[i];
          if (s.length == 0 || s.at + s.length > w.from + w.bytes.size()) continue;
          sha.restart();
          sha.update(std::string_view(w.bytes.data() + (s.at - w.from), s.length));
          w.same[i - w.first] = sha.digest() == s.digest;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ready_.push_back(std::move(w));
        }
        changed_.notify_all();
        if (!whole) break;  // the file is shorter, or a read failed: the rest is encrypted again
        j = next;
      }
    } catch (...) {
      // Whatever was not compared is encrypted again.
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }

  std::size_t nextKept(std::size_t j) const {
    while (j < segments_.size() && segments_[j].length == 0) ++j;
    return j;
  }

  /// Reads `n` bytes from the window's start; false when the file gave fewer.
  bool readInto(Window& w, std::size_t n) const {
    w.bytes.resize(n);
    std::size_t have = 0;
    while (have < n) {
      // The system's own call: the order of these reads among the seal's file
      // calls differs from run to run, and a failed one only costs a segment
      // encrypted again.
      const ssize_t got = ::pread(fd_, w.bytes.data() + have, n - have, static_cast<off_t>(w.from + have));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    w.bytes.resize(have);
    return have == n;
  }

  const std::vector<Segment>& segments_;
  std::vector<std::string> spare_;  // buffers for windows to come
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Window> ready_;        // windows read and compared, in order
  bool stop_ = false, done_ = false;
};

/// Encrypts plain bytes fed in order into the segments of a new seal's text,
/// taking a segment's lines over from the last seal's file where the check
/// confirms every byte its pieces depend on unchanged and that file still holds
/// them, and writes each segment's text to the file (from `fileAt` on) as soon as
/// it is complete. The file gets exactly the lines LineEncryptor writes.
class SegmentSealer {
 public:
  SegmentSealer(std::string_view key, AtomicFileWriter& file, std::uint64_t fileAt,
                PlainBytesCheck& check, const std::vector<Segment>& last, SealedFile& sealed)
      : enc_(key, out_), file_(file), check_(check), last_(last), sealed_(sealed),
        fileAt_(fileAt) {
    made_.reserve(last_.size());
  }

  void feed(std::string_view data) {
    std::size_t p = 0;
    while (p < data.size()) {
      const std::uint64_t at = pos_ + p;
      if (at < skipTo_) {  // inside pieces whose lines were taken over
        p += static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - p, skipTo_ - at));
        continue;
      }
      if (carry_.empty() && beginPiece(at)) continue;
      const char* from = data.data() + p;
      const auto* nl = static_cast<const char*>(std::memchr(from, '\n', data.size() - p));
      if (!nl) {
        carry_.append(from, data.size() - p);
        break;
      }
      const std::size_t n = static_cast<std::size_t>(nl - from) + 1;
      if (carry_.empty()) {
        enc_.piece(std::string_view(from, n));
      } else {
        carry_.append(from, n);
        enc_.piece(carry_);
        carry_.clear();
      }
      p += n;
      pieceEnd_ = pos_ + p;
    }
    pos_ += data.size();
    enc_.flush();
  }

  /// Ends the input; false when it ended inside pieces taken over (it was
  /// shorter than the check confirmed: nothing may be sealed then).
  bool finish() {
    if (!carry_.empty()) {
      enc_.piece(carry_);
      carry_.clear();
      pieceEnd_ = pos_;
      openEnd_ = true;
    }
    endSegment();
    return pos_ >= skipTo_;
  }

  std::vector<Segment> take() { return std::move(made_); }
  std::size_t takenOver() const { return takenOver_; }

 private:
  /// A piece begins at `at`. Returns true when its segment was taken over from
  /// the last seal: the input up to that segment's end is then skipped.
  bool beginPiece(std::uint64_t at) {
    const auto k = static_cast<std::size_t>(at / kSegment);
    if (building_ && k == current_) return false;
    endSegment();
    if (made_.size() <= k) made_.resize(k + 1);
    const Segment* last = k < last_.size() ? &last_[k] : nullptr;
    if (last && unchanged(k, *last)) {
      if (const auto lines = sealed_.lines(k)) {
        made_[k] = *last;
        made_[k].at = fileAt_;
        write(*lines);
        skipTo_ = made_[k].end;
        ++takenOver_;
        return true;
      }
    }
    text_.clear();
    out_.into(text_);
    current_ = k;
    building_ = true;
    return false;
  }

  /// Whether segment `k` is the last seal's. Its last piece must reach the next
  /// segment (it does unless the file ended in it) and end in a line feed.
  bool unchanged(std::size_t k, const Segment& last) {
    const std::uint64_t start = static_cast<std::uint64_t>(k) * kSegment;
    return last.end >= start + kSegment && !last.open &&
           check_.unchangedSinceSeal(start == 0 ? 0 : start - 1, last.end);
  }

  void endSegment() {
    if (!building_) return;
    enc_.flush();
    Segment& s = made_[current_];
    s.end = pieceEnd_;
    s.open = openEnd_;
    s.at = fileAt_;
    s.length = text_.size();
    Sha256Stream sha;
    sha.update(text_);
    s.digest = sha.digest();
    write(text_);
    building_ = false;
  }

  void write(std::string_view lines) {
    file_.write(lines);
    fileAt_ += lines.size();
  }

  std::string& text_ = cipherBuffers().text;  // the lines of the segment being encrypted
  TextOut out_;
  LineEncryptor<TextOut> enc_;
  AtomicFileWriter& file_;
  PlainBytesCheck& check_;
  const std::vector<Segment>& last_;  // what the last seal kept
  std::vector<Segment> made_;
  SealedFile& sealed_;
  std::uint64_t fileAt_;        // where the next line goes in the file
  std::size_t takenOver_ = 0;
  std::uint64_t pos_ = 0;       // offset of the next byte fed
  std::uint64_t skipTo_ = 0;    // the bytes before it are in pieces taken over
  std::uint64_t pieceEnd_ = 0;  // end of the last piece encrypted
  std::string carry_;           // the start of a piece that goes on in the next bytes
  std::size_t current_ = 0;     // the segment being encrypted, when building_
  bool building_ = false;
  bool openEnd_ = false;
};

/// Keeps, while a file is decrypted, where its lines lie in the segments of a
/// seal's text, with their digests, so that the first seal after the decryption
/// takes them over as
/// if it had written them. A seal writes kept lines as its own, so a line is kept
/// only where it is exactly the line the encoder writes for its piece. From the
/// line's decrypted bytes that is known without encrypting anything again:
/// - the line is one piece: its bytes without their trailing "{" are not empty,
///   hold one line feed, at their end, and begin the file or follow a line feed
///   (no piece of the file is split over lines or shares one with another);
/// - its padding is the encoder's: it decoded to that piece's padded length;
/// - its bytes are the encryption of that padded piece: AES under one key maps
///   blocks one to one, so the only bytes that decrypt to the padded piece are
///   the bytes that encrypting it gives;
/// - its text is the Base64 the encoder writes for those bytes: the decoder
///   refuses every other text of them (length, alphabet, padding, padding bits).
/// A segment that a line failing this begins in or reaches into is kept empty,
/// so the seal encrypts its pieces again: a file of another layout (an older
/// writer, lines split or joined, other padding) costs the time of a full
/// encryption there, never a different file. The file's last piece without a
/// line feed fails the first rule; the seal always encrypts it again anyway.
/// The text is only handed out once the whole file verified against its digest.
class TextKeeper {
 public:
  /// The next line of the file: its text and where it lies in the file, its
  /// plain bytes without their padding and the length it decoded to.
  void line(std::string_view text, std::uint64_t fileAt, std::string_view piece, std::size_t padded) {
    const std::uint64_t at = at_;
    at_ += piece.size();
    const bool whole = afterLineFeed_ && !piece.empty() && piece.back() == '\n' &&
                       padded == paddedLength(piece.size()) &&
                       !std::memchr(piece.data(), '\n', piece.size() - 1);
    if (!piece.empty()) afterLineFeed_ = piece.back() == '\n';
    const auto first = static_cast<std::size_t>(at / kSegment);
    const auto last = static_cast<std::size_t>((at + std::max<std::size_t>(piece.size(), 1) - 1) / kSegment);
    if (segments_.size() <= last) {
      segments_.resize(last + 1);
      spoilt_.resize(last + 1, false);
    }
    if (!whole) {
      for (std::size_t k = first; k <= last; ++k) spoilt_[k] = true;
      return;
    }
    if (spoilt_[first]) return;
    Segment& s = segments_[first];
    if (s.length == 0) {
      endDigest();
      s.at = fileAt;
      digesting_ = first;
    } else if (s.at + s.length != fileAt) {
      spoilt_[first] = true;  // its lines are not one run of the file
      return;
    }
    sha_.update(text);
    sha_.update("\n");
    s.length += text.size() + 1;
    s.end = at + piece.size();
  }

  /// The segments of the whole file.
  std::vector<Segment> take() {
    endDigest();
    for (std::size_t k = 0; k < segments_.size(); ++k)
      if (spoilt_[k]) segments_[k] = Segment{};
    return std::move(segments_);
  }

 private:
  /// Gives the segment whose lines were being digested its digest.
  void endDigest() {
    if (digesting_ < segments_.size()) segments_[digesting_].digest = sha_.digest();
    digesting_ = SIZE_MAX;
    sha_.restart();
  }

  std::vector<Segment> segments_;
  std::vector<bool> spoilt_;  // per segment: a line of another layout begins in or reaches into it
  std::uint64_t at_ = 0;      // offset of the next line's plain bytes
  bool afterLineFeed_ = true;
  Sha256Stream sha_;                   // of the lines kept in segment digesting_ so far
  std::size_t digesting_ = SIZE_MAX;
};

/// Turns encrypted lines back into plain bytes, each piece stripped of its trailing
/// "{". A chunk's lines are decoded side by side and go through the cipher in one
/// call. The last piece is held back until the end, because only it may end in
/// "{" bytes of its own (every other piece ends in a line feed); the digest decides.
/// With a TextKeeper, each line's text and plain bytes go to it as well. `Out`
/// takes the plain bytes (append); a check that keeps no plain form gives one
/// that drops them.
template <class Out>
class LineDecryptor {
 public:
  LineDecryptor(std::string_view key, Out& out, std::size_t firstOffset,
                TextKeeper* keep = nullptr)
      : ctx_(newCipher(key, false)), out_(out), offset_(firstOffset), keep_(keep) {}

  void feed(std::string_view data) {
    splitPieces(data, carry_, false, [this](std::string_view l) { line(l); });
    flush();
  }

  /// Ends the input (a last line without a line feed counts as a line) and, with a
  /// tag, checks the digest, putting back "{" to the last piece where that makes it
  /// match. Returns the digest of what was written.
  std::string finish(const std::string* tag, bool* matched) {
    if (!carry_.empty()) line(carry_);
    carry_.clear();
    flush();
    written_.emplace(md5_.stream());
    Md5Stream whole(*written_);
    whole.update(pending_);
    std::string digest = whole.hexDigest();
    bool ok = tag && digest == *tag;
    if (tag && !ok) ok = restoreBraces(*tag, digest);
    if (matched) *matched = ok;
    out_.append(pending_);
    return digest;
  }

 private:
  void line(std::string_view text) {
    ++lineNo_;
    std::size_t lineStart = offset_;
    offset_ += text.size() + 1;
    const std::size_t room = text.size() / 4 * 3;
    if (blocks_.size() < used_ + room) blocks_.resize(std::max(used_ + room, 2 * kChunk));
    std::size_t n;
    try {
      n = base64DecodeInto(blocks_.data() + used_, text);
    } catch (const FormatError& e) {
      throw FormatError(fmt::format("Line {} (at byte {}) of the encrypted file: {}", lineNo_,
                                    lineStart, e.what()));
    }
    if (n % kCipherBlock != 0)
      throw FormatError(fmt::format(
          "Line {} of the encrypted file is not a whole number of cipher blocks", lineNo_));
    used_ += n;
    padded_.push_back(n);
    if (keep_) {
      // The text must last until the flush: a line joined from the carry is copied
      // (at most one a batch: the first), the others are in the chunk being fed.
      if (text.data() == carry_.data()) {
        carryText_.assign(text);
        text = carryText_;
      }
      texts_.push_back(text);
      textsAt_.push_back(lineStart);
    }
  }

  static std::size_t unpadded(const char* p, std::size_t n) {
    while (n > 0 && p[n - 1] == kPad) --n;
    return n;
  }

  void flush() {
    if (padded_.empty()) return;
    auto* d = reinterpret_cast<unsigned char*>(blocks_.data());
    cipherInto(ctx_.get(), d, d, used_);
    if (keep_) {
      const char* r = blocks_.data();
      for (std::size_t i = 0; i < padded_.size(); r += padded_[i++])
        keep_->line(texts_[i], textsAt_[i], std::string_view(r, unpadded(r, padded_[i])), padded_[i]);
      texts_.clear();
      textsAt_.clear();
    }
    // The piece held back so far was not the last one: it goes first.
    md5_.update(pending_);
    out_.append(pending_);
    // Every piece but the batch's last, stripped and moved together in place.
    char* w = blocks_.data();
    const char* r = blocks_.data();
    for (std::size_t i = 0; i + 1 < padded_.size(); ++i) {
      const std::size_t n = unpadded(r, padded_[i]);
      std::memmove(w, r, n);
      w += n;
      r += padded_[i];
    }
    const std::string_view plain(blocks_.data(), static_cast<std::size_t>(w - blocks_.data()));
    md5_.update(plain);
    out_.append(plain);
    pendingPadded_ = padded_.back();
    pending_.assign(r, unpadded(r, pendingPadded_));
    padded_.clear();
    used_ = 0;
  }

  /// A last piece whose own bytes ended in "{" lost them with the padding; its
  /// length before padding lay between P-32 and P-1 (P the padded length), so each
  /// of those lengths is tried by putting "{" back, the first match is kept.
  bool restoreBraces(const std::string& tag, std::string& digest) {
    std::size_t kept = pending_.size();
    if (pendingPadded_ < kPieceUnit) return false;
    if (kept > 0 && pending_.back() == '\n') return false;  // a whole line: nothing was its own
    Md5Stream head(*written_);
    head.update(pending_);
    std::string braces(pendingPadded_, kPad);
    for (std::size_t n = std::max(kept + 1, pendingPadded_ - kPieceUnit); n < pendingPadded_; ++n) {
      Md5Stream md(head);
      md.update(std::string_view(braces).substr(0, n - kept));
      std::string candidate = md.hexDigest();
      if (candidate == tag) {
        pending_.append(n - kept, kPad);
        digest = candidate;
        return true;
      }
    }
    return false;
  }

  CipherCtx ctx_;
  Out& out_;
  std::size_t offset_;
  std::size_t lineNo_ = 0;
  // Of everything written before the held-back piece: digested behind the
  // decryption, which has the decoding and the cipher to do meanwhile.
  Md5Behind md5_;
  std::optional<Md5Stream> written_;  // md5_ at the end
  std::string carry_, pending_;
  std::string& blocks_ = cipherBuffers().blocks;
  std::vector<std::size_t> padded_;  // decoded length of each line in blocks_
  std::size_t used_ = 0;
  std::size_t pendingPadded_ = 0;
  TextKeeper* keep_;
  std::vector<std::string_view> texts_;  // with keep_: the text of each line in blocks_
  std::vector<std::uint64_t> textsAt_;   // and where it lies in the file
  std::string carryText_;
};

/// The mode for a file that replaces `target`: the old file's mode, else owner-only.
mode_t modeFor(const std::string& target) {
  struct stat st{};
  return ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
}

/// Reads the digest in front of an encrypted file.
std::string readTag(ChunkReader& in) {
  std::string tag = in.readPrefix(kTagLength);
  if (!isHexTag(tag)) throw NoHashError();
  return tag;
}

/// The plain bytes of a decryption on their way to the output file, each handed
/// to `written` too when there is one.
class WrittenTee {
 public:
  WrittenTee(ChunkWriter& out, const std::function<void(std::string_view)>& written)
      : out_(out), written_(written) {}
  void append(std::string_view bytes) {
    out_.append(bytes);
    if (written_ && !bytes.empty()) written_(bytes);
  }

 private:
  ChunkWriter& out_;
  const std::function<void(std::string_view)>& written_;
};

/// Writes the plain form of an encrypted file after checking it against its
/// digest (see DecryptAndVerifyEmbeddedHash); with `keep` the lines go to it as
/// well, `written` gets every plain byte written, and `read` gets the input's
/// status once it was read. Returns the digest.
std::string decryptVerified(std::string_view key, const std::string& input,
                            const std::string& output, TextKeeper* keep,
                            struct stat* read = nullptr,
                            const std::function<void(std::string_view)>& written = {}) {
  BufferUse buffers;
  ChunkReader in(input);
  std::string tag = readTag(in);
  // The plain bytes go to a temporary file that only becomes the output once the
  // digest matches; on any failure it is removed and nothing is written.
  AtomicFileWriter file(output, 0600);
  ChunkWriter chunks(file);
  WrittenTee out(chunks, written);
  LineDecryptor<WrittenTee> dec(key, out, kTagLength, keep);
  for (std::string_view chunk; !(chunk = in.next()).empty();) dec.feed(chunk);
  if (read) *read = in.status();
  bool ok = false;
  std::string digest = dec.finish(&tag, &ok);
  printItems({"DB Got Hash:", digest});
  if (!ok) throw HashError();
  chunks.flush();
  file.commit();
  return digest;
}

/// The plain bytes of a check that keeps no plain form: they go nowhere.
struct DropPlain {
  void append(std::string_view) {}
};

/// Reads an encrypted file once, handing every chunk read to `copy` and checking
/// its decryption against the digest in front (see VerifyEmbeddedHash).
std::string verifyStream(std::string_view key, const std::string& input,
                         const std::function<void(std::string_view)>& copy) {
  BufferUse buffers;
  ChunkReader in(input);
  std::string tag = readTag(in);
  copy(tag);
  DropPlain out;
  LineDecryptor<DropPlain> dec(key, out, kTagLength);
  for (std::string_view chunk; !(chunk = in.next()).empty();) {
    copy(chunk);
    dec.feed(chunk);
  }
  bool ok = false;
  std::string digest = dec.finish(&tag, &ok);
  if (!ok) throw HashError();
  return digest;
}

/// Encrypts `from` into `to`. With `tagFirst` the file starts with the MD5 hex
/// digest of the plain bytes: its place is kept while the lines are written and
/// the digest, taken during the same pass, fills it at the end (the file is still
/// the atomic writer's temporary file then). Else `head`, when given, comes first.
/// With `check`, every chunk read goes to it as well, and the output replaces the
/// target only when it passes. Returns the digest of the plain bytes read, or
/// nothing when the check failed (the temporary file is removed).
/// With `kept` (and a check) the lines come from a SegmentSealer, which takes
/// over the lines of the file `kept` tells of where the check allows; once the
/// file is in place `kept` tells of the new file.
std::optional<std::string> encryptStream(std::string_view key, const std::string& from,
                                         const std::string& to,
                                         const std::optional<std::string>& head, bool tagFirst,
                                         const std::optional<AccessKind>& share,
                                         PlainBytesCheck* check = nullptr,
                                         SealedText::State* kept = nullptr) {
  BufferUse buffers;
  ChunkReader in(from);
  AtomicFileWriter file(to, share ? (*share == AccessKind::KeyFile ? 0640 : 0660) : modeFor(to));
  ChunkWriter out(file);
  if (tagFirst)
    out.append(std::string(kTagLength, '0'));
  else if (head)
    out.append(*head);
  Md5Stream md5;
  auto pass = [&](auto& enc) {
    for (std::string_view chunk; !(chunk = in.next()).empty();) {
      if (check) check->feed(chunk);
      md5.update(chunk);
      enc.feed(chunk);
    }
    return enc.finish();
  };
  bool whole;
  std::vector<Segment> made;
  std::size_t takenOver = 0;
  if (kept && check) {
    out.flush();  // the sealer writes straight to the file
    const std::vector<Segment> last = std::move(kept->segments);
    SealedFile sealed(kept->file, last);
    SegmentSealer enc(key, file, kTagLength, *check, last, sealed);
    whole = pass(enc);
    made = enc.take();
    takenOver = enc.takenOver();
  } else {
    LineEncryptor<ChunkWriter> enc(key, out);
    whole = pass(enc);
  }
  if (!whole || (check && !check->passed())) return std::nullopt;
  out.flush();
  std::string digest = md5.hexDigest();
  if (tagFirst) file.writeAt(0, digest);
  if (share) shareAccess(file, *share);
  // The file as written: its last write is done, and the rename keeps all of it.
  struct stat written{};
  const bool known = kept && ::lstat(file.tempPath().c_str(), &written) == 0;
  file.commit();
  if (kept) {
    kept->segments = std::move(made);
    kept->takenOver = takenOver;
    kept->file = FileIdentity{};
    if (known) kept->file.set(to, written);
  }
  return digest;
}

}  // namespace

// ---- key material ----

std::string CreateSecret(std::size_t size) {
  std::string out(size, '\0');
  if (size > static_cast<std::size_t>(INT_MAX) ||
      (size > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size)) != 1))
    throw VellError("The random source of the system failed");
  return out;
}

std::string SaveSecret(std::string& fh, std::size_t size) {
  // A count from 3 to 8, uniform: bytes of 252 and above are drawn again.
  int lines = 0;
  while (lines == 0) {
    unsigned char b = static_cast<unsigned char>(CreateSecret(1)[0]);
    if (b < 252) lines = 3 + b % 6;
  }
  std::string last;
  for (int i = 0; i < lines; ++i) {
    Scrubbed raw{CreateSecret(size)};
    cleanse(last);
    last = base64Encode(raw.s);
    fh += last;
    if (i + 1 < lines) fh += '\n';
  }
  return last;
}

std::string SaveFirstSecretAt(const std::string& keyFile) {
  Scrubbed content;
  // A key file that is there but cannot be read, or is no key file, is an error,
  // never a fresh start.
  struct stat st{};
  if (::lstat(keyFile.c_str(), &st) == 0) content.s = readSmallFile(keyFile, kMaxKeyFileBytes);
  content.s += '\n';
  std::string last = SaveSecret(content.s, kInstallPartLength);
  writeFileAtomic(keyFile, content.s, 0640);
  return last;
}

std::string SaveFirstSecret(std::string_view appname) {
  return SaveFirstSecretAt(getDataIndex(appname));
}

namespace {

/// The key file's bytes, or nothing when it cannot be opened or read. A file that
/// is there but is no key file (a link, a pipe, a device, larger than any key
/// file grows) throws RefusedFileError: it is neither absent nor to be waited on.
std::optional<Secret> readKeyFile(const std::string& keyFile) {
  try {
    return Secret::readFile(keyFile, kMaxKeyFileBytes);
  } catch (const RefusedFileError&) {
    throw;
  } catch (const FileError&) {
    return std::nullopt;
  }
}

/// The install part of one line of the key file (a carriage return at its end
/// does not count), or nothing when the line is not the Base64 text of 14 bytes.
std::optional<Secret> installPartOf(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Secret install;
  try {
    install = decodeSecret(line);
  } catch (const FormatError&) {
    return std::nullopt;
  }
  if (install.size() != kInstallPartLength) return std::nullopt;
  return install;
}

/// The database key an install part builds: the fixed application part, then it.
Secret keyOf(const Secret& install) {
  Secret key;
  applicationPart().with([&](const Secret& part) { key.append(part.view()); });
  key.append(install.view());
  return key;
}

}  // namespace

std::optional<Secret> GetSecretsAt(const std::string& keyFile) {
  // The key file's bytes, the install part and the joined key are secrets from
  // the first byte read to the last use.
  std::optional<Secret> content = readKeyFile(keyFile);
  if (!content) return std::nullopt;
  // The last line that holds anything; a stray line end after it (an edited file)
  // or a carriage return does not change the key.
  std::string_view text = content->view();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::size_t nl = text.rfind('\n');
  std::optional<Secret> install = installPartOf(nl == std::string_view::npos ? text : text.substr(nl + 1));
  if (!install)
    throw FormatError(fmt::format(
        "The key file {} is damaged: its last line is not a key part", keyFile));
  return keyOf(*install);
}

std::vector<Secret> InstallationTagKeysAt(const std::string& keyFile, std::string_view purpose) {
  std::optional<Secret> content = readKeyFile(keyFile);
  std::vector<Secret> keys;
  if (!content) return keys;
  std::string_view text = content->view();
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const std::optional<Secret> install = installPartOf(line);
    if (!install) continue;
    // A key of its own for each purpose: the database key never tags anything itself.
    const Secret key = keyOf(*install);
    HmacSha256 derive(key.view());
    derive.update("Orvath installation tag: ");
    derive.update(purpose);
    std::string tagKey = derive.finish();
    keys.push_back(Secret::takeFrom(tagKey));
  }
  return keys;
}

std::optional<Secret> GetSecrets(std::string_view appname) {
  return GetSecretsAt(getDataIndex(appname));
}

void setApplicationKeyPart(const Secret& base64) {
  Secret decoded;
  bool ok = base64.size() == 24;
  if (ok) {
    try {
      decoded = decodeSecret(base64.view());
    } catch (const FormatError&) {
      ok = false;
    }
  }
  if (!ok || decoded.size() != kFixedPartLength)
    throw FormatError("The application part of the database key must be 24 Base64 characters "
                      "holding 18 bytes");
  applicationPart().set(std::move(decoded));
}

void resetApplicationKeyPart() { applicationPart().set(decodeSecret(kDefaultApplicationPart)); }

// ---- the cipher ----

VellCrypto::VellCrypto(Secret key) : key_(std::move(key)) {
  if (key_.size() != kKeyLength)
    throw VellError(fmt::format("The database key must be {} bytes", kKeyLength));
}

std::string VellCrypto::EncryptWithHash(const std::string& input_fname, const std::string& output_fname,
                                        const std::optional<AccessKind>& share) const {
  return *encryptStream(key_.view(), input_fname, output_fname, std::nullopt, true, share);
}

std::optional<std::string> VellCrypto::EncryptChecked(const std::string& input_fname,
                                                      const std::string& output_fname,
                                                      PlainBytesCheck& check,
                                                      const std::optional<AccessKind>& share) const {
  return encryptStream(key_.view(), input_fname, output_fname, std::nullopt, true, share, &check);
}

std::optional<std::string> VellCrypto::EncryptChecked(const std::string& input_fname,
                                                      const std::string& output_fname,
                                                      PlainBytesCheck& check, SealedText& kept,
                                                      const std::optional<AccessKind>& share) const {
  // What is kept leaves `kept` for the pass and comes back only with a sealed
  // file, so a seal that fails in any way (check, read, write) leaves it empty.
  std::unique_ptr<SealedText::State> state = std::move(kept.state_);
  std::string keyCheck = keyCheckOf(key_.view());
  if (!state || state->keyCheck != keyCheck) state = std::make_unique<SealedText::State>();
  state->keyCheck = std::move(keyCheck);
  auto digest = encryptStream(key_.view(), input_fname, output_fname, std::nullopt, true, share,
                              &check, state.get());
  if (digest) kept.state_ = std::move(state);
  return digest;
}

void VellCrypto::DecryptAndVerifyEmbeddedHash(const std::string& input_fname,
                                              const std::string& output_fname) const {
  decryptVerified(key_.view(), input_fname, output_fname, nullptr);
}

std::string VellCrypto::DecryptAndVerifyEmbeddedHash(const std::string& input_fname,
                                                     const std::string& output_fname, SealedText& kept,
                                                     const std::function<void(std::string_view)>& written) const {
  kept.clear();
  TextKeeper keeper;
  struct stat read{};
  std::string digest = decryptVerified(key_.view(), input_fname, output_fname, &keeper, &read, written);
  // Every byte the kept lines decrypt to is in the output, which verified whole
  // against the digest in front of the file.
  auto state = std::make_unique<SealedText::State>();
  state->keyCheck = keyCheckOf(key_.view());
  state->segments = keeper.take();
  state->file.set(input_fname, read);
  kept.state_ = std::move(state);
  return digest;
}

std::string VellCrypto::VerifyEmbeddedHash(const std::string& input_fname,
                                           const std::function<void(std::string_view)>& copy) const {
  return verifyStream(key_.view(), input_fname, copy);
}

void VellCrypto::EncryptFile(const std::string& filepath_from, const std::string& filepath_to,
                             const std::optional<std::string>& good_hash) const {
  encryptStream(key_.view(), filepath_from, filepath_to, good_hash, false, std::nullopt);
}

std::string VellCrypto::DecryptFile(const std::string& filepath_from,
                                    const std::string& filepath_to, bool getHash) const {
  BufferUse buffers;
  ChunkReader in(filepath_from);
  std::string tag;
  if (getHash) tag = readTag(in);
  AtomicFileWriter file(filepath_to, 0600);
  ChunkWriter out(file);
  LineDecryptor<ChunkWriter> dec(key_.view(), out, getHash ? kTagLength : 0);
  for (std::string_view chunk; !(chunk = in.next()).empty();) dec.feed(chunk);
  // With a tag, "{" that belonged to the data are put back where the tag says so.
  dec.finish(getHash ? &tag : nullptr, nullptr);
  out.flush();
  file.commit();
  return tag;
}

std::string VellCrypto::ComputeCurrentHash(const std::string& filename) {
  return md5HexOfFile(filename);
}

// ---- the cipher of an application ----

VellDataSafe::VellDataSafe(std::string appname, std::optional<Secret> secret)
    : appname_(std::move(appname)) {
  if (!secret) {
    printItems({"Getting Secrets:", appname_});
    secret = GetSecrets(appname_);
  }
  if (secret) crypto_.emplace(std::move(*secret));
}

const VellCrypto& VellDataSafe::crypto() const {
  if (!crypto_)
    throw VellError(fmt::format("There is no database key for {}: its key file cannot be read",
                                appname_));
  return *crypto_;
}

std::string VellDataSafe::Encrypt(const std::string& decoded_fname, const std::string& encoded_fname,
                                  const std::optional<AccessKind>& share) const {
  return crypto().EncryptWithHash(decoded_fname, encoded_fname, share);
}

std::optional<std::string> VellDataSafe::EncryptChecked(const std::string& decoded_fname,
                                                        const std::string& encoded_fname,
                                                        PlainBytesCheck& check,
                                                        const std::optional<AccessKind>& share) const {
  return crypto().EncryptChecked(decoded_fname, encoded_fname, check, share);
}

std::optional<std::string> VellDataSafe::EncryptChecked(const std::string& decoded_fname,
                                                        const std::string& encoded_fname,
                                                        PlainBytesCheck& check, SealedText& kept,
                                                        const std::optional<AccessKind>& share) const {
  return crypto().EncryptChecked(decoded_fname, encoded_fname, check, kept, share);
}

void VellDataSafe::DecryptAndVerify(const std::string& decrypt_from,
                                    const std::string& decrypt_to) const {
  crypto().DecryptAndVerifyEmbeddedHash(decrypt_from, decrypt_to);
}

std::string VellDataSafe::DecryptAndVerify(const std::string& decrypt_from,
                                           const std::string& decrypt_to, SealedText& kept,
                                           const std::function<void(std::string_view)>& written) const {
  kept.clear();  // also when there is no key
  return crypto().DecryptAndVerifyEmbeddedHash(decrypt_from, decrypt_to, kept, written);
}

std::string VellDataSafe::Verify(const std::string& encrypted,
                                 const std::function<void(std::string_view)>& copy) const {
  return crypto().VerifyEmbeddedHash(encrypted, copy);
}

}  // namespace vellkit

/*
 * Turns plain bytes into Base64 lines behind a 32-character MD5 tag, and back. Encryption cuts the
 * input after each newline, pads the piece with "{" and runs it through AES-256; decryption
 * reverses this, strips the padding and uses the tag to settle how many "{" at the very end were
 * data. The 32-byte key joins an application part, shared by the whole process under a mutex, with
 * the last line of a key file. A replaced application part counts only for keys built after it was
 * set.
 */
#include "toolkit/util/VellCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <algorithm>
#include <utility>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Base64.h"
#include "toolkit/util/DataFolders.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

constexpr std::size_t kTagLength = 32;
constexpr std::size_t kPieceUnit = 32;  // pieces are padded to multiples of 32 bytes
constexpr std::size_t kCipherBlock = 16;
constexpr std::size_t kKeyLength = 32;
// The two parts must add up to kKeyLength: 18 + 14 = 32. Being a multiple of 3, 18 bytes also fill
// exactly 24 Base64 characters without "=".
constexpr std::size_t kFixedPartLength = 18;
constexpr std::size_t kInstallPartLength = 14;
constexpr char kPad = '{';

// Our own default of the fixed application part; a setting replaces it.
constexpr const char* kDefaultApplicationPart = "pswfD9OXhb41HxC/1Kqg/xV7";

// Guards applicationPart(); hold it for as long as the returned reference is in use.
std::mutex& keyPartMutex() {
  static std::mutex m;
  return m;
}
std::string& applicationPart() {
  static std::string part = kDefaultApplicationPart;
  return part;
}

void cleanse(std::string& s) {
  // The wipe has to come before clear(), because it covers size() bytes and would find none
  // afterwards. OPENSSL_cleanse is used since a plain memset on dying memory may be optimised
  // away.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

/// A string cleared when the scope ends, for key-file text and decoded key parts.
struct Scrubbed {
  std::string s;
  ~Scrubbed() { cleanse(s); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL reads 32 bytes from the key pointer without being told a length, so the key must have
// that size; the VellCrypto constructor enforces it. ECB carries no state from one block to the
// next, which lets one context serve a whole run of pieces without being reset.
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

/// Runs whole blocks through the cipher, appending the result to `out`.
void cipherAppend(EVP_CIPHER_CTX* ctx, std::string& out, const char* in, std::size_t n) {
  // Output goes after what `out` already holds. `n` must be a multiple of 16, or the cipher keeps
  // the rest back and the count differs.
  std::size_t at = out.size();
  out.resize(at + n);
  int len = 0;
  if (EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data() + at), &len,
                       reinterpret_cast<const unsigned char*>(in), static_cast<int>(n)) != 1 ||
      static_cast<std::size_t>(len) != n)
    throw VellError("AES-256 failed");
}

bool isHexTag(std::string_view t) {
  if (t.size() != kTagLength) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

/// Encrypted lines of a plain text, each piece padded with "{" to a multiple of 32.
void encryptLines(std::string& out, std::string_view plain, std::string_view key) {
  CipherCtx ctx = newCipher(key, true);
  std::string padded, enc;
  const char* p = plain.data();
  const char* end = p + plain.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    // The newline belongs to its piece and is encrypted with it, so line ends survive the round
    // trip. A last line without one runs to the end, and an empty input gives no pieces.
    const char* stop = nl ? static_cast<const char*>(nl) + 1 : end;
    std::size_t n = static_cast<std::size_t>(stop - p);
    // At least one "{" is added: 5 bytes become 32, and 32 bytes become 64. matchTag relies on
    // this range of 1 to 32 padding bytes.
    std::size_t total = kPieceUnit * (n / kPieceUnit + 1);
    padded.assign(p, n);
    padded.append(total - n, kPad);
    enc.clear();
    cipherAppend(ctx.get(), enc, padded.data(), padded.size());
    base64EncodeAppend(out, enc);
    out += '\n';
    p = stop;
  }
}

/// Plain bytes of the encrypted lines, each piece stripped of its trailing "{".
/// Remembers where the last piece starts and how long it was before stripping.
struct Decrypted {
  std::string plain;
  std::size_t lastStart = 0;
  std::size_t lastPadded = 0;  // 0: no pieces
};

// `firstOffset` is the position of `lines` within the file and serves only the byte position in
// error messages.
Decrypted decryptLines(std::string_view lines, std::string_view key, std::size_t firstOffset) {
  CipherCtx ctx = newCipher(key, false);
  Decrypted d;
  d.plain.reserve(lines.size() / 4 * 3);
  std::string dec;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < lines.size()) {
    std::size_t nl = lines.find('\n', pos);
    std::size_t stop = nl == std::string_view::npos ? lines.size() : nl;
    ++lineNo;
    std::string_view line = lines.substr(pos, stop - pos);
    dec.clear();
    try {
      base64DecodeAppend(dec, line);
    } catch (const FormatError& e) {
      throw FormatError(fmt::format("Line {} (at byte {}) of the encrypted file: {}", lineNo,
                                    firstOffset + pos, e.what()));
    }
    // Checked before the cipher runs, because a partial block would stay inside the context and
    // spill into the next line.
    if (dec.size() % kCipherBlock != 0)
      throw FormatError(fmt::format(
          "Line {} of the encrypted file is not a whole number of cipher blocks", lineNo));
    // Noted before the piece is appended and stripped; overwritten on each round, so the values
    // left at the end describe the last piece.
    d.lastStart = d.plain.size();
    d.lastPadded = dec.size();
    cipherAppend(ctx.get(), d.plain, dec.data(), dec.size());
    while (d.plain.size() > d.lastStart && d.plain.back() == kPad) d.plain.pop_back();
    pos = stop + 1;
  }
  return d;
}

/// Whether the plain bytes match the tag. A last piece whose own bytes ended in "{"
/// lost them with the padding; its length before padding lay between P-32 and P-1
/// (P the padded length), so each of those lengths is tried by putting "{" back,
/// and the first one that matches the tag is kept.
bool matchTag(Decrypted& d, std::string_view tag) {
  // Covers the usual case, in which everything stripped was padding.
  if (md5HexOfText(d.plain) == tag) return true;
  if (d.lastPadded == 0) return false;
  std::size_t kept = d.plain.size() - d.lastStart;
  // Stripping stops at the first byte that is not "{", so a piece still ending in a newline lost
  // nothing but padding.
  if (kept > 0 && d.plain.back() == '\n') return false;  // a whole line: nothing was its own
  if (d.lastPadded < kPieceUnit) return false;
  // The bytes before the last piece are hashed once; each try copies that state and adds only the
  // last piece.
  Md5Stream head;
  head.update(std::string_view(d.plain).substr(0, d.lastStart));
  // A padded length of 64 with 30 bytes kept gives max(31, 32) = 32, so lengths 32 to 63 are
  // tried. For "abc{" the padded length is 32 and 3 bytes are kept; the first try, length 4, puts
  // one "{" back.
  std::size_t from = std::max(kept + 1, d.lastPadded - kPieceUnit);
  std::string braces(d.lastPadded, kPad);
  for (std::size_t n = from; n < d.lastPadded; ++n) {
    Md5Stream md(head);
    md.update(std::string_view(d.plain).substr(d.lastStart, kept));
    md.update(std::string_view(braces).substr(0, n - kept));
    if (md.hexDigest() == tag) {
      d.plain.append(n - kept, kPad);
      return true;
    }
  }
  return false;
}

/// Writes a file fresh and whole; keeps the mode of a file it replaces.
void replaceFile(const std::string& target, std::string_view bytes) {
  struct stat st{};
  // The mask drops the file type bits and keeps the permissions. A new file is readable and
  // writable by its owner only.
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
  writeFileAtomic(target, bytes, mode);
}

// The result is a view into the argument, so the encrypted text must outlive it.
std::string_view tagOf(std::string_view encrypted) {
  if (encrypted.size() < kTagLength || !isHexTag(encrypted.substr(0, kTagLength)))
    throw NoHashError();
  return encrypted.substr(0, kTagLength);
}

}  // namespace

// ---- secret bytes ----

SecretBytes::~SecretBytes() { cleanse(bytes_); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  cleanse(other.bytes_);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Without this test a self-assignment would wipe the key it is meant to keep.
  if (this != &other) {
    cleanse(bytes_);
    bytes_ = std::move(other.bytes_);
    cleanse(other.bytes_);
  }
  return *this;
}

// ---- key material ----

std::string CreateSecret(std::size_t size) {
  std::string out(size, '\0');
  // RAND_bytes takes an int count, so larger sizes are refused before the cast. A size of 0 gives
  // an empty string without drawing anything.
  if (size > static_cast<std::size_t>(INT_MAX) ||
      (size > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size)) != 1))
    throw VellError("The random source of the system failed");
  return out;
}

// Appends 3 to 8 random Base64 lines to `fh` and returns the last, the only one GetSecretsAt uses.
std::string SaveSecret(std::string& fh, std::size_t size) {
  // A count from 3 to 8, uniform: bytes of 252 and above are drawn again.
  int lines = 0;
  while (lines == 0) {
    unsigned char b = static_cast<unsigned char>(CreateSecret(1)[0]);
    // 252 is 42 times 6, so the six remainders are equally likely; 251 gives 3 + 5 = 8 lines.
    if (b < 252) lines = 3 + b % 6;
  }
  std::string last;
  for (int i = 0; i < lines; ++i) {
    Scrubbed raw{CreateSecret(size)};
    cleanse(last);
    last = base64Encode(raw.s);
    fh += last;
    // No newline follows the last line, so the text ends with the key part itself.
    if (i + 1 < lines) fh += '\n';
  }
  return last;
}

// Existing content is kept and new lines go after it. Since the last line decides the key, calling
// this on a file already in use changes the key, and data encrypted under the former one no longer
// decrypts with it.
std::string SaveFirstSecretAt(const std::string& keyFile) {
  Scrubbed content;
  // A key file that is there but cannot be read is an error, never a fresh start.
  if (::access(keyFile.c_str(), F_OK) == 0) content.s = readFileBytes(keyFile);
  // Separates the new lines from an old last line that has no newline; in a new file it leaves an
  // empty first line.
  content.s += '\n';
  std::string last = SaveSecret(content.s, kInstallPartLength);
  writeFileAtomic(keyFile, content.s, 0640);
  return last;
}

std::string SaveFirstSecret(std::string_view appname) {
  return SaveFirstSecretAt(getDataIndex(appname));
}

// An unreadable file gives nullopt, while a readable one with a bad last line throws FormatError,
// so callers can tell a missing key from a damaged one.
std::optional<SecretBytes> GetSecretsAt(const std::string& keyFile) {
  Scrubbed content;
  try {
    content.s = readFileBytes(keyFile);
  } catch (const FileError&) {
    return std::nullopt;
  }
  // The last line that holds anything; a stray line end after it (an edited file)
  // or a carriage return does not change the key.
  std::string_view text = content.s;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::size_t nl = text.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  Scrubbed install;
  bool ok = true;
  try {
    install.s = base64Decode(line);
  } catch (const FormatError&) {
    ok = false;
  }
  if (!ok || install.s.size() != kInstallPartLength)
    throw FormatError(fmt::format(
        "The key file {} is damaged: its last line is not a key part", keyFile));

  Scrubbed key;
  {
    // The lock covers only the read of the shared part.
    std::lock_guard<std::mutex> lock(keyPartMutex());
    key.s = base64Decode(applicationPart());
  }
  // The order is part of the key: application part first, then the key file's part. Swapping them
  // would make existing data undecryptable.
  key.s += install.s;
  return SecretBytes(std::move(key.s));
}

std::optional<SecretBytes> GetSecrets(std::string_view appname) {
  return GetSecretsAt(getDataIndex(appname));
}

// The new value is fully checked before the lock is taken, so a rejected one leaves the current
// part in force.
void setApplicationKeyPart(std::string_view base64) {
  Scrubbed decoded;
  bool ok = base64.size() == 24;
  if (ok) {
    try {
      decoded.s = base64Decode(base64);
    } catch (const FormatError&) {
      ok = false;
    }
  }
  if (!ok || decoded.s.size() != kFixedPartLength)
    throw FormatError("The application part of the database key must be 24 Base64 characters "
                      "holding 18 bytes");
  std::lock_guard<std::mutex> lock(keyPartMutex());
  // The old text is wiped first, since assignment alone may leave its bytes in memory.
  cleanse(applicationPart());
  applicationPart() = std::string(base64);
}

void resetApplicationKeyPart() {
  std::lock_guard<std::mutex> lock(keyPartMutex());
  cleanse(applicationPart());
  applicationPart() = kDefaultApplicationPart;
}

// ---- the cipher ----

VellCrypto::VellCrypto(SecretBytes key) : key_(std::move(key)) {
  if (key_.size() != kKeyLength)
    throw VellError(fmt::format("The database key must be {} bytes", kKeyLength));
}

std::string VellCrypto::encryptBytes(std::string_view plain) const {
  // The tag is taken from the plain bytes, and the first encrypted line follows it directly,
  // without a newline.
  std::string out = md5HexOfText(plain);
  out.reserve(kTagLength + plain.size() / 3 * 4 + plain.size() / 8 + 64);
  encryptLines(out, plain, key_.view());
  return out;
}

std::string VellCrypto::decryptAndVerifyBytes(std::string_view encrypted) const {
  std::string_view tag = tagOf(encrypted);
  Decrypted d = decryptLines(encrypted.substr(kTagLength), key_.view(), kTagLength);
  bool ok = matchTag(d, tag);
  // The hash is printed before the check, so a mismatch shows it too.
  print("DB Got Hash:");
  print(md5HexOfText(d.plain));
  if (!ok) throw HashError();
  // The move is needed: a returned member, unlike a local variable, would be copied.
  return std::move(d.plain);
}

void VellCrypto::EncryptWithHash(const std::string& input_fname,
                                 const std::string& output_fname) const {
  replaceFile(output_fname, encryptBytes(readFileBytes(input_fname)));
}

void VellCrypto::DecryptAndVerifyEmbeddedHash(const std::string& input_fname,
                                              const std::string& output_fname) const {
  // Verification finishes before the output is opened for writing, so a mismatch throws and leaves
  // an existing output file untouched.
  std::string plain = decryptAndVerifyBytes(readFileBytes(input_fname));
  writeFileAtomic(output_fname, plain, 0600);
}

void VellCrypto::EncryptFile(const std::string& filepath_from, const std::string& filepath_to,
                             const std::optional<std::string>& good_hash) const {
  std::string plain = readFileBytes(filepath_from);
  // `good_hash` goes in front as given, without being compared with the content. Without it the
  // file has no tag and must be read with getHash false.
  std::string out = good_hash.value_or(std::string());
  encryptLines(out, plain, key_.view());
  replaceFile(filepath_to, out);
}

// Returns the stored tag for the caller to compare; a mismatch neither throws nor stops the write.
// Without getHash the text is decoded from byte 0, the result is empty, and "{" that ended the
// data stays stripped.
std::string VellCrypto::DecryptFile(const std::string& filepath_from,
                                    const std::string& filepath_to, bool getHash) const {
  std::string encrypted = readFileBytes(filepath_from);
  std::string tag;
  std::size_t offset = 0;
  if (getHash) {
    tag = std::string(tagOf(encrypted));
    offset = kTagLength;
  }
  Decrypted d = decryptLines(std::string_view(encrypted).substr(offset), key_.view(), offset);
  if (getHash) matchTag(d, tag);  // puts back "{" that belonged to the data, when the tag says so
  writeFileAtomic(filepath_to, d.plain, 0600);
  return tag;
}

std::string VellCrypto::ComputeCurrentHash(const std::string& filename) {
  return md5HexOfFile(filename);
}

// ---- the cipher of an application ----

VellDataSafe::VellDataSafe(std::string appname, std::optional<SecretBytes> secret)
    : appname_(std::move(appname)) {
  // A secret passed in bypasses the key file. If that file cannot be read, the object is still
  // built without a cipher and crypto() throws on first use; a damaged file throws right here.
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

void VellDataSafe::Encrypt(const std::string& decoded_fname,
                           const std::string& encoded_fname) const {
  crypto().EncryptWithHash(decoded_fname, encoded_fname);
}

void VellDataSafe::DecryptAndVerify(const std::string& decrypt_from,
                                    const std::string& decrypt_to) const {
  crypto().DecryptAndVerifyEmbeddedHash(decrypt_from, decrypt_to);
}

}  // namespace vellkit

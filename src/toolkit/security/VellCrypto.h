#pragma once
// The store's file cipher and its key.
//
// Encrypted file layout (the database file and any file encrypted here): the
// 32-character lower-case MD5 hex digest of the whole plain file, then for each
// piece of the plain file (a run of bytes ending just after a line feed; the last
// piece is whatever follows the last line feed) the Base64 text of the encrypted
// piece and one line feed. A piece is padded with "{" to the next multiple of 32
// bytes (1 to 32 pad bytes) and encrypted with AES-256 in ECB mode. This layout is
// the store's file format: files written by other builds must read back, so it
// stays exactly so.
//
// The 32-byte key is the fixed application part (18 bytes, a setting held as 24
// Base64 characters) followed by the install part (14 bytes, the Base64 decoding of
// the last line of the key file "dbindex.dat"). It is built anew for each use,
// never printed, and its buffers are cleared when they are released.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AccessRights.h"
#include "platform/Secret.h"
#include "toolkit/util/Errors.h"

namespace vellkit {

/// The encrypted file has no digest in front ("No Hash").
class NoHashError : public FormatError {
 public:
  NoHashError() : FormatError("This File Does Not Appear to be a verified file") {}
  static constexpr const char* kind = "No Hash";
};

/// The decrypted bytes do not match the digest in front ("HashError").
class HashError : public FormatError {
 public:
  HashError() : FormatError("Hashes Do Not Match") {}
  static constexpr const char* kind = "HashError";
};

/// `size` bytes from the operating system's random source; throws VellError when it fails.
std::string CreateSecret(std::size_t size);

/// Appends 3 to 8 lines (the count drawn at random), each the Base64 text of `size`
/// random bytes, joined by line feeds with none after the last, to `fh`; returns
/// the last line.
std::string SaveSecret(std::string& fh, std::size_t size = 14);

/// First-use set-up of the key file of an application (getDataIndex): appends a
/// line feed and then SaveSecret of 14 bytes, creating the file when absent. The
/// file is replaced atomically, so a crash leaves the old lines or the new ones.
/// Returns the new last line.
std::string SaveFirstSecret(std::string_view appname);
/// The same for a key file given by its path.
std::string SaveFirstSecretAt(const std::string& keyFile);

/// The largest key file read: each first-use set-up adds at most 8 lines of 21
/// bytes, so a file this large was not written by the program.
inline constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

/// The 32-byte key of an application, or nothing when its key file cannot be
/// opened (which the start-up takes as first use). A key file whose last line is
/// not the Base64 text of 14 bytes throws FormatError: it is damaged, not absent.
/// A key file that is a symbolic link, not a regular file or larger than
/// kMaxKeyFileBytes is never waited on nor read whole: RefusedFileError.
std::optional<Secret> GetSecrets(std::string_view appname);
/// The same for a key file given by its path.
std::optional<Secret> GetSecretsAt(const std::string& keyFile);

/// The keys under which this installation tags what it makes for `purpose` (a
/// text naming the kind of file), so that it can tell its own files from files
/// made elsewhere: one for each key part of the key file (each line that is the
/// Base64 text of 14 bytes), in the file's order, oldest first. Each is derived
/// from the database key that part builds (HMAC-SHA-256 of the purpose under
/// it), never that key itself. Empty when the key file cannot be opened;
/// RefusedFileError as GetSecrets.
std::vector<Secret> InstallationTagKeysAt(const std::string& keyFile, std::string_view purpose);

/// Sets the fixed application part of the key (24 Base64 characters decoding to 18
/// bytes); throws FormatError for anything else. Every build that is to read files
/// written by another must use the same value.
void setApplicationKeyPart(const Secret& base64);
/// Restores the built-in default of the fixed application part.
void resetApplicationKeyPart();

/// Checks the plain bytes of a file as the cipher reads them, so that what is
/// sealed is exactly what was checked.
class PlainBytesCheck {
 public:
  virtual ~PlainBytesCheck() = default;
  /// The next bytes of the file, in order from its start.
  virtual void feed(std::string_view bytes) = 0;
  /// Whether the bytes fed, all of them and no more, are the expected ones.
  virtual bool passed() = 0;
  /// Whether bytes [from, to) of the file, should passed() come out true, are
  /// the very bytes of the file's last seal (which the check's owner marked), so
  /// that encrypted text kept from that seal may stand for them. A check that
  /// knows of no seal says no.
  virtual bool unchangedSinceSeal(std::uint64_t from, std::uint64_t to) {
    (void)from;
    (void)to;
    return false;
  }
};

/// What a seal keeps of the encrypted file it wrote, so that the next checked
/// encryption of the same plain file encrypts again only the pieces whose plain
/// bytes changed: AES-ECB encrypts every piece on its own, so an unchanged piece
/// at an unchanged place has the same line. The file's text is cut into segments
/// by the plain bytes where their pieces begin, and for each segment only where
/// its text lies in that file and the SHA-256 digest of that text are kept, with
/// the file's identity (path, device, inode, size and modification time). The
/// next seal reads a segment's text back from that file (still in place: the new
/// file takes its place only at the end) and takes it over only when the check
/// confirms every plain byte its pieces depend on unchanged, under the key it was
/// made with, from the very file written, and with the digest it had; anything
/// else is encrypted again. A seal that fails in any way leaves it empty. A
/// verified decryption can fill it too, from the lines it decrypted.
class SealedText {
 public:
  SealedText();
  ~SealedText();
  SealedText(const SealedText&) = delete;
  SealedText& operator=(const SealedText&) = delete;

  /// Forgets the text: the next seal encrypts every piece.
  void clear();
  bool empty() const;
  /// The memory it holds, in bytes.
  std::size_t heldBytes() const;
  /// How many segments the seal that filled it took over from the file before.
  std::size_t segmentsTakenOver() const;

  struct State;

 private:
  friend class VellCrypto;
  std::unique_ptr<State> state_;
};

/// The file cipher under one 32-byte key.
class VellCrypto {
 public:
  /// Throws VellError unless the key is 32 bytes.
  explicit VellCrypto(Secret key);

  /// Writes the encrypted form of the input file, digest first, in one pass over
  /// the input. The output replaces its target atomically; with `share` it gets the
  /// shared group and that kind's mode before it takes the target's place. Returns
  /// the digest of the plain bytes that were encrypted.
  std::string EncryptWithHash(const std::string& input_fname, const std::string& output_fname,
                              const std::optional<AccessKind>& share = std::nullopt) const;
  /// EncryptWithHash that seals only checked bytes: the input is read once, each
  /// chunk goes to `check` and to the cipher, and the output takes the target's
  /// place only when the check passes at the end. Returns the digest of the plain
  /// bytes, or nothing (the output discarded, the target as it was) when the
  /// check failed.
  std::optional<std::string> EncryptChecked(const std::string& input_fname,
                                            const std::string& output_fname, PlainBytesCheck& check,
                                            const std::optional<AccessKind>& share = std::nullopt) const;
  /// EncryptChecked that takes over the text of the file that `kept` tells of,
  /// read back from it, wherever `check` confirms the bytes unchanged and the
  /// file still holds that text, and keeps in `kept` where the new file's text
  /// lies once it is sealed. The file written is byte for byte the
  /// one EncryptChecked writes.
  std::optional<std::string> EncryptChecked(const std::string& input_fname,
                                            const std::string& output_fname, PlainBytesCheck& check,
                                            SealedText& kept,
                                            const std::optional<AccessKind>& share = std::nullopt) const;
  /// Writes the plain form of an encrypted file after checking it against its digest.
  /// Throws NoHashError, HashError, FormatError (a line that is not Base64 or not a
  /// whole number of blocks) or FileError; nothing is written then. The output is
  /// created fresh.
  void DecryptAndVerifyEmbeddedHash(const std::string& input_fname,
                                    const std::string& output_fname) const;
  /// DecryptAndVerifyEmbeddedHash that also keeps in `kept` where the lines lie
  /// that are exactly what the encoder writes for the plain bytes written, so
  /// that a checked encryption of those bytes (the first seal after an open)
  /// takes them over as if it had sealed them itself; where the file's lines are
  /// laid out otherwise, it encrypts again. With `written`, every byte written
  /// to the output goes to it as well, in order, as it is written. Returns the
  /// digest that verified; after any failure `kept` is empty, and what `written`
  /// was given is to be dropped.
  std::string DecryptAndVerifyEmbeddedHash(const std::string& input_fname,
                                           const std::string& output_fname, SealedText& kept,
                                           const std::function<void(std::string_view)>& written = {}) const;
  /// Checks an encrypted file against its digest in one read that keeps no plain
  /// form: each chunk is decrypted and digested as it is read, and handed
  /// unchanged to `copy` as well (a copy of the file written in the same pass).
  /// Returns the digest that verified. Throws NoHashError, HashError, FormatError
  /// or FileError; `copy` may have been given part of the file or all of it then,
  /// so what it made is to be dropped.
  std::string VerifyEmbeddedHash(const std::string& input_fname,
                                 const std::function<void(std::string_view)>& copy) const;
  /// Writes `good_hash` (when given) and then the encrypted lines of the input.
  void EncryptFile(const std::string& filepath_from, const std::string& filepath_to,
                   const std::optional<std::string>& good_hash) const;
  /// Decrypts without verifying. With `getHash` the first 32 bytes are read as the
  /// digest and returned (NoHashError when they are not one); without it the whole
  /// file is lines and the result is empty.
  std::string DecryptFile(const std::string& filepath_from, const std::string& filepath_to,
                          bool getHash) const;
  /// MD5 hex digest of a file's bytes.
  static std::string ComputeCurrentHash(const std::string& filename);

 private:
  Secret key_;
};

/// The file cipher under the key of a named application.
class VellDataSafe {
 public:
  /// Uses `secret` when given, else builds the key with GetSecrets(appname). Without
  /// a key, Encrypt and DecryptAndVerify throw VellError.
  explicit VellDataSafe(std::string appname, std::optional<Secret> secret = std::nullopt);

  /// EncryptWithHash under the application's key; returns the plain file's digest.
  std::string Encrypt(const std::string& decoded_fname, const std::string& encoded_fname,
                      const std::optional<AccessKind>& share = std::nullopt) const;
  /// EncryptChecked under the application's key.
  std::optional<std::string> EncryptChecked(const std::string& decoded_fname,
                                            const std::string& encoded_fname, PlainBytesCheck& check,
                                            const std::optional<AccessKind>& share = std::nullopt) const;
  /// EncryptChecked with the text kept from the last seal, under the application's key.
  std::optional<std::string> EncryptChecked(const std::string& decoded_fname,
                                            const std::string& encoded_fname, PlainBytesCheck& check,
                                            SealedText& kept,
                                            const std::optional<AccessKind>& share = std::nullopt) const;
  /// DecryptAndVerifyEmbeddedHash under the application's key.
  void DecryptAndVerify(const std::string& decrypt_from, const std::string& decrypt_to) const;
  /// DecryptAndVerifyEmbeddedHash keeping where its lines lie, under the application's key.
  std::string DecryptAndVerify(const std::string& decrypt_from, const std::string& decrypt_to,
                               SealedText& kept,
                               const std::function<void(std::string_view)>& written = {}) const;

  /// VerifyEmbeddedHash under the application's key.
  std::string Verify(const std::string& encrypted,
                     const std::function<void(std::string_view)>& copy) const;

  bool hasKey() const { return crypto_.has_value(); }

 private:
  const VellCrypto& crypto() const;
  std::string appname_;
  std::optional<VellCrypto> crypto_;
};

}  // namespace vellkit

#pragma once
// The record store with its file encrypted at rest. The encrypted file is
// decrypted into a plain working copy in the run's private folder (mode 0600), the
// connection works on the copy, and a commit encrypts the whole copy back, as
// does a normal close, when the store wrote the copy since the last seal (or the
// encrypted file is not the one it last wrote or verified). Every
// normal close rewrites the backup, the MIME Base64 text of the encrypted file,
// streamed from that file and never held whole; a file not read back since a
// seal wrote it is decrypted and digested in that same read, and the backup is
// replaced only when it verifies. Every rewrite of the encrypted file and of its
// backup is atomic, so a crash leaves the old state or the new one, both
// verifiable.
//
// The store's own connection writes the copy through a file layer that keeps a
// ledger of what the copy must hold (PageLedger): the verified bytes of the open,
// with every write of the store since. Each commit and each normal close reads the
// copy once, and every chunk read goes both to that check and to the cipher; the
// encrypted file is replaced only when the check over those same bytes passed, so
// a change made by anyone else is never sealed, whenever it was made (tampering).
// SQLite runs with a rollback journal and without cache spill, so pages of an open
// transaction reach the copy only at commit.
//
// A seal encrypts again only what changed: the store keeps where the encrypted
// text of its last seal lies in the encrypted file, with its digests
// (SealedText), and takes that text over, read back from the file, for the
// pieces of the copy in units that the ledger says the store has not touched
// since, which the same check confirms byte for byte; text the file no longer
// holds as written is encrypted again. Every byte is still read, checked and
// digested at each seal, and the whole encrypted file is still written and
// replaced atomically; what is kept is dropped at every close, failed open and
// failed seal, and every open (and so every restore) takes it anew from the
// lines that the open decrypted, so that the first seal after an open costs
// what a later one does.
//
// One store per data folder: the store holds an exclusive lock on a lock file
// beside the encrypted file for as long as it is open.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/model/DBGeneric.h"
#include "toolkit/model/PageLedger.h"
#include "toolkit/util/Errors.h"

namespace vellkit {

/// The accounts of the store by role: plain users and administrators.
struct UserRoleLists {
  std::vector<std::string> users;
  std::vector<std::string> admins;
};

/// The encrypted file did not decrypt or verify; "db_corrupt" has been published.
class DatabaseCorruptError : public VellError {
 public:
  using VellError::VellError;
};

/// Another program holds the record store of this data folder; the text names the
/// store and its holder.
class StoreInUseError : public VellError {
 public:
  using VellError::VellError;
};

class DBGenericSecure : public DBGeneric {
 public:
  /// `filename` is the path of the encrypted file; `appname` names the key file.
  /// Nothing is opened until open() (or the factory below).
  DBGenericSecure(std::string filename, bool createNew = true,
                  std::string sql_fname = "orvath.sql", std::string appname = "Orvath4Part11");
  ~DBGenericSecure() override;

  /// Takes the store's lock, decrypts and verifies the encrypted file into a new
  /// working copy (a new store is encrypted at once), opens SQLite on it and
  /// removes the working copies that earlier runs left in the private folder.
  /// Throws StoreInUseError when another program holds the store, and
  /// DatabaseCorruptError (after publishing "db_corrupt") when the encrypted file
  /// does not decrypt or verify.
  void open() override;

  /// Commits the transaction into the working copy, then encrypts the copy back
  /// in one pass that also checks it: a copy that holds anything the store did
  /// not write publishes "db_tamper" and leaves the encrypted file as it was (the
  /// application then restores the store). A failed encryption throws FileError
  /// and leaves the previous encrypted file whole; the next commit or close
  /// encrypts the copy again. When the store wrote nothing since the last seal
  /// and the encrypted file is still the one it wrote or verified, the copy is
  /// only checked, and nothing is encrypted or written.
  void commit() override;
  /// commit() run on a worker while the calling thread lets the window's events
  /// run (runAside), its seal calling `progress` on the calling thread as it
  /// reads the copy; a throw from it stops the seal (the commit itself runs to
  /// its end), leaving the encrypted file as it was and the commit in the copy
  /// (sealed by the next commit or close, or dropped by returnToSeal).
  void commitReporting(const SealProgress& progress) override;
  bool unsealedChanges() const override;
  /// Restore(): the working copy goes, and the store is what the encrypted file holds.
  void returnToSeal() override { Restore(); }

  /// Normal close: encrypt the working copy with the check of a commit when the
  /// store wrote it since the last seal or the encrypted file is not the one it
  /// last wrote (else only check the copy, leaving the encrypted file
  /// untouched), write the backup from the encrypted file in one
  /// streamed read that also verifies a file not read back since it was written,
  /// close the connection and delete the working copy. A copy that fails the
  /// check publishes "db_tamper" and the close ends as a hard one: nothing of
  /// that copy is sealed, and the backup is left as it was.
  void close() override { close(false); }
  /// With `hard_close` the encrypted file and the backup are left as they are.
  void close(bool hard_close);

  /// Reopens the store from the encrypted file, discarding the working copy and
  /// its uncommitted changes. Throws DatabaseCorruptError as open() does.
  void Restore();

  /// Whether the working copy holds exactly what the store put there (the
  /// verified bytes of the open and the store's own writes since).
  bool VerifyNoChanges();

  /// Whether the users table gives that exact name a non-zero access level.
  bool IsAdmin(const std::string& username);
  /// The access level of that exact name (account names are case-sensitive); 0
  /// for a name that is not there or on any failure.
  std::int64_t UserLevel(const std::string& username);
  /// The names whose access level is 1.
  std::vector<std::string> GetAdminUsers();
  /// Replaces the users table: administrators first, then users (a name in both
  /// lists ends as a user), then commits. A failed delete is raised.
  void ManageUsers(const UserRoleLists& usersDict);

  /// What the status of a file tells of it: which file it is and when it was
  /// last written or changed.
  struct FileStamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
    bool operator==(const FileStamp&) const = default;
  };

  /// The memory held by what the store keeps of its last seal, in bytes.
  std::size_t sealedTextBytes() const { return sealed_.heldBytes(); }

  /// Path of the encrypted file.
  std::string o_filename;
  /// Application name whose key is used.
  std::string appname;
  /// The encrypted file did not exist at open.
  bool is_new = false;
  /// The text and its digest from which the working copy's name was made.
  std::string hash_name;
  std::string hashFname;

  /// Closes every store open in this process normally (the end of the session);
  /// returns how many closed. A store whose normal close fails is closed hard.
  static int closeAllOpen();
  /// Makes SIGTERM and SIGHUP close every open store normally, remove the run's
  /// temporary folder and end the process with status 0. The signal only wakes
  /// the event loop: the close runs on the GUI thread between two events (a
  /// commit in progress finishes first), so call this once the GUI hooks are in
  /// place (before them, and in a program without an event loop, the close runs
  /// on the signal's watcher thread).
  static void closeOnSessionEnd();

  /// The lock file of the store of an encrypted file.
  static std::string lockFileOf(const std::string& encryptedFile);
  /// The leftover note beside the encrypted file.
  static std::string certFileOf(const std::string& encryptedFile);
  /// The backup beside the encrypted file.
  static std::string backupFileOf(const std::string& encryptedFile);

 protected:
  void configureConnection(SQLite::Database& conn) override;
  std::string connectionVfs() const override;

 private:
  void lock();
  void unlock();
  void openWorkingCopy();
  void chooseWorkingCopy();
  enum class Committed { Sealed, Unchanged, Tampered };
  /// The commit and its seal, publishing nothing (it may run on a worker):
  /// Tampered when the copy failed the check.
  Committed commitAndSeal(const SealProgress& progress);
  /// Whether the encrypted file holds the copy as it is: the store wrote nothing
  /// since the last seal, and the file is still the one it wrote or verified.
  bool sealHoldsCopy() const;
  /// Encrypts the working copy into the encrypted file in one checked pass;
  /// returns the digest of the sealed bytes, or nothing when the copy failed the
  /// check (the encrypted file is then as it was).
  std::optional<std::string> sealCopy(const SealProgress& progress = {});
  /// Whether the working copy, read whole, holds what the store put there; throws
  /// FileError when it cannot be read.
  bool copyUnchanged() const;
  /// Replaces the backup with the MIME Base64 text of the encrypted file, written
  /// as it is read; a file not verified since it was written is decrypted and
  /// checked in that read, also against the digest of the last seal, and the
  /// backup is replaced only when it verifies. Throws FileError.
  void writeBackup();
  /// Logs and publishes "db_tamper".
  void tampered();
  void removeWorkingCopy();
  void cleanLeftovers();
  [[noreturn]] void corrupt(const std::string& why);

  int lockFd_ = -1;
  /// What the working copy must hold.
  PageLedger ledger_;
  /// Where the encrypted text of the last seal of this working copy (or of the
  /// encrypted file it was decrypted from) lies in that file.
  SealedText sealed_;
  /// The encrypted file as the store last wrote it (a seal) or verified it (the
  /// open); none when it knows of no such file.
  std::optional<FileStamp> written_;
  /// That file read back whole and verified, and no seal has written it since.
  bool verified_ = false;
  /// The digest of the plain bytes that the encrypted file holds as the store
  /// last sealed or verified it.
  std::string sealedDigest_;
};

/// What opening a secure store gave.
enum class SecureOpenStatus { Opened, Corrupt, InUse };

template <class Store>
struct SecureOpenResult {
  std::unique_ptr<Store> store;  // set only when Opened
  SecureOpenStatus status = SecureOpenStatus::Opened;
  std::string message;
};

/// Builds a store and opens it, reporting the outcome instead of throwing for a
/// corrupt file or a store in use. Other errors (a missing schema, an unwritable
/// folder) are thrown.
template <class Store = DBGenericSecure, class... Args>
SecureOpenResult<Store> openSecureStore(Args&&... args) {
  SecureOpenResult<Store> r;
  auto store = std::make_unique<Store>(std::forward<Args>(args)...);
  try {
    store->open();
    r.store = std::move(store);
  } catch (const StoreInUseError& e) {
    r.status = SecureOpenStatus::InUse;
    r.message = e.what();
  } catch (const DatabaseCorruptError& e) {
    r.status = SecureOpenStatus::Corrupt;
    r.message = e.what();
  }
  return r;
}

}  // namespace vellkit

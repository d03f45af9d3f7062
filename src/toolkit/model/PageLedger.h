#pragma once
// What the record store's working copy must hold: a SHA-256 digest of every 4 KiB
// unit of the file. It is taken at open from the bytes the decryption writes into
// the copy (which verify against the encrypted file's digest), and kept up to
// date by every write and truncation of the store's own connection, which a
// SQLite file layer hands to it before the bytes reach the file. The copy is
// checked in the same pass that encrypts it: each unit read must have the digest
// held here, so a byte that anyone else changed (before a commit, between a
// commit and its encryption, or while the copy is being read) is never sealed,
// and what is sealed is exactly the bytes that were checked.
//
// Only the store's own write transactions change the file: a write or cut of the
// file while its connection holds no write lock is refused, and a rollback
// journal beside the file that is not the one the connection wrote in its
// present write transaction (one made from a changed copy, left there to be
// played back as the store's own pages) is never shown to the connection; either
// spoils the ledger. The journal the connection makes has a ledger of its own,
// kept by every write of it, so its own journal (left by a commit that failed
// half-way) is played back as SQLite plays it, and only from bytes that have the
// digests of what the connection wrote; once the connection deleted it, any
// journal found there is someone else's. The file never has a write-ahead log:
// the file layer gives the working copy no shared memory, and a "-wal" or "-shm"
// file beside it spoils the ledger and is never shown to the connection, so no
// write of the store can go anywhere but into the file the seal reads.
//
// The ledger also knows which units the store wrote or cut since the last seal:
// a unit it did not touch holds, once the check passes, the very bytes of that
// seal, so the seal's encrypted text may stand for it (see SealedText).
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/security/VellCrypto.h"

namespace vellkit {

class PageLedger {
 public:
  static constexpr std::size_t kUnit = 4096;
  using Digest = std::array<unsigned char, 32>;
  /// Reads exactly `n` bytes at `offset` of the file as it is now; false when
  /// fewer bytes are there. A read that fails throws FileError.
  using ReadAt = std::function<bool(std::uint64_t offset, char* into, std::size_t n)>;

  PageLedger();
  ~PageLedger();
  PageLedger(const PageLedger&) = delete;
  PageLedger& operator=(const PageLedger&) = delete;

  /// The bytes of a file, fed in order as they are written, for take().
  class Intake {
   public:
    void feed(std::string_view bytes);

   private:
    friend class PageLedger;
    std::vector<Digest> units_;
    std::string partial_;
    std::uint64_t size_ = 0;
  };
  /// Takes the bytes fed to `intake`, the whole file from its start, as what the
  /// file must hold. Its units count as touched until markSealed: call that once
  /// the bytes are known to be the plain form of the last seal.
  void take(Intake intake);
  /// The file must be empty.
  void takeEmpty();

  /// Called before the store's connection writes `n` bytes at `offset`: works out
  /// the digests of the units it touches. Bytes of a unit that the write covers
  /// only in part are read through `readNow` and must have the digest held; when
  /// they do not, someone else changed the file and the ledger stays spoilt, so
  /// the next check fails. A read that fails throws FileError: the write must
  /// then not be made, and the ledger is as it was.
  void beforeWrite(std::uint64_t offset, const void* data, std::size_t n, const ReadAt& readNow);
  /// The same before the file is cut (or grown with zeros) to `size` bytes.
  void beforeResize(std::uint64_t size, const ReadAt& readNow);
  /// After the write or resize: with `ok` the prepared digests hold; after a
  /// failed one (the file now `sizeNow` bytes long) the units it touched are
  /// taken as the file now holds them.
  void afterChange(bool ok, std::uint64_t sizeNow, const ReadAt& readNow);

  /// The store's connection made a new rollback journal for a write transaction:
  /// from now on the journal's own ledger takes what the connection writes there.
  void journalBegun();
  /// The ledger of that journal, nullptr when the connection has none (before
  /// its first, or since it deleted the last).
  PageLedger* journal() const;
  /// The connection's journal is gone from the file system: a journal found
  /// there later is someone else's.
  void journalGone();
  /// Whether the rollback journal at `path` holds exactly what the store's
  /// connection wrote into the journal of its present write transaction.
  bool isOwnJournal(const std::string& path) const;

  enum class Read { Whole, Short, Changed };
  /// Reads `n` bytes at `offset` through `readNow`, each unit they lie in read
  /// whole and compared with the ledger: Whole when all of them are the ledger's,
  /// Short (the bytes past the ledger's end given as zeros) when the ledger ends
  /// before them, Changed when a unit read differs from it. A read that fails
  /// throws FileError.
  Read readChecked(std::uint64_t offset, char* into, std::size_t n, const ReadAt& readNow) const;
  /// The file or its journal is someone else's work: the next check fails.
  void foreignChange();

  /// Whether the store changed the file since it was taken or last sealed.
  bool changedSinceSeal() const;
  /// The file's checked bytes have been sealed: from now on a unit counts as
  /// unchanged since the seal until the store writes or cuts it.
  void markSealed();

  /// A check of the whole file read from its start against the ledger. Its
  /// unchangedSinceSeal answers yes for bytes in units the store has not touched
  /// since markSealed (none after take or takeEmpty alone); a check that answered
  /// yes passes only if the ledger did not change while it ran.
  std::unique_ptr<PlainBytesCheck> check() const;
  /// Reads the file and checks it.
  bool matchesFile(const std::string& path) const;

  /// Name of the SQLite file layer that hands the writes of a main database file
  /// to the ledger attached to that file (the others pass through unchanged).
  static const char* vfsName();
  /// Attaches the ledger to the file at `path` (by device and inode, so a name
  /// that SQLite writes differently still finds it) for connections opened
  /// later through vfsName(); throws FileError when the file is not there.
  void attachTo(const std::string& path);
  /// Ends the attachment (also done by the destructor).
  void detach();

 private:
  class Check;
  struct Change {
    std::uint64_t size = 0;                             // the file's size afterwards
    std::uint64_t from = 0, to = 0;                     // units touched
    std::vector<std::pair<std::size_t, Digest>> units;  // their new digests
  };
  Digest digestOf(const char* p, std::size_t n) const;
  /// The bytes of unit `u` as the file now holds them, verified against the ledger.
  bool readVerified(std::size_t u, std::string& into, const ReadAt& readNow) const;
  void prepare(std::uint64_t newSize, std::uint64_t offset, const char* data, std::size_t n,
               const ReadAt& readNow);

  /// Units [from, to) have been touched since the last seal; units added to the
  /// file since then count as touched.
  void touch(std::uint64_t from, std::uint64_t to);

  mutable std::mutex m_;
  std::vector<Digest> units_;
  std::vector<bool> touched_;   // per unit: written, cut or taken since the last seal
  std::uint64_t changes_ = 0;   // counts every change of units_
  std::uint64_t size_ = 0;
  bool spoilt_ = false;
  std::unique_ptr<PageLedger> journal_;  // of the connection's rollback journal while it lasts
  bool changed_ = false;
  Change pending_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool attached_ = false;
};

}  // namespace vellkit

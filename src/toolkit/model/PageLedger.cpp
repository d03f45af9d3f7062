#include "toolkit/model/PageLedger.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/FileCalls.h"

namespace vellkit {
namespace {

constexpr std::size_t kUnit = PageLedger::kUnit;

std::size_t unitsFor(std::uint64_t size) { return static_cast<std::size_t>((size + kUnit - 1) / kUnit); }

/// SHA-256 of one unit at a time, with one context reused from unit to unit.
class UnitHasher {
 public:
  UnitHasher() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || !sha256()) throw std::runtime_error("SHA-256 digest is not available");
  }
  ~UnitHasher() { EVP_MD_CTX_free(ctx_); }
  UnitHasher(const UnitHasher&) = delete;
  UnitHasher& operator=(const UnitHasher&) = delete;

  PageLedger::Digest of(const char* p, std::size_t n) {
    PageLedger::Digest d{};
    unsigned int len = 0;
    if (EVP_DigestInit_ex(ctx_, sha256(), nullptr) != 1 || EVP_DigestUpdate(ctx_, p, n) != 1 ||
        EVP_DigestFinal_ex(ctx_, d.data(), &len) != 1 || len != d.size())
      throw std::runtime_error("SHA-256 digest failed");
    return d;
  }

 private:
  // Fetched once: an implicit fetch at every unit would cost more than the digest.
  static EVP_MD* sha256() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
  }
  EVP_MD_CTX* ctx_;
};

UnitHasher& threadHasher() {
  thread_local UnitHasher h;
  return h;
}

/// Hands the whole units of bytes read in order to `unit`, joining a unit that
/// began in earlier bytes from `partial`; an unfinished end waits in `partial`.
template <typename Unit>
void eachWholeUnit(std::string& partial, std::string_view bytes, Unit&& unit) {
  if (!partial.empty()) {
    const std::size_t take = std::min(kUnit - partial.size(), bytes.size());
    partial.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (partial.size() < kUnit) return;
    unit(partial.data(), kUnit);
    partial.clear();
  }
  for (; bytes.size() >= kUnit; bytes.remove_prefix(kUnit)) unit(bytes.data(), kUnit);
  partial.assign(bytes);
}

// ---- the attachments ----

std::mutex& attachedMutex() {
  static std::mutex m;
  return m;
}
struct Attached {
  dev_t dev;
  ino_t ino;
  PageLedger* ledger;
};
std::vector<Attached>& attached() {
  static std::vector<Attached> v;
  return v;
}

PageLedger* ledgerOfFile(const char* path) {
  struct stat st{};
  if (!path || ::stat(path, &st) != 0) return nullptr;
  std::lock_guard<std::mutex> lock(attachedMutex());
  for (const Attached& a : attached())
    if (a.dev == st.st_dev && a.ino == st.st_ino) return a.ledger;
  return nullptr;
}

// ---- the SQLite file layer ----
//
// A file of this layer is the system layer's file with the ledger of the main
// database file beside it; every call goes on to the system layer, and writes and
// truncations of a file with a ledger are handed to it first.

sqlite3_vfs* systemVfs = nullptr;

struct LedgerFile {
  sqlite3_file base;
  PageLedger* ledger;   // of a main database file
  PageLedger* journal;  // of the main database file whose rollback journal this is
  int lock;             // the lock this connection holds on a main database file
  const char* name;     // SQLite's name of the file, valid while it is open
  sqlite3_file* real;
};

/// Whether the file is the store's working copy or its journal: their calls go
/// through fileCalls() first.
bool isStoreFile(const LedgerFile& lf) { return lf.ledger || lf.journal; }

/// 0 when `call` on the store's file `name` may go ahead, else the SQLite code of
/// its failure.
int refusedCall(SqliteFileCall call, const char* name, int ioerr) {
  const int err = fileCalls().beforeSqlite(call, name);
  if (err == 0) return SQLITE_OK;
  if (err == ENOSPC && (call == SqliteFileCall::Write || call == SqliteFileCall::Truncate))
    return SQLITE_FULL;
  return ioerr;
}

constexpr std::string_view kJournalEnding = "-journal";
constexpr std::string_view kWalEnding = "-wal";
constexpr std::string_view kShmEnding = "-shm";

/// The ledger of the main database file whose name `path` is with `ending`
/// ("-journal": its rollback journal; "-wal": its write-ahead log).
PageLedger* ledgerBeside(const char* path, std::string_view ending) {
  if (!path) return nullptr;
  const std::string_view name(path);
  if (name.size() <= ending.size() || name.substr(name.size() - ending.size()) != ending) return nullptr;
  return ledgerOfFile(std::string(name.substr(0, name.size() - ending.size())).c_str());
}
PageLedger* ledgerOfJournal(const char* path) { return ledgerBeside(path, kJournalEnding); }

bool existsNow(const std::string& path) {
  int out = 0;
  return systemVfs->xAccess(systemVfs, path.c_str(), SQLITE_ACCESS_EXISTS, &out) == SQLITE_OK && out;
}

/// Whether a write-ahead log or its shared-memory index lies beside the main file
/// whose log `walPath` names. The store never makes either: one there is someone
/// else's, which SQLite would read as part of the file and write in its place.
bool foreignLogBeside(const char* walPath) {
  const std::string wal(walPath);
  return existsNow(wal) || existsNow(wal.substr(0, wal.size() - kWalEnding.size()) + std::string(kShmEnding));
}

/// Whether a change of the main file comes inside a write transaction of the
/// store's connection (which holds the write lock for all of it); a change
/// outside one spoils the ledger and is refused.
bool ownChange(LedgerFile& lf) {
  if (lf.lock >= SQLITE_LOCK_RESERVED) return true;
  lf.ledger->foreignChange();
  return false;
}

constexpr std::size_t kRealOffset = (sizeof(LedgerFile) + 7) / 8 * 8;

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<LedgerFile*>(f)->real; }

PageLedger::ReadAt readerOf(const LedgerFile& lf) {
  return [real = lf.real, name = lf.name](std::uint64_t offset, char* into, std::size_t n) {
    int rc = refusedCall(SqliteFileCall::Read, name, SQLITE_IOERR_READ);
    if (rc == SQLITE_OK)
      rc = real->pMethods->xRead(real, into, static_cast<int>(n), static_cast<sqlite3_int64>(offset));
    if (rc == SQLITE_IOERR_SHORT_READ) return false;  // the file is shorter than the ledger
    if (rc != SQLITE_OK)
      throw FileError(fmt::format("Cannot read the working copy {}: SQLite error {}", name, rc));
    return true;
  };
}

std::uint64_t sizeOf(sqlite3_file* real) {
  sqlite3_int64 size = 0;
  return real->pMethods->xFileSize(real, &size) == SQLITE_OK && size > 0
             ? static_cast<std::uint64_t>(size)
             : 0;
}

int xClose(sqlite3_file* f) {
  sqlite3_file* real = realOf(f);
  return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
/// Hands a change of a file with a ledger (the main file's or its journal's) to
/// that ledger before and after the system layer makes it.
template <typename Before, typename Make>
int changeWithLedger(LedgerFile* lf, PageLedger& ledger, int failure, Before&& before, Make&& make) {
  sqlite3_file* real = lf->real;
  const auto read = readerOf(*lf);
  try {
    before(ledger, read);
  } catch (...) {
    return failure;
  }
  const int rc = make(real);
  try {
    ledger.afterChange(rc == SQLITE_OK, sizeOf(real), read);
  } catch (...) {
    return failure;
  }
  return rc;
}

/// The ledger of the connection's journal that `lf` is open on; when there is
/// none, the journal is someone else's and the main file's ledger is spoilt.
PageLedger* journalLedger(LedgerFile& lf) {
  PageLedger* journal = lf.journal->journal();
  if (!journal) lf.journal->foreignChange();
  return journal;
}

int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  auto* lf = reinterpret_cast<LedgerFile*>(f);
  if (lf->journal && n >= 0 && off >= 0) {
    // What SQLite plays back is only ever the bytes the connection wrote: each
    // read of its journal is served from units that have the journal's digests.
    PageLedger* journal = journalLedger(*lf);
    if (!journal) return SQLITE_IOERR_READ;
    try {
      switch (journal->readChecked(static_cast<std::uint64_t>(off), static_cast<char*>(p),
                                   static_cast<std::size_t>(n), readerOf(*lf))) {
        case PageLedger::Read::Whole:
          return SQLITE_OK;
        case PageLedger::Read::Short:
          return SQLITE_IOERR_SHORT_READ;
        case PageLedger::Read::Changed:
          lf->journal->foreignChange();
          return SQLITE_IOERR_READ;
      }
    } catch (...) {
    }
    return SQLITE_IOERR_READ;
  }
  if (isStoreFile(*lf))
    if (const int rc = refusedCall(SqliteFileCall::Read, lf->name, SQLITE_IOERR_READ)) return rc;
  return lf->real->pMethods->xRead(lf->real, p, n, off);
}
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  auto* lf = reinterpret_cast<LedgerFile*>(f);
  if (isStoreFile(*lf))
    if (const int rc = refusedCall(SqliteFileCall::Write, lf->name, SQLITE_IOERR_WRITE)) return rc;
  auto make = [&](sqlite3_file* real) { return real->pMethods->xWrite(real, p, n, off); };
  auto before = [&](PageLedger& l, const PageLedger::ReadAt& read) {
    l.beforeWrite(static_cast<std::uint64_t>(off), p, static_cast<std::size_t>(n), read);
  };
  if (n < 0 || off < 0) return make(lf->real);
  if (lf->journal) {
    PageLedger* journal = journalLedger(*lf);
    if (!journal) return SQLITE_IOERR_WRITE;
    return changeWithLedger(lf, *journal, SQLITE_IOERR_WRITE, before, make);
  }
  if (!lf->ledger) return make(lf->real);
  if (!ownChange(*lf)) return SQLITE_IOERR_WRITE;
  return changeWithLedger(lf, *lf->ledger, SQLITE_IOERR_WRITE, before, make);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  auto* lf = reinterpret_cast<LedgerFile*>(f);
  if (isStoreFile(*lf))
    if (const int rc = refusedCall(SqliteFileCall::Truncate, lf->name, SQLITE_IOERR_TRUNCATE)) return rc;
  auto make = [&](sqlite3_file* real) { return real->pMethods->xTruncate(real, size); };
  auto before = [&](PageLedger& l, const PageLedger::ReadAt& read) {
    l.beforeResize(static_cast<std::uint64_t>(size), read);
  };
  if (size < 0) return make(lf->real);
  if (lf->journal) {
    PageLedger* journal = journalLedger(*lf);
    if (!journal) return SQLITE_IOERR_TRUNCATE;
    return changeWithLedger(lf, *journal, SQLITE_IOERR_TRUNCATE, before, make);
  }
  if (!lf->ledger) return make(lf->real);
  if (!ownChange(*lf)) return SQLITE_IOERR_TRUNCATE;
  return changeWithLedger(lf, *lf->ledger, SQLITE_IOERR_TRUNCATE, before, make);
}
int xSync(sqlite3_file* f, int flags) {
  auto* lf = reinterpret_cast<LedgerFile*>(f);
  if (isStoreFile(*lf))
    if (const int rc = refusedCall(SqliteFileCall::Sync, lf->name, SQLITE_IOERR_FSYNC)) return rc;
  return lf->real->pMethods->xSync(lf->real, flags);
}
int xLock(sqlite3_file* f, int level) {
  auto* lf = reinterpret_cast<LedgerFile*>(f);
  const int rc = lf->real->pMethods->xLock(lf->real, level);
  if (rc == SQLITE_OK && level > lf->lock) lf->lock = level;
  return rc;
}
int xUnlock(sqlite3_file* f, int level) {
  auto* lf = reinterpret_cast<LedgerFile*>(f);
  const int rc = lf->real->pMethods->xUnlock(lf->real, level);
  if (level < lf->lock) lf->lock = level;
  return rc;
}
/// A call that goes on to the system layer's file unchanged.
template <auto Method, typename... Args>
int pass(sqlite3_file* f, Args... args) {
  sqlite3_file* real = realOf(f);
  return (real->pMethods->*Method)(real, args...);
}
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
  sqlite3_file* real = realOf(f);
  if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return real->pMethods->xShmMap(real, region, size, extend, p);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
  sqlite3_file* real = realOf(f);
  if (real->pMethods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return real->pMethods->xShmLock(real, offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
  sqlite3_file* real = realOf(f);
  if (real->pMethods->iVersion >= 2) real->pMethods->xShmBarrier(real);
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
  sqlite3_file* real = realOf(f);
  if (real->pMethods->iVersion < 2) return SQLITE_OK;
  return real->pMethods->xShmUnmap(real, deleteFlag);
}
// No memory-mapped pages: every read goes through xRead, every write through xWrite.
int xFetch(sqlite3_file*, sqlite3_int64, int, void** pp) {
  *pp = nullptr;
  return SQLITE_OK;
}
int xUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kLedgerIo = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    pass<&sqlite3_io_methods::xFileSize, sqlite3_int64*>,
    xLock,
    xUnlock,
    pass<&sqlite3_io_methods::xCheckReservedLock, int*>,
    pass<&sqlite3_io_methods::xFileControl, int, void*>,
    pass<&sqlite3_io_methods::xSectorSize>,
    pass<&sqlite3_io_methods::xDeviceCharacteristics>,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch};

/// The calls of a main file with a ledger: those above without shared memory,
/// so SQLite can never take the file into WAL mode (a "PRAGMA journal_mode = WAL"
/// leaves it as it is, and a file that claims WAL mode does not open), and every
/// write of it goes through xWrite into the file itself.
const sqlite3_io_methods kStoreIo = [] {
  sqlite3_io_methods io = kLedgerIo;
  io.xShmMap = nullptr;
  io.xShmLock = nullptr;
  io.xShmBarrier = nullptr;
  io.xShmUnmap = nullptr;
  return io;
}();

int vOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* lf = reinterpret_cast<LedgerFile*>(f);
  lf->base.pMethods = nullptr;
  lf->ledger = nullptr;
  lf->journal = nullptr;
  lf->lock = SQLITE_LOCK_NONE;
  lf->name = name;
  lf->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
  std::memset(lf->real, 0, static_cast<std::size_t>(systemVfs->szOsFile));
  if (flags & SQLITE_OPEN_WAL)
    if (PageLedger* ledger = ledgerBeside(name, kWalEnding)) {
      ledger->foreignChange();
      return SQLITE_CANTOPEN;
    }
  // A journal is made new for each write transaction, so its opening is one of
  // the store's calls; the working copy's own is the open of the store.
  if (flags & SQLITE_OPEN_MAIN_JOURNAL) lf->journal = ledgerOfJournal(name);
  if (lf->journal)
    if (const int rc = refusedCall(SqliteFileCall::Open, name, SQLITE_CANTOPEN)) return rc;
  const int rc = systemVfs->xOpen(systemVfs, name, lf->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (lf->real->pMethods) lf->real->pMethods->xClose(lf->real);
    return rc;
  }
  // Only a journal opened to be made holds the connection's writes; one opened
  // as it is was found beside the file (a hot journal) and is read, not begun.
  if (lf->journal && (flags & SQLITE_OPEN_CREATE)) lf->journal->journalBegun();
  if (flags & SQLITE_OPEN_MAIN_DB) lf->ledger = ledgerOfFile(name);
  lf->base.pMethods = lf->ledger ? &kStoreIo : &kLedgerIo;
  return SQLITE_OK;
}
int vDelete(sqlite3_vfs*, const char* name, int syncDir) {
  if (PageLedger* ledger = ledgerOfJournal(name)) {
    if (const int rc = refusedCall(SqliteFileCall::Delete, name, SQLITE_IOERR_DELETE)) return rc;
    const int rc = systemVfs->xDelete(systemVfs, name, syncDir);
    // Whatever the call says (the folder's sync may fail after the removal), a
    // journal no longer there is gone for good.
    if (!existsNow(name)) ledger->journalGone();
    return rc;
  }
  // SQLite removes the log of a file with no pages instead of looking for it.
  if (PageLedger* ledger = ledgerBeside(name, kWalEnding); ledger && foreignLogBeside(name))
    ledger->foreignChange();
  return systemVfs->xDelete(systemVfs, name, syncDir);
}
int vAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  const int rc = systemVfs->xAccess(systemVfs, name, flags, out);
  if (rc != SQLITE_OK || flags != SQLITE_ACCESS_EXISTS) return rc;
  if (PageLedger* ledger = ledgerOfJournal(name)) {
    // SQLite plays back a journal it finds beside the file (a hot journal): one
    // that is not the connection's own is never shown to it. The connection's
    // own gone while the connection still needs it is someone else's work too.
    if (*out ? !ledger->isOwnJournal(name) : ledger->journal() != nullptr) {
      ledger->foreignChange();
      *out = 0;
    }
  } else if (PageLedger* walOf = ledgerBeside(name, kWalEnding)) {
    // SQLite looks for a log at the start of every read: the store never has one.
    if (foreignLogBeside(name)) walOf->foreignChange();
    *out = 0;
  }
  return rc;
}
int vFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return systemVfs->xFullPathname(systemVfs, name, n, out);
}
void* vDlOpen(sqlite3_vfs*, const char* name) { return systemVfs->xDlOpen(systemVfs, name); }
void vDlError(sqlite3_vfs*, int n, char* msg) { systemVfs->xDlError(systemVfs, n, msg); }
void (*vDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
  return systemVfs->xDlSym(systemVfs, h, sym);
}
void vDlClose(sqlite3_vfs*, void* h) { systemVfs->xDlClose(systemVfs, h); }
int vRandomness(sqlite3_vfs*, int n, char* out) { return systemVfs->xRandomness(systemVfs, n, out); }
int vSleep(sqlite3_vfs*, int us) { return systemVfs->xSleep(systemVfs, us); }
int vCurrentTime(sqlite3_vfs*, double* t) { return systemVfs->xCurrentTime(systemVfs, t); }
int vGetLastError(sqlite3_vfs*, int n, char* msg) {
  return systemVfs->xGetLastError ? systemVfs->xGetLastError(systemVfs, n, msg) : 0;
}
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
  return systemVfs->xCurrentTimeInt64(systemVfs, t);
}

constexpr const char* kVfsName = "vellkit-ledger";

void registerVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    systemVfs = sqlite3_vfs_find(nullptr);
    if (!systemVfs) throw VellError("SQLite has no file layer");
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(kRealOffset) + systemVfs->szOsFile;
    vfs.mxPathname = systemVfs->mxPathname;
    vfs.zName = kVfsName;
    vfs.xOpen = vOpen;
    vfs.xDelete = vDelete;
    vfs.xAccess = vAccess;
    vfs.xFullPathname = vFullPathname;
    vfs.xDlOpen = vDlOpen;
    vfs.xDlError = vDlError;
    vfs.xDlSym = vDlSym;
    vfs.xDlClose = vDlClose;
    vfs.xRandomness = vRandomness;
    vfs.xSleep = vSleep;
    vfs.xCurrentTime = vCurrentTime;
    vfs.xGetLastError = vGetLastError;
    vfs.xCurrentTimeInt64 = systemVfs->iVersion >= 2 && systemVfs->xCurrentTimeInt64
                                ? vCurrentTimeInt64
                                : nullptr;
    if (!vfs.xCurrentTimeInt64) vfs.iVersion = 1;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK)
      throw VellError("The store's SQLite file layer could not be registered");
  });
}

}  // namespace

// ---- the check during the encryption pass ----

class PageLedger::Check : public PlainBytesCheck {
 public:
  explicit Check(const PageLedger& ledger) : ledger_(ledger) {
    std::lock_guard<std::mutex> lock(ledger_.m_);
    changesAtStart_ = ledger_.changes_;
  }

  void feed(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(ledger_.m_);
    eachWholeUnit(partial_, bytes, [this](const char* p, std::size_t n) { unit(p, n); });
  }

  bool passed() override {
    std::lock_guard<std::mutex> lock(ledger_.m_);
    if (!partial_.empty()) unit(partial_.data(), partial_.size());
    partial_.clear();
    // An answer of unchangedSinceSeal holds only for the ledger it was given from.
    if (answeredUnchanged_ && ledger_.changes_ != changesAtStart_) return false;
    return ok_ && !ledger_.spoilt_ && next_ == ledger_.units_.size() && seen_ == ledger_.size_;
  }

  bool unchangedSinceSeal(std::uint64_t from, std::uint64_t to) override {
    std::lock_guard<std::mutex> lock(ledger_.m_);
    if (from >= to || to > ledger_.size_) return false;
    for (std::size_t u = static_cast<std::size_t>(from / kUnit); u < unitsFor(to); ++u)
      if (u >= ledger_.touched_.size() || ledger_.touched_[u]) return false;
    answeredUnchanged_ = true;
    return true;
  }

 private:
  void unit(const char* p, std::size_t n) {
    const std::size_t u = next_++;
    seen_ += n;
    if (!ok_) return;
    if (u >= ledger_.units_.size() ||
        n != std::min<std::uint64_t>(kUnit, ledger_.size_ - static_cast<std::uint64_t>(u) * kUnit) ||
        threadHasher().of(p, n) != ledger_.units_[u])
      ok_ = false;
  }

  const PageLedger& ledger_;
  std::string partial_;
  std::size_t next_ = 0;
  std::uint64_t seen_ = 0;
  bool ok_ = true;
  std::uint64_t changesAtStart_ = 0;
  bool answeredUnchanged_ = false;
};

// ---- the ledger ----

PageLedger::PageLedger() { registerVfs(); }

PageLedger::~PageLedger() { detach(); }

PageLedger::Digest PageLedger::digestOf(const char* p, std::size_t n) const {
  return threadHasher().of(p, n);
}

void PageLedger::Intake::feed(std::string_view bytes) {
  size_ += bytes.size();
  eachWholeUnit(partial_, bytes, [this](const char* p, std::size_t n) { units_.push_back(threadHasher().of(p, n)); });
}

void PageLedger::take(Intake intake) {
  if (!intake.partial_.empty()) intake.units_.push_back(digestOf(intake.partial_.data(), intake.partial_.size()));
  std::lock_guard<std::mutex> lock(m_);
  units_ = std::move(intake.units_);
  size_ = intake.size_;
  spoilt_ = changed_ = false;
  journal_.reset();
  touched_.clear();
  touch(0, units_.size());  // no seal has been made from this ledger yet
}

void PageLedger::takeEmpty() {
  std::lock_guard<std::mutex> lock(m_);
  units_.clear();
  size_ = 0;
  spoilt_ = changed_ = false;
  journal_.reset();
  touched_.clear();
  ++changes_;
}

void PageLedger::touch(std::uint64_t from, std::uint64_t to) {
  touched_.resize(units_.size(), true);
  for (std::uint64_t u = from; u < std::min<std::uint64_t>(to, touched_.size()); ++u)
    touched_[static_cast<std::size_t>(u)] = true;
  ++changes_;
}

bool PageLedger::readVerified(std::size_t u, std::string& into, const ReadAt& readNow) const {
  into.clear();
  if (u >= units_.size()) return true;  // past the end: nothing there yet
  const std::uint64_t start = static_cast<std::uint64_t>(u) * kUnit;
  into.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kUnit, size_ - start)));
  return readNow(start, into.data(), into.size()) && digestOf(into.data(), into.size()) == units_[u];
}

void PageLedger::prepare(std::uint64_t newSize, std::uint64_t offset, const char* data,
                         std::size_t n, const ReadAt& readNow) {
  // The bytes whose units change: those written, and those that appear (zeros)
  // or go when the file grows or shrinks.
  const std::uint64_t lo = std::min(offset, size_);
  const std::uint64_t hi = data ? offset + n : std::max(newSize, size_);
  pending_ = Change{newSize, lo / kUnit, std::min(unitsFor(hi), unitsFor(newSize)), {}};
  std::string old;
  for (std::uint64_t u = pending_.from; u < pending_.to; ++u) {
    const std::uint64_t start = u * kUnit;
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kUnit, newSize - start));
    if (data && offset <= start && offset + n >= start + len) {
      // A unit written whole must hold our bytes too until then: SQLite writes
      // back whole pages it read again after another connection changed them,
      // which would take that change in as the store's own.
      if (!readVerified(static_cast<std::size_t>(u), old, readNow)) spoilt_ = true;
      pending_.units.emplace_back(u, digestOf(data + (start - offset), len));
      continue;
    }
    // A unit the change covers only in part: the rest is read and must be ours.
    if (!readVerified(static_cast<std::size_t>(u), old, readNow)) spoilt_ = true;
    old.resize(len, '\0');
    if (data) {
      const std::uint64_t a = std::max(offset, start), b = std::min(offset + n, start + len);
      if (a < b) std::memcpy(old.data() + (a - start), data + (a - offset), static_cast<std::size_t>(b - a));
    }
    pending_.units.emplace_back(u, digestOf(old.data(), len));
  }
}

void PageLedger::beforeWrite(std::uint64_t offset, const void* data, std::size_t n,
                             const ReadAt& readNow) {
  std::lock_guard<std::mutex> lock(m_);
  if (n == 0) {
    pending_ = Change{size_, 0, 0, {}};
    return;
  }
  prepare(std::max(size_, offset + n), offset, static_cast<const char*>(data), n, readNow);
}

void PageLedger::beforeResize(std::uint64_t size, const ReadAt& readNow) {
  std::lock_guard<std::mutex> lock(m_);
  prepare(size, size, nullptr, 0, readNow);
}

void PageLedger::afterChange(bool ok, std::uint64_t sizeNow, const ReadAt& readNow) {
  std::lock_guard<std::mutex> lock(m_);
  changed_ = true;
  if (ok) {
    units_.resize(unitsFor(pending_.size));
    for (const auto& [u, d] : pending_.units) units_[u] = d;
    size_ = pending_.size;
    touch(pending_.from, pending_.to);
    return;
  }
  // A failed change may have left part of its bytes: the units it touched are
  // taken as the file now holds them.
  size_ = sizeNow;
  units_.resize(unitsFor(sizeNow));
  touch(pending_.from, pending_.to);
  std::string now;
  for (std::uint64_t u = pending_.from; u < std::min<std::uint64_t>(pending_.to, units_.size()); ++u) {
    const std::uint64_t start = u * kUnit;
    now.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kUnit, size_ - start)));
    bool read = false;
    try {
      read = readNow(start, now.data(), now.size());
    } catch (const FileError&) {
      // What the failed change left there cannot be known: nothing of it is sealed.
    }
    if (read)
      units_[u] = digestOf(now.data(), now.size());
    else
      spoilt_ = true;
  }
}

void PageLedger::journalBegun() {
  std::lock_guard<std::mutex> lock(m_);
  // A journal the connection made before and never deleted (a transaction that
  // failed) is still its own: the new one is written over it, unit by unit.
  if (!journal_) journal_ = std::make_unique<PageLedger>();
}

PageLedger* PageLedger::journal() const {
  std::lock_guard<std::mutex> lock(m_);
  return journal_.get();
}

void PageLedger::journalGone() {
  std::lock_guard<std::mutex> lock(m_);
  journal_.reset();
}

bool PageLedger::isOwnJournal(const std::string& path) const {
  const PageLedger* own = journal();
  return own && own->matchesFile(path);
}

PageLedger::Read PageLedger::readChecked(std::uint64_t offset, char* into, std::size_t n,
                                         const ReadAt& readNow) const {
  std::lock_guard<std::mutex> lock(m_);
  if (spoilt_) return Read::Changed;
  const std::uint64_t end = offset + n, within = std::min(end, size_);
  std::string unit;
  for (std::uint64_t u = offset / kUnit; offset < within && u * kUnit < within; ++u) {
    if (!readVerified(static_cast<std::size_t>(u), unit, readNow)) return Read::Changed;
    const std::uint64_t start = u * kUnit;
    const std::uint64_t a = std::max(offset, start), b = std::min(within, start + unit.size());
    std::memcpy(into + (a - offset), unit.data() + (a - start), static_cast<std::size_t>(b - a));
  }
  if (end <= size_) return Read::Whole;
  const std::uint64_t from = std::max(offset, size_);
  std::memset(into + (from - offset), 0, static_cast<std::size_t>(end - from));
  return Read::Short;
}

void PageLedger::foreignChange() {
  std::lock_guard<std::mutex> lock(m_);
  spoilt_ = true;
}

bool PageLedger::changedSinceSeal() const {
  std::lock_guard<std::mutex> lock(m_);
  return changed_;
}

void PageLedger::markSealed() {
  std::lock_guard<std::mutex> lock(m_);
  changed_ = false;
  touched_.assign(units_.size(), false);
}

std::unique_ptr<PlainBytesCheck> PageLedger::check() const { return std::make_unique<Check>(*this); }

bool PageLedger::matchesFile(const std::string& path) const {
  Check c(*this);
  try {
    readFileChunks(path, [&](std::string_view bytes) { c.feed(bytes); });
  } catch (const FileError&) {
    return false;
  }
  return c.passed();
}

const char* PageLedger::vfsName() {
  registerVfs();
  return kVfsName;
}

void PageLedger::attachTo(const std::string& path) {
  detach();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    throw FileError(fmt::format("Cannot read {}: {}", path, std::strerror(errno)));
  std::lock_guard<std::mutex> lock(attachedMutex());
  attached().push_back({st.st_dev, st.st_ino, this});
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  attached_ = true;
}

void PageLedger::detach() {
  std::lock_guard<std::mutex> lock(attachedMutex());
  if (!attached_) return;
  auto& v = attached();
  v.erase(std::remove_if(v.begin(), v.end(), [this](const Attached& a) { return a.ledger == this; }),
          v.end());
  attached_ = false;
}

}  // namespace vellkit

#include "toolkit/model/DBGenericSecure.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <fmt/format.h>

#include "platform/AccessRights.h"
#include "platform/SessionEnd.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Base64.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Clock.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/model/SchemaCheck.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/FileCalls.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"
#include "toolkit/security/Users.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/locale/VellSecond.h"

namespace vellkit {
namespace {

/// The file holds schema objects that the program's schema does not make.
class ForeignSchemaError : public VellError {
 public:
  using VellError::VellError;
};

// Pieces of the leftover note, as older notes held full paths one after another.
constexpr std::size_t kNotePiece = 64;

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool isWorkingCopyName(std::string_view name) {
  if (name.size() != 32) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

/// The local date and time as "year-month-day hours:minutes:seconds". The one
/// clock of the program gives whole seconds, so the microseconds are always zero
/// and never written.
std::string localDateTimeText() {
  std::time_t t = static_cast<std::time_t>(clockUnixSeconds());
  std::tm lt{};
  localtime_r(&t, &lt);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
  return buf;
}

/// The encrypted file as its status tells of it now; nothing when it cannot be read.
std::optional<DBGenericSecure::FileStamp> stampOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return DBGenericSecure::FileStamp{static_cast<std::uint64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino),
                                    static_cast<std::int64_t>(st.st_size),
                                    st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                                    st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// The backup's text goes to its file in pieces of about this size.
constexpr std::size_t kBackupPiece = 1u << 20;

void unlinkQuiet(const std::string& path) {
  if (!path.empty()) fileCalls().unlink(path.c_str());
}

// The stores open in this process, so the end of the session can close them.
std::mutex& openStoresMutex() {
  static std::mutex m;
  return m;
}
std::set<DBGenericSecure*>& openStores() {
  static std::set<DBGenericSecure*> stores;
  return stores;
}
void registerOpen(DBGenericSecure* store, bool open) {
  std::lock_guard<std::mutex> lock(openStoresMutex());
  if (open)
    openStores().insert(store);
  else
    openStores().erase(store);
}

}  // namespace

std::string DBGenericSecure::lockFileOf(const std::string& encryptedFile) {
  return encryptedFile + ".lock";
}
std::string DBGenericSecure::certFileOf(const std::string& encryptedFile) {
  return folderOf(encryptedFile) + "/orvath.cert";
}
std::string DBGenericSecure::backupFileOf(const std::string& encryptedFile) {
  return folderOf(encryptedFile) + "/.program_data";
}

DBGenericSecure::DBGenericSecure(std::string filename_, bool createNew_, std::string sql_fname,
                                 std::string appname_)
    : DBGeneric(std::string(), createNew_, std::move(sql_fname)),
      o_filename(std::move(filename_)),
      appname(std::move(appname_)) {}

DBGenericSecure::~DBGenericSecure() {
  // A store dropped without close() ends as a hard close: what was committed is
  // already in the encrypted file.
  registerOpen(this, false);
  try {
    if (connection) DBCore::close();
  } catch (...) {
  }
  ledger_.detach();
  removeWorkingCopy();
  unlock();
}

int DBGenericSecure::closeAllOpen() {
  std::vector<DBGenericSecure*> stores;
  {
    std::lock_guard<std::mutex> lock(openStoresMutex());
    stores.assign(openStores().begin(), openStores().end());
  }
  int closed = 0;
  for (DBGenericSecure* store : stores) {
    try {
      store->close(false);
      ++closed;
    } catch (const std::exception& e) {
      printErr(fmt::format("The record store {} could not be closed: {}", store->o_filename, e.what()));
      try {
        store->close(true);
      } catch (...) {
      }
    }
  }
  return closed;
}

void DBGenericSecure::closeOnSessionEnd() {
  // The close runs on the GUI thread between two events, so it never meets a
  // store in the middle of a commit; what was committed is then sealed and the
  // program ends as after a normal close.
  onSessionEnd([](int signal) {
    print(fmt::format("Session ends (signal {}): closing the record stores", signal));
    closeAllOpen();
    removeRunTempDir();
    ::_exit(0);
  });
}

void DBGenericSecure::configureConnection(SQLite::Database& db) {
  makeConnectionDefensive(db);
  // Before the schema runs: a file holding a schema object that the program does
  // not make (a trigger deleting audit rows, a view, another table) is no store
  // of the program's, whoever sealed it.
  if (const std::vector<std::string> foreign = foreignSchemaObjects(db, schema); !foreign.empty()) {
    std::string names;
    for (const std::string& f : foreign) names += (names.empty() ? "" : ", ") + escapeForLog(f);
    throw ForeignSchemaError("it holds schema objects the program does not make: " + names);
  }
  // Pages of an open transaction must never reach the working copy before commit,
  // or the check before the next commit would take them for an outside change.
  // The store's file layer gives the copy no shared memory, so no other mode can
  // be taken; a connection in another would write where the seal never reads.
  if (db.execAndGet("PRAGMA journal_mode = DELETE").getString() != "delete")
    throw VellError("The record store's working copy cannot be given a rollback journal");
  db.exec("PRAGMA cache_spill = OFF");
  db.exec("PRAGMA cache_size = -262144");  // up to 256 MiB, used only as needed
  db.exec("PRAGMA temp_store = MEMORY");
}

std::string DBGenericSecure::connectionVfs() const { return PageLedger::vfsName(); }

void DBGenericSecure::lock() {
  if (lockFd_ >= 0) return;
  const std::string path = lockFileOf(o_filename);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) throw FileError(fmt::format("Cannot open the lock file {}: {}", path, errnoText(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    char buf[256];
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    if (err != EWOULDBLOCK)
      throw FileError(fmt::format("Cannot lock {}: {}", path, std::strerror(err)));
    std::string holder = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "another program";
    // Only the fact: the program that refuses to start says what to do.
    throw StoreInUseError(fmt::format("The record store {} is in use by {}.", o_filename, holder));
  }
  std::string holder;
  try {
    holder = fmt::format("{} (process {})", users::GetUserName(), ::getpid());
  } catch (const std::exception&) {
    holder = fmt::format("process {}", ::getpid());
  }
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
    // The lock holds without its note; a second program then only cannot say by whom.
  }
  SetAccessPermissionsOn(fd, path);
  lockFd_ = fd;
}

void DBGenericSecure::unlock() {
  if (lockFd_ < 0) return;
  ::flock(lockFd_, LOCK_UN);
  ::close(lockFd_);
  lockFd_ = -1;
}

void DBGenericSecure::open() {
  if (connection) throw VellError(fmt::format("Database {} is already open", o_filename));
  lock();
  try {
    // Working copies of runs that ended without closing (a crash, a kill, a
    // forced log-off) are removed before this run makes its own.
    removeStaleRunFolders();
    openWorkingCopy();
    registerOpen(this, true);
  } catch (const DatabaseCorruptError&) {
    throw;  // the lock is already released
  } catch (...) {
    if (connection) DBCore::close();
    sealed_.clear();
    removeWorkingCopy();
    unlock();
    throw;
  }
}

void DBGenericSecure::chooseWorkingCopy() {
  const std::string base = o_filename + localDateTimeText();
  const std::string dir = getTempDir();
  // Two opens within one second (a restore) would make the same name; the next
  // free one is taken.
  for (int n = 0;; ++n) {
    hash_name = n == 0 ? base : fmt::format("{}#{}", base, n);
    hashFname = md5HexOfText(hash_name);
    std::string path = dir + "/" + hashFname;
    int fd = fileCalls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fileCalls().close(fd);
      filename = path;
      return;
    }
    if (errno != EEXIST || n > 1000)
      throw FileError(fmt::format("Cannot create the working copy {}: {}", path, errnoText(errno)));
  }
}

void DBGenericSecure::corrupt(const std::string& why) {
  print("Send Corrupt Message!");
  filename.clear();
  sealed_.clear();
  // The handler may build another store on this folder, so the lock goes first.
  unlock();
  bus().publish("db_corrupt");
  throw DatabaseCorruptError(
      fmt::format("The record store {} cannot be read: {}", o_filename, why));
}

void DBGenericSecure::openWorkingCopy() {
  struct stat st{};
  if (::stat(o_filename.c_str(), &st) == 0)
    is_new = false;
  else if (errno == ENOENT)
    is_new = true;
  else
    throw FileError(fmt::format("Cannot read {}: {}", o_filename, errnoText(errno)));

  sealed_.clear();  // nothing of an earlier working copy is ever taken over
  written_.reset();
  verified_ = false;
  chooseWorkingCopy();
  if (!is_new) {
    // The file that the decryption verifies is the one the close may copy into the
    // backup unread, as long as it stays that very file: the same before the
    // decryption and after it, so it was neither replaced nor written meanwhile.
    // Else the store knows no file as its own until its first seal.
    const std::optional<FileStamp> before = stampOf(o_filename);
    try {
      // The pass that decrypts the file keeps where its lines lie, so that the
      // first seal encrypts again only what the store changed. That text is what
      // a full encryption of the copy writes for its pieces: only lines that the
      // encoder would write for the bytes they decrypted to are kept, and only
      // from a file whose every byte verified against the digest in front of it.
      // What the copy must hold from then on is taken from the bytes as the
      // decryption writes them, which verified against the digest: they are the
      // bytes the kept lines encrypt. A change of the copy after it was written
      // fails the check of the next seal, so nothing of it is sealed, and no unit
      // it reaches is ever taken over from the kept text.
      PageLedger::Intake written;
      const std::string digest = VellDataSafe(appname).DecryptAndVerify(
          o_filename, filename, sealed_, [&written](std::string_view bytes) { written.feed(bytes); });
      ledger_.take(std::move(written));
      sealedDigest_ = digest;
    } catch (const VellError& e) {
      removeWorkingCopy();
      corrupt(e.what());
    }
    // The copy is the plain form of the encrypted file, the last seal: a unit the
    // store does not write from now on holds the bytes that the kept text encrypts.
    ledger_.markSealed();
    if (before && stampOf(o_filename) == before) {
      written_ = before;
      verified_ = true;
    }
  } else {
    ledger_.takeEmpty();
  }
  ledger_.attachTo(filename);

  try {
    DBCore::open();
  } catch (const ForeignSchemaError& e) {
    ledger_.detach();
    removeWorkingCopy();
    corrupt(e.what());
  }

  // A new store, and tables that the schema added to an older file, are sealed
  // at once. A copy that fails the check already is unusable.
  auto sealNow = [this] {
    if (sealCopy()) return;
    DBCore::close();
    ledger_.detach();
    removeWorkingCopy();
    corrupt("its working copy was changed while it was being opened");
  };
  if (!is_new && ledger_.changedSinceSeal()) {
    print("Schema updated: re-encoding");
    sealNow();
  }

  cleanLeftovers();
  writeSharedFileAtomic(certFileOf(o_filename), hashFname);

  if (is_new) sealNow();
}

void DBGenericSecure::cleanLeftovers() {
  const std::string cert = certFileOf(o_filename);
  int fd = ::open(cert.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::string note;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    note.append(buf, static_cast<std::size_t>(n));
    if (note.size() > 65536) break;  // a note is one name; anything longer is junk
  }
  ::close(fd);

  // Only working-copy names are ever deleted, and only inside the run's private
  // folder; unlinkat removes a link itself, never what it points to.
  int dirFd = ::open(getTempDir().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return;
  for (std::size_t i = 0; i < note.size(); i += kNotePiece) {
    std::string_view piece = std::string_view(note).substr(i, kNotePiece);
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r' || piece.back() == ' '))
      piece.remove_suffix(1);
    auto slash = piece.rfind('/');
    if (slash != std::string_view::npos) piece.remove_prefix(slash + 1);
    if (!isWorkingCopyName(piece) || piece == hashFname) continue;
    std::string name(piece);
    ::unlinkat(dirFd, name.c_str(), 0);
    ::unlinkat(dirFd, (name + "-journal").c_str(), 0);
  }
  ::close(dirFd);
}

namespace {

/// The check of a seal that also tells how far the seal has read.
class ReportingCheck : public PlainBytesCheck {
 public:
  ReportingCheck(PlainBytesCheck& inner, const SealProgress& progress, std::uint64_t total)
      : inner_(inner), progress_(progress), total_(total) {}
  void feed(std::string_view bytes) override {
    inner_.feed(bytes);
    done_ += bytes.size();
    progress_(done_, std::max(total_, done_));
  }
  /// Reports the whole read once more, so that a seal stopped while it was
  /// reading ends before its file takes the encrypted file's place.
  bool passed() override {
    progress_(done_, std::max(total_, done_));
    return inner_.passed();
  }
  bool unchangedSinceSeal(std::uint64_t from, std::uint64_t to) override { return inner_.unchangedSinceSeal(from, to); }

 private:
  PlainBytesCheck& inner_;
  const SealProgress& progress_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
};

}  // namespace

std::optional<std::string> DBGenericSecure::sealCopy(const SealProgress& progress) {
  // Whatever the outcome, the encrypted file is no longer known to read back: a
  // new one has not been read since it was written.
  verified_ = false;
  auto check = ledger_.check();
  std::optional<ReportingCheck> reporting;
  if (progress) {
    struct stat st{};
    const std::uint64_t size = ::stat(filename.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    reporting.emplace(*check, progress, size);
  }
  PlainBytesCheck& checked = reporting ? static_cast<PlainBytesCheck&>(*reporting) : *check;
  std::optional<std::string> digest;
  try {
    digest = VellDataSafe(appname).EncryptChecked(filename, o_filename, checked, sealed_,
                                                  AccessKind::Shared);
  } catch (...) {
    sealed_.clear();  // no key: nothing is taken over from an unknown seal later
    throw;
  }
  // What is kept now tells of the new file (or is empty when the check failed), and
  // the ledger counts its units as unchanged from this seal on.
  if (digest) {
    ledger_.markSealed();
    sealedDigest_ = *digest;
    written_ = stampOf(o_filename);
  }
  return digest;
}

void DBGenericSecure::removeWorkingCopy() {
  if (filename.empty()) return;
  unlinkQuiet(filename);
  unlinkQuiet(filename + "-journal");
}

bool DBGenericSecure::VerifyNoChanges() { return ledger_.matchesFile(filename); }

void DBGenericSecure::tampered() {
  printItems({"Database changed outside the program:", filename});
  bus().publish("db_tamper");
}

void DBGenericSecure::commit() {
  conn();  // a closed store is an error
  if (commitAndSeal({}) == Committed::Tampered) tampered();
}

bool DBGenericSecure::unsealedChanges() const { return connection && ledger_.changedSinceSeal(); }

bool DBGenericSecure::sealHoldsCopy() const {
  return !ledger_.changedSinceSeal() && written_ && stampOf(o_filename) == written_;
}

void DBGenericSecure::commitReporting(const SealProgress& progress) {
  conn();  // a closed store is an error
  // The worker tells the fraction read through `aside`, which also stops the
  // seal once the waiting thread leaves early; the caller sees it in steps.
  constexpr std::uint64_t kSteps = 1000;
  std::function<void(double)> shown;
  if (progress)
    shown = [&progress](double fraction) {
      progress(static_cast<std::uint64_t>(fraction * static_cast<double>(kSteps)), kSteps);
    };
  const Committed outcome = runAside(
      [this](AsideProgress& aside) {
        return commitAndSeal([&aside](std::uint64_t done, std::uint64_t total) {
          aside.set(total ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
        });
      },
      shown);
  // The bus is the calling thread's.
  if (outcome == Committed::Tampered) tampered();
}

DBGenericSecure::Committed DBGenericSecure::commitAndSeal(const SealProgress& progress) {
  try {
    DBCore::commit();
  } catch (const std::exception&) {
    // A copy that someone else damaged can make SQLite's own commit fail: that
    // is tampering, not a fault of the store.
    if (!VerifyNoChanges()) return Committed::Tampered;
    throw;
  }
  // Nothing to seal: the encrypted file already holds the copy as the store
  // wrote it, and the copy is only checked, as a close does.
  if (sealHoldsCopy()) return copyUnchanged() ? Committed::Unchanged : Committed::Tampered;
  print("Changes Saved Re-encoding/Updating Integrity");
  // A failed encryption throws: the copy holds the commit and the ledger the
  // store's writes, so the next commit or close seals them.
  if (!sealCopy(progress)) return Committed::Tampered;
  print("Success Encoding");
  return Committed::Sealed;
}

bool DBGenericSecure::copyUnchanged() const {
  auto check = ledger_.check();
  // A copy that cannot be read is a failure of the close, not tampering.
  readFileChunks(filename, [&](std::string_view bytes) { check->feed(bytes); });
  return check->passed();
}

void DBGenericSecure::writeBackup() {
  AtomicFileWriter out(backupFileOf(o_filename), 0660);
  MimeBase64Stream mime;
  std::string text;
  auto copy = [&](std::string_view bytes) {
    mime.add(bytes, text);
    if (text.size() >= kBackupPiece) {
      out.write(text);
      text.clear();
    }
  };
  // The backup is replaced only by a copy of an encrypted file that reads back
  // whole: a failed write must not take the last good backup with it. The file
  // that the open verified and nothing has written since is copied as it is; any
  // other is decrypted and digested in the same read that copies it.
  const std::optional<FileStamp> now = stampOf(o_filename);
  if (verified_ && now && now == written_) {
    readFileChunks(o_filename, copy);
    if (stampOf(o_filename) != now)
      throw FileError(fmt::format("The record store {} changed while its backup was written; "
                                  "its backup was left as it was",
                                  o_filename));
  } else {
    try {
      const std::string digest = VellDataSafe(appname).Verify(o_filename, copy);
      if (digest != sealedDigest_) throw HashError();
    } catch (const VellError& e) {
      throw FileError(fmt::format("The record store {} did not read back after saving ({}); "
                                  "its backup was left as it was",
                                  o_filename, e.what()));
    }
  }
  mime.finish(text);
  out.write(text);
  shareAccess(out, AccessKind::Shared);
  out.commit();
}

void DBGenericSecure::close(bool hard_close) {
  if (connection && !hard_close) {
    // A copy holding anything the store did not write is never sealed into the
    // store or its backup. What the store wrote since the last seal is sealed
    // with the check of a commit; a copy the store has not written since is only
    // checked, and the encrypted file is left as it is.
    // An encrypted file that is not the one the store last wrote or verified
    // (replaced or written by someone else) is sealed again from the checked copy.
    const bool whole = sealHoldsCopy() ? copyUnchanged() : sealCopy().has_value();
    if (!whole) {
      tampered();
      print("The record store was closed without saving the changed copy");
      hard_close = true;
    }
  }
  if (connection && !hard_close) writeBackup();
  registerOpen(this, false);
  if (connection) DBCore::close();
  ledger_.detach();
  sealed_.clear();
  written_.reset();
  verified_ = false;
  removeWorkingCopy();
  filename.clear();
  unlock();
}

void DBGenericSecure::Restore() {
  registerOpen(this, false);
  if (connection) DBCore::close();
  ledger_.detach();
  sealed_.clear();
  written_.reset();
  verified_ = false;
  // The old copy goes only after the new one has its name, so every open gets a
  // new name; it goes whether or not the reopening succeeds.
  const std::string previous = filename;
  filename.clear();
  struct Remove {
    const std::string& path;
    ~Remove() {
      unlinkQuiet(path);
      if (!path.empty()) unlinkQuiet(path + "-journal");
    }
  } remove{previous};
  open();
}

std::int64_t DBGenericSecure::UserLevel(const std::string& username) {
  try {
    SQLite::Statement q(conn(), "SELECT access_level FROM users WHERE username = ?");
    q.bind(1, username);
    if (!q.executeStep()) return 0;
    const auto c = q.getColumn(0);
    CellValue v;
    if (c.getType() == SQLITE_INTEGER)
      v = c.getInt64();
    else if (c.getType() != SQLITE_NULL)
      v = c.getString();
    return cellAsInteger(v).value_or(0);
  } catch (const std::exception&) {
    return 0;
  }
}

bool DBGenericSecure::IsAdmin(const std::string& username) { return UserLevel(username) != 0; }

std::vector<std::string> DBGenericSecure::GetAdminUsers() {
  std::vector<std::string> names;
  for (const auto& row : select("users"))
    if (cellAsInteger(row.at("access_level")) == 1) names.push_back(cellToText(row.at("username")));
  return names;
}

void DBGenericSecure::ManageUsers(const UserRoleLists& usersDict) {
  const std::int64_t now = vellsecond::getVellSec();
  auto rowOf = [&](const std::string& name, std::int64_t level) {
    return EntryDict{{"username", name},
                     {"password", base64Encode(CreateSecret(10))},
                     {"created_on", now},
                     {"last_login", now},
                     {"access_level", level}};
  };
  std::vector<EntryDict> admins, users;
  std::string listed;
  for (const auto& n : usersDict.admins) {
    admins.push_back(rowOf(n, 1));
    listed += fmt::format(" {}:1", n);
  }
  for (const auto& n : usersDict.users) {
    users.push_back(rowOf(n, 0));
    listed += fmt::format(" {}:0", n);
  }
  printItems({"ADD:", listed});
  // A delete that failed would leave removed administrators in place: raise it.
  beginChange();
  conn().exec("DELETE FROM users");
  InsertMany("users", admins);
  InsertMany("users", users);
  commit();
}

}  // namespace vellkit

#include "model/ComplianceStart.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "model/Checkpoint.h"
#include "platform/AccessRights.h"
#include "platform/SessionEnd.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/security/Compliance.h"
#include "toolkit/security/Part11.h"
#include "toolkit/security/Users.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

namespace orvath {

namespace fs = std::filesystem;
using vellkit::Events;
using vellkit::SecureOpenStatus;
using vellkit::print;

namespace {

// Shown texts keep their own line breaks.
std::string tr(std::string_view text) { return _(text, false, true); }

constexpr const char* kDatabaseInvalidated = "Database Invalidated";

bool entryExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void removeQuiet(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

/// The time part of the archive names, "%m%d%y.%H%M%S", of now.
std::string archiveStamp() {
  std::string name = checkpointName(static_cast<std::time_t>(vellkit::clockUnixSeconds()));
  return name.substr(8, name.size() - 8 - 5);  // "archive." ... ".ovrp"
}

/// The time a run log's name "default-%d%b%Y-%Hh%Mm%Ss.log" carries (English month
/// abbreviations, as the run log is named), or 0 for a name of another form.
std::int64_t logNameTime(const std::string& name) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // default-DDMonYYYY-HHhMMmSSs.log
  if (name.size() != 31 || name.rfind("default-", 0) != 0 || name.substr(27) != ".log") return 0;
  auto num = [&](std::size_t pos, std::size_t len) -> int {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (name[i] < '0' || name[i] > '9') return -1;
      v = v * 10 + (name[i] - '0');
    }
    return v;
  };
  int month = -1;
  for (int m = 0; m < 12; ++m)
    if (name.compare(10, 3, kMonths[m]) == 0) month = m;
  const int day = num(8, 2), year = num(13, 4), hour = num(18, 2), minute = num(21, 2), second = num(24, 2);
  if (month < 0 || day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60 || name[17] != '-' || name[20] != 'h' || name[23] != 'm' || name[26] != 's')
    return 0;
  // A sortable number is all the comparison needs.
  return ((((static_cast<std::int64_t>(year) * 12 + month) * 31 + day) * 24 + hour) * 60 + minute) * 61 + second;
}

}  // namespace

std::string ComplianceStart::inUseText(const std::string& why) const {
  return fmt::sprintf(tr("The records of %s are open in another program:\n%s\n\nClose it, then start %s again."),
                      prettyName_, why, prettyName_);
}

ComplianceStart::ComplianceStart(std::string appname, std::string prettyName, std::string settingsFile,
                                 ComplianceUi ui)
    : appname_(std::move(appname)),
      prettyName_(std::move(prettyName)),
      settingsFile_(std::move(settingsFile)),
      dataDir_(vellkit::getDataDir(appname_)),
      ui_(std::move(ui)) {}

std::string ComplianceStart::dbPath() const { return (fs::path(dataDir_) / "orvath.db").string(); }
std::string ComplianceStart::archivesDir() const { return (fs::path(dataDir_) / "archives").string(); }

void ComplianceStart::end(int status) const {
  ui_.exit(status);
  std::terminate();  // an exit that returns would run the program on past its end
}

void ComplianceStart::status(double percent, const std::string& text) const {
  if (ui_.status) ui_.status(percent, text);
}

ComplianceStart::Busy::Busy(const ComplianceStart& s, std::string text) : s_(s), text_(std::move(text)) {
  s_.status(0, text_);
}

ComplianceStart::Busy::~Busy() { s_.status(0, _("Ready")); }

void ComplianceStart::logEvent(const std::string& text) const {
  vellkit::LogEvent(vellkit::kEventSource, Events::EVT_ADMIN_ROLLBACK, {kDatabaseInvalidated, text},
                    vellkit::EventType::Information);
}

// ---- start-up ------------------------------------------------------------------

void ComplianceStart::checkUser() {
  if (vellkit::users::IsGuest()) {
    ui_.showinfo(tr("Unauthorized Access"),
                 tr("Sorry use of this program is restricted to authorized users only please talk to your IT "
                    "Department to gain access"));
    end(kExitRefused);
  }
  if (!ui_.reverifyIdentity()) end(kExitRefused);
}

KeyState ComplianceStart::keyState() const {
  try {
    // The key is built only to learn that it can be; the Secret wipes it here.
    return vellkit::GetSecrets(appname_) ? KeyState::Available : KeyState::Missing;
  } catch (const vellkit::RefusedFileError& e) {
    print(e.what());
    return KeyState::Refused;
  } catch (const vellkit::FormatError&) {
    return KeyState::Damaged;
  } catch (const vellkit::VellError&) {
    return KeyState::Missing;
  }
}

std::unique_ptr<OrvathDatabaseP11> ComplianceStart::openStore(const std::string& sql) {
  sql_ = sql;
  const std::string path = dbPath();
  const KeyState key = keyState();
  // A key file that is no key file is never appended to by a first use either.
  if (key == KeyState::Refused) keyUnavailable(key);
  if (!entryExists(path)) {
    auto db = GetFirstOrvathDB(path, sql);
    firstUseSecured(db);
    return db;
  }
  // A new key part would lock the records out for good: nothing is touched, and
  // the key file can be put back before the next start.
  if (key != KeyState::Available) keyUnavailable(key);
  return openExisting(sql);
}

void ComplianceStart::keyUnavailable(KeyState key) {
  const std::string path = dbPath();
  const std::string keyFile = vellkit::getDataIndex(appname_);
  const std::string why = key == KeyState::Damaged ? tr("is damaged")
                          : key == KeyState::Refused
                              ? tr("is not a plain key file (it is a link, a pipe, a device or too large)")
                              : tr("cannot be read");
  print(fmt::format("The record store {} cannot be opened: its key file {} {}", path, keyFile, why));
  ui_.showerror(tr("Database Key Unavailable"),
                fmt::sprintf(tr("The key file\n\t%s\n%s, so the records in\n\t%s\ncannot be opened.\n\n"
                                "Nothing has been changed. Please ask your IT Department to restore the key "
                                "file, then start %s again."),
                             keyFile, why, path, prettyName_));
  end(kExitRefused);
}

OrvathDatabaseP11::OpenResult ComplianceStart::open(const std::string& path, bool createNew,
                                                   const std::string& sql) {
  ++opening_;
  struct Done {
    int& n;
    ~Done() { --n; }
  } done{opening_};
  return OrvathDatabaseP11::openStore(path, createNew, sql, appname_);
}

std::unique_ptr<OrvathDatabaseP11> ComplianceStart::openExisting(const std::string& sql) {
  auto r = open(dbPath(), false, sql);
  switch (r.status) {
    case SecureOpenStatus::Opened:
      return std::move(r.db);
    case SecureOpenStatus::InUse:
      // Another program holds the lock: its store is sound, nothing here is
      // corrupt, and nothing is touched.
      ui_.showerror(tr("Database In Use"), inUseText(r.message));
      end(kExitRefused);
    case SecureOpenStatus::Corrupt:
      break;
  }
  corruptedDB(r.message);
}

std::unique_ptr<OrvathDatabaseP11> ComplianceStart::GetFirstOrvathDB(const std::string& fname,
                                                                     const std::string& sql) {
  if (!ui_.confirm(tr("First Time Part 11 Setup"),
                   tr("The First Step of part 11 compatibility is to configure your data encryption\npress ok to "
                      "configure")))
    end(kExitRefused);
  vellkit::SaveFirstSecret(appname_);
  ui_.showinfo(tr("Encryption Complete"), tr("Successfully Initialized Data Encryption! press ok to continue"));
  auto r = open(fname, true, sql);
  if (r.status == SecureOpenStatus::InUse) {
    ui_.showerror(tr("Database In Use"), inUseText(r.message));
    end(kExitRefused);
  }
  if (r.status == SecureOpenStatus::Corrupt) corruptedDB(r.message);
  vellkit::LogEvent(vellkit::kEventSource, Events::EVT_CONF_USERS,
                    {"Configured Secret",
                     fmt::format("User {} Has Run Orvath For the First Time and configured the SECRET KEY",
                                 vellkit::users::GetUserName())},
                    vellkit::EventType::Information);
  return std::move(r.db);
}

void ComplianceStart::firstUseSecured(std::unique_ptr<OrvathDatabaseP11>& db) {
  ui_.showinfo(tr("First Time Part 11 Setup"),
               fmt::sprintf(tr("You will now need to assign users into the %s administrator role\n(You Are "
                               "automatically an administrator)"),
                            prettyName_));
  if (!ManageUsers(*db)) {
    const std::string path = db->secure().o_filename;
    db->close(true);
    db.reset();
    removeQuiet(path);
    end(kExitRefused);
  }
  vellkit::LogEvent(vellkit::kEventSource, Events::EVT_CONF_USERS,
                    {"Configured Users", fmt::format("User {} Has Run Orvath For the First Time and configured the users",
                                                     vellkit::users::GetUserName())},
                    vellkit::EventType::Information);
}

// ---- users -------------------------------------------------------------------------

std::optional<vellkit::UserRoleLists> ComplianceStart::ManageUsers(OrvathDatabaseP11& db) {
  const std::string current = vellkit::users::GetUserName();
  std::vector<std::string> all;
  for (const auto& [name, groups] : vellkit::users::GetAllUsersAndGroups()) all.push_back(name);
  std::vector<std::string> admins = db.GetAdminUsers();
  if (admins.empty()) admins = {current};
  std::vector<std::string> plain;
  for (const auto& name : all)
    if (std::find(admins.begin(), admins.end(), name) == admins.end()) plain.push_back(name);
  auto lists = ui_.manageUsers(plain, admins);
  if (!lists) return std::nullopt;
  db.ManageUsers(*lists);
  return lists;
}

bool ComplianceStart::IsAdmin(OrvathDatabase* db) const {
  auto* secure = dynamic_cast<OrvathDatabaseP11*>(db);
  if (!secure) return false;
  try {
    return vellkit::users::IsAdmin(*secure);
  } catch (const std::exception& e) {
    print(std::string("The administrator check failed: ") + e.what());
    return false;
  }
}

void ComplianceStart::refuseNonAdmin(const std::string& action) const {
  std::string user;
  try {
    user = vellkit::users::GetUserName();
  } catch (const std::exception&) {
  }
  print(fmt::format("{} refused: {} is no administrator", action, user));
  ui_.showerror(tr("Access Denied"),
                fmt::sprintf(tr("%s is only open to administrators of %s."), action, prettyName_));
}

// ---- recovery -----------------------------------------------------------------------

void ComplianceStart::corruptedDB(const std::string& reason) {
  print("The record store did not verify: " + reason);
  try {
    restoreBackup(reason);
  } catch (const vellkit::PrivledgeException&) {
    ui_.showinfo(tr(kDatabaseInvalidated),
                 tr("Your Database has been corrupted and must be invalidated.\n Please restart Orvath4 as a user "
                    "with administrator privledges"));
  }
  end(kExitRefused);
}

void ComplianceStart::restoreBackup(const std::string& reason) {
  const std::string user = vellkit::users::GetUserName();
  const std::string backup = vellkit::DBGenericSecure::backupFileOf(dbPath());
  if (!entryExists(backup)) {
    if (!ui_.confirm(tr(kDatabaseInvalidated),
                     tr("Your Database has been corrupted and must be invalidated.\n This will reset your data to "
                        "the factory defaults"))) {
      logEvent(fmt::format("User {} has been notified of invalid database and choose not to reset at this time",
                           user));
      return;
    }
    _corrupted(reason + "::  !!!No Backup Exists!!!!");
    logEvent(fmt::format("User {} has been notified of invalid database and has reset to factory defaults", user));
    // Only the store's files and the settings go: the checkpoints in "archives"
    // and the archive just written to "corrupted" stay.
    factoryReset(dataDir_, settingsFile_);
    ui_.showinfo(tr("Orvath4 Reset"), tr("Orvath4 Part 11 has been reset to its original defaults"));
    end(kExitRestored);
  }
  auto store = _restoreBackup(backup, reason);
  if (!IsAdmin(store.get())) {
    store->close(true);
    throw vellkit::PrivledgeException("The current user is no administrator in the backup");
  }
  if (!ui_.confirm(tr(kDatabaseInvalidated),
                   tr("Your Database has been corrupted and must be invalidated.\n This will restore you to the last "
                      "known good dataset"))) {
    store->close(true);
    logEvent(fmt::format("Admin {} has been notified of invalid database and has opted to close without rollback",
                         user));
    end(kExitRefused);
  }
  _corrupted(reason);
  logEvent(fmt::format("Admin {} has been notified of invalid database and has rolled back to last known good dataset",
                       user));
  // The backup's encrypted file, verified by the open just made, takes the place
  // of "orvath.db" in one rename; the next start opens it.
  const std::string verified = store->secure().o_filename;
  store->close(true);
  store.reset();
  vellkit::writeSharedFileAtomic(dbPath(), vellkit::readFileBytes(verified));
  removeQuiet(verified);
  end(kExitRestored);
}

std::unique_ptr<OrvathDatabaseP11> ComplianceStart::_restoreBackup(const std::string& fname,
                                                                   const std::string& reason) {
  if (restore_attempts == 1) {
    // The backup itself proved corrupted while it was being opened.
    _corrupted(reason);
    removeQuiet(dbPath());
    ui_.showerror(tr("RESTORE TO DEFAULTS!"),
                  tr("your database has become unstable and will be invalidated.\nIf you believe you have recieved "
                     "this message in error please contact\nQuillmont Devices\n\nRestoring to factory defaults"));
    end(kExitRefused);
  }
  restore_attempts = 1;
  // The decoded copy lives in the run's private folder and goes with it.
  const std::string decoded = vellkit::createRunTempFile(".db");
  std::optional<OrvathDatabaseP11::OpenResult> r;
  try {
    vellkit::Part11::DecodeFile(fname, decoded, "b64");
    r = open(decoded, false, sql_);
  } catch (const vellkit::VellError& e) {
    removeQuiet(decoded);
    r = OrvathDatabaseP11::OpenResult{nullptr, SecureOpenStatus::Corrupt, e.what()};
  }
  if (r->status != SecureOpenStatus::Opened) {
    removeQuiet(decoded);
    return _restoreBackup(fname, reason + " :: backup: " + r->message);
  }
  restore_attempts = 0;
  return std::move(r->db);
}

std::vector<std::string> ComplianceStart::_getLatestLogFiles(std::size_t n) const {
  std::vector<std::pair<std::int64_t, std::string>> logs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dataDir_, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("default-", 0) != 0 || name.size() < 12 || name.substr(name.size() - 4) != ".log") continue;
    if (!e.is_regular_file(ec)) continue;
    logs.emplace_back(logNameTime(name), e.path().string());
  }
  std::stable_sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < logs.size() && i < n; ++i) out.push_back(logs[i].second);
  return out;
}

std::string ComplianceStart::_corrupted(const std::string& reason) {
  const std::string folder = (fs::path(dataDir_) / "corrupted").string();
  vellkit::makeFoldersWithMode(folder, true);
  std::vector<std::string> files;
  for (const char* name : kCheckpointFiles) files.push_back((fs::path(dataDir_) / name).string());
  for (const auto& log : _getLatestLogFiles(4)) files.push_back(log);
  const std::string reasonFile = (fs::path(dataDir_) / "reason.txt").string();
  if (!reason.empty()) {
    vellkit::writeSharedFileAtomic(reasonFile, reason + "\n");
    files.push_back(reasonFile);
  }
  const std::string out = (fs::path(folder) / ("corrupt." + archiveStamp() + ".ovbad")).string();
  try {
    createZip(files, out, dataDir_);
  } catch (...) {
    if (!reason.empty()) removeQuiet(reasonFile);
    throw;
  }
  if (!reason.empty()) removeQuiet(reasonFile);
  print("Corrupted data archived in " + out);
  return out;
}

// ---- checkpoints --------------------------------------------------------------------

namespace {

/// "%d%b%Y %X" of a moment in local time.
std::string restoreTimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, "%d%b%Y %X", &tm);
  return std::string(buf, n);
}

}  // namespace

std::string ComplianceStart::checkpointLabel(const std::string& path) {
  const auto when = checkpointTime(path);
  if (!when) return fs::path(path).filename().string();
  return restoreTimeText(*when);
}

std::string ComplianceStart::restoreQuestion(const std::string& path, const std::optional<CheckpointMade>& made) {
  // A checkpoint made before heads were written has only its name's time.
  if (!made)
    return fmt::sprintf(tr("Warning: You are about to restore to a checkpoint From \n\t%s\n\nAre you sure "
                           "you wish to do this?"),
                        checkpointLabel(path));
  // The name a checkpoint was made under carries the same time text: another
  // time there is a renamed file, perhaps an old checkpoint under a newer name.
  const auto named = checkpointTime(path);
  if (named && named == checkpointTime("archive." + made->stamp + ".ovrp"))
    return fmt::sprintf(tr("Warning: You are about to restore to a checkpoint From \n\t%s\n\nAre you sure "
                           "you wish to do this?"),
                        restoreTimeText(made->when));
  return fmt::sprintf(tr("Warning: You are about to restore to a checkpoint From \n\t%s\n\nIts file name "
                         "says %s: the file was renamed after the checkpoint was made.\n\nAre you sure you wish "
                         "to do this?"),
                      restoreTimeText(made->when), checkpointLabel(path));
}

std::optional<std::string> ComplianceStart::_doArchive(const std::optional<std::string>& fdir) {
  const std::string archives = archivesDir();
  try {
    vellkit::makeFoldersWithMode(archives, true);
  } catch (const vellkit::VellError& e) {
    std::error_code ec;
    if (!fs::is_directory(archives, ec)) {
      ui_.showerror("ERROR", std::string(e.what()) +
                                 tr("\n\nERROR Archiving data. there appears to be a problem with the archive "
                                    "location"));
      throw;
    }
  }
  std::string folder;
  if (fdir) {
    folder = *fdir;
  } else {
    auto chosen = ui_.chooseFolder(tr("Select Archive Export Location"), archives);
    if (!chosen) return std::nullopt;
    folder = *chosen;
  }
  // Packed off the window's thread: the window repaints meanwhile and takes no
  // commands; an error leaves for the menu's message box.
  const auto when = static_cast<std::time_t>(vellkit::clockUnixSeconds());
  const Busy busy(*this, tr("Creating Backup..."));
  const std::string made =
      busy.aside([&](vellkit::AsideProgress& p) { return createCheckPoint(dataDir_, folder, when, &p); });
  print("Checkpoint written: " + made);
  return made;
}

void ComplianceStart::_doRestoreFromArchive(std::unique_ptr<OrvathDatabase>& db,
                                            const std::optional<std::string>& fpath) {
  // Replacing the data set is an administrator's action, whatever the menus show.
  if (!IsAdmin(db.get())) {
    refuseNonAdmin(tr("Restoring a checkpoint"));
    return;
  }
  std::string path;
  if (fpath) {
    path = *fpath;
  } else {
    auto chosen = ui_.chooseCheckpoint(archivesDir());
    if (!chosen) return;
    path = *chosen;
  }
  const Busy busy(*this, tr("Restoring Checkpoint..."));

  // Read, its tag verified and its files staged and checked off the window's
  // thread, before any question: a checkpoint this installation did not make is
  // refused, and one that would not open is refused while the present set is
  // still open and untouched.
  std::optional<StagedRestore> staged;
  try {
    const std::string keyFile = vellkit::getDataIndex(appname_);
    staged.emplace(
        busy.aside([&](vellkit::AsideProgress& p) { return StagedRestore(path, keyFile, dataDir_, &p); }));
  } catch (const vellkit::VellError& e) {
    print(std::string("The checkpoint is refused: ") + e.what());
    ui_.showerror(tr("Restore Checkpoint"), e.what());
    return;
  }
  // The staged files, as large as the store's, are removed off the window's
  // thread too when the restore goes no further.
  const auto dropStaged = [&] { busy.aside([&](vellkit::AsideProgress&) { staged.reset(); }); };
  if (!ui_.askyesno(tr("Are you sure?"), restoreQuestion(path, staged->made()))) {
    dropStaged();
    return;
  }
  if (ui_.askyesno(tr("Create Restore Point?"),
                   tr("Would you like to create an new checkpoint \nbefore restoring your previous checkpoint?"))) {
    const auto when = static_cast<std::time_t>(vellkit::clockUnixSeconds());
    const std::string made =
        busy.aside([&](vellkit::AsideProgress& p) { return createCheckPoint(dataDir_, dataDir_, when, &p); });
    print("Restore point written: " + made);
    ui_.showinfo(tr("Create Restore Point?"),
                 tr("Successfully backed up current data.\n\nClick OK to restore previous checkpoint."));
  }
  // The close (its working copy removed) and the install (the files of the old
  // set removed once the new ones have their names) free hundreds of megabytes
  // in a large store: both run off the window's thread, the store already out of
  // the controller's hands, and a session end meanwhile waits until the set is
  // whole, old or new.
  std::unique_ptr<OrvathDatabase> closing = std::move(db);
  std::optional<vellkit::VellError> refused;
  {
    const vellkit::SessionEndDeferred whole;
    busy.aside([&](vellkit::AsideProgress&) {
      // Hard: the closing store must not write over the files about to be restored.
      static_cast<OrvathDatabaseP11&>(*closing).close(true);
      closing.reset();
      try {
        staged->install();
      } catch (const vellkit::VellError& e) {
        refused.emplace(e);
      }
    });
  }
  if (refused) {
    const vellkit::VellError& e = *refused;
    // The old set is whole again: reopen it and go on.
    print(std::string("The checkpoint could not be put in place: ") + e.what());
    dropStaged();
    db = openExisting(sql_);
    ui_.showerror(tr("Restore Checkpoint"), e.what());
    return;
  }
  staged.reset();
  ui_.showinfo(tr("Restore Checkpoint"),
               tr("Orvath will now close.\n\nwhen you restart it your checkpoint will be restored."));
  end(kExitRestored);
}

}  // namespace orvath

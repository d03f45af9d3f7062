#pragma once
// The compliance edition's guard over its record store, without any window: the
// refusal of guests and the password check before anything opens, the question
// whether the store's key can be built, the opening of the store or its first-use
// set-up, the recovery when the encrypted file does not verify (roll back to the
// backup copy, or reset to factory defaults), the checkpoints an administrator
// makes and restores, and the user roles.
//
// Every question, message and dialog goes through ComplianceUi, and every end of
// the program through its `exit`, which never returns (the program's is
// exitAtOnce). No store is left open when `exit` is called: a store dropped
// without close() ends as a hard close, so what the files hold is what the last
// commit left.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/Checkpoint.h"
#include "model/OrvathDatabaseP11.h"
#include "toolkit/model/DBGenericSecure.h"
#include "toolkit/util/GuiYield.h"

namespace orvath {

/// What the guard asks of the user and the desktop.
struct ComplianceUi {
  std::function<void(const std::string& title, const std::string& msg)> showinfo;
  std::function<void(const std::string& title, const std::string& msg)> showerror;
  /// An OK/Cancel box: true only for OK.
  std::function<bool(const std::string& title, const std::string& msg)> confirm;
  /// A Yes/No question: true only for Yes.
  std::function<bool(const std::string& title, const std::string& msg)> askyesno;
  /// The current user's password check: true when confirmed, false after Cancel
  /// (three wrong passwords lock the workstation and end the program inside it).
  std::function<bool()> reverifyIdentity;
  /// The 'Manage Users' dialog over (users, administrators): the lists chosen,
  /// nothing after Cancel.
  std::function<std::optional<vellkit::UserRoleLists>(const std::vector<std::string>& users,
                                                      const std::vector<std::string>& admins)>
      manageUsers;
  /// The restore-point chooser on a folder: the checkpoint to restore, nothing
  /// unless the user chose Restore.
  std::function<std::optional<std::string>(const std::string& folder)> chooseCheckpoint;
  /// A folder chooser (title, starting folder); nothing after Cancel.
  std::function<std::optional<std::string>(const std::string& title, const std::string& start)> chooseFolder;
  /// The status bar (percent, text).
  std::function<void(double percent, const std::string& text)> status;
  /// Ends the process at once with the status; never returns.
  std::function<void(int status)> exit;
};

/// Exit statuses of the guard's ends.
enum ComplianceExit : int {
  /// The restored, rolled-back or reset files wait for the next start.
  kExitRestored = 0,
  /// The start was refused or abandoned, or the user chose not to go on.
  kExitRefused = 1,
};

/// Where the store's key stands before the store is opened.
enum class KeyState {
  Available,  ///< a key can be built from the key file
  Missing,    ///< the key file cannot be opened or read
  Damaged,    ///< the key file's last line is no key part
  Refused,    ///< the key file is a link, not a regular file, or too large to be one
};

class ComplianceStart {
 public:
  /// `appname` names the data folder and the key; `prettyName` is shown in the
  /// first-use message; `settingsFile` is the program's settings file (removed by
  /// a factory reset).
  ComplianceStart(std::string appname, std::string prettyName, std::string settingsFile, ComplianceUi ui);

  const std::string& appname() const { return appname_; }
  const std::string& dataDir() const { return dataDir_; }
  /// "orvath.db" in the data folder.
  std::string dbPath() const;
  std::string archivesDir() const;

  // --- start-up

  /// Refuses a guest ("Unauthorized Access", then the end) and asks for the
  /// password; Cancel ends the program.
  void checkUser();
  /// Whether the store's key can be built; the key itself is built and wiped here.
  KeyState keyState() const;
  /// Opens the store: first use when "orvath.db" is missing; an error and the end,
  /// touching nothing, when it exists but no key can be built, or when the key
  /// file is refused (then also without "orvath.db"); the recovery (which
  /// ends the program) when it does not verify; a message and the end when another
  /// program holds it.
  std::unique_ptr<OrvathDatabaseP11> openStore(const std::string& sql = "orvath.sql");
  /// First-use set-up of the encryption: asks, adds a key part, makes the new store.
  std::unique_ptr<OrvathDatabaseP11> GetFirstOrvathDB(const std::string& fname, const std::string& sql);
  /// First-use assignment of administrators; Cancel removes the new store and ends.
  void firstUseSecured(std::unique_ptr<OrvathDatabaseP11>& db);

  // --- users

  /// The 'Manage Users' step over the store: the lists stored, nothing after Cancel.
  std::optional<vellkit::UserRoleLists> ManageUsers(OrvathDatabaseP11& db);
  /// Whether the current user is an administrator in the store (false without
  /// one, or for a store that is not the compliance edition's).
  bool IsAdmin(OrvathDatabase* db) const;
  /// The refusal shown when a non-administrator asks for an administrator's action.
  void refuseNonAdmin(const std::string& action) const;

  // --- recovery

  /// Whether the guard is opening a store itself (a "db_corrupt" published then is
  /// its own to handle).
  bool isOpeningStore() const { return opening_ > 0; }
  /// The recovery of a store that does not verify; ends the program in every case.
  [[noreturn]] void corruptedDB(const std::string& reason);
  /// Rolls back to the backup copy, or resets to factory defaults without one.
  /// Returns after the user declined; throws PrivledgeException when the current
  /// user is no administrator in the backup.
  void restoreBackup(const std::string& reason);
  /// Opens the backup copy `fname` (Base64 of the encrypted file) as a store; a
  /// backup that does not verify either removes "orvath.db" and ends the program.
  std::unique_ptr<OrvathDatabaseP11> _restoreBackup(const std::string& fname, const std::string& reason);
  /// Writes the corrupted-data archive "corrupted/corrupt.%s.ovbad"; returns its path.
  std::string _corrupted(const std::string& reason);
  /// The n newest run logs of the data folder, newest first.
  std::vector<std::string> _getLatestLogFiles(std::size_t n) const;
  int restore_attempts = 0;

  // --- checkpoints

  /// Makes a checkpoint in `fdir`, or in a folder the user picks; its path, nothing
  /// after Cancel.
  std::optional<std::string> _doArchive(const std::optional<std::string>& fdir = std::nullopt);
  /// Restores a checkpoint (chosen in the restore-point chooser without `fpath`)
  /// over the store `db`, which is closed hard first; ends the program once the
  /// checkpoint is in place. A refusal (no administrator, an undecodable file, a
  /// declined question, a failed check or rename) returns with the old set open in
  /// `db`.
  void _doRestoreFromArchive(std::unique_ptr<OrvathDatabase>& db,
                             const std::optional<std::string>& fpath = std::nullopt);

  /// "%d%b%Y %X" of the time a checkpoint's name carries (the name itself without one).
  static std::string checkpointLabel(const std::string& path);
  /// The question before a restore: the time of making from the checkpoint's
  /// head (the name's time for one without a head), and the name's time too when
  /// it says another.
  static std::string restoreQuestion(const std::string& path, const std::optional<CheckpointMade>& made);

 private:
  [[noreturn]] void end(int status) const;
  /// The error that no key can be built from the key file, and the end.
  [[noreturn]] void keyUnavailable(KeyState key);
  void logEvent(const std::string& text) const;
  /// openStore of the secure store on a path, counted as the guard's own open.
  OrvathDatabaseP11::OpenResult open(const std::string& path, bool createNew, const std::string& sql);
  /// Opens an existing "orvath.db": the store, or the end of the program.
  std::unique_ptr<OrvathDatabaseP11> openExisting(const std::string& sql);
  /// The one refusal when another program holds the store: the store's own
  /// account of it (`why`), then what to do.
  std::string inUseText(const std::string& why) const;
  void status(double percent, const std::string& text) const;
  /// Shows a status text, which keeps the window disabled, until it goes; then
  /// "Ready" enables the window again, also when an error leaves.
  class Busy {
   public:
    Busy(const ComplianceStart& s, std::string text);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    /// Runs `work(progress)` off the window's thread (runAside) while the window
    /// handles its events, the gauge following the fraction done under the text.
    template <typename Work>
    auto aside(Work&& work) const {
      return vellkit::runAside(std::forward<Work>(work),
                               [this](double fraction) { s_.status(100 * fraction, text_); });
    }

   private:
    const ComplianceStart& s_;
    std::string text_;
  };

  std::string appname_;
  std::string prettyName_;
  std::string settingsFile_;
  std::string dataDir_;
  ComplianceUi ui_;
  int opening_ = 0;
  std::string sql_ = "orvath.sql";
};

}  // namespace orvath

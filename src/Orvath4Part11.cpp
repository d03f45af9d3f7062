// The compliance edition's controller: its start-up over the encrypted store,
// the store's tamper and corruption topics, users and checkpoints.
#include "Orvath4Part11.h"

#include <sys/stat.h>

#include <ctime>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include "gui/OrvathGUI.h"
#include "gui/RestoreDialog.h"
#include "model/OrvathDatabaseP11.h"
#include "platform/SessionEnd.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/app/ImmediateExit.h"
#include "toolkit/app/Preferences.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/UserDialogs.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;

std::string modificationTimeText(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path;
  std::tm tm{};
  const std::time_t seconds = st.st_mtim.tv_sec;
  localtime_r(&seconds, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Orvath4Part11::Orvath4Part11() : Orvath(Edition::Compliance) {
  ui.showinfo = [this](const std::string& t, const std::string& m) { showinfo(t, m, window()); };
  ui.showerror = [this](const std::string& t, const std::string& m) { showerror(t, m, window()); };
  ui.confirm = [this](const std::string& t, const std::string& m) { return askokcancel(t, m, window()); };
  ui.askyesno = [this](const std::string& t, const std::string& m) { return askyesno(t, m, window()); };
  ui.reverifyIdentity = [] { return reverifyIdentity(); };
  ui.manageUsers = [](const std::vector<std::string>& users,
                      const std::vector<std::string>& admins) -> std::optional<UserRoleLists> {
    UserManageDialog dialog(users, admins);
    // The dialog has no parent to stay above: it raises itself after the main
    // window's own raise, which is still waiting in the queue at first use.
    dialog.CallAfter([&dialog] { dialog.Raise(); });
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetValue();
  };
  ui.chooseCheckpoint = [this](const std::string& folder) -> std::optional<std::string> {
    RestoreDialog dialog(window(), folder);
    if (dialog.ShowModal() != wxID_REVERT_TO_SAVED) return std::nullopt;
    return dialog.GetValue();
  };
  ui.chooseFolder = [this](const std::string& caption, const std::string& start) -> std::optional<std::string> {
    std::string chosen = askdirectory(caption, start, window());
    if (chosen.empty()) return std::nullopt;
    return chosen;
  };
  ui.status = [](double percent, const std::string& text) { vellkit::publishStatus(percent, text); };
  ui.exit = [](int status) { exitAtOnce(status); };
  softwareUpdateCheck = [](MainGUI& w) { w.OnCheckSoftwareUpdates(false); };
  registerComplianceOperations();
}

Orvath4Part11::~Orvath4Part11() = default;

void Orvath4Part11::registerComplianceOperations() {
  addOperation("createBackupMenu", [this](wxCommandEvent&) { createBackupMenu(); });
  addOperation("restoreBackupMenu", [this](wxCommandEvent&) { restoreBackupMenu(); });
  addOperation("OnManageUsers", [this](wxCommandEvent&) { OnManageUsers(); });
}

OrvathDatabaseP11* Orvath4Part11::store() const { return dynamic_cast<OrvathDatabaseP11*>(db.get()); }

void Orvath4Part11::initComplianceEdition() {
  // The data folder, the key and the settings all go by the long name.
  databaseDir = makeDataDir(long_name);
  guard_ = std::make_unique<ComplianceStart>(long_name, pretty_appname, getSettingsFile(long_name), ui);
  // Nobody gets further without the password, asked with the splash out
  // of its way.
  if (showSplash) showSplash(false);
  guard_->checkUser();
  if (showSplash) showSplash(true);
  // The store's topics ("db_create_secured" is left alone: nothing sends it,
  // and it would be a way into user management without the checks of first use).
  storeTopics_.push_back(bus().subscribe("db_tamper", [this](const std::any& m) { tamperedDB(m); }));
  storeTopics_.push_back(bus().subscribe("db_corrupt", [this](const std::any& m) { corruptedDB(m); }));
  // Only whether a key can be built; the key is never kept.
  switch (guard_->keyState()) {
    case KeyState::Available:
      print("The record store's key can be built");
      break;
    case KeyState::Missing:
      print("The record store's key file cannot be read");
      break;
    case KeyState::Damaged:
      print("The record store's key file is damaged");
      break;
    case KeyState::Refused:
      print("The record store's key file is no key file");
      break;
  }
  // The shared start, with the window shown before the store opens: the boxes
  // the store's opening may show come with the window behind them. The store
  // opens, or its recovery runs; then the software update check. The
  // application closes the splash afterwards.
  startWithStore(
      ShowWindow::BeforeStore,
      [this]() -> std::unique_ptr<OrvathDatabase> {
        guard_->restore_attempts = 0;
        return guard_->openStore("orvath.sql");
      },
      [this] {
        if (splashStatus) splashStatus(_("Checking for Updates..."));
        checkForUpdates();
      });
}

void Orvath4Part11::checkForUpdates() {
  MainGUI* w = window();
  if (!w) return;
  // One check a start: the window has scheduled one already when its
  // preferences ask for it.
  bool scheduled = false;
  try {
    scheduled = w->prefs().at("Application").value("check_updates", false);
  } catch (const std::exception&) {
  }
  if (scheduled) return;
  // After the start: the check may end in a quit, which needs the whole frame.
  wxWeakRef<MainGUI> weak(w);
  w->CallAfter([this, weak] {
    if (weak && softwareUpdateCheck) softwareUpdateCheck(*weak);
  });
}

// ---- users -------------------------------------------------------------------------

bool Orvath4Part11::IsAdmin() const { return guard_ && guard_->IsAdmin(db.get()); }

std::vector<std::string> Orvath4Part11::GetAdminUsernames() const {
  OrvathDatabaseP11* s = store();
  return s ? s->GetAdminUsers() : std::vector<std::string>{};
}

std::optional<UserRoleLists> Orvath4Part11::ManageUsers() {
  OrvathDatabaseP11* s = store();
  if (!guard_ || !s) return std::nullopt;
  return guard_->ManageUsers(*s);
}

void Orvath4Part11::OnManageUsers() {
  if (!IsAdmin()) {
    if (guard_) guard_->refuseNonAdmin(_("Managing users"));
    return;
  }
  ManageUsers();
}

// ---- checkpoints ---------------------------------------------------------------------

// Both let the window's events run while they pack or replace the store's
// files: they hold the tool bar's lock, as a download does.
void Orvath4Part11::createBackupMenu() {
  if (const CommandLock lock(window()); lock.held()) _doArchive();
}

void Orvath4Part11::restoreBackupMenu() {
  if (const CommandLock lock(window()); lock.held()) _doRestoreFromArchive();
}

std::optional<std::string> Orvath4Part11::_doArchive(const std::optional<std::string>& fdir) {
  if (!guard_) return std::nullopt;
  return guard_->_doArchive(fdir);
}

void Orvath4Part11::_doRestoreFromArchive(const std::optional<std::string>& fpath) {
  if (!guard_) return;
  const OrvathDatabase* before = db.get();
  guard_->_doRestoreFromArchive(db, fpath);
  // A restore that failed after the store was closed opened the old set again.
  if (db && db.get() != before) updateEntries();
}

// ---- the store's topics ----------------------------------------------------------------

void Orvath4Part11::tamperedDB(const std::any&) {
  // Published from inside the commit that found the change: the store is read
  // again only after that commit has returned.
  // One change is found by every commit until the store is read again (an edit
  // commits its value and its audit row): it is shown and rolled back once.
  if (rollbackPending_) return;
  rollbackPending_ = true;
  const std::string when = modificationTimeText(databasePath());
  auto restore = [this, when] {
    struct Done {
      bool& pending;
      ~Done() { pending = false; }
    } done{rollbackPending_};
    showinfo(_("Database Invalidated"),
             fmt::sprintf(_("Your Database appears to have been tampered with and must be invalidated.  Rolling Back "
                            "to last known Good backup from %s",
                            false, true),
                          when),
             window());
    if (OrvathDatabaseP11* s = store()) s->Restore();
    redoTable();
  };
  if (MainGUI* w = window()) {
    wxWeakRef<MainGUI> weak(w);
    w->CallAfter([restore, weak] {
      // The rollback replaces the store: work that turns the window's events with
      // the store half way (the reload after a download's commit) ends first.
      whenStoreWhole([restore, weak] {
        if (!weak) return;
        try {
          restore();
        } catch (const std::exception& e) {
          printErr(std::string("The record store could not be read again: ") + e.what());
        }
      });
    });
  } else {
    restore();
  }
}

void Orvath4Part11::corruptedDB(const std::any&) {
  // The start-up's own opens report their outcome to the guard directly.
  if (!guard_ || guard_->isOpeningStore()) return;
  guard_->corruptedDB("The record store did not verify when it was read again");
}

}  // namespace orvath

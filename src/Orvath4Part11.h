#pragma once
// The controller of the compliance edition: the water-activity controller over
// the encrypted record store. Its start refuses guests, asks for the password,
// opens the store (or sets it up at first use) and recovers a store that does
// not verify; administrators alone manage the users and restore checkpoints,
// and each such handler checks that itself, whatever the menus show.
//
// Built in two steps:
//   auto c = std::make_unique<Orvath4Part11>();
//   c->initComplianceEdition();   // the start-up; may end the program at once
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orvath.h"
#include "model/ComplianceStart.h"

namespace orvath {

class OrvathDatabaseP11;

class Orvath4Part11 : public Orvath {
 public:
  /// Nothing opens until initComplianceEdition(); the boxes in `ui` are the real ones.
  Orvath4Part11();
  ~Orvath4Part11() override;

  /// The start-up: the user check, the store's topics, the analyser's init (window,
  /// settings, title), the store or first use, the table and chart, the update
  /// check and the grid's events. Ends the program at once on a refusal.
  void initComplianceEdition();

  /// What the start-up, the recovery and the checkpoints ask of the user; tests
  /// replace parts of it before initComplianceEdition().
  ComplianceUi ui;
  /// The start's software update check of the window, without an event (it
  /// speaks only when a newer version exists); tests replace it.
  std::function<void(vellkit::MainGUI&)> softwareUpdateCheck;
  /// Hides (false) and shows again (true) the start-up splash around the password.
  std::function<void(bool)> showSplash;
  /// The guard over the store, made by initComplianceEdition().
  ComplianceStart* guard() const { return guard_.get(); }
  /// The store, when it is the encrypted one.
  OrvathDatabaseP11* store() const;

  // --- users
  /// Whether the current user is an administrator in the store.
  bool IsAdmin() const override;
  std::vector<std::string> GetAdminUsernames() const;
  /// The 'Manage Users' dialog over the store: the lists stored, nothing after Cancel.
  std::optional<vellkit::UserRoleLists> ManageUsers();
  /// "Manage Users": refused unless the current user is an administrator.
  void OnManageUsers();

  // --- checkpoints
  /// "&Create Backup".
  void createBackupMenu();
  /// "&Restore Backup": refused unless the current user is an administrator.
  void restoreBackupMenu();
  std::optional<std::string> _doArchive(const std::optional<std::string>& fdir = std::nullopt);
  void _doRestoreFromArchive(const std::optional<std::string>& fpath = std::nullopt);

  // --- the store's topics
  /// "db_tamper": the message with the file's time, then the store is read again
  /// from its encrypted file and the table redone (after the commit that found it).
  void tamperedDB(const std::any& msg);
  /// "db_corrupt" outside the start-up's own opens: the recovery, which ends the program.
  void corruptedDB(const std::any& msg);

  /// Table import exists only in the base edition.
  void doImport(const std::string& /*fname*/) override {}
  void importTable() override {}

 private:
  void registerComplianceOperations();
  void checkForUpdates();
  std::unique_ptr<ComplianceStart> guard_;
  std::vector<vellkit::Bus::Subscription> storeTopics_;
  /// A tampered copy's rollback is on its way.
  bool rollbackPending_ = false;
};

/// The modification time of a file as the tamper message shows it: local
/// "YYYY-MM-DD HH:MM:SS", to the second as a user reads a time.
std::string modificationTimeText(const std::string& path);

}  // namespace orvath

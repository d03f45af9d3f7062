#pragma once
// The record store of the compliance edition: the record model over the store of
// the encrypted file. Every commit of the model re-encrypts the file; opening
// decrypts and verifies it.
#include <memory>
#include <string>

#include "model/OrvathDatabase.h"
#include "toolkit/model/DBGenericSecure.h"

namespace orvath {

class OrvathDatabaseP11 : public OrvathDatabase {
 public:
  /// Opens the encrypted file `filename` with the key of `appname`. Throws
  /// DatabaseCorruptError (after "db_corrupt") and StoreInUseError as the secure
  /// store's open does; openStore reports them as an outcome instead.
  explicit OrvathDatabaseP11(const std::string& filename, bool createNew = true,
                             const std::string& sql_fname = "orvath.sql",
                             const std::string& appname = "Orvath4Part11");
  /// The model over a secure store built by the caller; opened here unless open.
  explicit OrvathDatabaseP11(std::unique_ptr<vellkit::DBGenericSecure> store);

  /// What opening gave: the store when opened, else the status and its message.
  struct OpenResult {
    std::unique_ptr<OrvathDatabaseP11> db;
    vellkit::SecureOpenStatus status = vellkit::SecureOpenStatus::Opened;
    std::string message;
  };
  static OpenResult openStore(const std::string& filename, bool createNew = true,
                              const std::string& sql_fname = "orvath.sql",
                              const std::string& appname = "Orvath4Part11");

  /// The secure store underneath: the only kind of store this class is built on.
  vellkit::DBGenericSecure& secure() { return static_cast<vellkit::DBGenericSecure&>(db()); }

  /// Normal close (encrypt, backup, delete the working copy), or with
  /// `hard_close` one that leaves the encrypted file and the backup as they are.
  void close(bool hard_close = false) { secure().close(hard_close); }
  void Restore() { secure().Restore(); }
  bool IsAdmin(const std::string& username) { return secure().IsAdmin(username); }
  std::int64_t UserLevel(const std::string& username) { return secure().UserLevel(username); }
  std::vector<std::string> GetAdminUsers() { return secure().GetAdminUsers(); }
  void ManageUsers(const vellkit::UserRoleLists& usersDict) { secure().ManageUsers(usersDict); }
};

}  // namespace orvath

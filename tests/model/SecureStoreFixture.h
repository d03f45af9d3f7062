#pragma once
// A compliance record store of its own per test: a fresh program name (so its own
// data folder and key), the clock pinned to `now`, printing silenced; open() and
// reopen() go through the encrypted file, so what a test reads after reopen() is
// what a commit made durable.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/OrvathDatabaseP11.h"
#include "support/ScopedEdition.h"
#include "support/Shell.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

namespace testsupport {

/// What someone holding the key can do to a closed store of `app`: decrypt it,
/// run `sql` on the plain file in a private folder with the sqlite3 shell (where
/// "PRAGMA writable_schema = ON" lets rows be written into the schema itself) and
/// seal it again under the same key.
inline void rewriteWithTheKey(const std::string& app, const std::string& store, const std::string& sql) {
  const std::string plain = vellkit::createRunTempFile(".db");
  vellkit::VellDataSafe safe(app);
  safe.DecryptAndVerify(store, plain);
  const CommandResult shell = runCommand("sqlite3 -batch -bail " + shellQuote(plain) + " " + shellQuote(sql) + " 2>&1");
  EXPECT_EQ(shell.status, 0) << sql << ": " << shell.output;
  safe.Encrypt(plain, store);
  std::filesystem::remove(plain);
}

/// Another installation's store: the data folder and key of `app`, `admin` its
/// administrator, closed normally. Returns its data folder.
inline std::string storeOfAnotherInstallation(const std::string& app, const std::string& admin) {
  const std::string dir = vellkit::makeDataDir(app);
  vellkit::SaveFirstSecret(app);
  auto r = orvath::OrvathDatabaseP11::openStore(dir + "/orvath.db", true, "orvath.sql", app);
  EXPECT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
  if (r.db) {
    r.db->ManageUsers({{}, {admin}});
    r.db->close();
  }
  return dir;
}

class SecureStoreTest : public ::testing::Test {
 protected:
  testsupport::ScopedEdition compliance_{vellkit::Edition::Compliance};
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    vellkit::setClockForTest([this] { return now; });
    static int serial = 0;
    app = fmt::format("ModelTest{}x{}Part11", ::getpid(), ++serial);
    std::filesystem::create_directories(vellkit::getDataDir(app));
    vellkit::SaveFirstSecret(app);
    path = vellkit::getDataDir(app) + "/orvath.db";
    oldSink = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  }
  void TearDown() override {
    if (db && db->isOpen()) db->close();
    vellkit::setPrintSink(oldSink);
    vellkit::setClockForTest({});
  }
  void open() {
    auto r = orvath::OrvathDatabaseP11::openStore(path, true, "orvath.sql", app);
    ASSERT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
    db = std::move(r.db);
  }
  void reopen() {
    db->close();
    open();
  }

  std::int64_t now = 1'700'000'000;
  std::string app, path;
  vellkit::PrintSink oldSink;
  std::unique_ptr<orvath::OrvathDatabaseP11> db;
};

}  // namespace testsupport

/*
 * Runs the compliance start-up guard against real store files in a fresh data folder, with the
 * user's answers scripted and the end of the program turned into an exception. The fixture swaps
 * in invented accounts, an event recorder and a silent print sink, and guard() builds a
 * ComplianceStart whose callbacks log "kind:title" into one list, so the order of the boxes is
 * tested too. A table of scenarios drives openStore(); the other tests cover the user check,
 * restoring a checkpoint, a store in use, the corrupted-data archive and checkpoints made by hand.
 * Many checks compare digests of the data folder from before and after the call. A store held open
 * has to be closed before note() can read it back.
 */
#include "model/ComplianceStart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include "model/Checkpoint.h"
#include "model/SecureStoreFixture.h"
#include "platform/AccountDirectory.h"
#include "platform/EventReporter.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/app/Preferences.h"
#include "toolkit/security/Compliance.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

namespace fs = std::filesystem;
using namespace orvath;
using vellkit::UserRoleLists;

namespace {

/// The end of the program as the guard asked for it.
struct Exited {
  // The type has no base class, so a handler for std::exception between the guard and the test
  // cannot swallow it.
  int status;
};

/// Every regular file below a folder, by relative path, with the digest of its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  // With an error_code, a folder that cannot be opened gives an empty map instead of an exception.
  std::error_code ec;
  // is_regular_file() follows links, so it is false for a pipe and for a link to /dev/zero. That
  // keeps the digest away from the Fifo and LinkToDevice key files, where a read would block or
  // not end.
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file())
      files[fs::relative(e.path(), dir).string()] = vellkit::md5HexOfFile(e.path().string());
  return files;
}

/// Files of the run's private folder that are plain SQLite databases.
std::vector<std::string> plainCopies() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(vellkit::runTempDir(), ec)) {
    if (!e.is_regular_file()) continue;
    // An SQLite file starts with 16 bytes, this text and a closing NUL, so 15 characters are
    // compared. A shorter file leaves zeros in head and does not match.
    std::ifstream in(e.path(), std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    if (std::string(head, 15) == "SQLite format 3") found.push_back(e.path().string());
  }
  return found;
}

/// Changes one character in the middle of a text file, keeping it Base64.
void damage(const std::string& path) {
  std::string bytes = vellkit::readFileBytes(path);
  const std::size_t at = bytes.size() / 2;
  // The search runs forward from the middle to a letter or digit, so a line break, '+', '/' or '='
  // is not overwritten and the length stays the same. An 'A' becomes 'B' and anything else becomes
  // 'A', so the byte is sure to change.
  std::size_t i = at;
  while (i < bytes.size() && !std::isalnum(static_cast<unsigned char>(bytes[i]))) ++i;
  // On failure this returns from damage() alone, with the file still unchanged.
  ASSERT_LT(i, bytes.size());
  bytes[i] = bytes[i] == 'A' ? 'B' : 'A';
  vellkit::writeFileAtomic(path, bytes);
}

// The state dbindex.dat is put in before the start. Missing also deletes the key that makeStore()
// wrote, while Present makes a first key when no store was made.
enum class Key { Present, Missing, Unreadable, Damaged, Fifo, LinkToDevice, Oversized };
// InUse is a valid store that the test itself holds open through a second handle during the start.
enum class Db { Valid, Corrupt, Missing, InUse };
// makeStore() leaves a backup in .program_data; None deletes that file and Corrupt alters one
// character of it.
enum class Backup { None, Valid, Corrupt };

// One start-up scenario: first the state of the files, then the scripted answers, then what must
// be seen and left behind. StartUpScenario reads the fields, and kRows fills them by position, so
// a new field must go into both in the same place.
struct Row {
  const char* name;
  Key key;
  Db db;
  Backup backup;
  /// The administrator in the stored users table (backup included).
  const char* storedAdmin;
  /// Answers to the OK/Cancel boxes, in order.
  std::vector<bool> confirms;
  /// The 'Manage Users' answer: true for OK.
  bool usersOk;
  /// Boxes shown, "kind:title", in order.
  std::vector<std::string> messages;
  /// Event ids and titles, in order.
  std::vector<std::string> events;
  /// The exit status, or -1 when the store opened.
  int exitStatus;
  /// What the files are afterwards.
  enum Files { Unchanged, NewStore, NoStore, RolledBack, Reset, DbRemoved } files;
  // Whether a file whose path starts with "corrupted/corrupt." must exist afterwards. It is
  // checked both ways, so false means that none may appear.
  bool corruptedArchive;
};

/// A data folder of its own, invented accounts (alice, bob), recorded events and
/// a guard whose boxes are scripted.
class GuardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is process-wide, so the old one is kept and put back in TearDown.
    oldSink = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
    static int serial = 0;
    // The process id keeps test programs running side by side apart, and the counter does so for
    // tests within one process. Process 812 gets "StartTest812x1Part11" for its first test.
    app = fmt::format("StartTest{}x{}Part11", ::getpid(), ++serial);
    auto dir = std::make_unique<vellkit::FakeAccountDirectory>();
    dir->current = "alice";
    dir->accounts["alice"] = {{"lab"}, "pw"};
    dir->accounts["bob"] = {{"lab"}, "pw"};
    // The raw pointer is taken before the move, because dir is empty afterwards. The same order is
    // needed for events below.
    accounts = dir.get();
    vellkit::setAccountDirectoryForTest(std::move(dir));
    auto rec = std::make_unique<vellkit::RecordingEventReporter>();
    events = rec.get();
    vellkit::setEventReporterForTest(std::move(rec));
    dataDir = vellkit::makeDataDir(app);
    settingsFile = dataDir + "/" + app + " settings.dat";
  }
  void TearDown() override {
    vellkit::setEventReporterForTest(nullptr);
    vellkit::setAccountDirectoryForTest(nullptr);
    vellkit::setPrintSink(oldSink);
  }

  /// A store of the data folder with one note row and `admin` as its administrator,
  /// closed normally (so with a backup copy).
  void makeStore(const std::string& admin, const std::string& text) {
    // An existing key file is kept, so a second call on the same folder, as in RestoreTest, goes
    // on with the first store and its key and changes the administrator and the note.
    if (!fs::exists(dataDir + "/dbindex.dat")) vellkit::SaveFirstSecret(app);
    auto r = OrvathDatabaseP11::openStore(dataDir + "/orvath.db", true, "orvath.sql", app);
    ASSERT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
    // The lists are users first, then administrators, so this store has no ordinary users.
    r.db->ManageUsers({{}, {admin}});
    // The note is a row of a table of the program's schema: the store holds no other.
    r.db->db().connection->exec("DELETE FROM customfield WHERE type = 'note'");
    {
      // The inner block ends the statement before the commit and the close, so the connection is
      // not closed with a prepared statement still on it.
      SQLite::Statement add(*r.db->db().connection, "INSERT INTO customfield (name, type) VALUES (?, 'note')");
      add.bind(1, text);
      add.exec();
    }
    r.db->commit();
    r.db->close();
  }
  /// The note of the store in the data folder, or "(does not open)".
  std::string note() {
    // An empty result means that the store opens but holds no note, which is what a new store must
    // give. "(does not open)" also covers a store that is still held, so a caller with an open
    // handle closes it first.
    auto r = OrvathDatabaseP11::openStore(dataDir + "/orvath.db", false, "orvath.sql", app);
    if (r.status != vellkit::SecureOpenStatus::Opened) return "(does not open)";
    std::string out;
    {
      SQLite::Statement q(*r.db->db().connection, "SELECT name FROM customfield WHERE type = 'note'");
      if (q.executeStep()) out = q.getColumn(0).getString();
    }
    r.db->close(true);
    return out;
  }

  /// The guard over scripted answers; every box is recorded.
  ComplianceStart guard(std::deque<bool> confirms, bool usersOk, bool passwordOk = true) {
    // Replaces answers left from an earlier guard, but shown, questions and lastError are kept. A
    // test that runs several guards clears those itself before comparing them.
    answers = std::move(confirms);
    ComplianceUi ui;
    ui.showinfo = [this](const std::string& t, const std::string&) { shown.push_back("info:" + t); };
    ui.showerror = [this](const std::string& t, const std::string& m) {
      shown.push_back("error:" + t);
      lastError = m;
    };
    ui.confirm = [this](const std::string& t, const std::string& m) {
      shown.push_back("confirm:" + t);
      questions.push_back(m);
      // A question beyond the script fails the test and is answered with No; front() on an empty
      // deque would be undefined.
      EXPECT_FALSE(answers.empty()) << "unexpected question " << t;
      if (answers.empty()) return false;
      bool a = answers.front();
      answers.pop_front();
      return a;
    };
    // Both kinds of question draw from the same queue of answers and are logged as "confirm:", so
    // the expected lists do not tell an OK/Cancel box from a Yes/No box.
    ui.askyesno = ui.confirm;
    ui.reverifyIdentity = [this, passwordOk] {
      shown.push_back("password");
      return passwordOk;
    };
    ui.manageUsers = [this, usersOk](const std::vector<std::string>& users,
                                     const std::vector<std::string>& admins) -> std::optional<UserRoleLists> {
      shown.push_back("users");
      // Stored before the answer is chosen, so the offer is known even when the dialog is
      // cancelled. Cancel is nullopt; OK hands the offered lists back unchanged.
      offered = {users, admins};
      if (!usersOk) return std::nullopt;
      return UserRoleLists{users, admins};
    };
    // Throwing keeps the rule that nothing after the exit call runs, while destructors still do,
    // so stores held by the guard are released as the stack unwinds.
    ui.exit = [](int status) { throw Exited{status}; };
    return ComplianceStart(app, "Orvath 4 Part11", settingsFile, ui);
  }
  // Joins each event as "id:title:text", the form in which the expected constants below are
  // written.
  std::vector<std::string> eventTexts() const {
    std::vector<std::string> out;
    for (const auto& e : events->events) out.push_back(fmt::format("{}:{}:{}", e.id, e.title, e.text));
    return out;
  }

  vellkit::PrintSink oldSink;
  std::string app, dataDir, settingsFile, lastError;
  // Both pointers are borrowed: the objects were handed to the toolkit in SetUp, and the pointers
  // must not be used after TearDown has replaced them.
  vellkit::FakeAccountDirectory* accounts = nullptr;
  vellkit::RecordingEventReporter* events = nullptr;
  // Anything still here after a run is a question that was expected but not asked.
  std::deque<bool> answers;
  std::vector<std::string> shown;
  std::vector<std::string> questions;  // the texts of the questions asked
  UserRoleLists offered;
};

// SetUp runs for each row, so every scenario starts in a data folder of its own.
class ComplianceStartTest : public GuardFixture, public ::testing::WithParamInterface<Row> {};

// The expected event lines. They name alice because SetUp makes her the current account.
const std::string kSecret =
    "4013:Configured Secret:User alice Has Run Orvath For the First Time and configured the SECRET KEY";
const std::string kUsers = "4013:Configured Users:User alice Has Run Orvath For the First Time and configured the users";
// The first word of the text tells the two cases apart: "User" where there is no backup and a
// reset is offered, "Admin" where a backup could be rolled back.
const std::string kNoReset =
    "48045:Database Invalidated:User alice has been notified of invalid database and choose not to reset at this time";
const std::string kReset =
    "48045:Database Invalidated:User alice has been notified of invalid database and has reset to factory defaults";
const std::string kRolledBack =
    "48045:Database Invalidated:Admin alice has been notified of invalid database and has rolled back to last known "
    "good dataset";
const std::string kNoRollback =
    "48045:Database Invalidated:Admin alice has been notified of invalid database and has opted to close without "
    "rollback";

// The values follow the order of the fields of Row. In CorruptWithoutBackupResetDeclined the key
// is present, the store damaged and the backup deleted; one question is answered No, one event is
// logged, the exit status is 1, the files stay as they were and no archive is made. Status 0 marks
// a reset or rollback that was carried out. The current user is alice throughout, so a row makes
// her a non-administrator by storing bob.
const Row kRows[] = {
    {"ValidStoreOpens", Key::Present, Db::Valid, Backup::Valid, "alice", {}, true, {}, {}, -1, Row::Unchanged, false},
    {"FirstUse", Key::Missing, Db::Missing, Backup::None, "", {true}, true,
     {"confirm:First Time Part 11 Setup", "info:Encryption Complete", "info:First Time Part 11 Setup", "users"},
     {kSecret, kUsers}, -1, Row::NewStore, false},
    {"KeyWithoutStoreRunsFirstUseAgain", Key::Present, Db::Missing, Backup::None, "", {true}, true,
     {"confirm:First Time Part 11 Setup", "info:Encryption Complete", "info:First Time Part 11 Setup", "users"},
     {kSecret, kUsers}, -1, Row::NewStore, false},
    {"FirstUseDeclined", Key::Missing, Db::Missing, Backup::None, "", {false}, true,
     {"confirm:First Time Part 11 Setup"}, {}, 1, Row::NoStore, false},
    {"FirstUseUsersCancelledRemovesTheNewStore", Key::Missing, Db::Missing, Backup::None, "", {true}, false,
     {"confirm:First Time Part 11 Setup", "info:Encryption Complete", "info:First Time Part 11 Setup", "users"},
     {kSecret}, 1, Row::NoStore, false},
    {"StoreWithoutKeyFileTouchesNothing", Key::Missing, Db::Valid, Backup::Valid, "alice", {}, true,
     {"error:Database Key Unavailable"}, {}, 1, Row::Unchanged, false},
    {"UnreadableKeyFileTouchesNothing", Key::Unreadable, Db::Valid, Backup::Valid, "alice", {}, true,
     {"error:Database Key Unavailable"}, {}, 1, Row::Unchanged, false},
    {"DamagedKeyFileTouchesNothing", Key::Damaged, Db::Valid, Backup::Valid, "alice", {}, true,
     {"error:Database Key Unavailable"}, {}, 1, Row::Unchanged, false},
    // Never waited on nor read whole, with or without a store.
    {"KeyFileAsAPipeIsRefusedWithoutWaiting", Key::Fifo, Db::Valid, Backup::Valid, "alice", {}, true,
     {"error:Database Key Unavailable"}, {}, 1, Row::Unchanged, false},
    {"KeyFileAsALinkToADeviceIsRefused", Key::LinkToDevice, Db::Valid, Backup::Valid, "alice", {}, true,
     {"error:Database Key Unavailable"}, {}, 1, Row::Unchanged, false},
    {"OversizedKeyFileIsRefused", Key::Oversized, Db::Valid, Backup::Valid, "alice", {}, true,
     {"error:Database Key Unavailable"}, {}, 1, Row::Unchanged, false},
    {"KeyFileAsAPipeRunsNoFirstUse", Key::Fifo, Db::Missing, Backup::None, "", {}, true,
     {"error:Database Key Unavailable"}, {}, 1, Row::NoStore, false},
    {"KeyFileAsALinkToADeviceRunsNoFirstUse", Key::LinkToDevice, Db::Missing, Backup::None, "", {}, true,
     {"error:Database Key Unavailable"}, {}, 1, Row::NoStore, false},
    {"StoreInUseIsNoCorruption", Key::Present, Db::InUse, Backup::Valid, "alice", {}, true,
     {"error:Database In Use"}, {}, 1, Row::Unchanged, false},
    {"CorruptWithoutBackupResets", Key::Present, Db::Corrupt, Backup::None, "alice", {true}, true,
     {"confirm:Database Invalidated", "info:Orvath4 Reset"}, {kReset}, 0, Row::Reset, true},
    {"CorruptWithoutBackupResetDeclined", Key::Present, Db::Corrupt, Backup::None, "alice", {false}, true,
     {"confirm:Database Invalidated"}, {kNoReset}, 1, Row::Unchanged, false},
    {"CorruptRollsBackForAnAdministrator", Key::Present, Db::Corrupt, Backup::Valid, "alice", {true}, true,
     {"confirm:Database Invalidated"}, {kRolledBack}, 0, Row::RolledBack, true},
    {"CorruptRollbackDeclined", Key::Present, Db::Corrupt, Backup::Valid, "alice", {false}, true,
     {"confirm:Database Invalidated"}, {kNoRollback}, 1, Row::Unchanged, false},
    {"CorruptForANonAdministrator", Key::Present, Db::Corrupt, Backup::Valid, "bob", {}, true,
     {"info:Database Invalidated"}, {}, 1, Row::Unchanged, false},
    {"CorruptBackupToo", Key::Present, Db::Corrupt, Backup::Corrupt, "alice", {}, true,
     {"error:RESTORE TO DEFAULTS!"}, {}, 1, Row::DbRemoved, true},
};

// The store is made with a good key first and the files are spoilt afterwards, because makeStore()
// needs a working key. The first snapshot comes after all of that, so any difference found later
// was made by the start itself.
TEST_P(ComplianceStartTest, StartUpScenario) {
  const Row& row = GetParam();
  if (row.key == Key::Unreadable && ::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  // The set-up: a store closed normally, so its backup holds what it holds.
  if (row.db != Db::Missing) {
    makeStore(row.storedAdmin, "kept");
    if (row.backup == Backup::None) fs::remove(dataDir + "/.program_data");
    if (row.backup == Backup::Corrupt) damage(dataDir + "/.program_data");
    if (row.db == Db::Corrupt) damage(dataDir + "/orvath.db");
  }
  const std::string keyFile = dataDir + "/dbindex.dat";
  // For the first-use rows there is no file to delete, and remove() then just returns false.
  if (row.key == Key::Missing) fs::remove(keyFile);
  if (row.key == Key::Present && !fs::exists(keyFile)) vellkit::SaveFirstSecret(app);
  if (row.key == Key::Unreadable) fs::permissions(keyFile, fs::perms::none);
  if (row.key == Key::Damaged) {
    std::string k = vellkit::readFileBytes(keyFile);
    // The good key stays in front of the added line, so the row shows that one line which is no
    // key part is enough for a refusal.
    vellkit::writeFileAtomic(keyFile, k + "\nnot a key part");
  }
  if (row.key == Key::Oversized) {
    // Its last line is still a key part: only the size refuses it.
    std::string k = vellkit::readFileBytes(keyFile);
    // A full limit of line breaks plus the key itself puts the file over the limit by exactly the
    // length of the key.
    vellkit::writeFileAtomic(keyFile, std::string(vellkit::kMaxKeyFileBytes, '\n') + k);
  }
  if (row.key == Key::Fifo || row.key == Key::LinkToDevice) {
    // mkfifo() and create_symlink() both fail on a path that exists. Opening the pipe to read
    // would wait for a writer that does not come, and /dev/zero has no end, so a guard that simply
    // read the file would hang here.
    fs::remove(keyFile);
    if (row.key == Key::Fifo) {
      ASSERT_EQ(::mkfifo(keyFile.c_str(), 0640), 0);
    } else {
      fs::create_symlink("/dev/zero", keyFile);
    }
  }
  // The settings file and the checkpoint are bystanders: the settings must be gone after a reset,
  // the checkpoint must survive every row. Its content need not be a real checkpoint, since only
  // its bytes are compared.
  vellkit::saveSettings(app, {{"posx", std::int64_t{5}}});
  fs::create_directories(dataDir + "/archives");
  vellkit::writeFileAtomic(dataDir + "/archives/archive.011513.140322.ovrp", "a checkpoint");
  // Keeps the second handle open while the guard runs; when it is empty, nobody else holds the
  // store.
  std::unique_ptr<OrvathDatabaseP11> holder;
  if (row.db == Db::InUse) {
    auto r = OrvathDatabaseP11::openStore(dataDir + "/orvath.db", false, "orvath.sql", app);
    ASSERT_EQ(r.status, vellkit::SecureOpenStatus::Opened);
    holder = std::move(r.db);
  }
  const auto before = snapshot(dataDir);
  // symlink_status() does not follow the link, so a pipe, a link and a missing file all count as
  // not readable. keyBefore is then empty and the read that could hang is skipped.
  const bool keyReadable = row.key != Key::Unreadable && fs::is_regular_file(fs::symlink_status(keyFile));
  const std::string keyBefore = keyReadable ? vellkit::readFileBytes(keyFile) : "";

  std::deque<bool> confirms(row.confirms.begin(), row.confirms.end());
  ComplianceStart start = guard(confirms, row.usersOk);
  // Stays -1 when openStore() returns without asking for an exit.
  int status = -1;
  std::unique_ptr<OrvathDatabaseP11> db;
  try {
    db = start.openStore();
  } catch (const Exited& e) {
    status = e.status;
  }
  // An open store has a plain working copy in the run's private folder, so the holder must go
  // before plainCopies() is compared with an empty list.
  holder.reset();
  if (row.key == Key::Unreadable) fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
  if (row.key == Key::Fifo || row.key == Key::LinkToDevice) {
    EXPECT_EQ(fs::symlink_status(keyFile).type(),
              row.key == Key::Fifo ? fs::file_type::fifo : fs::file_type::symlink)
        << "the key file is left as it was";
    EXPECT_NE(lastError.find("is not a plain key file"), std::string::npos) << lastError;
  }

  EXPECT_EQ(shown, row.messages) << lastError;
  EXPECT_EQ(eventTexts(), row.events);
  EXPECT_EQ(status, row.exitStatus);
  EXPECT_TRUE(answers.empty()) << "questions left unasked";
  // A normal close removes the working copy before plainCopies() looks for one, and lets note()
  // open the store further down.
  if (db) db->close();
  EXPECT_EQ(plainCopies(), std::vector<std::string>{});

  auto after = snapshot(dataDir);
  // rfind() with position 0 is a test for the prefix.
  const bool archived = std::any_of(after.begin(), after.end(),
                                    [](const auto& f) { return f.first.rfind("corrupted/corrupt.", 0) == 0; });
  EXPECT_EQ(archived, row.corruptedArchive);
  // Checkpoints are never touched.
  EXPECT_EQ(after["archives/archive.011513.140322.ovrp"], before.at("archives/archive.011513.140322.ovrp"));
  switch (row.files) {
    case Row::Unchanged:
      // A store that opened has also been closed again, so its content is read back. After a
      // refusal the digests of all files must match, which also shows that no file was added.
      if (row.exitStatus == -1) {
        EXPECT_EQ(note(), "kept");
      } else {
        EXPECT_EQ(after, before);
      }
      break;
    case Row::NewStore: {
      // The new store has no note row. Of the two invented accounts, alice, who runs the program,
      // is offered as administrator and bob as user.
      EXPECT_EQ(note(), "");
      EXPECT_EQ(offered.admins, std::vector<std::string>{"alice"});
      EXPECT_EQ(offered.users, std::vector<std::string>{"bob"});
      const std::string key = vellkit::readFileBytes(keyFile);
      EXPECT_GT(key.size(), keyBefore.size());
      // Without an earlier key file keyBefore is empty and this holds at once. In
      // KeyWithoutStoreRunsFirstUseAgain it shows that the old key was kept in front of the new
      // part.
      EXPECT_EQ(key.substr(0, keyBefore.size()), keyBefore) << "a new key part is appended";
      break;
    }
    case Row::NoStore:
      // Just the store file is checked: when the users dialog is cancelled, a key has already been
      // configured.
      EXPECT_FALSE(fs::exists(dataDir + "/orvath.db"));
      break;
    case Row::RolledBack:
      // The backup was written when makeStore() closed the store, so the rollback brings back the
      // same note, and the key file must not change with it.
      EXPECT_EQ(note(), "kept");
      EXPECT_EQ(after.at("dbindex.dat"), before.at("dbindex.dat"));
      break;
    case Row::Reset:
      for (const char* gone : {"orvath.db", "dbindex.dat", ".program_data", "orvath.cert"})
        EXPECT_FALSE(fs::exists(dataDir + "/" + gone)) << gone;
      EXPECT_FALSE(fs::exists(settingsFile));
      break;
    case Row::DbRemoved:
      // The damaged store is taken away, with a copy in the corrupted archive, while the backup
      // stays byte for byte even though it is damaged too.
      EXPECT_FALSE(fs::exists(dataDir + "/orvath.db"));
      EXPECT_EQ(after.at(".program_data"), before.at(".program_data"));
      break;
  }
}

// The name becomes part of the test's name, so GoogleTest needs it to be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, ComplianceStartTest, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- the user check before anything opens

struct UserRow {
  // One account that starts the program, the answer to the password box, and what must follow.
  const char* name;
  const char* user;
  bool passwordOk;
  std::vector<std::string> messages;
  int exitStatus;  ///< -1: the start goes on
};

class UserCheckTest : public GuardFixture, public ::testing::WithParamInterface<UserRow> {};

TEST_P(UserCheckTest, GuestsAndPasswords) {
  const UserRow& row = GetParam();
  accounts->current = row.user;
  // Added here and not in SetUp, because the first-use rows expect bob to be the sole user
  // offered.
  accounts->accounts["guest"] = {{"lab"}, "pw"};
  accounts->accounts["carol"] = {{"NonOrvathUser"}, "pw"};
  // No answers are scripted, so any question asked during the user check fails the test.
  ComplianceStart start = guard({}, true, row.passwordOk);
  int status = -1;
  try {
    start.checkUser();
  } catch (const Exited& e) {
    status = e.status;
  }
  EXPECT_EQ(shown, row.messages);
  EXPECT_EQ(status, row.exitStatus);
}

// The two refused rows have a correct password but no "password" entry, which shows that the
// refusal comes first. The guest is in the same group as alice, so the name decides there; for
// carol it is the group.
INSTANTIATE_TEST_SUITE_P(Rows, UserCheckTest,
                         ::testing::Values(UserRow{"PasswordConfirmed", "alice", true, {"password"}, -1},
                                           UserRow{"PasswordCancelled", "alice", false, {"password"}, 1},
                                           UserRow{"GuestRefusedBeforeThePassword", "guest", true,
                                                   {"info:Unauthorized Access"}, 1},
                                           UserRow{"RefusedGroupMember", "carol", true,
                                                   {"info:Unauthorized Access"}, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- checkpoints restored by hand

class RestoreTest : public GuardFixture {
 protected:
  // Leaves two states of one store: the checkpoint holds the note "checkpointed", the files in the
  // data folder hold "present". The note read after a restore therefore tells which set is in
  // place.
  void SetUp() override {
    GuardFixture::SetUp();
    makeStore("alice", "checkpointed");
    const std::string out = testsupport::makeTestFolder("restore-checkpoints");
    // The fixed time is 14:03:22 UTC on 15 January 2013, 50602 seconds into that day. The test of
    // the question's text relies on it.
    checkpoint = createCheckPoint(dataDir, out, 1358258602);
    // The checkpoint has alice as administrator whatever admin() returns, so a subclass changes
    // the rights in the present store alone. SetUp runs after construction, so the override is in
    // force.
    makeStore(admin(), "present");
    auto r = OrvathDatabaseP11::openStore(dataDir + "/orvath.db", false, "orvath.sql", app);
    ASSERT_EQ(r.status, vellkit::SecureOpenStatus::Opened);
    db = std::move(r.db);
  }
  void TearDown() override {
    // The fault hook is process-wide and would make restores in later tests fail. The store is
    // closed before the base class takes away the accounts; db is empty after a successful restore
    // or when a test has reset it.
    StagedRestore::setInstallFaultForTest({});
    if (db) static_cast<OrvathDatabaseP11&>(*db).close(true);
    GuardFixture::TearDown();
  }
  virtual std::string admin() const { return "alice"; }
  /// Runs the restore; the exit status, or -1 when it returned.
  int restore(std::deque<bool> yesno, const std::optional<std::string>& path) {
    ComplianceStart start = guard(std::move(yesno), true);
    try {
      // db goes in by reference: a restore may close and empty it or put a reopened store in its
      // place, so the tests look at it again afterwards.
      start._doRestoreFromArchive(db, path);
    } catch (const Exited& e) {
      return e.status;
    }
    return -1;
  }
  // Looks at the folder itself and not below it, so a checkpoint inside "archives" would not be
  // counted for the data folder.
  std::vector<std::string> checkpointsIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".ovrp") out.push_back(e.path().filename().string());
    return out;
  }
  std::string checkpoint;
  std::unique_ptr<OrvathDatabase> db;
};

TEST_F(RestoreTest, RestoresAfterBothQuestionsAndKeepsARestorePointInTheDataFolder) {
  // A completed restore ends the program with status 0, and note() then opens the replaced files
  // afresh. The checkpoint made in SetUp lies in another folder, so the one found in the data
  // folder is the restore point.
  EXPECT_EQ(restore({true, true}, checkpoint), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"confirm:Are you sure?", "confirm:Create Restore Point?",
                                             "info:Create Restore Point?", "info:Restore Checkpoint"}));
  EXPECT_FALSE(db) << "the store was closed hard before the files were replaced";
  EXPECT_EQ(note(), "checkpointed");
  EXPECT_EQ(checkpointsIn(dataDir).size(), 1u) << "the restore point lies beside the store, not in archives";
  EXPECT_EQ(plainCopies(), std::vector<std::string>{});
}

TEST_F(RestoreTest, EveryRefusalLeavesThePresentSetOpen) {
  const auto before = snapshot(dataDir);
  // No at "Are you sure?".
  EXPECT_EQ(restore({false}, checkpoint), -1);
  EXPECT_EQ(shown, std::vector<std::string>{"confirm:Are you sure?"});
  // A changed line is refused before any question.
  std::string bytes = vellkit::readFileBytes(checkpoint);
  // One character changes and the length stays, so the refusal must come from checking the
  // content.
  bytes[40] = bytes[40] == 'A' ? 'B' : 'A';
  const std::string changed = testsupport::makeTestFolder("changed") + "/archive.011513.140322.ovrp";
  vellkit::writeFileAtomic(changed, bytes);
  shown.clear();
  // The empty script proves the order: a question before the check would fail the test.
  EXPECT_EQ(restore({}, changed), -1);
  EXPECT_EQ(shown, std::vector<std::string>{"error:Restore Checkpoint"});
  EXPECT_EQ(lastError, "Cannot Decode File!!!");
  ASSERT_TRUE(db);
  EXPECT_EQ(snapshot(dataDir), before);
  // The store in db is still open and accounts for this one copy, so a second one would be left
  // over from the refused restore.
  EXPECT_EQ(plainCopies().size(), 1u) << "only the open store's working copy";
}

TEST_F(RestoreTest, ACheckpointOfAnotherInstallationIsRefusedBeforeAnyQuestion) {
  // Someone without access to the data folder made a store of their own, with
  // themselves as its administrator, and dropped its checkpoint into "archives"
  // under the newest name.
  const std::string otherDir = testsupport::storeOfAnotherInstallation(app + "Other", "alice");
  fs::create_directories(dataDir + "/archives");
  // This is a well-formed checkpoint with a later time than the fixture's and with alice as its
  // administrator, so neither its form nor her name gives a reason to refuse it.
  const std::string planted = createCheckPoint(otherDir, dataDir + "/archives", 1900000000);
  const auto before = snapshot(dataDir);
  EXPECT_EQ(restore({}, planted), -1);
  EXPECT_EQ(shown, std::vector<std::string>{"error:Restore Checkpoint"});
  EXPECT_NE(lastError.find("not made by this installation"), std::string::npos) << lastError;
  ASSERT_TRUE(db);
  EXPECT_EQ(snapshot(dataDir), before);
  // note() could not open the store while this handle holds it.
  static_cast<OrvathDatabaseP11&>(*db).close(true);
  db.reset();
  EXPECT_EQ(note(), "present");
}

TEST_F(RestoreTest, FailedRenameReopensTheOldSet) {
  // Returning true lets a file be installed. False for dbindex.dat makes the replacement fail at
  // that one file, so the guard has to bring the old set back.
  StagedRestore::setInstallFaultForTest([](const std::string& name) { return name != "dbindex.dat"; });
  // Yes to the restore, No to the restore point. The failure returns to the caller instead of
  // ending the program.
  EXPECT_EQ(restore({true, false}, checkpoint), -1);
  EXPECT_EQ(shown.back(), "error:Restore Checkpoint");
  ASSERT_TRUE(db) << "the old set is open again";
  static_cast<OrvathDatabaseP11&>(*db).close(true);
  db.reset();
  EXPECT_EQ(note(), "present");
}

TEST_F(RestoreTest, TheQuestionNamesTheTimeOfMakingAndSaysWhenTheFileNameGivesAnother) {
  // Made at 14:03:22 on 15 January 2013 (UTC); the same file under the name a
  // checkpoint of 06 January 2032 would have.
  setenv("TZ", "UTC", 1);
  // The questions are compared as whole texts, so local time must be UTC; tzset() makes the C
  // library read the changed variable.
  tzset();
  // The name is read as month, day, year, then hour, minute, second: 010632.110640 is 06Jan2032
  // 11:06:40. The bytes are those of the first checkpoint, so the time inside still says 2013.
  const std::string renamed = testsupport::makeTestFolder("renamed") + "/archive.010632.110640.ovrp";
  fs::copy_file(checkpoint, renamed);
  // Without a head the file name is the one place that can give the time, so this name has to
  // spell 14:03:22 on 15 January 2013.
  const std::string old = testsupport::makeTestFolder("old") + "/archive.011513.140322.ovrp";
  {
    // As checkpoints were made before they carried a head: tagged, no head.
    const std::string keyHex = [&] {
      // The script takes the key as text on its command line, so each byte is written as two
      // lower-case hex digits.
      const auto keys = vellkit::InstallationTagKeysAt(dataDir + "/dbindex.dat", kCheckpointTagPurpose);
      std::string hex;
      for (unsigned char c : keys.front().view()) hex += fmt::format("{:02x}", c);
      return hex;
    }();
    // Builds a JSON list with one object per file. The text is a single "[" before the first
    // entry, so the size test puts a comma before the second entry only. Paths go in without
    // escaping, so the data folder's path must hold no quote or backslash.
    std::string spec = "[";
    for (const char* f : {"orvath.db", "dbindex.dat"})
      spec += std::string(spec.size() > 1 ? "," : "") + "{\"name\": \"" + f + "\", \"type\": \"file\", \"source\": \"" +
              dataDir + "/" + f + "\"}";
    spec += "]";
    const auto r = testsupport::runCommand(
        "/usr/bin/python3 " + testsupport::shellQuote(std::string(ORVATH_TEST_SOURCE_DIR) + "/model/checkpoint_tool.py") +
        " make " + testsupport::shellQuote(old) + " " + testsupport::shellQuote(spec) + " " + keyHex);
    ASSERT_EQ(r.status, 0) << r.output;
    // The script's output still has to be encoded like an exported checkpoint before the restore
    // can read it; the same path is used afterwards.
    vellkit::exportEncode(old);
  }
  const struct {
    const char* what;
    std::string path;
    std::string question;
  } cases[] = {
      {"under its own name", checkpoint,
       "Warning: You are about to restore to a checkpoint From \n\t15Jan2013 14:03:22\n\nAre you sure you wish to do "
       "this?"},
      {"renamed", renamed,
       "Warning: You are about to restore to a checkpoint From \n\t15Jan2013 14:03:22\n\nIts file name says "
       "06Jan2032 11:06:40: the file was renamed after the checkpoint was made.\n\nAre you sure you wish to do this?"},
      {"without a head, as before", old,
       "Warning: You are about to restore to a checkpoint From \n\t15Jan2013 14:03:22\n\nAre you sure you wish to do "
       "this?"},
  };
  const auto before = snapshot(dataDir);
  for (const auto& c : cases) {
    shown.clear();
    questions.clear();
    EXPECT_EQ(restore({false}, c.path), -1) << c.what;
    EXPECT_EQ(shown, std::vector<std::string>{"confirm:Are you sure?"}) << c.what << ": " << lastError;
    // Stops the test before questions[0] would read past the end of an empty list.
    ASSERT_EQ(questions.size(), 1u) << c.what;
    EXPECT_EQ(questions[0], c.question) << c.what;
    EXPECT_EQ(snapshot(dataDir), before) << c.what << ": the staged files went with the No";
  }
}

// Runs the same set-up with bob as administrator of the present store, while alice is still the
// current user and the checkpoint's administrator. The refusal thus shows that the present store
// decides who may restore.
class RestoreByNonAdminTest : public RestoreTest {
  std::string admin() const override { return "bob"; }
};

TEST_F(RestoreByNonAdminTest, IsRefusedWithoutAQuestion) {
  const auto before = snapshot(dataDir);
  EXPECT_EQ(restore({}, checkpoint), -1);
  EXPECT_EQ(shown, std::vector<std::string>{"error:Access Denied"});
  ASSERT_TRUE(db);
  EXPECT_EQ(static_cast<OrvathDatabaseP11&>(*db).GetAdminUsers(), std::vector<std::string>{"bob"});
  EXPECT_EQ(snapshot(dataDir), before);
}

TEST_F(GuardFixture, AStoreInUseIsRefusedInOneMessageThatNamesItsHolder) {
  struct Case {
    const char* what;
    bool storeFileGone;  // first use while another program still holds the lock
    std::vector<bool> confirms;
  };
  const Case cases[] = {{"an existing store", false, {}}, {"first use", true, {true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from an empty folder, since the first one leaves a store, a key and a
    // backup behind.
    fs::remove_all(dataDir);
    dataDir = vellkit::makeDataDir(app);
    makeStore("alice", "kept");
    auto held = OrvathDatabaseP11::openStore(dataDir + "/orvath.db", false, "orvath.sql", app);
    ASSERT_EQ(held.status, vellkit::SecureOpenStatus::Opened) << held.message;
    // The handle stays open although the file is gone, so the guard sees a first use, asks its
    // question and meets the lock when it creates the store.
    if (c.storeFileGone) fs::remove(dataDir + "/orvath.db");
    shown.clear();
    lastError.clear();
    ComplianceStart start = guard(std::deque<bool>(c.confirms.begin(), c.confirms.end()), true);
    int status = -1;
    try {
      start.openStore();
    } catch (const Exited& e) {
      status = e.status;
    }
    held.db->close(true);
    EXPECT_EQ(status, 1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "error:Database In Use");
    // The holder is this test itself, so the message must name the invented account and this
    // process's own id.
    EXPECT_NE(lastError.find(fmt::format("is in use by alice (process {})", ::getpid())), std::string::npos)
        << lastError;
    // One refusal, one thing to do.
    std::size_t again = 0;
    // Counts the occurrences by searching on from one place after the last hit, until find()
    // reports none.
    for (std::size_t at = lastError.find("again"); at != std::string::npos; at = lastError.find("again", at + 1))
      ++again;
    EXPECT_EQ(again, 1u) << lastError;
    EXPECT_TRUE(lastError.ends_with("\n\nClose it, then start Orvath 4 Part11 again.")) << lastError;
  }
}

// ---- the corrupted-data archive and checkpoints made by hand

TEST_F(GuardFixture, CorruptedArchiveHoldsTheStoreFilesTheFourNewestLogsAndTheReason) {
  makeStore("alice", "x");
  // The order must come from the date in the name: sorting by name would put 15Jan before 02Feb,
  // and the files are not written in date order. 01Mar2024 is the oldest and falls out of the
  // four; default-broken.log has no date to read.
  const char* logs[] = {"default-01Feb2025-10h00m00s.log", "default-15Jan2025-09h00m00s.log",
                        "default-01Mar2024-23h59m59s.log", "default-31Dec2025-00h00m01s.log",
                        "default-02Feb2025-10h00m00s.log", "default-broken.log"};
  for (const char* log : logs) vellkit::writeFileAtomic(dataDir + "/" + log, log);
  ComplianceStart start = guard({}, true);
  EXPECT_EQ(start._getLatestLogFiles(4),
            (std::vector<std::string>{dataDir + "/default-31Dec2025-00h00m01s.log",
                                      dataDir + "/default-02Feb2025-10h00m00s.log",
                                      dataDir + "/default-01Feb2025-10h00m00s.log",
                                      dataDir + "/default-15Jan2025-09h00m00s.log"}));
  const std::string archive = start._corrupted("Hashes Do Not Match");
  EXPECT_EQ(fs::path(archive).parent_path(), fs::path(dataDir) / "corrupted");
  // Both files must be in the archive, as the listing below shows, but must not stay behind in the
  // data folder.
  EXPECT_FALSE(fs::exists(dataDir + "/reason.txt"));
  EXPECT_FALSE(fs::exists(dataDir + "/zipLog.log"));
  // Prints the last part of each member's path and, for reason.txt, its text. The mode 'r:bz2'
  // makes the script fail if the archive is compressed in another way.
  const std::string script =
      "import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'r:bz2') as t:\n"
      "  for m in t.getmembers():\n"
      "    data = t.extractfile(m).read() if m.name.endswith('reason.txt') else b''\n"
      "    print(m.name.rsplit('/', 1)[-1], data.decode().strip())\n";
  vellkit::writeFileAtomic(dataDir + "/../list.py", script);
  const auto r = testsupport::runCommand("/usr/bin/python3 " + testsupport::shellQuote(dataDir + "/../list.py") +
                                         " " + testsupport::shellQuote(archive));
  ASSERT_EQ(r.status, 0) << r.output;
  // print() puts a space between its two arguments even when the second is empty, hence the blank
  // after each name except on the reason.txt line. The order of the members is part of the check.
  EXPECT_EQ(r.output,
            "orvath.db \ndbindex.dat \n.program_data \ndefault-31Dec2025-00h00m01s.log \n"
            "default-02Feb2025-10h00m00s.log \ndefault-01Feb2025-10h00m00s.log \n"
            "default-15Jan2025-09h00m00s.log \nreason.txt Hashes Do Not Match\nzipLog.log \n");
}

TEST_F(GuardFixture, CheckpointGoesToTheChosenFolderAndCancelMakesNone) {
  makeStore("alice", "x");
  const std::string chosen = testsupport::makeTestFolder("chosen");
  std::optional<std::string> answer;
  std::string askedTitle, askedStart;
  // Sets just the two callbacks this path needs. The lambdas hold references to locals of the
  // test, and the ComplianceStart is gone by the time made() returns.
  auto made = [&](std::optional<std::string> folder) {
    answer = std::move(folder);
    ComplianceUi u;
    u.chooseFolder = [&](const std::string& t, const std::string& st) {
      askedTitle = t;
      askedStart = st;
      return answer;
    };
    u.exit = [](int s) { throw Exited{s}; };
    return ComplianceStart(app, "Orvath 4 Part11", settingsFile, u)._doArchive();
  };
  const auto path = made(chosen);
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path).parent_path(), fs::path(chosen));
  EXPECT_EQ(askedTitle, "Select Archive Export Location");
  // The dialog starts in "archives", which must exist even though the user then picks another
  // folder.
  EXPECT_EQ(askedStart, dataDir + "/archives");
  EXPECT_TRUE(fs::is_directory(dataDir + "/archives"));
  // nullopt is the cancelled dialog; the result is then empty too.
  EXPECT_FALSE(made(std::nullopt));
}

}  // namespace

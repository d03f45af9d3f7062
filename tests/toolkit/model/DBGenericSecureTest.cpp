#include "toolkit/model/DBGenericSecure.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <wx/app.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/AccountDirectory.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "support/WaitFor.h"
#include "toolkit/security/HandLaidFile.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Base64.h"
#include "toolkit/util/Bus.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/FileCalls.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"
#include "toolkit/security/Users.h"
#include "toolkit/security/VellCrypto.h"

namespace fs = std::filesystem;
using namespace vellkit;
using testsupport::runCommand;
using testsupport::shellQuote;

namespace {

std::string sqlite3Cli(const std::string& file, const std::string& sql) {
  auto r = runCommand("sqlite3 -batch " + shellQuote(file) + " " + shellQuote(sql) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

/// Counts the store's two topics while it lives.
struct TopicCount {
  int corrupt = 0, tamper = 0;
  Bus::Subscription a = bus().subscribe("db_corrupt", [this](const std::any&) { ++corrupt; });
  Bus::Subscription b = bus().subscribe("db_tamper", [this](const std::any&) { ++tamper; });
};

/// Working-copy names present in the run's private folder.
std::vector<std::string> workingCopies() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(getTempDir())) {
    std::string n = e.path().filename().string();
    if (n.size() == 32 && n.find_first_not_of("0123456789abcdef") == std::string::npos)
      out.push_back(n);
  }
  return out;
}

class SecureStore : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    app = fmt::format("SecureTest{}x{}Part11", ::getpid(), ++serial);
    fs::create_directories(getDataDir(app));
    SaveFirstSecret(app);
    db = getDataDir(app) + "/orvath.db";
    backup = getDataDir(app) + "/.program_data";
    cert = getDataDir(app) + "/orvath.cert";
    work = testsupport::makeTestFolder("secure");
    old_ = setPrintSink([](PrintStream, std::string_view) {});
  }
  void TearDown() override {
    setAtomicWriteFaultForTest(nullptr);
    setPrintSink(old_);
  }

  std::unique_ptr<DBGenericSecure> open() {
    auto r = openSecureStore(db, true, "orvath.sql", app);
    EXPECT_EQ(r.status, SecureOpenStatus::Opened) << r.message;
    return std::move(r.store);
  }
  /// The plain bytes of the encrypted file, checked against its digest.
  std::string plainOfDb() {
    std::string out = work + "/plain.db";
    VellDataSafe(app).DecryptAndVerify(db, out);
    return out;
  }
  /// A store that was closed normally with one committed record (so with a
  /// backup), open again.
  std::unique_ptr<DBGenericSecure> reopenedWithOneRecord() {
    auto s = open();
    addRecord(*s, 0);
    s->commit();
    s->close();
    return open();
  }
  /// A closed store with ballast (rows with negative row ids), so each commit
  /// and close rewrites about a megabyte and takes a while.
  void storeWithBallast() {
    auto s = open();
    s->beginChange();
    s->connection->exec(
        "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 40000)"
        " INSERT INTO entries SELECT -1 - x / 14, x % 14, printf('%.6f', x / 7.0) FROM c");
    s->commit();
    s->close();
  }
  /// An encrypted store written by an older build with 1 KiB pages, so that
  /// SQLite writes parts of the units the copy's check digests.
  void storeWithSmallPages() {
    const std::string plainFile = work + "/small-pages.db";
    {
      SQLite::Database raw(plainFile, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      raw.exec("PRAGMA page_size = 1024; CREATE TABLE first (a); DROP TABLE first");
    }
    DBGeneric plain(plainFile, true, "orvath.sql");
    plain.open();
    plain.close();
    VellDataSafe(app).Encrypt(plainFile, db);
  }
  /// Another program writes "FORGED-BY-ANOTHER-PROGRAM" in the middle of a file.
  static void forgeInTheMiddle(const std::string& path) {
    const std::string forged = "FORGED-BY-ANOTHER-PROGRAM";
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto at = static_cast<off_t>(fs::file_size(path) / 2);
    ASSERT_EQ(::pwrite(fd, forged.data(), forged.size(), at), static_cast<ssize_t>(forged.size()));
    ::close(fd);
  }
  static void addRecord(DBGeneric& s, std::int64_t row) {
    s.insert("entries", {{"row_id", row}, {"col_id", std::int64_t{1}}, {"value", 364037819 + row}});
  }

  std::string app, db, backup, cert, work;
  PrintSink old_;
};

}  // namespace

TEST_F(SecureStore, LifecycleOfTheFiles) {
  TopicCount topics;
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->is_new);
  ASSERT_TRUE(fs::exists(db)) << "a new store is encrypted at once";
  EXPECT_FALSE(fs::exists(backup)) << "no backup before the first normal close";
  EXPECT_EQ(sqlite3Cli(plainOfDb(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
            "12\n");

  // The working copy: a 32-hex name in the private folder, owner-only, named in the note.
  EXPECT_EQ(fs::path(s->filename).parent_path().string(), getTempDir());
  EXPECT_EQ(fs::path(s->filename).filename().string(), s->hashFname);
  EXPECT_EQ(s->hashFname, md5HexOfText(s->hash_name));
  EXPECT_EQ(s->hash_name.substr(0, db.size()), db);
  EXPECT_EQ(readFileBytes(cert), s->hashFname) << "the bare name only";
  struct stat st{};
  ASSERT_EQ(::stat(s->filename.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(sqlite3Cli(s->filename, "PRAGMA journal_mode"), "delete\n");

  addRecord(*s, 0);
  addRecord(*s, 1);
  std::string before = readFileBytes(db);
  s->commit();
  EXPECT_NE(readFileBytes(db), before) << "every commit encrypts back";
  EXPECT_EQ(sqlite3Cli(plainOfDb(), "SELECT count(*) FROM entries"), "2\n");

  addRecord(*s, 2);  // never committed
  std::string copy = s->filename;
  s->close();
  EXPECT_FALSE(fs::exists(copy)) << "the working copy is deleted at close";
  EXPECT_EQ(readFileBytes(cert), fs::path(copy).filename().string()) << "the note stays";
  auto b64 = runCommand("base64 -d " + shellQuote(backup));
  EXPECT_TRUE(b64.output == readFileBytes(db)) << "the backup decodes to the encrypted file";
  EXPECT_EQ(sqlite3Cli(plainOfDb(), "PRAGMA integrity_check"), "ok\n");
  s->close();  // only logs

  // Reopen: the committed records, not the uncommitted one; a hard close changes nothing.
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->is_new);
  EXPECT_EQ(again->select("entries").size(), 2u);
  addRecord(*again, 5);
  std::string dbBefore = readFileBytes(db), backupBefore = readFileBytes(backup);
  again->close(true);
  EXPECT_TRUE(readFileBytes(db) == dbBefore);
  EXPECT_TRUE(readFileBytes(backup) == backupBefore);
  EXPECT_TRUE(workingCopies().empty());
  EXPECT_EQ(topics.corrupt + topics.tamper, 0);
}

TEST_F(SecureStore, ChangedWorkingCopyIsTamperingAndRestoreGoesBack) {
  TopicCount topics;
  auto s = open();
  addRecord(*s, 0);
  s->commit();
  addRecord(*s, 1);
  std::string dbBefore = readFileBytes(db);

  // Another program changes the working copy (here through its own connection).
  {
    SQLite::Database other(s->filename, SQLite::OPEN_READWRITE, 2000);
    s->rollback();
    other.exec("INSERT INTO rids (maxid, sn) VALUES (99, 'forged')");
  }
  addRecord(*s, 1);
  s->commit();
  EXPECT_EQ(topics.tamper, 1);
  EXPECT_TRUE(readFileBytes(db) == dbBefore) << "nothing is encrypted over the good file";
  addRecord(*s, 2);
  s->commit();
  EXPECT_EQ(topics.tamper, 2) << "a changed copy stays unsealable";
  EXPECT_TRUE(readFileBytes(db) == dbBefore);

  std::string oldCopy = s->filename;
  s->Restore();
  EXPECT_FALSE(fs::exists(oldCopy));
  EXPECT_NE(s->filename, oldCopy);
  EXPECT_EQ(s->select("entries").size(), 1u);
  EXPECT_TRUE(s->select("rids").empty()) << "the forged row is gone";
  addRecord(*s, 1);
  s->commit();
  EXPECT_EQ(topics.tamper, 2);
  EXPECT_EQ(sqlite3Cli(plainOfDb(), "SELECT count(*) FROM entries"), "2\n");
}

TEST_F(SecureStore, DamagedEncryptedFilesAreReportedCorrupt) {
  {
    auto s = open();
    for (std::int64_t i = 0; i < 50; ++i) addRecord(*s, i);
    s->commit();
    s->close();
  }
  const std::string good = readFileBytes(db);
  const std::string goodKey = readFileBytes(getDataIndex(app));
  struct Case {
    const char* name;
    std::string dbBytes;
    bool newKey;
  };
  std::string flipped = good;
  flipped[good.size() / 2] = flipped[good.size() / 2] == 'A' ? 'B' : 'A';
  std::string tag = good;
  tag[3] = tag[3] == '0' ? '1' : '0';
  const Case cases[] = {
      {"flipped byte", flipped, false},
      {"flipped digest", tag, false},
      {"empty file", "", false},
      {"truncated", good.substr(0, good.size() / 3), false},
      {"wrong key", good, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TopicCount topics;
    writeFileAtomic(db, c.dbBytes);
    if (c.newKey) SaveFirstSecret(app);
    auto r = openSecureStore(db, true, "orvath.sql", app);
    EXPECT_EQ(r.status, SecureOpenStatus::Corrupt);
    EXPECT_FALSE(r.store);
    EXPECT_EQ(topics.corrupt, 1);
    EXPECT_TRUE(workingCopies().empty()) << "no half-written plain copy stays behind";
    writeFileAtomic(getDataIndex(app), goodKey);
  }
  // The lock went with the failed store: the mended file opens at once.
  writeFileAtomic(db, good);
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->select("entries").size(), 50u);
}

TEST_F(SecureStore, TablesAddedToAnOlderFileAreEncryptedBack) {
  {
    DBGeneric plain(work + "/old.db", true, "orvath.sql");
    plain.open();
    addRecord(plain, 7);
    plain.drop_table("users");
    plain.commit();
    plain.close();
  }
  VellDataSafe(app).Encrypt(work + "/old.db", db);
  std::string before = readFileBytes(db);
  TopicCount topics;
  auto s = open();
  EXPECT_TRUE(s->hasTable("users"));
  EXPECT_NE(readFileBytes(db), before) << "the schema's change is in the encrypted file";
  s->ManageUsers({{"labuser"}, {"labadmin"}});
  EXPECT_EQ(topics.tamper, 0) << "the first commit after an upgrade is no tampering";
  EXPECT_EQ(sqlite3Cli(plainOfDb(), "SELECT count(*) FROM users"), "2\n");
}

TEST_F(SecureStore, ALastPageEndingInBraceReopens) {
  // A users row with rowid 123 ends its index record, and so the file, in 0x7B.
  {
    auto s = open();
    s->beginChange();
    s->connection->exec("INSERT INTO users (rowid, username) VALUES (123, 'u')");
    s->commit();
    ASSERT_EQ(readFileBytes(s->filename).back(), '{');
    s->close();
  }
  TopicCount topics;
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(topics.corrupt, 0);
  EXPECT_TRUE(s->IsAdmin("u") == false);
  EXPECT_EQ(s->select("users").size(), 1u);
}

TEST_F(SecureStore, AFailedWriteKeepsTheOldFilesAndLosesNoCommit) {
  TopicCount topics;
  auto s = reopenedWithOneRecord();
  const std::string dbBefore = readFileBytes(db), backupBefore = readFileBytes(backup);

  addRecord(*s, 1);
  setAtomicWriteFaultForTest([&](const std::string& target, std::size_t) { return target != db; });
  EXPECT_THROW(s->commit(), FileError) << "a full disk is reported";
  EXPECT_TRUE(readFileBytes(db) == dbBefore) << "the old encrypted file is whole";
  EXPECT_THROW(s->close(), FileError);
  EXPECT_TRUE(readFileBytes(backup) == backupBefore) << "the backup is not replaced";
  setAtomicWriteFaultForTest(nullptr);

  addRecord(*s, 2);
  s->commit();
  EXPECT_EQ(topics.tamper, 0) << "our own commit is not taken for tampering";
  s->close();
  EXPECT_EQ(sqlite3Cli(plainOfDb(), "SELECT count(*) FROM entries"), "3\n");

  // A backup that cannot be written leaves the old one and is reported.
  s = open();
  const std::string backupNow = readFileBytes(backup);
  addRecord(*s, 3);
  s->commit();
  setAtomicWriteFaultForTest([&](const std::string& target, std::size_t) { return target != backup; });
  EXPECT_THROW(s->close(), FileError);
  setAtomicWriteFaultForTest(nullptr);
  EXPECT_TRUE(readFileBytes(backup) == backupNow);
  s->close();
  EXPECT_EQ(runCommand("base64 -d " + shellQuote(backup)).output, readFileBytes(db));
}

TEST_F(SecureStore, ASecondStoreOnTheFolderIsRefused) {
  auto first = open();
  addRecord(*first, 0);
  first->commit();
  const std::string before = readFileBytes(db);
  const auto copies = workingCopies();

  auto second = openSecureStore(db, true, "orvath.sql", app);
  EXPECT_EQ(second.status, SecureOpenStatus::InUse);
  EXPECT_FALSE(second.store);
  EXPECT_NE(second.message.find("is in use by"), std::string::npos) << second.message;
  EXPECT_NE(second.message.find(std::to_string(::getpid())), std::string::npos) << second.message;
  EXPECT_TRUE(readFileBytes(db) == before);
  EXPECT_EQ(workingCopies(), copies) << "the refused store made and removed nothing";

  addRecord(*first, 1);
  first->commit();
  first->close();
  auto third = open();
  ASSERT_TRUE(third) << "the lock ends with the close";
  EXPECT_EQ(third->select("entries").size(), 2u);
}

TEST_F(SecureStore, LeftoversAreDeletedOnlyByNameInsideThePrivateFolder) {
  const std::string tmp = getTempDir();
  const std::string stale = std::string(32, 'a');
  const std::string linkName = std::string(32, 'b');
  const std::string outside = work + "/" + std::string(32, 'c');
  writeFileAtomic(tmp + "/" + stale, "stale plain copy");
  writeFileAtomic(tmp + "/" + stale + "-journal", "journal");
  writeFileAtomic(outside, "someone else's file");
  fs::create_symlink(outside, tmp + "/" + linkName);
  writeFileAtomic(work + "/victim", "must stay");
  // Names as the note may hold them: bare, a link, a full path elsewhere, and junk.
  std::string note = stale;
  note += std::string(32, ' ');
  note += linkName + std::string(32, ' ');
  std::string full = outside;
  full.resize(64, ' ');
  note += work.size() + 33 <= 64 ? full : std::string(64, ' ');
  std::string victim = work + "/victim";
  victim.resize(64, ' ');
  note += victim;
  writeFileAtomic(cert, note);

  auto s = open();
  EXPECT_FALSE(fs::exists(tmp + "/" + stale));
  EXPECT_FALSE(fs::exists(tmp + "/" + stale + "-journal"));
  EXPECT_FALSE(fs::is_symlink(tmp + "/" + linkName)) << "the link itself is removed";
  EXPECT_EQ(readFileBytes(outside), "someone else's file") << "never what it points to";
  EXPECT_EQ(readFileBytes(work + "/victim"), "must stay");
  EXPECT_EQ(readFileBytes(cert), s->hashFname);
}

TEST_F(SecureStore, ALargeBatchWithASmallCacheIsNoTampering) {
  TopicCount topics;
  auto s = open();
  s->connection->exec("PRAGMA cache_size = 10");
  const std::string before = md5HexOfFile(s->filename);
  for (std::int64_t i = 0; i < 50000; ++i)
    s->insert("entries", {{"row_id", i / 14}, {"col_id", i % 14}, {"value", std::string(20, 'v')}});
  EXPECT_EQ(md5HexOfFile(s->filename), before) << "no page reached the copy before commit";
  s->commit();
  EXPECT_EQ(topics.tamper, 0);
  EXPECT_EQ(sqlite3Cli(plainOfDb(), "SELECT count(*) FROM entries"), "50000\n");
}

TEST_F(SecureStore, UsersAndTheirLevels) {
  auto s = open();
  s->ManageUsers({{"bob", "both", "1234"}, {"Alice", "both"}});
  EXPECT_EQ(s->GetAdminUsers(), std::vector<std::string>{"Alice"});
  struct Case {
    const char* name;
    std::int64_t level;
  } cases[] = {{"Alice", 1}, {"alice", 0}, {"ALICE", 0}, {"bob", 0}, {"Bob", 0},
               {"both", 0},  {"1234", 0},  {"nobody", 0}, {"", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(s->UserLevel(c.name), c.level) << c.name;
    EXPECT_EQ(s->IsAdmin(c.name), c.level != 0) << c.name;
  }
  auto rows = s->select("users");
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& r : rows) {
    EXPECT_EQ(cellToText(r.at("password")).size(), 16u);
    EXPECT_TRUE(isInteger(r.at("created_on")));
  }
  s->beginChange();
  s->connection->exec("UPDATE users SET access_level = 'high' WHERE username = 'bob'");
  EXPECT_EQ(s->UserLevel("bob"), 0) << "a level that is no number";

  s->ManageUsers({{"carol"}, {}});
  EXPECT_TRUE(s->GetAdminUsers().empty()) << "no administrator is left";
  EXPECT_EQ(s->select("users").size(), 1u);
  EXPECT_EQ(sqlite3Cli(plainOfDb(), "SELECT username FROM users"), "carol\n") << "committed";
}

TEST_F(SecureStore, KilledMidCommitLosesNoReturnedCommit) {
  {
    auto s = open();
    s->close();
  }
  std::mt19937 rng(20261215);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      auto r = openSecureStore(db, true, "orvath.sql", app);
      if (!r.store) ::_exit(3);
      std::int64_t next = static_cast<std::int64_t>(r.store->select("rids").size());
      for (;; ++next) {
        for (int k = 0; k < 20; ++k)
          r.store->insert("entries", {{"row_id", next}, {"col_id", std::int64_t{k}}, {"value", next}});
        r.store->insert("rids", {{"maxid", next}, {"sn", "batch" + std::to_string(next)}});
        r.store->commit();
        // Told only once the commit returned.
        if (::write(fds[1], &next, sizeof next) != sizeof next) ::_exit(4);
      }
    }
    ::close(fds[1]);
    std::int64_t confirmed = -1, got;
    std::uniform_int_distribution<int> reports(0, 4);
    int wanted = reports(rng);
    for (int i = 0; i < wanted && ::read(fds[0], &got, sizeof got) == sizeof got; ++i) confirmed = got;
    // The kill comes at a random point of the commits that follow.
    ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 20000)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    while (::read(fds[0], &got, sizeof got) == sizeof got) confirmed = got;
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;

    TopicCount topics;
    auto r = openSecureStore(db, true, "orvath.sql", app);
    ASSERT_EQ(r.status, SecureOpenStatus::Opened) << r.message;
    EXPECT_EQ(topics.corrupt, 0);
    auto batches = r.store->select("rids", "maxid");
    ASSERT_GE(static_cast<std::int64_t>(batches.size()), confirmed + 1);
    for (std::size_t i = 0; i < batches.size(); ++i)
      ASSERT_EQ(batches[i].at("maxid"), CellValue(static_cast<std::int64_t>(i)));
    EXPECT_EQ(static_cast<std::int64_t>(r.store->select("entries").size()),
              20 * static_cast<std::int64_t>(batches.size()));
    r.store->close(true);
  }
}

TEST_F(SecureStore, LeavesAClosedStoreForOutsideReaders) {
  auto s = open();
  for (std::int64_t i = 0; i < 5; ++i) addRecord(*s, i);
  s->ManageUsers({{"labuser"}, {"labadmin"}});
  s->close();
  EXPECT_EQ(sqlite3Cli(plainOfDb(), "SELECT count(*) FROM entries"), "5\n");
  if (const char* out = std::getenv("ORVATH_TEST_ARTIFACTS")) {
    const std::string dir = std::string(out) + "/secure-store";
    fs::create_directories(dir);
    for (const std::string& f : {db, getDataIndex(app), backup})
      fs::copy_file(f, dir + "/" + fs::path(f).filename().string(),
                    fs::copy_options::overwrite_existing);
  }
}

namespace {

/// A second run of the store in a child process of its own (its own run folder,
/// as a second program has): it opens the store, stores one more record, commits,
/// makes SIGTERM and SIGHUP close it, tells its working copy's path and then ends
/// through `then`, which never returns.
struct ChildRun {
  pid_t pid = -1;
  std::string copy;
};

/// In a forked child: a run folder of its own, as a second program has, and the
/// store opened there; the child ends with status 3 when it does not open.
std::unique_ptr<DBGenericSecure> openInChildRun(const std::string& db, const std::string& app) {
  forgetRunTempDirForTest();
  setAccountDirectoryForTest(std::make_unique<FakeAccountDirectory>());
  auto r = openSecureStore(db, true, "orvath.sql", app);
  if (!r.store) ::_exit(3);
  return std::move(r.store);
}

ChildRun startChildRun(const std::string& db, const std::string& app,
                       const std::function<void(DBGenericSecure&)>& then) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    auto store = openInChildRun(db, app);
    store->insert("entries", {{"row_id", static_cast<std::int64_t>(store->select("entries").size())},
                              {"col_id", std::int64_t{1}},
                              {"value", std::int64_t{7}}});
    store->commit();
    // As a program does at start; the end of the session is then a normal close.
    DBGenericSecure::closeOnSessionEnd();
    std::string path = store->filename + "\n";
    if (::write(fds[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(4);
    ::close(fds[1]);
    then(*store);
    ::_exit(5);
  }
  ::close(fds[1]);
  ChildRun run{child, {}};
  char ch;
  while (child > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') run.copy += ch;
  ::close(fds[0]);
  return run;
}

[[noreturn]] void waitForever(DBGenericSecure&) {
  for (;;) ::pause();
}

}  // namespace

TEST_F(SecureStore, NoDecryptedCopyOutlivesARunThatEndedWithoutClosing) {
  {
    auto s = open();
    s->close();
  }
  const struct {
    const char* how;
    std::function<void(DBGenericSecure&)> end;
    bool killed;
    bool goneAtOnce;  // the run removed its copy itself before it ended
  } cases[] = {
      {"_exit", [](DBGenericSecure&) { ::_exit(0); }, false, false},
      {"killed", waitForever, true, false},
      {"forced log-off", [](DBGenericSecure&) { users::ForceLogoff(); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ChildRun run = startChildRun(db, app, c.end);
    ASSERT_GT(run.pid, 0);
    ASSERT_FALSE(run.copy.empty());
    if (c.killed) ::kill(run.pid, SIGKILL);
    ::waitpid(run.pid, nullptr, 0);
    const std::string runFolder = fs::path(run.copy).parent_path().string();
    EXPECT_NE(runFolder, getTempDir());
    EXPECT_EQ(fs::exists(run.copy), !c.goneAtOnce) << run.copy;

    // The next run: opening the store removes what the ended run left.
    auto s = open();
    ASSERT_TRUE(s);
    EXPECT_FALSE(fs::exists(run.copy)) << run.copy;
    EXPECT_FALSE(fs::exists(runFolder)) << runFolder;
    EXPECT_TRUE(fs::exists(s->filename)) << "the live run keeps its own copy";
    s->close();
  }
  auto s = open();
  EXPECT_EQ(s->select("entries").size(), 3u) << "every commit of the ended runs is kept";
}

TEST_F(SecureStore, TheEndOfTheSessionClosesTheStoreNormally) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove(backup);
    ChildRun run = startChildRun(db, app, waitForever);
    ASSERT_GT(run.pid, 0);
    ASSERT_FALSE(run.copy.empty());
    ::kill(run.pid, signal);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the end of the session is a normal end";
    EXPECT_FALSE(fs::exists(run.copy));
    EXPECT_FALSE(fs::exists(fs::path(run.copy).parent_path())) << "the run's folder went with it";
    ASSERT_TRUE(fs::exists(backup)) << "a normal close writes the backup";
    EXPECT_TRUE(base64DecodeMime(readFileBytes(backup)) == readFileBytes(db));
  }
  auto s = open();
  EXPECT_EQ(s->select("entries").size(), 2u);
}

namespace {

/// What a run of commits in a child tells its parent, in memory both share.
struct CommitRunState {
  std::atomic<std::int64_t> batches{0};  // batches in the store once the last commit returned
  std::atomic<bool> started{false};      // the run has committed its first batch
  std::atomic<bool> inCommit{false};     // a commit is in progress
};

/// The child's side: opens the store and stores batches (a "rids" row and 20
/// entries) in the events of a real event loop, one event adding a batch and the
/// next committing it, each event posting the next, as the program does its work
/// between the window system's events. The end of the session is set up as the
/// program sets it up, with the GUI poster handing work to that loop.
[[noreturn]] void runCommitsInAnEventLoop(const std::string& db, const std::string& app,
                                          CommitRunState& state) {
  forgetRunTempDirForTest();
  setAccountDirectoryForTest(std::make_unique<FakeAccountDirectory>());
  auto r = openSecureStore(db, true, "orvath.sql", app);
  if (!r.store) ::_exit(3);
  DBGenericSecure& store = *r.store;
  wxAppConsole* loop = wxAppConsole::GetInstance();
  if (!loop) ::_exit(4);
  setGuiPoster([loop](std::function<void()> fn) { loop->CallAfter(std::move(fn)); });
  DBGenericSecure::closeOnSessionEnd();
  std::int64_t next = 0;
  std::function<void()> add, commit;
  add = [&] {
    next = static_cast<std::int64_t>(store.select("rids").size());
    for (int k = 0; k < 20; ++k)
      store.insert("entries", {{"row_id", next}, {"col_id", std::int64_t{k}}, {"value", next}});
    store.insert("rids", {{"maxid", next}, {"sn", "batch" + std::to_string(next)}});
    loop->CallAfter(commit);
  };
  commit = [&] {
    state.inCommit = true;
    store.commit();
    state.inCommit = false;
    state.batches = next + 1;
    state.started = true;
    loop->CallAfter(add);
  };
  loop->CallAfter(add);
  loop->MainLoop();
  ::_exit(5);
}

}  // namespace

/// Thirty session ends in five parts of six, each part a test of its own with a
/// seed of its own, so that the parts run side by side.
class SecureStoreSessionEnds : public SecureStore, public ::testing::WithParamInterface<int> {};

TEST_P(SecureStoreSessionEnds, SessionEndAtAnyPointOfARunOfCommitsKeepsEveryCommittedBatch) {
  storeWithBallast();  // a signal then often arrives while a commit is in progress
  auto* state = static_cast<CommitRunState*>(::mmap(nullptr, sizeof(CommitRunState),
                                                    PROT_READ | PROT_WRITE,
                                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(state, MAP_FAILED);
  std::mt19937 rng(20261216 + static_cast<unsigned>(GetParam()));
  constexpr int kRuns = 6;
  int exitedWithZero = 0, duringCommit = 0;
  std::int64_t fewest = -1, most = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    new (state) CommitRunState();
    const std::int64_t before = [&] {
      auto s = open();
      auto n = static_cast<std::int64_t>(s->select("rids").size());
      s->close(true);
      return n;
    }();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) runCommitsInAnEventLoop(db, app, *state);

    EXPECT_TRUE(testsupport::waitFor([&] { return state->started.load(); })) << "the child's commits begin";
    // The signal comes at a random point of the run.
    ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 300000)(rng)));
    if (state->inCommit) ++duringCommit;
    ::kill(child, SIGTERM);
    int status = 0;
    if (!testsupport::waitFor([&] { return ::waitpid(child, &status, WNOHANG) != 0; })) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the run did not end after SIGTERM";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the run crashed: " << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ++exitedWithZero;

    TopicCount topics;
    auto s = open();
    ASSERT_TRUE(s);
    EXPECT_EQ(topics.corrupt, 0);
    const std::int64_t batches = state->batches;
    const auto rids = s->select("rids", "maxid");
    ASSERT_EQ(static_cast<std::int64_t>(rids.size()), batches)
        << "exactly the batches whose commit returned are in the store, none added after";
    for (std::size_t i = 0; i < rids.size(); ++i)
      ASSERT_EQ(rids[i].at("maxid"), CellValue(static_cast<std::int64_t>(i)));
    EXPECT_EQ(s->connection->execAndGet("SELECT count(*) FROM entries WHERE row_id >= 0").getInt64(),
              20 * batches);
    EXPECT_TRUE(base64DecodeMime(readFileBytes(backup)) == readFileBytes(db))
        << "the store was closed normally";
    s->close(true);
    const std::int64_t thisRun = batches - before;
    fewest = fewest < 0 ? thisRun : std::min(fewest, thisRun);
    most = std::max(most, thisRun);
  }
  ::munmap(state, sizeof(CommitRunState));
  std::printf("%d SIGTERMs: %d exits with status 0, %d during a commit; %lld to %lld batches "
              "committed per run, every one in the store\n",
              kRuns, exitedWithZero, duringCommit, static_cast<long long>(fewest),
              static_cast<long long>(most));
}

INSTANTIATE_TEST_SUITE_P(Parts, SecureStoreSessionEnds, ::testing::Range(0, 5));

TEST_F(SecureStore, AnOutsideChangeToPagesTheStoreThenRewritesIsTampering) {
  // Another connection changes a record; the store's next commit writes that
  // record's page and page 1 back whole, as SQLite read them after the change.
  TopicCount topics;
  auto s = reopenedWithOneRecord();
  const std::string dbBefore = readFileBytes(db);
  const std::string backupBefore = readFileBytes(backup);
  {
    SQLite::Database other(s->filename, SQLite::OPEN_READWRITE, 2000);
    other.exec("UPDATE entries SET value = 'forged'");
  }
  addRecord(*s, 1);
  s->commit();
  EXPECT_EQ(topics.tamper, 1);
  EXPECT_TRUE(readFileBytes(db) == dbBefore) << "the forged value is not sealed";
  s->close();
  EXPECT_EQ(topics.tamper, 2);
  EXPECT_TRUE(readFileBytes(db) == dbBefore);
  EXPECT_TRUE(readFileBytes(backup) == backupBefore);
}

TEST_F(SecureStore, CloseSealsNoCopyChangedAfterTheLastCommit) {
  TopicCount topics;
  auto s = reopenedWithOneRecord();
  const std::string dbBefore = readFileBytes(db);
  const std::string backupBefore = readFileBytes(backup);
  addRecord(*s, 1);
  s->commit();
  const std::string dbCommitted = readFileBytes(db);
  s->rollback();
  {
    SQLite::Database other(s->filename, SQLite::OPEN_READWRITE, 2000);
    other.exec("INSERT INTO rids (maxid, sn) VALUES (99, 'forged')");
  }
  const std::string copy = s->filename;
  s->close();
  EXPECT_EQ(topics.tamper, 1);
  EXPECT_TRUE(readFileBytes(db) == dbCommitted) << "the changed copy is not sealed";
  EXPECT_TRUE(readFileBytes(backup) == backupBefore) << "nor copied into the backup";
  EXPECT_NE(dbBefore, dbCommitted);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(s->isOpen());

  auto again = open();
  EXPECT_EQ(topics.corrupt, 0);
  EXPECT_TRUE(again->select("rids").empty()) << "the forged row never reached the store";
  EXPECT_EQ(again->select("entries").size(), 2u);
}

namespace {

/// Which file a path is and when it was last written.
struct Stamp {
  ino_t inode = 0;
  timespec modified{};
  bool operator==(const Stamp& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};
Stamp stampOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

/// The MIME Base64 text of a file as coreutils writes it (lines of 76).
std::string coreutilsMimeOf(const std::string& path) {
  auto r = runCommand("base64 -w 76 " + shellQuote(path));
  EXPECT_EQ(r.status, 0);
  return r.output;
}

}  // namespace

TEST_F(SecureStore, ACloseWithNothingChangedLeavesTheStoreFileAndWritesTheBackup) {
  // Nothing written since the last seal (the open's verified file, or a commit's
  // seal): the encrypted file stays that very file, and the backup is rewritten
  // as its MIME text all the same.
  struct Case {
    const char* what;
    bool commitFirst;
  } cases[] = {{"opened only", false}, {"after a commit", true}};
  storeWithBallast();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TopicCount topics;
    auto s = open();
    if (c.commitFirst) {
      addRecord(*s, 7);
      s->commit();
    }
    const Stamp before = stampOf(db);
    const std::string dbBefore = readFileBytes(db);
    writeFileAtomic(backup, "stale\n");
    s->close();
    EXPECT_TRUE(stampOf(db) == before) << "the encrypted file was rewritten";
    EXPECT_TRUE(readFileBytes(db) == dbBefore);
    EXPECT_TRUE(readFileBytes(backup) == coreutilsMimeOf(db)) << "the backup is the store file's MIME text";
    EXPECT_EQ(topics.tamper + topics.corrupt, 0);
  }
  auto again = open();
  EXPECT_EQ(again->select("entries", "row_id").size(), 40001u + 1);
}

TEST_F(SecureStore, ACommitWithNothingChangedWritesNothingAndOneAfterAChangeSeals) {
  // Nothing written since the last seal (the open's verified file, a commit's
  // seal, a transaction that wrote nothing): the commit only checks the copy
  // and leaves the encrypted file that very file, byte for byte. A commit after
  // a change seals it.
  struct Case {
    const char* what;
    std::function<void(DBGenericSecure&)> before;
  } cases[] = {
      {"opened only", [](DBGenericSecure&) {}},
      {"after a commit",
       [](DBGenericSecure& s) {
         addRecord(s, 7);
         s.commit();
       }},
      {"an empty transaction", [](DBGenericSecure& s) { s.beginChange(); }},
  };
  storeWithBallast();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TopicCount topics;
    auto s = open();
    c.before(*s);
    const Stamp before = stampOf(db);
    const std::string dbBefore = readFileBytes(db);
    s->commit();
    EXPECT_TRUE(stampOf(db) == before) << "the encrypted file was rewritten";
    EXPECT_TRUE(readFileBytes(db) == dbBefore);
    EXPECT_FALSE(s->unsealedChanges());
    addRecord(*s, 9);
    s->commit();
    EXPECT_FALSE(stampOf(db) == before) << "the commit after a change sealed nothing";
    EXPECT_FALSE(s->unsealedChanges());
    s->connection->exec("DELETE FROM entries WHERE row_id = 9");
    s->commit();
    s->close(true);
    EXPECT_EQ(topics.tamper + topics.corrupt, 0);
  }
  // An encrypted file that is not the one the store wrote is sealed again, as at a close.
  auto s = open();
  const std::string dbBefore = readFileBytes(db);
  writeFileAtomic(db, dbBefore);
  const Stamp replaced = stampOf(db);
  s->commit();
  EXPECT_FALSE(stampOf(db) == replaced) << "a file put in the store's place was left as the seal";
  s->close(true);
  auto again = open();
  EXPECT_EQ(again->select("entries", "row_id").size(), 40001u + 1);
}

TEST_F(SecureStore, AReportedCommitRunsAsideAndItsStopLeavesTheSealAsItWas) {
  // The commit and its seal run on a worker while the calling thread lets the
  // window's events run; the progress comes to the calling thread. A throw from
  // the progress stops the seal: the encrypted file stays as it was, the commit
  // stays in the copy, and the return to the seal drops it.
  storeWithBallast();
  auto s = open();
  const std::thread::id caller = std::this_thread::get_id();
  int yields = 0;
  bool elsewhere = false;
  setGuiYield([&] {
    ++yields;
    elsewhere |= std::this_thread::get_id() != caller;
  });
  struct Restore {
    ~Restore() { setGuiYield({}); }
  } restore;
  TopicCount topics;
  addRecord(*s, 5);
  std::uint64_t lastDone = 0, lastTotal = 0;
  s->commitReporting([&](std::uint64_t done, std::uint64_t total) {
    elsewhere |= std::this_thread::get_id() != caller;
    lastDone = done;
    lastTotal = total;
  });
  EXPECT_FALSE(elsewhere) << "the events or the progress ran on the worker";
  EXPECT_GT(yields, 0) << "the events did not run while the commit was aside";
  EXPECT_GT(lastTotal, 0u);
  EXPECT_LE(lastDone, lastTotal);
  EXPECT_FALSE(s->unsealedChanges());

  addRecord(*s, 6);
  const Stamp before = stampOf(db);
  const std::string dbBefore = readFileBytes(db);
  EXPECT_THROW(s->commitReporting([](std::uint64_t, std::uint64_t) { throw FileError("stopped"); }), FileError);
  EXPECT_TRUE(stampOf(db) == before) << "a stopped seal replaced the encrypted file";
  EXPECT_TRUE(readFileBytes(db) == dbBefore);
  EXPECT_TRUE(s->unsealedChanges()) << "the commit is in the copy";
  s->returnToSeal();
  EXPECT_EQ(s->connection->execAndGet("SELECT count(*) FROM entries WHERE row_id IN (5, 6)").getInt(), 1);
  EXPECT_EQ(topics.tamper + topics.corrupt, 0);
}

TEST_F(SecureStore, ACloseAfterUnsealedChangesSealsThemAndVerifiesTheNewFile) {
  // Changes that reached the copy without a seal (a commit whose seal failed)
  // are sealed by the close; the new file reads back, and the backup copies it.
  storeWithBallast();
  TopicCount topics;
  auto s = open();
  addRecord(*s, 8);
  s->DBCore::commit();  // into the copy only
  const Stamp before = stampOf(db);
  s->close();
  EXPECT_FALSE(stampOf(db) == before) << "the close seals what the store wrote";
  EXPECT_TRUE(readFileBytes(backup) == coreutilsMimeOf(db));
  auto again = open();
  EXPECT_EQ(again->connection->execAndGet("SELECT count(*) FROM entries WHERE row_id = 8").getInt(), 1);
  EXPECT_EQ(topics.tamper + topics.corrupt, 0);
}

TEST_F(SecureStore, AnEncryptedFileChangedWhileOpenIsSealedAgainAtClose) {
  // Another program writes the encrypted file (keeping its size) or puts another
  // file in its place while the store is open and unchanged: the close does not
  // copy that file into the backup, it seals the checked copy over it, as every
  // close did.
  struct Case {
    const char* what;
    bool replace;
  } cases[] = {{"written in place", false}, {"replaced", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TopicCount topics;
    auto s = reopenedWithOneRecord();
    std::string forged = readFileBytes(db);
    const std::size_t at = forged.size() / 2;
    forged[at] = forged[at] == 'A' ? 'B' : 'A';
    if (c.replace) {
      writeFileAtomic(db, forged, 0660);
    } else {
      int fd = ::open(db.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, forged.data() + at, 1, static_cast<off_t>(at)), 1);
      ::close(fd);
    }
    s->close();
    EXPECT_FALSE(readFileBytes(db) == forged) << "the changed file is left";
    EXPECT_TRUE(readFileBytes(backup) == coreutilsMimeOf(db));
    auto again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->select("entries").size(), 1u);
    again->close(true);
    EXPECT_EQ(topics.corrupt + topics.tamper, 0);
  }
}

TEST_F(SecureStore, AFileThatDoesNotReadBackAtCloseKeepsTheOldBackup) {
  // The close's seal writes a file that does not decrypt to what was sealed (a
  // damaged write): the verifying read refuses it and the backup stays.
  auto s = reopenedWithOneRecord();
  const std::string backupBefore = readFileBytes(backup);
  addRecord(*s, 3);
  s->DBCore::commit();
  // The seal's temporary file gets one character changed just before it is
  // renamed into place: the last write of the tag is where it is damaged.
  setAtomicWriteFaultForTest(nullptr);
  struct Damage : FileCalls {
    std::string target;
    int rename(const char* from, const char* to) override {
      if (target == to) {
        int fd = ::open(from, O_RDWR);
        char ch = 0;
        const off_t at = static_cast<off_t>(fs::file_size(from) / 2);
        if (fd >= 0 && ::pread(fd, &ch, 1, at) == 1) {
          ch = ch == 'A' ? 'B' : 'A';
          (void)!::pwrite(fd, &ch, 1, at);
        }
        if (fd >= 0) ::close(fd);
      }
      return FileCalls::rename(from, to);
    }
  };
  auto damage = std::make_unique<Damage>();
  damage->target = db;
  setFileCallsForTest(std::move(damage));
  try {
    s->close();
    ADD_FAILURE() << "a file that does not read back is reported";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("did not read back"), std::string::npos) << e.what();
  }
  setFileCallsForTest(nullptr);
  EXPECT_TRUE(readFileBytes(backup) == backupBefore) << "the backup is not replaced";
  s->close(true);
}

TEST_F(SecureStore, SmallPagesAndAShrinkingCopyAreNoTampering) {
  storeWithSmallPages();
  TopicCount topics;
  auto s = open();
  ASSERT_EQ(s->connection->execAndGet("PRAGMA page_size").getInt(), 1024);
  std::int64_t row = 0;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 300; ++k) addRecord(*s, row++);
    s->commit();
  }
  s->beginChange();
  s->connection->exec("DELETE FROM entries WHERE row_id % 10 != 0");
  s->commit();
  const auto before = fs::file_size(s->filename);
  s->connection->exec("VACUUM");
  EXPECT_LT(fs::file_size(s->filename), before) << "the copy was cut";
  addRecord(*s, row++);
  s->commit();
  EXPECT_TRUE(s->VerifyNoChanges());
  s->close();
  EXPECT_EQ(topics.tamper, 0) << "the store's own partial writes and cuts are its own";

  auto again = open();
  EXPECT_EQ(topics.corrupt, 0);
  EXPECT_EQ(again->select("entries").size(), 91u);
}

TEST_F(SecureStore, AChangeBesideAPartlyWrittenUnitIsTampering) {
  // A commit writes page 1 (its change counter) and only part of the first 4 KiB
  // unit; an untouched table's page in that unit changed by someone else must not
  // slip into the unit's new digest.
  storeWithSmallPages();
  TopicCount topics;
  auto s = open();
  addRecord(*s, 0);
  s->commit();
  const std::string dbBefore = readFileBytes(db);
  const auto page = s->connection->execAndGet(
      "SELECT rootpage FROM sqlite_master WHERE rootpage BETWEEN 2 AND 4 AND tbl_name <> 'entries'"
      " ORDER BY rootpage LIMIT 1").getInt64();
  ASSERT_GT(page, 1) << "a table of the schema has its page in the first unit";
  {
    int fd = ::open(s->filename.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string edit = "EDITED";
    ASSERT_EQ(::pwrite(fd, edit.data(), edit.size(), (page - 1) * 1024 + 600),
              static_cast<ssize_t>(edit.size()));
    ::close(fd);
  }
  addRecord(*s, 1);
  s->commit();
  EXPECT_EQ(topics.tamper, 1);
  EXPECT_TRUE(readFileBytes(db) == dbBefore) << "the edited unit is not sealed";
  s->close();
  EXPECT_EQ(topics.tamper, 2);
  EXPECT_TRUE(readFileBytes(db) == dbBefore);
}

namespace {

/// A layer over the store's file calls that shows each call of SQLite's file
/// layer to `seen` before it is made (0 lets it go ahead, an errno value fails it).
class OnSqliteCalls : public FileCalls {
 public:
  explicit OnSqliteCalls(std::function<int(SqliteFileCall, const std::string&)> seen) : seen_(std::move(seen)) {}
  int beforeSqlite(SqliteFileCall call, const char* path) override { return seen_(call, path); }

 private:
  std::function<int(SqliteFileCall, const std::string&)> seen_;
};

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}
void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

/// What someone who holds a journal of the store builds in that very file: a hot
/// journal, under its header and nonce, that gives the pages of `forged` which
/// differ from `copy` as the ones to put back into `copy`, each with the checksum
/// SQLite computes from that nonce.
void rewriteAsJournalOf(const std::string& journal, const std::string& copy, const std::string& forged) {
  const std::string old = readFileBytes(journal);
  ASSERT_GE(old.size(), 28u);
  const std::uint32_t nonce = bigEndian32(old, 12), sector = bigEndian32(old, 20), page = bigEndian32(old, 24);
  ASSERT_GE(old.size(), sector);
  const std::string from = readFileBytes(copy), to = readFileBytes(forged);
  std::string out = old.substr(0, sector);
  std::uint32_t records = 0;
  for (std::size_t at = 0; at + page <= to.size(); at += page) {
    const std::string bytes = to.substr(at, page);
    if (at + page <= from.size() && from.compare(at, page, bytes) == 0) continue;
    std::string record(4, '\0');
    putBigEndian32(record, 0, static_cast<std::uint32_t>(at / page + 1));
    std::uint32_t sum = nonce;
    for (std::size_t i = page - 200; i > 0 && i < page; i -= 200) sum += static_cast<unsigned char>(bytes[i]);
    record += bytes + std::string(4, '\0');
    putBigEndian32(record, record.size() - 4, sum);
    out += record;
    ++records;
  }
  ASSERT_GT(records, 0u);
  putBigEndian32(out, 8, records);
  putBigEndian32(out, 16, static_cast<std::uint32_t>(to.size() / page));
  // The same file (a link to it may be what is put beside the copy).
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << out;
}

}  // namespace

TEST_F(SecureStore, AJournalOfTheStoresOwnIsPlayedBackOnlyAsTheStoreWroteIt) {
  // Someone of the account keeps a journal of the store (a hard link made while
  // a commit has it, or the journal a failed commit left) and rewrites it as the
  // journal of a copy with a forged record, under the journal's own nonce.
  struct Case {
    const char* what;
    bool commitFails;  // the store's journal is deleted by its commit, or left by a failed one
  };
  for (const Case c : {Case{"a link to the journal of a commit", false}, Case{"the journal a failed commit left", true}}) {
    SCOPED_TRACE(c.what);
    TopicCount topics;
    auto s = reopenedWithOneRecord();
    const std::string copy = s->filename, journal = copy + "-journal", kept = work + "/kept-journal";
    fs::remove(kept);
    setFileCallsForTest(std::make_unique<OnSqliteCalls>([&](SqliteFileCall call, const std::string& path) {
      if (call != SqliteFileCall::Delete || path != journal) return 0;
      if (!fs::exists(kept)) fs::create_hard_link(path, kept);
      return c.commitFails ? EIO : 0;
    }));
    addRecord(*s, 1);
    if (c.commitFails)
      EXPECT_THROW(s->commit(), std::exception);
    else
      s->commit();
    setFileCallsForTest(nullptr);
    ASSERT_TRUE(fs::exists(kept));
    ASSERT_EQ(fs::exists(journal), c.commitFails);
    const std::string dbBefore = readFileBytes(db);

    const std::string forged = work + "/forged.db";
    fs::copy_file(copy, forged, fs::copy_options::overwrite_existing);
    sqlite3Cli(forged, "UPDATE entries SET value = 'forged'");
    rewriteAsJournalOf(kept, copy, forged);
    if (!c.commitFails) fs::create_hard_link(kept, journal);

    // The store's next read shows no forged record, and its next commit takes
    // the journal for what it is: nothing of it is sealed.
    for (const auto& row : s->select("entries")) EXPECT_NE(cellToText(row.at("value")), "forged");
    addRecord(*s, 2);
    s->commit();
    EXPECT_EQ(topics.tamper, 1);
    EXPECT_TRUE(readFileBytes(db) == dbBefore) << "the forged record is not sealed";
    s->close(true);
  }
}

TEST_F(SecureStore, ALogBesideTheWorkingCopyIsTamperingAndNeverRead) {
  // Someone of the account changes a copy of the working copy in WAL mode and
  // puts its log, or its shared-memory index, beside the working copy.
  for (const char* ending : {"-wal", "-shm"}) {
    SCOPED_TRACE(ending);
    TopicCount topics;
    auto s = reopenedWithOneRecord();
    const std::string copy = s->filename;
    const std::string dbBefore = readFileBytes(db);
    const std::string forged = testsupport::makeTestFolder("wal") + "/forged.db";
    fs::copy_file(copy, forged);
    {
      SQLite::Database other(forged, SQLite::OPEN_READWRITE);
      other.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; UPDATE entries SET value = 'forged'");
      fs::copy_file(forged + ending, copy + ending);
    }

    for (const auto& row : s->select("entries")) EXPECT_NE(cellToText(row.at("value")), "forged");
    addRecord(*s, 1);
    s->commit();
    EXPECT_EQ(topics.tamper, 1);
    EXPECT_TRUE(readFileBytes(db) == dbBefore);
    fs::remove(copy + ending);

    // Nor can the store's own connection take its copy into WAL mode, where its
    // writes would go past the seal: every commit it reports is in the store.
    s->Restore();
    EXPECT_EQ(s->connection->execAndGet("PRAGMA journal_mode = WAL").getString(), "delete");
    addRecord(*s, 1);
    s->commit();
    s->close();
    EXPECT_EQ(topics.tamper, 1);
    EXPECT_EQ(sqlite3Cli(plainOfDb(), "SELECT count(*) FROM entries"), "2\n");
  }
}

namespace {

/// The other program's side of an edit during a seal: shared with the parent.
struct EditRace {
  std::atomic<bool> go{false};
  std::atomic<int> delayUs{0};
  std::atomic<long long> offset{0};
};

constexpr std::string_view kEditMarker = "EDITED-BY-ANOTHER-PROGRAM-WHILE-THE-STORE-SEALED-IT";

}  // namespace

/// Edits during closes and during commits, each a test of its own so that both
/// run side by side.
class SecureStoreSealEdits : public SecureStore, public ::testing::WithParamInterface<bool> {};

TEST_P(SecureStoreSealEdits, AnEditWhileTheCopyIsSealedIsNeverSealed) {
  storeWithBallast();
  auto* race = static_cast<EditRace*>(::mmap(nullptr, sizeof(EditRace), PROT_READ | PROT_WRITE,
                                             MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(race, MAP_FAILED);
  const bool atClose = GetParam();
  std::mt19937 rng(atClose ? 20261217 : 20261218);
  constexpr int kRuns = 25;
  std::int64_t row = 0;
  {
    SCOPED_TRACE(atClose ? "close" : "commit");
    int sealed = 0, tampered = 0;
    double longest = 0.02;  // seconds; the edits are spread over the time a seal takes
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(run);
      auto s = open();
      ASSERT_TRUE(s);
      addRecord(*s, row++);
      if (atClose) s->commit();
      const std::string copyBefore = readFileBytes(s->filename);
      const std::string dbBefore = readFileBytes(db);
      new (race) EditRace();
      race->delayUs = std::uniform_int_distribution<int>(0, static_cast<int>(longest * 1e6))(rng);
      race->offset = std::uniform_int_distribution<long long>(
          1, static_cast<long long>(copyBefore.size() - kEditMarker.size() - 1))(rng);
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int fd = ::open(s->filename.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) ::_exit(3);
        while (!race->go) {
        }
        ::usleep(static_cast<useconds_t>(race->delayUs.load()));
        ssize_t n = ::pwrite(fd, kEditMarker.data(), kEditMarker.size(), race->offset);
        ::_exit(n == static_cast<ssize_t>(kEditMarker.size()) ? 0 : 4);
      }
      TopicCount topics;
      const auto t0 = std::chrono::steady_clock::now();
      race->go = true;
      if (atClose)
        s->close();
      else
        s->commit();
      longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

      if (topics.tamper > 0) {
        ++tampered;
        EXPECT_TRUE(readFileBytes(db) == dbBefore) << "a reported edit leaves the encrypted file as it was";
      } else {
        ++sealed;
        const std::string plain = readFileBytes(plainOfDb());
        EXPECT_EQ(plain.find(kEditMarker), std::string::npos) << "an edit was sealed unchecked";
        if (atClose) {
          EXPECT_TRUE(plain == copyBefore) << "the close seals the checked bytes";
        }
      }
      if (s->isOpen()) {
        if (topics.tamper > 0) s->Restore();
        s->close(true);
      }
    }
    std::printf("an edit by another process during each of %d %s: %d sealed the checked bytes, "
                "%d reported tampering, none sealed an edit\n",
                kRuns, atClose ? "closes" : "commits", sealed, tampered);
  }
  ::munmap(race, sizeof(EditRace));
}

INSTANTIATE_TEST_SUITE_P(AtCloseAndAtCommit, SecureStoreSealEdits, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& atClose) {
                           return std::string(atClose.param ? "Close" : "Commit");
                         });

TEST_F(SecureStore, EverySealWritesTheFileOfAFullEncryption) {
  // The seal takes over the encrypted text of units the store did not touch;
  // after every kind of commit the file must be what a full encryption of the
  // working copy writes, byte for byte.
  storeWithBallast();
  TopicCount topics;
  auto s = open();
  const std::string full = work + "/full";
  auto sealedAsFull = [&](const char* what) {
    SCOPED_TRACE(what);
    VellDataSafe(app).Encrypt(s->filename, full);
    EXPECT_TRUE(readFileBytes(db) == readFileBytes(full)) << "the file differs from a full encryption";
  };
  auto exec = [&](const std::string& sql) {
    s->beginChange();
    s->connection->exec(sql);
    s->commit();
  };
  s->commit();
  sealedAsFull("the first seal of the open");
  exec("UPDATE entries SET value = 'edited' WHERE row_id = -1400 AND col_id = 3");
  sealedAsFull("one cell in the middle");
  exec("UPDATE entries SET value = 'edited' WHERE row_id = -1400 AND col_id = 3");
  sealedAsFull("the same cell again");
  exec("WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 5000)"
       " INSERT INTO entries SELECT 1 + x / 14, x % 14, printf('%.3f', x / 3.0) FROM c");
  sealedAsFull("grown at the end");
  s->commit();
  sealedAsFull("a commit of nothing");
  exec("DELETE FROM entries WHERE row_id < -1000");
  sealedAsFull("many rows deleted");
  const auto before = fs::file_size(s->filename);
  s->connection->exec("VACUUM");
  ASSERT_LT(fs::file_size(s->filename), before) << "the copy was cut";
  s->commit();
  sealedAsFull("shrunk by VACUUM");
  exec("UPDATE entries SET value = 'after vacuum' WHERE row_id = -2");
  sealedAsFull("an edit after the cut");

  // A failed write drops the kept text; the next seal still writes the right file.
  addRecord(*s, 9000);
  setAtomicWriteFaultForTest([&](const std::string& target, std::size_t) { return target != db; });
  EXPECT_THROW(s->commit(), FileError);
  setAtomicWriteFaultForTest(nullptr);
  exec("UPDATE entries SET value = 'after a failed write' WHERE row_id = -3");
  sealedAsFull("after a failed write");

  // A new key part: no line under the old key survives.
  SaveFirstSecret(app);
  exec("UPDATE entries SET value = 'new key' WHERE row_id = -4");
  sealedAsFull("after the key changed");
  EXPECT_EQ(topics.tamper, 0);

  // Another program edits a unit the store has not touched since the last seal:
  // the check fails, and after the restore nothing of the edit or of the text
  // kept before it reaches the file.
  ASSERT_NO_FATAL_FAILURE(forgeInTheMiddle(s->filename));
  const std::string dbBefore = readFileBytes(db);
  exec("UPDATE entries SET value = 'beside the edit' WHERE row_id = -5");
  EXPECT_EQ(topics.tamper, 1);
  EXPECT_TRUE(readFileBytes(db) == dbBefore) << "nothing is sealed over the good file";
  s->Restore();
  exec("UPDATE entries SET value = 'after the restore' WHERE row_id = -6");
  sealedAsFull("after the restore");
  EXPECT_EQ(readFileBytes(plainOfDb()).find("FORGED"), std::string::npos);
  s->close();
  EXPECT_EQ(topics.tamper + topics.corrupt, 1);

  auto again = open();
  EXPECT_EQ(again->connection->execAndGet("SELECT value FROM entries WHERE row_id = -6").getString(),
            "after the restore");
}

TEST_F(SecureStore, TheFirstSealAfterAnOpenWritesTheFileOfAFullEncryption) {
  // The open keeps the encrypted text of the lines it decrypted, and the first
  // seal takes it over where the store did not write. Whatever the layout of the
  // encrypted file opened (the encoder's, or another that reads back), that seal
  // must write what a full encryption of the working copy writes.
  storeWithBallast();
  const std::string plain = readFileBytes(plainOfDb());
  const auto key = GetSecrets(app);
  ASSERT_TRUE(key);
  using testsupport::Layout;
  const std::function<bool(std::size_t)> everyPiece, everyThird = [](std::size_t i) { return i % 3 == 0; };
  const auto fifthBlock = testsupport::piecesBeginningIn(plain, 4u << 16, 5u << 16);
  const struct Laid {
    const char* name;
    Layout layout;
    const std::function<bool(std::size_t)>& odd;
    bool lastLineFeed;
  } files[] = {
      {"the encoder's", Layout::Encoder, everyPiece, true},
      {"pieces split", Layout::PieceSplit, everyPiece, true},
      {"the pieces of the fifth 64 KiB split", Layout::PieceSplit, fifthBlock, true},
      {"every third piece padded to 16 bytes, no last line feed", Layout::PaddedTo16, everyThird, false},
      {"every third piece with the next in one line", Layout::TwoPiecesALine, everyThird, true},
  };
  auto laidOut = [&](const Laid& laid) {
    writeFileAtomic(db, testsupport::handLaidFile(key->view(), plain, laid.layout, laid.odd, laid.lastLineFeed));
  };
  TopicCount topics;
  const std::string full = work + "/full";
  int edit = 0;
  for (const auto& laid : files) {
    SCOPED_TRACE(laid.name);
    laidOut(laid);
    auto s = open();
    ASSERT_TRUE(s);
    const std::string value = fmt::format("edited {}", ++edit);
    s->beginChange();
    s->connection->exec("UPDATE entries SET value = '" + value + "' WHERE row_id = -1400 AND col_id = 3");
    s->commit();
    VellDataSafe(app).Encrypt(s->filename, full);
    EXPECT_TRUE(readFileBytes(db) == readFileBytes(full)) << "the file differs from a full encryption";
    s->close(true);
    EXPECT_EQ(sqlite3Cli(plainOfDb(), "SELECT value FROM entries WHERE row_id = -1400 AND col_id = 3"),
              value + "\n");
  }
  EXPECT_EQ(topics.tamper + topics.corrupt, 0);

  // Another program changes the copy after the open, in units the store then
  // leaves alone: the first seal, though it takes text over from the open, seals
  // nothing of it.
  laidOut(files[0]);
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_NO_FATAL_FAILURE(forgeInTheMiddle(s->filename));
  const std::string dbBefore = readFileBytes(db);
  s->beginChange();
  s->connection->exec("UPDATE entries SET value = 'beside the edit' WHERE row_id = -5");
  s->commit();
  EXPECT_EQ(topics.tamper, 1);
  EXPECT_TRUE(readFileBytes(db) == dbBefore) << "nothing is sealed over the good file";
}

namespace {

/// A layer over the store's file calls that names every call as it goes (the
/// call, the file it is on and how often that call was made on that file) and at
/// one of them, the `at`-th, does something else: fails it with `error`, or with
/// `stop` halts the process there (for the parent to kill).
class StepLayer : public FileCalls {
 public:
  struct Plan {
    std::size_t at = 0;  // 0: none
    int error = 0;
    bool stop = false;
    int tell = -1;  // with stop: the step's name goes here first, ending in a line feed
  };
  StepLayer(Plan plan, std::function<std::string(const std::string&)> label)
      : plan_(plan), label_(std::move(label)) {}

  std::vector<std::string> steps;  // every call seen, in order
  std::string hit;                 // the one that was failed

  int open(const char* path, int flags, mode_t mode) override {
    const std::string file = label_(path);
    if (const int e = step("open", file)) return failWith(e);
    const int fd = FileCalls::open(path, flags, mode);
    if (fd >= 0) remember(fd, file);
    return fd;
  }
  int mkostemp(char* pattern, int flags) override {
    const std::string file = label_(pattern);
    if (const int e = step("create", file)) return failWith(e);
    const int fd = FileCalls::mkostemp(pattern, flags);
    if (fd >= 0) remember(fd, file);
    return fd;
  }
  ssize_t read(int fd, void* into, std::size_t n) override {
    if (const int e = step("read", nameOf(fd))) return failWith(e);
    return FileCalls::read(fd, into, n);
  }
  ssize_t write(int fd, const void* from, std::size_t n) override {
    if (const int e = step("write", nameOf(fd))) return failWith(e);
    return FileCalls::write(fd, from, n);
  }
  ssize_t pwrite(int fd, const void* from, std::size_t n, off_t at) override {
    if (const int e = step("pwrite", nameOf(fd))) return failWith(e);
    return FileCalls::pwrite(fd, from, n, at);
  }
  int fsync(int fd) override {
    if (const int e = step("fsync", nameOf(fd))) return failWith(e);
    return FileCalls::fsync(fd);
  }
  int close(int fd) override {
    const std::string file = nameOf(fd);
    {
      std::lock_guard<std::mutex> lock(m_);
      names_.erase(fd);
    }
    // The descriptor is released whatever close() says, as the system does.
    const int rc = FileCalls::close(fd);
    if (const int e = step("close", file)) return failWith(e);
    return rc;
  }
  int rename(const char* from, const char* to) override {
    if (const int e = step("rename", label_(from))) return failWith(e);
    return FileCalls::rename(from, to);
  }
  int unlink(const char* path) override {
    if (const int e = step("unlink", label_(path))) return failWith(e);
    return FileCalls::unlink(path);
  }
  int beforeSqlite(SqliteFileCall call, const char* path) override {
    static const char* const kNames[] = {"sqlite-open", "sqlite-read", "sqlite-write",
                                         "sqlite-truncate", "sqlite-sync", "sqlite-delete"};
    return step(kNames[static_cast<int>(call)], label_(path));
  }

 private:
  static int failWith(int e) {
    errno = e;
    return -1;
  }
  void remember(int fd, const std::string& file) {
    std::lock_guard<std::mutex> lock(m_);
    names_[fd] = file;
  }
  std::string nameOf(int fd) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = names_.find(fd);
    return it == names_.end() ? "descriptor " + std::to_string(fd) : it->second;
  }
  int step(std::string_view call, const std::string& file) {
    std::lock_guard<std::mutex> lock(m_);
    const std::string name = fmt::format("{} {}", call, file);
    steps.push_back(fmt::format("{} #{}", name, ++seen_[name]));
    if (steps.size() != plan_.at) return 0;
    hit = steps.back();
    if (plan_.stop) {
      const std::string line = hit + "\n";
      if (::write(plan_.tell, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
      ::raise(SIGSTOP);  // the parent kills the process here
    }
    return plan_.error;
  }

  Plan plan_;
  std::function<std::string(const std::string&)> label_;
  std::mutex m_;
  std::map<int, std::string> names_;
  std::map<std::string, int> seen_;
};

/// Whether a failure of this step may go unreported: reads, opens for reading and
/// removals, after which the store is still whole. A failed write, sync, rename,
/// creation, close of a file written or opening of a folder to sync must be
/// reported.
bool mayPassUnreported(const std::string& step) {
  for (const char* must : {"write ", "pwrite ", "fsync ", "rename ", "create ", "sqlite-write ",
                           "sqlite-truncate ", "sqlite-sync ", "sqlite-open ", "open data folder",
                           "open run folder", "close orvath.db.tmp", "close .program_data.tmp"})
    if (step.rfind(must, 0) == 0) return false;
  return true;
}

/// Whether a full disk can fail this step: one that writes, makes or syncs.
bool mayMeetAFullDisk(const std::string& step) {
  for (const char* writes : {"write ", "pwrite ", "fsync ", "create ", "close ", "rename ",
                             "sqlite-write ", "sqlite-truncate ", "sqlite-sync ", "sqlite-open "})
    if (step.rfind(writes, 0) == 0) return true;
  return false;
}

/// The store's files in its data folder, to put back before each step.
class FolderSnapshot {
 public:
  FolderSnapshot(std::string folder, std::string keep) : folder_(std::move(folder)), keep_(std::move(keep)) {
    fs::remove_all(keep_);
    fs::create_directories(keep_);
    for (const auto& e : fs::directory_iterator(folder_)) fs::copy_file(e.path(), keep_ / e.path().filename());
  }
  void restore() const {
    for (const auto& e : fs::directory_iterator(folder_)) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(keep_)) fs::copy_file(e.path(), folder_ / e.path().filename());
  }

 private:
  fs::path folder_, keep_;
};

/// Files of the data folder that hold plain SQLite bytes.
std::vector<std::string> plainFilesIn(const std::string& folder) {
  static const std::string kMagic("SQLite format 3\0", 16);
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = readFileBytes(e.path().string());
    if (bytes.compare(0, kMagic.size(), kMagic) == 0) out.push_back(e.path().filename().string());
  }
  return out;
}

/// The commit walked: three records stored in one transaction.
void storeThree(DBGenericSecure& s) {
  for (std::int64_t row = 1; row <= 3; ++row)
    s.insert("entries", {{"row_id", row}, {"col_id", std::int64_t{1}}, {"value", 364037819 + row}});
  s.insert("rids", {{"maxid", std::int64_t{3}}, {"sn", "walked"}});
}

}  // namespace

/// What is walked: a commit, or a close after a commit (nothing written since its
/// seal), after changes that reached the copy unsealed, or with nothing done since
/// the open.
enum class Walked { Commit, CommitUnchanged, Close, CloseOfUnsealed, CloseUnchanged };

namespace {

/// The work before the walked step.
void prepareWalked(DBGenericSecure& s, Walked walked) {
  if (walked == Walked::CloseUnchanged) return;
  storeThree(s);
  if (walked == Walked::Close || walked == Walked::CommitUnchanged) s.commit();
  if (walked == Walked::CloseOfUnsealed) s.DBCore::commit();  // into the copy only
}

const char* nameOf(Walked walked) {
  switch (walked) {
    case Walked::Commit: return "commit";
    case Walked::CommitUnchanged: return "commit with nothing changed";
    case Walked::Close: return "close";
    case Walked::CloseOfUnsealed: return "close of unsealed changes";
    case Walked::CloseUnchanged: return "close of an unchanged store";
  }
  return "";
}

}  // namespace

/// Walks a fault over every file call that one commit, or one close, of the
/// store makes: each in turn fails with an I/O error, then with a full disk, or
/// the process is killed there.
class SecureStoreStepWalk : public SecureStore, public ::testing::WithParamInterface<Walked> {
 protected:

  void SetUp() override {
    SecureStore::SetUp();
    // A closed store with one record and its backup; the walked close follows a
    // commit of three more, so its backup is new.
    auto s = open();
    addRecord(*s, 0);
    s->commit();
    s->close();
    before_ = contentNow();
    backupBefore_ = readFileBytes(backup);
    snapshot_.emplace(getDataDir(app), work + "/pristine");
  }
  void TearDown() override {
    setFileCallsForTest(nullptr);
    SecureStore::TearDown();
  }

  /// Names the store's files the same way in every run.
  std::function<std::string(const std::string&)> labels() const {
    const std::string data = getDataDir(app);
    return [this, data](const std::string& path) -> std::string {
      const std::string run = getTempDir();
      const fs::path p(path);
      const std::string name = p.filename().string();
      const auto tmp = name.find(".tmp-");
      const std::string base = tmp == std::string::npos ? name : name.substr(0, tmp);
      const std::string suffix = tmp == std::string::npos ? "" : ".tmp";
      if (path == data) return "data folder";
      if (path == run) return "run folder";
      if (p.parent_path() == data) return base + suffix;
      if (p.parent_path().string() == run || p.parent_path().parent_path() == runTempRoot()) {
        if (base.size() == 32) return "working copy";
        if (base.size() == 40 && base.substr(32) == "-journal") return "journal";
        if (base.rfind("tmp", 0) == 0) return "check file" + suffix;
      }
      return name;
    };
  }

  /// The records and batches of the store as the encrypted file holds them.
  std::string contentNow() {
    auto r = openSecureStore(db, true, "orvath.sql", app);
    if (!r.store) return "(does not open: " + r.message + ")";
    std::string text;
    for (const auto& row : r.store->select("entries", "row_id"))
      text += cellToText(row.at("row_id")) + "=" + cellToText(row.at("value")) + " ";
    for (const auto& row : r.store->select("rids", "maxid")) text += "batch " + cellToText(row.at("sn")) + " ";
    r.store->close(true);
    return text;
  }

  /// Runs the walked work on the restored store with the layer in place; returns
  /// the layer, and in `failure` the error it reported (empty when none).
  StepLayer* runWalked(Walked walked, StepLayer::Plan plan, std::string& failure) {
    snapshot_->restore();
    auto s = open();
    if (!s) return nullptr;
    prepareWalked(*s, walked);
    auto layer = std::make_unique<StepLayer>(plan, labels());
    StepLayer* seen = layer.get();
    setFileCallsForTest(std::move(layer));
    try {
      if (walked == Walked::Commit || walked == Walked::CommitUnchanged)
        s->commit();
      else
        s->close();
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "(an error without a text)";
    }
    stepsSeen_ = seen->steps;
    hit_ = seen->hit;
    setFileCallsForTest(nullptr);
    plainLeft_ = plainFilesIn(getDataDir(app));
    if (s->connection) s->close(true);  // as the end of a session does after a failed close
    return seen;
  }

  /// Runs the walked work in a child process of its own (its own run folder, as
  /// another program has), stopped at the `n`-th call and killed there; returns
  /// the step it was killed at, empty when it never got there.
  std::string killedAt(Walked walked, std::size_t n) {
    snapshot_->restore();
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
      ::close(fds[0]);
      auto store = openInChildRun(db, app);
      prepareWalked(*store, walked);
      setFileCallsForTest(std::make_unique<StepLayer>(StepLayer::Plan{n, 0, true, fds[1]}, labels()));
      if (walked == Walked::Commit || walked == Walked::CommitUnchanged)
        store->commit();
      else
        store->close();
      ::_exit(5);
    }
    ::close(fds[1]);
    std::string step;
    char ch;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n') step += ch;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    return step;
  }

  /// The steps of one undisturbed run.
  std::vector<std::string> stepsOf(Walked walked) {
    std::string failure;
    runWalked(walked, {}, failure);
    EXPECT_EQ(failure, "");
    return stepsSeen_;
  }

  /// What the files must hold after a fault at `step`: the store opens and holds
  /// the records before the walked commit or after it, and a close leaves the
  /// backup it found or a copy of the encrypted file.
  void expectWhole(Walked walked, const std::string& step, const std::string& now,
                   const std::string& after) {
    if (walked == Walked::Commit || walked == Walked::CloseOfUnsealed)
      EXPECT_TRUE(now == before_ || now == after) << step << ": the store holds " << now;
    else
      EXPECT_EQ(now, after) << step;
    const std::string backupNow = readFileBytes(backup);
    EXPECT_TRUE(backupNow == backupBefore_ || base64DecodeMime(backupNow) == readFileBytes(db))
        << step << ": the backup is neither the old one nor a copy of the store";
  }

  std::string before_, backupBefore_;
  std::optional<FolderSnapshot> snapshot_;
  std::vector<std::string> stepsSeen_;
  std::string hit_;
  std::vector<std::string> plainLeft_;
};

TEST_P(SecureStoreStepWalk, AFailureAtAnyStepIsReportedAndLeavesAWholeStore) {
  const Walked walked = GetParam();
  const char* what = nameOf(walked);
  const std::vector<std::string> steps = stepsOf(walked);
  const std::string after = contentNow();
  if (walked != Walked::CloseUnchanged) {
    ASSERT_NE(after, before_);
  }
  if (walked == Walked::CommitUnchanged) {
    // It only reads the copy for its check.
    ASSERT_FALSE(steps.empty()) << what;
    for (const std::string& step : steps)
      for (const char* writes : {"write ", "pwrite ", "fsync ", "create ", "rename ", "sqlite-write ",
                                 "sqlite-truncate ", "sqlite-sync "})
        EXPECT_NE(step.rfind(writes, 0), 0u) << what << " writes: " << step;
  } else {
    ASSERT_GT(steps.size(), 10u) << what;
  }
  std::printf("%s: %zu file calls\n", what, steps.size());
  for (const auto& [error, name] : {std::pair{EIO, "an I/O error"}, std::pair{ENOSPC, "a full disk"}}) {
    for (std::size_t n = 1; n <= steps.size(); ++n) {
      if (error == ENOSPC && !mayMeetAFullDisk(steps[n - 1])) continue;
      const std::string step = fmt::format("{} of a {} failed with {}", steps[n - 1], what, name);
      TopicCount topics;
      std::string failure;
      ASSERT_TRUE(runWalked(walked, {n, error, false}, failure)) << step;
      ASSERT_EQ(hit_, steps[n - 1]) << step << ": the calls differ from run to run";
      EXPECT_TRUE(plainLeft_.empty()) << step << ": a plain copy is left in " << plainLeft_.front();
      EXPECT_EQ(topics.tamper, 0) << step << ": taken for tampering";
      EXPECT_EQ(topics.corrupt, 0) << step;
      const std::string now = contentNow();
      if (failure.empty()) {
        EXPECT_TRUE(mayPassUnreported(steps[n - 1])) << step << ": reported as success";
        EXPECT_EQ(now, after) << step << ": reported as success";
      }
      expectWhole(walked, step, now, after);
    }
  }
}

TEST_P(SecureStoreStepWalk, AKillAtAnyStepLeavesAWholeStore) {
  const Walked walked = GetParam();
  const char* what = nameOf(walked);
  const std::vector<std::string> steps = stepsOf(walked);
  const std::string after = contentNow();
  for (std::size_t n = 1; n <= steps.size(); ++n) {
    const std::string step = fmt::format("killed before {} of a {}", steps[n - 1], what);
    ASSERT_EQ(killedAt(walked, n), steps[n - 1]) << step << ": the calls differ from run to run";
    TopicCount topics;
    const std::string now = contentNow();
    EXPECT_EQ(topics.corrupt, 0) << step;
    const std::vector<std::string> plain = plainFilesIn(getDataDir(app));
    EXPECT_TRUE(plain.empty()) << step << ": a plain copy is left in " << plain.front();
    expectWhole(walked, step, now, after);
  }
}

INSTANTIATE_TEST_SUITE_P(Of, SecureStoreStepWalk,
                         ::testing::Values(Walked::Commit, Walked::CommitUnchanged, Walked::Close,
                                           Walked::CloseOfUnsealed, Walked::CloseUnchanged),
                         [](const ::testing::TestParamInfo<Walked>& walked) {
                           switch (walked.param) {
                             case Walked::Commit: return "Commit";
                             case Walked::CommitUnchanged: return "CommitUnchanged";
                             case Walked::Close: return "Close";
                             case Walked::CloseOfUnsealed: return "CloseOfUnsealed";
                             case Walked::CloseUnchanged: return "CloseUnchanged";
                           }
                           return "";
                         });

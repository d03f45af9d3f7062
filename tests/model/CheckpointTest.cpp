/*
 * Packs a real encrypted record store into checkpoints, restores them, and checks that a refused
 * or failed restore leaves the data folder's files unchanged. The fixture makes a store under its
 * own key; note rows show which state it is in. Good checkpoints come from createCheckPoint, odd
 * ones from craft(), which has a Python tool build and tag the archive, so that one chosen defect
 * can be tested alone. Most restore tests make a checkpoint, change the store, restore, compare
 * snapshots and only then read the notes, because opening the store alters the folder.
 */
#include "model/Checkpoint.h"
#include "model/SecureStoreFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <future>
#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <SQLiteCpp/SQLiteCpp.h>

#include "model/OrvathDatabaseP11.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"
#include "toolkit/security/VellCrypto.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orvath;

namespace {

/// 15 January 2013 14:03:22 UTC (411573802 s after the start of 2000).
constexpr std::time_t kJan15 = 1358258602;

/// Every regular file below a folder, by relative path, with the digest of its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Two of these maps are equal just when the folders hold the same files with the same digests,
  // so an added, lost or altered file shows. Empty folders do not appear.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      files[fs::relative(e.path(), dir).string()] = vellkit::md5HexOfFile(e.path().string());
  return files;
}

/// The same for the store's files of a data folder only.
std::map<std::string, std::string> storeFiles(const std::string& dir) {
  auto files = snapshot(dir);
  std::erase_if(files, [](const auto& f) {
    return std::find(std::begin(kCheckpointFiles), std::end(kCheckpointFiles), f.first) ==
           std::end(kCheckpointFiles);
  });
  return files;
}

std::string tool() { return std::string(ORVATH_TEST_SOURCE_DIR) + "/model/checkpoint_tool.py"; }

/// The members of a checkpoint as Python's base64, hashlib and tarfile read it.
json listCheckpoint(const std::string& path) {
  const auto r = testsupport::runCommand("/usr/bin/python3 " + testsupport::shellQuote(tool()) +
                                         " list " + testsupport::shellQuote(path));
  EXPECT_EQ(r.status, 0) << r.output;
  // After a failed run the output may be no JSON; the empty array lets the caller's size check
  // fail instead of a parse error.
  return r.status == 0 ? json::parse(r.output) : json::array();
}

/// A data folder with a real record store of its own key.
class CheckpointStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checkpoint names are written in local time, so the zone is fixed to make kJan15 come out as
    // 011513.140322.
    setenv("TZ", "UTC", 1);
    tzset();
    oldSink = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
    app = newApp();
    dir = makeStore(app, "first");
  }
  void TearDown() override {
    // The hooks are shared by the whole process and can hold references to the finished test's
    // variables, so they must go before the next test runs.
    StagedRestore::setInstallFaultForTest({});
    StagedRestore::setFreeSpaceForTest({});
    vellkit::setAtomicWriteFaultForTest(nullptr);
    vellkit::setPrintSink(oldSink);
  }

  // The process id keeps test programs running side by side apart, the serial number the stores
  // within one: process 4711 gets CheckpointTest4711x1Part11, then CheckpointTest4711x2Part11.
  static std::string newApp() {
    static int serial = 0;
    return fmt::format("CheckpointTest{}x{}Part11", ::getpid(), ++serial);
  }
  /// Makes (or reopens) the store of `appname`, adds a note row, closes it normally
  /// (which writes the backup) and returns the data folder.
  static std::string makeStore(const std::string& appname, const std::string& note) {
    const std::string d = vellkit::getDataDir(appname);
    // The key file decides whether a secret is made. A second call for the same app keeps the key
    // and adds its note to the store that is there; the first must write the secret before the
    // store is opened with it.
    if (!fs::exists(d + "/dbindex.dat")) {
      fs::create_directories(d);
      vellkit::SaveFirstSecret(appname);
    }
    auto r = OrvathDatabaseP11::openStore(d + "/orvath.db", true, "orvath.sql", appname);
    EXPECT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
    if (r.db) {
      // The note is a row of a table of the program's schema: the store holds no other.
      {
        // The inner block ends the statement, so none is left open on the connection when the
        // store is closed.
        SQLite::Statement add(*r.db->db().connection, "INSERT INTO customfield (name, type) VALUES (?, 'note')");
        add.bind(1, note);
        add.exec();
      }
      r.db->commit();
      r.db->close();
    }
    return d;
  }
  /// Whether the store of the data folder opens, and its note rows.
  std::vector<std::string> notes() {
    // Opening changes files in the folder, so snapshots are compared before this is called. The
    // notes come in the order they were added.
    auto r = OrvathDatabaseP11::openStore(dir + "/orvath.db", false, "orvath.sql", app);
    EXPECT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
    std::vector<std::string> out;
    if (!r.db) return out;
    {
      SQLite::Statement q(*r.db->db().connection, "SELECT name FROM customfield WHERE type = 'note' ORDER BY rowid");
      while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    }
    r.db->close();
    return out;
  }
  std::string checkpoint() {
    const std::string out = testsupport::makeTestFolder("checkpoints");
    return createCheckPoint(dir, out, kJan15);
  }
  void restore(const std::string& cp) {
    // The constructor reads the checkpoint and checks it against the present key file; install()
    // then puts the files in place.
    StagedRestore staged(cp, dir + "/dbindex.dat", dir);
    staged.install();
  }
  /// The hex text of the key a data folder's checkpoints are tagged under (their
  /// heads under the key of kCheckpointHeadPurpose).
  static std::string tagKeyHex(const std::string& dataDir, const char* purpose = kCheckpointTagPurpose) {
    // Takes the first key of the list, the one new checkpoints are tagged under: the archive test
    // rebuilds the same tag with it.
    const auto keys = vellkit::InstallationTagKeysAt(dataDir + "/dbindex.dat", purpose);
    EXPECT_FALSE(keys.empty());
    std::string hex;
    for (unsigned char c : keys.empty() ? std::string_view() : keys.front().view()) hex += fmt::format("{:02x}", c);
    return hex;
  }
  /// A crafted bzip2 tar of the given members, line-encoded as a checkpoint; tagged
  /// by the test tool, as this installation tags, unless `keyHex` is empty.
  std::string craft(const json& members) { return craft(members, tagKeyHex(dir)); }
  std::string craft(const json& members, const std::string& keyHex) {
    const std::string out = testsupport::makeTestFolder("crafted") + "/archive.011513.140322.ovrp";
    // The tool gets the member list as JSON text and reads file contents from each source path, so
    // sources must exist when craft() is called. Without a key the argument is left out and the
    // archive stays untagged.
    const auto r = testsupport::runCommand("/usr/bin/python3 " + testsupport::shellQuote(tool()) +
                                           " make " + testsupport::shellQuote(out) + " " +
                                           testsupport::shellQuote(members.dump()) +
                                           (keyHex.empty() ? "" : " " + keyHex));
    EXPECT_EQ(r.status, 0) << r.output;
    // The tool writes the bare archive; restore expects the line-encoded form, so the file is
    // encoded in place afterwards.
    vellkit::exportEncode(out);
    return out;
  }

  /// Counts the files written atomically into the data folder from now on.
  const std::size_t& countWritesInDir() {
    // The returned reference keeps counting after the call, so a test reads it again after each
    // restore. Returning true from the hook lets the write go on. Call it once the store is
    // prepared, or the preparation is counted too.
    writesSeen = 0;
    vellkit::setAtomicWriteFaultForTest([this](const std::string& target, std::size_t) {
      // The slash keeps a neighbouring folder whose name starts the same from matching.
      if (target.rfind(dir + "/", 0) == 0) ++writesSeen;
      return true;
    });
    return writesSeen;
  }

  vellkit::PrintSink oldSink;
  std::string app, dir;
  std::size_t writesSeen = 0;
};

TEST(CheckpointNames, NameAndTimeOfTheFile) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Month, day, year, then hour, minute, second: 15 January 2013 14:03:22 gives 011513 and 140322.
  EXPECT_EQ(checkpointName(kJan15), "archive.011513.140322.ovrp");
  EXPECT_EQ(checkpointTime("/data/archives/archive.011513.140322.ovrp"), kJan15);
  EXPECT_EQ(checkpointTime("archive.011513.140322.ovrp"), kJan15);
  for (const char* bad : {"archive.131513.140322.ovrp", "archive.011513.ovrp", "archive.ovrp",
                          "archive.0115x3.140322.ovrp", "archive.011513.1403221.ovrp", "notes"})
    EXPECT_FALSE(checkpointTime(bad).has_value()) << bad;
}

TEST_F(CheckpointStore, ArchiveHoldsTheStoreFilesUnderTheirAbsolutePaths) {
  const auto before = snapshot(dir);
  const std::string cp = checkpoint();
  EXPECT_EQ(fs::path(cp).filename(), "archive.011513.140322.ovrp");
  const json members = listCheckpoint(cp);
  ASSERT_EQ(members.size(), 6u) << members.dump();
  EXPECT_EQ(members[0]["name"], memberNameOf(dir + "/checkpoint.head")) << "the head comes first";
  // The loop below checks the three store files; the log's name is needed for the rebuilt copy,
  // where the same list supplies four members.
  const char* order[] = {"orvath.db", "dbindex.dat", ".program_data", "zipLog.log"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(members[i + 1]["name"], memberNameOf(dir + "/" + order[i]));
    EXPECT_EQ(members[i + 1]["type"], "file");
    EXPECT_EQ(members[i + 1]["md5"], vellkit::md5HexOfFile(dir + "/" + order[i])) << order[i];
  }
  EXPECT_EQ(members[4]["name"], memberNameOf(dir + "/zipLog.log"));
  // No file was missing, so the log is packed empty.
  EXPECT_EQ(members[4]["md5"], vellkit::md5HexOfText(""));
  EXPECT_EQ(members[5]["name"], memberNameOf(dir + "/checkpoint.tag")) << "the tag comes last";
  // The test tool's own head and HMAC over the same members give the same head
  // and tag.
  json copy = json::array();
  // The tool works out a member of type head from the time, the stamp, the key and the members
  // that follow it.
  copy.push_back({{"name", members[0]["name"]}, {"type", "head"}, {"made", kJan15}, {"stamp", "011513.140322"},
                  {"key", tagKeyHex(dir, kCheckpointHeadPurpose)}});
  for (std::size_t i = 0; i < 4; ++i)
    copy.push_back({{"name", members[i + 1]["name"]}, {"type", "file"}, {"source", dir + "/" + order[i]}});
  // Packing removes its log from the folder, so an empty one is put back for the tool to read; it
  // must go again before the final snapshot.
  vellkit::writeFileAtomic(dir + "/zipLog.log", "");
  copy.push_back({{"name", members[5]["name"]}, {"type", "tag"}});
  const json again = listCheckpoint(craft(copy));
  fs::remove(dir + "/zipLog.log");
  ASSERT_EQ(again.size(), 6u);
  EXPECT_EQ(again[0]["text"], members[0]["text"]);
  EXPECT_EQ(again[5]["md5"], members[5]["md5"]);
  EXPECT_NE(members[0]["text"].get<std::string>().find("\nmade 1358258602 011513.140322\n"), std::string::npos)
      << members[0]["text"];
  // Member names are absolute paths without the first slash: for /home/a the name starts with h,
  // which is dir[1].
  EXPECT_EQ(members[1]["name"].get<std::string>().front(), dir[1]) << "no leading separator";
  EXPECT_EQ(snapshot(dir), before) << "packing leaves no zipLog.log behind";
}

TEST_F(CheckpointStore, MissingFileIsLoggedInTheArchive) {
  fs::remove(dir + "/.program_data");
  const json members = listCheckpoint(checkpoint());
  ASSERT_EQ(members.size(), 5u) << members.dump();
  EXPECT_EQ(members[3]["name"], memberNameOf(dir + "/zipLog.log"));
  EXPECT_EQ(members[3]["md5"],
            vellkit::md5HexOfText("ERROR Skip " + dir + "/.program_data , FILE NOT FOUND\n"));
}

TEST_F(CheckpointStore, RestorePutsTheCheckpointedSetBackAndItOpens) {
  const auto atCheckpoint = storeFiles(dir);
  ASSERT_EQ(atCheckpoint.size(), 3u);
  const std::string cp = checkpoint();
  makeStore(app, "second");
  // Guards the test itself: if the second note had changed nothing, a restore that did nothing
  // would pass.
  ASSERT_NE(storeFiles(dir), atCheckpoint);
  restore(cp);
  EXPECT_EQ(storeFiles(dir), atCheckpoint);
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
}

TEST_F(CheckpointStore, CheckpointWithoutBackupLeavesThePresentBackup) {
  fs::remove(dir + "/.program_data");
  const std::string cp = checkpoint();
  const std::string oldDb = vellkit::readFileBytes(dir + "/orvath.db");
  // Closing the store writes a new backup, which belongs to the newer database and has no
  // counterpart in the checkpoint.
  makeStore(app, "second");
  const std::string backup = vellkit::readFileBytes(dir + "/.program_data");
  restore(cp);
  // The database goes back while the newer backup stays, and the pair still opens.
  EXPECT_EQ(vellkit::readFileBytes(dir + "/orvath.db"), oldDb);
  EXPECT_EQ(vellkit::readFileBytes(dir + "/.program_data"), backup);
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
}

TEST_F(CheckpointStore, ChangedLineIsRefusedBeforeAnythingIsDecoded) {
  const std::string cp = checkpoint();
  std::string text = vellkit::readFileBytes(cp);
  // The replacement is chosen so that the character really changes, and it stays a letter the
  // encoding allows, which leaves the line check to notice it.
  text[40] = text[40] == 'A' ? 'B' : 'A';
  vellkit::writeFileAtomic(cp, text);
  try {
    StagedRestore staged(cp, dir + "/dbindex.dat", dir);
    FAIL() << "a changed line was decoded";
  } catch (const vellkit::FormatError& e) {
    EXPECT_STREQ(e.what(), "Cannot Decode File!!!");
  }
}

TEST_F(CheckpointStore, OnlyRegularFilesCountByBaseName) {
  // Members that climb out of the folder are written by base name into it; a link
  // under a store file's name is never written, so the present backup stays.
  const std::string outside = fs::path(dir).parent_path().string() + "/escape";
  const std::string cp = craft(json::array({
      {{"name", "../escape/orvath.db"}, {"type", "file"}, {"source", dir + "/orvath.db"}},
      {{"name", "/../../escape/dbindex.dat"}, {"type", "file"}, {"source", dir + "/dbindex.dat"}},
      {{"name", ".program_data"}, {"type", "symlink"}, {"link", "/etc/passwd"}},
      {{"name", "x/.program_data"}, {"type", "hardlink"}, {"link", "../escape/orvath.db"}},
  }));
  makeStore(app, "second");
  const std::string backup = vellkit::readFileBytes(dir + "/.program_data");
  restore(cp);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::is_symlink(dir + "/.program_data"));
  EXPECT_EQ(vellkit::readFileBytes(dir + "/.program_data"), backup);
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
}

TEST_F(CheckpointStore, RefusedCheckpointsLeaveTheFolderAsItWas) {
  // A store of another key, whose files a refused restore must never mix in.
  const std::string other = makeStore(newApp(), "other");
  const std::string junk = testsupport::makeTestFolder("junk") + "/junk.bin";
  vellkit::writeFileAtomic(junk, std::string(5000, 'x'));
  struct Case {
    const char* what;
    json members;
  } cases[] = {
      {"links and folders under the store's names",
       json::array({{{"name", "orvath.db"}, {"type", "symlink"}, {"link", "/etc/passwd"}},
                    {{"name", "x/dbindex.dat"}, {"type", "hardlink"}, {"link", "orvath.db"}},
                    {{"name", ".program_data"}, {"type", "dir"}}})},
      {"a database under another key",
       json::array({{{"name", "orvath.db"}, {"type", "file"}, {"source", other + "/orvath.db"}}})},
      {"a key that does not open the present database",
       json::array({{{"name", "dbindex.dat"}, {"type", "file"}, {"source", other + "/dbindex.dat"}}})},
      {"a database that is no encrypted file",
       json::array({{{"name", "orvath.db"}, {"type", "file"}, {"source", junk}}})},
      {"the database twice",
       json::array({{{"name", "a/orvath.db"}, {"type", "file"}, {"source", dir + "/orvath.db"}},
                    {{"name", "b/orvath.db"}, {"type", "file"}, {"source", other + "/orvath.db"}}})},
  };
  const auto before = snapshot(dir);
  for (const auto& c : cases) {
    // craft() tags each case under this installation's key, so the refusal has to come from the
    // contents and not from the tag.
    const std::string cp = craft(c.members);
    EXPECT_THROW(restore(cp), vellkit::VellError) << c.what;
    EXPECT_EQ(snapshot(dir), before) << c.what;
  }
  // Not an archive at all, once line-encoded.
  vellkit::exportEncode(junk);
  EXPECT_THROW(restore(junk), vellkit::VellError);
  EXPECT_EQ(snapshot(dir), before);
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
}

TEST_F(CheckpointStore, ACheckpointHoldingSchemaObjectsTheProgramDoesNotMakeIsRefused) {
  struct Case {
    const char* sql;
    const char* named;
  };
  const Case cases[] = {
      {"CREATE TRIGGER keep_out AFTER INSERT ON edits BEGIN DELETE FROM edits WHERE rowid = NEW.rowid; END",
       "trigger keep_out"},
      // A row written into the schema as data, under a name SQLite keeps for its own.
      {"PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES ('trigger', 'sqlite_keep_quiet', 'edits', 0, "
       "'CREATE TRIGGER sqlite_keep_quiet AFTER INSERT ON edits BEGIN DELETE FROM edits WHERE rowid = NEW.rowid; END')",
       "trigger sqlite_keep_quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const auto before = snapshot(dir);  // reading the notes opens the store, which names a new copy
    const std::string good = dir + "/orvath.db.good";
    fs::copy_file(dir + "/orvath.db", good);
    // The SQL is run under the store's own key and the checkpoint is made by the program itself,
    // so encryption and tag are both right and the schema is what has to cause the refusal.
    testsupport::rewriteWithTheKey(app, dir + "/orvath.db", c.sql);
    const std::string cp = checkpoint();
    fs::rename(good, dir + "/orvath.db");
    ASSERT_EQ(snapshot(dir), before);
    try {
      restore(cp);
      ADD_FAILURE() << "restored";
    } catch (const vellkit::FormatError& e) {
      // The message has to name the object, which shows that the schema check refused and not an
      // earlier one.
      EXPECT_NE(std::string(e.what()).find(std::string("schema objects the program does not make: ") + c.named),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_EQ(notes(), std::vector<std::string>{"first"});
  }
}

TEST_F(CheckpointStore, FailureHalfWayThroughTheRenamesKeepsTheOldSet) {
  const std::string cp = checkpoint();
  makeStore(app, "second");
  const auto before = snapshot(dir);
  for (const char* failing : {"orvath.db", "dbindex.dat", ".program_data"}) {
    // The hook fails the step for one named file. Each of the three takes its turn, so whatever
    // the order, files already replaced have to be put back.
    StagedRestore::setInstallFaultForTest([&](const std::string& name) { return name != failing; });
    EXPECT_THROW(restore(cp), vellkit::FileError) << failing;
    EXPECT_EQ(snapshot(dir), before) << failing;
  }
  StagedRestore::setInstallFaultForTest({});
  EXPECT_EQ(notes(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(CheckpointStore, FactoryResetKeepsArchivesCorruptedAndLogs) {
  fs::create_directories(dir + "/archives");
  fs::create_directories(dir + "/corrupted");
  checkpoint();
  fs::copy_file(checkpoint(), dir + "/archives/archive.011513.140322.ovrp");
  vellkit::writeFileAtomic(dir + "/corrupted/corrupt.011513.140322.ovbad", "damaged set");
  vellkit::writeFileAtomic(dir + "/default-15Jan2013-14h03m22s.log", "log");
  const std::string settings = dir + "/" + app + " settings.dat";
  vellkit::writeFileAtomic(settings, "[settings]\n");
  vellkit::writeFileAtomic(dir + "/orvath.cert", "note");
  vellkit::writeFileAtomic(dir + "/orvath.db.lock", "");
  auto kept = snapshot(dir);
  // The expected rest is the folder minus what factoryResetFiles lists; the count of three, for
  // archive, damaged set and log, keeps a list that is too long or too short from passing.
  for (const auto& f : factoryResetFiles(dir, settings)) kept.erase(fs::relative(f, dir).string());
  ASSERT_EQ(kept.size(), 3u);

  factoryReset(dir, settings);
  EXPECT_EQ(snapshot(dir), kept);
  factoryReset(dir, settings);  // nothing left to remove is no error
  EXPECT_EQ(snapshot(dir), kept);
}


// ---- only this installation's checkpoints, within bounds

TEST_F(CheckpointStore, CheckpointsThisInstallationDidNotMakeAreRefusedBeforeAnythingIsStaged) {
  // Another installation: its own key, records and administrators.
  const std::string otherApp = newApp();
  const std::string other = makeStore(otherApp, "other");
  const std::string ours = tagKeyHex(dir);
  const json ourFiles = json::array({{{"name", "orvath.db"}, {"type", "file"}, {"source", dir + "/orvath.db"}},
                                     {{"name", "dbindex.dat"}, {"type", "file"}, {"source", dir + "/dbindex.dat"}}});
  // Naming the tag as a member sets its place, here before a second database that follows it.
  json afterTag = ourFiles;
  afterTag.push_back({{"name", "checkpoint.tag"}, {"type", "tag"}});
  afterTag.push_back({{"name", "x/orvath.db"}, {"type", "file"}, {"source", other + "/orvath.db"}});
  json wrongTag = ourFiles;
  // A tag with its own text is written as given, so sixty-four zeros stand where the right value
  // would be.
  wrongTag.push_back({{"name", "checkpoint.tag"}, {"type", "tag"}, {"text", std::string(64, '0') + "\n"}});
  const struct {
    const char* what;
    std::string checkpoint;
  } cases[] = {
      {"made by another installation", createCheckPoint(other, testsupport::makeTestFolder("theirs"), kJan15)},
      {"our files without a tag, as before tags", craft(ourFiles, "")},
      {"our files tagged under another installation's key", craft(ourFiles, tagKeyHex(other))},
      {"a tag of other members", craft(wrongTag, ours)},
      {"a member after the tag", craft(afterTag, ours)},
  };
  // The cases are built by now, so those of our files hold the first note alone; a wrongly
  // accepted one would lose the second.
  makeStore(app, "second");
  const auto before = snapshot(dir);
  // One count runs through the five cases without a reset, so a write in an earlier case would
  // also show in the later ones.
  const std::size_t& writesInDir = countWritesInDir();
  for (const auto& c : cases) {
    try {
      restore(c.checkpoint);
      ADD_FAILURE() << c.what << ": restored";
    } catch (const CheckpointNotOurs& e) {
      EXPECT_NE(std::string(e.what()).find("not made by this installation"), std::string::npos) << e.what();
    }
    EXPECT_EQ(writesInDir, 0u) << c.what;
    EXPECT_EQ(snapshot(dir), before) << c.what;
  }
  EXPECT_EQ(notes(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(CheckpointStore, CheckpointsVerifyUnderEveryKeyPartTheKeyFileKeeps) {
  // A later first-use set-up adds key parts and a new store under the newest;
  // restoring the first checkpoint brings its shorter key file back, and the
  // checkpoint made in between still restores under it.
  const std::string first = checkpoint();
  // With store and backup gone but the key file kept, SaveFirstSecretAt adds a part to it, and
  // makeStore, finding the file, adds none of its own.
  fs::remove(dir + "/orvath.db");
  fs::remove(dir + "/.program_data");
  vellkit::SaveFirstSecretAt(dir + "/dbindex.dat");
  makeStore(app, "under the new key part");
  const std::string later = createCheckPoint(dir, testsupport::makeTestFolder("later"), kJan15 + 60);
  restore(first);
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
  // The key file is the short one again, so this checkpoint has to verify under a key from the
  // older part; its own key file then brings back the newer part its store needs.
  restore(later);
  EXPECT_EQ(notes(), std::vector<std::string>{"under the new key part"});
}

TEST_F(CheckpointStore, AnArchiveDeclaringFarMoreThanItsSizeIsStoppedBeforeAnyOfItIsWritten) {
  // 64 MiB of zeros packs into about a hundred bytes; tagged, so only its size
  // stops it.
  const std::string bomb = craft(json::array({{{"name", "orvath.db"}, {"type", "zeros"}, {"size", 64 << 20}}}));
  // Makes sure the archive is small enough for the declared size to stand out: 64 << 20 is
  // 67108864 bytes, from less than 2048.
  ASSERT_LT(fs::file_size(bomb), 2048u);
  const auto before = snapshot(dir);
  std::size_t writes = 0;
  // Counts writes to any folder, since unpacking could also go to a temporary one; set after
  // craft() so that its own writes are not counted.
  vellkit::setAtomicWriteFaultForTest([&](const std::string&, std::size_t) {
    ++writes;
    return true;
  });
  try {
    restore(bomb);
    ADD_FAILURE() << "restored";
  } catch (const vellkit::FormatError& e) {
    EXPECT_NE(std::string(e.what()).find("more than a checkpoint of its size can hold"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(writes, 0u) << "nothing staged, nothing decoded to a file";
  EXPECT_EQ(snapshot(dir), before);
  EXPECT_EQ(CheckpointBounds::maxDeclared(100), CheckpointBounds::kExpansionFloor);
  EXPECT_EQ(CheckpointBounds::maxDeclared(1u << 20), (1ull << 20) * CheckpointBounds::kMaxExpansion);
}

TEST_F(CheckpointStore, ARestoreNeedsRoomForItsFilesBesideThePresentOnes) {
  std::uint64_t stored = 0;
  // Summed before the second note, because the room needed follows from the files in the
  // checkpoint and not from those on disk.
  for (const char* f : kCheckpointFiles) stored += fs::file_size(dir + "/" + f);
  const std::string cp = checkpoint();
  makeStore(app, "second");
  const auto before = snapshot(dir);
  std::string askedFor;
  std::uint64_t free = 0;
  StagedRestore::setFreeSpaceForTest([&](const std::string& folder) {
    askedFor = folder;
    return free;
  });
  // One byte short is refused and the exact sum is accepted, so the limit itself is allowed.
  free = stored + CheckpointBounds::kFreeSpaceReserve - 1;
  EXPECT_THROW(restore(cp), vellkit::FileError);
  EXPECT_EQ(askedFor, dir);
  EXPECT_EQ(snapshot(dir), before);
  free = stored + CheckpointBounds::kFreeSpaceReserve;
  restore(cp);
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
}

TEST_F(CheckpointStore, NoKeyOfTheTagIsPrinted) {
  std::string printed;
  vellkit::setPrintSink([&](vellkit::PrintStream, std::string_view text) { printed += text; });
  const std::string cp = checkpoint();
  restore(cp);
  // An untagged archive takes the refusal path as well, whose messages must not show a key either.
  EXPECT_THROW(restore(craft(json::array({{{"name", "orvath.db"}, {"type", "file"}, {"source", dir + "/orvath.db"}}}), "")),
               CheckpointNotOurs);
  // With nothing printed, the searches below would pass without proving anything.
  ASSERT_FALSE(printed.empty());
  const std::string keyFile = vellkit::readFileBytes(dir + "/dbindex.dat");
  // Walks the key file line by line. Without a final newline find gives npos, which min cuts to
  // the size: for ab, newline, cd the parts are 0 to 2 and 3 to 5, then at is 6 and the loop ends.
  for (std::size_t at = 0, nl; at < keyFile.size(); at = nl + 1) {
    nl = std::min(keyFile.find('\n', at), keyFile.size());
    const std::string part = keyFile.substr(at, nl - at);
    // An empty text is found at position 0 in any string, so a blank line would count as a printed
    // key.
    if (!part.empty()) {
      EXPECT_EQ(printed.find(part), std::string::npos) << "a key part was printed";
    }
  }
  EXPECT_EQ(printed.find(tagKeyHex(dir)), std::string::npos) << "the tag's key was printed";
}

// ---- the head: when it was made, and the refusal before the bulk

TEST_F(CheckpointStore, TheHeadSaysWhenTheCheckpointWasMadeWhateverItsFileIsCalled) {
  const std::string cp = checkpoint();
  // The new name is a valid one for another time, 6 January 2032 11:06:40, so a time taken from
  // the name would be noticed.
  const std::string renamed = fs::path(cp).parent_path().string() + "/archive.010632.110640.ovrp";
  fs::rename(cp, renamed);
  StagedRestore staged(renamed, dir + "/dbindex.dat", dir);
  ASSERT_TRUE(staged.made());
  EXPECT_EQ(staged.made()->when, kJan15);
  EXPECT_EQ(staged.made()->stamp, "011513.140322");
}

TEST_F(CheckpointStore, ACheckpointWithoutAHeadStillRestoresWithNoTimeOfMaking) {
  // As checkpoints were made before they carried a head: the store's files, the
  // log and the tag.
  const json old = json::array({{{"name", memberNameOf(dir + "/orvath.db")}, {"type", "file"}, {"source", dir + "/orvath.db"}},
                                {{"name", memberNameOf(dir + "/dbindex.dat")}, {"type", "file"}, {"source", dir + "/dbindex.dat"}},
                                {{"name", memberNameOf(dir + "/.program_data")}, {"type", "file"}, {"source", dir + "/.program_data"}}});
  const std::string cp = craft(old);
  makeStore(app, "second");
  {
    StagedRestore staged(cp, dir + "/dbindex.dat", dir);
    EXPECT_FALSE(staged.made());
    staged.install();
  }
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
}

TEST_F(CheckpointStore, AHeadThatDoesNotVerifyIsRefusedBeforeTheRestIsRead) {
  const std::string otherApp = newApp();
  const std::string other = makeStore(otherApp, "other");
  // Enough data behind the head that reading it would take most of the file:
  // random bytes do not pack.
  const std::string noise = testsupport::makeTestFolder("noise") + "/noise.bin";
  {
    std::string bytes(6 << 20, '\0');
    // A fixed seed with the xorshift steps below gives the same noise on each run; the seed must
    // not be 0, which the steps would leave at 0 forever.
    std::uint64_t x = 88172645463325252ull;
    for (auto& c : bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    vellkit::writeFileAtomic(noise, bytes);
  }
  const std::string ourHeadKey = tagKeyHex(dir, kCheckpointHeadPurpose);
  // The noise sits between database and key file, so a reader that goes on past a bad head has to
  // take in about 6 MiB more.
  auto withHead = [&](json head) {
    json members = json::array({head, {{"name", "orvath.db"}, {"type", "file"}, {"source", dir + "/orvath.db"}},
                                {{"name", "noise"}, {"type", "file"}, {"source", noise}},
                                {{"name", "dbindex.dat"}, {"type", "file"}, {"source", dir + "/dbindex.dat"}}});
    return members;
  };
  const json ours = {{"name", "checkpoint.head"}, {"type", "head"}, {"made", kJan15}, {"stamp", "011513.140322"},
                     {"key", ourHeadKey}};
  json theirs = ours;
  theirs["key"] = tagKeyHex(other, kCheckpointHeadPurpose);
  // A head of ours whose time was changed afterwards.
  const json genuine =
      listCheckpoint(craft(json::array({ours, {{"name", "orvath.db"}, {"type", "file"}, {"source", dir + "/orvath.db"}}})))[0];
  std::string moved = genuine["text"];
  // The new number has as many digits as the old, so the head keeps its length and form and just
  // its own tag no longer fits.
  moved.replace(moved.find("1358258602"), 10, "1958258602");
  const struct {
    const char* what;
    json head;
  } cases[] = {
      {"a head under another installation's key", theirs},
      {"our head with its time changed", {{"name", "checkpoint.head"}, {"type", "text"}, {"text", moved}}},
      {"a head that is no head", {{"name", "checkpoint.head"}, {"type", "text"}, {"text", "made 0 x\ntag 00\n"}}},
  };
  const auto before = snapshot(dir);
  const std::size_t& writesInDir = countWritesInDir();
  for (const auto& c : cases) {
    // The members' tag is right (the tool tags under our key): only the head refuses.
    const std::string cp = craft(withHead(c.head));
    // A new counter for each case, because the share read so far is the evidence: below a quarter
    // means the refusal came before the noise was read through.
    vellkit::AsideProgress progress;
    EXPECT_THROW(StagedRestore(cp, dir + "/dbindex.dat", dir, &progress), CheckpointNotOurs) << c.what;
    EXPECT_LT(progress.fraction(), 0.25) << c.what << ": read before the refusal";
    EXPECT_EQ(writesInDir, 0u) << c.what;
    EXPECT_EQ(snapshot(dir), before) << c.what;
  }
  // The same with our head restores: what refused was the head alone.
  const std::string good = craft(withHead(ours));
  vellkit::AsideProgress progress;
  // Staged and dropped without install(); a fraction of 1.0 shows that the whole file was read
  // this time.
  StagedRestore(good, dir + "/dbindex.dat", dir, &progress);
  EXPECT_EQ(progress.fraction(), 1.0);
}

TEST_F(CheckpointStore, AfterAGenuineHeadOnlyTheMembersItListsAreTaken) {
  const json head = {{"name", "checkpoint.head"}, {"type", "head"}, {"made", kJan15}, {"stamp", "011513.140322"},
                     {"key", tagKeyHex(dir, kCheckpointHeadPurpose)}};
  const json db = {{"name", "orvath.db"}, {"type", "file"}, {"source", dir + "/orvath.db"}};
  const json key = {{"name", "dbindex.dat"}, {"type", "file"}, {"source", dir + "/dbindex.dat"}};
  // The head lists what the tool gives it; the cases change the members after it.
  auto listed = [&](json members, const json& swapIn, std::size_t at) {
    // The tool first makes a true head for the unchanged members. That text is then put in as it
    // stands, one member is swapped or added, and the second craft() tags the altered list, so
    // head and tag both verify and only the list in the head no longer fits.
    std::string text = listCheckpoint(craft(members))[0]["text"];
    members[0] = {{"name", "checkpoint.head"}, {"type", "text"}, {"text", text}};
    // Index 3 lies past the three members and appends; 1 and 2 replace the database and the key
    // file.
    if (at < members.size())
      members[at] = swapIn;
    else
      members.push_back(swapIn);
    return craft(members);
  };
  const struct {
    const char* what;
    std::string checkpoint;
  } cases[] = {
      {"a listed member of another size", listed(json::array({head, db, key}),
                                                 {{"name", "orvath.db"}, {"type", "file"}, {"source", dir + "/.program_data"}}, 1)},
      {"a member it does not list", listed(json::array({head, db, key}),
                                           {{"name", "x/.program_data"}, {"type", "file"}, {"source", dir + "/.program_data"}}, 3)},
      {"a listed member under a link", listed(json::array({head, db, key}),
                                              {{"name", "dbindex.dat"}, {"type", "symlink"}, {"link", "/etc/passwd"}}, 2)},
  };
  makeStore(app, "second");
  const auto before = snapshot(dir);
  for (const auto& c : cases) {
    EXPECT_THROW(restore(c.checkpoint), CheckpointNotOurs) << c.what;
    EXPECT_EQ(snapshot(dir), before) << c.what;
  }
  EXPECT_EQ(notes(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(CheckpointStore, OnlyRegularFilesArePackedAndAPipeIsRefusedWithoutWaiting) {
  const std::string out = testsupport::makeTestFolder("pipes");
  for (const char* name : {"orvath.db", ".program_data"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    const std::string kept = path + ".kept";
    fs::rename(path, kept);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, so the packing runs on another
    // thread and the test can give up after 20 seconds.
    auto packing = std::async(std::launch::async, [&] {
      try {
        createCheckPoint(dir, out, kJan15);
        return std::string("packed");
      } catch (const vellkit::FileError& e) {
        return std::string(e.what());
      }
    });
    if (packing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let the stuck open go, so the test ends.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      // The non-blocking open for writing releases a reader that is stuck in its open, without
      // which get() below would never return; with no reader it gives -1 at once, hence the check
      // before close.
      ADD_FAILURE() << "the packing waits on the pipe";
      if (fd >= 0) ::close(fd);
    }
    const std::string result = packing.get();
    EXPECT_NE(result.find("not a regular file"), std::string::npos) << result;
    EXPECT_NE(result.find(path), std::string::npos) << result;
    // The refusal must leave neither a partly written checkpoint nor the log behind.
    EXPECT_TRUE(fs::is_empty(out)) << "no checkpoint left";
    EXPECT_FALSE(fs::exists(dir + "/zipLog.log"));
    fs::remove(path);
    fs::rename(kept, path);
  }
  // A link in a store file's place is no regular file either.
  fs::rename(dir + "/orvath.db", dir + "/orvath.db.kept");
  // The link leads to the intact database, so being a link is the only ground for refusal.
  fs::create_symlink(dir + "/orvath.db.kept", dir + "/orvath.db");
  EXPECT_THROW(createCheckPoint(dir, out, kJan15), vellkit::FileError);
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace

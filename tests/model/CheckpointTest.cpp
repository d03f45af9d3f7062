#include "model/Checkpoint.h"
#include "model/SecureStoreFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <algorithm>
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
  return r.status == 0 ? json::parse(r.output) : json::array();
}

/// A data folder with a real record store of its own key.
class CheckpointStore : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    oldSink = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
    app = newApp();
    dir = makeStore(app, "first");
  }
  void TearDown() override {
    StagedRestore::setInstallFaultForTest({});
    StagedRestore::setFreeSpaceForTest({});
    vellkit::setAtomicWriteFaultForTest(nullptr);
    vellkit::setPrintSink(oldSink);
  }

  static std::string newApp() {
    static int serial = 0;
    return fmt::format("CheckpointTest{}x{}Part11", ::getpid(), ++serial);
  }
  /// Makes (or reopens) the store of `appname`, adds a note row, closes it normally
  /// (which writes the backup) and returns the data folder.
  static std::string makeStore(const std::string& appname, const std::string& note) {
    const std::string d = vellkit::getDataDir(appname);
    if (!fs::exists(d + "/dbindex.dat")) {
      fs::create_directories(d);
      vellkit::SaveFirstSecret(appname);
    }
    auto r = OrvathDatabaseP11::openStore(d + "/orvath.db", true, "orvath.sql", appname);
    EXPECT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
    if (r.db) {
      // The note is a row of a table of the program's schema: the store holds no other.
      {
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
    auto decoded = decodeCheckpoint(cp);
    StagedRestore staged(verifyCheckpoint(decoded.path(), dir + "/dbindex.dat"), dir);
    staged.install();
  }
  /// The hex text of the key a data folder's checkpoints are tagged under.
  static std::string tagKeyHex(const std::string& dataDir) {
    const auto keys = vellkit::InstallationTagKeysAt(dataDir + "/dbindex.dat", kCheckpointTagPurpose);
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
    const auto r = testsupport::runCommand("/usr/bin/python3 " + testsupport::shellQuote(tool()) +
                                           " make " + testsupport::shellQuote(out) + " " +
                                           testsupport::shellQuote(members.dump()) +
                                           (keyHex.empty() ? "" : " " + keyHex));
    EXPECT_EQ(r.status, 0) << r.output;
    vellkit::exportEncode(out);
    return out;
  }

  vellkit::PrintSink oldSink;
  std::string app, dir;
};

TEST(CheckpointNames, NameAndTimeOfTheFile) {
  setenv("TZ", "UTC", 1);
  tzset();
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
  ASSERT_EQ(members.size(), 5u) << members.dump();
  const char* order[] = {"orvath.db", "dbindex.dat", ".program_data", "zipLog.log"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(members[i]["name"], memberNameOf(dir + "/" + order[i]));
    EXPECT_EQ(members[i]["type"], "file");
    EXPECT_EQ(members[i]["md5"], vellkit::md5HexOfFile(dir + "/" + order[i])) << order[i];
  }
  EXPECT_EQ(members[3]["name"], memberNameOf(dir + "/zipLog.log"));
  EXPECT_EQ(members[3]["md5"], vellkit::md5HexOfText(""));
  EXPECT_EQ(members[4]["name"], memberNameOf(dir + "/checkpoint.tag")) << "the tag comes last";
  // The test tool's own HMAC over the same members gives the same tag.
  json copy = json::array();
  for (std::size_t i = 0; i < 4; ++i) copy.push_back({{"name", members[i]["name"]}, {"type", "file"}, {"source", dir + "/" + order[i]}});
  vellkit::writeFileAtomic(dir + "/zipLog.log", "");
  copy.push_back({{"name", members[4]["name"]}, {"type", "tag"}});
  const json again = listCheckpoint(craft(copy));
  fs::remove(dir + "/zipLog.log");
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[4]["md5"], members[4]["md5"]);
  EXPECT_EQ(members[0]["name"].get<std::string>().front(), dir[1]) << "no leading separator";
  EXPECT_EQ(snapshot(dir), before) << "packing leaves no zipLog.log behind";
}

TEST_F(CheckpointStore, MissingFileIsLoggedInTheArchive) {
  fs::remove(dir + "/.program_data");
  const json members = listCheckpoint(checkpoint());
  ASSERT_EQ(members.size(), 4u) << members.dump();
  EXPECT_EQ(members[2]["name"], memberNameOf(dir + "/zipLog.log"));
  EXPECT_EQ(members[2]["md5"],
            vellkit::md5HexOfText("ERROR Skip " + dir + "/.program_data , FILE NOT FOUND\n"));
}

TEST_F(CheckpointStore, RestorePutsTheCheckpointedSetBackAndItOpens) {
  const auto atCheckpoint = storeFiles(dir);
  ASSERT_EQ(atCheckpoint.size(), 3u);
  const std::string cp = checkpoint();
  makeStore(app, "second");
  ASSERT_NE(storeFiles(dir), atCheckpoint);
  restore(cp);
  EXPECT_EQ(storeFiles(dir), atCheckpoint);
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
}

TEST_F(CheckpointStore, CheckpointWithoutBackupLeavesThePresentBackup) {
  fs::remove(dir + "/.program_data");
  const std::string cp = checkpoint();
  const std::string oldDb = vellkit::readFileBytes(dir + "/orvath.db");
  makeStore(app, "second");
  const std::string backup = vellkit::readFileBytes(dir + "/.program_data");
  restore(cp);
  EXPECT_EQ(vellkit::readFileBytes(dir + "/orvath.db"), oldDb);
  EXPECT_EQ(vellkit::readFileBytes(dir + "/.program_data"), backup);
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
}

TEST_F(CheckpointStore, ChangedLineIsRefusedBeforeAnythingIsDecoded) {
  const std::string cp = checkpoint();
  std::string text = vellkit::readFileBytes(cp);
  text[40] = text[40] == 'A' ? 'B' : 'A';
  vellkit::writeFileAtomic(cp, text);
  try {
    decodeCheckpoint(cp);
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
    testsupport::rewriteWithTheKey(app, dir + "/orvath.db", c.sql);
    const std::string cp = checkpoint();
    fs::rename(good, dir + "/orvath.db");
    ASSERT_EQ(snapshot(dir), before);
    try {
      restore(cp);
      ADD_FAILURE() << "restored";
    } catch (const vellkit::FormatError& e) {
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
  json afterTag = ourFiles;
  afterTag.push_back({{"name", "checkpoint.tag"}, {"type", "tag"}});
  afterTag.push_back({{"name", "x/orvath.db"}, {"type", "file"}, {"source", other + "/orvath.db"}});
  json wrongTag = ourFiles;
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
  makeStore(app, "second");
  const auto before = snapshot(dir);
  std::size_t writesInDir = 0;
  vellkit::setAtomicWriteFaultForTest([&](const std::string& target, std::size_t) {
    if (target.rfind(dir + "/", 0) == 0) ++writesInDir;
    return true;
  });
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
  fs::remove(dir + "/orvath.db");
  fs::remove(dir + "/.program_data");
  vellkit::SaveFirstSecretAt(dir + "/dbindex.dat");
  makeStore(app, "under the new key part");
  const std::string later = createCheckPoint(dir, testsupport::makeTestFolder("later"), kJan15 + 60);
  restore(first);
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
  restore(later);
  EXPECT_EQ(notes(), std::vector<std::string>{"under the new key part"});
}

TEST_F(CheckpointStore, AnArchiveDeclaringFarMoreThanItsSizeIsStoppedBeforeAnyOfItIsWritten) {
  // 64 MiB of zeros packs into about a hundred bytes; tagged, so only its size
  // stops it.
  const std::string bomb = craft(json::array({{{"name", "orvath.db"}, {"type", "zeros"}, {"size", 64 << 20}}}));
  ASSERT_LT(fs::file_size(bomb), 2048u);
  const auto before = snapshot(dir);
  std::size_t writes = 0;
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
  EXPECT_THROW(restore(craft(json::array({{{"name", "orvath.db"}, {"type", "file"}, {"source", dir + "/orvath.db"}}}), "")),
               CheckpointNotOurs);
  ASSERT_FALSE(printed.empty());
  const std::string keyFile = vellkit::readFileBytes(dir + "/dbindex.dat");
  for (std::size_t at = 0, nl; at < keyFile.size(); at = nl + 1) {
    nl = std::min(keyFile.find('\n', at), keyFile.size());
    const std::string part = keyFile.substr(at, nl - at);
    if (!part.empty()) {
      EXPECT_EQ(printed.find(part), std::string::npos) << "a key part was printed";
    }
  }
  EXPECT_EQ(printed.find(tagKeyHex(dir)), std::string::npos) << "the tag's key was printed";
}

}  // namespace

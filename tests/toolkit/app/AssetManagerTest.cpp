// Embedded assets written to the run's private folder: once per run, reused while
// the file is there, removed by the clean-up.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "EmbeddedAssets.h"
#include "support/TestEnv.h"
#include "toolkit/app/AssetManager.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/RunTemp.h"

namespace fs = std::filesystem;
using vellkit::cleanup;
using vellkit::getResource;

namespace {

// The clean-up runs on both sides of each test because extracts are reused across the whole
// process: one left by an earlier test would be handed out again, and a test that counts on a
// first write would see the old file instead.
class AssetManagerTest : public testing::Test {
 protected:
  void SetUp() override { cleanup(); }
  void TearDown() override { cleanup(); }

  // Snapshot of the folder's direct entries. Two snapshots compare equal whatever order the
  // directory lists them in, which is how tests show that a call wrote nothing.
  static std::set<std::string> runFolderFiles() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(vellkit::runTempDir())) out.insert(e.path().string());
    return out;
  }
  // A failed stat is recorded but does not stop the test; the zeroed struct then makes the result
  // 0.
  static ino_t inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  }
  static void overwrite(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
};

}  // namespace

TEST_F(AssetManagerTest, SecondRequestReusesTheFileWithoutWritingIt) {
  std::string first = getResource("", "connect.png");
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(vellkit::runTempDir()));
  EXPECT_TRUE(first.ends_with(".png"));
  // The mask keeps the nine permission bits, so exactly 0600 is required.
  EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ino_t node = inode(first);
  // Mark the file: a second write would put the picture back.
  overwrite(first, "marker");
  std::string second = getResource("", "connect.png");
  EXPECT_EQ(second, first);
  // The inode and the marker cover different faults: a new file renamed over the old one changes
  // the inode, while a rewrite in place keeps it but loses the marker.
  EXPECT_EQ(inode(second), node);
  EXPECT_EQ(vellkit::readFileBytes(second), "marker");
}

TEST_F(AssetManagerTest, DeletedOrReplacedExtractIsWrittenAgainAndCleanupPassesOverMissingFiles) {
  std::string first = getResource("", "add.png");
  fs::remove(first);
  std::string second = getResource("", "add.png");
  EXPECT_NE(second, first);
  EXPECT_EQ(vellkit::readFileBytes(second), std::string(vellkit::getAssetBytes("add.png")));

  // Something other than a regular file in its place is not trusted either.
  fs::remove(second);
  // The link's target exists and is a regular file, so a check that follows links would accept it.
  // Only a look at the entry itself leads to a new extract.
  fs::create_symlink("/etc/passwd", second);
  std::string third = getResource("", "add.png");
  EXPECT_NE(third, second);
  EXPECT_EQ(vellkit::readFileBytes(third), std::string(vellkit::getAssetBytes("add.png")));
  fs::remove(second);

  std::string stranger = vellkit::createRunTempFile(".keep");
  cleanup();
  EXPECT_FALSE(fs::exists(third));
  EXPECT_TRUE(fs::exists(stranger)) << "the clean-up removes only what it wrote";
  // After the clean-up a request writes the asset anew.
  std::string again = getResource("", "add.png");
  EXPECT_TRUE(fs::is_regular_file(again));
}

TEST_F(AssetManagerTest, FolderArgumentIsAPlainJoin) {
  auto before = runFolderFiles();
  // With a folder given, neither the folder nor the asset has to exist: the unknown name that
  // would throw with an empty folder is simply joined here.
  EXPECT_EQ(getResource("/some/folder", "connect.png"), "/some/folder/connect.png");
  EXPECT_EQ(getResource("/some/folder", "no-such-asset"), "/some/folder/no-such-asset");
  EXPECT_EQ(runFolderFiles(), before);
}

TEST_F(AssetManagerTest, UnknownNamesFailAndWriteNothing) {
  auto before = runFolderFiles();
  for (const char* name : {"orvath.ico", "ORVATH.ICO", "connect", "", "../connect.png", "gd_bundle.crt"})
    EXPECT_THROW(getResource("", name), vellkit::AssetNotFound) << name;
  EXPECT_EQ(runFolderFiles(), before);
  // The same name in its exact letter case works, so the first two failures above come from the
  // case alone.
  EXPECT_NO_THROW(getResource("", "Orvath.ico"));
}

TEST_F(AssetManagerTest, EveryFileOfTheAssetFolderIsCarriedByteForByte) {
  fs::path folder = fs::path(ORVATH_TEST_SOURCE_DIR) / ".." / "resources" / "assets";
  std::set<std::string> onDisk;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    onDisk.insert(name);
    std::string extractedPath = getResource("", name);
    // The extension is taken without its dot and the dot put back: ".png" gives "png", then
    // ".png". An asset file with no extension would make substr(1) throw, so each one needs an
    // extension.
    EXPECT_TRUE(extractedPath.ends_with("." + e.path().extension().string().substr(1))) << extractedPath;
    EXPECT_EQ(vellkit::readFileBytes(extractedPath), vellkit::readFileBytes(e.path().string())) << name;
  }
  std::set<std::string> embedded;
  for (std::size_t i = 0; i < orvath::assets::kEmbeddedAssetCount; ++i)
    embedded.insert(orvath::assets::kEmbeddedAssets[i].name);
  // A file on disk that is not embedded already fails in the loop, where getResource throws. This
  // comparison adds the reverse: an embedded asset whose file is gone from the folder.
  EXPECT_EQ(embedded, onDisk);
}

/*
 * Checks that a file is either replaced whole or left as it was. The tests write through
 * writeFileAtomic() or an AtomicFileWriter, then read back the bytes, the mode and the number of
 * entries in the folder, where a leftover temporary file would count as a second one. The fault
 * hook is shared state that has to be cleared after use.
 */
#include "toolkit/util/AtomicFile.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/util/Errors.h"

namespace fs = std::filesystem;
using namespace vellkit;

namespace {
std::size_t filesIn(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(AtomicFile, ReplacesTheTargetWithTheGivenMode) {
  std::string dir = testsupport::makeTestFolder("atomic");
  std::string target = dir + "/settings.dat";
  writeFileAtomic(target, "old\n", 0644);
  // The length is given because the text holds a zero byte; taken as a C string it would end after
  // three characters.
  writeFileAtomic(target, std::string("new\0bytes", 9), 0600);
  EXPECT_EQ(readFileBytes(target), std::string("new\0bytes", 9));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(filesIn(dir), 1u);
}

TEST(AtomicFile, GivenModesAreExactAndDocumentsFollowTheUmask) {
  const std::string dir = testsupport::makeTestFolder("atomic-modes");
  // Under 022 a document gets 0666 & ~022 = 0644, and under 0777 it gets no permission bits at
  // all, while the private file stays 0600.
  for (unsigned umask : {0u, 022u, 077u, 0777u}) {
    testsupport::ScopedUmask mask(umask);
    EXPECT_EQ(processUmask(), umask);
    EXPECT_EQ(processUmask(), umask) << "reading the mask leaves it as it was";
    EXPECT_EQ(documentMode(), 0666u & ~umask);
    // A private file is 0600 whatever the umask; a shared one gets its kind's mode.
    writeFileAtomic(dir + "/private", "p", 0600);
    EXPECT_EQ(testsupport::modeOf(dir + "/private"), 0600u) << "umask 0" << std::oct << umask;
    writeFileAtomic(dir + "/document", "d", documentMode());
    EXPECT_EQ(testsupport::modeOf(dir + "/document"), 0666u & ~umask) << "umask 0" << std::oct << umask;
  }
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileWhole) {
  std::string dir = testsupport::makeTestFolder("atomic-fail");
  std::string target = dir + "/orvath.db";
  std::string old(10000, 'a');
  writeFileAtomic(target, old);
  // Writing may go on while fewer than 4096 bytes are written, so the first piece passes and the
  // second throws.
  setAtomicWriteFaultForTest([](const std::string&, std::size_t written) { return written < 4096; });
  {
    AtomicFileWriter writer(target);
    writer.write(std::string(4096, 'b'));
    EXPECT_THROW(writer.write(std::string(4096, 'c')), FileError);
  }
  setAtomicWriteFaultForTest({});
  EXPECT_EQ(readFileBytes(target), old);
  EXPECT_EQ(filesIn(dir), 1u) << "the temporary file must be removed";
}

TEST(AtomicFile, UncommittedWriterChangesNothing) {
  std::string dir = testsupport::makeTestFolder("atomic-abandon");
  std::string target = dir + "/prefs";
  writeFileAtomic(target, "keep");
  {
    // Leaves its scope without a commit, so the half-written text must be dropped.
    AtomicFileWriter writer(target);
    writer.write("half");
  }
  EXPECT_EQ(readFileBytes(target), "keep");
  EXPECT_EQ(filesIn(dir), 1u);
}

TEST(AtomicFile, ErrorsNameThePath) {
  try {
    writeFileAtomic("/nonexistent-folder-xyz/file", "x");
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-folder-xyz/file"), std::string::npos);
  }
  EXPECT_THROW(readFileBytes("/nonexistent-folder-xyz/file"), FileError);
}

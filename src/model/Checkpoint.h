#pragma once
// Checkpoints of the compliance edition's record store and their restore, without
// any window: the controller asks its questions and calls these in between.
//
// A checkpoint is a bzip2 tar archive of the store's files ("orvath.db",
// "dbindex.dat", ".program_data", each when it exists), "zipLog.log" and its tag
// "checkpoint.tag", each under its absolute path without the leading separator,
// the whole file then rewritten in the checkpoint line encoding. A restore reads
// only the regular-file members, by base name, and never uses a member's path.
//
// The tag tells the installation's own checkpoints from any other: anyone can
// make an archive of a store of their own (its own key, records and
// administrators) that the line encoding accepts. It is the lower-case hex text
// of an HMAC-SHA-256, and a line feed, under a key derived from a key part of
// the installation's key file (InstallationTagKeysAt, purpose kCheckpointTagPurpose),
// over every member before it, in order; for each member: "member\n", then the
// lengths (8 bytes, most significant first) and bytes of its name and link target,
// its tar type as one byte, the length of its data and the data. The tag member
// comes last; nothing may follow it. A checkpoint is tagged under the first key
// part of the key file, which later first-use set-ups never change, and verifies
// under any key part of it.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Secret.h"
#include "toolkit/security/Compliance.h"

namespace orvath {

/// The store's files a checkpoint holds, in archive order.
inline constexpr const char* kCheckpointFiles[] = {"orvath.db", "dbindex.dat", ".program_data"};
/// The base name of the member that carries a checkpoint's tag.
inline constexpr const char* kCheckpointTagName = "checkpoint.tag";
/// What the key of a checkpoint's tag is for (InstallationTagKeysAt).
inline constexpr const char* kCheckpointTagPurpose = "checkpoint";

/// A checkpoint that no key part of the installation's key file verifies: made
/// by another installation, made before checkpoints were tagged, or changed.
class CheckpointNotOurs : public vellkit::FormatError {
 public:
  CheckpointNotOurs()
      : FormatError("This checkpoint was not made by this installation, so it cannot be restored.") {}
};

/// How far a checkpoint may expand when it is read and staged: the members'
/// declared sizes together may come to at most kMaxExpansion times the decoded
/// archive's size, or kExpansionFloor when that is more; what is staged must
/// leave kFreeSpaceReserve of the data folder's file system free. The program's
/// own checkpoints expand 2 to 15 times (an empty store the most), far inside.
struct CheckpointBounds {
  static constexpr std::uint64_t kMaxExpansion = 1024;
  static constexpr std::uint64_t kExpansionFloor = 16u << 20;
  static constexpr std::uint64_t kFreeSpaceReserve = 64u << 20;
  /// The most the members of a decoded archive of `archiveBytes` may declare.
  static std::uint64_t maxDeclared(std::uint64_t archiveBytes);
};

/// "archive.%m%d%y.%H%M%S.ovrp" of a moment, in local time.
std::string checkpointName(std::time_t when);
/// The moment a checkpoint's file name carries (the two dot-separated parts before
/// the extension, local time), or nothing when the name carries no valid time.
std::optional<std::time_t> checkpointTime(const std::string& fileName);

/// The name a file is stored under: its absolute path without the leading separator.
std::string memberNameOf(const std::string& path);

/// Packs the listed files, in order, into a bzip2 tar archive at `outPath`, then
/// "zipLog.log" (written in `logFolder`, one "ERROR Skip %s , FILE NOT FOUND" line
/// per listed file that does not exist; deleted afterwards) and, with `tagKey`,
/// the tag member over them, named as if it lay in `logFolder`. The archive
/// replaces `outPath` only when whole. Throws FileError.
void createZip(const std::vector<std::string>& files, const std::string& outPath,
               const std::string& logFolder, const vellkit::Secret* tagKey = nullptr);

/// Makes a checkpoint of the store's files of `dataDir` in `outFolder`, named from
/// `when` (the program's clock, clockUnixSeconds), tagged under the key file of
/// `dataDir`, and applies the line encoding. Returns its path; throws FileError
/// (also when the key file gives no key part to tag with).
std::string createCheckPoint(const std::string& dataDir, const std::string& outFolder,
                             std::time_t when);

/// Undoes the line encoding of a checkpoint into a private file (see importDecode:
/// FormatError "Cannot Decode File!!!" for a line that does not verify).
vellkit::DecodedFile decodeCheckpoint(const std::string& checkpointPath);

/// A decoded checkpoint whose tag verified, with what its members declare.
class VerifiedCheckpoint {
 public:
  const std::string& path() const { return path_; }
  /// The declared sizes of the members a restore stages, together.
  std::uint64_t stagedBytes() const { return stagedBytes_; }

 private:
  friend VerifiedCheckpoint verifyCheckpoint(const std::string&, const std::string&);
  VerifiedCheckpoint(std::string path, std::uint64_t staged) : path_(std::move(path)), stagedBytes_(staged) {}
  std::string path_;
  std::uint64_t stagedBytes_ = 0;
};

/// Reads a decoded checkpoint through once, writing nothing, and checks its tag
/// under every key part of the installation's `keyFile`. A member whose declared
/// size takes the archive past CheckpointBounds::maxDeclared stops the reading
/// before its data (FormatError); a tag that does not verify, or its absence,
/// throws CheckpointNotOurs; an unreadable archive FormatError; a key file that
/// gives no key part FileError.
VerifiedCheckpoint verifyCheckpoint(const std::string& decodedArchive, const std::string& keyFile);

/// The store's files of a decoded checkpoint, written to temporary files beside
/// their places in the data folder and checked, waiting to be put in place.
/// Destroying it before install() removes the temporary files: the data folder is
/// then as it was.
class StagedRestore {
 public:
  /// Checks that the file system of `dataDir` has room for what the checkpoint
  /// stages (with CheckpointBounds::kFreeSpaceReserve to spare), extracts the
  /// regular-file members whose base names are the store's files into temporary
  /// files in `dataDir`, none past its declared size, then checks that the
  /// database that would be in place (the restored one, else the present one)
  /// decrypts and verifies under the key that would be in place and that SQLite
  /// finds it sound. Throws VellError (FormatError, FileError) with the reason;
  /// nothing in `dataDir` is changed then.
  StagedRestore(const VerifiedCheckpoint& checkpoint, const std::string& dataDir);
  ~StagedRestore();
  StagedRestore(StagedRestore&&) noexcept;
  StagedRestore& operator=(StagedRestore&&) noexcept;
  StagedRestore(const StagedRestore&) = delete;
  StagedRestore& operator=(const StagedRestore&) = delete;

  /// The base names of the files the checkpoint restores, in archive order.
  std::vector<std::string> names() const;

  /// Renames the checked files into place. When one rename fails, the files
  /// already replaced get their old contents back (and files the checkpoint added
  /// are removed) before FileError is thrown, so the old set stays whole. The store
  /// must be closed hard before this.
  void install();

  /// Test seam: called before each file is put in place with its base name;
  /// returning false makes that rename fail.
  static void setInstallFaultForTest(std::function<bool(const std::string&)> fault);
  /// Test seam: the free bytes of the file system of a folder, in place of statvfs.
  static void setFreeSpaceForTest(std::function<std::uint64_t(const std::string&)> freeSpace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The files a factory reset removes from `dataDir`: the store's files, its note
/// "orvath.cert", its lock file and the settings file. The folders "archives" and
/// "corrupted", the logs and anything else stay.
std::vector<std::string> factoryResetFiles(const std::string& dataDir,
                                           const std::string& settingsFile);
/// Removes those files (the ones that exist); throws FileError naming a file that
/// could not be removed.
void factoryReset(const std::string& dataDir, const std::string& settingsFile);

}  // namespace orvath

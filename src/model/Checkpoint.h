#pragma once
// Checkpoints of the compliance edition's record store and their restore, without
// any window: the controller asks its questions and calls these in between.
//
// A checkpoint is a bzip2 tar archive of its head "checkpoint.head", the store's
// files ("orvath.db", "dbindex.dat", ".program_data", each when it exists),
// "zipLog.log" and its tag "checkpoint.tag", each under its absolute path without
// the leading separator, the whole file then rewritten in the checkpoint line
// encoding. A restore reads only the regular-file members, by base name, and
// never uses a member's path.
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
//
// The head comes first, so that a checkpoint is known for the installation's own
// before the bulk of it is read, and says when it was made, which its file name
// cannot be trusted to say (a file can be renamed). Its text:
//   "Orvath checkpoint head 1\n"
//   "made <seconds since 1970> <the time in the file name it was made under>\n"
//   "member <size> <member name>\n" for each member that follows it, in order,
//   up to the tag
//   "tag <HMAC-SHA-256 in lower-case hex of everything before this line>\n"
// under a key of purpose kCheckpointHeadPurpose. The members' tag covers the head
// too, so a head cannot be taken away or changed. Checkpoints made before heads
// were written have none; they are read through once to check their tag before
// anything of them is staged.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Secret.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/security/Compliance.h"

namespace orvath {

/// The store's files a checkpoint holds, in archive order.
inline constexpr const char* kCheckpointFiles[] = {"orvath.db", "dbindex.dat", ".program_data"};
/// The base name of the member that carries a checkpoint's tag.
inline constexpr const char* kCheckpointTagName = "checkpoint.tag";
/// What the key of a checkpoint's tag is for (InstallationTagKeysAt).
inline constexpr const char* kCheckpointTagPurpose = "checkpoint";
/// The base name of the member that carries a checkpoint's head.
inline constexpr const char* kCheckpointHeadName = "checkpoint.head";
/// What the key of a checkpoint's head is for.
inline constexpr const char* kCheckpointHeadPurpose = "checkpoint head";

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

/// When and under which name a checkpoint was made, as its head says.
struct CheckpointMade {
  std::time_t when = 0;
  /// The time text of the file name it was made under ("%m%d%y.%H%M%S").
  std::string stamp;
};

/// What makes a checkpoint the installation's own: the keys of its tag and its
/// head (the first key part's), and the time of its making.
struct CheckpointSigning {
  const vellkit::Secret& tagKey;
  const vellkit::Secret& headKey;
  std::time_t made;
};

/// Packs the listed files, in order, into a bzip2 tar archive at `outPath`, then
/// "zipLog.log" (written in `logFolder`, one "ERROR Skip %s , FILE NOT FOUND" line
/// per listed file that does not exist; deleted afterwards) and, with `signing`,
/// the head first and the tag member last, both named as if they lay in
/// `logFolder`. Only regular files are packed: a listed file that is a pipe, a
/// device, a folder or a symbolic link is a FileError, found without waiting on
/// it. The archive replaces `outPath` only when whole. `progress`, when given,
/// receives the fraction packed. Throws FileError.
void createZip(const std::vector<std::string>& files, const std::string& outPath,
               const std::string& logFolder, const CheckpointSigning* signing = nullptr,
               vellkit::AsideProgress* progress = nullptr);

/// Makes a checkpoint of the store's files of `dataDir` in `outFolder`, named from
/// `when` (the program's clock, clockUnixSeconds), headed and tagged under the key
/// file of `dataDir`, and applies the line encoding. Returns its path; throws
/// FileError (also when the key file gives no key part to tag with).
std::string createCheckPoint(const std::string& dataDir, const std::string& outFolder,
                             std::time_t when, vellkit::AsideProgress* progress = nullptr);

/// The store's files of a checkpoint, written to temporary files beside their
/// places in the data folder and checked, waiting to be put in place.
/// Destroying it before install() removes the temporary files: the data folder is
/// then as it was.
class StagedRestore {
 public:
  /// Reads the line-encoded checkpoint at `checkpointPath` as it is decoded
  /// (LineDecoder), never decoded whole to a file, and checks it under every key
  /// part of the installation's `keyFile`:
  /// - with a head: a head that does not verify is refused (CheckpointNotOurs)
  ///   before any other member is read; every member after it must be the one it
  ///   lists, of the size it lists; the store's files are staged as they are read
  ///   and dropped again when the tag at the end does not verify;
  /// - without one (made before heads were written): read through once, writing
  ///   nothing, while its members declare no more than CheckpointBounds::maxDeclared
  ///   of its size (FormatError before the data of the member that goes past);
  ///   only when its tag verifies is it read again, checked again and staged.
  /// A tag that does not verify, or its absence, is CheckpointNotOurs. Before
  /// staging, the file system of `dataDir` must have room for what is staged
  /// (with CheckpointBounds::kFreeSpaceReserve to spare). The regular-file
  /// members whose base names are the store's files are extracted into temporary
  /// files in `dataDir`, none past its declared size, synced, and then the
  /// database that would be in place (the restored one, else the present one)
  /// must decrypt and verify under the key that would be in place, and SQLite
  /// must find it sound. Throws VellError (FormatError, FileError) with the
  /// reason; nothing in `dataDir` is changed then. `progress`, when given,
  /// receives the fraction done, and a stop asked of it ends the work.
  StagedRestore(const std::string& checkpointPath, const std::string& keyFile, const std::string& dataDir,
                vellkit::AsideProgress* progress = nullptr);
  ~StagedRestore();
  StagedRestore(StagedRestore&&) noexcept;
  StagedRestore& operator=(StagedRestore&&) noexcept;
  StagedRestore(const StagedRestore&) = delete;
  StagedRestore& operator=(const StagedRestore&) = delete;

  /// The base names of the files the checkpoint restores, in archive order.
  std::vector<std::string> names() const;
  /// When the checkpoint was made, from its head; nothing for one without a head.
  const std::optional<CheckpointMade>& made() const;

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

#pragma once
// Checkpoints of the compliance edition's record store and their restore, without
// any window: the controller asks its questions and calls these in between.
//
// A checkpoint is a bzip2 tar archive of the store's files ("orvath.db",
// "dbindex.dat", ".program_data", each when it exists) and "zipLog.log", each under
// its absolute path without the leading separator, the whole file then rewritten in
// the checkpoint line encoding. A restore reads only the regular-file members, by
// base name, and never uses a member's path.
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/security/Compliance.h"

namespace orvath {

/// The store's files a checkpoint holds, in archive order.
inline constexpr const char* kCheckpointFiles[] = {"orvath.db", "dbindex.dat", ".program_data"};

/// "archive.%m%d%y.%H%M%S.ovrp" of a moment, in local time.
std::string checkpointName(std::time_t when);
/// The moment a checkpoint's file name carries (the two dot-separated parts before
/// the extension, local time), or nothing when the name carries no valid time.
std::optional<std::time_t> checkpointTime(const std::string& fileName);

/// The name a file is stored under: its absolute path without the leading separator.
std::string memberNameOf(const std::string& path);

/// Packs the listed files, in order, into a bzip2 tar archive at `outPath`, then
/// "zipLog.log" (written in `logFolder`, one "ERROR Skip %s , FILE NOT FOUND" line
/// per listed file that does not exist; deleted afterwards). The archive replaces
/// `outPath` only when whole. Throws FileError.
void createZip(const std::vector<std::string>& files, const std::string& outPath,
               const std::string& logFolder);

/// Makes a checkpoint of the store's files of `dataDir` in `outFolder`, named from
/// `when` (the program's clock, clockUnixSeconds), and applies the line encoding.
/// Returns its path; throws FileError.
std::string createCheckPoint(const std::string& dataDir, const std::string& outFolder,
                             std::time_t when);

/// Undoes the line encoding of a checkpoint into a private file (see importDecode:
/// FormatError "Cannot Decode File!!!" for a line that does not verify).
vellkit::DecodedFile decodeCheckpoint(const std::string& checkpointPath);

/// The store's files of a decoded checkpoint, written to temporary files beside
/// their places in the data folder and checked, waiting to be put in place.
/// Destroying it before install() removes the temporary files: the data folder is
/// then as it was.
class StagedRestore {
 public:
  /// Extracts the regular-file members whose base names are the store's files into
  /// temporary files in `dataDir`, then checks that the database that would be in
  /// place (the restored one, else the present one) decrypts and verifies under the
  /// key that would be in place and that SQLite finds it sound. Throws VellError
  /// (FormatError, FileError) with the reason; nothing in `dataDir` is changed then.
  StagedRestore(const std::string& decodedArchive, const std::string& dataDir);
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

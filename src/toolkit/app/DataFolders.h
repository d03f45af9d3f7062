#pragma once
// Where the program keeps its files from one run to the next. A data folder is
// named after a name the caller passes; in the compliance edition (programEdition)
// it lies in the all-users base, shared by every account of the laboratory, in the
// base edition in the per-user base. Apart from the two that say
// so, the operations only build paths: they create no folder and no file.
//
// Per-user base: $XDG_DATA_HOME, or ~/.local/share. All-users base:
// $ORVATH_ALLUSERS_DATA_DIR, or /var/lib (the installer creates the shared folder).
// A base that cannot be found is an error, never a path relative to wherever the
// program was started, which would make the records look lost.
//
// makeDataDir is the one place the folders are created, each with a mode set
// outright, never left to the umask: the all-users folders are the shared group's
// (2770, owner-only 0700 where the group does not exist), the per-user ones 0700.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vellkit {

/// The shell folder numbers these bases stand for (local and all-users application data).
constexpr int CSIDL_LOCAL_APPDATA = 28;
constexpr int CSIDL_COMMON_APPDATA = 35;

/// The per-user base; throws FileError when no absolute folder can be found.
std::string getUserDir();
/// The all-users base; throws FileError when the override is not an absolute path.
std::string getAllUserDir();
/// Whether the program's data lies in the all-users base, shared by every account
/// of the laboratory: true in the compliance edition.
bool isSharedData();
/// Whether `path` lies inside the all-users base (false when that base is unusable).
bool isInAllUsersBase(const std::string& path);
/// base/"Quillmont"/appname, the base chosen by the edition (isSharedData).
std::string getDataDir(std::string_view appname);
/// getUserDir()/"Quillmont"/name in every edition: for files that stay the user's own.
std::string getUserDataDir(std::string_view name);
/// Creates getDataDir(appname) and every missing folder on the way to it, each
/// with the mode of its base (see above); folders already there are left as they
/// are. Returns the path; throws FileError.
std::string makeDataDir(std::string_view appname);
/// Creates the folder `path` and every missing folder on the way to it with the
/// mode of the all-users folders (`shared`) or 0700; folders already there are
/// left as they are. Throws FileError.
void makeFoldersWithMode(const std::string& path, bool shared);
/// The key file of the record store: the data folder of appname, then "dbindex.dat".
std::string getDataIndex(std::string_view appname);
/// The temporary folder: the run's private folder (mode 0700, removed at exit).
std::string getTempDir();

/// Fills a buffer with random bytes.
using RandomSource = std::function<void(unsigned char*, std::size_t)>;

/// A free name in the temporary folder: 32 lower-case hex digits (an MD5 of random
/// bytes and the time) followed by `ext` as passed. Nothing is created.
std::string getTempFileName(std::string_view ext = {});
/// As above with the random bytes taken from `random` (tests force collisions with it).
std::string getTempFileName(std::string_view ext, const RandomSource& random);

}  // namespace vellkit

#pragma once
// The run's private temporary folder. Every run of every program of this user
// makes its own sub-folder (mkdtemp, mode 0700) inside one stable per-user private
// folder: $XDG_RUNTIME_DIR/orvath when that is set, else the folder "orvath-runs"
// (mode 0700) in the user's cache folder ($XDG_CACHE_HOME, or ~/.cache). A run
// holds a lock on its sub-folder for as long as it lives; the lock ends with the
// process however it ends, so a later run can tell the sub-folders of runs that
// crashed, were killed or left with _exit from live ones, and removes them with
// everything in them (decrypted working copies included). The sub-folder is
// removed at a normal exit. Temporary files are only ever created inside it,
// exclusively and without following links.
#include <string>
#include <string_view>

namespace vellkit {

/// Path of the run's private folder; made on first use. Throws FileError when it cannot be made.
const std::string& runTempDir();

/// The stable per-user folder that holds the folders of every run; made on first
/// use (mode 0700, owned by this user, never through a link). Throws FileError.
std::string runTempRoot();

/// Removes the folders of earlier runs whose lock is no longer held (runs that
/// ended without removing theirs) and returns how many went. The current run's
/// folder and those of live runs stay. Never throws.
int removeStaleRunFolders();

/// A new, empty file in the run's folder, created with O_EXCL|O_NOFOLLOW and mode
/// 0600. `suffix` ends the name (".png", or empty). Returns the path; throws FileError.
std::string createRunTempFile(std::string_view suffix = {});

/// Removes the run's folder and its contents now (also done at exit); the next
/// use makes a new one. Tests call it to start clean.
void removeRunTempDir();

/// Test seam for a forked child: forgets the parent's run folder without touching
/// it (its lock stays with the parent), so the child makes a run folder of its own.
void forgetRunTempDirForTest();

}  // namespace vellkit

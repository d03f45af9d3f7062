#pragma once
// The run's private temporary folder: made once per run with mkdtemp (mode 0700)
// under $TMPDIR (or /tmp) and removed with everything in it at exit. Temporary
// files are only ever created inside it, exclusively and without following links.
#include <string>
#include <string_view>

namespace vellkit {

/// Path of the run's private folder; made on first use. Throws FileError when it cannot be made.
const std::string& runTempDir();

/// A new, empty file in the run's folder, created with O_EXCL|O_NOFOLLOW and mode
/// 0600. `suffix` ends the name (".png", or empty). Returns the path; throws FileError.
std::string createRunTempFile(std::string_view suffix = {});

/// Removes the run's folder and its contents now (also done at exit); the next
/// use makes a new one. Tests call it to start clean.
void removeRunTempDir();

}  // namespace vellkit

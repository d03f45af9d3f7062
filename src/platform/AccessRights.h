#pragma once
// Access rights of the program's files and folders. The folder shared by every
// account of the laboratory belongs to one group (a setting, "orvath" by default)
// that stands for "every account": folders get mode 2770 (new files inherit the
// group), files 0660 and the record store's key file 0640. Where that group does
// not exist on the machine the object becomes owner-only (0700 / 0600). Nothing is
// ever made readable or writable by other accounts.
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace vellkit {

class AtomicFileWriter;

/// The group that stands for every account of the laboratory.
std::string sharedGroupName();
/// Changes that group (the setting); an empty name restores "orvath".
void setSharedGroupName(std::string name);

/// What the object is, for its mode.
enum class AccessKind { Shared, KeyFile };

/// Grants `account` access to `path`: the account is the name of a group, and an
/// empty name or "Everyone" stands for the shared group. The object gets that
/// group and the modes above; it stays writable by its owner. Returns true on
/// success. A path whose state cannot be read (one that does not exist yet among
/// others) prints "ERROR WITH FILE: <path>" and "SetAccessPermissions Called From:
/// <caller>" and a trace on standard error, and gives false; any other failure (a
/// named group that does not exist, a symbolic link, a refused change) prints its
/// trace and gives false. Never throws. The object is opened without following a
/// link and changed through that descriptor only.
bool SetAccessPermissions(const std::string& path, const std::string& account = {},
                          AccessKind kind = AccessKind::Shared,
                          std::source_location where = std::source_location::current());

/// Tries the accounts in order: the first that succeeds gives true, none gives
/// false (a named group that does not exist passes to the next). A path that
/// cannot be read prints as above and gives false; other failures throw FileError.
bool SetAccessPermissions(const std::string& path, const std::vector<std::string>& accounts,
                          AccessKind kind = AccessKind::Shared,
                          std::source_location where = std::source_location::current());

/// The same for the shared group on an object already open on `fd` (a file about
/// to be renamed into place, a lock file): group and mode are set through the
/// descriptor, so no name is looked up. `path` only names it in messages.
/// Returns true on success; never throws.
bool SetAccessPermissionsOn(int fd, const std::string& path, AccessKind kind = AccessKind::Shared);

/// Gives the writer's temporary file the shared group and the mode of its kind
/// before it takes the target's place, so the name is never looked up again after
/// the rename. Returns false when that failed (logged) or the writer is closed.
bool shareAccess(AtomicFileWriter& writer, AccessKind kind = AccessKind::Shared);

/// Replaces a file shared by every account of the laboratory in one atomic step
/// (see AtomicFileWriter): the temporary file gets the shared group and the mode
/// of `kind` before the rename.
void writeSharedFileAtomic(const std::string& target, std::string_view bytes,
                           AccessKind kind = AccessKind::Shared);

}  // namespace vellkit

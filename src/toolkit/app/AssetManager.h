#pragma once
// The program's small files (icons, pictures, the cursor, the record-store
// schema) are compiled into it. Windows load pictures from files, so an asset is
// written once per run to a file in the run's private temporary folder and that
// file is handed out for the rest of the run; the files are removed at exit.
#include <string>
#include <string_view>

#include "toolkit/util/Errors.h"

namespace vellkit {

/// An asset name that the program does not carry (names are exact, letter case included).
class AssetNotFound : public VellError {
 public:
  using VellError::VellError;
};

/// With a folder: the folder joined with the name, nothing checked or written.
/// Without (empty): the path of a file holding the named asset, written on first
/// request and reused while it is still a regular file. The file's name ends in
/// "." and the asset's extension (the whole name when it has no dot).
/// Throws AssetNotFound for an unknown name, FileError when the file cannot be written.
std::string getResource(std::string_view asset_loc, std::string_view asset_name);

/// The bytes of an asset, straight from the program; throws AssetNotFound.
std::string_view getAssetBytes(std::string_view asset_name);

/// Deletes every file written by getResource in this run; files already gone are
/// passed over. Runs by itself at normal program end.
void cleanup();

}  // namespace vellkit

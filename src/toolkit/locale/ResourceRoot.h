#pragma once
// The resource root: the folder beneath which resources/LANGUAGES holds the message
// catalogues. Never the working directory, so a planted catalogue in whatever
// folder the program is started from is never loaded.
#include <string>

namespace vellkit {

/// The root for given candidates: `override` when it is set and not empty; else the
/// install folder when it holds resources/LANGUAGES; else the executable's folder.
std::string resolveResourceRoot(const char* override, const std::string& installFolder,
                                const std::string& executableFolder);

/// The programs' installed share folder, <prefix>/share/orvath4part11: beside the
/// folder "bin" that holds the running executable when it is there, else under the
/// prefix the build was configured with.
std::string installShareFolder();

/// The root of this process: ORVATH_RESOURCE_ROOT, the installed share folder, or
/// the folder of the running executable.
std::string resourceRoot();

/// resourceRoot()/resources/LANGUAGES.
std::string catalogueFolder();

}  // namespace vellkit

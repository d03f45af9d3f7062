#include "toolkit/locale/ResourceRoot.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vellkit {

#ifndef ORVATH_INSTALL_PREFIX
#define ORVATH_INSTALL_PREFIX "/usr/local"
#endif

std::string resolveResourceRoot(const char* override, const std::string& installFolder,
                                const std::string& executableFolder) {
  if (override != nullptr && *override != '\0') return override;
  std::error_code ec;
  if (!installFolder.empty() && std::filesystem::is_directory(installFolder + "/resources/LANGUAGES", ec))
    return installFolder;
  return executableFolder;
}

std::string resourceRoot() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return resolveResourceRoot(std::getenv("ORVATH_RESOURCE_ROOT"), ORVATH_INSTALL_PREFIX "/share/orvath4part11",
                             ec ? std::string() : exe.parent_path().string());
}

std::string catalogueFolder() { return resourceRoot() + "/resources/LANGUAGES"; }

}  // namespace vellkit

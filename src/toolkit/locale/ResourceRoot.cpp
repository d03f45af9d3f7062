/*
 * Finds the folder that holds the message catalogues by trying an environment override, the
 * installed share folder and the folder of the running executable, in that order. The choice
 * itself is made from candidates passed in as arguments, so it depends on nothing but them and the
 * disk. resourceRoot gathers the candidates of this process and hands them over.
 */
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

namespace {
std::filesystem::path executablePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path on failure makes its parent and file name empty too, so installShareFolder
  // misses its test for "bin" and gives the configured prefix.
  return ec ? std::filesystem::path() : exe;
}
}  // namespace

std::string installShareFolder() {
  // Installed, the program lies in <prefix>/bin, whatever prefix the installation
  // was given; the prefix of the build's configuration may be another one.
  const std::filesystem::path bin = executablePath().parent_path();
  const std::filesystem::path share = bin.parent_path() / "share" / "orvath4part11";
  std::error_code ec;
  if (bin.filename() == "bin" && std::filesystem::is_directory(share, ec)) return share.string();
  return ORVATH_INSTALL_PREFIX "/share/orvath4part11";
}

std::string resourceRoot() {
  const std::filesystem::path exe = executablePath();
  return resolveResourceRoot(std::getenv("ORVATH_RESOURCE_ROOT"), installShareFolder(),
                             exe.empty() ? std::string() : exe.parent_path().string());
}

std::string catalogueFolder() { return resourceRoot() + "/resources/LANGUAGES"; }

}  // namespace vellkit

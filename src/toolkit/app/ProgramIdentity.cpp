/*
 * Builds version lists from a recorded revision answer, fills the identity shared by the
 * application modules, and holds the lock that tells a first instance from later ones. A build
 * answer passes through parseBuildAnswer into genVersionScript, and fillConfig stores the
 * resulting list and its dotted text in the configuration it is given. Fields already set there
 * are kept unless the caller is the entry module, so the order in which modules load decides whose
 * values win. The lock works separately: a folder is chosen, a file name is built from port and
 * program, and the open descriptor carries the lock.
 */
#include "toolkit/app/ProgramIdentity.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "BuildAnswer.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace fs = std::filesystem;

std::string versionListText(const VersionList& list) {
  std::string text = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text += ", ";
    text += numtext::formatInt(list[i]);
  }
  return text + "]";
}

std::string versionDottedText(const VersionList& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text += ".";
    text += numtext::formatInt(list[i]);
  }
  return text;
}

std::string versionUnitText(const VersionList& list) {
  return "version = " + versionListText(list) + "\n";
}

std::optional<int> parseBuildAnswer(std::string_view answer) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!answer.empty() && isSpace(answer.front())) answer.remove_prefix(1);
  while (!answer.empty() && isSpace(answer.back())) answer.remove_suffix(1);
  // Without a colon the whole answer is the piece, so "1349" works as well as a range.
  std::size_t colon = answer.rfind(':');
  std::string piece(colon == std::string_view::npos ? answer : answer.substr(colon + 1));
  // Digits are gathered only when one of these capitals is present; a piece such as "12x" stays
  // whole and is left for parseInt to judge.
  if (piece.find_first_of("SPM") != std::string::npos) {
    std::string digits;
    for (char c : piece)
      if (c >= '0' && c <= '9') digits += c;
    piece = digits;
  }
  auto n = numtext::parseInt(piece);
  // The range test must come before the narrowing cast: "2147483648" gives nothing instead of a
  // wrapped build number.
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return std::nullopt;
  return static_cast<int>(*n);
}

const std::vector<std::string>& buildNumberHintLines() {
  static const std::vector<std::string> lines = {
      "\nCould not get the git version.  Make sure to:",
      "  * Install the command line version of git (https://git-scm.com/downloads)",
      "  * Build from a git checkout of the sources, not from an exported copy",
      "  * Or give the build number of a release with -DORVATH_VERSION_BUILD=<number>",
  };
  return lines;
}

std::string buildAnswer() { return ORVATH_BUILD_ANSWER; }

VersionList genVersionScript(int major, int minor, bool useBuild, std::string_view answer) {
  if (!useBuild) return {major, minor};
  std::optional<int> build = parseBuildAnswer(answer);
  if (!build) {
    for (const std::string& line : buildNumberHintLines()) print(line);
    return {major, minor, -1};
  }
  return {major, minor, *build};
}

VersionList genVersionScript(int major, int minor, bool useBuild) {
  return genVersionScript(major, minor, useBuild, buildAnswer());
}

ProgramConfig& config() {
  static ProgramConfig cfg;
  return cfg;
}

const AppModuleIdentity& moduleIdentity(AppModule module) {
  static const AppModuleIdentity part11{"Orvath4Part11", 4, 2, 3322468, "Orvath P11 Version:"};
  static const AppModuleIdentity orvath{"Orvath", 4, 2, 3322468, "Orvath Version:"};
  static const AppModuleIdentity ksr{"KSR Downloader", 1, 0, 3322467, "KSR Downloader Version:"};
  switch (module) {
    case AppModule::Orvath4Part11: return part11;
    case AppModule::Orvath: return orvath;
    case AppModule::KSRDownloader: break;
  }
  return ksr;
}

Edition moduleEdition(AppModule module) {
  return module == AppModule::Orvath4Part11 ? Edition::Compliance : Edition::Base;
}

ModuleValues fillConfig(ProgramConfig& cfg, AppModule module, bool isEntry, VersionSource source) {
  const AppModuleIdentity& own = moduleIdentity(module);
  // The port follows the name and is not tested by itself, so the two always come from the same
  // module here.
  if (isEntry || !cfg.appname) {
    cfg.appname = own.appname;
    cfg.port = own.port;
  }
  // The source runs only when a version is needed, so a later module neither prints its version
  // line nor triggers the build number hints.
  if (isEntry || !cfg.utilityVersion) {
    VersionList list = source(own.major, own.minor);
    printItems({own.versionLine, versionListText(list)});
    cfg.utilityVersion = list;
    cfg.versionStr = versionDottedText(list);
  }
  // Both dereferences rely on the blocks above, which leave the name and the version list set on
  // every path.
  return ModuleValues{*cfg.appname, cfg.port.value_or(0), *cfg.utilityVersion, cfg.versionStr.value_or("")};
}

VersionList builtVersion(int major, int minor) { return genVersionScript(major, minor, true); }

VersionList baseEditionVersion(int major, int minor, std::string_view answer) {
  VersionList list = genVersionScript(major, minor, true, answer);
  // A negative third element marks a missing build number. With 4, 2 and the answer "exported",
  // the list is first [4, 2, -1] and then becomes [3, 99, 9999], which compares lower than any 4.x
  // list.
  if (list.size() == 3 && list[2] < 0) return {3, 99, 9999};
  return list;
}

VersionSource moduleVersionSource(AppModule module) {
  if (module == AppModule::Orvath)
    return [](int major, int minor) { return baseEditionVersion(major, minor, buildAnswer()); };
  return builtVersion;
}

std::vector<AppModule> moduleLoadOrder(AppModule entry) {
  switch (entry) {
    case AppModule::Orvath4Part11:
      return {AppModule::Orvath4Part11, AppModule::KSRDownloader, AppModule::Orvath};
    case AppModule::Orvath: return {AppModule::Orvath, AppModule::KSRDownloader};
    case AppModule::KSRDownloader: break;
  }
  return {AppModule::KSRDownloader};
}

namespace {
/// The runtime folder is taken only when it is a folder of this user (not a link)
/// that no one else may write in: another account that could would take the lock's
/// name and the socket's folder first, or swap them for links.
bool isPrivateRuntimeFolder(const char* path) {
  struct stat st {};
  // The null test must precede the first character read, and lstat looks at a link itself, so a
  // link fails the folder test. Mode 0700 passes; 0775 leaves 020 after the mask and is refused.
  return path && path[0] == '/' && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 022) == 0;
}

std::string instanceLockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (isPrivateRuntimeFolder(runtime)) return runtime;
  std::string base = getUserDir();
  // An unset or empty variable falls back silently; only a value that was refused is reported.
  if (runtime && *runtime)
    print("The runtime folder " + escapeForLog(runtime) + " is not this user's own or others may write in it; "
          "the instance lock lies in " + base);
  makeFoldersWithMode(base, false);
  return base;
}
}  // namespace

std::string instanceLockName(int port, const std::string& program) {
  // Letters and digits of the name only: it becomes part of file names.
  std::string name;
  // The cast matters because isalnum is undefined for negative char values. "KSR Downloader" at
  // 3322467 gives ".orvath-instance-3322467-KSRDownloader"; names differing only in spaces or
  // punctuation share one lock.
  for (char c : program)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return fmt::format(".orvath-instance-{}-{}", port, name);
}

FirstInstanceLock::FirstInstanceLock(int port, const std::string& program) {
  path_ = (fs::path(instanceLockFolder()) / (instanceLockName(port, program) + ".lock")).string();
  // O_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would hold the
  // lock after this process had ended.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw FileError(fmt::format("Cannot open the instance lock {}: {}", path_, std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fd_ = fd;
  } else {
    // errno is saved first because close may overwrite it. EWOULDBLOCK means another holder
    // exists, which is a normal result: fd_ stays -1 and isFirst() is false.
    int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK)
      throw FileError(fmt::format("Cannot lock the instance lock {}: {}", path_, std::strerror(err)));
  }
}

// Closing the descriptor releases the lock, and the file stays on disk. Deleting it could let two
// processes lock different files under the same name.
FirstInstanceLock::~FirstInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vellkit

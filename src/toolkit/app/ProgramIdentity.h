#pragma once
// The running program's identity: its name, instance number and version, shared by
// the three application modules (the compliance edition, the water-activity
// program and the sorption-analyser program). The entry module fills `config`
// first; a module loaded after it takes the values already there and never
// changes them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/app/Edition.h"

namespace vellkit {

/// [major, minor, build]; compared element by element (newer is greater).
using VersionList = std::vector<int>;

/// "[4, 2, 1349]".
std::string versionListText(const VersionList& list);
/// "4.2.1349".
std::string versionDottedText(const VersionList& list);
/// The text of the unit `version`: "version = [4, 2, 1349]" and a line feed.
std::string versionUnitText(const VersionList& list);

/// Build number from the revision tool's answer: white space stripped, the last
/// ":" piece kept ("1200:1349M" keeps "1349M"), all non-digits removed when it
/// holds "S", "P" or "M", then read as a whole number. Nothing when that fails
/// (an empty answer, a word).
std::optional<int> parseBuildAnswer(std::string_view answer);

/// The four lines printed when the build number cannot be found.
const std::vector<std::string>& buildNumberHintLines();

/// The revision tool's answer recorded when this program was built.
std::string buildAnswer();

/// [major, minor, build] with the build number from `answer` (-1 and the hint
/// lines printed when it has none); [major, minor] when useBuild is false.
VersionList genVersionScript(int major, int minor, bool useBuild, std::string_view answer);
/// As above with the answer recorded at build time.
VersionList genVersionScript(int major = 0, int minor = 0, bool useBuild = true);

/// The process-wide identity. Fields are unset until the first module fills them.
struct ProgramConfig {
  std::optional<std::string> appname;
  std::optional<int> port;
  std::optional<VersionList> utilityVersion;
  std::optional<std::string> versionStr;
};

/// The one process-wide `config`.
ProgramConfig& config();

/// The three application modules.
enum class AppModule { Orvath4Part11, Orvath, KSRDownloader };

/// What a module sets when it is the first to fill `config`.
struct AppModuleIdentity {
  const char* appname;
  int major;
  int minor;
  int port;
  const char* versionLine;  ///< printed before the version list
};
const AppModuleIdentity& moduleIdentity(AppModule module);
/// The edition a program is when `module` is its entry module: the compliance
/// edition's module is the compliance edition, the other two the base edition.
Edition moduleEdition(AppModule module);

/// A module's own copies of the four values, taken at its load.
struct ModuleValues {
  std::string appname;
  int port = 0;
  VersionList utilityVersion;
  std::string versionStr;
};

/// How a module obtains its version list (major, minor) -> list.
using VersionSource = VersionList (*)(int major, int minor);

/// The fill rule run by each module at its load: name and number are set from the
/// module's own values when it is the entry module or `appname` is unset, else
/// taken from `cfg`; likewise the version (obtained with `source`, its line
/// printed) when it is the entry module or `utilityVersion` is unset. Returns the
/// module's copies.
ModuleValues fillConfig(ProgramConfig& cfg, AppModule module, bool isEntry,
                        VersionSource source);

/// The version list of a module, from the build number recorded at build time.
VersionList builtVersion(int major, int minor);
/// The base edition's version list: [major, minor, build] when `answer` gives a
/// build number, else [3, 99, 9999] (the hint lines printed as genVersionScript does).
VersionList baseEditionVersion(int major, int minor, std::string_view answer);
/// How a module obtains its version list when it is the program: the base
/// edition by baseEditionVersion, the others by builtVersion; both from the build
/// number recorded at build time.
VersionSource moduleVersionSource(AppModule module);

/// The modules a program loads, entry module first, in their load order.
std::vector<AppModule> moduleLoadOrder(AppModule entry);

/// The name of a program's first-instance lock at a port, which its lock file and
/// the folder of its hand-over socket carry.
std::string instanceLockName(int port, const std::string& program);

/// The first-instance test: a per-user lock held for the life of the process.
/// The first process of the user asking for `port` under the program name `program`
/// gets it; later ones do not while it runs. The editions share their port, so the
/// name keeps one edition's lock from another's. The lock file lies in
/// $XDG_RUNTIME_DIR, or in the per-user data base.
class FirstInstanceLock {
 public:
  FirstInstanceLock(int port, const std::string& program);
  ~FirstInstanceLock();
  FirstInstanceLock(const FirstInstanceLock&) = delete;
  FirstInstanceLock& operator=(const FirstInstanceLock&) = delete;

  /// True when this process holds the lock.
  bool isFirst() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace vellkit

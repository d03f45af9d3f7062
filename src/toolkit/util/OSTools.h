#pragma once
// A one-line description of the operating system for outside services (the web
// requests' user agent). Computed anew on every call; values that cannot be read
// are skipped, so the call never fails.
#include <optional>
#include <string>
#include <string_view>

namespace vellkit {

/// The kernel fields of uname(2) that the fingerprint uses.
struct KernelInfo {
  std::string sysname;
  std::string release;
};

/// The fingerprint of this machine: the distribution's name from /etc/os-release
/// (or /usr/lib/os-release) and the kernel's name and release, joined by blanks.
std::string OSFingerPrint();

/// The platform variant behind OSFingerPrint.
std::string GetServicePack();

/// The fingerprint from the text of an os-release file and the kernel fields,
/// either of which may be missing; "Unknown System Platform" when both are.
std::string fingerPrintFrom(const std::optional<std::string>& osRelease,
                            const std::optional<KernelInfo>& kernel);

/// The value of `key` in os-release text (KEY=value lines, the value optionally
/// in single or double quotes with backslash escapes); nothing when absent or empty.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key);

}  // namespace vellkit

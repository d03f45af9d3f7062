/*
 * Builds a one-line system description from the os-release text and the kernel fields.
 * GetServicePack collects both inputs, fingerPrintFrom joins what is present, and osReleaseValue
 * picks single values out of the text. The last two work only on their arguments, so they can be
 * run on any sample text.
 */
#include "toolkit/util/OSTools.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace vellkit {

std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  std::size_t pos = 0;
  // Using <= lets a last line without a line feed, or an empty text, pass through once; pos then
  // becomes size + 1 and ends the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t eq = line.find('=');
    // The whole name before the '=' must match, so "VERSION" does not pick up a "VERSION_ID" line.
    if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
    std::string_view raw = line.substr(eq + 1);
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      char quote = raw.front();
      for (std::size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
        // In double quotes a backslash is dropped and the next character taken as it is, even a
        // quote; in single quotes the backslash is kept.
        if (raw[i] == '\\' && quote == '"' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      value = std::string(raw);
    }
    found = value;  // a later assignment of the same key wins, as in a shell
  }
  // Checked after the loop, so an empty last assignment also hides an earlier value that was not
  // empty.
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::string fingerPrintFrom(const std::optional<std::string>& osRelease,
                            const std::optional<KernelInfo>& kernel) {
  std::vector<std::string> values;
  if (osRelease) {
    if (auto pretty = osReleaseValue(*osRelease, "PRETTY_NAME")) {
      values.push_back(*pretty);
    } else if (auto name = osReleaseValue(*osRelease, "NAME")) {
      auto version = osReleaseValue(*osRelease, "VERSION");
      values.push_back(version ? *name + " " + *version : *name);
    }
  }
  if (kernel && !kernel->sysname.empty())
    values.push_back(kernel->release.empty() ? kernel->sysname : kernel->sysname + " " + kernel->release);
  if (values.empty()) return "Unknown System Platform";
  std::string text;
  for (const std::string& v : values) {
    if (!text.empty()) text += ' ';
    text += v;
  }
  return text;
}

namespace {
std::optional<std::string> readOsRelease() {
  // The first file that opens is used, whatever it contains; the second is not consulted for
  // missing keys.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return std::nullopt;
}
}  // namespace

std::string GetServicePack() {
  std::optional<KernelInfo> kernel;
  struct utsname u{};
  // If uname fails, kernel stays unset and the description goes without it.
  if (::uname(&u) == 0) kernel = KernelInfo{u.sysname, u.release};
  return fingerPrintFrom(readOsRelease(), kernel);
}

std::string OSFingerPrint() { return GetServicePack(); }

}  // namespace vellkit

#pragma once
// The user's system proxy settings, in the shape of the Windows Internet Settings
// values the proxy discovery reads ("ProxyEnable", "ProxyServer", "AutoConfigURL").
// On Linux they come from the environment (http_proxy, https_proxy, all_proxy,
// no_proxy) and, when the environment names no proxy, from GNOME's proxy settings
// where that schema is installed.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellkit::platform {

struct SystemProxySettings {
  bool proxyEnable = false;   // a manual proxy is set
  std::string proxyServer;    // "address" for every scheme, or "scheme=address;..."
  std::string autoConfigUrl;  // address or path of a proxy auto-configuration script
  std::string noProxy;        // hosts reached directly, separated by ","
};

/// Reads the settings now (nothing is cached).
SystemProxySettings readSystemProxySettings();

/// Runs the gsettings tool (taken from the system folders, never PATH, and stopped
/// when it does not finish in time) with the given arguments and returns its output,
/// or nothing when it is missing or fails. Tests replace it; an empty function
/// restores the real tool.
using GsettingsRunner = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
void setGsettingsRunnerForTest(GsettingsRunner runner);

/// Reads a GVariant text value as gsettings prints it: 'text', "text", a list of
/// texts ['a', 'b'] (joined by ","), or a number. Gives the text form.
std::optional<std::string> parseGVariantText(const std::string& printed);

}  // namespace vellkit::platform

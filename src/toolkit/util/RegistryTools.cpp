/*
 * Answers Internet Settings names from the system proxy settings, read again at each lookup; the
 * two helpers turn a failed lookup into false or an empty string.
 */
#include "toolkit/util/RegistryTools.h"

#include "platform/SystemProxy.h"

namespace vellkit {

RegistryValue get_internet_key(const std::string& name) {
  platform::SystemProxySettings s = platform::readSystemProxySettings();
  if (name == "ProxyEnable") return s.proxyEnable ? 1L : 0L;
  // With the proxy switched off the server counts as not set and the lookup throws, even if an
  // address is stored.
  if (name == "ProxyServer" && s.proxyEnable) return s.proxyServer;
  if (name == "AutoConfigURL" && !s.autoConfigUrl.empty()) return s.autoConfigUrl;
  throw RegistryError("The Internet Settings value \"" + name + "\" is not set");
}

bool hasInternetProxy() {
  try {
    RegistryValue v = get_internet_key("ProxyEnable");
    return std::holds_alternative<long>(v) && std::get<long>(v) == 1;
  } catch (const std::exception&) {
    return false;
  }
}

std::string getPACFileURL() {
  try {
    RegistryValue v = get_internet_key("AutoConfigURL");
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vellkit

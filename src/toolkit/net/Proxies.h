#pragma once
// Which proxy the toolkit's web requests use: the first non-empty map of the
// proxies file "proxies.ini" (a JSON object in the per-user data folder of
// "Logvane", in every edition), the system's manual proxy, and the system's proxy
// auto-configuration script. The first map found, empty or not, is kept for the
// rest of the process.
#include <functional>
#include <string>

#include "toolkit/net/HttpClient.h"

namespace vellkit {

/// The proxy map (see ProxyMap). Throws FormatError for a proxies file that is not
/// a JSON object of texts or a malformed manual proxy, HttpError for a failed script
/// download; nothing is kept then, so the next call tries again.
ProxyMap getProxyAddresses(const std::string& appname = "Logvane");

/// The manual proxy text: one address for every scheme ("all"), or "scheme=address"
/// entries joined by ";" ("all" copied from "http" when missing). Throws FormatError.
ProxyMap parseProxyServer(const std::string& text);

/// The proxies file's JSON text as a map. Throws FormatError, also for a text
/// nested deeper than a preferences file may be.
ProxyMap parseProxiesFile(const std::string& json);

/// The map as logged: addresses without user names or passwords.
std::string describeProxyMap(const ProxyMap& map);

/// Where the proxies file of an application name lies: its per-user data folder
/// unless a test sets another place (an empty function restores that folder).
using ProxiesFolderOf = std::function<std::string(const std::string& appname)>;
void setProxiesFolderOf(ProxiesFolderOf folderOf);

/// Forgets the kept map and the script evaluator (tests only).
void resetProxyCacheForTest();

}  // namespace vellkit

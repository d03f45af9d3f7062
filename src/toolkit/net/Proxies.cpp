/*
 * Works out the proxy map for web requests by trying the proxies file, the manual system proxy and
 * the auto-configuration script in turn, going on to the next while the map is still empty. The
 * first call to getProxyAddresses that succeeds stores its map in the shared ProxyState, and later
 * calls return a copy of it. The two parsers refuse malformed text by throwing FormatError, which
 * leaves the cache unset. One mutex guards the shared state.
 */
#include "toolkit/net/Proxies.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/SystemProxy.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/app/Preferences.h"
#include "toolkit/net/PacFile.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Print.h"
#include "toolkit/app/RegistryTools.h"
#include "toolkit/app/VellLogging.h"

namespace vellkit {
namespace {

struct ProxyState {
  std::mutex mutex;
  std::optional<ProxyMap> cache;
  std::unique_ptr<PacFile> pac;
  ProxiesFolderOf folderOf;
};

ProxyState& proxyState() {
  static ProxyState s;
  return s;
}

/// The proxies file is of the preferences' kind and kept to the same size: it is
/// read without following a link or waiting on a pipe put in its place.
std::optional<std::string> readPrefsFile(const std::string& path) {
  // The status is that of the link itself, so a dangling link counts as present and goes to
  // readSmallFile instead of passing for a missing file.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  return readSmallFile(path, kMaxPrefsBytes);
}

}  // namespace

ProxyMap parseProxyServer(const std::string& text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    auto p = text.find(';', start);
    entries.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  ProxyMap map;
  if (entries.size() == 1 && entries[0].find('=') == std::string::npos) {
    map["all"] = entries[0];
    return map;
  }
  // For "http=a:1;https=b:2" the result is http a:1, https b:2 and all a:1. Each entry is stored
  // or makes the call throw, so the map returned is not empty.
  for (const auto& e : entries) {
    auto eq = e.find('=');
    if (eq == std::string::npos || e.find('=', eq + 1) != std::string::npos)
      throw FormatError("The proxy setting \"" + addressForLog(e) + "\" is not of the form scheme=address");
    map[e.substr(0, eq)] = e.substr(eq + 1);
  }
  if (!map.count("all") && map.count("http")) map["all"] = map["http"];
  return map;
}

ProxyMap parseProxiesFile(const std::string& json) {
  // This check comes before the parse, so a refused text does not reach the JSON parser.
  if (std::optional<std::string> refused = prefsTextRefused(json))
    throw FormatError("The proxies file was not read: " + *refused);
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    throw FormatError(std::string("The proxies file is not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) throw FormatError("The proxies file does not hold a JSON object");
  ProxyMap map;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string())
      throw FormatError("The proxies file gives \"" + key + "\" a value that is not a text");
    map[key] = value.get<std::string>();
  }
  return map;
}

std::string describeProxyMap(const ProxyMap& map) {
  std::string out = "{";
  for (const auto& [k, v] : map) {
    if (out.size() > 1) out += ", ";
    // The value of no_proxy is not a proxy address, so it is escaped as plain text.
    out += "'" + escapeForLog(k) + "': '" + (k == "no_proxy" ? escapeForLog(v) : addressForLog(v)) + "'";
  }
  return out + "}";
}

void setProxiesFolderOf(ProxiesFolderOf folderOf) {
  std::lock_guard lock(proxyState().mutex);
  proxyState().folderOf = std::move(folderOf);
}

void resetProxyCacheForTest() {
  std::lock_guard lock(proxyState().mutex);
  proxyState().cache.reset();
  proxyState().pac.reset();
}

ProxyMap getProxyAddresses(const std::string& appname) {
  ProxyState& s = proxyState();
  // The lock is held through the file reading, the download and the script run, so simultaneous
  // first callers wait for one result. The mutex is not recursive: folderOf must not call back
  // into the functions here that lock it.
  std::lock_guard lock(s.mutex);
  print("Start Getting Proxies");
  // Once a map is kept, appname no longer has an effect.
  if (s.cache) return *s.cache;

  ProxyMap map;
  // The proxies file is the user's own, kept by the maker's logger software: it lies
  // in the per-user folder whichever edition runs, never in the shared data folder.
  std::string folder = s.folderOf ? s.folderOf(appname) : getUserDataDir(appname);
  if (auto text = readPrefsFile(folder + "/proxies.ini")) map = parseProxiesFile(*text);
  printItems({"Proxies From File:", describeProxyMap(map)});

  if (map.empty() && hasInternetProxy()) {
    RegistryValue server = get_internet_key("ProxyServer");
    if (!std::holds_alternative<std::string>(server))
      throw RegistryError("The Internet Settings value \"ProxyServer\" is not a text");
    map = parseProxyServer(std::get<std::string>(server));
    std::string noProxy = platform::readSystemProxySettings().noProxy;
    if (!noProxy.empty()) map["no_proxy"] = noProxy;
  }
  printItems({"Normal Proxies:", describeProxyMap(map)});

  if (map.empty()) {
    if (!s.pac) {
      std::string url = getPACFileURL();
      printItems({"Got Pac File URL:", addressForLog(url)});
      s.pac = std::make_unique<PacFile>(url);  // a failed download leaves no evaluator
    }
    // If this throws, the evaluator stays in place and the next call uses it again without a new
    // download.
    map = s.pac->vell_proxies();
  }
  printItems({"Proxies From PAC File:", describeProxyMap(map)});
  s.cache = map;
  return map;
}

}  // namespace vellkit

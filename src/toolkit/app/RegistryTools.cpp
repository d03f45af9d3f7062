/*
 * Reads and writes single per-user text values through the platform registry, and answers for the
 * machine identity and the system proxy from what this system offers. A refused write becomes a
 * RegistryError, while a missing stored value goes back to the caller as a default or an empty
 * optional. The proxy queries are layered: get_internet_key throws for a name that is not set, and
 * the two functions built on it turn that into false or an empty text.
 */
#include "toolkit/app/RegistryTools.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Registry.h"
#include "platform/SystemProxy.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

using platform::Hive;
using platform::registry;

// The static inside the function is built at the first call, so the override is ready whenever it
// is first asked for.
Replaceable<std::string>& machineIdPath() {
  static Replaceable<std::string> p;
  return p;
}

void saveUserValue(const std::string& product, const std::string& key, const std::string& value) {
  if (!registry().writeString(Hive::CurrentUser, product, key, value))
    throw RegistryError("Cannot write the value \"" + key + "\" of " + product);
}

void digestAndDrop(const std::string& db_fname) {
  // With the error code, a path that cannot be looked up counts as "no regular file" instead of
  // throwing.
  std::error_code ec;
  if (std::filesystem::is_regular_file(db_fname, ec))
    (void)md5HexOfFile(db_fname);
  else
    (void)md5HexOfText(db_fname);
}

}  // namespace

std::string get_locale(const std::string& product, const std::string& key) {
  return registry().readString(Hive::CurrentUser, product, key).value_or("english");
}

void save_locale(const std::string& locale_code, const std::string& product, const std::string& key) {
  saveUserValue(product, key, locale_code);
}

std::optional<std::string> get_reg_db_hash(const std::string& product, const std::string& key) {
  return registry().readString(Hive::CurrentUser, product, key);
}

void save_reg_db_hash(const std::string& new_hash, const std::string& product, const std::string& key) {
  saveUserValue(product, key, new_hash);
}

void setMachineIdPathForTest(std::string path) { machineIdPath().set(std::move(path)); }

std::string get_machine_id() {
  std::string path = machineIdPath().get();
  // The path is looked up at each call, so an override takes effect at the next read.
  if (path.empty()) path = "/etc/machine-id";
  std::ifstream in(path);
  if (!in) throw RegistryError("Cannot read the machine identity from " + path);
  std::string id;
  std::getline(in, id);
  // Only the first line counts, and only its trailing blanks go: "abc \r" gives "abc".
  auto e = id.find_last_not_of(" \t\r\n");
  id = e == std::string::npos ? std::string() : id.substr(0, e + 1);
  if (id.empty()) throw RegistryError("The machine identity in " + path + " is empty");
  return id;
}

void DBMatchCheckSum(const std::string& db_fname, const std::string&, const std::string&) { digestAndDrop(db_fname); }
void DBSaveCheckSum(const std::string& db_fname, const std::string&, const std::string&) { digestAndDrop(db_fname); }

bool hasOldInstall(const std::string& targetName) {
  printItems({"hasOldInstall:", "no uninstall registry on this system; no old install of " + targetName});
  return false;
}

RegistryValue get_internet_key(const std::string& name) {
  platform::SystemProxySettings s = platform::readSystemProxySettings();
  // This number is answered in either state, so only the two texts can be missing. "ProxyServer"
  // counts as not set while the proxy is off.
  if (name == "ProxyEnable") return s.proxyEnable ? 1L : 0L;
  if (name == "ProxyServer" && s.proxyEnable) return s.proxyServer;
  if (name == "AutoConfigURL" && !s.autoConfigUrl.empty()) return s.autoConfigUrl;
  throw RegistryError("The Internet Settings value \"" + name + "\" is not set");
}

bool hasInternetProxy() {
  try {
    RegistryValue v = get_internet_key("ProxyEnable");
    // The type test comes first, as std::get throws on the wrong alternative.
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

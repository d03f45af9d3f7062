#pragma once
// Single registry values the toolkit reads. The Internet Settings values come from
// the user's system proxy configuration (see platform/SystemProxy.h).
#include <optional>
#include <string>
#include <variant>

#include "toolkit/util/Errors.h"

namespace vellkit {

/// A value that is missing or cannot be read.
class RegistryError : public VellError {
 public:
  using VellError::VellError;
};

using RegistryValue = std::variant<long, std::string>;

/// The Internet Settings value `name` ("ProxyEnable" a number, "ProxyServer" and
/// "AutoConfigURL" texts); throws RegistryError when it is not set.
RegistryValue get_internet_key(const std::string& name);
/// True only when "ProxyEnable" is the number 1.
bool hasInternetProxy();
/// "AutoConfigURL", or "" when it is not set.
std::string getPACFileURL();

/// The language value of HKEY_CURRENT_USER, or "english" when it cannot be read.
std::string get_locale(const std::string& product = "Software\\Quillmont\\Logvane3",
                       const std::string& key = "locale");
/// Stores the language value (the key is made when missing); throws RegistryError.
void save_locale(const std::string& locale_code = "english",
                 const std::string& product = "Software\\Quillmont\\Logvane3",
                 const std::string& key = "locale");
/// The stored database hash text, or nothing.
std::optional<std::string> get_reg_db_hash(const std::string& product = "Software\\Quillmont\\Orvath4",
                                           const std::string& key = "SCRT");
/// Stores the database hash text; throws RegistryError. A value the user can write
/// is no evidence against tampering: nothing uses it as an integrity check.
void save_reg_db_hash(const std::string& new_hash, const std::string& product = "Software\\Quillmont\\Orvath4",
                      const std::string& key = "SCRT");
/// The machine identity: the systemd machine id (32 hex digits, no dashes, a
/// different shape from a Windows machine GUID). Throws RegistryError.
std::string get_machine_id();
/// Where get_machine_id reads (tests point it elsewhere; empty restores /etc/machine-id).
void setMachineIdPathForTest(std::string path);
/// Compute the MD5 of the database file (of the name's text when no such file exists)
/// and drop it; they compare and store nothing. A file that cannot be read throws.
void DBMatchCheckSum(const std::string& db_fname, const std::string& product = "Software\\Quillmont\\Orvath4",
                     const std::string& key = "SCRT");
void DBSaveCheckSum(const std::string& db_fname, const std::string& product = "Software\\Quillmont\\Orvath4",
                    const std::string& key = "SCRT");
/// There is no uninstall registry on Linux: false, and a log line that says so.
bool hasOldInstall(const std::string& targetName = "Calvane Config Utility");

}  // namespace vellkit

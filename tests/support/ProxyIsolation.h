#pragma once
// Keeps a test's web requests on 127.0.0.1: no proxy variables, no desktop proxy
// settings, a proxies folder of the test's own, and a fresh proxy cache.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestEnv.h"

namespace testsupport {

class ProxyIsolation {
 public:
  ProxyIsolation();
  ~ProxyIsolation();
  /// The folder "proxies.ini" is read from.
  const std::string& proxiesFolder() const { return folder_; }
  /// Answers of the fake gsettings tool, keyed by "schema key"; "list-schemas"
  /// gives the schemas named here. Empty: gsettings is missing.
  std::map<std::string, std::string> gsettings;
  std::vector<std::string> schemas;

 private:
  std::string folder_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace testsupport

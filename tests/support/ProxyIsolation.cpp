/*
 * Swaps the sources the proxy lookup reads for ones the test controls, and puts them back on
 * destruction. The hooks read this object's fields at each call, so a test may fill them after
 * construction.
 */
#include "support/ProxyIsolation.h"

#include "platform/SystemProxy.h"
#include "toolkit/net/Proxies.h"

namespace testsupport {

ProxyIsolation::ProxyIsolation() : folder_(makeTestFolder("proxies")) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "NO_PROXY"})
    env_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
  env_.push_back(std::make_unique<ScopedEnv>("no_proxy", "127.0.0.1,localhost"));
  vellkit::platform::setGsettingsRunnerForTest(
      [this](const std::vector<std::string>& args) -> std::optional<std::string> {
        if (schemas.empty()) return std::nullopt;
        if (args.size() == 1 && args[0] == "list-schemas") {
          std::string out;
          for (const auto& s : schemas) out += s + "\n";
          return out;
        }
        // The key is rebuilt from two arguments: "get", "org.gnome.system.proxy", "mode" looks up
        // "org.gnome.system.proxy mode".
        if (args.size() == 3 && args[0] == "get") {
          auto it = gsettings.find(args[1] + " " + args[2]);
          if (it != gsettings.end()) return it->second + "\n";
        }
        return std::nullopt;
      });
  vellkit::setProxiesFolderOf([this](const std::string&) { return folder_; });
  vellkit::resetProxyCacheForTest();
}

// Both hooks capture this object, so they must go before its members do. env_ restores the
// variables only after this body.
ProxyIsolation::~ProxyIsolation() {
  vellkit::resetProxyCacheForTest();
  vellkit::setProxiesFolderOf({});
  vellkit::platform::setGsettingsRunnerForTest({});
}

}  // namespace testsupport

/*
 * Looks for a proxy in the environment first and asks gsettings only when http_proxy, https_proxy
 * and all_proxy all give nothing. Each desktop value costs one run of the tool, whose printed
 * GVariant text is turned into plain text before use. A tool that is missing or fails yields empty
 * values, so such a desktop ends with no proxy instead of an error.
 */
#include "platform/SystemProxy.h"

#include <cstdlib>
#include <sstream>

#include "toolkit/util/Replaceable.h"
#include "toolkit/util/RunCommand.h"

namespace vellkit::platform {
namespace {

Replaceable<GsettingsRunner>& testRunner() {
  static Replaceable<GsettingsRunner> r;
  return r;
}

std::optional<std::string> runGsettings(const std::vector<std::string>& args) {
  // The replacement runs outside the try block, so what it throws reaches the caller, unlike a
  // failure of the real tool.
  if (auto runner = testRunner().get()) return runner(args);
  std::vector<std::string> argv{"gsettings"};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    CommandResult r = runSystemTool(argv);
    if (r.exitCode != 0) return std::nullopt;  // failed, or stopped at the deadline
    return r.out;
  } catch (const std::exception&) {
    return std::nullopt;  // no gsettings on this desktop
  }
}

// A variable that is set but empty counts as unset, so the upper-case name still gets its turn; a
// null upper means there is no second name.
std::string env(const char* lower, const char* upper) {
  if (const char* v = std::getenv(lower); v && *v) return v;
  if (upper)
    if (const char* v = std::getenv(upper); v && *v) return v;
  return {};
}

// Compares whole lines, so a child schema such as "org.gnome.system.proxy.http" does not pass for
// its parent.
bool hasSchema(const std::string& schema) {
  auto list = runGsettings({"list-schemas"});
  if (!list) return false;
  std::istringstream in(*list);
  for (std::string line; std::getline(in, line);)
    if (line == schema) return true;
  return false;
}

// Empty stands alike for a failed run, unreadable text and a value that is really empty.
std::string gsetting(const std::string& schema, const std::string& key) {
  auto out = runGsettings({"get", schema, key});
  if (!out) return {};
  return parseGVariantText(*out).value_or(std::string());
}

void readGnome(SystemProxySettings& s) {
  const std::string base = "org.gnome.system.proxy";
  if (!hasSchema(base)) return;
  std::string mode = gsetting(base, "mode");
  if (mode == "manual") {
    std::string server;
    for (const char* scheme : {"http", "https", "ftp"}) {
      std::string host = gsetting(base + "." + scheme, "host");
      std::string port = gsetting(base + "." + scheme, "port");
      // A scheme needs both a host and a port other than 0. With http at "a.lan" 8080, https at
      // "b.lan" 8443 and ftp without a host, the result is "http=a.lan:8080;https=b.lan:8443".
      if (host.empty() || port.empty() || port == "0") continue;
      if (!server.empty()) server += ";";
      server += std::string(scheme) + "=" + host + ":" + port;
    }
    // Manual mode without one usable scheme leaves the proxy disabled.
    if (!server.empty()) {
      s.proxyEnable = true;
      s.proxyServer = server;
      s.noProxy = gsetting(base, "ignore-hosts");
    }
  } else if (mode == "auto") {
    s.autoConfigUrl = gsetting(base, "autoconfig-url");
    s.noProxy = gsetting(base, "ignore-hosts");
  }
}

}  // namespace

void setGsettingsRunnerForTest(GsettingsRunner runner) { testRunner().set(std::move(runner)); }

std::optional<std::string> parseGVariantText(const std::string& printed) {
  // The helpers below share this index and move it forward, so each starts where the last one
  // stopped.
  std::size_t i = 0;
  const std::size_t n = printed.size();
  auto skipBlanks = [&] {
    while (i < n && (printed[i] == ' ' || printed[i] == '\n' || printed[i] == '\t')) ++i;
  };
  // Expects the index on the opening quote and takes that same character as the end, so "it's" in
  // double quotes keeps its apostrophe. Text that ends before the closing quote gives nothing.
  auto readString = [&]() -> std::optional<std::string> {
    char q = printed[i++];
    std::string out;
    while (i < n && printed[i] != q) {
      char c = printed[i++];
      if (c == '\\' && i < n) {
        char e = printed[i++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          default: out += e;
        }
      } else {
        out += c;
      }
    }
    if (i >= n) return std::nullopt;
    ++i;
    return out;
  };
  skipBlanks();
  if (i >= n) return std::nullopt;
  if (printed.compare(i, 3, "@as") == 0) {  // typed empty list: "@as []"
    i += 3;
    skipBlanks();
  }
  if (printed[i] == '\'' || printed[i] == '"') return readString();
  if (printed[i] == '[') {
    ++i;
    // ['a.lan', 'b.lan'] becomes "a.lan,b.lan"; an empty list gives an empty text, not a failure.
    std::string joined;
    for (;;) {
      skipBlanks();
      if (i >= n) return std::nullopt;
      if (printed[i] == ']') return joined;
      if (printed[i] != '\'' && printed[i] != '"') return std::nullopt;
      auto item = readString();
      if (!item) return std::nullopt;
      if (!joined.empty()) joined += ",";
      joined += *item;
      skipBlanks();
      if (i < n && printed[i] == ',') ++i;
    }
  }
  std::string word;
  while (i < n && printed[i] != '\n' && printed[i] != ' ') word += printed[i++];
  // Integers may be printed with their type in front: "uint32 8080" first reads "uint32", then
  // starts over and gives "8080".
  if (word.rfind("uint32", 0) == 0 || word.rfind("int32", 0) == 0) {
    skipBlanks();
    word.clear();
    while (i < n && printed[i] != '\n' && printed[i] != ' ') word += printed[i++];
  }
  return word;
}

SystemProxySettings readSystemProxySettings() {
  SystemProxySettings s;
  // Only the lower-case form of http_proxy counts: a CGI program's environment
  // carries HTTP_PROXY from a request header, which must never pick the proxy.
  std::string http = env("http_proxy", nullptr);
  std::string https = env("https_proxy", "HTTPS_PROXY");
  std::string all = env("all_proxy", "ALL_PROXY");
  if (!http.empty() || !https.empty() || !all.empty()) {
    s.proxyEnable = true;
    // all_proxy alone is passed on as a bare address, which holds for every scheme; beside another
    // variable it becomes an "all=" entry at the end.
    if (http.empty() && https.empty()) {
      s.proxyServer = all;
    } else {
      std::string server;
      auto add = [&](const char* scheme, const std::string& addr) {
        if (addr.empty()) return;
        if (!server.empty()) server += ";";
        server += std::string(scheme) + "=" + addr;
      };
      add("http", http);
      add("https", https);
      add("all", all);
      s.proxyServer = server;
    }
    s.noProxy = env("no_proxy", "NO_PROXY");
    return s;
  }
  readGnome(s);
  // A list from the environment replaces the desktop's whole list; the two are not merged.
  if (std::string np = env("no_proxy", "NO_PROXY"); !np.empty()) s.noProxy = np;
  return s;
}

}  // namespace vellkit::platform

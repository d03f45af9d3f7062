#pragma once
// A proxy auto-configuration script evaluated with libpacparser. The library keeps
// one JavaScript engine per process and is not thread-safe, so every call into it
// holds one lock, and only one PacFile may hold the engine at a time.
#include <functional>
#include <optional>
#include <string>

#include "toolkit/net/HttpClient.h"

namespace vellkit {

class PacFile {
 public:
  /// Downloads the script from an http(s) address (without the proxy map, size-capped)
  /// or reads it from an existing local file, and evaluates it from memory. Any other
  /// text, or an empty one, gives no script. A failed download throws HttpError.
  explicit PacFile(const std::string& pac_url);
  ~PacFile();
  PacFile(const PacFile&) = delete;
  PacFile& operator=(const PacFile&) = delete;

  bool has_pac() const { return has_pac_; }
  /// The local path of the script when it was read from a file.
  const std::optional<std::string>& pac_file() const { return pac_file_; }

  /// The map the script gives for the maker's web host: "http" and "https" at most.
  /// Computed once, then kept.
  ProxyMap vell_proxies();

  /// The engine's raw answer for one URL and host, or nothing when it fails.
  std::optional<std::string> findProxy(const std::string& url, const std::string& host);

  /// Largest script that is downloaded.
  static constexpr std::size_t kMaxScriptBytes = 1u << 20;

 private:
  void initPac(const std::string& script);

  bool has_pac_ = false;
  bool engineStarted_ = false;
  std::optional<std::string> pac_file_;
  std::optional<ProxyMap> lookup_;
};

/// The address of the first "PROXY" entry of a PAC answer ("PROXY a:1; DIRECT" gives "a:1").
std::optional<std::string> firstProxyOfAnswer(const std::string& answer);

/// Host name of the maker's web site that the PAC lookups ask about (a setting).
std::string makerWebHost();
void setMakerWebHost(std::string host);

/// The page download used for the script: one GET with the HTTP client's defaults
/// (environment proxies, the process-wide default time-out), the body of a reply of
/// any status, decoded to UTF-8 where the reply declares Latin-1. Throws HttpError.
std::string DownloadPage(const std::string& url, std::size_t maxBytes = PacFile::kMaxScriptBytes);

}  // namespace vellkit

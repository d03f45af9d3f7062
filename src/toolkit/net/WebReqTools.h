#pragma once
// The toolkit's web functions: one process-wide user agent, the connectivity probe
// and the script request, which sends a GET or a POST through the proxy map and
// reports its progress on "publishStatus", always ending with [0, "Ready"].
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/net/HttpClient.h"

namespace vellkit {

/// The outcome of a script request.
struct ScriptResult {
  /// The body, lines joined by LF; empty after a connection failure; absent for a
  /// status of 400 or more and when the secure connection failed.
  std::optional<std::string> body;
  /// The reply's status; 502 after a connection failure; 0 when the secure connection failed.
  long status = 0;
  /// The reply's headers; empty after a connection failure; absent as the body is.
  std::optional<HeaderMap> headers;
};

/// Makes the text the user agent of every later probe and script request.
void SetUserAgent(const std::string& UserAgent = "");
/// The current user agent: "Vellkit WEBREQTools" and the OS fingerprint until set.
std::string UserAgent();
/// Stores the application name (nothing reads it).
void SetAppName(const std::string& appname = "");

/// Host names the probe tries (a setting): three public sites, then the maker's two.
std::vector<std::string> defaultProbeHosts();
void setDefaultProbeHosts(std::vector<std::string> hosts);

/// One probe attempt: a GET of page through the proxy map; any reply is a success.
bool CheckPage(const std::string& page = "", double timeout = 1);
/// Up to ten passes over the hosts, pass n with an n-second time-out and a 1-second
/// pause after each failed pass. True as soon as one host answers.
bool CheckInternetConnection(const std::vector<std::string>& pages = defaultProbeHosts());

/// Default time-out of the script request in seconds.
inline constexpr double kScriptTimeoutSeconds = 60;

/// Sends args to server + name as a GET query or a POST form. Throws VellError for a
/// submissionType other than "GET" or "POST", and for a plain-http address when
/// requireSSL is set; both before anything is published or sent.
ScriptResult callScriptSSL(const std::string& server, const std::string& name,
                           const std::optional<std::map<std::string, std::string>>& args = std::nullopt,
                           const std::string& submissionType = "POST", bool requireSSL = false,
                           bool debug = false, double timeout = kScriptTimeoutSeconds);

/// The probe's pause between passes (tests replace it; empty restores the real sleep).
void setProbePauseForTest(std::function<void(double seconds)> pause);

}  // namespace vellkit

#pragma once
// One HTTP exchange over libcurl, shared by the web requests, the proxy script
// download and the version finder. Certificates are verified against the system's
// trust store; redirects are followed only to http and https addresses and never
// from https down to http.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/util/Errors.h"

namespace vellkit {

/// Header names compared without regard to (ASCII) case.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, HeaderNameLess>;

/// Scheme ("http", "https", ...) or "all" to proxy address; "no_proxy" holds the
/// hosts reached directly. An empty map means direct connections.
using ProxyMap = std::map<std::string, std::string>;

/// The wait bound of a request when neither it nor the process gives one.
inline constexpr double kFallbackWaitSeconds = 30;
/// A request without a total bound of its own may last this many times its wait
/// bound, so a server that trickles its reply cannot hold the caller for ever.
inline constexpr double kTotalPerWait = 10;

/// The process-wide default network time-out in seconds for connections opened
/// without one of their own; 0 means none set, and such a connection waits at most
/// kFallbackWaitSeconds. The version finder sets it at start.
struct NetDefaults {
  static double timeoutSeconds();
  static void setTimeoutSeconds(double seconds);
  /// Certificates to trust instead of the system's store (a PEM file); empty restores
  /// the system's store. Tests trust their own loopback server's certificate with it.
  static void setTrustedCertificates(const std::string& pemFile);
};

/// One part of a multipart/form-data body: a text field, or a file's bytes with the
/// file name the receiver sees.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> fileName;  ///< set for a file part
};

struct HttpRequest {
  std::string url;
  std::string method = "GET";         // "GET" or "POST"
  std::optional<std::string> form;    // URL-encoded body of a POST
  /// A multipart/form-data body of a POST, in this order; used instead of `form`.
  std::vector<MultipartPart> multipart;
  std::optional<std::string> userAgent;
  /// Proxies to use; nothing lets the environment choose (the client's default).
  std::optional<ProxyMap> proxies;
  /// Bounds making the connection and each wait for data; 0 takes NetDefaults.
  double timeoutSeconds = 0;
  /// Bounds the whole exchange, redirects and sending included; 0 takes
  /// kTotalPerWait times the wait bound above.
  double totalTimeoutSeconds = 0;
  std::size_t maxBodyBytes = 64u << 20;
  int maxRedirects = 30;
};

struct HttpReply {
  long status = 0;
  std::string body;  // as received, undecoded
  HeaderMap headers;
  std::string finalUrl;
};

/// A failed exchange. `kind` tells a failure of the secure connection (certificate,
/// handshake, a redirect from https to http) from a failure to connect or to receive.
class HttpError : public VellError {
 public:
  enum class Kind { Secure, Connection, Other };
  HttpError(Kind kind, const std::string& message) : VellError(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

/// Sends the request and returns the reply of any status; throws HttpError.
HttpReply httpFetch(const HttpRequest& request);

/// Refuses a redirect to a scheme other than http or https, and one from https down
/// to plain http (HttpError of kind Secure).
void checkRedirect(const std::string& from, const std::string& to);

/// name=value pairs joined by "&", each URL-encoded.
std::string urlEncodeForm(const std::map<std::string, std::string>& fields);

/// The scheme of an address ("https" of "HTTPS://host/"), in lower case; "" when
/// the address has no "://".
std::string urlScheme(const std::string& url);

/// The host of an http or https address, in lower case; nothing when the address
/// cannot be parsed or has no host.
std::optional<std::string> hostOfUrl(const std::string& url);

/// The proxy address for a URL from the map: its scheme's entry, else "all".
std::optional<std::string> proxyForUrl(const ProxyMap& proxies, const std::string& url);

}  // namespace vellkit

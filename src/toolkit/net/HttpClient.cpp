/*
 * Runs HTTP exchanges through a libcurl that is loaded at run time. httpFetch fixes one deadline
 * and calls fetchOnce for each hop; that sets up a new curl handle, lets onBody and onHeader fill
 * a Gather, and turns it into a reply or an HttpError. Redirects are walked here and not by curl,
 * so that a target passes checkRedirect before anything is sent to it. Curl is reached only
 * through curl(), which loads it on first use. The function table, the default time-out and the
 * trusted certificate file are shared by the whole process.
 */
#include "toolkit/net/HttpClient.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <type_traits>

#include "toolkit/app/VellLogging.h"
#include "toolkit/util/AsciiText.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

// libcurl is loaded at the first request, not when the program starts: with the
// libraries it needs (name lookup, Kerberos, LDAP, SSH, IDN, HTTP/2) it is some
// twenty shared libraries that every start would otherwise map and relocate.
struct CurlLibrary {
  // decltype takes only the type from curl's headers, so naming these functions creates no need to
  // link libcurl. A function added here also needs its bind line in curl().
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_mime_init) mime_init;
  decltype(&::curl_mime_free) mime_free;
  decltype(&::curl_mime_addpart) mime_addpart;
  decltype(&::curl_mime_name) mime_name;
  decltype(&::curl_mime_data) mime_data;
  decltype(&::curl_mime_filename) mime_filename;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
};

/// The loaded library, globally initialised once; throws HttpError when it cannot be loaded.
const CurlLibrary& curl() {
  // A local static is initialised once, even when several threads arrive together. If the
  // initialiser throws, it counts as not done and the next call tries again. After a successful
  // load the library stays open, because the pointers must remain valid.
  static const CurlLibrary lib = [] {
    // The library of the libcurl4 packages (the soname of the headers built against).
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw HttpError(HttpError::Kind::Other, std::string("cannot load the HTTP library: ") + ::dlerror());
    CurlLibrary l{};
    // Stops at the first missing function, so a table that is returned holds no null pointer and
    // an unsuitable library gives an HttpError, not a crash later.
    auto bind = [handle](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      if (!fn) throw HttpError(HttpError::Kind::Other, std::string("the HTTP library lacks ") + name);
    };
    bind(l.global_init, "curl_global_init");
    bind(l.easy_init, "curl_easy_init");
    bind(l.easy_cleanup, "curl_easy_cleanup");
    bind(l.easy_setopt, "curl_easy_setopt");
    bind(l.easy_perform, "curl_easy_perform");
    bind(l.easy_getinfo, "curl_easy_getinfo");
    bind(l.easy_strerror, "curl_easy_strerror");
    bind(l.easy_escape, "curl_easy_escape");
    bind(l.free, "curl_free");
    bind(l.slist_append, "curl_slist_append");
    bind(l.slist_free_all, "curl_slist_free_all");
    bind(l.mime_init, "curl_mime_init");
    bind(l.mime_free, "curl_mime_free");
    bind(l.mime_addpart, "curl_mime_addpart");
    bind(l.mime_name, "curl_mime_name");
    bind(l.mime_data, "curl_mime_data");
    bind(l.mime_filename, "curl_mime_filename");
    bind(l.url, "curl_url");
    bind(l.url_cleanup, "curl_url_cleanup");
    bind(l.url_set, "curl_url_set");
    bind(l.url_get, "curl_url_get");
    l.global_init(CURL_GLOBAL_DEFAULT);
    return l;
  }();
  return lib;
}

std::atomic<double>& defaultTimeout() {
  static std::atomic<double> t{0};
  return t;
}

Replaceable<std::string>& trustedCertificates() {
  static Replaceable<std::string> path;
  return path;
}

struct CurlFree {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl().mime_free(m); }
};

/// The multipart body; its parts hold copies of the data, so the request may go.
std::unique_ptr<curl_mime, MimeFree> buildMime(CURL* c, const std::vector<MultipartPart>& parts) {
  std::unique_ptr<curl_mime, MimeFree> mime(curl().mime_init(c));
  if (!mime) throw HttpError(HttpError::Kind::Other, "cannot build the form");
  for (const MultipartPart& p : parts) {
    curl_mimepart* part = curl().mime_addpart(mime.get());
    // The data goes in with its length, so zero bytes inside a file are sent too. A failure at any
    // step throws, and the owner above frees the parts already added.
    if (!part || curl().mime_name(part, p.name.c_str()) != CURLE_OK ||
        curl().mime_data(part, p.data.data(), p.data.size()) != CURLE_OK ||
        (p.fileName && curl().mime_filename(part, p.fileName->c_str()) != CURLE_OK))
      throw HttpError(HttpError::Kind::Other, "cannot add the form field " + p.name);
  }
  return mime;
}

// Curl holds this object's address, so it must stay in place until the transfer ends. Each hop has
// its own, so a redirect's body does not count towards the next reply's limit.
struct Gather {
  std::string body;
  std::size_t limit = 0;
  bool overflow = false;
  HeaderMap headers;
};

// Curl hands over the body in pieces, and one that would pass the limit is refused whole: with a
// limit of 10 and 8 bytes held, 2 more are taken, but 3 set overflow.
std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* g = static_cast<Gather*>(user);
  std::size_t len = size * n;
  if (g->body.size() + len > g->limit) {
    g->overflow = true;
    return 0;  // makes curl stop with a write error
  }
  g->body.append(data, len);
  return len;
}

// Called once for each header line, the status line and the closing blank line included. Returning
// anything but len would abort the transfer, so lines without a colon return it too.
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* g = static_cast<Gather*>(user);
  std::size_t len = size * n;
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    g->headers.clear();  // a new reply begins (after a 100 Continue, say)
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return len;
  std::string name = line.substr(0, colon);
  std::string value = line.substr(colon + 1);
  auto b = value.find_first_not_of(" \t");
  value = b == std::string::npos ? std::string() : value.substr(b);
  auto [it, fresh] = g->headers.emplace(name, value);
  // A repeated header is joined in order of arrival: "X-A: 1" and then "x-a: 2" give "1, 2" under
  // the first spelling.
  if (!fresh) it->second += ", " + value;
  return len;
}

// Sets the kind that callers can branch on. A certificate file that cannot be read counts as
// Secure too; a code not listed, such as a malformed address, is Other.
HttpError::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpError::Kind::Secure;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_PROXY:
      return HttpError::Kind::Connection;
    default:
      return HttpError::Kind::Other;
  }
}

// Resolves a Location header against the address it came from.
std::string resolveLocation(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl().url(), curl().url_cleanup);
  if (!u || curl().url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl().url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    throw HttpError(HttpError::Kind::Other, "bad redirect address: " + addressForLog(location));
  char* out = nullptr;
  if (curl().url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK)
    throw HttpError(HttpError::Kind::Other, "bad redirect address: " + addressForLog(location));
  std::string s(out);
  curl().free(out);
  return s;
}

using SteadyClock = std::chrono::steady_clock;

// The request's own value wins, then the process default, then the fallback. The result is above
// zero, which the curl options set from it need.
double waitBoundOf(const HttpRequest& req) {
  if (req.timeoutSeconds > 0) return req.timeoutSeconds;
  double d = NetDefaults::timeoutSeconds();
  return d > 0 ? d : kFallbackWaitSeconds;
}

// With no bound set anywhere this is 10 * 30 = 300 seconds; with a process default of 1 second it
// is 10.
double totalBoundOf(const HttpRequest& req) {
  return req.totalTimeoutSeconds > 0 ? req.totalTimeoutSeconds : kTotalPerWait * waitBoundOf(req);
}

long millis(double seconds) { return std::max(1L, static_cast<long>(std::lround(seconds * 1000))); }

// Sends one request; url, method and form are those of the current hop and may differ from req's.
// An HTTP error status still returns normally. Curl does not copy the error buffer, header list or
// form, so these locals must outlive easy_perform.
HttpReply fetchOnce(const HttpRequest& req, const std::string& url, const std::string& method,
                    const std::optional<std::string>& form, SteadyClock::time_point deadline) {
  std::unique_ptr<CURL, CurlFree> handle(curl().easy_init());
  if (!handle) throw HttpError(HttpError::Kind::Other, "cannot start the HTTP client");
  CURL* c = handle.get();
  Gather g;
  g.limit = req.maxBodyBytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl().easy_setopt(c, CURLOPT_URL, url.c_str());
  curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this, curl may use a signal to time out a name lookup, which does not work in a
  // program with several threads.
  curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl().easy_setopt(c, CURLOPT_WRITEDATA, &g);
  curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl().easy_setopt(c, CURLOPT_HEADERDATA, &g);
  if (req.userAgent) curl().easy_setopt(c, CURLOPT_USERAGENT, req.userAgent->c_str());
  // Read anew for each hop. The certificate directory is cleared too, or the system's certificates
  // there would be accepted besides the file's.
  if (const std::string trusted = trustedCertificates().get(); !trusted.empty()) {
    curl().easy_setopt(c, CURLOPT_CAINFO, trusted.c_str());
    curl().easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  std::unique_ptr<curl_mime, MimeFree> mime;
  // "Expect: 100-continue" would cost a round trip (or a second's wait) per upload.
  std::unique_ptr<curl_slist, SlistFree> headers(curl().slist_append(nullptr, "Expect:"));
  // Once a redirect has turned the POST into a GET neither branch runs, so the multipart body
  // still held in req is not sent again.
  if (method == "POST" && !req.multipart.empty()) {
    mime = buildMime(c, req.multipart);
    curl().easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  } else if (method == "POST") {
    curl().easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& body = form ? *form : std::string();
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes; otherwise the copy
    // would end at the body's first zero byte.
    curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl().easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  // Name lookup, connection and secure handshake within the wait bound; then give
  // up when less than one byte arrives in that time; the whole exchange, redirects
  // included, ends at the deadline.
  double t = waitBoundOf(req);
  double left = std::chrono::duration<double>(deadline - SteadyClock::now()).count();
  if (left <= 0)
    throw HttpError(HttpError::Kind::Connection,
                    "no reply within " + numtext::formatReal(totalBoundOf(req)) + " seconds");
  // With a wait bound of 1 second and 0.6 seconds left, connecting and the whole transfer both get
  // 600 ms; with 8 seconds left they get 1000 and 8000 ms.
  curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, millis(std::min(t, left)));
  curl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Curl takes whole seconds here and 0 would turn the check off, so a wait bound of 0.3 becomes
  // 1.
  curl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::lround(t))));
  curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, millis(left));
  // The entry is chosen by this hop's address, so a redirect from http to https can change the
  // proxy. The hosts under "no_proxy" are matched by curl.
  if (req.proxies) {
    auto proxy = proxyForUrl(*req.proxies, url);
    curl().easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    auto np = req.proxies->find("no_proxy");
    if (np != req.proxies->end()) curl().easy_setopt(c, CURLOPT_NOPROXY, np->second.c_str());
  }
  CURLcode rc = curl().easy_perform(c);
  if (rc != CURLE_OK) {
    // Asked first, because curl reports the stop made by onBody only as a general write error.
    if (g.overflow)
      throw HttpError(HttpError::Kind::Other,
                      "the reply from " + addressForLog(url) + " is larger than " +
                          std::to_string(req.maxBodyBytes) + " bytes");
    std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl().easy_strerror(rc));
    throw HttpError(kindOf(rc), msg);
  }
  HttpReply reply;
  curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(g.body);
  reply.headers = std::move(g.headers);
  reply.finalUrl = url;
  return reply;
}

}  // namespace

// Names that differ only in case are the same key, so a search for "Location" also finds the
// lower-case "location" of an HTTP/2 reply.
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return asciiLower(x) < asciiLower(y); });
}

double NetDefaults::timeoutSeconds() { return defaultTimeout().load(); }
void NetDefaults::setTimeoutSeconds(double seconds) { defaultTimeout().store(seconds); }
void NetDefaults::setTrustedCertificates(const std::string& pemFile) {
  trustedCertificates().set(pemFile);
}

HttpReply httpFetch(const HttpRequest& request) {
  curl();  // loaded and initialised before the first call
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> form = request.form;
  std::string scheme = urlScheme(url);
  if (scheme != "http" && scheme != "https")
    throw HttpError(HttpError::Kind::Other, "not an http or https address: " + addressForLog(url));
  const auto deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(totalBoundOf(request)));
  // hops counts the redirects already followed. With maxRedirects at 30, up to 31 requests are
  // sent and a 31st redirect throws; with 0 the first one does.
  for (int hops = 0;; ++hops) {
    HttpReply reply = fetchOnce(request, url, method, form, deadline);
    bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 ||
                    reply.status == 307 || reply.status == 308;
    auto loc = reply.headers.find("Location");
    if (!redirect || loc == reply.headers.end()) return reply;
    if (hops >= request.maxRedirects)
      throw HttpError(HttpError::Kind::Other, "too many redirects from " + addressForLog(request.url));
    // Resolved before the check, because a relative Location has no scheme of its own and
    // checkRedirect would refuse it.
    std::string next = resolveLocation(url, loc->second);
    checkRedirect(url, next);
    // As browsers do: 301, 302 and 303 turn a POST into a GET without a body.
    if (reply.status != 307 && reply.status != 308 && method == "POST") {
      method = "GET";
      form.reset();
    }
    url = next;
  }
}

// Compares schemes only: staying on the same one passes, and so does going up from http to https.
void checkRedirect(const std::string& from, const std::string& to) {
  std::string nextScheme = urlScheme(to);
  if (nextScheme != "http" && nextScheme != "https")
    throw HttpError(HttpError::Kind::Other,
                    "redirect to an address that is not http or https refused: " + addressForLog(to));
  if (urlScheme(from) == "https" && nextScheme == "http")
    throw HttpError(HttpError::Kind::Secure, "redirect from https to plain http refused: " + addressForLog(to));
}

std::string urlEncodeForm(const std::map<std::string, std::string>& fields) {
  curl();  // loaded and initialised before the first call
  std::string out;
  // Pairs come out sorted by name, as the map holds them. A blank becomes %20: a = "x y" and b =
  // "1&2" give "a=x%20y&b=1%262".
  for (const auto& [name, value] : fields) {
    char* n = curl().easy_escape(nullptr, name.c_str(), static_cast<int>(name.size()));
    char* v = curl().easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
    if (!out.empty()) out += "&";
    out += std::string(n ? n : "") + "=" + (v ? v : "");
    curl().free(n);
    curl().free(v);
  }
  return out;
}

std::string urlScheme(const std::string& url) {
  auto p = url.find("://");
  return p == std::string::npos ? std::string() : asciiLower(url.substr(0, p));
}

std::optional<std::string> hostOfUrl(const std::string& url) {
  std::string scheme = urlScheme(url);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl().url(), curl().url_cleanup);
  if (!u || curl().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl().url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
  std::string h = asciiLower(host);
  curl().free(host);
  if (h.empty()) return std::nullopt;
  return h;
}

// With entries for "http" and "all", an https address gets the one for "all". The result is empty
// when neither its scheme nor "all" is in the map.
std::optional<std::string> proxyForUrl(const ProxyMap& proxies, const std::string& url) {
  auto it = proxies.find(urlScheme(url));
  if (it == proxies.end()) it = proxies.find("all");
  if (it == proxies.end()) return std::nullopt;
  return it->second;
}

}  // namespace vellkit

/*
 * Sends two kinds of web request: a probe that finds out whether a host answers, and a script
 * request whose outcome is a ScriptResult. Both take the user agent from the shared state and the
 * proxy map from getProxyAddresses, then call httpFetch. The probe turns an HttpError into false,
 * while sendScriptRequest turns one from the fetch into status 0 or 502. Once callScriptSSL has
 * published progress, it closes with publishReady, also when an exception passes through.
 */
#include "toolkit/net/WebReqTools.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "toolkit/util/GuiYield.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/util/OSTools.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"
#include "toolkit/net/Proxies.h"
#include "toolkit/app/StatusMessage.h"

namespace vellkit {
namespace {

struct ReqState {
  std::mutex mutex;
  std::optional<std::string> userAgent;
  std::string appname;
  std::vector<std::string> probeHosts = {"www.google.com", "www.wikipedia.org", "www.debian.org",
                                         "software.quillmont.com", "www.quillmont.com"};
};

ReqState& reqState() {
  static ReqState s;
  return s;
}

Replaceable<std::function<void(double)>>& probePause() {
  static Replaceable<std::function<void(double)>> pause;
  return pause;
}

// A diagnostic line of level 0: its items joined by "::".
void log0(std::initializer_list<std::string_view> items) {
  std::string line;
  for (auto item : items) {
    if (!line.empty()) line += "::";
    line += item;
  }
  print(line);
}

void pauseSeconds(double seconds) {
  if (auto pause = probePause().get())
    pause(seconds);
  else
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Splits at LF, CR LF or CR; the line ends are dropped.
std::vector<std::string> splitLines(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(body.substr(start, i - start));
      // CR LF is skipped as one line end; taken singly, its two characters would add an empty
      // line. A body of "a", CR LF, "b", LF gives the two lines a and b.
      i += (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < body.size()) lines.push_back(body.substr(start));
  return lines;
}

ScriptResult sendScriptRequest(const HttpRequest& req) {
  HttpReply reply;
  try {
    reply = httpFetch(req);
  } catch (const HttpError& e) {
    if (e.kind() == HttpError::Kind::Secure) {
      log0({"SSL Verification Failure", addressForLog(req.url), "Canceling HTTP Request"});
      log0({"SSLError", escapeForLog(e.what())});
      return {std::nullopt, 0, std::nullopt};
    }
    // A connection that fails, times out, or breaks off; also an address that cannot
    // be used and too many redirects: no reply came, as with a bad gateway.
    log0({"HTTP Connection Error", addressForLog(req.url), "Canceling HTTP Request"});
    log0({"ConnectionError", escapeForLog(e.what())});
    return {std::string(), 502, HeaderMap{}};
  }
  publishStatus(40, "downloading...");
  log0({"SSL Verification Success", addressForLog(req.url), "Connection Successful"});
  // The body is discarded here, so the caller learns an error page's status but not its text or
  // headers.
  if (reply.status >= 400) return {std::nullopt, reply.status, std::nullopt};
  std::vector<std::string> lines = splitLines(reply.body);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The whole body has already arrived; these figures follow the rejoining of its lines. Index
    // 500 gives 40.5 and index 2000 gives 42.
    if (i % 500 == 0) publishStatus(40 + static_cast<double>(i) / 1000.0, "Downloading...");
    if (i % 50 == 0) guiYield();
    if (i) text += '\n';
    text += lines[i];
  }
  return {std::move(text), reply.status, std::move(reply.headers)};
}

}  // namespace

void SetUserAgent(const std::string& agent) {
  log0({"UserAgent", agent});
  std::lock_guard lock(reqState().mutex);
  reqState().userAgent = agent;
}

std::string UserAgent() {
  std::lock_guard lock(reqState().mutex);
  // An agent set to the empty text counts as set and is returned as it is. The default is built
  // under the lock, so OSFingerPrint must not call UserAgent.
  if (!reqState().userAgent) reqState().userAgent = "Vellkit WEBREQTools " + OSFingerPrint();
  return *reqState().userAgent;
}

void SetAppName(const std::string& appname) {
  std::lock_guard lock(reqState().mutex);
  reqState().appname = appname;
}

std::vector<std::string> defaultProbeHosts() {
  std::lock_guard lock(reqState().mutex);
  return reqState().probeHosts;
}

void setDefaultProbeHosts(std::vector<std::string> hosts) {
  std::lock_guard lock(reqState().mutex);
  reqState().probeHosts = std::move(hosts);
}

void setProbePauseForTest(std::function<void(double)> pause) { probePause().set(std::move(pause)); }

bool CheckPage(const std::string& page, double timeout) {
  ProxyMap proxies;
  try {
    proxies = getProxyAddresses();
  } catch (const HttpError&) {
    return false;  // the proxy script could not be fetched
  }
  printItems({"Got Proxies:", describeProxyMap(proxies)});
  HttpRequest req;
  req.url = page;
  req.userAgent = UserAgent();
  req.proxies = proxies;
  req.timeoutSeconds = timeout;
  try {
    // The reply's status is not looked at, so a 404 or a 500 also proves the connection.
    httpFetch(req);
    return true;
  } catch (const HttpError&) {
    return false;
  }
}

// With five hosts that use up their time-outs, the passes take 5 x (1 + 2 + ... + 10) = 275
// seconds, and the ten pauses bring it to 285. An empty list makes no attempt, pauses ten times
// and returns false.
bool CheckInternetConnection(const std::vector<std::string>& pages) {
  constexpr int kPasses = 10;
  bool published = false;
  for (int n = 1; n <= kPasses; ++n) {
    for (const auto& host : pages) {
      std::string address = "http://" + host;
      if (CheckPage(address, n)) {
        print(fmt::format("Can connect to Internet - {} with timeout {}", addressForLog(address), n));
        // Success at the very first attempt has published nothing, so there is no error message to
        // clear.
        if (published) publishReady();
        return true;
      }
      publishStatus(10.0 * n, fmt::format("Connection error {}/{}", n, kPasses));
      published = true;
      print(fmt::format("Failed connection to {}", addressForLog(address)));
    }
    print(fmt::format("Unable to connect to the Internet {}", n));
    pauseSeconds(1);
  }
  print("Unable to connect to the Internet (giving up)");
  publishReady();
  return false;
}

ScriptResult callScriptSSL(const std::string& server, const std::string& name,
                           const std::optional<std::map<std::string, std::string>>& args,
                           const std::string& submissionType, bool requireSSL, bool /*debug*/,
                           double timeout) {
  if (submissionType != "GET" && submissionType != "POST") throw VellError("Must use a GET or POST method");
  HttpRequest req;
  // The two are joined as they are; a slash between them must come from server or name.
  req.url = server + name;
  if (requireSSL && urlScheme(req.url) != "https")
    throw VellError("A secure (https) address is required: " + addressForLog(req.url));
  req.method = submissionType;
  std::string fields = args ? urlEncodeForm(*args) : std::string();
  if (submissionType == "GET") {
    // With the fields "y=2", an address ending in "a" gets "?y=2" and one ending in "a?x=1" gets
    // "&y=2". Without fields the address stays as it is.
    if (!fields.empty()) req.url += (req.url.find('?') == std::string::npos ? "?" : "&") + fields;
  } else {
    req.form = fields;
  }
  req.userAgent = UserAgent();
  // Unlike in CheckPage, a failure to get the proxies reaches the caller. It comes before the
  // first status is published, so no "Ready" is owed.
  req.proxies = getProxyAddresses();
  req.timeoutSeconds = timeout;

  publishStatus(10, "Server Request");
  ScriptResult result;
  try {
    result = sendScriptRequest(req);
  } catch (...) {
    // An HttpError from the fetch has already become a result; other exceptions pass through here,
    // and without this message the last progress text would not be followed by "Ready".
    publishReady();
    throw;
  }
  publishReady();
  return result;
}

}  // namespace vellkit

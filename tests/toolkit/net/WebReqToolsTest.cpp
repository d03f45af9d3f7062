/*
 * Checks the script requests and the connection probe against small HTTP servers on the loopback
 * interface. The tests call callScriptSSL or CheckInternetConnection, then compare the result, the
 * requests the server saw and the status messages published on the way. Transport failures come
 * back as a result with a status code, while requests that break the rules throw before anything
 * is sent. The fixture gives each test its own proxy isolation and status recorder, so a test with
 * several rounds has to clear the recorded messages between them.
 */
#include "toolkit/net/WebReqTools.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LoopbackHttpServer.h"
#include "support/ProxyIsolation.h"
#include "support/StatusRecorder.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/OSTools.h"

using namespace vellkit;
using testsupport::HttpRequestSeen;
using testsupport::LoopbackHttpServer;

namespace {

// The defaulted comparison is exact for the percentage too. That works because the values used,
// such as 40.5, have an exact binary form.
struct Status {
  double percent;
  std::string text;
  bool operator==(const Status&) const = default;
};

// Reduces the recorded messages to percentage and text, so that a whole sequence can be compared
// in one check.
std::vector<Status> seen(const testsupport::StatusRecorder& r) {
  std::vector<Status> out;
  for (const auto& m : r.messages) out.push_back({m.percent, m.text});
  return out;
}

// Lets a failed comparison print the messages in readable form. Without it the test library would
// show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Status& s) { return os << "[" << s.percent << ", " << s.text << "]"; }

const Status kRequest{10, "Server Request"};
// The lower-case text is published once a reply has arrived, the capitalised "Downloading..." only
// while lines of the body are read. An empty body therefore shows just this one.
const Status kDownloading{40, "downloading..."};
// A function and not a constant, so the text is looked up when a test runs and not during static
// initialisation.
Status ready() { return {0, _("Ready")}; }

class WebRequests : public ::testing::Test {
 protected:
  // Declared before the recorder, so the isolation is in place first and is taken down last.
  testsupport::ProxyIsolation iso;
  testsupport::StatusRecorder statuses;
};

}  // namespace

TEST_F(WebRequests, GetAndPostCarryTheFieldsAndTheUserAgent) {
  LoopbackHttpServer server([](const HttpRequestSeen&) {
    return LoopbackHttpServer::reply(200, "ok\r\nsecond", "X-Reply: yes\r\n");
  });
  ScriptResult get = callScriptSSL(server.url("/cgi"), "/script.py", std::map<std::string, std::string>{{"a", "1"}, {"b", "x y&z"}}, "GET");
  EXPECT_EQ(get.status, 200);
  // Line ends in the body are normalised, so the CR LF sent by the server arrives as a single LF.
  EXPECT_EQ(get.body, "ok\nsecond");
  ASSERT_TRUE(get.headers);
  EXPECT_EQ(get.headers->at("x-reply"), "yes") << "header names ignore case";
  ScriptResult post = callScriptSSL(server.url(""), "/script.py", std::map<std::string, std::string>{{"a", "1"}});
  EXPECT_EQ(post.status, 200);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  // The path of the base address is kept in front of the script's. The space and the ampersand in
  // the value are escaped, as a bare "&" would start a new field, and the map's sorting fixes the
  // order of the fields.
  EXPECT_EQ(reqs[0].target, "/cgi/script.py?a=1&b=x%20y%26z");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/script.py");
  // The call named no method, so this also shows that POST is the default. Its fields travel in
  // the body and the target stays without a query.
  EXPECT_EQ(reqs[1].body, "a=1");
  EXPECT_EQ(reqs[1].headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].headers["user-agent"], "Vellkit WEBREQTools " + OSFingerPrint());
  EXPECT_EQ(seen(statuses),
            (std::vector<Status>{kRequest, kDownloading, {40, "Downloading..."}, ready(), kRequest,
                                 kDownloading, {40, "Downloading..."}, ready()}));

  SetUserAgent("Orvath4Part11 4.2.1349 TestOS");
  callScriptSSL(server.url(""), "/", std::nullopt, "GET");
  EXPECT_EQ(server.requests().back().headers["user-agent"], "Orvath4Part11 4.2.1349 TestOS");
  EXPECT_EQ(server.requests().back().target, "/");
}

TEST_F(WebRequests, RefusedRequestsSendAndPublishNothing) {
  LoopbackHttpServer server([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, "x"); });
  // Written as a try block because the exact message is checked, which EXPECT_THROW cannot do.
  try {
    callScriptSSL(server.url(""), "/s", std::nullopt, "PUT");
    FAIL() << "PUT was accepted";
  } catch (const VellError& e) {
    EXPECT_STREQ(e.what(), "Must use a GET or POST method");
  }
  EXPECT_THROW(callScriptSSL(server.url(""), "/s", std::nullopt, "get"), VellError) << "matched exactly";
  // The server's address is plain http, so demanding a secure connection is refused up front. The
  // empty request and status lists below show that these checks come before any connection or
  // message.
  EXPECT_THROW(callScriptSSL(server.url(""), "/s", std::nullopt, "GET", /*requireSSL=*/true), VellError);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(statuses.messages.empty());
}

// Three outcomes have to stay distinguishable. An error status from the server keeps its code but
// has no body or headers, an empty success has an empty body, and a broken exchange becomes 502
// with an empty body and headers present. In the 502 cases no reply was understood, so the
// downloading message is missing.
TEST_F(WebRequests, FailuresBecomeResults) {
  struct Case {
    const char* name;
    LoopbackHttpServer::Handler handler;
    long status;
    bool hasBody;
    std::vector<Status> statuses;
  };
  std::vector<Case> cases = {
      {"404", [](const HttpRequestSeen&) { return LoopbackHttpServer::reply(404, "not here"); }, 404, false,
       {kRequest, kDownloading, ready()}},
      {"empty 200", [](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, ""); }, 200, true,
       {kRequest, kDownloading, ready()}},
      {"malformed reply", [](const HttpRequestSeen&) { return testsupport::ServerAction{testsupport::ServerAction::Reply, "garbage\r\n\r\n"}; },
       502, true, {kRequest, ready()}},
      {"closed without reply", [](const HttpRequestSeen&) { return LoopbackHttpServer::close(); }, 502, true,
       {kRequest, ready()}},
  };
  for (auto& c : cases) {
    // The recorder lives as long as the test, so without this each case would also see the
    // messages of the ones before it.
    statuses.messages.clear();
    LoopbackHttpServer server(c.handler);
    ScriptResult r = callScriptSSL(server.url(""), "/s", std::nullopt, "GET", false, false, 5);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body.has_value(), c.hasBody) << c.name;
    EXPECT_EQ(r.headers.has_value(), c.hasBody) << c.name;
    if (r.body) {
      EXPECT_EQ(*r.body, "") << c.name;
    }
    EXPECT_EQ(seen(statuses), c.statuses) << c.name;
  }
  statuses.messages.clear();
  // Nothing listens on this port, so the connection itself fails. The result has the same shape as
  // for a reply that broke off.
  ScriptResult refused = callScriptSSL("http://127.0.0.1:" + std::to_string(testsupport::refusedPort()), "/s");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, "");
  EXPECT_TRUE(refused.headers && refused.headers->empty());
  EXPECT_EQ(seen(statuses), (std::vector<Status>{kRequest, ready()}));
}

TEST_F(WebRequests, ASlowReplyTimesOut) {
  for (const auto& c : testsupport::unfinishedReplies()) {
    LoopbackHttpServer server([&](const HttpRequestSeen&) { return c.action; });
    std::int64_t start = clockMonotonicMs();
    // A time-out is reported as 502 and not thrown. The bounds below show that the given limit was
    // waited for and then kept.
    ScriptResult r = callScriptSSL(server.url(""), "/slow", std::nullopt, "GET", false, false, c.waitSeconds);
    std::int64_t took = clockMonotonicMs() - start;
    EXPECT_EQ(r.status, 502) << c.name;
    EXPECT_GE(took, c.atLeastMs) << c.name;
    EXPECT_LE(took, c.atMostMs) << c.name;
  }
}

TEST_F(WebRequests, AFailedSecureConnectionSendsNothingInPlainText) {
  // The server speaks plain HTTP: the TLS handshake fails and nothing may be retried over http.
  LoopbackHttpServer server([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, "plain"); });
  ScriptResult r = callScriptSSL("https://" + server.hostPort(), "/s", std::nullopt, "GET", true, false, 5);
  // A failed secure connection gives status 0 without body or headers. Callers can thus tell it
  // from the 502 of other failures, which comes with an empty body.
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.body);
  EXPECT_FALSE(r.headers);
  EXPECT_EQ(seen(statuses), (std::vector<Status>{kRequest, ready()}));
  EXPECT_TRUE(server.requests().empty()) << "a request went out in plain text";
}

TEST_F(WebRequests, RedirectsStayOnHttpAndHttps) {
  LoopbackHttpServer target([](const HttpRequestSeen& r) { return LoopbackHttpServer::reply(200, "landed " + r.target); });
  std::string location;
  // The handler captures the location by reference, so the same server can send each later call to
  // a different target.
  LoopbackHttpServer redirector([&](const HttpRequestSeen&) {
    return LoopbackHttpServer::reply(302, "", "Location: " + location + "\r\n");
  });
  // Must be set before the call, since the handler reads it while answering.
  location = target.url("/there");
  ScriptResult ok = callScriptSSL(redirector.url(""), "/here", std::map<std::string, std::string>{{"a", "1"}});
  EXPECT_EQ(ok.body, "landed /there");
  EXPECT_EQ(target.requests().at(0).method, "GET") << "a 302 turns the POST into a GET";

  for (const char* bad : {"file:///etc/passwd", "ftp://127.0.0.1/x"}) {
    location = bad;
    ScriptResult r = callScriptSSL(redirector.url(""), "/here", std::nullopt, "GET", false, false, 5);
    // A forbidden target ends as an ordinary 502 result. The caller gets no exception, and no
    // content from the other scheme.
    EXPECT_EQ(r.status, 502) << bad;
  }
  location = "/here";  // a loop
  // The server redirects to the very path that was asked for, so following has to stop at some
  // limit instead of running on.
  EXPECT_EQ(callScriptSSL(redirector.url(""), "/here", std::nullopt, "GET", false, false, 5).status, 502);
}

TEST(HttpRedirects, NeverToOtherSchemesNorDownToPlainHttp) {
  struct Case {
    const char* from;
    const char* to;
    std::optional<HttpError::Kind> refused;
  };
  // Schemes are compared without regard to case, as "HTTPS" to "Http" is still a step down. Going
  // from https to http is refused as Secure, and any scheme other than these two as Other.
  const Case cases[] = {
      {"http://a/", "https://b/", std::nullopt},
      {"http://a/", "http://b/", std::nullopt},
      {"https://a/", "HTTPS://b/", std::nullopt},
      {"https://a/", "http://b/", HttpError::Kind::Secure},
      {"HTTPS://a/", "Http://b/", HttpError::Kind::Secure},
      {"http://a/", "file:///etc/passwd", HttpError::Kind::Other},
      {"https://a/", "javascript:alert(1)", HttpError::Kind::Other},
  };
  for (const auto& c : cases) {
    try {
      checkRedirect(c.from, c.to);
      EXPECT_FALSE(c.refused) << c.from << " -> " << c.to;
    } catch (const HttpError& e) {
      // Asserted and not just expected, because the next line reads the optional, which is not
      // allowed when it is empty.
      ASSERT_TRUE(c.refused) << c.from << " -> " << c.to;
      EXPECT_EQ(e.kind(), *c.refused) << c.to;
    }
  }
}

TEST_F(WebRequests, LongRepliesReportProgressAndYield) {
  std::string body;
  // The 1200 lines are enough for both counters: 24 yields works out at one for 50 lines, and the
  // progress moves twice by half a percent, from 40 to 41.
  for (int i = 0; i < 1200; ++i) body += "line " + std::to_string(i) + "\r\n";
  LoopbackHttpServer server([&](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, body); });
  int yields = 0;
  setGuiYield([&] { ++yields; });
  ScriptResult r = callScriptSSL(server.url(""), "/long", std::nullopt, "GET");
  // The callback refers to the local counter, so it has to be removed before the counter goes out
  // of scope.
  setGuiYield({});
  EXPECT_EQ(yields, 24);
  EXPECT_EQ(seen(statuses), (std::vector<Status>{kRequest, kDownloading, {40, "Downloading..."},
                                                 {40.5, "Downloading..."}, {41, "Downloading..."}, ready()}));
  ASSERT_TRUE(r.body);
  EXPECT_EQ(r.body->substr(0, 14), "line 0\nline 1\n");
  EXPECT_EQ(r.body->substr(r.body->size() - 10), "\nline 1199");
  // Bare CR and LF end lines as well; an empty line stays.
  LoopbackHttpServer mixed([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, "a\rb\n\nc\r\n"); });
  EXPECT_EQ(callScriptSSL(mixed.url(""), "/", std::nullopt, "GET").body, "a\nb\n\nc");
}

TEST_F(WebRequests, ProbeTakesTheFirstHostThatAnswers) {
  int pauses = 0;
  // Replaces the real pause between rounds, so ten rounds take no waiting time. Each pause is
  // still checked to be one second long.
  setProbePauseForTest([&](double s) {
    EXPECT_EQ(s, 1);
    ++pauses;
  });
  std::string refused = "127.0.0.1:" + std::to_string(testsupport::refusedPort());

  // Any reply counts, even a server error.
  LoopbackHttpServer answering([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(500, "down"); });
  // Success at the first host ends the probe at once, with no message and no pause.
  EXPECT_TRUE(CheckInternetConnection({answering.hostPort(), refused}));
  EXPECT_TRUE(statuses.messages.empty());
  EXPECT_EQ(pauses, 0);

  // The second host answers only from its third connection on.
  int calls = 0;
  // The first two connections are closed without a reply. In rounds one and two both hosts fail,
  // giving two messages and one pause each; in round three the refused host fails once more and
  // this one answers, hence five errors, "Ready" and two pauses.
  LoopbackHttpServer late([&](const HttpRequestSeen&) {
    return ++calls < 3 ? LoopbackHttpServer::close() : LoopbackHttpServer::reply(200, "hi");
  });
  EXPECT_TRUE(CheckInternetConnection({refused, late.hostPort()}));
  EXPECT_EQ(seen(statuses), (std::vector<Status>{{10, "Connection error 1/10"}, {10, "Connection error 1/10"},
                                                 {20, "Connection error 2/10"}, {20, "Connection error 2/10"},
                                                 {30, "Connection error 3/10"}, ready()}));
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(late.requests().at(0).headers["user-agent"], UserAgent());

  statuses.messages.clear();
  pauses = 0;
  EXPECT_FALSE(CheckInternetConnection({refused}));
  // Ten rounds with a single host give ten errors, and "Ready" makes eleven. The percentage is ten
  // times the round, and the pause also follows the last round.
  ASSERT_EQ(statuses.messages.size(), 11u);
  EXPECT_EQ(seen(statuses)[9], (Status{100, "Connection error 10/10"}));
  EXPECT_EQ(seen(statuses)[10], ready());
  EXPECT_EQ(pauses, 10);

  statuses.messages.clear();
  pauses = 0;
  // With no hosts there is nothing to fail, so no error is published, but the ten rounds and their
  // pauses still take place.
  EXPECT_FALSE(CheckInternetConnection({}));
  EXPECT_EQ(seen(statuses), (std::vector<Status>{ready()}));
  EXPECT_EQ(pauses, 10);
  // Restores the real pause. The replacement refers to the local counter and must not outlive this
  // test.
  setProbePauseForTest({});
}

TEST_F(WebRequests, AProxyScriptThatCannotBeFetchedFailsTheAttempt) {
  iso.schemas = {"org.gnome.system.proxy"};
  iso.gsettings = {{"org.gnome.system.proxy mode", "'auto'"},
                   {"org.gnome.system.proxy autoconfig-url",
                    "'http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/wpad.dat'"}};
  LoopbackHttpServer server([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, "x"); });
  // The page's server is up and would answer, yet the check fails. When the proxy script cannot be
  // had, the request is not sent directly instead, which the empty request list confirms.
  EXPECT_FALSE(CheckPage(server.url("/"), 1));
  EXPECT_TRUE(server.requests().empty());
}

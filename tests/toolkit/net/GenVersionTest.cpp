/*
 * Checks how version replies are parsed, which download addresses may be offered, and what the
 * lookups answer when a loopback server replies well, badly or not at all. A lookup combines these
 * steps: it fetches a file over HTTPS, splits the reply into version and address, and puts a fixed
 * page in place of an address that may not be offered. A failed fetch or parse gives version zero
 * instead of an exception. The host list, finder addresses, certificate and timeout are shared
 * settings, so they must be set before a lookup and not left changed for later tests.
 */
#include "toolkit/net/GenVersion.h"

#include <gtest/gtest.h>

#include "support/LoopbackHttpServer.h"
#include "support/PrintCapture.h"
#include "support/ProxyIsolation.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Errors.h"
#include "toolkit/net/HttpClient.h"

using namespace vellkit;
using testsupport::HttpRequestSeen;
using testsupport::LoopbackHttpServer;

TEST(VersionReply, ParsesStrictly) {
  struct Case {
    const char* body;
    std::optional<VersionList> version;  // nothing: refused
    const char* address;                 // "" when the reply did not split
  };
  // Blanks around the reply are trimmed, then single spaces must divide it into exactly two
  // fields. Two spaces in a row make an empty third field, and a tab does not divide at all. The
  // address is handed over once the split succeeds, before the version is read, so "4.x.1 U"
  // throws but still leaves "U". A number too large for its type is refused like a letter.
  const Case cases[] = {
      {"4.2.1349 https://x/dl\n", VersionList{4, 2, 1349}, "https://x/dl"},
      {"2.10 U", VersionList{2, 10}, "U"},
      {"  \t4.2.1349 U \r\n", VersionList{4, 2, 1349}, "U"},
      {"+4.2 U", VersionList{4, 2}, "U"},
      {"4. 4 U", std::nullopt, ""},  // the blank inside makes three fields
      {"4.2  U", std::nullopt, ""},
      {"4.2.1349", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"4.x.1 U", std::nullopt, "U"},
      {"4x.2 U", std::nullopt, "U"},
      {"4..2 U", std::nullopt, "U"},
      {"4.2\tU", std::nullopt, ""},
      {"99999999999.1 U", std::nullopt, "U"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so an empty address after a throw shows that this reply
    // supplied none.
    std::string address;
    if (c.version) {
      EXPECT_EQ(parseVersionReply(c.body, address), *c.version) << c.body;
    } else {
      EXPECT_THROW(parseVersionReply(c.body, address), FormatError) << c.body;
    }
    EXPECT_EQ(address, c.address) << c.body;
  }
  std::string address;
  // The number form is looser about blanks: tabs, newlines and runs of them all divide the fields.
  // There must still be exactly two, and the first must be a whole number.
  EXPECT_EQ(parseNumberReply("12\tU\n", address), 12);
  EXPECT_EQ(address, "U");
  EXPECT_EQ(parseNumberReply(" 7 \n\n U2 ", address), 7);
  address.clear();
  EXPECT_THROW(parseNumberReply("1.2 U", address), FormatError);
  EXPECT_EQ(address, "U");
  // The string still holds "U" from the reply before, which would hide whether this call left it
  // alone.
  address.clear();
  EXPECT_THROW(parseNumberReply("12 U extra", address), FormatError);
  EXPECT_EQ(address, "");
}

TEST(VersionReply, OnlyHttpsAddressesOfTheDownloadHostsAreOffered) {
  struct Case {
    const char* address;
    bool offered;
  };
  const Case cases[] = {
      {"https://www.quillmont.com/download/x.exe", true},
      {"HTTPS://Software.Quillmont.com/x", true},
      {"https://www.quillmont.com:8443/x?v=1#a", true},
      {"http://www.quillmont.com/x", false},
      {"https://downloads.example/x", false},
      {"https://www.quillmont.com.example/x", false},
      {"https://evil.quillmont.com/x", false},
      {"https://www.quillmont.com@evil.example/x", false},
      {"https://evil.example\\@www.quillmont.com/x", false},
      {"https://www.quillmont.com/x y", false},
      {"https://www.quillmont.com/x\n", false},
      {"ftp://www.quillmont.com/x", false},
      {"https://", false},
      {"javascript:x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOfferableDownloadAddress(c.address), c.offered) << c.address;

  // The host list is shared by the whole process, so it is kept here and put back at the end of
  // the test.
  const auto kept = downloadHosts();
  EXPECT_EQ(kept, (std::vector<std::string>{"software.quillmont.com", "www.quillmont.com"}));
  // Entries are divided at commas, blanks around them are dropped, and so is the empty entry after
  // the last comma. The spelling is kept as given, because letter case is ignored only when an
  // address is compared.
  setDownloadHosts(parseDownloadHosts(" mirror.example,\tOther.Example  ,"));
  EXPECT_EQ(downloadHosts(), (std::vector<std::string>{"mirror.example", "Other.Example"}));
  EXPECT_TRUE(isOfferableDownloadAddress("https://other.example/x"));
  EXPECT_FALSE(isOfferableDownloadAddress("https://www.quillmont.com/x"));
  setDownloadHosts(parseDownloadHosts(""));
  EXPECT_FALSE(isOfferableDownloadAddress("https://mirror.example/x")) << "an empty list offers nothing";
  setDownloadHosts(kept);
}

// The version finder over https, against a loopback server whose certificate the
// test trusts.
class VersionFinder : public ::testing::Test {
 protected:
  void SetUp() override { initVersionFinder(); }
  // The finder addresses are not reset here, so a test must call pointAt before its first lookup.
  void TearDown() override {
    NetDefaults::setTimeoutSeconds(0);
    NetDefaults::setTrustedCertificates("");
  }
  // Trusts the server's certificate as well. The overload taking a string changes only the
  // addresses and leaves the trust as it was.
  void pointAt(const LoopbackHttpServer& server) {
    NetDefaults::setTrustedCertificates(server.certificatePath());
    pointAt(server.url());
  }
  // The first address is where the version files are asked for. The second is the fallback page
  // for utility lookups, the third the one for both kinds of firmware lookup.
  void pointAt(const std::string& address) {
    setVersionFinderAddresses({address, "https://www.quillmont.com/support/", "https://www.quillmont.com/download"});
  }
  static constexpr auto kTls = LoopbackHttpServer::Tls::On;
  testsupport::ProxyIsolation iso;
};

TEST_F(VersionFinder, AsksForTheRightFiles) {
  LoopbackHttpServer server(
      [](const HttpRequestSeen& r) {
        if (r.target == "/versionfinder/Rv30-Firmware.html")
          return LoopbackHttpServer::reply(200, "12\thttps://software.quillmont.com/rv\n");
        // The requested path is put into the address of the reply, so the address a lookup returns
        // shows which file it asked for.
        return LoopbackHttpServer::reply(200, "4.2.1349 https://software.quillmont.com" + r.target + "\n");
      },
      kTls);
  pointAt(server);
  const std::string d = "https://software.quillmont.com/versionfinder/";
  VersionAnswer u = getLatestUtilityVersion("Orvath4Part11");
  EXPECT_EQ(u.version, (VersionList{4, 2, 1349}));
  EXPECT_EQ(u.address, d + "Orvath4Part11Utility.txt");
  EXPECT_EQ(getLatestFirmwareVersion("KSR").address, d + "KSRFirmware.txt");
  // A file name given as second argument is used as it stands, in place of the one built from the
  // first, which may then be empty.
  EXPECT_EQ(getLatestFirmwareVersion("KSR", "CalvaneMark7.txt").address, d + "CalvaneMark7.txt");
  EXPECT_EQ(getLatestFirmwareVersion("", "CalvaneMark7.txt").address, d + "CalvaneMark7.txt");
  NumberAnswer echo = getLatestFirmwareVersionEcho();
  EXPECT_EQ(echo.number, 12);
  EXPECT_EQ(echo.address, "https://software.quillmont.com/rv");
  // One request for each of the five lookups: nothing is asked twice or fetched in advance.
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(VersionFinder, AForeignDownloadAddressGivesWayToTheMakersPage) {
  // All three replies parse, so only the address is at fault: a host not listed, plain http on a
  // listed host, and a listed host standing as user info before another.
  LoopbackHttpServer server(
      [](const HttpRequestSeen& r) {
        if (r.target == "/versionfinder/Rv30-Firmware.html") return LoopbackHttpServer::reply(200, "12 https://x.example/rv");
        if (r.target == "/versionfinder/KSRFirmware.txt")
          return LoopbackHttpServer::reply(200, "1.5.3 http://www.quillmont.com/ksr.hex");
        return LoopbackHttpServer::reply(200, "9.0.1 https://www.quillmont.com@x.example/setup.exe");
      },
      kTls);
  pointAt(server);
  // Must exist before the lookups, as it is to catch what they print.
  testsupport::PrintCapture printed;
  VersionAnswer u = getLatestUtilityVersion("Orvath4Part11");
  EXPECT_EQ(u.version, (VersionList{9, 0, 1})) << "the version is still told";
  EXPECT_EQ(u.address, "https://www.quillmont.com/support/");
  VersionAnswer f = getLatestFirmwareVersion("KSR");
  EXPECT_EQ(f.version, (VersionList{1, 5, 3}));
  EXPECT_EQ(f.address, "https://www.quillmont.com/download");
  NumberAnswer echo = getLatestFirmwareVersionEcho();
  EXPECT_EQ(echo.number, 12);
  EXPECT_EQ(echo.address, "https://www.quillmont.com/download");
  EXPECT_TRUE(printed.saw("Download address not offered:"));
  EXPECT_FALSE(printed.saw("https://www.quillmont.com@x.example/setup.exe")) << "user info stays out of the log";
}

TEST_F(VersionFinder, FailuresGiveTheFallback) {
  // The text has four fields and does not split, so no address is taken from it and the fallback
  // page stays.
  LoopbackHttpServer notFound(
      [](const HttpRequestSeen&) {
        return LoopbackHttpServer::reply(404, "No such file here");  // parsed like any reply
      },
      kTls);
  pointAt(notFound);
  VersionAnswer u = getLatestUtilityVersion("KSRDownloader");
  EXPECT_EQ(u.version, (VersionList{0, 0, 0}));
  EXPECT_EQ(u.address, "https://www.quillmont.com/support/");
  // This text splits into "Page" and "Gone". The first is no version, which gives 0.0.0, but the
  // address has been taken by then.
  LoopbackHttpServer page([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(404, "Page Gone"); }, kTls);
  pointAt(page);
  VersionAnswer f = getLatestFirmwareVersion("KSR");
  EXPECT_EQ(f.version, (VersionList{0, 0, 0}));
  EXPECT_EQ(f.address, "Gone") << "the reply's own address once it split";

  // Nothing accepts connections on this port, so the lookup fails before any reply exists to be
  // parsed.
  pointAt("https://127.0.0.1:" + std::to_string(testsupport::refusedPort()));
  NumberAnswer echo = getLatestFirmwareVersionEcho("Nodestand");
  EXPECT_EQ(echo.number, 0);
  EXPECT_EQ(echo.address, "https://www.quillmont.com/download");
}

TEST_F(VersionFinder, APlainHttpAddressIsNeverAsked) {
  LoopbackHttpServer plain([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, "9.9.9 https://www.quillmont.com/x"); });
  // The first two addresses reach the same running server, once with the scheme in capitals. The
  // empty request list at the end therefore shows that both were refused before connecting.
  for (std::string address : {plain.url(), "HTTP://127.0.0.1:" + std::to_string(plain.port()), std::string("ftp://h")}) {
    pointAt(address);
    testsupport::PrintCapture printed;
    VersionAnswer u = getLatestUtilityVersion("Orvath4Part11");
    EXPECT_EQ(u.version, (VersionList{0, 0, 0})) << address;
    EXPECT_EQ(u.address, "https://www.quillmont.com/support/");
    EXPECT_TRUE(printed.saw("Could not find latest utility version:")) << address;
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(VersionFinder, AServerThatNeverFinishesGivesUpWithinTheBound) {
  for (const auto& c : testsupport::unfinishedReplies()) {
    // Set before the lookup, since each kind of unfinished reply brings its own wait and its own
    // time bounds.
    NetDefaults::setTimeoutSeconds(c.waitSeconds);
    LoopbackHttpServer server([&](const HttpRequestSeen&) { return c.action; }, kTls);
    pointAt(server);
    // A monotonic clock keeps a change of the system time from distorting the measured wait.
    std::int64_t start = clockMonotonicMs();
    VersionAnswer u = getLatestUtilityVersion("Orvath4Part11");
    std::int64_t took = clockMonotonicMs() - start;
    EXPECT_EQ(u.version, (VersionList{0, 0, 0})) << c.name;
    EXPECT_EQ(u.address, "https://www.quillmont.com/support/") << c.name;
    // The lower bound shows that the lookup really waited and did not fail at once for some other
    // reason, which would give the same fallback answer.
    EXPECT_GE(took, c.atLeastMs) << c.name;
    EXPECT_LE(took, c.atMostMs) << c.name;
  }
}

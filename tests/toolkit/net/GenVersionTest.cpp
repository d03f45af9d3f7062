#include "toolkit/net/GenVersion.h"

#include <gtest/gtest.h>

#include "support/LoopbackHttpServer.h"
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
    std::string address;
    if (c.version) {
      EXPECT_EQ(parseVersionReply(c.body, address), *c.version) << c.body;
    } else {
      EXPECT_THROW(parseVersionReply(c.body, address), FormatError) << c.body;
    }
    EXPECT_EQ(address, c.address) << c.body;
  }
  std::string address;
  EXPECT_EQ(parseNumberReply("12\tU\n", address), 12);
  EXPECT_EQ(address, "U");
  EXPECT_EQ(parseNumberReply(" 7 \n\n U2 ", address), 7);
  address.clear();
  EXPECT_THROW(parseNumberReply("1.2 U", address), FormatError);
  EXPECT_EQ(address, "U");
  address.clear();
  EXPECT_THROW(parseNumberReply("12 U extra", address), FormatError);
  EXPECT_EQ(address, "");
}

TEST(VersionReply, OnlyHttpsAddressesAreOffered) {
  EXPECT_TRUE(isOfferableDownloadAddress("https://www.quillmont.com/download/x.exe"));
  EXPECT_TRUE(isOfferableDownloadAddress("HTTPS://host/x"));
  for (const char* bad : {"http://www.quillmont.com/x", "ftp://h/x", "https://", "javascript:x", "",
                          "https://h/x y"})
    EXPECT_FALSE(isOfferableDownloadAddress(bad)) << bad;
}

class VersionFinder : public ::testing::Test {
 protected:
  void SetUp() override { initVersionFinder(); }
  void TearDown() override { NetDefaults::setTimeoutSeconds(0); }
  void pointAt(const std::string& server) {
    setVersionFinderAddresses({server, "https://maker/support/", "https://maker/download"});
  }
  testsupport::ProxyIsolation iso;
};

TEST_F(VersionFinder, AsksForTheRightFiles) {
  LoopbackHttpServer server([](const HttpRequestSeen& r) {
    if (r.target == "/versionfinder/Rv30-Firmware.html") return LoopbackHttpServer::reply(200, "12\thttps://d/rv\n");
    return LoopbackHttpServer::reply(200, "4.2.1349 https://d" + r.target + "\n");
  });
  pointAt(server.url());
  VersionAnswer u = getLatestUtilityVersion("Orvath4Part11");
  EXPECT_EQ(u.version, (VersionList{4, 2, 1349}));
  EXPECT_EQ(u.address, "https://d/versionfinder/Orvath4Part11Utility.txt");
  EXPECT_EQ(getLatestFirmwareVersion("KSR").address, "https://d/versionfinder/KSRFirmware.txt");
  EXPECT_EQ(getLatestFirmwareVersion("KSR", "CalvaneMark7.txt").address, "https://d/versionfinder/CalvaneMark7.txt");
  EXPECT_EQ(getLatestFirmwareVersion("", "CalvaneMark7.txt").address, "https://d/versionfinder/CalvaneMark7.txt");
  NumberAnswer echo = getLatestFirmwareVersionEcho();
  EXPECT_EQ(echo.number, 12);
  EXPECT_EQ(echo.address, "https://d/rv");
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(VersionFinder, FailuresGiveTheFallback) {
  LoopbackHttpServer notFound([](const HttpRequestSeen&) {
    return LoopbackHttpServer::reply(404, "No such file here");  // parsed like any reply
  });
  pointAt(notFound.url());
  VersionAnswer u = getLatestUtilityVersion("KSRDownloader");
  EXPECT_EQ(u.version, (VersionList{0, 0, 0}));
  EXPECT_EQ(u.address, "https://maker/support/");
  LoopbackHttpServer page([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(404, "Page Gone"); });
  pointAt(page.url());
  VersionAnswer f = getLatestFirmwareVersion("KSR");
  EXPECT_EQ(f.version, (VersionList{0, 0, 0}));
  EXPECT_EQ(f.address, "Gone") << "the reply's own address once it split";

  pointAt("http://127.0.0.1:" + std::to_string(testsupport::refusedPort()));
  NumberAnswer echo = getLatestFirmwareVersionEcho("Nodestand");
  EXPECT_EQ(echo.number, 0);
  EXPECT_EQ(echo.address, "https://maker/download");
}

TEST_F(VersionFinder, ASilentServerGivesUpAfterTheDefaultTimeOut) {
  LoopbackHttpServer server([](const HttpRequestSeen&) { return LoopbackHttpServer::hang(); });
  pointAt(server.url());
  std::int64_t start = clockMonotonicMs();
  VersionAnswer u = getLatestUtilityVersion("Orvath4Part11");
  std::int64_t took = clockMonotonicMs() - start;
  EXPECT_EQ(u.version, (VersionList{0, 0, 0}));
  EXPECT_EQ(u.address, "https://maker/support/");
  EXPECT_GE(took, 800);
  EXPECT_LE(took, 2500);
}

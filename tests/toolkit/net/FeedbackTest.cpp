// Feedback to the maker: the file checks, the parts of the form, and the POST over
// HTTPS to a loopback server whose certificate the test trusts for this run.
#include "toolkit/net/Feedback.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LoopbackHttpServer.h"
#include "support/MultipartBody.h"
#include "support/ProxyIsolation.h"
#include "support/TestEnv.h"

using namespace vellkit;
using testsupport::HttpRequestSeen;
using testsupport::LoopbackHttpServer;

namespace {

// The temporary stream closes at the end of its statement, so the file is complete when the path
// is returned. Returning the path lets a case table create its files in place.
std::string writeFile(const std::string& path, std::size_t size, char fill = 'x') {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
  return path;
}

// Keeps order and repeats, so comparing the result also checks the sequence of parts and shows a
// name used twice.
std::vector<std::string> partNames(const std::vector<MultipartPart>& parts) {
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.name);
  return names;
}

// These stand in the order in which feedbackParts returns them. The tests rely on it: parts from
// index kFieldNames.size() on are taken to be files, and index 0 to be EmailTo.
const std::vector<std::string> kFieldNames = {
    "EmailTo",   "Name",        "Email",            "EmailSubject",       "Company_Name", "Telephone",
    "Respond_Via", "Software_Version", "Installation_Path", "Computer_Information", "Feedback"};

std::vector<std::string> withFields(std::vector<std::string> extra) {
  std::vector<std::string> all = kFieldNames;
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

}  // namespace

TEST(Feedback, AttachedFileChecks) {
  std::string dir = testsupport::makeTestFolder("feedback-checks");
  std::string fifo = dir + "/pipe";
  // A FIFO exists but is neither a regular file nor a directory. Opening one for reading normally
  // blocks until a writer comes, so the check has to decide from the file's type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    AttachmentCheck expected;
  };
  // The limit is exclusive: one byte below it passes and exactly kFeedbackFileLimit is too large.
  // An empty path means no attachment and passes, as does an empty file.
  const Case cases[] = {
      {"", AttachmentCheck::Ok},
      {dir + "/absent.txt", AttachmentCheck::Missing},
      {dir, AttachmentCheck::Directory},
      {fifo, AttachmentCheck::NotAFile},
      {writeFile(dir + "/empty", 0), AttachmentCheck::Ok},
      {writeFile(dir + "/just-under", kFeedbackFileLimit - 1), AttachmentCheck::Ok},
      {writeFile(dir + "/at-limit", kFeedbackFileLimit), AttachmentCheck::TooLarge},
  };
  for (const Case& c : cases) EXPECT_EQ(checkFeedbackFile(c.path), c.expected) << c.path;
}

TEST(Feedback, PartsAreNamedApartFromTheFieldsAndEachOther) {
  std::string dir = testsupport::makeTestFolder("feedback-parts");
  std::filesystem::create_directories(dir + "/logs");
  struct Case {
    std::string file;               // base name of the attached file, "" for none
    std::vector<std::string> logs;  // base names of the log files (in dir/logs)
    std::vector<std::string> expected;
  };
  // A file keeps its bare name unless that name is already taken. An attachment called Feedback
  // meets the field of that name and gets the UserFile_ prefix. When attachment and log are both
  // data.csv, the attachment keeps the name and the log becomes LogFile_data.csv.
  const Case cases[] = {
      {"", {}, withFields({})},
      {"notes.txt", {"run.log"}, withFields({"notes.txt", "run.log"})},
      {"Feedback", {}, withFields({"UserFile_Feedback"})},
      {"data.csv", {"data.csv"}, withFields({"data.csv", "LogFile_data.csv"})},
      {"", {"Name", "missing.log"}, withFields({"LogFile_Name"})},  // an unreadable log is skipped
  };
  for (const Case& c : cases) {
    FeedbackValues v;
    if (!c.file.empty()) v.filePath = writeFile(dir + "/" + c.file, 3, 'f');
    std::vector<std::string> logs;
    for (const auto& l : c.logs) {
      std::string path = dir + "/logs/" + l;
      // The path is still handed to feedbackParts, so the skipping is done there and not by this
      // loop.
      if (l != "missing.log") writeFile(path, 2, 'l');
      logs.push_back(path);
    }
    auto parts = feedbackParts(v, "Orvath4 Part11 v4.2.0", logs);
    EXPECT_EQ(partNames(parts), c.expected) << c.file;
    for (std::size_t i = kFieldNames.size(); i < parts.size(); ++i) {
      ASSERT_TRUE(parts[i].fileName.has_value());
      // The attachment comes first after the fields and holds three f's, and the logs follow with
      // two l's each. Without an attachment, the first part after the fields is already a log.
      EXPECT_EQ(parts[i].data, i == kFieldNames.size() && !c.file.empty() ? "fff" : "ll");
    }
  }
}

TEST(Feedback, FieldValuesAndTheDefaultDestination) {
  FeedbackValues v;
  v.name = "Ada";
  v.company = "Lab & Co";
  v.email = "ada@example.org";
  v.telephone = "+1 555";
  v.feedbackType = "Bug Report";
  v.responseType = "Email";
  v.feedback = "line one\nline two";
  auto parts = feedbackParts(v, "Orvath4 Part11 v4.2.0", {});
  // Looking up an absent name in the map gives an empty string, so a missing part shows as a wrong
  // value in the checks below.
  std::map<std::string, std::string> byName;
  for (const auto& p : parts) byName[p.name] = p.data;
  EXPECT_EQ(byName["EmailTo"], feedbackAddresses().supportAddress);  // empty destination
  EXPECT_EQ(byName["Name"], "Ada");
  EXPECT_EQ(byName["EmailSubject"], "Bug Report");
  EXPECT_EQ(byName["Company_Name"], "Lab & Co");
  EXPECT_EQ(byName["Respond_Via"], "Email");
  EXPECT_EQ(byName["Software_Version"], "Orvath4 Part11 v4.2.0");
  EXPECT_EQ(byName["Installation_Path"], "Default(Only Option)");
  EXPECT_EQ(byName["Computer_Information"], feedbackOperatingSystemText());
  EXPECT_EQ(byName["Feedback"], "line one\nline two");
  v.emailTo = "rep@example.org";
  // A destination that is set replaces the support address used above.
  EXPECT_EQ(feedbackParts(v, "", {}).at(0).data, "rep@example.org");
}

// The trusted certificate and the server address are settings that outlast a test, so each test
// sets them before posting and TearDown clears them.
class FeedbackPost : public ::testing::Test {
 protected:
  // The certificate has to be trusted before the post, or the TLS handshake with the loopback
  // server fails. Only the server address is changed, and the other addresses keep their defaults.
  void useServer(const LoopbackHttpServer& server) {
    NetDefaults::setTrustedCertificates(server.certificatePath());
    FeedbackAddresses a;
    a.server = server.url();
    setFeedbackAddresses(a);
  }
  void TearDown() override {
    NetDefaults::setTrustedCertificates("");
    setFeedbackAddresses({});
  }
  testsupport::ProxyIsolation iso;
};

TEST_F(FeedbackPost, TheServerReceivesEveryPartAsMultipartFormData) {
  LoopbackHttpServer server([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, "thanks"); },
                            LoopbackHttpServer::Tls::On);
  useServer(server);
  // The explicit length of 8 is needed because the first byte is zero and a plain C string would
  // end there. The line break followed by two dashes resembles the start of a multipart boundary,
  // so the data must survive being searched for one.
  std::string binary("\0\x01\xff\r\n--x", 8);
  std::vector<MultipartPart> parts = {{"Name", "Ada", {}},
                                      {"Feedback", "a \"quoted\"\r\nline", {}},
                                      {"UserFile_Feedback", binary, std::string("Feedback")}};
  ASSERT_TRUE(postFeedback(parts));
  ASSERT_EQ(server.requests().size(), 1u);
  const HttpRequestSeen req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/php-bin/app_feedback.php");
  EXPECT_EQ(req.headers.at("user-agent"), feedbackUserAgent());
  // An Expect header would make the client wait for the server's go-ahead before sending the body.
  EXPECT_EQ(req.headers.count("expect"), 0u);
  // A find anchored at position 0 makes this a test of the beginning only, leaving the rest of the
  // text free.
  EXPECT_EQ(feedbackUserAgent().rfind("VellFeedbackObject ", 0), 0u);

  // The boundary that divides the parts is given in the content type, so the body can't be split
  // without that header.
  auto received = testsupport::parseMultipart(req.headers.at("content-type"), req.body);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].name, "Name");
  EXPECT_EQ(received[0].data, "Ada");
  EXPECT_FALSE(received[0].fileName);
  EXPECT_EQ(received[1].data, "a \"quoted\"\r\nline");
  EXPECT_EQ(received[2].name, "UserFile_Feedback");
  EXPECT_EQ(received[2].fileName, std::optional<std::string>("Feedback"));
  EXPECT_EQ(received[2].data, binary);
}

TEST_F(FeedbackPost, OnlyANonEmptyReplyCountsAsSent) {
  struct Case {
    testsupport::ServerAction action;
    bool expected;
  };
  // Both a success status and a body are needed: the 500 and 404 replies carry text and still
  // fail, and so does an empty 200. A connection closed without a reply fails too.
  const Case cases[] = {
      {LoopbackHttpServer::reply(200, "ok"), true},
      {LoopbackHttpServer::reply(200, ""), false},
      {LoopbackHttpServer::reply(500, "server error page"), false},
      {LoopbackHttpServer::reply(404, "not here"), false},
      {LoopbackHttpServer::close(), false},
  };
  for (const Case& c : cases) {
    // A new server for each case keeps replies apart. The handler refers to the loop's case, which
    // outlives the server.
    LoopbackHttpServer server([&](const HttpRequestSeen&) { return c.action; }, LoopbackHttpServer::Tls::On);
    useServer(server);
    EXPECT_EQ(postFeedback({{"Name", "Ada", {}}}), c.expected) << c.action.raw;
  }
}

TEST_F(FeedbackPost, NothingIsSentWithoutAVerifiedSecureConnection) {
  LoopbackHttpServer tls([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, "ok"); },
                         LoopbackHttpServer::Tls::On);
  // The address is set directly, not through useServer, because that would also trust the
  // certificate and the first post would then succeed.
  FeedbackAddresses a;
  a.server = tls.url();
  setFeedbackAddresses(a);
  // The system's trust store does not know the server's certificate.
  EXPECT_FALSE(postFeedback({{"Name", "Ada", {}}}));
  // Verification fails during the handshake, before any HTTP request is sent, so the form's
  // contents never leave the client.
  EXPECT_TRUE(tls.requests().empty());

  LoopbackHttpServer plain([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, "ok"); });
  // This server speaks plain HTTP, so no certificate is involved: the post is refused for its
  // scheme, and no request arrives.
  a.server = plain.url();
  setFeedbackAddresses(a);
  EXPECT_FALSE(postFeedback({{"Name", "Ada", {}}}));
  EXPECT_TRUE(plain.requests().empty());
}

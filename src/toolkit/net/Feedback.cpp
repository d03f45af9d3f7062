/*
 * Turns a filled-in feedback form and its files into multipart parts and posts them over https.
 * checkFeedbackFile judges the chosen path, feedbackParts reads the files into memory and builds
 * the parts, and postFeedback sends them. None of the three calls another, so the size limit holds
 * only when the caller runs the check before building the parts. The addresses are shared state
 * that can be replaced between calls.
 */
#include "toolkit/net/Feedback.h"

#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "toolkit/app/VellLogging.h"
#include "toolkit/net/Proxies.h"
#include "toolkit/util/OSTools.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

// Built at first use, so it is ready even when another file's static initialiser asks for it.
Replaceable<FeedbackAddresses>& addressStore() {
  static Replaceable<FeedbackAddresses> a;
  return a;
}

// The connection, and the whole upload of up to 8 MB plus the log, each get a bound.
constexpr double kConnectSeconds = 15;
constexpr double kTotalSeconds = 300;

// Nothing means that the file did not open or that reading broke off. An empty file gives an empty
// string, so callers test the optional and not the text.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

/// The part's name: the base name, or prefix + base name when that is taken.
std::string claimName(std::set<std::string>& taken, const std::string& base, const std::string& prefix) {
  std::string name = taken.count(base) ? prefix + base : base;
  taken.insert(name);
  return name;
}

}  // namespace

FeedbackAddresses feedbackAddresses() { return addressStore().get(); }

void setFeedbackAddresses(FeedbackAddresses addresses) { addressStore().set(std::move(addresses)); }

AttachmentCheck checkFeedbackFile(const std::string& path) {
  if (path.empty()) return AttachmentCheck::Ok;
  std::error_code ec;
  // The status follows symbolic links: a dangling link is Missing, and a link to a folder is
  // Directory.
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return AttachmentCheck::Missing;
  if (std::filesystem::is_directory(st)) return AttachmentCheck::Directory;
  if (!std::filesystem::is_regular_file(st)) return AttachmentCheck::NotAFile;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return AttachmentCheck::NotAFile;
  // The limit itself is refused: 7,999,999 bytes pass and 8,000,000 do not.
  return size >= kFeedbackFileLimit ? AttachmentCheck::TooLarge : AttachmentCheck::Ok;
}

std::string feedbackOperatingSystemText() { return OSFingerPrint(); }

const std::string& feedbackUserAgent() {
  static const std::string agent = [] {
    std::string platform, machine;
    utsname u{};
    // When uname fails, both texts stay empty and the agent is still built from the rest.
    if (::uname(&u) == 0) {
      platform = std::string(u.sysname) + " " + u.release + " " + u.version;
      machine = u.machine;
    }
    return "VellFeedbackObject " + platform + " " + machine + " " + feedbackOperatingSystemText();
  }();
  return agent;
}

std::vector<MultipartPart> feedbackParts(const FeedbackValues& v, const std::string& softwareName,
                                         const std::vector<std::string>& logPaths) {
  std::string to = v.emailTo.empty() ? feedbackAddresses().supportAddress : v.emailTo;
  std::vector<MultipartPart> parts = {
      {"EmailTo", to, {}},
      {"Name", v.name, {}},
      {"Email", v.email, {}},
      {"EmailSubject", v.feedbackType, {}},
      {"Company_Name", v.company, {}},
      {"Telephone", v.telephone, {}},
      {"Respond_Via", v.responseType, {}},
      {"Software_Version", softwareName, {}},
      {"Installation_Path", "Default(Only Option)", {}},
      {"Computer_Information", feedbackOperatingSystemText(), {}},
      {"Feedback", v.feedback, {}},
  };
  // The names of the form's fields are claimed before any file is named. A chosen file called
  // "Feedback" therefore goes out as "UserFile_Feedback" and cannot be mistaken for the field.
  std::set<std::string> taken;
  for (const auto& p : parts) taken.insert(p.name);

  // A path that is not a regular file is left out without an error, while a regular file that
  // cannot be read stops the whole build with FileError.
  if (!v.filePath.empty() && std::filesystem::is_regular_file(v.filePath)) {
    auto data = readWhole(v.filePath);
    if (!data) throw FileError("The file " + v.filePath + " could not be read.");
    std::string base = baseName(v.filePath);
    // The last value stays the plain base name even when the part's own name had to be prefixed.
    parts.push_back({claimName(taken, base, "UserFile_"), std::move(*data), base});
  }
  // The logs come after the chosen file, so when both have the same base name it is the log that
  // gets the prefix. A log that cannot be read costs only a message.
  for (const auto& log : logPaths) {
    auto data = readWhole(log);
    if (!data) {
      printItems({"Feedback: the log file " + log + " could not be opened and is not sent"});
      continue;
    }
    std::string base = baseName(log);
    parts.push_back({claimName(taken, base, "LogFile_"), std::move(*data), base});
  }
  return parts;
}

bool postFeedback(const std::vector<MultipartPart>& parts) {
  // Taken once, so the server that is checked is the one the request goes to, even if
  // setFeedbackAddresses runs in between.
  FeedbackAddresses where = feedbackAddresses();
  if (where.server.rfind("https://", 0) != 0) {
    printItems({"Feedback: the feedback server must be an https address; nothing was sent"});
    return false;
  }
  HttpRequest req;
  req.url = where.server + kFeedbackScript;
  req.method = "POST";
  req.multipart = parts;
  req.userAgent = feedbackUserAgent();
  req.timeoutSeconds = kConnectSeconds;
  req.totalTimeoutSeconds = kTotalSeconds;
  try {
    req.proxies = getProxyAddresses();
  } catch (const HttpError&) {
    // No proxy script: connect directly, as the other web requests do.
    req.proxies = ProxyMap{};
  }
  // Only an HttpError becomes false here; an exception of another type goes on to the caller.
  try {
    HttpReply reply = httpFetch(req);
    if (reply.status >= 400) {
      printItems({"Feedback: the server answered with status " + std::to_string(reply.status)});
      return false;
    }
    if (reply.body.empty()) {
      printItems({"Feedback: the server's answer was empty"});
      return false;
    }
    return true;
  } catch (const HttpError& e) {
    printItems({"Feedback: sending failed: " + escapeForLog(e.what())});
    return false;
  }
}

}  // namespace vellkit

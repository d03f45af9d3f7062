/*
 * Turns a proxy script into a proxy map by having a helper process run it. The constructor obtains
 * the script and initPac evaluates it once, together with the two lookups for the maker's host;
 * vell_proxies later reads those stored answers, while findProxy starts a new evaluation.
 * evaluatePac passes the script and lookups as tagged records in a temporary file and reads tagged
 * records back from the helper's output. Its failures to start or finish are returned as error
 * text, not thrown.
 */
#include "toolkit/net/PacFile.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "toolkit/app/VellLogging.h"
#include "toolkit/locale/ResourceRoot.h"
#include "toolkit/net/PacRecords.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunCommand.h"
#include "toolkit/util/RunTemp.h"

namespace vellkit {
namespace {

std::string& makerHost() {
  static std::string h = "www.quillmont.com";
  return h;
}

std::string trimBlanks(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string latin1ToUtf8(const std::string& in) {
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two bytes hold the upper half of Latin-1: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Everything a helper may send: the records of the error and the answers.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;
constexpr const char* kPacHelper = "orvath-pac-eval";

// Takes the records that arrived in order; an incomplete last one is dropped.
PacEvaluation readRecords(const std::string& bytes, std::size_t lookups) {
  PacEvaluation out;
  bool first = true;
  for (pacrecords::Record& r : pacrecords::decode(bytes)) {
    if (first) {
      first = false;
      // The first record decides: 'E' carries the script's error, 'L' says that it loaded, and
      // anything else leaves loaded false. After 'L', each 'A' or 'N' answers the next lookup by
      // position, so reading stops at an unknown tag; skipping it could pair answers with the
      // wrong lookups.
      if (r.tag == 'E') {
        out.error = std::move(r.payload);
        return out;
      }
      if (r.tag != 'L') break;
      out.loaded = true;
      continue;
    }
    if ((r.tag != 'A' && r.tag != 'N') || out.answers.size() == lookups) break;
    out.answers.push_back(r.tag == 'A' ? std::optional<std::string>(std::move(r.payload)) : std::nullopt);
  }
  return out;
}

/// The helper program: beside the running program (the build tree), in the
/// libexec folder of its installation prefix, or in the resource root (where the
/// tests find the build tree's).
std::optional<std::string> pacHelperPath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::filesystem::path> candidates;
  if (!ec) {
    candidates.push_back(exe.parent_path() / kPacHelper);
    candidates.push_back(exe.parent_path().parent_path() / "libexec" / "orvath4part11" / kPacHelper);
  }
  candidates.push_back(std::filesystem::path(resourceRoot()) / kPacHelper);
  // The first match wins. The check for a regular file is needed because a directory can also pass
  // the X_OK test.
  for (const auto& c : candidates)
    if (::access(c.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(c, ec)) return c.string();
  return std::nullopt;
}

// The order, http and then https, must match the schemes array in vell_proxies, which pairs
// answers by index.
std::vector<PacLookup> makerLookups() {
  const std::string host = makerHost();
  return {{"http://" + host, host}, {"https://" + host, host}};
}

}  // namespace

PacEvaluation evaluatePac(const std::string& script, const std::vector<PacLookup>& lookups,
                          double deadlineSeconds) {
  const std::optional<std::string> helper = pacHelperPath();
  if (!helper) return {false, std::string("the proxy script helper ") + kPacHelper + " is not installed", {}};
  std::string input = pacrecords::encode('S', script);
  for (const auto& [url, host] : lookups) input += pacrecords::encode('U', url) + pacrecords::encode('H', host);
  // The script and the addresses go in a file of the run's private folder, never
  // on the command line, where every account could read them.
  std::string inputFile;
  try {
    inputFile = createRunTempFile(".pac");
    writeFileAtomic(inputFile, input);
  } catch (const FileError& e) {
    if (!inputFile.empty()) ::unlink(inputFile.c_str());
    return {false, std::string("cannot hand the script to its evaluation: ") + e.what(), {}};
  }
  CommandResult r;
  try {
    r = runCommand({*helper, inputFile}, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::duration<double>(deadlineSeconds)));
  } catch (const VellError& e) {
    ::unlink(inputFile.c_str());
    return {false, std::string("cannot start the script's evaluation: ") + e.what(), {}};
  }
  ::unlink(inputFile.c_str());
  if (r.out.size() > kMaxReplyBytes) return {false, "the script's evaluation sent too much", {}};
  PacEvaluation out = readRecords(r.out, lookups.size());
  if (!out.error.empty()) return out;
  // Answers that arrived before a time-out are kept beside the error. If the script loads and the
  // second of two lookups hangs, loaded is true, answers has one entry and error names the
  // deadline.
  if (!out.loaded || out.answers.size() < lookups.size())
    out.error = r.timedOut ? "the script did not finish within " + numtext::formatReal(deadlineSeconds) + " seconds"
                           : "the script's evaluation ended early";
  return out;
}

std::string makerWebHost() { return makerHost(); }
// Affects only a PacFile built afterwards, since the lookups run in its constructor.
void setMakerWebHost(std::string host) { makerHost() = std::move(host); }

// Only an answer that begins with PROXY counts: "PROXY a:1 ; DIRECT" gives "a:1", while "DIRECT;
// PROXY a:1" gives nothing.
std::optional<std::string> firstProxyOfAnswer(const std::string& answer) {
  if (answer.rfind("PROXY", 0) != 0) return std::nullopt;
  std::string rest = answer.substr(5);
  return trimBlanks(rest.substr(0, rest.find(';')));
}

std::string DownloadPage(const std::string& url, std::size_t maxBytes) {
  HttpRequest req;
  req.url = url;
  req.maxBodyBytes = maxBytes;
  HttpReply reply = httpFetch(req);
  auto ct = reply.headers.find("Content-Type");
  if (ct != reply.headers.end()) {
    std::string v;
    for (char c : ct->second) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v.find("charset=iso-8859-1") != std::string::npos || v.find("charset=latin1") != std::string::npos ||
        v.find("charset=latin-1") != std::string::npos)
      return latin1ToUtf8(reply.body);
  }
  return reply.body;
}

PacFile::PacFile(const std::string& pac_url) {
  if (pac_url.empty()) return;
  std::string script;
  if (pac_url.rfind("http", 0) == 0) {
    // Kept in memory: no script file is ever written to a shared folder.
    script = DownloadPage(pac_url);
  } else {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing and goes on to
    // the read. A path that does not exist ends here without a message.
    if (!std::filesystem::exists(std::filesystem::symlink_status(pac_url, ec))) return;
    pac_file_ = pac_url;
    try {
      // The same cap as a downloaded script.
      script = readSmallFile(pac_url, kMaxScriptBytes);
    } catch (const FileError& e) {
      printItems({"ERROR LOADING PAC FILE!", escapeForLog(e.what())});
      return;  // unreadable: no entries
    }
  }
  initPac(script);
}

void PacFile::initPac(const std::string& script) {
  script_ = script;
  // The script and the two lookups of vell_proxies in one child.
  first_ = evaluatePac(script_, makerLookups());
  // Only loading counts here. A script that loaded but left a lookup unanswered still sets
  // has_pac_, and vell_proxies deals with the gap.
  if (first_.loaded) {
    has_pac_ = true;
    return;
  }
  printItems({"ERROR LOADING PAC FILE!", escapeForLog(first_.error)});
}

std::optional<std::string> PacFile::findProxy(const std::string& url, const std::string& host) {
  if (!has_pac_) return std::nullopt;
  PacEvaluation e = evaluatePac(script_, {{url, host}});
  // Empty when the evaluation failed before the answer; the entry itself may also hold nothing,
  // when the engine failed on this lookup.
  if (e.answers.empty()) return std::nullopt;
  return e.answers[0];
}

ProxyMap PacFile::vell_proxies() {
  if (!has_pac_) return {};
  if (lookup_) return *lookup_;
  ProxyMap map;
  const char* schemes[] = {"http", "https"};
  for (std::size_t i = 0; i < 2; ++i) {
    // One missing answer discards the whole map, even if http was answered, and clears has_pac_,
    // so later calls of this method and findProxy return at once. An answer without a leading
    // PROXY is no failure: "PROXY a:1" for http and "DIRECT" for https give a map with http alone.
    if (i >= first_.answers.size() || !first_.answers[i]) {
      printItems({"PAC lookup failed:",
                  first_.error.empty() ? "the engine gave no answer" : escapeForLog(first_.error)});
      lookup_ = ProxyMap{};
      has_pac_ = false;
      return {};
    }
    if (auto addr = firstProxyOfAnswer(*first_.answers[i])) map[schemes[i]] = *addr;
  }
  lookup_ = map;
  return map;
}

}  // namespace vellkit

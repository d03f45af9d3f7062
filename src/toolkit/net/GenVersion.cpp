/*
 * Asks a web server for the latest version of a utility or firmware and for the address to get it
 * from. Each getLatest function fetches a small text, parses it into a version or number and an
 * address, and then puts its own fallback page in place of an address that
 * isOfferableDownloadAddress rejects. A failure is logged and gives version 0.0.0 or number 0
 * instead of an exception. The server addresses and the list of download hosts are shared
 * settings, read anew when needed.
 */
#include "toolkit/net/GenVersion.h"

#include <vector>

#include "toolkit/app/VellLogging.h"
#include "toolkit/util/AsciiText.h"
#include "toolkit/util/Errors.h"
#include "toolkit/net/HttpClient.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

constexpr const char* kWhite = " \t\n\r\f\v";

Replaceable<VersionFinderAddresses>& addresses() {
  static Replaceable<VersionFinderAddresses> a;
  return a;
}
Replaceable<std::vector<std::string>>& hosts() {
  static Replaceable<std::vector<std::string>> h{{"software.quillmont.com", "www.quillmont.com"}};
  return h;
}

std::string strip(const std::string& s) {
  auto b = s.find_first_not_of(kWhite);
  // Text of nothing but white space ends here; substr would throw if it were given npos as its
  // start.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(kWhite) - b + 1);
}

// Empty fields are kept: "3..1" split at '.' gives "3", "" and "1", and an empty text gives one
// empty field. So two blanks between version and address make three fields, and parseVersionReply
// refuses the reply.
std::vector<std::string> splitAt(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

std::vector<std::string> splitWhite(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while ((i = s.find_first_not_of(kWhite, i)) != std::string::npos) {
    auto e = s.find_first_of(kWhite, i);
    out.push_back(s.substr(i, e == std::string::npos ? std::string::npos : e - i));
    // At the end of the text this is npos, from where the next search finds nothing and the loop
    // ends.
    i = e;
  }
  return out;
}

// parseVersionReply narrows the result to int, so the 32-bit range is enforced here: 2147483647
// passes and 2147483648 throws FormatError.
long wholeNumber(const std::string& text) {
  auto v = numtext::parseInt(text);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) throw FormatError("not a whole number: '" + text + "'");
  return static_cast<long>(*v);
}

std::string fetchFile(const std::string& file) {
  HttpRequest req;
  req.url = versionFinderAddresses().server + "/versionfinder/" + file;
  // Over plain http anyone on the way could announce a version and a link of theirs.
  if (asciiLower(req.url.substr(0, 8)) != "https://")
    throw VellError("the version finder's address is not https: " + addressForLog(req.url));
  req.maxBodyBytes = 64 * 1024;
  // The status is not tested, so a page of many words is refused only later, when the parsers
  // count its fields.
  return httpFetch(req).body;  // an error page is read like any reply
}

// The reply's address of an answer, kept only when it may be offered.
void offerOnlyOwnAddress(std::string& address, const std::string& fallback) {
  if (isOfferableDownloadAddress(address)) return;
  printItems({"Download address not offered:", addressForLog(address), "using", fallback});
  address = fallback;
}

}  // namespace

VersionFinderAddresses versionFinderAddresses() { return addresses().get(); }

void setVersionFinderAddresses(VersionFinderAddresses a) { addresses().set(std::move(a)); }

// Changes a default shared beyond this code; fetchFile sets no timeout of its own.
void initVersionFinder() { NetDefaults::setTimeoutSeconds(1); }

// A first field of "1.12.3" gives {1, 12, 3}. The number of parts is not fixed, so callers must
// not count on three.
VersionList parseVersionReply(const std::string& body, std::string& address) {
  auto fields = splitAt(strip(body), ' ');
  if (fields.size() != 2)
    throw FormatError("expected a version and an address separated by one blank, got " +
                      std::to_string(fields.size()) + " fields");
  address = fields[1];
  VersionList version;
  for (const auto& part : splitAt(fields[0], '.')) version.push_back(static_cast<int>(wholeNumber(part)));
  return version;
}

// Unlike parseVersionReply, this accepts any run of white space between the two fields, line
// breaks included.
long parseNumberReply(const std::string& body, std::string& address) {
  auto fields = splitWhite(strip(body));
  if (fields.size() != 2)
    throw FormatError("expected a number and an address, got " + std::to_string(fields.size()) + " fields");
  address = fields[1];
  return wholeNumber(fields[0]);
}

VersionAnswer getLatestUtilityVersion(const std::string& shortName) {
  // Kept apart from the answer because the parser overwrites a.address, and offerOnlyOwnAddress
  // needs the page to put back.
  const std::string fallback = versionFinderAddresses().supportPage;
  VersionAnswer a{{0, 0, 0}, fallback};
  try {
    a.version = parseVersionReply(fetchFile(shortName + "Utility.txt"), a.address);
    offerOnlyOwnAddress(a.address, fallback);
  } catch (const std::exception& e) {
    printItems({"Could not find latest utility version:", escapeForLog(e.what())});
    // A caller cannot tell this from a server that announces 0.0.0.
    a.version = {0, 0, 0};
  }
  return a;
}

VersionAnswer getLatestFirmwareVersion(const std::string& shortName, const std::string& fullName) {
  const std::string fallback = versionFinderAddresses().downloadPage;
  VersionAnswer a{{0, 0, 0}, fallback};
  try {
    // A full name is used as the file name as it stands, with no ending added.
    std::string file = fullName.empty() ? shortName + "Firmware.txt" : fullName;
    a.version = parseVersionReply(fetchFile(file), a.address);
    offerOnlyOwnAddress(a.address, fallback);
  } catch (const std::exception& e) {
    printItems({"Could not find latest firmware version:", escapeForLog(e.what())});
    a.version = {0, 0, 0};
  }
  return a;
}

NumberAnswer getLatestFirmwareVersionEcho(const std::string& shortName) {
  const std::string fallback = versionFinderAddresses().downloadPage;
  NumberAnswer a{0, fallback};
  try {
    a.number = parseNumberReply(fetchFile(shortName + "-Firmware.html"), a.address);
    offerOnlyOwnAddress(a.address, fallback);
  } catch (const std::exception& e) {
    printItems({"Could not find latest firmware version:", escapeForLog(e.what())});
    a.number = 0;
  }
  return a;
}

bool isOfferableDownloadAddress(const std::string& address) {
  // The prefix has 8 characters, so 9 is the least that leaves anything for a host.
  if (address.size() < 9 || asciiLower(address.substr(0, 8)) != "https://") return false;
  // Browsers read a backslash as a slash and drop some control characters. Such an address could
  // open another host than the one compared below.
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7f || c == '\\') return false;
  // The authority ends at the first slash, question mark or hash. An @ inside it would make a
  // listed host written before it a mere user name; an @ later, in the path, is allowed.
  std::size_t authorityEnd = address.find_first_of("/?#", 8);
  if (address.substr(8, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 8).find('@') !=
      std::string::npos)
    return false;
  auto host = hostOfUrl(address);
  if (!host) return false;
  // Whole names are compared, so a subdomain needs an entry of its own, and an empty list refuses
  // every address.
  for (const std::string& h : downloadHosts())
    if (asciiLower(h) == *host) return true;
  return false;
}

std::vector<std::string> downloadHosts() { return hosts().get(); }

void setDownloadHosts(std::vector<std::string> h) { hosts().set(std::move(h)); }

// A run of commas and white space counts as one separator: "one,, two," gives "one" and "two", and
// separators alone give an empty list.
std::vector<std::string> parseDownloadHosts(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while ((i = text.find_first_not_of(", \t\r\n", i)) != std::string::npos) {
    std::size_t e = text.find_first_of(", \t\r\n", i);
    out.push_back(text.substr(i, e == std::string::npos ? std::string::npos : e - i));
    i = e;
  }
  return out;
}

}  // namespace vellkit

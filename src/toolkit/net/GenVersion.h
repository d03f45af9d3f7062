#pragma once
// Asks the maker's version finder for the newest published version of a program
// or of an instrument's firmware, with the address it can be downloaded from. A
// query never fails: when no answer can be had it gives the version [0, 0, 0] (or
// the number 0) and the fallback address.
#include <string>
#include <utility>
#include <vector>

#include "toolkit/app/ProgramIdentity.h"

namespace vellkit {

/// The three addresses of the version finder (settings). The server is asked only
/// over https: a query to any other address fails without being sent.
struct VersionFinderAddresses {
  std::string server = "https://software.quillmont.com";         // files under "/versionfinder/"
  std::string supportPage = "https://www.quillmont.com/support/";  // fallback of a program query
  std::string downloadPage = "https://www.quillmont.com/download";  // fallback of firmware queries
};
VersionFinderAddresses versionFinderAddresses();
void setVersionFinderAddresses(VersionFinderAddresses addresses);

/// Sets the process-wide default network time-out to 1 second; called once at start.
void initVersionFinder();

struct VersionAnswer {
  VersionList version;
  std::string address;
};
struct NumberAnswer {
  long number = 0;
  std::string address;
};

/// A version reply: after white space at both ends is removed, a dotted version and
/// an address separated by exactly one blank. Throws FormatError; `address` is set to
/// the reply's address once the reply split into its two fields.
VersionList parseVersionReply(const std::string& body, std::string& address);
/// A number reply: a whole number and an address separated by any white space.
long parseNumberReply(const std::string& body, std::string& address);

/// A reply's address that is not offered for download (isOfferableDownloadAddress)
/// is replaced by the query's fallback address, which is logged.
/// "%sUtility.txt" with shortName; fallback: the support page.
VersionAnswer getLatestUtilityVersion(const std::string& shortName);
/// fullName when it is not empty, else "%sFirmware.txt"; fallback: the download page.
VersionAnswer getLatestFirmwareVersion(const std::string& shortName, const std::string& fullName = "");
/// "%s-Firmware.html" (a number reply); fallback: the download page.
NumberAnswer getLatestFirmwareVersionEcho(const std::string& shortName = "Rv30");

/// Whether an address from a reply may be offered to the user for download: only
/// over https, so that no one on the network can put another link in its place,
/// and only on one of the download hosts, so that a reply cannot send the user to
/// a stranger's installer. An address with user info, a backslash or white space is
/// never offered (browsers and this check could read its host differently).
bool isOfferableDownloadAddress(const std::string& address);

/// The hosts whose addresses are offered for download (a setting): by default the
/// maker's software server and web site. Names compare without regard to case.
std::vector<std::string> downloadHosts();
void setDownloadHosts(std::vector<std::string> hosts);
/// The host names of a settings text: separated by commas or white space.
std::vector<std::string> parseDownloadHosts(const std::string& text);

}  // namespace vellkit

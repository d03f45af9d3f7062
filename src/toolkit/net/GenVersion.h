#pragma once
// Asks the maker's version finder for the newest published version of a program
// or of an instrument's firmware, with the address it can be downloaded from. A
// query never fails: when no answer can be had it gives the version [0, 0, 0] (or
// the number 0) and the fallback address.
#include <string>
#include <utility>

#include "toolkit/app/ProgramIdentity.h"

namespace vellkit {

/// The three addresses of the version finder (settings).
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

/// "%sUtility.txt" with shortName; fallback: the support page.
VersionAnswer getLatestUtilityVersion(const std::string& shortName);
/// fullName when it is not empty, else "%sFirmware.txt"; fallback: the download page.
VersionAnswer getLatestFirmwareVersion(const std::string& shortName, const std::string& fullName = "");
/// "%s-Firmware.html" (a number reply); fallback: the download page.
NumberAnswer getLatestFirmwareVersionEcho(const std::string& shortName = "Rv30");

/// Whether an address from a reply may be offered to the user for download: only
/// over https, so that no one on the network can put another link in its place.
bool isOfferableDownloadAddress(const std::string& address);

}  // namespace vellkit

#pragma once
// Running an independent command-line reader (sqlite3, openssl, base64) from a test.
#include <string>

namespace testsupport {

struct CommandResult {
  int status = -1;     ///< exit status, or -1 when the command did not run or was killed
  std::string output;  ///< what it wrote on standard output
};

/// Runs a command through /bin/sh and collects its standard output.
CommandResult runCommand(const std::string& command);

/// The text quoted for /bin/sh as one word.
std::string shellQuote(const std::string& text);

}  // namespace testsupport

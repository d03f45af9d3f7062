#pragma once
// Starts an external program with an argument list (never through a shell, so no
// text of an argument is ever interpreted) and gathers what it prints.
#include <string>
#include <vector>

namespace vellkit {

struct CommandResult {
  int exitCode = -1;  // the exit status; 128 + signal number when a signal ended it
  std::string out;    // standard output
  std::string err;    // standard error
};

/// Runs argv[0] (looked up on PATH when it holds no "/") with the arguments
/// argv[1..] and waits for it. Throws VellError when it cannot be started.
CommandResult runCommand(const std::vector<std::string>& argv);

}  // namespace vellkit

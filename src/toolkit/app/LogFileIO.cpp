// The error-output file: the process's own output and error streams (file
// descriptors 1 and 2) pointed at "<title>.error.txt", the original streams kept
// aside so that the output stream can be given back.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "toolkit/app/Preferences.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

int savedOut = -1;

void keepOriginalOutput() {
  if (savedOut < 0) savedOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

/// Opens the file and points the streams at it; the output stream goes back to
/// the one set aside unless detailedLog.
void routeStreams(bool detailedLog, std::string_view title, int flags) {
  const std::string path = getLogFilePath(title);
  std::fflush(stdout);
  std::fflush(stderr);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0)
    throw FileError(fmt::format("Could not open the error-output file {}: {}", path, std::strerror(errno)));
  keepOriginalOutput();
  ::dup2(fd, STDERR_FILENO);
  if (detailedLog)
    ::dup2(fd, STDOUT_FILENO);
  else if (savedOut >= 0)
    ::dup2(savedOut, STDOUT_FILENO);
  ::close(fd);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace

void setLogFileIO(bool detailedLog, std::string_view title) {
  routeStreams(detailedLog, title, O_TRUNC);
  print("Started Log (stdout)");
  printErr("Started Log (stderr)");
}

void updateLogFileIO(bool detailedLog, std::string_view title) {
  routeStreams(detailedLog, title, O_APPEND);
  print("Retarted Log (stdout)");
  printErr("Restarted Log (stderr)");
}

}  // namespace vellkit

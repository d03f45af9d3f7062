/*
 * Writes exchanges of a link to a text file and reads such a file back into a lookup table.
 * ExchangeRecorder creates the file in its constructor and passes each exchange through
 * formatRecordedExchange on its way to disk. ExchangeReplay does the reverse: fromFile loads the
 * text, fromText splits it into exchanges and reply looks them up. Writer and reader must agree on
 * the ">" and tab markers and on how line ends are converted.
 */
#include "toolkit/comm/ExchangeRecording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fmt/printf.h>
#include <sstream>

#include "toolkit/comm/LinkWire.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/Errors.h"

namespace vellkit {

std::string recordedSessionsDir() {
  return (std::filesystem::path(getUserDataDir("logvane")) / "Recorded Sessions").string();
}

std::string recordingFileName(std::string_view firmwareStr, std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  // The stamp has 15 characters, which fit the buffer with their end mark. Its resolution is one
  // second, so two recordings of the same firmware text within a second get the same name, and the
  // second creation fails on O_EXCL.
  std::strftime(stamp, sizeof stamp, "%d%m%Y_%H%M%S", &tm);
  return wire::safeFileNamePart(firmwareStr) + "_" + stamp + ".lvrs";
}

ExchangeRecorder::ExchangeRecorder(const std::string& folder, std::string_view firmwareStr,
                                   std::int64_t unixSeconds) {
  // A recording holds everything said on the link, the meter's service exchanges
  // included: it stays the user's own (folders 0700, the file 0600).
  makeFoldersWithMode(folder, false);
  path_ = (std::filesystem::path(folder) / recordingFileName(firmwareStr, unixSeconds)).string();
  // The name comes from the device; never follow a link or reuse a file already there.
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw FileError(fmt::sprintf(_("Could not create the file \"%s\": %s"), path_,
                                 std::strerror(errno)));
  // Exactly 0600, whatever the umask took away.
  int rc = ::fchmod(fd, 0600);
  // Saved before close, which may change errno, so that the message below names the fchmod error.
  int err = errno;
  ::close(fd);
  if (rc != 0)
    throw FileError(fmt::sprintf(_("Could not create the file \"%s\": %s"), path_, std::strerror(err)));
  // The stream opens the existing file by its path, in append mode, so the writing goes to the end
  // and the mode set above stays.
  out_.open(path_, std::ios::binary | std::ios::app);
  if (!out_)
    throw FileError(fmt::sprintf(_("Could not open the file \"%s\" for writing."), path_));
}

void ExchangeRecorder::append(std::string_view cmd, std::string_view reply) {
  out_ << formatRecordedExchange(cmd, reply);
  // Flushing before the test lets a failed write, such as on a full disk, show up at this exchange
  // and not at a later one.
  out_.flush();
  if (!out_) throw FileError(fmt::sprintf(_("Could not write to the file \"%s\"."), path_));
}

std::string formatRecordedExchange(std::string_view cmd, std::string_view reply) {
  std::string out = ">";
  out += cmd;
  out += "\n\t";
  // Line ends inside the reply become line ends of the file; a CR LF pair is one.
  for (std::size_t i = 0; i < reply.size(); ++i) {
    char c = reply[i];
    if (c == '\r' || c == '\n') {
      // For the reply "a\r\nb\r" the file gets a tab and "a", then "b", then an empty line;
      // fromText turns that back into "a\rb\r".
      if (c == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

ExchangeReplay ExchangeReplay::fromText(std::string_view text) {
  ExchangeReplay r;
  std::string cmd, reply;
  bool inExchange = false, firstLine = true;
  auto finish = [&] {
    // Stores the exchange gathered so far. When a command was recorded more than once, its last
    // reply replaces the earlier ones.
    if (inExchange) r.exchanges_[cmd] = reply;
  };
  std::size_t pos = 0;
  // A position equal to the size is still handled, as the empty piece after a final line end; the
  // break below ends the loop.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '>') {
      finish();
      cmd = std::string(line.substr(1));
      reply.clear();
      inExchange = true;
      firstLine = true;
    } else if (inExchange && !(nl == std::string_view::npos && line.empty())) {
      if (firstLine) {
        if (!line.empty() && line.front() == '\t') line.remove_prefix(1);
        reply = std::string(line);
        firstLine = false;
      } else {
        reply += '\r';
        reply += line;
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // The last exchange has no following ">" line to store it.
  finish();
  return r;
}

ExchangeReplay ExchangeReplay::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(fmt::sprintf(_("Could not open the file \"%s\"."), path));
  std::ostringstream ss;
  ss << in.rdbuf();
  return fromText(ss.str());
}

std::string ExchangeReplay::reply(const std::string& cmd) const {
  auto it = exchanges_.find(cmd);
  if (it != exchanges_.end()) return it->second;
  return "<Unrecorded cmd:" + cmd + "> 0";
}

}  // namespace vellkit

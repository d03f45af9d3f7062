#pragma once
// Recordings of the exchanges of a link (".lvrs"): for each exchange a line ">"
// followed by the command, then a line of a tab and the reply; a reply of several
// lines goes on over the following lines, which never start with ">". A recording
// can be read back into command -> reply to stand in for the device.
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace vellkit {

/// The folder recordings go to: "Recorded Sessions" in the per-user data folder of
/// "logvane", in every edition.
std::string recordedSessionsDir();

/// "%s_%s.lvrs": the device's version text reduced to safe file-name characters
/// and the local time of creation as "%d%m%Y_%H%M%S".
std::string recordingFileName(std::string_view firmwareStr, std::int64_t unixSeconds);

/// Appends exchanges to a new recording file, each flushed at once.
class ExchangeRecorder {
 public:
  /// Creates the folder when missing and a new file in it (never an existing file
  /// or a link). Throws FileError.
  ExchangeRecorder(const std::string& folder, std::string_view firmwareStr,
                   std::int64_t unixSeconds);
  const std::string& path() const { return path_; }
  void append(std::string_view cmd, std::string_view reply);

 private:
  std::string path_;
  std::ofstream out_;
};

/// Formats one exchange as it stands in a recording.
std::string formatRecordedExchange(std::string_view cmd, std::string_view reply);

/// A recording read back: command -> reply, the reply's lines joined with carriage returns.
class ExchangeReplay {
 public:
  static ExchangeReplay fromText(std::string_view text);
  /// Throws FileError when the file cannot be read.
  static ExchangeReplay fromFile(const std::string& path);
  /// The recorded reply, or "<Unrecorded cmd:%s> 0" for a command never recorded.
  std::string reply(const std::string& cmd) const;
  const std::map<std::string, std::string>& exchanges() const { return exchanges_; }

 private:
  std::map<std::string, std::string> exchanges_;
};

}  // namespace vellkit

#pragma once
// Small pieces the compliance edition needs around its records: the line
// encoding of checkpoint archives, the footer of the compliance report, the
// error of a refused restore and the event-log entries with their fixed ids.
#include <cstdint>
#include <string>
#include <utility>

#include "platform/EventReporter.h"
#include "toolkit/util/Errors.h"

namespace vellkit {

/// Raised when the current user is no administrator in a store about to be
/// restored; the raiser gives the message.
class PrivledgeException : public VellError {
 public:
  using VellError::VellError;
};

/// The program's event-log ids.
struct Events {
  static constexpr std::uint32_t EVT_BAD_LOGIN = 0xCAFE;       // 51966
  static constexpr std::uint32_t EVT_BAD_LOGIN2 = 0xDEAD;      // 57005
  static constexpr std::uint32_t EVT_CONF_USERS = 0x0FAD;      // 4013
  static constexpr std::uint32_t EVT_ADMIN_ROLLBACK = 0xBBAD;  // 48045
  static constexpr std::uint32_t EVT_CONF_AES = 0x0BAD;        // 2989, reserved
  static constexpr std::uint32_t EVT_USER_ROLLBACK = 0xBAD2;   // 47826, reserved
  static constexpr std::uint32_t EVT_CORRUPT_DB = 0xBAD3;      // 47827, reserved
};

/// The event source of the compliance edition.
inline constexpr const char* kEventSource = "Orvath4";
/// Category of every entry the program writes.
inline constexpr std::uint16_t kEventCategory = 6;
/// Data attached to every entry: "Application", a NUL byte, "Data" (16 bytes).
std::string eventData();

/// Writes one event-log entry; `descript` is (title, text). Never throws: an
/// entry no log takes is noted in the program's own log and false is returned.
bool LogEvent(const std::string& applicationName, std::uint32_t eventID,
              const std::pair<std::string, std::string>& descript, EventType eventType);

/// Rewrites a file in place in the checkpoint line encoding: for each 1024-byte
/// chunk, its MD5 hex digest, its Base64 text and CR LF. The new content goes to
/// a temporary file beside the target, which then replaces it atomically; on a
/// failure the file is left as it was. Throws FileError.
void exportEncode(const std::string& export_fname);

/// A decoded archive in the run's private folder, removed when this goes away
/// (it holds the key file, so it must not outlive its use).
class DecodedFile {
 public:
  explicit DecodedFile(std::string path) : path_(std::move(path)) {}
  ~DecodedFile();
  DecodedFile(DecodedFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  DecodedFile& operator=(DecodedFile&& other) noexcept;
  DecodedFile(const DecodedFile&) = delete;
  DecodedFile& operator=(const DecodedFile&) = delete;

  const std::string& path() const { return path_; }
  /// Removes the file now.
  void remove();

 private:
  std::string path_;
};

/// Undoes the line encoding of a file as it reads it, a few lines at a time, so
/// that no more than one read buffer of it is held whatever its size. Lines may
/// end in CR LF or LF. A line whose digest does not match its data, and a line
/// longer than the encoding ever writes (kMaxLineBytes, a full chunk's), is
/// refused with FormatError "Cannot Decode File!!!" as soon as it is read: a
/// file of one endless line is refused after kMaxLineBytes of it.
class LineDecoder {
 public:
  /// The longest line the encoding writes: a digest, a full chunk's Base64 and CR LF.
  static constexpr std::size_t kMaxLineBytes = 32 + 1368 + 2;

  /// Opens the encoded file; a file that is not a regular file (a pipe, a
  /// device, a folder) is refused with FileError without waiting on it.
  explicit LineDecoder(const std::string& path);
  ~LineDecoder();
  LineDecoder(const LineDecoder&) = delete;
  LineDecoder& operator=(const LineDecoder&) = delete;

  /// Replaces `out` with the bytes of the next lines (about one read buffer's);
  /// false, with `out` empty, at the end of the file. Throws FormatError as
  /// above, FileError when the file cannot be read.
  bool next(std::string& out);
  /// The encoded bytes consumed so far, and the file's size when it was opened.
  std::uint64_t consumed() const { return consumed_; }
  std::uint64_t size() const { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t consumed_ = 0;
  std::string buf_;       // read but not yet decoded: the start of a line
  bool eof_ = false;
};

/// Decodes such a file (LineDecoder) into a new exclusive file in the run's
/// private folder. A line that is refused stops decoding and nothing decoded
/// is kept. Throws FileError when the file cannot be read or written.
DecodedFile importDecode(const std::string& import_fname);

/// The footer of the compliance report for a user and a time text.
std::string GetFooterText(const std::string& userName, const std::string& timeText);
/// The footer for the current account and the current time in the program's
/// usual date and time text.
std::string GetFooterText();

}  // namespace vellkit

/*
 * Builds time-stamped log lines and hands them to a shared LogSink, which wraps a file descriptor
 * or drops everything. One state under a mutex holds the general sink, its location, the release
 * mode and the level. Log objects and line writers take their sink when they are made, so a later
 * setDefaultLocation does not move them. Printed output gets here by swapping the buffers of the
 * standard streams and the print sink for ones that feed a log object. setDefaultLocation and
 * startLogging read the release mode when called, so it has to be set before them.
 */
#include "toolkit/app/VellLogging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <streambuf>
#include <thread>

#include <fmt/format.h>

#include "platform/AccessRights.h"
#include "toolkit/locale/CalendarNames.h"
#include "toolkit/util/Clock.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/StackTrace.h"

namespace vellkit {
namespace fs = std::filesystem;

// ---- sinks ----

LogSink::LogSink(int fd, bool owned, std::string path) : fd_(fd), owned_(owned), path_(std::move(path)) {}

LogSink::~LogSink() {
  // Only openAppend hands over ownership; the standard error descriptor has to stay open for the
  // rest of the process.
  if (owned_ && fd_ >= 0) ::close(fd_);
}

// The descriptor -1 is the mark of the dropping sink: write returns at once and the destructor
// closes nothing.
std::shared_ptr<LogSink> LogSink::dropping() { return std::shared_ptr<LogSink>(new LogSink(-1, false, {})); }

std::shared_ptr<LogSink> LogSink::standardError() {
  return std::shared_ptr<LogSink>(new LogSink(STDERR_FILENO, false, "<stderr>"));
}

std::shared_ptr<LogSink> LogSink::openAppend(const std::string& path) {
  // A link planted in the shared folder must not redirect the log elsewhere.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw FileError(fmt::format("Cannot open the log {}: {}", path, std::strerror(errno)));
  return std::shared_ptr<LogSink>(new LogSink(fd, true, path));
}

void LogSink::write(std::string_view bytes) {
  if (fd_ < 0) return;
  // O_APPEND puts each write at the end in one piece; a short write is finished
  // off, which only happens when the disk is full.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      // When standard error itself fails, a note sent there would fail too, so the bytes are given
      // up silently.
      if (fd_ != STDERR_FILENO) {
        std::string note = fmt::format("Cannot write to the log {}: {}\n", path_, std::strerror(errno));
        [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, note.data(), note.size());
      }
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// ---- module state ----

namespace {

struct LogState {
  std::mutex mutex;
  // Never null, so those who fetch it can write without a check.
  std::shared_ptr<LogSink> general = LogSink::dropping();
  std::string location = "default.log";
  bool release = true;
  int level = 0;
};

LogState& state() {
  static LogState* s = new LogState();  // outlives every static that may still log at exit
  return *s;
}

std::string twoDigits(int n) { return fmt::format("{:02d}", n); }

std::string trimmed(std::string_view text) {
  const char* blanks = " \t\n\r\v\f";
  std::size_t first = text.find_first_not_of(blanks);
  // Without this return a text of blanks only would pass npos to substr, which throws.
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string defaultLogPath() { return (fs::path(getUserDir()) / kDefaultLogName).string(); }

// Opens the per-user default log in place of a log that cannot be opened and
// leaves a line there that says why, so the run's lines are not lost without a word.
std::shared_ptr<LogSink> openFallback(const std::string& reason) {
  std::string fallback = defaultLogPath();
  try {
    makeFoldersWithMode(fs::path(fallback).parent_path().string(), false);
  } catch (const FileError&) {
    // The open below says what is wrong.
  }
  // A FileError from here goes on to the caller: setDefaultLocation lets it out, getLogFile
  // catches it and uses the general sink.
  std::shared_ptr<LogSink> sink = LogSink::openAppend(fallback);
  // Goes straight to the sink, so the global level cannot hold this line back.
  sink->write(fmt::format("{}::0::{}; writing to {} instead\n", getTime(), cleanUnicode(reason), fallback));
  printErr(fmt::format("{}; writing to {} instead", reason, fallback));
  return sink;
}

}  // namespace

// ---- time field and text ----

std::string timeField(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  const CalendarNames& names = currentCalendarNames();
  // Hours 0 and 12 both show as 12, and 13 shows as 01; AM or PM tells them apart.
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  // tm_mon counts from 0 and so indexes the names directly; tm_year counts from 1900, so 111 gives
  // 2011.
  return fmt::format("[{}:{}:{}{}, {} {} {}]", twoDigits(hour12), twoDigits(tm.tm_min), twoDigits(tm.tm_sec),
                     tm.tm_hour < 12 ? names.am : names.pm, twoDigits(tm.tm_mday), names.monthAbbrev[tm.tm_mon],
                     tm.tm_year + 1900);
}

std::string getTime() { return timeField(clockUnixSeconds()); }

std::string cleanUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Every byte of a multi-byte UTF-8 character is 128 or more, so the whole character goes and no
  // half of it stays.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 128) out += c;
  return out;
}

// ---- texts and addresses from outside ----

namespace {

/// Length of the valid UTF-8 sequence at the start of `s` (2 to 4 bytes), or 0
/// when it is not one (stray continuation bytes, overlong forms, surrogates,
/// code points past U+10FFFF, a cut-off sequence).
std::size_t utf8SequenceAt(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so the text must not be empty; escapeForLog calls this only
  // with at least one byte left.
  const unsigned char b0 = byte(0);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    // Narrowing the second byte is enough to shut out the bad forms: E0 80 80 would be an overlong
    // zero, and ED A0 80 would be the surrogate U+D800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    // The same for four bytes: F0 followed by less than 90 is overlong, and F4 followed by more
    // than 8F lies past U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length test has to come first, as byte(1) would otherwise read past the end of a cut-off
  // sequence.
  if (s.size() < n || byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return n;
}

void appendHexEscape(std::string& out, unsigned char c) { out += fmt::format("\\x{:02X}", c); }

}  // namespace

std::string escapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      // Doubling the backslash keeps a typed backslash and "n" distinct from the escape of a real
      // line feed.
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    switch (c) {
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    // An ASCII byte that gets this far is a control character or DEL; its length of 0 sends it to
    // the hex escape, so 0x1B becomes \x1B.
    const std::size_t n = c >= 0x80 ? utf8SequenceAt(text.substr(i)) : 0;
    // U+0080..U+009F are control characters too (C1: a terminal reads U+009B
    // as the start of a control sequence).
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    // A bad byte is escaped alone and the scan resumes at the next one, so a valid character right
    // after it survives. A C1 character takes both its bytes along: U+009B becomes \xC2\x9B.
    if (n == 0 || c1) {
      const std::size_t len = c1 ? 2 : 1;
      for (std::size_t k = 0; k < len; ++k) appendHexEscape(out, static_cast<unsigned char>(text[i + k]));
      i += len;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// Finds the parts by position and joins the text before "start" to the stretch from host to path
// end. For "u:p@q@h:80/x?k=1" start is 0, the authority ends at 10, the last "@" is at 5, the path
// ends at 12, and "h:80/x" is kept.
std::string addressForLog(std::string_view address) {
  // scheme://[user[:password]@]host[:port][/path][?query][#fragment]; without
  // "://" the address is taken as [user@]host[:port][/path]...
  std::size_t start = 0;
  if (const auto p = address.find("://"); p != std::string_view::npos && p > 0) {
    const std::string_view scheme = address.substr(0, p);
    const bool isScheme = std::all_of(scheme.begin(), scheme.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    if (isScheme) start = p + 3;
  }
  // find_first_of gives npos when no delimiter follows; the minimum turns that into the end of the
  // text.
  const std::size_t authorityEnd = std::min(address.find_first_of("/?#", start), address.size());
  std::size_t host = start;
  // The last "@" of the authority ends the user info, as a password may hold one.
  if (const auto at = address.substr(start, authorityEnd - start).rfind('@'); at != std::string_view::npos)
    host = start + at + 1;
  const std::size_t pathEnd = std::min(address.find_first_of("?#", authorityEnd), address.size());
  std::string kept(address.substr(0, start));
  kept += address.substr(host, pathEnd - host);
  // Escaping comes last, so the delimiters above are sought in the text as it arrived.
  return escapeForLog(kept);
}

// ---- level, mode, location ----

int logLevel() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().level;
}

bool setLogLevel(int level) {
  if (level < 0) throw VellError("Value Must Be An Integer Greater Than or Equal to Zero(0)");
  std::lock_guard<std::mutex> lock(state().mutex);
  state().level = level;
  return true;
}

bool logReleaseMode() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().release;
}

void setLogReleaseMode(bool release) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().release = release;
}

std::shared_ptr<LogSink> generalSink() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().general;
}

std::string logLocation() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().location;
}

void setDefaultLocation(const std::string& location) {
  // logReleaseMode takes the state mutex itself, and that mutex is not recursive, so it has to be
  // asked before the lock below. In developer mode the location keeps its former value.
  if (!logReleaseMode()) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().general = LogSink::standardError();
    return;
  }
  std::shared_ptr<LogSink> sink;
  std::string path = location;
  try {
    sink = LogSink::openAppend(location);
    if (isInAllUsersBase(location)) SetAccessPermissions(location);  // a per-user log stays private
  } catch (const FileError& e) {
    path = defaultLogPath();
    sink = openFallback(e.what());
  }
  // Locked only now, after the files are open: openFallback calls printErr, and with printed
  // output installed that leads to logLevel, which takes this same mutex. Holding it earlier would
  // deadlock.
  std::lock_guard<std::mutex> lock(state().mutex);
  state().location = path;
  state().general = std::move(sink);  // the old sink stays open for those that hold it
}

void trimLog(const std::string& appname, const std::string& filename) {
  fs::path path = fs::path(getDataDir(appname)) / filename;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // A missing log, a folder or a failed lookup means there is nothing to trim, which is no error.
  if (ec || !fs::is_regular_file(st)) return;
  std::uintmax_t size = fs::file_size(path, ec);
  // A log of 999999 bytes stays and one of 1000000 is moved.
  if (ec || size < static_cast<std::uintmax_t>(kMaxLogSize)) return;
  std::string backup = path.string() + ".backup";
  // A sink already open on the log follows the renamed file and would go on writing to the backup,
  // so trimming belongs before the log is opened.
  if (::rename(path.c_str(), backup.c_str()) != 0)
    throw FileError(fmt::format("Cannot move the log {} to {}: {}", path.string(), backup, std::strerror(errno)));
}

// ---- the log object ----

void LogFileObject::write(std::string_view toLog) const {
  if (toLog == "\n" || toLog == " ") return;
  // An equal level passes: with the global level at 0, level 0 is written and level 1 is not.
  if (level_ > logLevel()) return;
  std::string sep = cleanUnicode(seperator_);
  // cleanUnicode keeps line feeds, so a text with one inside spans several lines of the file, and
  // only the first carries the time.
  file_->write(fmt::format("{}{}{}{}{}\n", getTime(), sep, level_, sep, cleanUnicode(toLog)));
}

// Tries three places in turn, the named file, the per-user default log and the general sink, so a
// file that cannot be opened does not stop the caller. The last may be the dropping sink.
std::shared_ptr<LogFileObject> getLogFile(const std::string& seperator, int level, const std::string& filename) {
  if (filename.empty()) return std::make_shared<LogFileObject>(generalSink(), seperator, level);
  std::shared_ptr<LogSink> sink;
  try {
    sink = LogSink::openAppend(filename);
    if (isInAllUsersBase(filename)) SetAccessPermissions(filename);  // a per-user log stays private
  } catch (const FileError& e) {
    try {
      sink = openFallback(e.what());
    } catch (const FileError& second) {
      printErr(second.what());
      sink = generalSink();
    }
  }
  return std::make_shared<LogFileObject>(std::move(sink), seperator, level);
}

// ---- printed output ----

namespace {

// Collects what a thread writes to a standard stream and hands each finished line
// to the log object as one item. Empty lines are dropped, as a printed line feed is.
class LineStampingBuf : public std::streambuf {
 public:
  explicit LineStampingBuf(std::shared_ptr<LogFileObject> log) : log_(std::move(log)) {}
  ~LineStampingBuf() override {
    // Text still waiting for its line feed is written here. No lock is taken, so the buffer must
    // already be off the streams.
    for (auto& [id, text] : pending_)
      if (!text.empty()) log_->write(text);
  }

 protected:
  int_type overflow(int_type ch) override {
    // A call with eof brings no character; not_eof reports success, whereas returning eof would
    // put the stream into a failed state.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    // The buffer never sets up a put area, so single characters come through here and longer runs
    // through xsputn.
    char c = traits_type::to_char_type(ch);
    put(&c, 1);
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    put(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  void put(const char* s, std::size_t n) {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Unfinished text is kept per thread, so pieces from two threads never join. Writing "ab"
      // and then "c\nd" gives the line "abc" and leaves "d" waiting.
      auto it = pending_.try_emplace(std::this_thread::get_id()).first;
      std::string& text = it->second;
      for (std::size_t i = 0; i < n; ++i) {
        if (s[i] == '\n') {
          if (!text.empty()) lines.push_back(std::move(text));
          // A moved-from string has no specified content, so it is cleared before the next line
          // collects in it.
          text.clear();
        } else {
          text += s[i];
        }
      }
      if (text.empty()) pending_.erase(it);  // threads that have ended leave nothing behind
    }
    // Written after mutex_ is released, so a slow disk does not hold up other threads that print.
    // Lines of one thread keep their order.
    for (const std::string& line : lines) log_->write(line);
  }

  std::shared_ptr<LogFileObject> log_;
  std::mutex mutex_;
  std::map<std::thread::id, std::string> pending_;
};

// buf is owned here and must live as long as the streams point to it; the old buffers belong to
// the streams and are only remembered.
struct Redirect {
  std::unique_ptr<LineStampingBuf> buf;
  std::streambuf* oldOut = nullptr;
  std::streambuf* oldErr = nullptr;
  std::streambuf* oldLog = nullptr;
  bool active = false;
};

std::mutex& redirectMutex() {
  static std::mutex m;
  return m;
}
Redirect& redirect() {
  // Never destroyed, as the streams may still point to buf while other statics are torn down at
  // exit.
  static Redirect* r = new Redirect();
  return *r;
}

}  // namespace

void installPrintedOutput(std::shared_ptr<LogFileObject> log) {
  std::lock_guard<std::mutex> lock(redirectMutex());
  Redirect& r = redirect();
  auto buf = std::make_unique<LineStampingBuf>(log);
  std::cout.flush();
  std::cerr.flush();
  // Only the first installation records the original buffers. Recording again would store the
  // previous LineStampingBuf, which is destroyed a few lines below.
  if (!r.active) {
    r.oldOut = std::cout.rdbuf(buf.get());
    r.oldErr = std::cerr.rdbuf(buf.get());
    r.oldLog = std::clog.rdbuf(buf.get());
  } else {
    std::cout.rdbuf(buf.get());
    std::cerr.rdbuf(buf.get());
    std::clog.rdbuf(buf.get());
  }
  // The streams already point to the new buffer, so the former one can go; its destructor sends
  // unfinished lines to the former log.
  r.buf = std::move(buf);
  r.active = true;
  setPrintSink([log](PrintStream, std::string_view item) { log->write(item); });
}

void restorePrintedOutput() {
  std::lock_guard<std::mutex> lock(redirectMutex());
  Redirect& r = redirect();
  if (!r.active) return;
  setPrintSink({});
  std::cout.rdbuf(r.oldOut);
  std::cerr.rdbuf(r.oldErr);
  std::clog.rdbuf(r.oldLog);
  // Reset only after the streams have their old buffers back, so none points to freed memory;
  // unfinished lines reach the log at this moment.
  r.buf.reset();
  r.active = false;
}

void startLogging(const std::string& appname, const std::string& filename) {
  fs::path folder = getDataDir(appname);
  // Printed before the redirection below, so it goes wherever printed output goes at the time of
  // the call.
  print("START LOGGING!!");
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is missing counts as present
  // and no folder is made.
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    printErr("Make Dirs!!!!");
    // The compliance edition's folder goes to the shared group, any other stays private.
    makeDataDir(appname);
  }
  if (logReleaseMode()) {
    std::shared_ptr<LogFileObject> log = getLogFile("::", 0, (folder / filename).string());
    // Handed to the log object directly, which makes it the first item ahead of anything printed.
    log->write("\n\nRunning in release mode...");
    installPrintedOutput(std::move(log));
  } else {
    print("\n\nRunning in developer mode");
  }
}

void startLoggingAt(const std::string& filename) { installPrintedOutput(getLogFile("::", 0, filename)); }

// ---- line writers and wrappers ----

bool LogLine::operator()(std::string_view text) const {
  LogField field(text);
  return writeFields(&field, 1);
}

bool LogLine::operator()(std::initializer_list<LogField> fields) const {
  return writeFields(fields.begin(), fields.size());
}

bool LogLine::operator()(const std::vector<LogField>& fields) const {
  return writeFields(fields.data(), fields.size());
}

bool LogLine::writeFields(const LogField* first, std::size_t count) const {
  // Tested before the line is built, so a held-back line costs no formatting.
  if (level_ > logLevel()) return false;
  std::string line = trimmed(getTime()) + seperator_ + std::to_string(level_);
  // Trimming comes before the reduction to ASCII, so a blank that followed a dropped leading
  // character stays. With separator "::" and level 0, the fields "a " and "b" end the line as
  // "::0::a::b".
  for (std::size_t i = 0; i < count; ++i) line += seperator_ + cleanUnicode(trimmed(first[i].text()));
  line += '\n';
  sink_->write(line);
  return true;
}

LogLine getLogLine(const std::string& seperator, int level, const std::string& filename) {
  // Unlike getLogFile this has no fallback: a file that cannot be opened throws out of the call.
  return LogLine(filename.empty() ? generalSink() : LogSink::openAppend(filename), seperator, level);
}

LogDecorator getLogDecorator(const std::string& seperator, bool logging, bool local, int level,
                             const std::string& filename) {
  return LogDecorator(seperator, logging, local, level, filename);
}

namespace detail {

void writeEntry(const std::shared_ptr<LogSink>& sink, const std::string& sep, int level, const std::string& name,
                int positional, int keyword, bool counts) {
  if (level > logLevel()) return;
  std::string line = getTime() + sep + std::to_string(level) + sep + name;
  // LoggedCall asks for the counts only when it has a file of its own; a call with two arguments
  // then ends in "::2::0" with the default separator.
  if (counts) line += sep + std::to_string(positional) + sep + std::to_string(keyword);
  sink->write(line + "\n");
}

// No level is tested here, so a failure is logged even when the entry line of the same call was
// held back.
void writeFailure(const std::shared_ptr<LogSink>& sink, const std::string& sep, const std::string& name,
                  const std::string& type, const std::string& message) {
  // The whole block goes out in one write, so another thread's lines cannot split it.
  std::string block = getTime() + sep + "ERROR" + sep + name + sep + type + sep + message + "\n";
  block += "*****Begin Stack Trace*****\n";
  for (const std::string& frame : stackTrace(1)) block += frame + "\n";
  block += "***** End Stack Trace *****\n";
  sink->write(block);
}

// typeid on a reference to a polymorphic class gives the type actually thrown, so a FileError
// caught as std::exception keeps its own name.
std::string currentErrorType(const std::exception& e) { return demangledTypeName(typeid(e).name()); }

}  // namespace detail

void resetLogging() {
  // Has to run before the lock: destroying the buffer writes unfinished lines, which asks logLevel
  // for this same mutex. Those lines are still judged by the old level.
  restorePrintedOutput();
  std::lock_guard<std::mutex> lock(state().mutex);
  state().general = LogSink::dropping();
  state().location = "default.log";
  state().release = true;
  state().level = 0;
}

}  // namespace vellkit

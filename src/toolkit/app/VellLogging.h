#pragma once
// The program's log. Once the log is started every printed item (vellkit::print,
// std::cout, std::cerr) becomes one time-stamped line of the run's log file in the
// program's data folder:
//
//   [09:36:59AM, 15 Jul 2011]::0::text
//
// Beside that: line writers (getLogLine), call-logging wrappers (getLogDecorator),
// a global level that keeps out lines of a higher level, and a start-up trim that
// moves an over-large log aside. Lines end in a bare line feed, as Linux text files
// do. Every line reaches its file in one write, so lines of several threads never mix.
//
// Release mode (the normal case) sends printed output into the log; developer mode
// (ORVATH_DEVELOPER_MODE=1 in the environment) leaves it on the terminal.
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "toolkit/util/NumText.h"

namespace vellkit {

/// Size in bytes at which trimLog moves a log aside.
constexpr std::int64_t kMaxLogSize = 1000000;
/// The per-user file the log falls back to when its own file cannot be opened.
constexpr const char* kDefaultLogName = "quillmont_logvane_default.log";

/// Where lines go: a file opened for appending, or nowhere (the dropping sink).
class LogSink {
 public:
  /// The sink that drops everything.
  static std::shared_ptr<LogSink> dropping();
  /// The standard error stream the process has at this moment (not closed).
  static std::shared_ptr<LogSink> standardError();
  /// `path` opened for appending (created 0600 when missing); throws FileError.
  static std::shared_ptr<LogSink> openAppend(const std::string& path);

  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  /// Puts the bytes on the file in one write; a failed write is reported on the
  /// process's standard error, never thrown, so logging cannot fail its caller.
  void write(std::string_view bytes);
  /// Nothing is held back, so there is nothing to flush; kept for callers.
  void flush() {}
  bool drops() const { return fd_ < 0; }
  const std::string& path() const { return path_; }

 private:
  LogSink(int fd, bool owned, std::string path);
  int fd_;
  bool owned_;
  std::string path_;
};

/// The time field "[%I:%M:%S%p, %d %b %Y]" of the local wall clock now, with the
/// month and AM/PM names of the program's language.
std::string getTime();
/// The time field of a given moment (seconds since 1970, local time).
std::string timeField(std::int64_t unixSeconds);

/// The ASCII characters of a text; every byte of 128 or more is dropped ("25 °C" -> "25 C").
std::string cleanUnicode(std::string_view text);

/// A text from outside the program (an instrument's reply, a server's answer, a
/// proxy script's result, an error that quotes one) in a form that cannot break
/// or forge a log line: carriage return, line feed and tab become \r, \n and \t,
/// a backslash becomes \\, every other control character (C0, DEL, C1) and every
/// byte that is not part of valid UTF-8 becomes \xNN. Valid UTF-8 stays as it is.
std::string escapeForLog(std::string_view text);

/// A network address for the log: scheme://host[:port]/path, without the user
/// name and password, the query and the fragment. An address without a scheme
/// (host:port of a proxy) keeps its form less the user info. The result is
/// escaped as escapeForLog does.
std::string addressForLog(std::string_view address);

/// The global level: a line of level L is written only when L is at most this.
int logLevel();
/// Sets the global level; returns true. A negative level throws VellError
/// "Value Must Be An Integer Greater Than or Equal to Zero(0)" and changes nothing.
bool setLogLevel(int level);

/// Release mode sends printed output into the log (see the top of this file).
bool logReleaseMode();
void setLogReleaseMode(bool release);

/// The general sink (the dropping sink until setDefaultLocation) and its path.
std::shared_ptr<LogSink> generalSink();
std::string logLocation();

/// Release mode: the general sink becomes `location`, opened for appending; when
/// that cannot be opened, the per-user default log (getUserDir() joined with
/// kDefaultLogName) and a line saying so. A failure of that second open throws
/// FileError. Developer mode: the general sink becomes standard error.
void setDefaultLocation(const std::string& location);

/// Moves the log `filename` in the data folder of `appname` to the same name with
/// ".backup" added when it holds kMaxLogSize bytes or more, replacing an older
/// backup. Throws FileError when the move fails.
void trimLog(const std::string& appname, const std::string& filename = "default.log");

/// The log object: writes every text it is given as one line of its level.
class LogFileObject {
 public:
  LogFileObject(std::shared_ptr<LogSink> sink, std::string seperator, int level)
      : file_(std::move(sink)), seperator_(std::move(seperator)), level_(level) {}

  /// Writes time, separator, level, separator, text and a line feed in one write;
  /// separator and text are reduced to ASCII, the text is not trimmed. Exactly "\n"
  /// or " ", or a level above the global level, writes nothing.
  void write(std::string_view toLog) const;
  void flush() const { file_->flush(); }
  const std::shared_ptr<LogSink>& file() const { return file_; }

 private:
  std::shared_ptr<LogSink> file_;
  std::string seperator_;
  int level_;
};

/// A log object. With a file name the file is opened for appending and access on
/// it granted; when it cannot be opened the object writes to the per-user default
/// log and says so there. Without a name it writes to the general sink of this moment.
std::shared_ptr<LogFileObject> getLogFile(const std::string& seperator = "::", int level = 0,
                                          const std::string& filename = "");

/// Makes `log` the receiver of everything printed: vellkit::print and printErr,
/// std::cout, std::cerr and std::clog (one line per line of text).
void installPrintedOutput(std::shared_ptr<LogFileObject> log);
/// Gives printed output back to the streams the process started with.
void restorePrintedOutput();

/// Makes sure the data folder of `appname` exists (creating it and granting
/// access on it) and, in release mode, sends printed output to a log object on
/// `filename` in it. Throws FileError when the folder cannot be made.
void startLogging(const std::string& appname, const std::string& filename = "default.log");
/// Sends printed output to a log object on `filename` at once, in either mode.
void startLoggingAt(const std::string& filename);

/// One field of a line writer's list: a text or a number in its text form.
class LogField {
 public:
  LogField(std::string_view text) : text_(text) {}
  LogField(const char* text) : text_(text) {}
  LogField(const std::string& text) : text_(text) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  LogField(T value) : text_(numtext::formatInt(static_cast<std::int64_t>(value))) {}
  template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  LogField(T value) : text_(numtext::formatReal(static_cast<double>(value))) {}
  LogField(bool value) : text_(value ? "True" : "False") {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// A line writer (`logLine`): writes time, level and its input's fields, each
/// trimmed of white space and reduced to ASCII, joined by the separator, in one
/// write. Returns false, and writes nothing, when its level is above the global level.
class LogLine {
 public:
  LogLine(std::shared_ptr<LogSink> sink, std::string seperator, int level)
      : sink_(std::move(sink)), seperator_(std::move(seperator)), level_(level) {}

  bool operator()(std::string_view text) const;
  bool operator()(const char* text) const { return (*this)(std::string_view(text)); }
  bool operator()(const std::string& text) const { return (*this)(std::string_view(text)); }
  bool operator()(std::initializer_list<LogField> fields) const;
  bool operator()(const std::vector<LogField>& fields) const;

 private:
  bool writeFields(const LogField* first, std::size_t count) const;
  std::shared_ptr<LogSink> sink_;
  std::string seperator_;
  int level_;
};

/// A line writer bound to `filename` (opened now for appending; throws FileError),
/// or with no name to the general sink of this moment.
LogLine getLogLine(const std::string& seperator = "::", int level = 0, const std::string& filename = "");

namespace detail {
/// Writes an entry line when `level` admits it: time, level, name (and the counts).
void writeEntry(const std::shared_ptr<LogSink>& sink, const std::string& sep, int level, const std::string& name,
                int positional, int keyword, bool counts);
/// Writes the failure line and the stack-trace block of an error.
void writeFailure(const std::shared_ptr<LogSink>& sink, const std::string& sep, const std::string& name,
                  const std::string& type, const std::string& message);
std::string currentErrorType(const std::exception& e);
}  // namespace detail

/// A function under a call-logging wrapper. It writes an entry line at each call,
/// calls the function with the same arguments and returns its result; when the
/// function throws, it writes the failure block and the same error goes on.
template <class F>
class LoggedCall {
 public:
  LoggedCall(F f, std::string name, std::string seperator, int level, bool logging,
             std::shared_ptr<LogSink> localFile)
      : f_(std::move(f)), name_(std::move(name)), seperator_(std::move(seperator)), level_(level),
        logging_(logging), local_(std::move(localFile)) {}

  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    if (!logging_) return f_(std::forward<Args>(args)...);
    // A global wrapper looks the general sink up at each call; a local one keeps its file.
    std::shared_ptr<LogSink> sink = local_ ? local_ : generalSink();
    detail::writeEntry(sink, seperator_, level_, name_, static_cast<int>(sizeof...(Args)), 0, local_ != nullptr);
    try {
      return f_(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      detail::writeFailure(sink, seperator_, name_, detail::currentErrorType(e), e.what());
      throw;
    } catch (...) {
      detail::writeFailure(sink, seperator_, name_, "unknown error", "");
      throw;
    }
  }

  const std::string& name() const { return name_; }

 private:
  F f_;
  std::string name_;
  std::string seperator_;
  int level_;
  bool logging_;
  std::shared_ptr<LogSink> local_;
};

/// The wrapper maker (`logDecorator`): `wrap(name, f)` gives the function to use
/// in place of f. With logging false it only forwards the call; a global wrapper
/// writes to the general sink current at each call; a local one to `filename`,
/// opened when the function is wrapped (one handle per function).
class LogDecorator {
 public:
  LogDecorator(std::string seperator, bool logging, bool local, int level, std::string filename)
      : seperator_(std::move(seperator)), logging_(logging), local_(local), level_(level),
        filename_(std::move(filename)) {}

  template <class F>
  LoggedCall<F> operator()(std::string name, F f) const {
    std::shared_ptr<LogSink> file;
    if (logging_ && local_) file = LogSink::openAppend(filename_);
    return LoggedCall<F>(std::move(f), std::move(name), seperator_, level_, logging_, std::move(file));
  }

 private:
  std::string seperator_;
  bool logging_;
  bool local_;
  int level_;
  std::string filename_;
};

LogDecorator getLogDecorator(const std::string& seperator = "::", bool logging = true, bool local = false,
                             int level = 0, const std::string& filename = "");

/// Puts the log back as it is when the program starts (dropping sink, level 0,
/// location "default.log", release mode, printed output on the original streams).
void resetLogging();

}  // namespace vellkit

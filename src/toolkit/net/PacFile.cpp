#include "toolkit/net/PacFile.h"

#include <fcntl.h>
#include <pacparser.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "toolkit/app/VellLogging.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string& makerHost() {
  static std::string h = "www.quillmont.com";
  return h;
}

std::string trimBlanks(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string latin1ToUtf8(const std::string& in) {
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// --- the child's side -------------------------------------------------------
//
// Records on the pipe: one tag byte, the payload's length in 4 bytes (least
// significant first), the payload. 'L' the script ran, 'E' it did not (payload:
// the engine's message), then per lookup 'A' an answer or 'N' none.

constexpr std::size_t kMaxErrorBytes = 4096;
// Everything a child may send: the records of the error and the answers.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

std::string& childErrors() {
  static std::string e;
  return e;
}

int gatherError(const char* fmt, va_list args) {
  char buf[1024];
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  if (childErrors().size() < kMaxErrorBytes) childErrors() += buf;
  return n;
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(3);  // the parent gave up on us
    off += static_cast<std::size_t>(n);
  }
}

void sendRecord(int fd, char tag, const std::string& payload) {
  std::string r(1, tag);
  auto len = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) r += static_cast<char>((len >> (8 * i)) & 0xFF);
  writeAll(fd, r + payload);
}

[[noreturn]] void runChild(int fd, const std::string& script, const std::vector<PacLookup>& lookups) {
  // A fork of the program holds every descriptor it had open (serial ports, the
  // record store, sockets, other children's pipes): only the standard streams
  // and the result pipe stay open in here.
  constexpr int kResultFd = 3;
  if (fd != kResultFd) {
    if (::dup2(fd, kResultFd) < 0) ::_exit(3);
    fd = kResultFd;
  }
  if (::close_range(kResultFd + 1, ~0U, 0) != 0)
    for (int other = kResultFd + 1; other < 65536; ++other) ::close(other);
  // Signals meant for the program (the end of the session, say) must not run its
  // handlers in here; the parent ends this child with SIGKILL.
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  pacparser_set_error_printer(gatherError);
  if (!pacparser_init() || !pacparser_parse_pac_string(script.c_str())) {
    std::string err = childErrors().substr(0, kMaxErrorBytes);
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    sendRecord(fd, 'E', err.empty() ? "the script could not be evaluated" : err);
    ::_exit(0);
  }
  sendRecord(fd, 'L', "");
  for (const auto& [url, host] : lookups) {
    const char* answer = pacparser_find_proxy(url.c_str(), host.c_str());
    std::size_t len = answer ? std::char_traits<char>::length(answer) : 0;
    if (answer && len <= PacFile::kMaxAnswerBytes)
      sendRecord(fd, 'A', std::string(answer, len));
    else
      sendRecord(fd, 'N', "");
  }
  pacparser_cleanup();
  ::_exit(0);
}

// --- the parent's side ------------------------------------------------------

// Takes the records that arrived; an incomplete last one is dropped.
PacEvaluation readRecords(const std::string& bytes, std::size_t lookups) {
  PacEvaluation out;
  std::size_t pos = 0;
  bool first = true;
  while (pos + 5 <= bytes.size()) {
    char tag = bytes[pos];
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + 1 + i])) << (8 * i);
    if (pos + 5 + len > bytes.size()) break;
    std::string payload = bytes.substr(pos + 5, len);
    pos += 5 + len;
    if (first) {
      first = false;
      if (tag == 'E') {
        out.error = payload;
        return out;
      }
      if (tag != 'L') break;
      out.loaded = true;
      continue;
    }
    if ((tag != 'A' && tag != 'N') || out.answers.size() == lookups) break;
    out.answers.push_back(tag == 'A' ? std::optional<std::string>(payload) : std::nullopt);
  }
  return out;
}

// Waits for the child to end until the deadline, then kills it; always reaps it.
void reap(pid_t pid, SteadyClock::time_point deadline) {
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) return;  // reaped (or reaped by others)
    if (SteadyClock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::vector<PacLookup> makerLookups() {
  const std::string host = makerHost();
  return {{"http://" + host, host}, {"https://" + host, host}};
}

}  // namespace

PacEvaluation evaluatePac(const std::string& script, const std::vector<PacLookup>& lookups,
                          double deadlineSeconds) {
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(deadlineSeconds));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {false, "cannot make a pipe for the script's evaluation", {}};
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {false, "cannot start the script's evaluation", {}};
  }
  if (pid == 0) {
    ::close(fds[0]);
    runChild(fds[1], script, lookups);
  }
  ::close(fds[1]);
  std::string got;
  bool ended = false;
  bool tooLong = false;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    if (got.size() + static_cast<std::size_t>(n) > kMaxReplyBytes) {
      tooLong = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  reap(pid, ended ? deadline : SteadyClock::now());
  PacEvaluation out = readRecords(got, lookups.size());
  if (tooLong) return {false, "the script's evaluation sent too much", {}};
  if (!out.error.empty()) return out;
  if (!out.loaded || out.answers.size() < lookups.size())
    out.error = ended ? "the script's evaluation ended early"
                      : "the script did not finish within " + numtext::formatReal(deadlineSeconds) + " seconds";
  return out;
}

std::string makerWebHost() { return makerHost(); }
void setMakerWebHost(std::string host) { makerHost() = std::move(host); }

std::optional<std::string> firstProxyOfAnswer(const std::string& answer) {
  if (answer.rfind("PROXY", 0) != 0) return std::nullopt;
  std::string rest = answer.substr(5);
  return trimBlanks(rest.substr(0, rest.find(';')));
}

std::string DownloadPage(const std::string& url, std::size_t maxBytes) {
  HttpRequest req;
  req.url = url;
  req.maxBodyBytes = maxBytes;
  HttpReply reply = httpFetch(req);
  auto ct = reply.headers.find("Content-Type");
  if (ct != reply.headers.end()) {
    std::string v;
    for (char c : ct->second) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v.find("charset=iso-8859-1") != std::string::npos || v.find("charset=latin1") != std::string::npos ||
        v.find("charset=latin-1") != std::string::npos)
      return latin1ToUtf8(reply.body);
  }
  return reply.body;
}

PacFile::PacFile(const std::string& pac_url) {
  if (pac_url.empty()) return;
  std::string script;
  if (pac_url.rfind("http", 0) == 0) {
    // Kept in memory: no script file is ever written to a shared folder.
    script = DownloadPage(pac_url);
  } else {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(pac_url, ec))) return;
    pac_file_ = pac_url;
    try {
      // The same cap as a downloaded script.
      script = readSmallFile(pac_url, kMaxScriptBytes);
    } catch (const FileError& e) {
      printItems({"ERROR LOADING PAC FILE!", escapeForLog(e.what())});
      return;  // unreadable: no entries
    }
  }
  initPac(script);
}

void PacFile::initPac(const std::string& script) {
  script_ = script;
  // The script and the two lookups of vell_proxies in one child.
  first_ = evaluatePac(script_, makerLookups());
  if (first_.loaded) {
    has_pac_ = true;
    return;
  }
  printItems({"ERROR LOADING PAC FILE!", escapeForLog(first_.error)});
}

std::optional<std::string> PacFile::findProxy(const std::string& url, const std::string& host) {
  if (!has_pac_) return std::nullopt;
  PacEvaluation e = evaluatePac(script_, {{url, host}});
  if (e.answers.empty()) return std::nullopt;
  return e.answers[0];
}

ProxyMap PacFile::vell_proxies() {
  if (!has_pac_) return {};
  if (lookup_) return *lookup_;
  ProxyMap map;
  const char* schemes[] = {"http", "https"};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= first_.answers.size() || !first_.answers[i]) {
      printItems({"PAC lookup failed:",
                  first_.error.empty() ? "the engine gave no answer" : escapeForLog(first_.error)});
      lookup_ = ProxyMap{};
      has_pac_ = false;
      return {};
    }
    if (auto addr = firstProxyOfAnswer(*first_.answers[i])) map[schemes[i]] = *addr;
  }
  lookup_ = map;
  return map;
}

}  // namespace vellkit

// The proxy script helper: evaluates a proxy auto-configuration script and its
// lookups with libpacparser in a process of its own, so that outside script text
// never runs in the program, and a program with threads never has to run the
// engine in a bare fork of itself. Usage: orvath-pac-eval INPUT, INPUT holding
// the records of toolkit/net/PacRecords.h; the results go to standard output, each
// written as soon as it is known, so a caller that ends the helper at its deadline
// keeps what was answered by then.
#include <fcntl.h>
#include <pacparser.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/net/PacRecords.h"

namespace {

using vellkit::pacrecords::encode;
using vellkit::pacrecords::kMaxAnswerBytes;

constexpr std::size_t kMaxInputBytes = 8u << 20;
constexpr std::size_t kMaxErrorBytes = 4096;

std::string& engineErrors() {
  static std::string e;
  return e;
}

int gatherError(const char* fmt, va_list args) {
  char buf[1024];
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  if (engineErrors().size() < kMaxErrorBytes) engineErrors() += buf;
  return n;
}

void send(char tag, const std::string& payload) {
  const std::string bytes = encode(tag, payload);
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(1, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(3);  // the caller gave up on us
    off += static_cast<std::size_t>(n);
  }
}

bool readInput(const char* path, std::string& into) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || into.size() + static_cast<std::size_t>(n) > kMaxInputBytes) {
      ::close(fd);
      return n == 0;
    }
    into.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  if (argc != 2 || !readInput(argv[1], input)) {
    std::fprintf(stderr, "usage: orvath-pac-eval INPUT (a readable file of the program's records)\n");
    return 2;
  }
  const auto records = vellkit::pacrecords::decode(input);
  if (records.empty() || records[0].tag != 'S') return 2;
  std::vector<std::pair<std::string, std::string>> lookups;
  for (std::size_t i = 1; i + 1 < records.size(); i += 2) {
    if (records[i].tag != 'U' || records[i + 1].tag != 'H') return 2;
    lookups.emplace_back(records[i].payload, records[i + 1].payload);
  }
  pacparser_set_error_printer(gatherError);
  if (!pacparser_init() || !pacparser_parse_pac_string(records[0].payload.c_str())) {
    std::string err = engineErrors().substr(0, kMaxErrorBytes);
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    send('E', err.empty() ? "the script could not be evaluated" : err);
    return 0;
  }
  send('L', "");
  for (const auto& [url, host] : lookups) {
    const char* answer = pacparser_find_proxy(url.c_str(), host.c_str());
    const std::string text = answer ? answer : "";
    if (answer && text.size() <= kMaxAnswerBytes)
      send('A', text);
    else
      send('N', "");
  }
  pacparser_cleanup();
  return 0;
}

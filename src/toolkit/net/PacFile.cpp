#include "toolkit/net/PacFile.h"

#include <pacparser.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

std::mutex& engineMutex() {
  static std::mutex m;
  return m;
}

// The engine's error messages, gathered for the log instead of going to stderr.
std::string& engineErrors() {
  static std::string e;
  return e;
}

int gatherError(const char* fmt, va_list args) {
  char buf[1024];
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  engineErrors() += buf;
  return n;
}

// The PacFile whose script the engine holds.
PacFile*& engineOwner() {
  static PacFile* owner = nullptr;
  return owner;
}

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

}  // namespace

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
    if (!std::filesystem::exists(pac_url, ec)) return;
    pac_file_ = pac_url;
    std::ifstream in(pac_url, std::ios::binary);
    if (!in) return;  // unreadable: no entries
    std::ostringstream ss;
    ss << in.rdbuf();
    script = ss.str();
  }
  initPac(script);
}

PacFile::~PacFile() {
  std::lock_guard lock(engineMutex());
  if (engineStarted_ && engineOwner() == this) {
    pacparser_cleanup();
    engineOwner() = nullptr;
  }
}

void PacFile::initPac(const std::string& script) {
  std::lock_guard lock(engineMutex());
  engineErrors().clear();
  pacparser_set_error_printer(gatherError);
  if (PacFile* old = engineOwner()) {  // the engine is one per process: take it over
    pacparser_cleanup();
    old->engineStarted_ = false;
    old->has_pac_ = false;
  }
  engineStarted_ = pacparser_init() != 0;
  engineOwner() = engineStarted_ ? this : nullptr;
  if (engineStarted_ && pacparser_parse_pac_string(script.c_str()) != 0) {
    has_pac_ = true;
    return;
  }
  std::string err = engineErrors();
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  printItems({"ERROR LOADING PAC FILE!", err});
}

std::optional<std::string> PacFile::findProxy(const std::string& url, const std::string& host) {
  std::lock_guard lock(engineMutex());
  if (!has_pac_ || engineOwner() != this) return std::nullopt;
  // The answer belongs to the engine (it lives until the engine is cleaned up): copy it.
  const char* answer = pacparser_find_proxy(url.c_str(), host.c_str());
  if (!answer) return std::nullopt;
  return std::string(answer);
}

ProxyMap PacFile::vell_proxies() {
  if (!has_pac_) return {};
  if (lookup_) return *lookup_;
  ProxyMap map;
  const std::string host = makerWebHost();
  for (const char* scheme : {"http", "https"}) {
    auto answer = findProxy(std::string(scheme) + "://" + host, host);
    if (!answer) {
      lookup_ = ProxyMap{};
      has_pac_ = false;
      return {};
    }
    if (auto addr = firstProxyOfAnswer(*answer)) map[scheme] = *addr;
  }
  lookup_ = map;
  return map;
}

}  // namespace vellkit

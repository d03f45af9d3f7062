#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace testsupport {
namespace {

int bindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int refusedPort() {
  int port = 0;
  int fd = bindLoopback(port);
  ::close(fd);  // bound but never listening: the port refuses until reused
  return port;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = bindLoopback(port_);
  if (::listen(listenFd_, 16) != 0) throw std::runtime_error("listen");
  if (::pipe(wakeFd_) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  char c = 'x';
  (void)!::write(wakeFd_[1], &c, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_[0]);
  ::close(wakeFd_[1]);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://" + hostPort() + path;
}

std::string LoopbackHttpServer::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

ServerAction LoopbackHttpServer::reply(int status, const std::string& body, const std::string& extraHeaders) {
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "Connection: close\r\n" + extraHeaders + "\r\n" + body;
  return {ServerAction::Reply, raw};
}

void LoopbackHttpServer::run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void LoopbackHttpServer::serve(int fd) {
  std::string data;
  char buf[4096];
  HttpRequestSeen req;
  std::size_t headerEnd = std::string::npos;
  std::size_t need = 0;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, 5000) <= 0 || fds[1].revents) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
    if (data[0] == 0x16) {
      // A TLS handshake: this server speaks plain HTTP only, as a misconfigured one would.
      static const char kPlain[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
      (void)!::write(fd, kPlain, sizeof kPlain - 1);
      return;
    }
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      std::string head = data.substr(0, headerEnd);
      std::size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      auto sp1 = first.find(' ');
      auto sp2 = first.find(' ', sp1 + 1);
      req.method = first.substr(0, sp1);
      req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string v = line.substr(colon + 1);
          v.erase(0, v.find_first_not_of(' '));
          req.headers[lower(line.substr(0, colon))] = v;
        }
        pos = e + 2;
      }
      auto cl = req.headers.find("content-length");
      need = cl == req.headers.end() ? 0 : std::stoul(cl->second);
    }
    if (data.size() >= headerEnd + 4 + need) break;
  }
  req.body = data.substr(headerEnd + 4, need);
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(req);
  }
  ServerAction action = handler_(req);
  if (action.kind == ServerAction::Hang) {
    pollfd w{wakeFd_[0], POLLIN, 0};
    pollfd c{fd, POLLIN, 0};
    pollfd fds[2] = {w, c};
    // Wait until the server stops or the client gives up.
    while (::poll(fds, 2, -1) > 0) {
      if (fds[0].revents) return;
      if (fds[1].revents) {
        if (::read(fd, buf, sizeof buf) <= 0) return;
      }
    }
    return;
  }
  if (action.kind == ServerAction::Close) return;
  std::size_t off = 0;
  while (off < action.raw.size()) {
    ssize_t n = ::write(fd, action.raw.data() + off, action.raw.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace testsupport

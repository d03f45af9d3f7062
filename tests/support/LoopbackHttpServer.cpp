/*
 * Runs an HTTP or HTTPS server on one background thread and answers each parsed request with what
 * the handler returns. The constructor prepares certificate, socket and wake pipe before it starts
 * that thread. run() then takes one connection at a time through serve(), which adds TLS, to
 * serveOn(), which reads one request, records it and carries out the action. The byte the
 * destructor puts in the wake pipe is never read, so from then on each poll here returns at once
 * and the thread can be joined. The mutex guards the list of seen requests, which the test's
 * thread also reads.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {
namespace {

// The caller owns the returned socket, which is bound but does not listen yet.
int bindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below reads it back.
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

std::string lower(std::string s) {
  // The cast matters: tolower() is undefined for a negative char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

/// Reads and writes one accepted connection, plain or through TLS.
class LoopbackHttpServer::Conn {
 public:
  // Owns neither argument: serve() frees the TLS object and run() closes the socket.
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Bytes OpenSSL has already decrypted no longer make poll() report the socket, so serveOn() asks
  // this before it waits.
  bool pending() const { return ssl_ && SSL_pending(ssl_) > 0; }
  ssize_t read(char* buf, std::size_t n) {
    if (!ssl_) return ::read(fd_, buf, n);
    int r = SSL_read(ssl_, buf, static_cast<int>(n));
    return r > 0 ? r : -1;
  }
  ssize_t write(const char* buf, std::size_t n) {
    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the test
    // process.
    if (!ssl_) return ::send(fd_, buf, n, MSG_NOSIGNAL);
    int r = SSL_write(ssl_, buf, static_cast<int>(n));
    return r > 0 ? r : -1;
  }
  // Announces the end of the data, for TLS first and then for TCP, while the descriptor stays open
  // until run() closes it.
  void finish() {
    if (ssl_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

 private:
  int fd_;
  SSL* ssl_;
};

struct LoopbackHttpServer::TlsState {
  SSL_CTX* ctx = nullptr;
  // SSL_CTX_free accepts null, so this also holds when the context could not be made.
  ~TlsState() { SSL_CTX_free(ctx); }
};

namespace {

/// A fresh P-256 key and a self-signed certificate for IP 127.0.0.1, valid for a day.
void makeCertificate(SSL_CTX* ctx, const std::string& pemPath) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  if (!key || !x) throw std::runtime_error("certificate");
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs.
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  // Clients match an IP address against the subject alternative name, and CA:TRUE lets the
  // certificate act as its own trust anchor.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext) throw std::runtime_error("certificate extension");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes after every field and extension is set, because the signature covers them all.
  if (X509_sign(x, key, EVP_sha256()) == 0) throw std::runtime_error("certificate signature");
  // The context takes its own references, so both objects can be freed below.
  if (SSL_CTX_use_certificate(ctx, x) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
    throw std::runtime_error("certificate use");
  FILE* f = std::fopen(pemPath.c_str(), "w");
  if (!f || PEM_write_X509(f, x) != 1) throw std::runtime_error("certificate file");
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
}

}  // namespace

// The silent case should end near its single wait of 1000 ms, inside 800 to 4000. The trickling
// one should end near ten waits of 300 ms, 3000 ms, inside 2500 to 9000.
std::vector<UnfinishedReply> unfinishedReplies() {
  return {{"silent", LoopbackHttpServer::hang(), 1, 800, 4000},
          {"trickling", LoopbackHttpServer::trickle(), 0.3, 2500, 9000}};
}

int refusedPort() {
  int port = 0;
  int fd = bindLoopback(port);
  ::close(fd);  // bound but never listening: the port refuses until reused
  return port;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, Tls tls) : handler_(std::move(handler)) {
  if (tls == Tls::On) {
    tls_ = std::make_unique<TlsState>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (!tls_->ctx) throw std::runtime_error("TLS context");
    // mkstemp() creates the file and writes the unique name into this string in place;
    // makeCertificate() then reopens it by that name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "loopback-cert-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("certificate file");
    ::close(fd);
    certPath_ = tmpl;
    makeCertificate(tls_->ctx, certPath_);
  }
  listenFd_ = bindLoopback(port_);
  // Listening starts before the constructor returns, so a client may connect at once and wait in
  // the queue.
  if (::listen(listenFd_, 16) != 0) throw std::runtime_error("listen");
  if (::pipe(wakeFd_) != 0) throw std::runtime_error("pipe");
  // Started last, since run() uses the descriptors and TLS state set above.
  thread_ = std::thread([this] { run(); });
}

// The order matters: wake the thread, join it, and only then close the descriptors it polls.
LoopbackHttpServer::~LoopbackHttpServer() {
  char c = 'x';
  (void)!::write(wakeFd_[1], &c, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_[0]);
  ::close(wakeFd_[1]);
  if (!certPath_.empty()) std::filesystem::remove(certPath_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return (tls_ ? "https://" : "http://") + hostPort() + path;
}

std::string LoopbackHttpServer::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

// Each extra header must bring its own CRLF, such as "X-A: 1\r\n", because the blank line that
// ends the head follows directly.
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
    // Checked before accepting, so a stop wins over a waiting connection.
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connections are served one after another: a hanging or trickling reply keeps later clients
    // in the queue until it ends.
    serve(fd);
    ::close(fd);
  }
}

void LoopbackHttpServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;  // a client that refused the certificate, as a client should
    }
  }
  Conn conn(fd, ssl);
  serveOn(conn, fd);
  // Does nothing for a plain connection, where the pointer is null.
  SSL_free(ssl);
}

void LoopbackHttpServer::serveOn(Conn& conn, int fd) {
  std::string data;
  char buf[4096];
  HttpRequestSeen req;
  std::size_t headerEnd = std::string::npos;
  std::size_t need = 0;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    // Each wait for more input lasts at most five seconds. A timeout, an error or a stop drops the
    // connection with the request unrecorded.
    if (!conn.pending() && (::poll(fds, 2, 5000) <= 0 || fds[1].revents)) return;
    ssize_t n = conn.read(buf, sizeof buf);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
    if (!tls_ && data[0] == 0x16) {
      // A TLS handshake: this server speaks plain HTTP only, as a misconfigured one would.
      static const char kPlain[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
      (void)!::write(fd, kPlain, sizeof kPlain - 1);
      return;
    }
    // The head may arrive in several reads; it is parsed once, when its blank line is in.
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      std::string head = data.substr(0, headerEnd);
      std::size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      auto sp1 = first.find(' ');
      auto sp2 = first.find(' ', sp1 + 1);
      req.method = first.substr(0, sp1);
      // For "GET /a?b=1 HTTP/1.1" the blanks are at 3 and 10, so the target is the 6 characters
      // from 4.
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
          // A repeated header keeps its last value, and lines without a colon are skipped.
          req.headers[lower(line.substr(0, colon))] = v;
        }
        pos = e + 2;
      }
      auto cl = req.headers.find("content-length");
      need = cl == req.headers.end() ? 0 : std::stoul(cl->second);
    }
    // The 4 is the blank line's length: with headerEnd 50 and a 10-byte body, reading goes on
    // until 64 bytes are in.
    if (data.size() >= headerEnd + 4 + need) break;
  }
  req.body = data.substr(headerEnd + 4, need);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a request that gets no reply is still seen. The lock is
    // released first, which lets a handler call requests().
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
        // Further input is discarded; a result of zero or less means the client has gone.
        if (conn.read(buf, sizeof buf) <= 0) return;
      }
    }
    return;
  }
  if (action.kind == ServerAction::Close) return;
  if (action.kind == ServerAction::Trickle) {
    // The first byte comes with the head: a client's speed check never sees a
    // second without data.
    std::string head = action.raw + "x";
    if (conn.write(head.data(), head.size()) <= 0) return;
    for (;;) {
      pollfd fds[2] = {{wakeFd_[0], POLLIN, 0}, {fd, POLLIN, 0}};
      int n = ::poll(fds, 2, 50);
      if (n < 0 || fds[0].revents) return;
      if (fds[1].revents && conn.read(buf, sizeof buf) <= 0) return;  // the client is gone
      // Zero from poll() means 50 ms passed without an event, which sets the pace of the bytes.
      if (n == 0 && conn.write("x", 1) <= 0) return;
    }
  }
  std::size_t off = 0;
  // A write may take only part of the reply, so the rest is sent from the new offset.
  while (off < action.raw.size()) {
    ssize_t n = conn.write(action.raw.data() + off, action.raw.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
  conn.finish();
}

}  // namespace testsupport

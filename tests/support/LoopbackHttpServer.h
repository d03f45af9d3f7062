#pragma once
// A scripted HTTP server on 127.0.0.1 with an ephemeral port, run by the test
// itself: each request is answered by the test's handler (a reply text, silence
// until the server stops, or a closed connection). With Tls::On it speaks HTTPS
// with a self-signed certificate for 127.0.0.1 made for this server alone; the
// test trusts it through certificatePath().
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct HttpRequestSeen {
  std::string method;
  std::string target;  // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ServerAction {
  enum Kind { Reply, Hang, Close, Trickle } kind = Reply;
  std::string raw;  // the whole reply, for Reply; the reply's head, for Trickle
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<ServerAction(const HttpRequestSeen&)>;
  enum class Tls { Off, On };
  explicit LoopbackHttpServer(Handler handler, Tls tls = Tls::Off);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  /// "http://127.0.0.1:PORT" (or "https://...") followed by the path.
  std::string url(const std::string& path = "") const;
  /// The PEM file of the server's certificate; empty without TLS.
  const std::string& certificatePath() const { return certPath_; }
  /// "127.0.0.1:PORT"
  std::string hostPort() const;
  std::vector<HttpRequestSeen> requests() const;

  /// A reply with a status, a body and "Connection: close".
  static ServerAction reply(int status, const std::string& body,
                            const std::string& extraHeaders = "");
  static ServerAction hang() { return {ServerAction::Hang, {}}; }
  static ServerAction close() { return {ServerAction::Close, {}}; }
  /// A 200 head, then one body byte every 50 ms until the server stops or the
  /// client gives up: never slow enough for a wait bound, never ending.
  static ServerAction trickle() {
    return {ServerAction::Trickle, "HTTP/1.1 200 Scripted\r\nContent-Length: 100000000\r\n\r\n"};
  }

 private:
  struct TlsState;
  class Conn;
  void run();
  void serve(int fd);
  void serveOn(Conn& conn, int fd);

  Handler handler_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  int port_ = 0;
  std::unique_ptr<TlsState> tls_;
  std::string certPath_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<HttpRequestSeen> seen_;
};

/// Replies that never finish, with the wait bound a request gets against each and
/// the times (upper bounds with generous slack) it must end between: a silent
/// server ends the request at one wait; one that trickles a byte each 50 ms passes
/// every wait and ends it at the total bound of ten waits.
struct UnfinishedReply {
  const char* name;
  ServerAction action;
  double waitSeconds;
  std::int64_t atLeastMs, atMostMs;
};
std::vector<UnfinishedReply> unfinishedReplies();

/// A port on 127.0.0.1 where nothing listens (connections are refused).
int refusedPort();

}  // namespace testsupport

#pragma once
// The single-instance lock: a second start of a program hands its file argument
// to the running instance, or brings that instance to the front, and ends.
//
// The running instance holds the per-user first-instance lock and listens on a
// Unix-domain socket in a folder of its own (mode 0700) in the user's runtime
// folder. The listener serves only peers of the same user (checked with
// SO_PEERCRED), one connection at a time, and reads each message until the peer
// closes its side (at most 1024 bytes, within two seconds). Messages: "Show", or "OpenFile::" and a
// path. Replies: "Received 'Show' Message", "Received 'Open' Message". The
// listener never touches windows: the topics "BringToFront" and "OpenFile" are
// handed to the GUI thread, which publishes them.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "toolkit/app/ProgramIdentity.h"

namespace vellkit {

/// What one received message asks for.
struct LockMessage {
  enum class Kind { Show, OpenFile, Unknown };
  Kind kind = Kind::Unknown;
  std::string path;  ///< OpenFile: the text from the first "::" to the next "::" or the end
};
/// Only an exact "Show" shows; a message containing "OpenFile" and a "::" opens.
LockMessage parseLockMessage(std::string_view message);

/// The first argument that ends, in lower case, in one of the extensions (".qlx":
/// its last four characters).
std::optional<std::string> fileArgument(const std::vector<std::string>& args,
                                        const std::vector<std::string>& extensions);

struct LockOptions {
  std::string appName = "Application";  ///< with the port, names the lock
  int port = 0;  ///< names the lock: one per program
  std::vector<std::string> extensions = {".qlx", ".qlz"};
  bool allowMultiple = false;
  std::function<void()> applicationCallback;  ///< run before a hand-over
  /// Connect and reply wait of a hand-over, in seconds.
  double timeoutSeconds = 30;
  /// The "already running" box (title, message); the default prints both.
  std::function<void(const std::string&, const std::string&)> showinfo;
};

/// The outcome of getLock for the caller.
enum class LockOutcome {
  Holder,   ///< this process holds the lock: start the listener and run
  RunOn,    ///< another instance runs; allowMultiple: run without the lock
  Exit,     ///< handed over (or the box was shown): end with status 0
};

class InstanceLock {
 public:
  /// Takes the lock or hands over to the running instance. `args` are the
  /// command-line arguments after the program name.
  InstanceLock(LockOptions options, const std::vector<std::string>& args);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  LockOutcome outcome() const { return outcome_; }
  bool holdsLock() const { return outcome_ == LockOutcome::Holder; }
  /// The reply of the running instance after a hand-over.
  const std::string& serverSaid() const { return serverSaid_; }
  const std::string& socketPath() const { return socketPath_; }

  /// Starts the listener thread of the holder; logs and does nothing otherwise.
  void writeLock();

 private:
  void handOver(const std::vector<std::string>& args);
  bool exchange(const std::string& message);
  void alreadyRunning();
  void listen();

  LockOptions opts_;
  LockOutcome outcome_ = LockOutcome::Exit;
  std::unique_ptr<FirstInstanceLock> first_;
  std::string socketPath_;
  std::string serverSaid_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread listener_;
};

}  // namespace vellkit

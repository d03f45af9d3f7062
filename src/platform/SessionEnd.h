#pragma once
// The end of the desktop session as the process sees it: SIGTERM (log-off, shut-
// down, a kill from the session manager) and SIGHUP (the terminal or session went
// away). The signal only wakes a watcher thread, which hands the handler to the
// GUI thread (postToGuiThread): it runs there between two events, outside the
// signal context, so an operation of the GUI thread in progress (a commit of the
// record store) finishes first and the handler may close files and stores
// normally. Without a GUI poster (a program without an event loop) it runs at
// once on the watcher thread.
#include <exception>
#include <functional>

namespace vellkit {

/// Runs `handler` with the signal number on the GUI thread when SIGTERM or SIGHUP
/// arrives. The first call installs the signal handlers and starts the watcher; a
/// later call replaces the handler. While a handler is waiting for the GUI thread
/// or running, further signals are not handed over again. The handler is expected
/// to end the process.
void onSessionEnd(std::function<void(int signal)> handler);

/// Work of the GUI thread that the end's handler must not cut in the middle
/// because it lets the event loop run while the store is half way (a download's
/// transaction, a seal): while such a scope lives, a session end that reaches the
/// GUI thread only marks itself pending. The work asks sessionEndPending() between
/// its steps and stops (throwing SessionEnding, so that what it did is undone);
/// the handler runs when the last scope is left. Other work that an event of
/// those turns would start on the store waits the same way (whenStoreWhole).
/// GUI thread only.
class SessionEndDeferred {
 public:
  SessionEndDeferred();
  ~SessionEndDeferred();
  SessionEndDeferred(const SessionEndDeferred&) = delete;
  SessionEndDeferred& operator=(const SessionEndDeferred&) = delete;
};

/// Whether a session end waits for a SessionEndDeferred scope to be left.
bool sessionEndPending();

/// For an event handler that reads, replaces or closes the record store (the
/// rollback of a store changed from outside): runs `work` at once when no
/// SessionEndDeferred scope is open, and otherwise hands it to the GUI thread
/// (postToGuiThread) when the last one is left, after a session end waiting for
/// them. GUI thread only.
void whenStoreWhole(std::function<void()> work);

/// Thrown by work that stops because the session ends.
class SessionEnding : public std::exception {
 public:
  const char* what() const noexcept override { return "the session ends"; }
};

}  // namespace vellkit

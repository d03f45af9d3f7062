#include "platform/SessionEnd.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "toolkit/util/Bus.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

int wakePipe[2] = {-1, -1};
// A handler has been handed to the GUI thread and has not finished yet.
std::atomic<bool> handedOver{false};
// Open SessionEndDeferred scopes, and the signal of an end that waits for them
// (0: none). A program without a GUI poster hands the end over on the watcher
// thread, so both are atomic.
std::atomic<int> deferredScopes{0};
std::atomic<int> pendingSignal{0};
// Work on the store that waits for the last scope (GUI thread only).
std::vector<std::function<void()>>& waitingWork() {
  static std::vector<std::function<void()>> work;
  return work;
}

Replaceable<std::function<void(int)>>& handlerSlot() {
  static Replaceable<std::function<void(int)>> h;
  return h;
}

extern "C" void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &b, 1);
  errno = saved;
}

void watch() {
  for (;;) {
    unsigned char b = 0;
    ssize_t n = ::read(wakePipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (handedOver.exchange(true)) continue;
    const int sig = b;
    postToGuiThread([sig] {
      struct Done {
        ~Done() { handedOver = false; }
      } done;
      if (deferredScopes > 0) {
        pendingSignal = sig;
        return;
      }
      if (auto h = handlerSlot().get()) h(sig);
    });
  }
}

}  // namespace

SessionEndDeferred::SessionEndDeferred() { ++deferredScopes; }

SessionEndDeferred::~SessionEndDeferred() {
  if (--deferredScopes > 0) return;
  // Left during the unwinding of the work it deferred: nothing may leave here.
  if (pendingSignal != 0) {
    const int sig = pendingSignal.exchange(0);
    handedOver = true;
    struct Done {
      ~Done() { handedOver = false; }
    } done;
    try {
      if (auto h = handlerSlot().get()) h(sig);
    } catch (...) {
    }
  }
  // Handed on, not run here: the work that held the scope is still on the stack.
  std::vector<std::function<void()>> waiting;
  waiting.swap(waitingWork());
  try {
    for (auto& work : waiting) postToGuiThread(std::move(work));
  } catch (...) {
  }
}

bool sessionEndPending() { return pendingSignal != 0; }

void whenStoreWhole(std::function<void()> work) {
  if (deferredScopes > 0)
    waitingWork().push_back(std::move(work));
  else
    work();
}

void onSessionEnd(std::function<void(int)> handler) {
  static std::once_flag started;
  handlerSlot().set(std::move(handler));
  std::call_once(started, [] {
    if (::pipe2(wakePipe, O_CLOEXEC) != 0) return;
    std::thread(watch).detach();
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
  });
}

}  // namespace vellkit

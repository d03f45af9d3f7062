#include "platform/SessionEnd.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "toolkit/util/Bus.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

int wakePipe[2] = {-1, -1};
// A handler has been handed to the GUI thread and has not finished yet.
std::atomic<bool> handedOver{false};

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
      if (auto h = handlerSlot().get()) h(sig);
    });
  }
}

}  // namespace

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

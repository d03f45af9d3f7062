#include "toolkit/app/UserNotice.h"

#include <mutex>
#include <utility>

#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

std::mutex& handlerMutex() {
  static std::mutex m;
  return m;
}

ErrorNoticeHandler& currentHandler() {
  static ErrorNoticeHandler handler;
  return handler;
}

}  // namespace

void notifyError(const std::string& title, const std::string& message) {
  ErrorNoticeHandler handler;
  {
    std::lock_guard<std::mutex> lock(handlerMutex());
    handler = currentHandler();
  }
  if (handler) {
    handler(title, message);
    return;
  }
  printErr(title);
  printErr(message);
}

ErrorNoticeHandler setErrorNoticeHandler(ErrorNoticeHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMutex());
  return std::exchange(currentHandler(), std::move(handler));
}

}  // namespace vellkit

/*
 * Routes an error notice to a replaceable handler, or prints title and message when none is
 * installed.
 */
#include "toolkit/app/UserNotice.h"

#include <utility>

#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

Replaceable<ErrorNoticeHandler>& currentHandler() {
  static Replaceable<ErrorNoticeHandler> handler;
  return handler;
}

}  // namespace

void notifyError(const std::string& title, const std::string& message) {
  // The local copy keeps the handler callable even when it is replaced while it runs.
  ErrorNoticeHandler handler = currentHandler().get();
  if (handler) {
    handler(title, message);
    return;
  }
  printErr(title);
  printErr(message);
}

ErrorNoticeHandler setErrorNoticeHandler(ErrorNoticeHandler handler) {
  return currentHandler().exchange(std::move(handler));
}

}  // namespace vellkit

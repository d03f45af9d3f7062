#pragma once
// The core layer has no windows, yet a few of its failures must be shown to the
// user (a corrupted preferences file). It reports them here; the window layer
// installs the message box that shows them. Without one, the notice is printed.
#include <functional>
#include <string>

namespace vellkit {

using ErrorNoticeHandler = std::function<void(const std::string& title, const std::string& message)>;

/// Shows an error to the user through the installed handler and returns when the
/// user has seen it. Without a handler both texts are printed to standard error.
void notifyError(const std::string& title, const std::string& message);

/// Installs the handler (an empty one restores printing); returns the previous one.
ErrorNoticeHandler setErrorNoticeHandler(ErrorNoticeHandler handler);

}  // namespace vellkit

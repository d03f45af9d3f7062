#pragma once
// The end of the desktop session as the process sees it: SIGTERM (log-off, shut-
// down, a kill from the session manager) and SIGHUP (the terminal or session went
// away). The signal only wakes a watcher thread; the handler runs there, outside
// the signal context, so it may close files and stores normally.
#include <functional>

namespace vellkit {

/// Runs `handler` with the signal number on the watcher thread when SIGTERM or
/// SIGHUP arrives. The first call installs the signal handlers and starts the
/// thread; a later call replaces the handler. The handler is expected to end the
/// process (or hand the end to the program's main loop).
void onSessionEnd(std::function<void(int signal)> handler);

}  // namespace vellkit

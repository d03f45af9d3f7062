#pragma once
// A run of the program's work in a child process of its own that the end of the
// session (SIGTERM) reaches in the middle of the work.
#include <chrono>
#include <functional>

namespace testsupport {

/// How a run that the session's end reached went.
struct SessionEndRun {
  bool begun = false;        ///< the work reached the moment it waited for
  bool endedInTime = false;  ///< the child ended within the deadline
  bool exited = false;       ///< it ended by exiting (not by a signal, or killed after the deadline)
  int status = -1;           ///< its exit status: 7 when the work returned, 6 when it threw
};

/// Forks a child that runs `work(begun)` with a run folder of its own and the
/// program's session-end handler (the record stores closed, a normal end). The
/// work calls `begun()` at the moment the end is to come: the parent then sends
/// SIGTERM, and `begun()` returns once the end has reached the child. The parent
/// waits up to `deadline` for the child to end (then kills it).
SessionEndRun endSessionDuring(const std::function<void(const std::function<void()>& begun)>& work,
                               std::chrono::seconds deadline = std::chrono::seconds(10));

}  // namespace testsupport

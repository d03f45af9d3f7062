/*
 * Forks a child to do the work and uses a pipe to learn when to send it SIGTERM. The child writes
 * one byte from begun() and waits there for the signal to register; the parent then polls for its
 * exit until the deadline. Exit codes 4 to 7 tell how far the child came.
 */
#include "support/SessionEndRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/SessionEnd.h"
#include "support/WaitFor.h"
#include "toolkit/model/DBGenericSecure.h"
#include "toolkit/util/RunTemp.h"

namespace testsupport {

SessionEndRun endSessionDuring(const std::function<void(const std::function<void()>& begun)>& work,
                               std::chrono::seconds deadline) {
  SessionEndRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const pid_t child = ::fork();
  if (child < 0) return run;
  if (child == 0) {
    ::close(fds[0]);
    // A run of its own, as the next program would be.
    vellkit::forgetRunTempDirForTest();
    vellkit::DBGenericSecure::closeOnSessionEnd();
    bool told = false;
    const std::function<void()> begun = [&] {
      if (told) return;
      told = true;
      if (::write(fds[1], "!", 1) != 1) ::_exit(4);
      // The work waits here until the end has reached the run.
      if (!waitFor([] { return vellkit::sessionEndPending(); })) ::_exit(5);
    };
    try {
      work(begun);
    } catch (...) {
      ::_exit(6);
    }
    ::_exit(7);
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char mark = 0;
  // The parent has closed its own write end, so a child that dies early gives end of file: read
  // returns 0 and begun stays false without the full 60 seconds.
  run.begun = ::poll(&p, 1, 60000) == 1 && ::read(fds[0], &mark, 1) == 1;
  ::close(fds[0]);
  ::kill(child, SIGTERM);
  int status = 0;
  run.endedInTime = waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, deadline);
  if (!run.endedInTime) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  run.exited = run.endedInTime && WIFEXITED(status);
  if (run.exited) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace testsupport

#include "toolkit/util/RunCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "toolkit/util/Errors.h"

extern char** environ;

namespace vellkit {
namespace {

using Clock = std::chrono::steady_clock;
/// How long the guard may take to report the end of a program whose tree was
/// killed at the deadline: far beyond what it takes, also on a busy machine.
constexpr std::chrono::seconds kGuardReportTime{10};

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw VellError(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  ~Pipe() { closeBoth(); }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void closeBoth() {
    closeEnd(0);
    closeEnd(1);
  }
};

int statusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

/// Milliseconds left until `end` for poll(), at least 0; -1 (no limit) without an end.
int msLeft(const std::optional<Clock::time_point>& end) {
  if (!end) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

struct ProcEntry {
  pid_t pid, ppid, session;
  bool zombie;
};

/// Every process of the machine with its parent and session, from /proc.
std::vector<ProcEntry> processTable() {
  std::vector<ProcEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + e->d_name + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[1024];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (name) state ppid pgrp session ...": the name may hold blanks and brackets.
    const char* name_end = std::strrchr(text, ')');
    int ppid = 0, pgrp = 0, session = 0;
    char state = 0;
    if (!name_end || std::sscanf(name_end + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) continue;
    out.push_back({static_cast<pid_t>(std::atoi(text)), ppid, session, state == 'Z'});
  }
  ::closedir(dir);
  return out;
}

/// Kills every live process below the guard `guard` (its descendants and the
/// members of its session) while the guard, their subreaper, still runs: an orphan
/// of the tree, also one that left for a session of its own, is then still the
/// guard's child and found. Repeated until none is left, for processes started
/// while the table was read. The guard itself lives on, so that it can still
/// report the program's end.
void killBelowGuard(pid_t guard) {
  for (int round = 0; round < 200; ++round) {
    std::vector<ProcEntry> table = processTable();
    std::vector<pid_t> below{guard};
    for (bool grew = true; grew;) {
      grew = false;
      for (const ProcEntry& p : table) {
        const bool inside = p.session == guard || std::find(below.begin(), below.end(), p.ppid) != below.end();
        if (inside && std::find(below.begin(), below.end(), p.pid) == below.end()) {
          below.push_back(p.pid);
          grew = true;
        }
      }
    }
    bool anyLive = false;
    for (const ProcEntry& p : table) {
      if (p.pid == guard || p.zombie || std::find(below.begin(), below.end(), p.pid) == below.end()) continue;
      ::kill(p.pid, SIGKILL);
      anyLive = true;
    }
    if (!anyLive) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

/// Milliseconds for poll(): until `end`, and no longer than the streams' tick when
/// the caller waits with them.
int pollWait(const std::optional<Clock::time_point>& end, const CommandStreams* streams) {
  const int left = msLeft(end);
  if (!streams || !streams->onWait) return left;
  const auto tick = static_cast<int>(std::max<std::chrono::milliseconds::rep>(streams->tick.count(), 1));
  return left < 0 ? tick : std::min(left, tick);
}

/// Calls the caller's wait at most once a tick.
class WaitTicks {
 public:
  explicit WaitTicks(const CommandStreams* streams) : streams_(streams) {}
  void operator()() {
    if (!streams_ || !streams_->onWait) return;
    const Clock::time_point now = Clock::now();
    if (now - last_ < streams_->tick) return;
    last_ = now;
    streams_->onWait();
  }

 private:
  const CommandStreams* streams_;
  Clock::time_point last_ = Clock::now();
};

/// Reads what the program prints on both pipes until they close or `end` passes
/// (then result.timedOut), keeping at most the cap of each; the standard output
/// goes to the streams' onOutput when the caller gives one.
void gatherOutput(Pipe& out, Pipe& err, const std::optional<Clock::time_point>& end, std::size_t maxOutput,
                  CommandResult& result, const CommandStreams* streams = nullptr, WaitTicks* ticks = nullptr) {
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const bool handOver = streams && streams->onOutput;
  std::size_t kept[2] = {0, 0};
  int open = 2;
  static thread_local char buf[64 << 10];
  while (open > 0) {
    // Checked before each wait, so a program that never stops printing is ended too.
    if (end && msLeft(end) == 0) {
      result.timedOut = true;
      break;
    }
    if (ticks) (*ticks)();
    int n = ::poll(fds, 2, pollWait(end, streams));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        // Read on to the end, so the program never blocks on a full pipe, but
        // keep no more than the cap.
        const std::size_t room = maxOutput - std::min(maxOutput, kept[i]);
        const auto gotBytes = static_cast<std::size_t>(got);
        const std::size_t take = std::min(room, gotBytes);
        if (i == 0 && handOver) {
          if (take) streams->onOutput(std::string_view(buf, take));
        } else {
          sinks[i]->append(buf, take);
        }
        kept[i] += take;
        if (gotBytes > room) result.outputCut = true;
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

/// Reads exactly `size` bytes, or fewer when the pipe closes or (with `end`) the
/// time is up; how many arrived. The caller's waits run meanwhile when it gives
/// its ticks.
std::size_t readExactly(int fd, void* into, std::size_t size, const std::optional<Clock::time_point>& end,
                        const CommandStreams* streams = nullptr, WaitTicks* ticks = nullptr) {
  std::size_t got = 0;
  while (got < size) {
    if (ticks) (*ticks)();
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, pollWait(end, streams));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && streams && streams->onWait && msLeft(end) != 0) continue;
    if (n <= 0) break;
    ssize_t r = ::read(fd, static_cast<char*>(into) + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

/// The program's path as posix_spawnp would take it: a name with a "/" as it is,
/// else the first executable file of that name in this process's PATH.
std::string programPath(const std::string& name, bool searchPath) {
  if (!searchPath || name.find('/') != std::string::npos) return name;
  const char* pathVar = std::getenv("PATH");
  std::string path = pathVar ? pathVar : "/bin:/usr/bin";
  for (std::size_t from = 0;;) {
    const std::size_t colon = path.find(':', from);
    std::string dir = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  throw VellError("cannot start " + name + ": " + std::strerror(ENOENT));
}

/// The argument list and environment of an exec, as the C calls take them.
struct ExecArgs {
  std::vector<char*> args, envp;
  bool ownEnv;
  ExecArgs(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env)
      : ownEnv(env.has_value()) {
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (env) {
      for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
  }
  char** environment() { return ownEnv ? envp.data() : environ; }
};

/// Resets the signal handlers the program installed, so a signal meant for it never
/// runs one of them in the guard.
void defaultSignalHandlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN || old.sa_handler == SIG_DFL) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

/// How the program under a guard ended, as the guard reports it.
struct ProgramEnd {
  int status;            // its wait status
  long long cpuMicros;   // the processor time it used
};

/// Starts the program with a deadline under a guard, gathers its output and waits
/// for it until the deadline, then kills its whole tree.
///
/// The guard is a fork of this (threaded) process that makes only system calls: it
/// leads a session of its own, becomes the child subreaper of all the program
/// starts, starts the program and sends its wait status over a pipe when it ends.
/// Then it waits to be killed. While it lives, every process the program started
/// and left behind, also a grandchild in a session of its own whose parent already
/// ended, has the guard among its ancestors, so none escapes the kill.
CommandResult runUnderGuard(const std::vector<std::string>& argv, bool searchPath, std::chrono::milliseconds deadline,
                            const std::optional<std::vector<std::string>>& env, std::size_t maxOutput,
                            const CommandStreams* streams) {
  const std::string path = programPath(argv[0], searchPath);
  ExecArgs exec(argv, env);
  Pipe out, err, status, execError;
  const Clock::time_point end = Clock::now() + deadline;
  const pid_t guard = ::fork();
  if (guard < 0) throw VellError("cannot start " + argv[0] + ": " + std::strerror(errno));
  if (guard == 0) {
    // From here to the exec only system calls: other threads of the program may
    // have held locks (of the allocator, say) at the fork.
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    defaultSignalHandlers();
    // Only what the guard and the program need stays open, at fixed numbers (the
    // status 3, output 4, errors 5, the start error 6): the guard holds none of the
    // program's files, ports and sockets, and the program gets none of them either.
    const int keep[4] = {status.fd[1], out.fd[1], err.fd[1], execError.fd[1]};
    int high[4];
    for (int i = 0; i < 4; ++i) {
      high[i] = ::fcntl(keep[i], F_DUPFD, 16);
      if (high[i] < 0) {
        const int e = errno;
        (void)!::write(execError.fd[1], &e, sizeof e);
        ::_exit(127);
      }
    }
    for (int i = 0; i < 4; ++i) ::dup2(high[i], 3 + i);
    if (::close_range(7, ~0U, 0) != 0)
      for (int fd = 7; fd < 65536; ++fd) ::close(fd);
    ::fcntl(6, F_SETFD, FD_CLOEXEC);
    const pid_t program = ::fork();
    if (program == 0) {
      const int nul = ::open("/dev/null", O_RDONLY);
      if (nul >= 0 && nul != 0) {
        ::dup2(nul, 0);
        ::close(nul);
      }
      ::dup2(4, 1);
      ::dup2(5, 2);
      for (int fd : {3, 4, 5}) ::close(fd);
      ::execve(path.c_str(), exec.args.data(), exec.environment());
    }
    if (program <= 0) {
      const int e = errno;
      (void)!::write(6, &e, sizeof e);
      ::_exit(127);
    }
    for (int fd : {4, 5, 6}) ::close(fd);
    ProgramEnd finished{};
    rusage used{};
    while (::wait4(program, &finished.status, 0, &used) < 0 && errno == EINTR) {
    }
    finished.cpuMicros = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000000ll + used.ru_utime.tv_usec +
                         used.ru_stime.tv_usec;
    (void)!::write(3, &finished, sizeof finished);
    for (;;) ::pause();
  }
  out.closeEnd(1);
  err.closeEnd(1);
  status.closeEnd(1);
  execError.closeEnd(1);
  int startError = 0;
  auto reapGuard = [guard] {
    int st = 0;
    while (::waitpid(guard, &st, 0) < 0 && errno == EINTR) {
    }
  };
  // Closed by the program's exec; an error number when it could not be started.
  if (readExactly(execError.fd[0], &startError, sizeof startError, std::nullopt) == sizeof startError) {
    ::kill(guard, SIGKILL);
    reapGuard();
    throw VellError("cannot start " + argv[0] + ": " + std::strerror(startError));
  }

  CommandResult result;
  WaitTicks ticks(streams);
  ProgramEnd st{};
  bool ended = false;
  try {
    gatherOutput(out, err, end, maxOutput, result, streams, &ticks);
    // The output is closed; the program may still run (or hang) without it.
    ended = !result.timedOut && readExactly(status.fd[0], &st, sizeof st, end, streams, &ticks) == sizeof st;
  } catch (...) {
    // The caller gave up on the program: it and all it started go now.
    killBelowGuard(guard);
    ::kill(guard, SIGKILL);
    reapGuard();
    throw;
  }
  if (ended) {
    result.exitCode = statusCode(st.status);
    result.cpuSeconds = static_cast<double>(st.cpuMicros) / 1e6;
    ::kill(guard, SIGKILL);  // what the program left running is left alone
  } else {
    result.timedOut = true;
    killBelowGuard(guard);
    // The program may have ended itself, with its output still held by another.
    // Either way it has ended now, and the guard, waiting on it, sends its status:
    // on a busy machine only some time after the deadline, so the guard is given
    // that time before it goes too, or an end of its own would read as a kill.
    result.exitCode = readExactly(status.fd[0], &st, sizeof st, Clock::now() + kGuardReportTime) == sizeof st
                          ? statusCode(st.status)
                          : 128 + SIGKILL;
    result.cpuSeconds = static_cast<double>(st.cpuMicros) / 1e6;
    ::kill(guard, SIGKILL);
  }
  reapGuard();
  return result;
}

/// Starts the program (on PATH when `searchPath`), gathers its output and waits
/// for it; with `deadline` under a guard that ends its whole tree when the time is up.
CommandResult spawnAndGather(const std::vector<std::string>& argv, bool searchPath,
                             const std::optional<std::chrono::milliseconds>& deadline,
                             const std::optional<std::vector<std::string>>& env,
                             std::size_t maxOutput = kMaxCommandOutputBytes, const CommandStreams* streams = nullptr) {
  if (argv.empty()) throw VellError("no command to run");
  if (deadline) return runUnderGuard(argv, searchPath, *deadline, env, maxOutput, streams);
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ExecArgs exec(argv, env);
  pid_t pid = -1;
  int rc = searchPath ? ::posix_spawnp(&pid, exec.args[0], &actions, nullptr, exec.args.data(), exec.environment())
                      : ::posix_spawn(&pid, exec.args[0], &actions, nullptr, exec.args.data(), exec.environment());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw VellError("cannot start " + argv[0] + ": " + std::strerror(rc));
  out.closeEnd(1);
  err.closeEnd(1);
  CommandResult result;
  gatherOutput(out, err, std::nullopt, maxOutput, result);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = statusCode(status);
  return result;
}

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string joined(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv) {
  return spawnAndGather(argv, true, std::nullopt, std::nullopt);
}

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                         const std::optional<std::vector<std::string>>& env, std::size_t maxOutputBytes) {
  return spawnAndGather(argv, true, deadline, env, maxOutputBytes);
}

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                         const std::optional<std::vector<std::string>>& env, std::size_t maxOutputBytes,
                         const CommandStreams& streams) {
  return spawnAndGather(argv, true, deadline, env, maxOutputBytes, &streams);
}

const std::vector<std::string>& systemToolFolders() {
  static const std::vector<std::string> folders{"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  return folders;
}

std::optional<std::string> findSystemTool(std::string_view name, const std::vector<std::string>& folders) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  for (const std::string& folder : folders) {
    if (folder.empty() || folder.front() != '/') continue;
    std::string path = folder + "/" + std::string(name);
    if (isExecutableFile(path)) return path;
  }
  return std::nullopt;
}

CommandResult runSystemTool(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                            const std::vector<std::string>& folders) {
  if (argv.empty()) throw VellError("no command to run");
  std::optional<std::string> tool = findSystemTool(argv[0], folders);
  if (!tool) throw VellError("cannot start " + argv[0] + ": it is not installed in " + joined(folders, ' '));
  std::vector<std::string> args = argv;
  args[0] = *tool;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  env.push_back("PATH=" + joined(folders, ':'));
  return spawnAndGather(args, false, deadline, env);
}

}  // namespace vellkit

#include "toolkit/util/RunCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
    out.push_back({static_cast<pid_t>(std::atoi(text)), ppid, session});
  }
  ::closedir(dir);
  return out;
}

/// Kills the session led by `leader` and every descendant of it, also those that
/// left for a session of their own (setsid): none is left running after the
/// deadline. Done twice, for a process started while the table was read.
void killSessionAndDescendants(pid_t leader) {
  for (int round = 0; round < 2; ++round) {
    std::vector<ProcEntry> table = processTable();
    std::vector<pid_t> doomed{leader};
    for (bool grew = true; grew;) {
      grew = false;
      for (const ProcEntry& p : table) {
        const bool inside = p.session == leader || std::find(doomed.begin(), doomed.end(), p.ppid) != doomed.end();
        if (inside && std::find(doomed.begin(), doomed.end(), p.pid) == doomed.end()) {
          doomed.push_back(p.pid);
          grew = true;
        }
      }
    }
    for (pid_t p : doomed) ::kill(p, SIGKILL);
    ::kill(-leader, SIGKILL);
  }
}

/// Starts the program (on PATH when `searchPath`), gathers its output and waits
/// for it; with `deadline` its session and descendants are killed when the time is up.
CommandResult spawnAndGather(const std::vector<std::string>& argv, bool searchPath,
                             const std::optional<std::chrono::milliseconds>& deadline,
                             const std::optional<std::vector<std::string>>& env,
                             std::size_t maxOutput = kMaxCommandOutputBytes) {
  if (argv.empty()) throw VellError("no command to run");
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own, so whatever it starts in turn is found and killed with it.
  if (deadline) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char** environment = env ? envp.data() : environ;
  pid_t pid = -1;
  int rc = searchPath ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environment)
                      : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw VellError("cannot start " + argv[0] + ": " + std::strerror(rc));
  out.closeEnd(1);
  err.closeEnd(1);

  std::optional<Clock::time_point> end;
  if (deadline) end = Clock::now() + *deadline;
  CommandResult result;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    // Checked before each wait, so a program that never stops printing is ended too.
    if (end && msLeft(end) == 0) {
      result.timedOut = true;
      break;
    }
    int n = ::poll(fds, 2, msLeft(end));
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
        const std::size_t room = maxOutput - std::min(maxOutput, sinks[i]->size());
        const auto n = static_cast<std::size_t>(got);
        sinks[i]->append(buf, std::min(room, n));
        if (n > room) result.outputCut = true;
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (end) {
    // The output is closed; the program may still run (or hang) without it.
    while (!result.timedOut) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        result.exitCode = statusCode(status);
        return result;
      }
      if (done < 0 && errno != EINTR) return result;
      if (msLeft(end) == 0) {
        result.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The leader is not reaped yet, so its session and its descendants can still
    // be told by their ids.
    killSessionAndDescendants(pid);
  }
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

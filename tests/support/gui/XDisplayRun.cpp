// Runs one test command on a free X server of the window tests' pool (see
// xdisplays.sh, which starts and stops the pool):
//
//   xdisplay-run SCRIPT DIR COMMAND...
//
// The command holds the server's lock while it runs, so no other test's windows
// share its screen. The servers keep their state between clients (no reset after
// each test, which costs a server more than the test itself); a command that
// fails leaves what it may have left behind (a held key or button) to no one, as
// its server is started afresh before the lock goes. With no server of the pool
// alive the script's own "run" gives the command a server of its own.
//
// Every window test starts through this, which is why it is a small program and
// not a shell script: in a script each step is a process of its own.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool alive(const std::string& pidFile) {
  const std::string text = firstLine(pidFile);
  const long pid = std::strtol(text.c_str(), nullptr, 10);
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

/// The pool's servers, by the names of their files without extension ("DIR/server3").
std::vector<std::string> servers(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string file = e->d_name;
      const std::string ext = ".pid";
      if (file.rfind("server", 0) == 0 && file.size() > ext.size() &&
          file.compare(file.size() - ext.size(), ext.size(), ext) == 0)
        names.push_back(dir + "/" + file.substr(0, file.size() - ext.size()));
    }
    ::closedir(d);
  }
  return names;
}

struct Held {
  std::string server;
  int lock = -1;
};

/// Takes the lock of the first live server no one holds; waits while every live
/// server is held. Empty when no server of the pool is alive.
Held takeServer(const std::string& dir) {
  for (;;) {
    bool running = false;
    for (const std::string& server : servers(dir)) {
      if (!alive(server + ".pid")) continue;
      running = true;
      // Left open across exec: a program the test leaves running keeps the server.
      const int fd = ::open((server + ".lock").c_str(), O_WRONLY | O_CREAT, 0600);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {server, fd};
      ::close(fd);
    }
    if (!running) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int waitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 2;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

pid_t start(char** argv) {
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // A test whose runner is killed (a time-out) ends with it rather than
    // holding the server on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::execvp(argv[0], argv);
    std::fprintf(stderr, "xdisplay-run: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: xdisplay-run SCRIPT DIR COMMAND...\n");
    return 2;
  }
  const std::string script = argv[1];
  const std::string dir = argv[2];
  char** command = argv + 3;
  // Listing the tests needs no display.
  for (char** a = command; *a; ++a)
    if (std::strcmp(*a, "--gtest_list_tests") == 0) {
      ::execvp(command[0], command);
      return 127;
    }

  const Held held = takeServer(dir);
  if (held.server.empty()) {
    std::vector<char*> own{argv[1], const_cast<char*>("run"), argv[2]};
    for (char** a = command; *a; ++a) own.push_back(*a);
    own.push_back(nullptr);
    ::execv(script.c_str(), own.data());
    std::fprintf(stderr, "xdisplay-run: cannot run %s: %s\n", script.c_str(), std::strerror(errno));
    return 127;
  }

  const std::string number = firstLine(held.server + ".display");
  ::setenv("DISPLAY", (":" + number.substr(0, number.find_first_not_of("0123456789"))).c_str(), 1);
  ::setenv("XAUTHORITY", (dir + "/Xauthority").c_str(), 1);
  const int rc = waitFor(start(command));
  if (rc != 0) {
    ::fcntl(held.lock, F_SETFD, FD_CLOEXEC);  // the new server must not hold the lock
    char* restart[] = {argv[1], const_cast<char*>("restart"), const_cast<char*>(held.server.c_str()),
                       nullptr};
    waitFor(start(restart));
  }
  return rc;
}

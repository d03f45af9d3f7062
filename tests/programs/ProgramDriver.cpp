/*
 * Runs a built program in a child process, with its output in a file, and plays the user at its
 * windows over the test's own X connection. Running starts and reaps the program; shownWindow,
 * polled through waitFor, yields the window that pressKeyIn and typeIn then send keys to. For the
 * compliance edition the order matters: seedComplianceStore and inventedAccountEnv come before the
 * start, because the account's environment is handed over there, and answerIdentity gets past the
 * two boxes afterwards.
 */
#include "ProgramDriver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "toolkit/app/DataFolders.h"
#include "toolkit/model/DBGenericSecure.h"
#include "toolkit/security/VellCrypto.h"
#include "support/ScopedEdition.h"
#include "support/WaitFor.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;

namespace programtest {

// Only a slash at position 0 counts as absolute: "/opt/x/bin/a" stays as it is, while "orvath4" is
// looked up in the build folder.
std::string programPath(const std::string& name) {
  return name.rfind('/', 0) == 0 ? name : std::string(ORVATH_BUILD_DIR) + "/" + name;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Each look asks the X server or reads files: every 50 ms is often enough.
  return testsupport::waitUntil(done, [] { std::this_thread::sleep_for(50ms); }, limit);
}

namespace {

/// While it lives, X errors about windows that went away (a splash or a popup that
/// closed between the listing and the question) are ignored instead of ending the test.
class IgnoreGoneWindows {
 public:
  explicit IgnoreGoneWindows(Display* d) : d_(d) {
    // Errors of requests sent before the guard still go to the previous handler, because XSync
    // waits for them before the switch.
    XSync(d_, False);
    previous_ = XSetErrorHandler(&ignore);
  }
  ~IgnoreGoneWindows() {
    // X errors arrive late, so those of the guarded requests are collected here while they are
    // still ignored.
    XSync(d_, False);
    XSetErrorHandler(previous_);
  }
  IgnoreGoneWindows(const IgnoreGoneWindows&) = delete;
  IgnoreGoneWindows& operator=(const IgnoreGoneWindows&) = delete;

 private:
  static int ignore(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
    return previous_ ? previous_(d, e) : 0;
  }
  Display* d_;
  // Static because Xlib calls a plain function without user data. One guard at a time: a nested
  // one would store ignore as its own previous handler, and any other error would then call itself
  // without end.
  static inline XErrorHandler previous_ = nullptr;
};

}  // namespace

// Looks at the direct children of the root window only, in the server's bottom-to-top stacking
// order, so of several matches the lowest one is returned.
Window shownWindow(Display* d, const std::string& prefix) {
  IgnoreGoneWindows guard(d);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    // A window that closed since the listing fails this query and is skipped like an unmapped one.
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (std::string(name).rfind(prefix, 0) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

namespace {

/// True when the keyboard's focus is on `w` or a window inside it.
bool focusIsIn(Display* d, Window w) {
  IgnoreGoneWindows guard(d);
  Window at = 0;
  int revert = 0;
  XGetInputFocus(d, &at, &revert);
  // The focus may sit on a child window, so this climbs from parent to parent until it meets `w`.
  // None (0) and PointerRoot are not real windows and cannot be queried, so they end the climb, as
  // does the root.
  while (at != w && at != 0 && at != PointerRoot && at != DefaultRootWindow(d)) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, at, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    at = parent;
  }
  return at == w;
}

}  // namespace

// The window must be viewable, since XSetInputFocus raises BadMatch otherwise. The pointer goes to
// its centre in root coordinates: an 800x600 window at (100, 50) gives (500, 350).
void pressKeyIn(Display* d, Window w, KeySym keysym, bool ctrl) {
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  // The server hands the program the focus and the motion before the key, in
  // that order: once it says the focus is there, the key goes to that window.
  waitFor([&] { return focusIsIn(d, w); }, testsupport::kStateDeadline);
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  const KeyCode key = XKeysymToKeycode(d, keysym);
  // These act as physical keys, so Control must go down before the key and come up after it; left
  // down, it would alter the keys that follow.
  if (ctrl) XTestFakeKeyEvent(d, control, True, CurrentTime);
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  if (ctrl) XTestFakeKeyEvent(d, control, False, CurrentTime);
  XSync(d, False);
}

void typeIn(Display* d, Window w, const std::string& text) {
  // XStringToKeysym takes key names, and only for letters and digits is the name the character
  // itself. No Shift is pressed, so a capital would arrive in lower case.
  for (char c : text) pressKeyIn(d, w, XStringToKeysym(std::string(1, c).c_str()));
}

// A failed fork leaves pid at -1, which the tests check for; a failed exec shows up later as exit
// status 127.
Running::Running(const std::string& program, const std::string& outFile, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env) {
  pid = ::fork();
  if (pid == 0) {
    // Both outputs share this one descriptor and so one file offset, which keeps them from
    // overwriting each other.
    int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::unsetenv("ORVATH_EXIT_AFTER_FIRST_PAINT");
    // Set after the fork, so the test's own environment stays unchanged.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    const std::string path = programPath(program);
    // The pointers refer to the strings in `path` and `args`, which stay alive until execv
    // replaces the process.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
}

// Success reaps the process and fills in `status`. Call it once for that: afterwards there is no
// child to wait for, and another call returns false after the whole limit.
bool Running::ended(std::chrono::milliseconds limit) {
  return waitFor([this] { return pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
}

Running::~Running() {
  // Zero means still running. A program already reaped by ended gives -1, so no signal goes to a
  // pid that may belong to another process by now.
  if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// A file that cannot be opened gives the empty text.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

std::string firstExisting(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (std::filesystem::exists(p)) return p;
  return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> inventedAccountEnv(const std::string& folder) {
  const std::string nss = firstExisting({"/usr/lib/x86_64-linux-gnu/libnss_wrapper.so",
                                         "/usr/lib/aarch64-linux-gnu/libnss_wrapper.so", "/usr/lib/libnss_wrapper.so"});
  const std::string pam = firstExisting({"/usr/lib/x86_64-linux-gnu/libpam_wrapper.so",
                                         "/usr/lib/aarch64-linux-gnu/libpam_wrapper.so", "/usr/lib/libpam_wrapper.so"});
  const std::string matrix = firstExisting({"/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so",
                                            "/usr/lib/aarch64-linux-gnu/pam_wrapper/pam_matrix.so",
                                            "/usr/lib/pam_wrapper/pam_matrix.so"});
  // All three libraries are needed; with one missing, nothing is written and the program would run
  // as the real user.
  if (nss.empty() || pam.empty() || matrix.empty()) return {};
  std::filesystem::create_directories(folder + "/pam.d");
  const char* home = std::getenv("HOME");
  // The entry carries this process's own uid, so the started program finds itself to be labuser.
  // Each stream is a temporary, closed and written out at the end of its statement.
  std::ofstream(folder + "/passwd") << "labuser:x:" << ::geteuid() << ":4242::" << (home ? home : "/")
                                    << ":/bin/bash\n";
  std::ofstream(folder + "/group") << "lab:x:4242:labuser\n";
  std::ofstream(folder + "/shadow") << "labuser:$6$salt$hash:19000:0:99999:7:::\n";
  // The fields are user, password and PAM service. The password must match the one answerIdentity
  // types, and the service must match the file name in pam.d below.
  std::ofstream(folder + "/passdb") << "labuser:orvathpw:orvath4part11\n";
  std::ofstream(folder + "/pam.d/orvath4part11") << "auth required " << matrix << " passdb=" << folder << "/passdb\n"
                                                 << "account required " << matrix << " passdb=" << folder
                                                 << "/passdb\n";
  return {{"LD_PRELOAD", nss + " " + pam},
          {"NSS_WRAPPER_PASSWD", folder + "/passwd"},
          {"NSS_WRAPPER_GROUP", folder + "/group"},
          {"NSS_WRAPPER_SHADOW", folder + "/shadow"},
          // The wrappers load the C library with RTLD_DEEPBIND, which the
          // sanitizer runtime refuses; without it they work the same.
          {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
          {"PAM_WRAPPER_DISABLE_DEEPBIND", "1"},
          {"PAM_WRAPPER", "1"},
          {"PAM_WRAPPER_SERVICE_DIR", folder + "/pam.d"}};
}

void seedComplianceStore() {
  // Made where the compliance edition keeps its store.
  testsupport::ScopedEdition compliance(vellkit::Edition::Compliance);
  const std::string dir = vellkit::makeDataDir("Orvath4Part11");
  // An existing store is taken as complete: neither its key nor its users are touched, so repeated
  // calls are harmless.
  if (std::filesystem::exists(dir + "/orvath.db")) return;
  vellkit::SaveFirstSecret("Orvath4Part11");
  vellkit::DBGenericSecure store(dir + "/orvath.db", true, "orvath.sql", "Orvath4Part11");
  store.open();
  store.ManageUsers({{}, {"labuser"}});
  store.close();
}

// Each box gets up to 30 s of its own. `whileAsked` runs before the first key, so it sees the box
// unanswered. True means the last Return was sent, not that the main window is up; callers wait
// for that themselves.
bool answerIdentity(Display* d, const std::function<void()>& whileAsked) {
  Window login = 0, thanks = 0;
  // Looked for every 2 ms: the box's wait for its keys starts when it shows, and
  // a timing of the program must not count this side's slower looks.
  if (!testsupport::waitFor([&] { return (login = shownWindow(d, "Verify Identity")) != 0; }, 30s)) return false;
  if (whileAsked) whileAsked();
  typeIn(d, login, "orvathpw");
  pressKeyIn(d, login, XK_Return);
  if (!waitFor([&] { return (thanks = shownWindow(d, "Thank You")) != 0; }, 30s)) return false;
  pressKeyIn(d, thanks, XK_Return);
  return true;
}

}  // namespace programtest

#pragma once
// Starts the built programs as a user does and drives their windows through the X
// server's test extension: finds a shown window by its title, presses keys in it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Last: the X headers define macros (None, True, Status) that other headers use as names.
#include <X11/Xlib.h>

namespace programtest {

/// A program of the build by its name, or the program at an absolute path.
std::string programPath(const std::string& name);

/// Asks `done` every 50 ms until it holds or `limit` has passed; its last answer.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

/// The shown top-level window whose title starts with `prefix`, or 0.
Window shownWindow(Display* d, const std::string& prefix);

/// A key (with Ctrl when `ctrl`) pressed in the given window, the pointer over it.
void pressKeyIn(Display* d, Window w, KeySym key, bool ctrl = false);
/// Lower-case letters and digits typed key by key into the given window.
void typeIn(Display* d, Window w, const std::string& text);

/// One started program, its output and error output in `outFile`; killed if the
/// test leaves it running.
struct Running {
  pid_t pid = -1;
  int status = -1;
  /// `args` follow the program's path on its command line; `env` (name, value)
  /// is set for the program alone.
  Running(const std::string& program, const std::string& outFile, const std::vector<std::string>& args = {},
          const std::vector<std::pair<std::string, std::string>>& env = {});
  bool ended(std::chrono::milliseconds limit);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

std::string readAll(const std::filesystem::path& file);

// The compliance edition asks for the current user's password before anything
// else. These make an invented account "labuser" (this process's own uid, member
// of "lab", password "orvathpw") that user for a started program: its accounts
// come from nss_wrapper, its password check from pam_matrix under pam_wrapper.

/// The environment (name, value) of a program run as the invented account; the
/// account files are written into `folder`. Empty when the wrappers are missing.
std::vector<std::pair<std::string, std::string>> inventedAccountEnv(const std::string& folder);
/// The compliance edition's key and store with "labuser" as its administrator,
/// made in its data folder when it has no store yet.
void seedComplianceStore();
/// Types the password into "Verify Identity" (calling `whileAsked` within 2 ms of
/// the box showing) and closes "Thank You"; false when either box did not come.
bool answerIdentity(Display* d, const std::function<void()>& whileAsked = {});

}  // namespace programtest

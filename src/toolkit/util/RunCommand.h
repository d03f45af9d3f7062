#pragma once
// Starts an external program with an argument list (never through a shell, so no
// text of an argument is ever interpreted) and gathers what it prints.
//
// The system's own tools (the session lock, the desktop settings) are taken from a
// fixed list of system folders, never from PATH, so a folder early on PATH cannot
// put another program in their place, and they run with a deadline, so a tool that
// hangs cannot hold the program up.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellkit {

/// The most kept of each output stream of a program unless the caller says
/// otherwise; the rest is read and dropped.
constexpr std::size_t kMaxCommandOutputBytes = 1u << 20;

struct CommandResult {
  int exitCode = -1;        // the exit status; 128 + signal number when a signal ended it
  std::string out;          // standard output, at most the cap (kMaxCommandOutputBytes)
  std::string err;          // standard error, at most the cap
  bool timedOut = false;    // the deadline passed and the program was killed
  bool outputCut = false;   // a stream printed more than was kept
  double cpuSeconds = 0;    // the processor time the program used (with a deadline)
};

/// Runs argv[0] (looked up on PATH when it holds no "/") with the arguments
/// argv[1..] and waits for it. Throws VellError when it cannot be started.
CommandResult runCommand(const std::vector<std::string>& argv);

/// The same with a deadline: the program runs below a guard process (its session's
/// leader and the child subreaper of all it starts), and when it has not ended
/// `deadline` after its start every process it started and left running (also one
/// in a session of its own whose parent already ended) is killed (SIGKILL) and the
/// result says timedOut. `env`, when given, is the program's
/// whole environment ("NAME=value" entries); else it gets this process's.
/// Each output stream keeps at most `maxOutputBytes`.
CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                         const std::optional<std::vector<std::string>>& env = std::nullopt,
                         std::size_t maxOutputBytes = kMaxCommandOutputBytes);

/// What the caller does while a program runs: take its standard output as it
/// arrives, and let its own events run during the waits.
struct CommandStreams {
  /// Receives the standard output in order, piece by piece, in place of
  /// CommandResult::out; at most the cap in all (the rest is read and dropped,
  /// and outputCut says so), so the caller need never hold all of it.
  std::function<void(std::string_view)> onOutput;
  /// Called while the program runs, at least once every `tick`.
  std::function<void()> onWait;
  std::chrono::milliseconds tick{50};
};

/// runCommand with a deadline, handing the output over as it arrives. When a
/// callback throws, the program and all it started are killed and the exception
/// reaches the caller.
CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                         const std::optional<std::vector<std::string>>& env, std::size_t maxOutputBytes,
                         const CommandStreams& streams);

/// The folders system tools are taken from: /usr/bin, /bin, /usr/sbin, /sbin.
const std::vector<std::string>& systemToolFolders();

/// The absolute path of the tool `name` in the first of `folders` that holds an
/// executable file of that name; nothing when none does or the name holds a "/".
std::optional<std::string> findSystemTool(std::string_view name,
                                          const std::vector<std::string>& folders = systemToolFolders());

/// How long a system tool may run before it is killed.
constexpr std::chrono::milliseconds kSystemToolDeadline{5000};

/// Runs the system tool argv[0] (a bare name, found with findSystemTool in
/// `folders`) by its absolute path with the deadline. Its PATH is those folders
/// too, so the programs it starts come from them as well. Throws VellError when
/// the tool is not there or cannot be started.
CommandResult runSystemTool(const std::vector<std::string>& argv,
                            std::chrono::milliseconds deadline = kSystemToolDeadline,
                            const std::vector<std::string>& folders = systemToolFolders());

}  // namespace vellkit

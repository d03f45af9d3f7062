#pragma once
// The command language of the debug console. The program's live objects (the
// controller, its window) are registered under names; the console lists them,
// shows their fields and runs their named operations, without arguments. It
// evaluates nothing else: the operations are those the objects registered for
// their menus.
//
//   list            the names of the live objects
//   show NAME       the fields and operations of NAME
//   run NAME.OP     runs the operation OP of NAME once
//   help            the commands
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef ORVATH_COMPLIANCE_BUILD
#error "the debug console is never part of the compliance edition"
#endif

namespace vellkit {

class NamedOperations;

class ShellCommands {
 public:
  /// The live object of a name; nothing once it is gone.
  using ObjectFinder = std::function<NamedOperations*()>;

  /// The one line that names the console and its commands.
  static const std::string& banner();

  /// Registers an object; the names are listed in the order they were added.
  void addObject(std::string name, ObjectFinder find);

  /// What says, before "run" calls an operation, why none may run now; nothing
  /// when one may. The console's window is not disabled with the main window, so
  /// without it an operation would run inside the work that disabled it.
  using RunRefusal = std::function<std::optional<std::string>()>;
  void setRunRefusal(RunRefusal refusal) { refusal_ = std::move(refusal); }

  /// Runs one command line and gives the lines of its answer (none for a blank line).
  std::vector<std::string> execute(std::string_view line) const;

 private:
  NamedOperations* find(std::string_view name) const;
  std::vector<std::pair<std::string, ObjectFinder>> objects_;
  RunRefusal refusal_;
};

}  // namespace vellkit

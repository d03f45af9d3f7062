/*
 * Turns one typed line into the lines of its answer. The line is split into words, the first word
 * picks the command, and object names are resolved through the registered finders at that moment,
 * so an object that is gone is answered like one that was never added. Mistyped input and a
 * failing operation both come back as text. Running an operation looks up the object, then the
 * operation, then asks the refusal hook, and only then calls.
 */
#include "toolkit/shell/ShellCommands.h"

#include <exception>
#include <sstream>

#include <wx/event.h>

#include "toolkit/widgets/VellMenu.h"

namespace vellkit {

namespace {

// Splits at white space and drops empty pieces, so "  show   maingui " gives two words and a blank
// line gives none.
std::vector<std::string> words(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

const std::vector<std::string>& helpLines() {
  static const std::vector<std::string> lines{
      "Commands:",
      "  list           the names of the live objects",
      "  show NAME      the fields and operations of NAME",
      "  run NAME.OP    runs the operation OP of NAME once",
      "  help           this list",
  };
  return lines;
}

}  // namespace

const std::string& ShellCommands::banner() {
  static const std::string text = "Logvane Shell - commands: list, show NAME, run NAME.OP, help";
  return text;
}

void ShellCommands::addObject(std::string name, ObjectFinder find) {
  objects_.emplace_back(std::move(name), std::move(find));
}

// Null means either an unknown name or an object that is gone. If a name was added twice, the
// first entry answers, even when its own object is gone.
NamedOperations* ShellCommands::find(std::string_view name) const {
  for (const auto& [known, finder] : objects_)
    if (known == name) return finder();
  return nullptr;
}

std::vector<std::string> ShellCommands::execute(std::string_view line) const {
  const std::vector<std::string> w = words(line);
  if (w.empty()) return {};
  const std::string& command = w[0];
  const auto noSuchObject = [](std::string_view name) {
    return std::vector<std::string>{"No object named " + quoted(name) + ". Type list for the names."};
  };

  if (command == "help") {
    if (w.size() != 1) return {"Usage: help"};
    return helpLines();
  }
  if (command == "list") {
    if (w.size() != 1) return {"Usage: list"};
    std::vector<std::string> out;
    for (const auto& [name, finder] : objects_)
      if (finder()) out.push_back(name);
    if (out.empty()) out.push_back("No live objects.");
    return out;
  }
  if (command == "show") {
    if (w.size() != 2) return {"Usage: show NAME"};
    const NamedOperations* object = find(w[1]);
    if (!object) return noSuchObject(w[1]);
    std::vector<std::string> out{w[1] + ":"};
    for (const auto& [field, value] : object->fieldValues()) out.push_back("  " + field + " = " + value);
    std::string ops;
    for (const std::string& op : object->operationNames()) ops += (ops.empty() ? "" : ", ") + op;
    out.push_back("  operations: " + (ops.empty() ? std::string("none") : ops));
    return out;
  }
  if (command == "run") {
    // The first dot splits the word, so "maingui.a.b" asks maingui for the operation "a.b". A
    // wrong number of words is treated as a missing dot; ".a" and "maingui." fail because one half
    // is empty.
    const std::string::size_type dot = w.size() == 2 ? w[1].find('.') : std::string::npos;
    if (dot == std::string::npos || dot == 0 || dot + 1 == w[1].size()) return {"Usage: run NAME.OP"};
    const std::string name = w[1].substr(0, dot);
    const std::string op = w[1].substr(dot + 1);
    NamedOperations* object = find(name);
    if (!object) return noSuchObject(name);
    const MenuCallback* call = object->findOperation(op);
    if (!call) return {name + " has no operation " + quoted(op) + ". Type show " + name + " for its operations."};
    // Asked after both lookups, so a misspelt name gets its own answer even while operations are
    // refused. With no hook set, nothing is refused.
    if (refusal_)
      if (const std::optional<std::string> why = refusal_()) return {w[1] + " not run: " + *why};
    // Copied: the operation may remove its own object (a window that quits).
    const MenuCallback run = *call;
    try {
      // The operations are menu callbacks and expect a menu event, so they get a bare one that
      // carries no menu item.
      wxCommandEvent event(wxEVT_MENU);
      run(event);
    } catch (const std::exception& e) {
      return {w[1] + " failed: " + e.what()};
    } catch (...) {
      return {w[1] + " failed."};
    }
    return {"Ran " + w[1] + "."};
  }
  return {"Unknown command " + quoted(command) + ". Type help for the commands."};
}

}  // namespace vellkit

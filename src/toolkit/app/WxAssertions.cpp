/*
 * Replaces the wxWidgets assertion handler with one that prints the failed check and the call
 * stack through printErr. logWxAssertions installs logAssertion, which has assertionText build the
 * first line, prints the stack frames after it, and then returns to the program or aborts it.
 */
#include "toolkit/app/WxAssertions.h"

#include <cstdlib>

#include <wx/debug.h>
#include <wx/string.h>

#include "toolkit/app/VellLogging.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/StackTrace.h"

namespace vellkit {
namespace {

bool assertionsEndTheProgram() {
  // The variable is looked up anew at each failed check, and just the exact text "1" counts.
  const char* v = std::getenv(kFailOnAssertVariable);
  return v && std::string_view(v) == "1";
}

void logAssertion(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  // A check that fails while one is being logged (in the printing itself) is dropped.
  static thread_local bool logging = false;
  if (logging) return;
  logging = true;
  printErr(assertionText(file.utf8_string(), line, func.utf8_string(), cond.utf8_string(),
                        escapeForLog(msg.utf8_string())));
  for (const std::string& frame : stackTrace(1)) printErr(frame);
  if (assertionsEndTheProgram()) {
    printErr("a failed check ends the program (ORVATH_FAIL_ON_ASSERT=1)");
    std::abort();
  }
  // Reached when the program goes on; without this reset the thread would drop its later failed
  // checks.
  logging = false;
}

}  // namespace

std::string assertionText(std::string_view file, int line, std::string_view func, std::string_view cond,
                          std::string_view message) {
  std::string text = std::string(file) + "(" + std::to_string(line) + "): assert \"" + std::string(cond) +
                     "\" failed in " + std::string(func) + "()";
  // With an empty message the text ends at the function, as in: a.cpp(12): assert "p" failed in
  // f().
  if (!message.empty()) text += ": " + std::string(message);
  return text;
}

void logWxAssertions() { wxSetAssertHandler(logAssertion); }

}  // namespace vellkit

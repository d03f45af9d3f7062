#include "toolkit/widgets/HandlerGuard.h"

#include <cxxabi.h>

#include <exception>
#include <typeinfo>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <wx/app.h>
#include <wx/window.h>

#include "toolkit/app/VellLogging.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/StackTrace.h"

namespace vellkit {
namespace {

// The exception being handled, as the user and a reader of the log see it.
struct CurrentError {
  std::string text;  ///< what() of a standard exception, else "unknown error (<kind>)"
  std::string kind;  ///< its type
  bool standard = true;
};

CurrentError currentError() {
  try {
    throw;
  } catch (const std::exception& e) {
    return {e.what(), demangledTypeName(typeid(e).name()), true};
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string kind = type ? demangledTypeName(type->name()) : std::string("unknown type");
    return {fmt::format("unknown error ({})", kind), kind, false};
  }
}

}  // namespace

std::string currentErrorText() { return currentError().text; }

void reportCurrentError(wxWindow* parent) {
  // Each step on its own: a failure to log or to show must not keep the status
  // from going back to "Ready", and nothing may leave this function.
  std::string text = "unknown error";
  try {
    const CurrentError error = currentError();
    text = error.text;
    // The text of another type already names it.
    printItems({"Error: " + escapeForLog(text) + (error.standard ? " (" + error.kind + ")" : std::string())});
    for (const auto& line : stackTrace()) printItems({line});
  } catch (...) {
  }
  try {
    showerror(_("Error"), fmt::sprintf(_("The following error has occurred: %s"), text), parent);
  } catch (...) {
    printErr("Cannot show the error box");
  }
  try {
    publishStatus(0, readyText());
  } catch (...) {
    printErr("Cannot set the status back to Ready");
  }
}

bool runGuarded(wxWindow* parent, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (...) {
    reportCurrentError(parent);
    return false;
  }
}

MenuCallback guardedHandler(wxWindow* parent, MenuCallback handler) {
  return [parent, handler = std::move(handler)](wxCommandEvent& e) { runGuarded(parent, [&] { handler(e); }); };
}

bool reportMainLoopException() {
  wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  reportCurrentError(top && top->IsShown() ? top : nullptr);
  return true;
}

}  // namespace vellkit

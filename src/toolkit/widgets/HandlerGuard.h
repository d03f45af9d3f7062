#pragma once
// No exception ends the program from a window's handler. The guard runs a handler,
// and whatever it throws (a standard exception or any other type) is logged with
// its text, kind and trace, shown in the error box over the window, and the status
// goes back to "Ready", so the window is enabled again. The application's
// main-loop hook reports in the same way whatever still escapes an unguarded
// handler, and the event loop goes on.
#include <functional>
#include <string>

#include "toolkit/widgets/VellMenu.h"

class wxWindow;

namespace vellkit {

/// The user's text of the exception being handled: what() of a standard exception,
/// else "unknown error (<type>)". Call only inside a catch block.
std::string currentErrorText();

/// Reports the exception being handled; call only inside a catch block. Logs
/// "Error:" with its text and kind, then the trace; shows "The following error has
/// occurred: %s" titled "Error" over `parent` (the screen when null); sets the
/// status (0, "Ready"). Never throws.
void reportCurrentError(wxWindow* parent);

/// Runs `body`; an exception that leaves it is reported (above) and gives false.
bool runGuarded(wxWindow* parent, const std::function<void()>& body);

/// `handler` run through runGuarded, for binding to an event of `parent`.
MenuCallback guardedHandler(wxWindow* parent, MenuCallback handler);

/// The body of an application's OnExceptionInMainLoop: reports the exception being
/// handled over the top window and returns true, so the event loop goes on.
bool reportMainLoopException();

}  // namespace vellkit

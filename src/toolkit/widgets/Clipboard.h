#pragma once
// Everything the program copies goes through here. Under X11 wxWidgets has one
// clipboard object for both selections, and an HTML view switches it to the
// PRIMARY selection whenever the user selects text in it, without switching it
// back; a copy that did not say which selection it means would then land in
// PRIMARY only.
class wxDataObject;

namespace vellkit {

/// Puts `data` (owned from here on) on the CLIPBOARD, so that a paste in any
/// program gives it, and keeps it there once the program has ended. False when the
/// clipboard could not be opened.
bool putOnClipboard(wxDataObject* data);

}  // namespace vellkit

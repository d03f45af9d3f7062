/*
 * Puts one data object on the CLIPBOARD selection, holding it in a unique_ptr until the hand-over
 * so that a failed Open deletes it.
 */
#include "toolkit/widgets/Clipboard.h"

#include <memory>

#include <wx/clipbrd.h>

namespace vellkit {

bool putOnClipboard(wxDataObject* data) {
  std::unique_ptr<wxDataObject> owned(data);
  wxTheClipboard->UsePrimarySelection(false);
  if (!wxTheClipboard->Open()) return false;
  const bool set = wxTheClipboard->SetData(owned.release());  // the clipboard owns it now
  wxTheClipboard->Close();
  wxTheClipboard->Flush();
  return set;
}

}  // namespace vellkit

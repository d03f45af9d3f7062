/*
 * Hides the window on a close that can be vetoed, keeping it reusable; a forced close destroys it.
 */
#include "toolkit/widgets/HideOnClose.h"

#include <wx/toplevel.h>

namespace vellkit {

void hideOnClose(wxTopLevelWindow* window) {
  window->Bind(wxEVT_CLOSE_WINDOW, [window](wxCloseEvent& e) {
    if (e.CanVeto()) {
      e.Veto();
      window->Hide();
    } else {
      window->Destroy();
    }
  });
}

}  // namespace vellkit

#pragma once
// Windows that are made once and shown again (About, the debug console): a close
// the program may refuse only hides them; a forced close destroys them.
class wxTopLevelWindow;

namespace vellkit {

void hideOnClose(wxTopLevelWindow* window);

}  // namespace vellkit

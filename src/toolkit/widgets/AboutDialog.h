#pragma once
// The About window of the main frame template: the product's pictures, the
// program version, the maker's contact block and notice. Closing it hides it, so
// the frame shows the same window again next time.
#include <string>

#include <wx/dialog.h>

#include "toolkit/app/ProgramIdentity.h"

namespace vellkit {

class MainGUI;

/// "Version 4.2.1349", or "unknown version" when the program has none.
std::string aboutVersionText(const VersionList& version);

class AboutDialog : public wxDialog {
 public:
  /// Pictures come from the asset folder of the parent frame; `big_logo` is its product logo.
  explicit AboutDialog(MainGUI* parent = nullptr, const std::string& title = "About");
};

}  // namespace vellkit

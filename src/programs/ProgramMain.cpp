#include "programs/ProgramMain.h"

#include <wx/app.h>
#include <wx/init.h>

#include "ProgramApp.h"
#include "toolkit/app/WxAssertions.h"

namespace orvath {

int runProgram(vellkit::AppModule entry, int argc, char** argv) {
  // Before anything of the toolkit runs: a failed check is logged, never shown.
  vellkit::logWxAssertions();
  // Told once, before anything reads it: where the data lies, whether a console exists.
  vellkit::setProgramEdition(vellkit::moduleEdition(entry));
  ProgramApp::skipOpenGlAtStart();
  wxApp::SetInstance(new ProgramApp(entry));
  // wxEntry gives -1 when OnInit ended the program; the application says why.
  int rc = wxEntry(argc, argv);
  return rc == -1 ? ProgramApp::startExitCode() : rc;
}

}  // namespace orvath

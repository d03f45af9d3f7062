/*
 * Installs the shell GUI first, because runProgram returns only at program end.
 */
#include "programs/ProgramMain.h"
#include "toolkit/shell/ShellGUI.h"

int main(int argc, char** argv) {
  vellkit::installShellGUI();
  return orvath::runProgram(vellkit::AppModule::Orvath, argc, argv);
}

#include "programs/ProgramMain.h"

int main(int argc, char** argv) { return orvath::runProgram(vellkit::AppModule::Orvath, argc, argv); }

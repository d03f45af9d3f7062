/*
 * Starts runProgram with the Orvath4Part11 module; its result becomes the exit status.
 */
#include "programs/ProgramMain.h"

int main(int argc, char** argv) { return orvath::runProgram(vellkit::AppModule::Orvath4Part11, argc, argv); }

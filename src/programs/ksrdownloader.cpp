/*
 * Hands the command line to runProgram and returns its exit code.
 */
#include "programs/ProgramMain.h"

int main(int argc, char** argv) { return orvath::runProgram("KSRDownloader", argc, argv); }

#include "programs/ProgramMain.h"

int main(int argc, char** argv) { return orvath::runProgram("Orvath4Part11", argc, argv); }

#pragma once
// The start of each of the three programs, shared until their windows exist.
#include "toolkit/app/ProgramIdentity.h"

namespace orvath {

/// Starts the services that exist in the order the modules of `entry` load them,
/// logs what it found, and returns the exit code.
int runProgram(vellkit::AppModule entry, int argc, char** argv);

}  // namespace orvath

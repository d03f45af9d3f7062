#pragma once
// The start of each of the three programs, shared until their windows exist.
#include <string>

namespace orvath {

/// Starts the services that exist, logs what it found, and returns the exit code.
int runProgram(const std::string& appname, int argc, char** argv);

}  // namespace orvath

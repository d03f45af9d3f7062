#pragma once
// A developer's run of the system tests once per language: each language of a
// list becomes in turn the stored language choice and the "localeSelect" of the
// logger program's preferences ("Logvane"), and the tests run once under it.
// Afterwards the stored choice and the preferences file are put back exactly as
// they were, also when a step fails.
#include <string>
#include <vector>

namespace vellkit {

/// The development tree's system tests, started in the working folder (the build
/// folder): CTest with the output of failing tests.
std::vector<std::string> systemTestCommand();

/// Runs `command` (an argument list, never through a shell) once per language
/// name, printing "PROC:" with its captured output and error output. A name that
/// is no language of the table stores no choice. Errors of a step (a store or a
/// file that cannot be written, a command that cannot be started) reach the
/// caller after everything is put back.
void testLocales(const std::vector<std::string>& language = {"english", "spanish", "french", "portuguese"},
                 const std::vector<std::string>& command = systemTestCommand());
/// A single name instead of a list: prints "Nothing!" and throws VellError
/// without changing anything.
void testLocales(const char* language, const std::vector<std::string>& command = systemTestCommand());

}  // namespace vellkit

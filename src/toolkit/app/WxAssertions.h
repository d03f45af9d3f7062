#pragma once
// A failed wxWidgets check never puts the toolkit's "An assertion failed!" box in
// front of a user: the program logs the check with the call stack and goes on.
// Test runs set ORVATH_FAIL_ON_ASSERT=1, and a program a test started then ends
// right after logging the check, so that the test that drove it fails.
#include <string>
#include <string_view>

namespace vellkit {

/// The environment variable that makes a failed check end the program ("1").
inline constexpr const char* kFailOnAssertVariable = "ORVATH_FAIL_ON_ASSERT";

/// A failed check as the log writes it, the toolkit's own form:
/// file(line): assert "cond" failed in func(): message
std::string assertionText(std::string_view file, int line, std::string_view func, std::string_view cond,
                          std::string_view message);

/// From now on every failed check in any thread is printed (assertionText, then
/// the call stack one frame a line) and the program goes on, or ends with abort()
/// after the print when ORVATH_FAIL_ON_ASSERT is "1".
void logWxAssertions();

}  // namespace vellkit

#pragma once
// Reading the program's JSON documents (test files, filter files) strictly.
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvath {

/// Parses a JSON document, refusing also an object that gives a key twice (the
/// reader makes no silent choice between the two values). Throws
/// vellkit::FormatError whose message says what is wrong, for the caller to put
/// after the file's name.
nlohmann::json parseStrictJson(std::string_view text);

/// Whether a value is a whole number that fits a signed 64-bit integer (a real
/// such as 1.0 is not one).
bool isWholeNumber(const nlohmann::json& v);

}  // namespace orvath

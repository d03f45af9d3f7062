/*
 * Parses JSON text with the library's parser while a callback watches the keys, because the parser
 * alone would let a later value silently replace an earlier one of the same key.
 */
#include "model/StrictJson.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <fmt/printf.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/util/Errors.h"

namespace orvath {

nlohmann::json parseStrictJson(std::string_view text) {
  using nlohmann::json;
  // One set per object still open, innermost last, so a key used again in another object is no
  // repeat.
  std::vector<std::set<std::string>> seen;
  std::string repeated;
  json doc;
  try {
    doc = json::parse(text, [&](int, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::object_start) seen.emplace_back();
      if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
      if (event == json::parse_event_t::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second &&
          repeated.empty())
        repeated = parsed.get<std::string>();
      // Keeping every value lets parsing run to the end, so a syntax error is reported before a
      // repeated key.
      return true;
    });
  } catch (const json::exception& e) {
    throw vellkit::FormatError(e.what());
  }
  if (!repeated.empty()) throw vellkit::FormatError(fmt::sprintf(_("the key \"%s\" is given twice"), repeated));
  return doc;
}

bool isWholeNumber(const nlohmann::json& v) {
  return v.is_number_integer() &&
         !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
}

}  // namespace orvath

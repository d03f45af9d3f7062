#pragma once
// A compiled gettext message catalogue (.mo), read whole into memory.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vellkit {

class MoCatalogue {
 public:
  /// Reads the catalogue; throws FileError when it cannot be read and FormatError
  /// when it is not a well-formed catalogue.
  static MoCatalogue load(const std::string& path);

  /// The translation of an English text (its first plural form for a plural entry),
  /// or nothing when the catalogue does not hold it. The header entry is never given.
  std::optional<std::string> find(std::string_view msgid) const;

  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::string> entries_;
};

}  // namespace vellkit

#include "platform/Registry.h"

#include <langinfo.h>

#include <cctype>
#include <mutex>

namespace vellkit::platform {
namespace {

// Linux has no registry. The user's regional formats are answered from the process
// locale's LC_TIME data; every other value reads as missing and nothing is written.
class SystemRegistry : public Registry {
 public:
  std::optional<std::string> readString(Hive hive, std::string_view keyPath,
                                        std::string_view valueName) override {
    if (hive != Hive::CurrentUser || keyPath != kInternationalKey) return std::nullopt;
    if (valueName == "sShortDate") return windowsPatternOfStrftime(::nl_langinfo(D_FMT));
    if (valueName == "sTimeFormat") return windowsPatternOfStrftime(::nl_langinfo(T_FMT));
    if (valueName == "sShortTime") return shortTime(windowsPatternOfStrftime(::nl_langinfo(T_FMT)));
    return std::nullopt;
  }
  bool writeString(Hive, std::string_view, std::string_view, std::string_view) override { return false; }

 private:
  // The short time is the time pattern without its seconds field.
  static std::string shortTime(std::string pattern) {
    const std::size_t s = pattern.find("ss");
    if (s == std::string::npos) return pattern;
    std::size_t from = s, to = s + 2;
    if (from > 0 && !std::isalpha(static_cast<unsigned char>(pattern[from - 1]))) --from;  // its separator
    while (to < pattern.size() && pattern[to] == 's') ++to;
    pattern.erase(from, to - from);
    return pattern;
  }
};

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<Registry>& installed() {
  static std::unique_ptr<Registry> r;
  return r;
}

}  // namespace

std::optional<std::string> MapRegistry::readString(Hive hive, std::string_view keyPath,
                                                   std::string_view valueName) {
  auto it = values_.find(Key{hive, std::string(keyPath), std::string(valueName)});
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool MapRegistry::writeString(Hive hive, std::string_view keyPath, std::string_view valueName,
                              std::string_view value) {
  values_[Key{hive, std::string(keyPath), std::string(valueName)}] = std::string(value);
  return true;
}

Registry& registry() {
  std::lock_guard<std::mutex> lock(registryMutex());
  if (!installed()) installed() = std::make_unique<SystemRegistry>();
  return *installed();
}

void setRegistryForTest(std::unique_ptr<Registry> replacement) {
  std::lock_guard<std::mutex> lock(registryMutex());
  installed() = std::move(replacement);
}

std::string windowsPatternOfStrftime(std::string_view format) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    char spec = format[++i];
    // glibc's modifiers (%Ey, %Od, %-d) change only the digits' form.
    while ((spec == 'E' || spec == 'O' || spec == '-' || spec == '_' || spec == '0') && i + 1 < format.size())
      spec = format[++i];
    switch (spec) {
      case 'd': out += "dd"; break;
      case 'e': out += "d"; break;
      case 'm': out += "MM"; break;
      case 'b':
      case 'h': out += "MMM"; break;
      case 'B': out += "MMMM"; break;
      case 'Y': out += "yyyy"; break;
      case 'y': out += "yy"; break;
      case 'a': out += "ddd"; break;
      case 'A': out += "dddd"; break;
      case 'D': out += "MM/dd/yy"; break;
      case 'F': out += "yyyy-MM-dd"; break;
      case 'H': out += "HH"; break;
      case 'k': out += "H"; break;
      case 'I': out += "hh"; break;
      case 'l': out += "h"; break;
      case 'M': out += "mm"; break;
      case 'S': out += "ss"; break;
      case 'p':
      case 'P': out += "tt"; break;
      case 'T': out += "HH:mm:ss"; break;
      case 'R': out += "HH:mm"; break;
      case 'r': out += "hh:mm:ss tt"; break;
      case '%': out += '%'; break;
      default: break;  // a field Windows patterns have no letter for is left out
    }
  }
  return out;
}

}  // namespace vellkit::platform

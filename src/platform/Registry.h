#pragma once
// Single string values of the system's settings store, addressed as a Windows
// program addresses its registry: a hive, a key path and a value name. The rest
// of the program sees only this interface; tests install a value map of their own.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace vellkit::platform {

enum class Hive { CurrentUser, LocalMachine };

class Registry {
 public:
  virtual ~Registry() = default;
  /// The value, or nothing when the key or the value cannot be read.
  virtual std::optional<std::string> readString(Hive hive, std::string_view keyPath,
                                                std::string_view valueName) = 0;
  /// Stores the value; false when it cannot be written.
  virtual bool writeString(Hive hive, std::string_view keyPath, std::string_view valueName,
                           std::string_view value) = 0;
};

/// Values held in memory, keyed by (hive, key path, value name); key paths and value
/// names compare as written. Tests install one through setRegistryForTest.
class MapRegistry : public Registry {
 public:
  using Key = std::tuple<Hive, std::string, std::string>;
  MapRegistry() = default;
  explicit MapRegistry(std::map<Key, std::string> values) : values_(std::move(values)) {}
  std::optional<std::string> readString(Hive hive, std::string_view keyPath,
                                        std::string_view valueName) override;
  bool writeString(Hive hive, std::string_view keyPath, std::string_view valueName,
                   std::string_view value) override;

 private:
  std::map<Key, std::string> values_;
};

/// The registry of this process: the system one unless a test installed its own.
Registry& registry();
/// Installs a registry for tests; nullptr puts the system one back.
void setRegistryForTest(std::unique_ptr<Registry> replacement);

/// Key of the user's regional formats.
inline constexpr std::string_view kInternationalKey = "Control Panel\\International";

/// Windows pattern of a strftime date or time format as nl_langinfo gives it
/// ("%m/%d/%Y" gives "MM/dd/yyyy", "%I:%M:%S %p" gives "hh:mm:ss tt").
std::string windowsPatternOfStrftime(std::string_view format);

}  // namespace vellkit::platform

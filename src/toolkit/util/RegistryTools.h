#pragma once
// Single registry values the toolkit reads. The Internet Settings values come from
// the user's system proxy configuration (see platform/SystemProxy.h).
#include <string>
#include <variant>

#include "toolkit/util/Errors.h"

namespace vellkit {

/// A value that is missing or cannot be read.
class RegistryError : public VellError {
 public:
  using VellError::VellError;
};

using RegistryValue = std::variant<long, std::string>;

/// The Internet Settings value `name` ("ProxyEnable" a number, "ProxyServer" and
/// "AutoConfigURL" texts); throws RegistryError when it is not set.
RegistryValue get_internet_key(const std::string& name);
/// True only when "ProxyEnable" is the number 1.
bool hasInternetProxy();
/// "AutoConfigURL", or "" when it is not set.
std::string getPACFileURL();

}  // namespace vellkit

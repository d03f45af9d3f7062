#pragma once
// A strict reader of multipart/form-data bodies, so tests check what a server
// receives independently of the client that encoded it.
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ReceivedPart {
  std::string name;
  std::optional<std::string> fileName;
  std::string data;
};

/// The parts of `body` under the boundary named in `contentType`; throws
/// std::runtime_error when the body does not follow the format.
std::vector<ReceivedPart> parseMultipart(const std::string& contentType, const std::string& body);

}  // namespace testsupport

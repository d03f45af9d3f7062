/*
 * Splits a multipart/form-data body into its parts, walking from boundary to boundary, and throws
 * at the first departure from the layout it expects, so that a malformed upload fails the test.
 */
#include "support/MultipartBody.h"

#include <stdexcept>

namespace testsupport {
namespace {

/// The value of `key="..."` in a header line, if present.
std::optional<std::string> quotedParam(const std::string& header, const std::string& key) {
  // The leading "; " keeps a search for name from matching inside filename.
  std::string needle = "; " + key + "=\"";
  auto p = header.find(needle);
  if (p == std::string::npos) return std::nullopt;
  p += needle.size();
  auto e = header.find('"', p);
  if (e == std::string::npos) throw std::runtime_error("unterminated " + key);
  return header.substr(p, e - p);
}

}  // namespace

std::vector<ReceivedPart> parseMultipart(const std::string& contentType, const std::string& body) {
  if (contentType.rfind("multipart/form-data", 0) != 0) throw std::runtime_error("not multipart: " + contentType);
  auto b = contentType.find("boundary=");
  if (b == std::string::npos) throw std::runtime_error("no boundary");
  // Takes the rest of the header, so the boundary must be unquoted and the last parameter.
  std::string boundary = "--" + contentType.substr(b + 9);
  std::vector<ReceivedPart> parts;
  std::size_t pos = 0;
  if (body.compare(0, boundary.size(), boundary) != 0) throw std::runtime_error("body does not open with the boundary");
  pos = boundary.size();
  for (;;) {
    // On each round pos stands just past a boundary: "--" ends the body, CRLF opens another part.
    if (body.compare(pos, 2, "--") == 0) return parts;  // closing boundary
    if (body.compare(pos, 2, "\r\n") != 0) throw std::runtime_error("boundary not followed by CRLF");
    pos += 2;
    auto headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) throw std::runtime_error("part without headers");
    std::string head = body.substr(pos, headEnd - pos);
    ReceivedPart part;
    auto name = quotedParam(head, "name");
    if (!name || head.find("Content-Disposition: form-data") == std::string::npos)
      throw std::runtime_error("part without a form-data name");
    part.name = *name;
    // Stays empty for a plain field, which tells it from a file.
    part.fileName = quotedParam(head, "filename");
    std::size_t dataStart = headEnd + 4;
    // The CRLF before a boundary belongs to the delimiter, so it is left out of the data, while a
    // newline of the data's own is kept.
    auto next = body.find("\r\n" + boundary, dataStart);
    if (next == std::string::npos) throw std::runtime_error("part not closed");
    part.data = body.substr(dataStart, next - dataStart);
    parts.push_back(std::move(part));
    pos = next + 2 + boundary.size();
  }
}

}  // namespace testsupport

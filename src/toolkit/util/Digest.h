#pragma once
// MD5 digests in lower-case hexadecimal (OpenSSL EVP). A text and a file are two
// separate questions, so a text never silently turns into the digest of a file
// that happens to carry its name.
#include <string>
#include <string_view>

namespace vellkit {

/// MD5 of the bytes of a text, 32 lower-case hex digits.
std::string md5HexOfText(std::string_view bytes);

/// MD5 of the bytes of a file, 32 lower-case hex digits; throws FileError naming the path.
std::string md5HexOfFile(const std::string& path);

}  // namespace vellkit

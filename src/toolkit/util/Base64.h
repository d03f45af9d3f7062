#pragma once
// Base64 (standard alphabet, "=" padding) in the two forms the stored files use:
// the plain form, one unbroken text, and the MIME form, lines of at most 76
// characters each ended by a line feed. Decoding is strict: a text that is not
// exactly what the encoder would have written is refused with a FormatError.
#include <string>
#include <string_view>

namespace vellkit {

/// Base64 of bytes as one text with no line breaks ("" for no bytes).
std::string base64Encode(std::string_view bytes);

/// Appends the plain form of `bytes` to `out` (for building long texts piece by piece).
void base64EncodeAppend(std::string& out, std::string_view bytes);

/// MIME form: lines of at most 76 characters (57 input bytes), each ended by "\n".
/// No bytes give an empty text.
std::string base64EncodeMime(std::string_view bytes);

/// The MIME form written piece by piece, for a long input that is never held
/// whole: bytes go in as they come and whole lines come out; the text, joined, is
/// byte for byte base64EncodeMime of all the bytes given.
class MimeBase64Stream {
 public:
  /// Appends to `out` the lines that `bytes` complete; fewer than 57 bytes wait
  /// for the next call.
  void add(std::string_view bytes, std::string& out);
  /// Appends the last, shorter line (if bytes wait) to `out`; the stream is then
  /// empty again.
  void finish(std::string& out);

 private:
  std::string carry_;  // fewer than 57 bytes: the start of the next line
};

/// Decodes the plain form. Throws FormatError for a length that is not a multiple
/// of four, a character outside the alphabet, misplaced padding or padding bits
/// that are not zero.
std::string base64Decode(std::string_view text);

/// Appends the decoding of the plain form to `out`; the same checks as base64Decode,
/// and `out` is left as it was when they fail.
void base64DecodeAppend(std::string& out, std::string_view text);

/// Decodes the plain form into `dst`, which has room for text.size() / 4 * 3 bytes;
/// returns the number of bytes written. The same checks as base64Decode.
std::size_t base64DecodeInto(char* dst, std::string_view text);

/// Decodes the MIME form: line ends ("\n" or "\r\n") between the pieces are
/// skipped, everything else is checked as in base64Decode.
std::string base64DecodeMime(std::string_view text);

}  // namespace vellkit

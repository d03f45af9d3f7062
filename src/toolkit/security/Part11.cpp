/*
 * Turns texts and files into MD5 digests, Base64 or AES and back, choosing the method by a mode
 * string. The mode functions hand over to one routine per format, and the list forms run their
 * items in order. MD5 cannot be reversed, so decoding accepts just b64 and aes.
 */
#include "toolkit/security/Part11.h"

#include <fmt/format.h>

#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Base64.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Errors.h"
#include "toolkit/security/VellCrypto.h"

namespace vellkit::Part11 {

std::string EncodeStr(std::string_view string_to_encode, std::string_view mode) {
  if (mode == "md5") return md5HexOfText(string_to_encode);
  if (mode == "b64") return base64Encode(string_to_encode);
  throw VellError(fmt::format("Unknown encoding mode \"{}\"", mode));
}

std::string EncodeText(std::string_view text) { return md5HexOfText(text); }

std::string EncodeFileDigest(const std::string& path) { return md5HexOfFile(path); }

void EncodeFileAes(const std::string& encode_from, const std::string& encode_to,
                   std::string_view appname, const VellDataSafe* ds) {
  // A safe passed in is used and appname is then ignored; with null, a temporary safe is built
  // from appname for this one file.
  if (ds) {
    ds->Encrypt(encode_from, encode_to);
    return;
  }
  VellDataSafe(std::string(appname)).Encrypt(encode_from, encode_to);
}

void EncodeFileB64(const std::string& encode_from, const std::string& encode_to) {
  // The whole file is held in memory; mode 0600 limits the target to its owner.
  writeFileAtomic(encode_to, base64EncodeMime(readFileBytes(encode_from)), 0600);
}

std::vector<std::string> EncodeTexts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(EncodeText(t));
  return out;
}

void EncodeFiles(const std::vector<std::string>& encode_from,
                 const std::vector<std::string>& encode_to, std::string_view mode,
                 std::string_view appname) {
  if (encode_from.size() != encode_to.size())
    throw VellError("Each file to encode needs one target");
  // Both checks come before the loop, so a bad list or mode writes no file. A failure inside the
  // loop leaves the targets of earlier pairs in place.
  if (mode != "aes" && mode != "b64")
    throw VellError(fmt::format("Unknown file encoding mode \"{}\"", mode));
  for (std::size_t i = 0; i < encode_from.size(); ++i) {
    if (mode == "aes")
      EncodeFileAes(encode_from[i], encode_to[i], appname);
    else
      EncodeFileB64(encode_from[i], encode_to[i]);
  }
}

void DecodeFile(const std::string& decode_from, const std::string& decode_to,
                std::string_view mode, std::string_view appname) {
  if (mode == "b64") return B64DecodeFile(decode_from, decode_to);
  if (mode == "aes") return VellDataSafe(std::string(appname)).DecryptAndVerify(decode_from, decode_to);
  throw VellError(fmt::format("Unknown decoding mode \"{}\"", mode));
}

void B64DecodeFile(const std::string& decode_from, const std::string& decode_to) {
  std::string bytes;
  try {
    // Decoding finishes before the target is written, so malformed input leaves decode_to
    // untouched. FormatError is rethrown with the file's name added; other exceptions pass through
    // unchanged.
    bytes = base64DecodeMime(readFileBytes(decode_from));
  } catch (const FormatError& e) {
    throw FormatError(fmt::format("{} is not a Base64 file: {}", decode_from, e.what()));
  }
  writeFileAtomic(decode_to, bytes, 0600);
}

std::string B64DecodeText(std::string_view text) { return base64DecodeMime(text); }

std::vector<std::string> B64DecodeTexts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  // Result i belongs to text i; one text that fails to decode throws, and the results before it
  // are lost.
  for (const auto& t : texts) out.push_back(B64DecodeText(t));
  return out;
}

}  // namespace vellkit::Part11

#pragma once
// The encoding helpers through which the store, the restore and the start-up reach
// the digests, Base64 and the file cipher. Each form has its own function: a text
// is never taken for the file that happens to carry its name.
#include <string>
#include <string_view>
#include <vector>

namespace vellkit {
class VellDataSafe;
}

namespace vellkit::Part11 {

/// Mode "md5" (the default): the MD5 hex digest of the text; mode "b64": its Base64
/// text. Any other mode throws VellError.
std::string EncodeStr(std::string_view string_to_encode, std::string_view mode = "md5");

/// MD5 hex digest of a text.
std::string EncodeText(std::string_view text);
/// MD5 hex digest of a file's bytes; throws FileError.
std::string EncodeFileDigest(const std::string& path);
/// Encrypts a file into the target with the application's key (`ds` when given,
/// else a new VellDataSafe of `appname`).
void EncodeFileAes(const std::string& encode_from, const std::string& encode_to,
                   std::string_view appname, const VellDataSafe* ds = nullptr);
/// Writes a file's bytes to the target in MIME Base64 (lines of at most 76
/// characters, each ended by a line feed); the target is replaced atomically.
void EncodeFileB64(const std::string& encode_from, const std::string& encode_to);

/// The digest of each text.
std::vector<std::string> EncodeTexts(const std::vector<std::string>& texts);
/// Each source file into its target, by mode "aes" or "b64"; the lists must be of
/// the same length.
void EncodeFiles(const std::vector<std::string>& encode_from,
                 const std::vector<std::string>& encode_to, std::string_view mode,
                 std::string_view appname = {});

/// Mode "b64" (the default): B64DecodeFile; mode "aes": decrypts the encrypted file
/// into the target under the application's key, checking its digest (throws on failure).
void DecodeFile(const std::string& decode_from, const std::string& decode_to,
                std::string_view mode = "b64", std::string_view appname = {});

/// MIME-Base64-decodes a file into the target (created fresh); throws FormatError
/// for a text that is not Base64.
void B64DecodeFile(const std::string& decode_from, const std::string& decode_to);
/// The decoded bytes of a Base64 text (line ends between pieces allowed).
std::string B64DecodeText(std::string_view text);
/// The decoded bytes of each text.
std::vector<std::string> B64DecodeTexts(const std::vector<std::string>& texts);

}  // namespace vellkit::Part11

#include "toolkit/util/Base64.h"

#include <openssl/evp.h>

#include <algorithm>

#include <fmt/format.h>

#include "toolkit/util/Errors.h"

namespace vellkit {
namespace {

constexpr std::size_t kMimeLineBytes = 57;  // 57 bytes give 76 characters

struct Alphabet {
  signed char value[256];
  constexpr Alphabet() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(a[i])] = static_cast<signed char>(i);
  }
};
constexpr Alphabet kAlphabet;

int alphabetValue(char c) { return kAlphabet.value[static_cast<unsigned char>(c)]; }

void encodeInto(std::string& out, std::string_view bytes) {
  std::size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(start + static_cast<std::size_t>(n));
}

}  // namespace

void base64EncodeAppend(std::string& out, std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; encode large inputs in slices that are
  // multiples of three bytes so the pieces join without inner padding.
  constexpr std::size_t kSlice = 3 * (1u << 24);
  while (bytes.size() > kSlice) {
    encodeInto(out, bytes.substr(0, kSlice));
    bytes.remove_prefix(kSlice);
  }
  encodeInto(out, bytes);
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  base64EncodeAppend(out, bytes);
  return out;
}

std::string base64EncodeMime(std::string_view bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3) + bytes.size() / kMimeLineBytes + 1);
  while (!bytes.empty()) {
    std::size_t n = std::min(bytes.size(), kMimeLineBytes);
    encodeInto(out, bytes.substr(0, n));
    out += '\n';
    bytes.remove_prefix(n);
  }
  return out;
}

void base64DecodeAppend(std::string& out, std::string_view text) {
  if (text.size() % 4 != 0)
    throw FormatError(fmt::format(
        "Invalid Base64 text: its length {} is not a multiple of four", text.size()));
  out.reserve(out.size() + text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = pad ? -1 : alphabetValue(c);
      if (v[k] < 0)
        throw FormatError(fmt::format("Invalid Base64 text: unexpected character at position {}",
                                      i + static_cast<std::size_t>(k)));
    }
    if (pad == 1 && text[i + 2] == '=')
      throw FormatError("Invalid Base64 text: misplaced padding");
    unsigned triple = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                      (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    if ((pad == 1 && (triple & 0xFF)) || (pad == 2 && (triple & 0xFFFF)))
      throw FormatError("Invalid Base64 text: padding bits are not zero");
    out += static_cast<char>(triple >> 16);
    if (pad < 2) out += static_cast<char>((triple >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(triple & 0xFF);
  }
}

std::string base64Decode(std::string_view text) {
  std::string out;
  base64DecodeAppend(out, text);
  return out;
}

std::string base64DecodeMime(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined += c;
  }
  return base64Decode(joined);
}

}  // namespace vellkit

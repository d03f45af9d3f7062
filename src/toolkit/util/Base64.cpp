/*
 * Turns bytes into Base64 and back, encoding with OpenSSL's EVP_EncodeBlock and decoding through a
 * lookup table built at compile time. Encoding appends to a string, so pieces join cleanly as long
 * as each piece but the last holds a multiple of three bytes. The MIME stream keeps to that by
 * encoding 57 bytes at a time and holding the remainder in carry_ until finish. Decoding always
 * ends in one routine that writes to raw memory; its string callers make room first and trim it
 * afterwards.
 */
#include "toolkit/util/Base64.h"

#include <openssl/evp.h>

#include <algorithm>

#include <fmt/format.h>

#include "toolkit/util/Errors.h"

namespace vellkit {
namespace {

constexpr std::size_t kMimeLineBytes = 57;  // 57 bytes give 76 characters

// Maps a byte to its 6-bit value, or to -1 outside the alphabet, "=" included. Lookups index
// through unsigned char, so bytes from 128 up cannot become negative indexes.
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

// EVP_EncodeBlock writes a NUL after the text, hence the one extra byte, which the second resize
// drops. Four input bytes need 4 * ((4 + 2) / 3) = 8 characters.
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
  // A last slice, even a full one, is left to the call after the loop, so padding can arise only
  // at the very end.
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

// With 50 bytes carried and 20 arriving, 7 complete the line and 13 become the new carry. With
// only 5 arriving, the carry grows to 55 and nothing is written.
void MimeBase64Stream::add(std::string_view bytes, std::string& out) {
  if (!carry_.empty()) {
    const std::size_t take = std::min(kMimeLineBytes - carry_.size(), bytes.size());
    carry_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (carry_.size() < kMimeLineBytes) return;
    encodeInto(out, carry_);
    out += '\n';
    carry_.clear();
  }
  // Whole lines straight from the input, into room made once for all of them.
  const std::size_t lines = bytes.size() / kMimeLineBytes;
  constexpr std::size_t kLineText = 4 * kMimeLineBytes / 3 + 1;
  std::size_t at = out.size();
  out.resize(at + lines * kLineText + 1);  // EVP_EncodeBlock ends each line with a NUL
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < lines; ++i, in += kMimeLineBytes) {
    auto* o = reinterpret_cast<unsigned char*>(out.data() + at);
    at += static_cast<std::size_t>(EVP_EncodeBlock(o, in, static_cast<int>(kMimeLineBytes)));
    // The line feed takes the place of the NUL just written after the 76 characters.
    out[at++] = '\n';
  }
  out.resize(at);
  carry_.assign(bytes.substr(lines * kMimeLineBytes));
}

void MimeBase64Stream::finish(std::string& out) {
  if (carry_.empty()) return;
  encodeInto(out, carry_);
  out += '\n';
  carry_.clear();
}

std::string base64EncodeMime(std::string_view bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3) + bytes.size() / kMimeLineBytes + 1);
  MimeBase64Stream mime;
  mime.add(bytes, out);
  mime.finish(out);
  return out;
}

// When this throws for a bad character or bad padding, dst may already hold the bytes of earlier
// quads.
std::size_t base64DecodeInto(char* dst, std::string_view text) {
  if (text.size() % 4 != 0)
    throw FormatError(fmt::format(
        "Invalid Base64 text: its length {} is not a multiple of four", text.size()));
  if (text.empty()) return 0;
  char* const start = dst;
  const std::size_t body = text.size() - 4;  // every quad but the last has no padding
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < body; i += 4) {
    int a = kAlphabet.value[in[i]], b = kAlphabet.value[in[i + 1]];
    int c = kAlphabet.value[in[i + 2]], d = kAlphabet.value[in[i + 3]];
    // -1 has its sign bit set, so the OR is negative as soon as one of the four is. The scan below
    // needs no bound, since it must stop within this quad.
    if ((a | b | c | d) < 0) {
      std::size_t k = i;
      while (alphabetValue(text[k]) >= 0) ++k;
      throw FormatError(fmt::format("Invalid Base64 text: unexpected character at position {}", k));
    }
    // "TWFu" has the values 19, 22, 5 and 46, which pack to 0x4D616E, the bytes of "Man".
    unsigned triple = (static_cast<unsigned>(a) << 18) | (static_cast<unsigned>(b) << 12) |
                      (static_cast<unsigned>(c) << 6) | static_cast<unsigned>(d);
    *dst++ = static_cast<char>(triple >> 16);
    *dst++ = static_cast<char>((triple >> 8) & 0xFF);
    *dst++ = static_cast<char>(triple & 0xFF);
  }
  // The last quad may end in one or two "=".
  const std::size_t i = body;
  int v[4];
  int pad = 0;
  for (int k = 0; k < 4; ++k) {
    char c = text[i + k];
    if (c == '=' && k >= 2) {
      v[k] = 0;
      ++pad;
      continue;
    }
    // After one "=" only another may follow: "TQ=A" is refused at position 3.
    v[k] = pad ? -1 : alphabetValue(c);
    if (v[k] < 0)
      throw FormatError(fmt::format("Invalid Base64 text: unexpected character at position {}",
                                    i + static_cast<std::size_t>(k)));
  }
  unsigned triple = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                    (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
  // Padded quads must leave their unused low bits zero, so each byte sequence has one accepted
  // text. "TWE=" packs to 0x4D6100 and gives "Ma"; "TWF=" packs to 0x4D6140 and is refused.
  if ((pad == 1 && (triple & 0xFF)) || (pad == 2 && (triple & 0xFFFF)))
    throw FormatError("Invalid Base64 text: padding bits are not zero");
  *dst++ = static_cast<char>(triple >> 16);
  if (pad < 2) *dst++ = static_cast<char>((triple >> 8) & 0xFF);
  if (pad < 1) *dst++ = static_cast<char>(triple & 0xFF);
  return static_cast<std::size_t>(dst - start);
}

void base64DecodeAppend(std::string& out, std::string_view text) {
  std::size_t at = out.size();
  out.resize(at + text.size() / 4 * 3);
  try {
    out.resize(at + base64DecodeInto(out.data() + at, text));
  } catch (...) {
    out.resize(at);
    throw;
  }
}

std::string base64Decode(std::string_view text) {
  std::string out;
  base64DecodeAppend(out, text);
  return out;
}

// A "\r" without "\n" after it is kept and so makes the decoding fail. Positions in error messages
// count in the joined text, without the line ends.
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

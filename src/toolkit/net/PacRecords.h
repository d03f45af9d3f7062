#pragma once
// The records that the proxy script helper (orvath-pac-eval) reads and writes:
// one tag byte, the payload's length in 4 bytes (least significant first), the
// payload. Its input file holds 'S' the script, then per lookup 'U' the URL and
// 'H' the host; its output 'L' the script ran or 'E' it did not (payload: the
// engine's message), then per lookup 'A' an answer or 'N' none. Header-only, so
// the helper needs nothing of the toolkit but this.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellkit::pacrecords {

/// The longest answer of one lookup that is taken; a longer one is sent as 'N'.
constexpr std::size_t kMaxAnswerBytes = 4096;

struct Record {
  char tag;
  std::string payload;
};

inline std::string encode(char tag, std::string_view payload) {
  std::string r(1, tag);
  const auto len = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) r += static_cast<char>((len >> (8 * i)) & 0xFF);
  r.append(payload);
  return r;
}

/// The whole records in `bytes`, in order; an incomplete last one is dropped.
inline std::vector<Record> decode(std::string_view bytes) {
  std::vector<Record> out;
  std::size_t pos = 0;
  while (pos + 5 <= bytes.size()) {
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i)
      len |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + 1 + i])) << (8 * i);
    if (len > bytes.size() - pos - 5) break;
    out.push_back({bytes[pos], std::string(bytes.substr(pos + 5, len))});
    pos += 5 + len;
  }
  return out;
}

}  // namespace vellkit::pacrecords

#pragma once
// Encrypted files laid out line by hand through OpenSSL alone: as the store's
// encoder lays them out, or in other layouts that its reader accepts and that
// another or older writer might have made (other padding, pieces split over
// lines or sharing one, lines of nothing but padding, blank lines).
#include <openssl/evp.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/util/Base64.h"
#include "toolkit/util/Digest.h"

namespace testsupport {

enum class Layout {
  Encoder,           // one line a piece, padded to the next multiple of 32 bytes
  PaddedTo16,        // padded to the next multiple of 16 bytes only
  PaddedLonger,      // 32 bytes of padding more than the encoder's
  TwoPiecesALine,    // a piece and the next one in one line
  PieceSplit,        // a piece in two lines, cut where a 64 KiB block of the
                     // file begins when one begins inside it, else in its middle
  PaddingLineAfter,  // a line of padding alone after the piece
  BlankLineAfter,    // an empty line after the piece
};

/// AES-256-ECB of whole blocks under a 32-byte key.
inline std::string aesEcb(std::string_view key, std::string_view blocks) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                     &EVP_CIPHER_CTX_free);
  std::string out(blocks.size(), '\0');
  int len = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(blocks.data()),
                        static_cast<int>(blocks.size())) != 1 ||
      static_cast<std::size_t>(len) != blocks.size())
    throw std::runtime_error("AES-256-ECB failed");
  return out;
}

/// The pieces of a plain file: each ends just after a line feed, the last one
/// where the file ends.
inline std::vector<std::string_view> piecesOf(std::string_view plain) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < plain.size();) {
    const std::size_t nl = plain.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? plain.size() : nl + 1;
    pieces.push_back(plain.substr(at, end - at));
    at = end;
  }
  return pieces;
}

/// The pieces (by index) of `plain` that begin in its bytes [from, to).
inline std::function<bool(std::size_t)> piecesBeginningIn(std::string_view plain, std::size_t from,
                                                         std::size_t to) {
  auto in = std::make_shared<std::vector<bool>>();
  for (std::string_view p : piecesOf(plain)) {
    const auto at = static_cast<std::size_t>(p.data() - plain.data());
    in->push_back(at >= from && at < to);
  }
  return [in](std::size_t i) { return i < in->size() && (*in)[i]; };
}

/// The encrypted file of `plain` under `key`, digest first, with the pieces that
/// `odd` picks by their index (all when it is empty) in `layout`. A piece without
/// a line feed (the file's last) is always laid out as the encoder does. Without
/// `lastLineFeed` the file ends without the line feed of its last line.
inline std::string handLaidFile(std::string_view key, std::string_view plain, Layout layout,
                                const std::function<bool(std::size_t)>& odd = {},
                                bool lastLineFeed = true) {
  auto line = [&](std::string_view bytes, std::size_t padded) {
    std::string blocks(bytes);
    blocks.resize(padded, '{');
    return vellkit::base64Encode(aesEcb(key, blocks)) + "\n";
  };
  auto encoderPadded = [](std::size_t n) { return 32 * (n / 32 + 1); };
  const std::vector<std::string_view> pieces = piecesOf(plain);
  std::string out = vellkit::md5HexOfText(plain);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view p = pieces[i];
    const bool laidOtherwise = layout != Layout::Encoder && p.back() == '\n' && (!odd || odd(i));
    if (!laidOtherwise) {
      out += line(p, encoderPadded(p.size()));
      continue;
    }
    switch (layout) {
      case Layout::PaddedTo16:
        out += line(p, 16 * (p.size() / 16 + 1));
        break;
      case Layout::PaddedLonger:
        out += line(p, encoderPadded(p.size()) + 32);
        break;
      case Layout::TwoPiecesALine:
        if (i + 1 < pieces.size() && pieces[i + 1].back() == '\n') {
          const std::string both = std::string(p) + std::string(pieces[++i]);
          out += line(both, encoderPadded(both.size()));
        } else {
          out += line(p, encoderPadded(p.size()));
        }
        break;
      case Layout::PieceSplit: {
        // The first part must not end in "{": the reader takes those for padding.
        constexpr std::size_t kBlock = 1u << 16;
        const auto start = static_cast<std::size_t>(p.data() - plain.data());
        const std::size_t next = (start / kBlock + 1) * kBlock;
        std::size_t k = next < start + p.size() ? next - start : p.size() / 2;
        while (k > 0 && p[k - 1] == '{') --k;
        if (k == 0) {
          out += line(p, encoderPadded(p.size()));
        } else {
          out += line(p.substr(0, k), encoderPadded(k));
          out += line(p.substr(k), encoderPadded(p.size() - k));
        }
        break;
      }
      case Layout::PaddingLineAfter:
        out += line(p, encoderPadded(p.size())) + line({}, 32);
        break;
      case Layout::BlankLineAfter:
        out += line(p, encoderPadded(p.size())) + "\n";
        break;
      case Layout::Encoder:
        break;
    }
  }
  if (!lastLineFeed && out.size() > 32 && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace testsupport

/*
 * Parses a gettext .mo file into a map from English text to translation. load checks the header,
 * then walks two parallel tables of length and offset pairs, one for originals and one for
 * translations. Reads after the initial size check go through word or stringAt, which check bounds
 * and throw, so a damaged file never yields a partial catalogue.
 */
#include "toolkit/locale/MoCatalogue.h"

#include <cstdint>

#include <fmt/format.h>

#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"

namespace vellkit {

MoCatalogue MoCatalogue::load(const std::string& path) {
  const std::string bytes = readFileBytes(path);
  auto bad = [&](std::string_view why) {
    return FormatError(fmt::format("{} is not a valid message catalogue: {}", path, why));
  };
  // The header fields read below are five 4-byte words, at offsets 0 to 16.
  if (bytes.size() < 20) throw bad("too short");
  auto word = [&](std::size_t at, bool swap) -> std::uint32_t {
    if (at + 4 > bytes.size()) throw bad("a table runs past the end of the file");
    std::uint32_t b[4];
    for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    // Bytes are combined by position, so the host's byte order does not matter; swap selects
    // big-endian files.
    return swap ? (b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]) : (b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0]);
  };
  bool swap = false;
  const std::uint32_t magic = word(0, false);
  if (magic == 0xde120495u)
    swap = true;
  else if (magic != 0x950412deu)
    throw bad("wrong magic number");
  if ((word(4, swap) >> 16) > 1) throw bad("unknown format revision");
  const std::uint32_t count = word(8, swap);
  const std::uint32_t originals = word(12, swap);
  const std::uint32_t translations = word(16, swap);
  // An entry takes 8 bytes in each table, which bounds the loop before any entry is read.
  if (count > bytes.size() / 8) throw bad("entry count larger than the file");
  auto stringAt = [&](std::uint32_t table, std::uint32_t i) {
    const std::size_t entry = static_cast<std::size_t>(table) + static_cast<std::size_t>(i) * 8;
    const std::uint32_t length = word(entry, swap);
    const std::uint32_t offset = word(entry + 4, swap);
    if (static_cast<std::size_t>(offset) + length > bytes.size()) throw bad("a text runs past the end of the file");
    return std::string_view(bytes).substr(offset, length);
  };
  MoCatalogue cat;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view msgid = stringAt(originals, i);
    std::string_view msgstr = stringAt(translations, i);
    msgid = msgid.substr(0, msgid.find('\0'));  // the singular of a plural entry
    msgstr = msgstr.substr(0, msgstr.find('\0'));
    // The empty msgid is the header; an untranslated entry is left out so that find returns
    // nothing instead of an empty text.
    if (msgid.empty() || msgstr.empty()) continue;
    cat.entries_.emplace(std::string(msgid), std::string(msgstr));
  }
  return cat;
}

std::optional<std::string> MoCatalogue::find(std::string_view msgid) const {
  auto it = entries_.find(std::string(msgid));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vellkit

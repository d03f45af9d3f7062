/*
 * Converts between the text on the link and values, keeping no state between calls. Arguments are
 * checked before sending; replies are cut at the prompt, split into words or packet lines, and
 * parsed. For data packets, splitPacket separates the final line, and verifyChecksum compares the
 * number at its end with packetSum over the packet. Many parsers return nothing for text that does
 * not fit, while decodeSignal and verifyChecksum throw FormatError for it.
 */
#include "toolkit/comm/LinkWire.h"

#include <algorithm>
#include <cmath>
#include <fmt/printf.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"

namespace vellkit::wire {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

/// Shows control characters of a refused text as escapes, so the message is readable.
std::string visible(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\x{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

void checkCommandArgument(std::string_view text) {
  // Read as unsigned, so bytes from 0x80 up, as in UTF-8 text, are let through; as negative values
  // they would fall below 0x20. The ">" is refused because beforePrompt takes it as the end of a
  // reply.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '>')
      throw CommandArgumentError(fmt::sprintf(
          _("The text \"%s\" cannot be sent to the device: it holds a line break, \">\" or "
            "another control character."),
          visible(text)));
  }
}

// The CRC-16/ARC sum: start value 0, low bit first, with the reflected polynomial 0xA001. The text
// "123456789" gives 0xBB3D.
std::uint16_t crc16Arc(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                                : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

std::string calcCheckSum(std::string_view bytes) {
  std::uint16_t crc = crc16Arc(bytes);
  std::string out(3, '\0');
  // The 16 bits are split into 4, 6 and 6, and each part gets bit 64 added, so the bytes lie
  // between 64 and 127 and are never a line break or ">". For 0xBB3D the parts are 11, 44 and 61,
  // which gives "Kl}".
  out[0] = static_cast<char>(64 | (crc >> 12));
  out[1] = static_cast<char>(64 | ((crc >> 6) & 63));
  out[2] = static_cast<char>(64 | (crc & 63));
  return out;
}

std::string strip(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    // White space at the end of the text leaves an empty run here, which is no word.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string_view beforePrompt(std::string_view raw) {
  std::size_t p = raw.find('>');
  // The result is a view into raw and must not outlive it. Without a prompt the whole text is
  // returned.
  return p == std::string_view::npos ? raw : raw.substr(0, p);
}

const std::vector<int>& baudTable() {
  static const std::vector<int> table = {9600, 19200, 38400, 57600, 115200};
  return table;
}

std::optional<int> baudCode(int baud) {
  const auto& t = baudTable();
  auto it = std::find(t.begin(), t.end(), baud);
  if (it == t.end()) return std::nullopt;
  // The code is the position in baudTable, so 38400 gives 2; reordering the table would change the
  // codes.
  return static_cast<int>(it - t.begin());
}

std::optional<std::int64_t> parseHex(std::string_view text) {
  std::string t = strip(text);
  std::string_view v = t;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  // Fifteen hexadecimal digits are 60 bits, so the sum below cannot overflow. Leading zeros count
  // towards the limit.
  if (v.empty() || v.size() > 15) return std::nullopt;
  std::int64_t n = 0;
  for (char c : v) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    n = n * 16 + d;
  }
  return n;
}

int decodeSignal(std::string_view hex) {
  std::optional<std::int64_t> value = parseHex(hex);
  if (!value)
    throw FormatError(fmt::sprintf(_("\"%s\" is not a hexadecimal signal level."), strip(hex)));
  // 0x36 (54) stands for 100 percent: "1B" is 27 and gives 50, and values above 54 are held at
  // 100.
  long pct = std::lround(static_cast<double>(*value) / 0x36 * 100.0);
  return static_cast<int>(std::clamp<long>(pct, 0, 100));
}

std::optional<BatteryAndSignal> parsePingRaw(std::string_view raw) {
  std::vector<std::string> words = splitWords(raw);
  if (std::find(words.begin(), words.end(), "ERROR") != words.end()) return std::nullopt;
  // The battery is the second word in each accepted form; the signal is the third of four words,
  // or the fourth of five or six.
  std::size_t signalIndex;
  if (words.size() == 4)
    signalIndex = 2;
  else if (words.size() == 5 || words.size() == 6)
    signalIndex = 3;
  else
    return std::nullopt;
  auto battery = numtext::parseInt(words[1]);
  if (!battery || *battery < INT32_MIN || *battery > INT32_MAX) return std::nullopt;
  BatteryAndSignal r;
  r.battery = static_cast<int>(*battery);
  // Kept as 255, apart from the percentages; decodeSignal would clamp it to 100.
  if (words[signalIndex] == "FF") {
    r.signal = 255;
  } else {
    try {
      r.signal = decodeSignal(words[signalIndex]);
    } catch (const FormatError&) {
      return std::nullopt;
    }
  }
  return r;
}

std::optional<std::string> connectionTypeFromReply(std::string_view reply) {
  // The type is read just from replies that contain "ERROR", where the fourth word decides: "FF"
  // means direct, anything else radio.
  if (reply.find("ERROR") == std::string_view::npos) return std::nullopt;
  std::vector<std::string> words = splitWords(reply);
  if (words.size() < 4) return std::nullopt;
  return std::string(words[3] == "FF" ? "direct" : "radio");
}

bool replyOverflows(std::string_view raw, char end) {
  // Without the end character find gives npos, and the smaller value is then the whole length
  // received. A reply of exactly kMaxReplyBytes does not overflow.
  return std::min(raw.find(end), raw.size()) > kMaxReplyBytes;
}

std::optional<std::vector<int>> parseFirmwareVersion(std::string_view versionText) {
  std::vector<std::string> words = splitWords(versionText);
  if (words.size() < 2) return std::nullopt;
  std::vector<int> numbers;
  std::string_view rest = words[1];
  for (;;) {
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    // "Rv30 1.5.2" gives 1, 5, 2. An empty part, as in "1..2" or "1.", or one with a sign or
    // letter, as in "1.5b", refuses the whole version.
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    auto n = numtext::parseInt(part);
    if (!n || *n > INT32_MAX) return std::nullopt;
    numbers.push_back(static_cast<int>(*n));
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return numbers;
}

FirmwareProblem firmwareProblem(std::string_view versionText) {
  // The tests run in order, so a text with exactly two plus signs counts as UploaderActive even if
  // it also holds a "$".
  if (std::count(versionText.begin(), versionText.end(), '+') == 2)
    return FirmwareProblem::UploaderActive;
  if (versionText.find('$') != std::string_view::npos) return FirmwareProblem::UploaderWaiting;
  if (versionText == "get -ver") return FirmwareProblem::Echo;
  return FirmwareProblem::None;
}

std::optional<std::uint16_t> packetSum(std::string_view packet) {
  std::size_t last = packet.rfind(' ');
  if (last == std::string_view::npos) return std::nullopt;
  // Summed modulo 2^32 (unsigned, so a reply of any length wraps instead of
  // overflowing); the low 16 bits are the same as those of the signed sum.
  std::uint32_t sum = 0;
  // The last space is included and what follows it, the sent sum, is not: "A 97" adds 65 and 32 to
  // 97. Bytes from 0x80 up count as negative, so 0xFF takes away 1.
  for (std::size_t i = 0; i <= last; ++i) sum += static_cast<std::uint32_t>(static_cast<signed char>(packet[i]));
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

bool verifyChecksum(std::string_view packet, std::string_view finalLine) {
  std::vector<std::string> words = splitWords(finalLine);
  std::optional<std::int64_t> expected;
  if (!words.empty()) expected = numtext::parseInt(words.back());
  if (!expected)
    throw FormatError(fmt::sprintf(_("The device sent a damaged data packet (final line \"%s\")."),
                                   std::string(finalLine)));
  std::optional<std::uint16_t> sum = packetSum(packet);
  // A packet without a space has no sum and fails the check. The sum lies between 0 and 65535, so
  // an expected number outside that range never matches.
  return sum && *sum == *expected;
}

Packet splitPacket(std::string_view reply) {
  Packet p;
  std::size_t start = 0;
  std::vector<std::string> pieces;
  for (;;) {
    std::size_t cr = reply.find('\r', start);
    pieces.emplace_back(reply.substr(start, cr == std::string_view::npos ? cr : cr - start));
    if (cr == std::string_view::npos) break;
    start = cr + 1;
  }
  // There is at least one piece, so back is valid. "a\rb\r97" gives the lines "a" and "b" and the
  // final line "97"; a reply ending in a carriage return gives an empty final line.
  p.finalLine = strip(pieces.back());
  pieces.pop_back();
  p.lines = std::move(pieces);
  return p;
}

// Halves the size, rounding up, and stops at 1: 5 becomes 3, then 2, then 1.
int nextPacketSize(int size) { return std::max(1, size - static_cast<int>(size * 0.5)); }

DumpProgress dumpProgress(std::int64_t done, std::int64_t count, double elapsedSeconds) {
  DumpProgress p;
  if (count > 0)
    p.percent = std::min(100.0, 100.0 * static_cast<double>(done) / static_cast<double>(count));
  else
    p.percent = 100.0;
  std::int64_t left = std::max<std::int64_t>(0, count - done);
  // With nothing done there is no speed to estimate from, so eta keeps its initial value. After 25
  // of 100 in 10 seconds it is 75 * 10 / 25 = 30.
  if (done > 0) p.eta = static_cast<double>(left) * elapsedSeconds / static_cast<double>(done);
  return p;
}

std::string safeFileNamePart(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    // One underscore replaces each refused byte, so "Rv30 1.5/b" becomes "Rv30_1.5_b" and no path
    // separator remains. A character of several UTF-8 bytes becomes several underscores.
    out += ok ? c : '_';
  }
  return out;
}

}  // namespace vellkit::wire

#pragma once
// The wire side of the instrument links: command texts, reply framing, checksums
// and the small parsers of device replies. Pure functions over bytes, so each can
// be checked byte for byte without a port.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/util/Errors.h"

namespace vellkit::wire {

/// A text that may not be placed into a device command.
class CommandArgumentError : public VellError {
 public:
  using VellError::VellError;
};

/// The one check of every text placed into a device command: refuses carriage
/// return, line feed, ">" (the prompt) and every other control character, since
/// any of them would end the command early or fake a reply. Throws CommandArgumentError.
void checkCommandArgument(std::string_view text);

/// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR).
std::uint16_t crc16Arc(std::string_view bytes);
/// The reply checksum: the CRC packed into three printable characters of 64 | 6 bits.
std::string calcCheckSum(std::string_view bytes);

/// Removes blanks, tabs, carriage returns and line feeds at both ends.
std::string strip(std::string_view text);
/// Splits at runs of any white space (blank, tab, CR, LF).
std::vector<std::string> splitWords(std::string_view text);
/// The text before the first prompt character ">" (all of it when there is none).
std::string_view beforePrompt(std::string_view raw);

/// Longest reply, packet or raw read the links accept: far above the largest real
/// one (a packet of 30 record lines), so only a faulty device that keeps sending
/// reaches it; the exchange then fails instead of growing without end.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;
/// True when more than kMaxReplyBytes stand before the first `end` (or in all of
/// `raw` when it holds none).
bool replyOverflows(std::string_view raw, char end = '>');

/// Rate -> code of "set -baud %d": 9600 -> 0 ... 115200 -> 4; nothing for other rates.
std::optional<int> baudCode(int baud);
/// The rates of the code table, in code order.
const std::vector<int>& baudTable();

/// A whole number in hexadecimal, blanks around and a "0x" start allowed.
std::optional<std::int64_t> parseHex(std::string_view text);

/// Signal strength 0..100 of a hexadecimal radio level (0x36 is full strength).
/// Throws FormatError when the text is not hexadecimal.
int decodeSignal(std::string_view hex);

struct BatteryAndSignal {
  int battery = 0;
  int signal = 0;  ///< 0..100, or 255 for a direct cable
  bool operator==(const BatteryAndSignal&) const = default;
};
/// Reading of a keep-alive "ping -stat" answer as read raw, prompt included:
/// with 4 words battery is word 2 and signal word 3, with 5 or 6 words signal is
/// word 4. Nothing when a word is "ERROR", the count differs or a value does not convert.
std::optional<BatteryAndSignal> parsePingRaw(std::string_view raw);
/// Connection type from a "ping -stat" reply (prompt removed): only a reply that
/// holds "ERROR" is read; its fourth word "FF" is "direct", any other "radio".
std::optional<std::string> connectionTypeFromReply(std::string_view reply);

/// Version numbers of a version reply: its second word split at "." ("QM7 2"
/// gives [2]); nothing unless every piece is a whole number.
std::optional<std::vector<int>> parseFirmwareVersion(std::string_view versionText);

/// The firmware states a version reply can reveal before the link may be used.
enum class FirmwareProblem { None, UploaderActive, UploaderWaiting, Echo };
FirmwareProblem firmwareProblem(std::string_view versionText);

/// Signed-byte 16-bit sum of a packet from its start up to and including its last
/// blank. Nothing when the packet holds no blank.
std::optional<std::uint16_t> packetSum(std::string_view packet);
/// Compares the packet's sum with the last word of its final line. Throws
/// FormatError when the final line ends in no whole number.
bool verifyChecksum(std::string_view packet, std::string_view finalLine);

/// One dump reply split at carriage returns: the record lines and the final line
/// (last piece, stripped).
struct Packet {
  std::vector<std::string> lines;
  std::string finalLine;
};
Packet splitPacket(std::string_view reply);
/// The final line of the end packet.
inline constexpr std::string_view kEndPacket = "0 80";
/// Packet size asked for after a damaged first packet: 30, 15, 8, 4, 2, 1.
int nextPacketSize(int size);

/// Download progress: percent of the count and the estimated seconds left, both
/// kept sane when the count is zero or stale.
struct DumpProgress {
  double percent = 0;
  double eta = 0;
};
DumpProgress dumpProgress(std::int64_t done, std::int64_t count, double elapsedSeconds);

/// A file name part made of the safe characters [A-Za-z0-9._-] of a device text;
/// every other character becomes "_".
std::string safeFileNamePart(std::string_view text);

}  // namespace vellkit::wire

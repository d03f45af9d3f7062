// Byte-exact checks of the wire functions: checksums, reply parsing, packets.
#include "toolkit/comm/LinkWire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/SimInstrument.h"

using namespace vellkit;
using namespace vellkit::wire;

// The three characters carry the 16-bit CRC in groups of 4, 6 and 6 bits, each with 64 added. For
// 0xBB3D the groups are 11, 44 and 61, which give 75, 108 and 125, the characters "Kl}".
TEST(LinkWire, ReplyChecksumGoldenValues) {
  EXPECT_EQ(crc16Arc("123456789"), 0xBB3D);
  EXPECT_EQ(calcCheckSum("123456789"), "Kl}");
  EXPECT_EQ(calcCheckSum("\rPX 1.00.00\r"), "GQb");
  EXPECT_EQ(calcCheckSum(""), "@@@");
  // Every character stays printable whatever the CRC.
  for (char c : calcCheckSum("\xFF\xFE\x80")) EXPECT_GE(static_cast<unsigned char>(c), 64);
}

// A carriage return inside an argument would end the command early and let the rest run as a
// second one, and ">" is the prompt that ends a reply. Other control characters are refused too,
// while blanks and an empty argument pass.
TEST(LinkWire, CommandArgumentCheckRefusesWhatWouldBreakTheFraming) {
  struct Case {
    std::string text;
    // The text with the NUL is built with an explicit length. As a plain literal it would stop at
    // "a" and pass the check without testing anything.
    bool ok;
  } cases[] = {
      {"1.0", true},        {"abc DEF-_.", true}, {"", true},
      {"a\rb", false},      {"a\nb", false},      {"x>y", false},
      {std::string("a\0b", 3), false},            {"\x1b[2J", false},
      {"tab\there", false}, {"del\x7f", false},
  };
  for (const auto& c : cases) {
    if (c.ok)
      EXPECT_NO_THROW(checkCommandArgument(c.text)) << c.text;
    else
      EXPECT_THROW(checkCommandArgument(c.text), CommandArgumentError) << c.text;
  }
  try {
    checkCommandArgument("v1\r\nset -sn X");
    FAIL();
  } catch (const CommandArgumentError& e) {
    // The message shows the refused characters readably.
    EXPECT_NE(std::string(e.what()).find("v1\\r\\nset -sn X"), std::string::npos) << e.what();
  }
}

// A split at blanks alone would leave the last word as "FF\r\n>", and the ping parser, which
// counts words, would miscount.
TEST(LinkWire, WordsSplitAtAnyWhiteSpaceSoThePromptStandsAlone) {
  EXPECT_EQ(splitWords("\r\nX 95 FF\r\n>"), (std::vector<std::string>{"X", "95", "FF", ">"}));
  EXPECT_EQ(splitWords("  a\t b  "), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(splitWords(" \r\n").empty());
  EXPECT_EQ(strip(" \r\n OK \r\n"), "OK");
  // The cut is at the first prompt, so whatever follows it is dropped. Text without a prompt comes
  // back whole.
  EXPECT_EQ(beforePrompt("A>B>C"), "A");
  EXPECT_EQ(beforePrompt("no prompt"), "no prompt");
}

TEST(LinkWire, BaudCodes) {
  const std::pair<int, int> table[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4}};
  for (auto [rate, code] : table) EXPECT_EQ(baudCode(rate), code) << rate;
  // A rate outside the table gives no value, so the caller must handle that before building a
  // command from the code.
  EXPECT_FALSE(baudCode(4800));
  EXPECT_FALSE(baudCode(230400));
}

// The hex value is scaled so that 0x36, which is 54, is 100 percent. 0x1B is 27 and gives 50, 1
// gives 1.85 and rounds to 2, and larger values such as 0x40 stop at 100.
TEST(LinkWire, DecodeSignal) {
  const std::pair<const char*, int> cases[] = {{"1B", 50}, {"36", 100}, {"40", 100}, {"0", 0},
                                               {"1b", 50}, {"01", 2},   {"FF", 100}};
  for (auto [hex, pct] : cases) EXPECT_EQ(decodeSignal(hex), pct) << hex;
  // Bad digits and empty text throw here, whereas parseHex below reports bad input by returning no
  // value.
  EXPECT_THROW(decodeSignal("G1"), FormatError);
  EXPECT_THROW(decodeSignal(""), FormatError);
  EXPECT_EQ(parseHex(" 0x1b "), 27);
  EXPECT_EQ(parseHex("FF"), 255);
  EXPECT_FALSE(parseHex("1g"));
  EXPECT_FALSE(parseHex("0x"));
}

// The prompt counts as a word, so a reply cut off before it is refused even if its numbers are
// complete. With four words the signal is the third; with five or six it is the fourth.
TEST(LinkWire, RawPingReading) {
  struct Case {
    const char* raw;
    // The second number is a percentage except for FF, which stays 255 here although decodeSignal
    // turns it into 100. That keeps FF apart from a full radio signal.
    std::optional<BatteryAndSignal> want;
  } cases[] = {
      {"X 95 FF >", BatteryAndSignal{95, 255}},
      {"\r\nX 95 1B\r\n>", BatteryAndSignal{95, 50}},
      {"X 80 a 1B >", BatteryAndSignal{80, 50}},       // 5 words: signal is word 4
      {"X 80 a 36 b >", BatteryAndSignal{80, 100}},    // 6 words
      {"X 95 FF", std::nullopt},                       // 3 words
      {"X 95 a b c d >", std::nullopt},                // 7 words
      {"ERROR 95 FF >", std::nullopt},
      {"X 9x FF >", std::nullopt},
      {"X 95 ZZ >", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePingRaw(c.raw), c.want) << c.raw;
}

// The link type is read after two other words in the ERROR form: FF means direct, 1B means radio.
// A normal ping reply also ends in FF, so the first word has to be checked before the signal word
// is used.
TEST(LinkWire, ConnectionTypeReadsOnlyErrorReplies) {
  EXPECT_EQ(connectionTypeFromReply("ERROR 1 2 FF"), "direct");
  EXPECT_EQ(connectionTypeFromReply("ERROR 1 2 1B"), "radio");
  EXPECT_EQ(connectionTypeFromReply("X 95 FF"), std::nullopt);   // no ERROR: not read
  EXPECT_EQ(connectionTypeFromReply("X 1 2 FF"), std::nullopt);
  EXPECT_EQ(connectionTypeFromReply("ERROR FF"), std::nullopt);  // too short
}

TEST(LinkWire, FirmwareVersionAndProblems) {
  // The version is the second word, split at its dots, and every part must be a plain number. A
  // leading letter or an empty part, as in "1..3" or "1.", rejects the whole version and not just
  // that part.
  const std::pair<const char*, std::optional<std::vector<int>>> versions[] = {
      {"QM7 1.34", std::vector<int>{1, 34}},
      {"PX 1.00.00 extra", std::vector<int>{1, 0, 0}},
      {"QM7 2", std::vector<int>{2}},  // a single number is a version too
      {"QM7 134", std::vector<int>{134}},
      {"QM7 v1.34", std::nullopt},
      {"QM7 1..3", std::nullopt},
      {"QM7 1.", std::nullopt},
      {"QM7", std::nullopt},
  };
  for (const auto& [text, want] : versions) EXPECT_EQ(parseFirmwareVersion(text), want) << text;

  // The near misses matter as much as the hits: a third plus sign or one extra word after the
  // echoed command makes the text ordinary again.
  const std::pair<const char*, FirmwareProblem> problems[] = {
      {"QM7 1.34", FirmwareProblem::None},      {"UP+LOAD+", FirmwareProblem::UploaderActive},
      {"a+b+c+", FirmwareProblem::None},        {"boot$", FirmwareProblem::UploaderWaiting},
      {"get -ver", FirmwareProblem::Echo},      {"get -ver x", FirmwareProblem::None},
  };
  for (auto [text, p] : problems) EXPECT_EQ(firmwareProblem(text), p) << text;
}

TEST(LinkWire, PacketSumSignedBytesUpToLastBlank) {
  // The blank itself is counted and the digits after it are not: 97 + 44 + 49 + 13 + 48 + 32 =
  // 283.
  EXPECT_EQ(packetSum("a,1\r0 283"), 283);
  EXPECT_EQ(packetSum("0 80"), 80);
  // Bytes from 0x80 up count as negative: 0xB0 is -80, so the sum is -48, which is 65488 in 16
  // bits. Unsigned bytes would give 208.
  EXPECT_EQ(packetSum("\xB0 "), static_cast<std::uint16_t>(-80 + 32));
  EXPECT_EQ(packetSum(std::string("\xB0\xB0", 2) + " x"), static_cast<std::uint16_t>((-160 + 32) & 0xFFFF));
  EXPECT_FALSE(packetSum("nosum"));
  EXPECT_TRUE(verifyChecksum("a,1\r0 283", "0 283"));
  // A wrong sum is an ordinary false, which a caller can answer by asking again. A final line with
  // no readable sum throws instead.
  EXPECT_FALSE(verifyChecksum("a,1\r0 284", "0 284"));
  EXPECT_THROW(verifyChecksum("a,1\r0 x", "0 x"), FormatError);
  EXPECT_THROW(verifyChecksum("", ""), FormatError);
}

// A reply long enough that the byte sum passes the range of a 32-bit int, either
// way: the 16-bit result is still the signed sum's, as the simulator works it out
// in 64 bits.
TEST(LinkWire, PacketSumOfAReplyLongerThanAnIntCanSum) {
  constexpr std::size_t kBytes = 17'000'000;  // 17e6 * 128 > 2^31
  // Both ends of the signed range are needed: 17e6 * 127 is 2,159,000,000, just above the 32-bit
  // maximum, and 17e6 * -128 is below the minimum.
  for (const char fill : {'\x7f', '\x80'}) {
    std::string packet(kBytes, fill);
    // The blank comes after the fill so that all of the fill is summed. Without a blank packetSum
    // would return no value.
    packet += " 0";
    // The cast to signed char is needed because plain char is unsigned on some platforms, where
    // '\x80' would count as +128.
    const std::int64_t signedSum = static_cast<std::int64_t>(kBytes) * static_cast<signed char>(fill) + ' ';
    const auto want = static_cast<std::uint16_t>(signedSum & 0xFFFF);
    EXPECT_EQ(packetSum(packet), want) << int(fill);
    EXPECT_EQ(packetSum(packet), sim::simPacketSum(packet)) << int(fill);
  }
}

// Each record ends at its carriage return, and what follows the last one is the final line, with
// its outer blanks removed.
TEST(LinkWire, SplitPacketAndSizes) {
  Packet p = splitPacket("a,1\rb,2\r 2 17 ");
  EXPECT_EQ(p.lines, (std::vector<std::string>{"a,1", "b,2"}));
  EXPECT_EQ(p.finalLine, "2 17");
  EXPECT_TRUE(splitPacket("0 80").lines.empty());
  EXPECT_EQ(splitPacket("0 80").finalLine, kEndPacket);

  std::vector<int> sizes{30};
  while (sizes.back() > 1) sizes.push_back(nextPacketSize(sizes.back()));
  // The size is halved and rounded up, so 15 becomes 8. It stops at 1 and never reaches 0, so a
  // loop that shrinks packets needs its own end condition.
  EXPECT_EQ(sizes, (std::vector<int>{30, 15, 8, 4, 2, 1}));
  EXPECT_EQ(nextPacketSize(1), 1);
}

TEST(LinkWire, DumpProgressGuardsZeroAndStaleCounts) {
  // 60 of 300 records is 20 percent. At 60 records in 2 s, the remaining 240 take 8 s.
  DumpProgress p = dumpProgress(60, 300, 2.0);
  EXPECT_DOUBLE_EQ(p.percent, 20.0);
  EXPECT_DOUBLE_EQ(p.eta, 8.0);
  // No records yet means no rate to divide by, so the estimate is 0 and not infinite.
  p = dumpProgress(0, 300, 2.0);
  EXPECT_DOUBLE_EQ(p.percent, 0.0);
  EXPECT_DOUBLE_EQ(p.eta, 0.0);
  p = dumpProgress(30, 0, 1.0);  // count 0 but records came: done, nothing left
  EXPECT_DOUBLE_EQ(p.percent, 100.0);
  EXPECT_DOUBLE_EQ(p.eta, 0.0);
  // Unclamped, 90 of 60 would read 150 percent, with -1 s left.
  p = dumpProgress(90, 60, 3.0);  // stale count
  EXPECT_DOUBLE_EQ(p.percent, 100.0);
  EXPECT_DOUBLE_EQ(p.eta, 0.0);
}

// Replacement goes byte by byte: the last case has five refused bytes, two of them from one UTF-8
// letter, and gets five underscores. Dots stay, but without slashes the result cannot name another
// directory.
TEST(LinkWire, SafeFileNamePart) {
  EXPECT_EQ(safeFileNamePart("QM7 1.34"), "QM7_1.34");
  EXPECT_EQ(safeFileNamePart("../../etc/passwd"), ".._.._etc_passwd");
  EXPECT_EQ(safeFileNamePart("a\r\n>\xC3\xA9"), "a_____");
}

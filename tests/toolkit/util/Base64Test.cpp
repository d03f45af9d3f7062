/*
 * Checks Base64 in its plain form, in the MIME form with lines of 76 characters, and as a stream
 * fed in pieces. Known texts, round trips and the system's base64 command serve as references.
 * Plain decoding is strict, so each byte string has one accepted spelling; MIME decoding allows
 * line ends as well. The stream has to give the same text as encoding everything at once.
 */
#include "toolkit/util/Base64.h"

#include <gtest/gtest.h>

#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"

using namespace vellkit;

TEST(Base64, Rfc4648VectorsEncodeAndDecode) {
  struct Case {
    const char* plain;
    const char* coded;
  } cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.plain), c.coded) << c.plain;
    EXPECT_EQ(base64Decode(c.coded), c.plain) << c.coded;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 1, 2 and 3 end in two, one and no padding characters. 255 is 85 full groups of three
  // and 256 leaves one byte over.
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{255}, std::size_t{256}}) {
    std::string part = all.substr(0, n);
    EXPECT_EQ(base64Decode(base64Encode(part)), part) << n;
    EXPECT_EQ(base64DecodeMime(base64EncodeMime(part)), part) << n;
  }
}

TEST(Base64, StrictDecodingRefusesMalformedText) {
  const char* bad[] = {
      "Zg=",       // length not a multiple of four
      "Zm9v\n",    // a line end in the plain form
      "Zm 9",      // a blank
      "Zm9-",      // URL-safe alphabet is not ours
      "=Zm9",      // padding in front
      "Zg==Zg==",  // padding before the end
      "Z===",      // three padding characters
      "Zm=v",      // padding followed by data
      "Zh==",      // unused bits set ("Zg==" is the only form of "f")
      "Zm9=",      // unused bits set ("Zm8=" is the only form of "fo")
  };
  for (const char* t : bad) EXPECT_THROW(base64Decode(t), FormatError) << t;
}

TEST(Base64, MimeFormBreaksAt76AndEndsEveryLine) {
  // 57 bytes make 19 groups of three, thus 76 characters, one full line. The 58th byte opens a
  // second line of four, and empty input gives no line at all.
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> lineLengths;
  } cases[] = {{0, {}}, {1, {4}}, {57, {76}}, {58, {76, 4}}, {114, {76, 76}}, {115, {76, 76, 4}}};
  for (const auto& c : cases) {
    std::string text = base64EncodeMime(std::string(c.bytes, 'x'));
    std::vector<std::size_t> lengths;
    std::size_t start = 0;
    // After the loop start is one past the last line feed, so it equals the text's size only if
    // nothing follows that line feed.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lengths.push_back(nl - start);
    EXPECT_EQ(start, text.size()) << "every line ends in a line feed, bytes " << c.bytes;
    EXPECT_EQ(lengths, c.lineLengths) << "bytes " << c.bytes;
  }
}

TEST(Base64, MimeDecodingAcceptsCrLfAndRefusesJunk) {
  EXPECT_EQ(base64DecodeMime("Zm9v\r\nYmFy\n"), "foobar");
  EXPECT_EQ(base64DecodeMime("Zm9vYmFy"), "foobar");
  // A carriage return counts only as part of a CR LF pair, and in the next case padding is refused
  // because more data follows on another line.
  EXPECT_THROW(base64DecodeMime("Zm9v\rYmFy\n"), FormatError);
  EXPECT_THROW(base64DecodeMime("Zg==\nZg==\n"), FormatError);
  EXPECT_THROW(base64DecodeMime("Zm9v*\n"), FormatError);
}

TEST(Base64, MimeFormMatchesCoreutilsBase64) {
  std::string dir = testsupport::makeTestFolder("b64");
  std::string bytes;
  // 131 is odd, so the sequence passes through all 256 byte values before it repeats.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xFF);
  writeFileAtomic(dir + "/in", bytes);
  auto r = testsupport::runCommand("base64 -w 76 " + testsupport::shellQuote(dir + "/in"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, base64EncodeMime(bytes));
}

TEST(Base64, MimeStreamWritesTheWholeTextsBytesWhateverThePieces) {
  // The text as the whole-memory encoding wrote it: each 57-byte slice in the
  // plain form, one line feed after each.
  auto linesOf = [](std::string_view bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 57) out += base64Encode(bytes.substr(at, 57)) + "\n";
    return out;
  };
  std::string bytes;
  for (int i = 0; i < 4000; ++i) bytes += static_cast<char>((i * 197 + 11) & 0xFF);
  // Sizes lie on and around the line limits 57, 114 and 171; 3990 is exactly 70 full lines.
  const std::size_t sizes[] = {0, 1, 2, 3, 55, 56, 57, 58, 59, 113, 114, 115, 170, 171, 172, 1000, 3990};
  const std::size_t pieces[] = {1, 2, 32, 56, 57, 58, 100, 4096};
  for (std::size_t size : sizes) {
    const std::string_view input = std::string_view(bytes).substr(0, size);
    const std::string expected = linesOf(input);
    EXPECT_EQ(base64EncodeMime(input), expected) << size << " bytes at once";
    for (std::size_t piece : pieces) {
      MimeBase64Stream mime;
      std::string out;
      for (std::size_t at = 0; at < size; at += piece) mime.add(input.substr(at, piece), out);
      mime.finish(out);
      EXPECT_EQ(out, expected) << size << " bytes in pieces of " << piece;
      mime.add("f", out);  // finished: a new text starts
      mime.finish(out);
      EXPECT_EQ(out, expected + "Zg==\n") << size;
    }
  }
}

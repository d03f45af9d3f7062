/*
 * Checks MD5 digests of texts, files and streams against known values and each other. A stream can
 * be copied or read at any point and then fed further, and Md5Behind must give the same digest as
 * hashing its whole input in one call.
 */
#include "toolkit/util/Digest.h"

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"

using namespace vellkit;

TEST(Digest, Rfc1321Vectors) {
  EXPECT_EQ(md5HexOfText(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5HexOfText("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5HexOfText("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Digest, FileDigestIsOfItsBytesAndTextDigestIgnoresFiles) {
  std::string dir = testsupport::makeTestFolder("digest");
  std::string path = dir + "/abc";
  writeFileAtomic(path, "abc");
  EXPECT_EQ(md5HexOfFile(path), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5HexOfText(path), md5HexOfText(std::string_view(path))) << "a text is a text";
  EXPECT_NE(md5HexOfText(path), md5HexOfFile(path));
  EXPECT_THROW(md5HexOfFile(dir + "/missing"), FileError);
}

TEST(Digest, StreamCopiesGoOnFromTheSameState) {
  Md5Stream head;
  head.update("message ");
  // Both copies start with "message " already digested; feeding them differently must change
  // neither the other copy nor head.
  Md5Stream a(head), b(head);
  a.update("digest");
  b.update("dig");
  EXPECT_EQ(a.hexDigest(), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(a.hexDigest(), "f96b697d7cb7938d525a2f31aaf161d0") << "reading does not end the stream";
  b.update("est");
  EXPECT_EQ(b.hexDigest(), md5HexOfText("message digest"));
  EXPECT_EQ(head.hexDigest(), md5HexOfText("message "));
}

TEST(Digest, BehindTheCallerItDigestsWhatWasFedInOrderAcrossBlocks) {
  // Pieces of odd sizes that fill, cross and end between the thread's blocks,
  // with the stream read in the middle and fed again after it.
  std::string bytes;
  // Builds at least 4.5 MiB of text that varies throughout, so a lost or swapped piece would
  // change the digest.
  for (std::size_t i = 0; bytes.size() < (std::size_t{9} << 20) / 2; ++i) bytes += std::to_string(i * 7919) + ",";
  Md5Behind behind;
  std::size_t at = 0, half = bytes.size() / 2;
  // Pieces grow as 1, 4, 13, 40 and so on, taken modulo 700001. The limit half - at makes the last
  // one end exactly at the middle.
  for (std::size_t n = 1; at < half; n = n * 3 + 1) {
    const std::size_t take = std::min(n % 700001, half - at);
    behind.update(std::string_view(bytes).substr(at, take));
    at += take;
  }
  EXPECT_EQ(behind.stream().hexDigest(), md5HexOfText(std::string_view(bytes).substr(0, half)));
  behind.update(std::string_view(bytes).substr(half));
  EXPECT_EQ(behind.stream().hexDigest(), md5HexOfText(bytes));
  Md5Behind none;
  EXPECT_EQ(none.stream().hexDigest(), md5HexOfText(""));
}

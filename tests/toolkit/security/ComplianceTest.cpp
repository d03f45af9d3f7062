/*
 * Checks the line encoding of archives, the signature footer of printouts and the reporting of
 * events. Archives are encoded in place by exportEncode and read back through importDecode or a
 * LineDecoder; the results are compared with the original bytes and with command line tools, and
 * damaged input has to fail without leaving output behind. The footer and event tests swap in a
 * fake account directory, clock or event reporter for the whole process, so each has to put the
 * default back before it ends.
 */
#include "toolkit/security/Compliance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "platform/AccountDirectory.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Base64.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/RunTemp.h"

using namespace vellkit;
using testsupport::makeTestFolder;

namespace {

// The same seed gives the same bytes on every platform, because the standard fixes the output of
// mt19937. A failure can therefore be repeated.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// A line end closes a line and does not open another, so "a\r\nb\r\n" gives two lines, and a last
// line without an end is kept. The number of lines thus equals the number of encoded chunks.
std::vector<std::string> splitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Finds decoder output by a part of its name in the run's private folder. That folder is shared by
// the whole run, so a DecodedFile still alive in a test would show up here as well.
std::vector<std::string> decoderFilesLeft() {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(runTempDir()))
    if (e.path().filename().string().find("ovdecoder") != std::string::npos) left.push_back(e.path());
  return left;
}

}  // namespace

TEST(ArchiveEncoding, GoldenLineForm) {
  const std::string folder = makeTestFolder("enc");
  const std::string path = folder + "/archive.ovrp";
  const std::string plain = randomBytes(2500, 7);
  writeFileAtomic(path, plain);
  exportEncode(path);
  const std::string encoded = readFileBytes(path);
  // 2500 bytes make chunks of 1024, 1024 and 452. Base64 turns them into 1368, 1368 and 604
  // characters, and each line adds 32 for the digest and 2 for its end: 1402 + 1402 + 638 = 3442.
  EXPECT_EQ(encoded.size(), 3442u);
  ASSERT_EQ(encoded.substr(encoded.size() - 2), "\r\n");
  const auto lines = splitCrLf(encoded);
  ASSERT_EQ(lines.size(), 3u);
  const std::size_t dataLengths[] = {1368, 1368, 604};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(lines[i].size(), 32 + dataLengths[i]) << i;
    EXPECT_EQ(lines[i].find('\n'), std::string::npos);
    // Independent readers: md5sum and base64 from coreutils.
    const std::string chunkFile = folder + "/chunk";
    writeFileAtomic(chunkFile, plain.substr(i * 1024, 1024));
    const auto md5 = testsupport::runCommand("md5sum " + testsupport::shellQuote(chunkFile));
    EXPECT_EQ(lines[i].substr(0, 32), md5.output.substr(0, 32)) << i;
    // The option -w0 turns off line wrapping and the final newline, so the output can be compared
    // as it is.
    const auto b64 = testsupport::runCommand("base64 -w0 " + testsupport::shellQuote(chunkFile));
    EXPECT_EQ(lines[i].substr(32), b64.output) << i;
  }
}

// No bytes means no chunk, so not even a line with the digest of nothing is written, and decoding
// accepts the empty file.
TEST(ArchiveEncoding, EmptyFileStaysEmptyAndRoundTrips) {
  const std::string path = makeTestFolder("enc") + "/empty";
  writeFileAtomic(path, "");
  exportEncode(path);
  EXPECT_EQ(readFileBytes(path), "");
  const DecodedFile decoded = importDecode(path);
  EXPECT_EQ(readFileBytes(decoded.path()), "");
}

TEST(ArchiveEncoding, RoundTripsAtChunkBoundaries) {
  const std::string folder = makeTestFolder("enc");
  // The sizes lie on both sides of the 1024-byte chunk: 1024 fills one line and 1025 needs a
  // second. 70000 bytes take 69 lines, the rounded-up quotient checked below.
  for (std::size_t size : {1u, 1023u, 1024u, 1025u, 2048u, 70000u}) {
    const std::string path = folder + "/a" + std::to_string(size);
    const std::string plain = randomBytes(size, static_cast<unsigned>(size));
    writeFileAtomic(path, plain, 0640);
    exportEncode(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the archive keeps its permissions";
    EXPECT_EQ(splitCrLf(readFileBytes(path)).size(), (size + 1023) / 1024) << size;
    const DecodedFile decoded = importDecode(path);
    EXPECT_EQ(readFileBytes(decoded.path()), plain) << size;
    // rfind with position 0 tests for a prefix only, so the path has to begin with the private
    // folder.
    EXPECT_EQ(decoded.path().rfind(runTempDir() + "/", 0), 0u) << "decoded in the private folder";
  }
}

TEST(ArchiveEncoding, DecodedFileIsRemovedWhenItsOwnerIsDone) {
  const std::string path = makeTestFolder("enc") + "/a";
  writeFileAtomic(path, "key material and database");
  exportEncode(path);
  std::string decodedPath;
  {
    DecodedFile decoded = importDecode(path);
    decodedPath = decoded.path();
    EXPECT_TRUE(std::filesystem::exists(decodedPath));
    // The move hands over the duty to remove the file. Both objects end with this block, and the
    // file must survive the move but not the block.
    DecodedFile moved = std::move(decoded);
    EXPECT_TRUE(std::filesystem::exists(moved.path()));
  }
  EXPECT_FALSE(std::filesystem::exists(decodedPath));
}

TEST(ArchiveEncoding, LineFeedOnlyFilesAreRead) {
  const std::string path = makeTestFolder("enc") + "/a";
  const std::string plain = randomBytes(3000, 3);
  writeFileAtomic(path, plain);
  exportEncode(path);
  std::string text = readFileBytes(path);
  std::string lf;
  for (char c : text)
    if (c != '\r') lf += c;
  writeFileAtomic(path, lf);
  EXPECT_EQ(readFileBytes(importDecode(path).path()), plain);
  // A last line without any line end is read too.
  lf.pop_back();
  writeFileAtomic(path, lf);
  EXPECT_EQ(readFileBytes(importDecode(path).path()), plain);
}

TEST(ArchiveEncoding, CorruptLinesStopDecodingAndKeepNothing) {
  const std::string path = makeTestFolder("enc") + "/a";
  const std::string plain = randomBytes(2500, 11);
  writeFileAtomic(path, plain);
  exportEncode(path);
  const std::string good = readFileBytes(path);
  // Start of the second line, just past the first line end. Damage placed here is met only after
  // the first chunk has been decoded, so there is partial output to clear away.
  const std::size_t secondLine = good.find("\r\n") + 2;

  struct Case {
    const char* what;
    std::function<std::string(std::string)> change;
  };
  // Gives a character that surely differs from the one in place: a, or b if it already was a.
  // Writing a fixed character could leave the line unchanged by chance.
  auto flip = [](char c, char a, char b) { return c == a ? b : a; };
  const Case cases[] = {
      {"one Base64 character", [&](std::string s) { s[secondLine + 40] = flip(s[secondLine + 40], 'A', 'B'); return s; }},
      {"one digest character", [&](std::string s) { s[5] = flip(s[5], '0', '1'); return s; }},
      {"upper-case digest", [&](std::string s) { for (int i = 0; i < 32; ++i) s[i] = static_cast<char>(std::toupper(s[i])); return s; }},
      {"empty line", [&](std::string s) { return s.insert(secondLine, "\r\n"); }},
      {"empty line at the end", [&](std::string s) { return s + "\r\n"; }},
      {"short line", [&](std::string s) { return s + "0123456789abcdef\r\n"; }},
      {"character outside Base64", [&](std::string s) { s[secondLine + 100] = '*'; return s; }},
      {"line cut short", [&](std::string s) { return s.substr(0, s.size() - 10); }},
      {"lines swapped digests", [&](std::string s) { std::swap_ranges(s.begin(), s.begin() + 32, s.begin() + secondLine); return s; }},
  };
  // Each case starts from the good text, so damage does not add up. All kinds of damage must give
  // the same message, and the folder is checked after each one to name the case that left a file.
  for (const Case& c : cases) {
    writeFileAtomic(path, c.change(good));
    try {
      (void)importDecode(path);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Cannot Decode File!!!") << c.what;
    }
    EXPECT_TRUE(decoderFilesLeft().empty()) << c.what << ": partial output left behind";
  }
}

TEST(ArchiveEncoding, ALineLongerThanTheEncodingWritesIsRefusedWithoutReadingItWhole) {
  const std::string folder = makeTestFolder("enc");
  // A line is at most a full chunk's: the line of 1027 bytes (four Base64
  // characters more) with its right digest is longer than any the encoding writes.
  const std::string full = randomBytes(1024, 5), over = randomBytes(1027, 6);
  const std::string fullLine = md5HexOfText(full) + base64Encode(full) + "\r\n";
  // 32 digest characters, 1368 of Base64 and 2 for the line end make 1402, so the limit counts the
  // line end too.
  ASSERT_EQ(fullLine.size(), LineDecoder::kMaxLineBytes);
  const std::string path = folder + "/a";
  writeFileAtomic(path, fullLine + fullLine);
  EXPECT_EQ(readFileBytes(importDecode(path).path()), full + full);
  // 1027 bytes encode to 343 * 4 = 1372 characters, four over the limit. The digest is right, so
  // only the length can be the reason for the refusal.
  writeFileAtomic(path, fullLine + md5HexOfText(over) + base64Encode(over) + "\r\n");
  EXPECT_THROW((void)importDecode(path), FormatError);
  // One line of a terabyte (a sparse file, nothing on disk): a decoder that held
  // the line would never come back. It is refused within the first read.
  {
    AtomicFileWriter w(path);
    w.write(fullLine);
    // Extends the file to 2^40 bytes before the commit. The added part is a hole that reads as
    // zero bytes and contains no line end.
    ASSERT_EQ(::ftruncate(w.descriptor(), off_t{1} << 40), 0);
    w.commit();
  }
  LineDecoder decoder(path);
  std::string out;
  try {
    while (decoder.next(out)) {
    }
    ADD_FAILURE() << "decoded";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Cannot Decode File!!!");
  }
  // The count stops after the last line that was accepted, here the first 1402 bytes, although the
  // size reported is that of the whole file.
  EXPECT_EQ(decoder.consumed(), fullLine.size()) << "the lines before it were decoded";
  EXPECT_EQ(decoder.size(), std::uint64_t{1} << 40);
}

TEST(ArchiveEncoding, APipeInTheFilesPlaceIsRefusedWithoutWaiting) {
  const std::string path = makeTestFolder("enc") + "/pipe";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // No writer ever opens it: an open that waited would never return.
  try {
    // Opening a pipe for reading normally blocks until a writer appears, so the refusal has to
    // come without such a wait.
    LineDecoder decoder(path);
    ADD_FAILURE() << "opened";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
  EXPECT_THROW((void)importDecode(path), FileError);
}

TEST(ArchiveEncoding, MissingFilesAreFileErrorsAndLeaveNothing) {
  const std::string folder = makeTestFolder("enc");
  EXPECT_THROW(exportEncode(folder + "/missing"), FileError);
  EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
  EXPECT_THROW((void)importDecode(folder + "/missing"), FileError);
  EXPECT_TRUE(decoderFilesLeft().empty());
  // The empty braces stand for the end iterator, so this counts the entries left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0) << "no temporary file left";
}

TEST(ComplianceFooter, ExactText) {
  EXPECT_EQ(GetFooterText("alice", "15 Jul 2011 09:36 AM"),
            "Printed By alice @ 15 Jul 2011 09:36 AM \n\n Signed"
            "________________________________________  Date ________ Verified"
            "________________________________________  Date ________");
}

TEST(ComplianceFooter, CurrentAccountAndTime) {
  // The zone is set before the footer is made because the time in it is local time; tzset makes
  // the C library take up the changed variable.
  testsupport::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  auto fake = std::make_unique<FakeAccountDirectory>();
  fake->current = "alice";
  setAccountDirectoryForTest(std::move(fake));
  setClockForTest([] { return std::int64_t{1310722560}; });  // 2011-07-15 09:36:00
  const std::string footer = GetFooterText();
  // The footer has been taken by now, so the real clock and directory can come back before the
  // check, whatever its outcome.
  setClockForTest({});
  setAccountDirectoryForTest(nullptr);
  EXPECT_EQ(footer.substr(0, footer.find(" \n\n")), "Printed By alice @ 15 Jul 2011 09:36 AM");
}

TEST(ComplianceEvents, IdsAndData) {
  EXPECT_EQ(Events::EVT_BAD_LOGIN, 51966u);
  EXPECT_EQ(Events::EVT_BAD_LOGIN2, 57005u);
  EXPECT_EQ(Events::EVT_CONF_USERS, 4013u);
  EXPECT_EQ(Events::EVT_ADMIN_ROLLBACK, 48045u);
  EXPECT_EQ(Events::EVT_CONF_AES, 2989u);
  EXPECT_EQ(Events::EVT_USER_ROLLBACK, 47826u);
  EXPECT_EQ(Events::EVT_CORRUPT_DB, 47827u);
  // "Application" has 11 characters, the zero byte is 1 and "Data" has 4. The zero is added as a
  // single character below, since a string literal would be cut off at it.
  EXPECT_EQ(eventData().size(), 16u);
  EXPECT_EQ(eventData(), std::string("Application") + '\0' + "Data");

  auto rec = std::make_unique<RecordingEventReporter>();
  // The plain pointer is taken before ownership moves to the library. It and the reference e may
  // be used only until the reporter is replaced at the end of the test.
  auto* events = rec.get();
  setEventReporterForTest(std::move(rec));
  EXPECT_TRUE(LogEvent("Orvath4", Events::EVT_ADMIN_ROLLBACK, {"Title", "Text"}, EventType::Information));
  ASSERT_EQ(events->events.size(), 1u);
  const EventEntry& e = events->events[0];
  EXPECT_EQ(e.source, "Orvath4");
  EXPECT_EQ(e.id, 48045u);
  EXPECT_EQ(e.category, 6);
  EXPECT_EQ(e.type, EventType::Information);
  EXPECT_EQ(e.title, "Title");
  EXPECT_EQ(e.text, "Text");
  EXPECT_EQ(e.data, eventData());
  setEventReporterForTest(nullptr);
}

TEST(ComplianceEvents, PrivledgeExceptionCarriesTheRaisersMessage) {
  try {
    // Thrown as the derived type and caught as VellError, so callers that handle only the base
    // class still get the message unchanged.
    throw PrivledgeException("not an administrator");
  } catch (const VellError& e) {
    EXPECT_STREQ(e.what(), "not an administrator");
  }
}

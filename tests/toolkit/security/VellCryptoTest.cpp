/*
 * Tests the encrypted file layout, the reuse of encrypted text between seals, and the key file, by
 * writing real files into a test folder and comparing their bytes. A plain file is sealed with
 * EncryptWithHash or EncryptChecked, and the result is held against a full encryption, pinned
 * digests, or what openssl and coreutils make of it. For reuse, a SealedText goes from one seal or
 * decryption into the next, while a KnowingCheck says which ranges are unchanged and whether the
 * plain bytes are the expected ones. The write fault, the print sink and the application key part
 * are process-wide, so a test that sets one must put it back.
 */
#include "toolkit/security/VellCrypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/security/HandLaidFile.h"
#include "toolkit/model/DBGeneric.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Base64.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/Digest.h"
#include "toolkit/security/Part11.h"
#include "toolkit/util/Print.h"

namespace fs = std::filesystem;
using namespace vellkit;
using testsupport::runCommand;
using testsupport::shellQuote;

namespace {

// Takes two digits a byte, so "0011" gives two bytes. A single digit left at the end is ignored,
// and std::stoi throws on a pair that does not start with a number.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string toHex(std::string_view bytes) {
  std::string out;
  // Read as unsigned char, since a byte of 0x80 or more could otherwise count as negative and
  // print with a minus sign.
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

/// The FIPS-197 test key 00 01 02 ... 1f.
std::string testKeyBytes() {
  std::string k;
  for (int i = 0; i < 32; ++i) k += static_cast<char>(i);
  return k;
}
VellCrypto testCrypto() { return VellCrypto(Secret(testKeyBytes())); }

// Returns only the lines that a line feed ends; text after the last one is not returned but fails
// the expectation below. Callers cut off the 32 digest characters first, because no line feed
// separates them from the first line. An empty body gives no lines.
std::vector<std::string> splitLines(std::string_view body) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (std::size_t nl; (nl = body.find('\n', pos)) != std::string_view::npos; pos = nl + 1)
    lines.emplace_back(body.substr(pos, nl - pos));
  EXPECT_EQ(pos, body.size()) << "every line ends in a line feed";
  return lines;
}

// Collects what is printed during its lifetime and puts the former sink back at the end. The sink
// holds `this`, so the object must stay where it was built, and nested captures must end in
// reverse order.
class PrintCapture {
 public:
  PrintCapture() {
    old_ = setPrintSink([this](PrintStream, std::string_view s) { all += std::string(s) + "\n"; });
  }
  ~PrintCapture() { setPrintSink(old_); }
  std::string all;

 private:
  PrintSink old_;
};

// path() only joins the names. It creates and checks nothing, so a test can name an output that
// must not exist yet.
struct Folder {
  std::string dir = testsupport::makeTestFolder("crypto");
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

}  // namespace

TEST(VellCrypto, AesKnownAnswerOfFips197) {
  // A 16-byte piece (no line feed in it) is padded to 32 bytes: its first cipher block
  // is the plain AES-256 block of the standard's example.
  Folder f;
  writeFileAtomic(f.path("plain"), fromHex("00112233445566778899aabbccddeeff"));
  testCrypto().EncryptWithHash(f.path("plain"), f.path("enc"));
  std::string enc = readFileBytes(f.path("enc"));
  auto lines = splitLines(std::string_view(enc).substr(32));
  ASSERT_EQ(lines.size(), 1u);
  // 32 hex digits are 16 bytes, the first cipher block. In ECB mode each block is encrypted by
  // itself, so the block of padding behind it has no influence on this one.
  EXPECT_EQ(toHex(base64Decode(lines[0])).substr(0, 32), "8ea2b7ca516745bfeafc49904b496089");
}

// Each input is checked four ways: the digest in front, the length of each line, the round trip,
// and a second encryption. The lengths are worked out here from the plain text, without help from
// the code under test.
TEST(VellCrypto, LayoutOfPlainInputs) {
  std::string binary;
  // 37 is odd, so the first 256 steps run through all byte values, line feeds and zeros included.
  // The data therefore falls into several pieces.
  for (int i = 0; i < 300; ++i) binary += static_cast<char>((i * 37 + 11) & 0xFF);
  binary += '\n';
  std::string noLf;
  // The letters run from 'b' to 'u', so there is no line feed and the whole text is one piece.
  for (int i = 0; i < 70000; ++i) noLf += static_cast<char>('b' + i % 20);
  std::string shortLines;
  // Each piece has a brace just before its line feed. That brace is data and must survive the
  // removal of padding, which starts behind the line feed.
  for (int i = 0; shortLines.size() < (3u << 20); ++i) shortLines += "r" + std::to_string(i % 997) + "{\n";
  // 31, 32 and 33 bytes lie around a padding step: 31 are padded to 32, but 32 and 33 both to 64,
  // because at least one brace is added. In texts that end in braces, data and padding look alike,
  // and only the digest can tell how many belong to the data.
  struct Case {
    const char* name;
    std::string plain;
  } cases[] = {
      {"empty", ""},           {"lf", "\n"},
      {"a", "a"},              {"a-lf", "a\n"},
      {"31", std::string(31, 'q')}, {"32", std::string(32, 'q')},
      {"33", std::string(33, 'q')}, {"x{", "x{"},
      {"x{lf", "x{\n"},        {"ends-in-braces", "line one\n{pad{{{"},
      {"only-braces", std::string(100, '{')}, {"brace-piece-32", "z\n" + std::string(32, '{')},
      {"binary-ends-lf", binary}, {"70k-no-lf", noLf},
      {"three-lines", "first\nsecond line\n\nlast"},
      // Pieces and lines longer than the reading buffers, crossing their boundaries.
      {"2mb-across-buffers", std::string((1u << 20) - 1, 'c') + "\n" +
                                 std::string((1u << 20) + 5, 'd') + "\n{end{"},
      // Many short pieces: the cipher takes them in batches, and the piece after
      // the last batch edge ends in braces of its own.
      {"short-lines-across-batches", shortLines + "tail{{"},
  };
  Folder f;
  auto crypto = testCrypto();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileAtomic(f.path("plain"), c.plain);
    crypto.EncryptWithHash(f.path("plain"), f.path("enc"));
    std::string enc = readFileBytes(f.path("enc"));
    ASSERT_GE(enc.size(), 32u);
    EXPECT_EQ(enc.substr(0, 32), md5HexOfText(c.plain));

    // One line per piece, each 4*ceil(P/3) characters for P = 32*(floor(n/32)+1).
    std::vector<std::size_t> expectedLengths;
    std::size_t pos = 0;
    while (pos < c.plain.size()) {
      std::size_t nl = c.plain.find('\n', pos);
      std::size_t stop = nl == std::string::npos ? c.plain.size() : nl + 1;
      // For 32 bytes: 32 * (32 / 32 + 1) = 64 padded bytes, then 4 * (66 / 3) = 88 characters. A
      // single byte gives 32 and then 44.
      std::size_t padded = 32 * ((stop - pos) / 32 + 1);
      expectedLengths.push_back(4 * ((padded + 2) / 3));
      pos = stop;
    }
    std::vector<std::size_t> lengths;
    for (const auto& l : splitLines(std::string_view(enc).substr(32))) lengths.push_back(l.size());
    EXPECT_EQ(lengths, expectedLengths);

    crypto.DecryptAndVerifyEmbeddedHash(f.path("enc"), f.path("back"));
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print texts of megabytes when they differ.
    EXPECT_TRUE(readFileBytes(f.path("back")) == c.plain) << "round trip";

    // The output depends on nothing but key and plain text. The tests of kept text rest on this
    // when they compare two files byte for byte.
    crypto.EncryptWithHash(f.path("plain"), f.path("enc2"));
    EXPECT_TRUE(readFileBytes(f.path("enc2")) == enc) << "the same bytes each time";
  }
  // The fixed points of the layout.
  writeFileAtomic(f.path("plain"), "");
  // An empty text has no pieces, so the file is its 32-digit digest alone, without a line feed.
  crypto.EncryptWithHash(f.path("plain"), f.path("enc"));
  EXPECT_EQ(readFileBytes(f.path("enc")), "d41d8cd98f00b204e9800998ecf8427e");
  writeFileAtomic(f.path("plain"), "a");
  crypto.EncryptWithHash(f.path("plain"), f.path("enc"));
  // The digest, then 32 padded bytes as 44 characters of Base64, then the line feed.
  EXPECT_EQ(readFileBytes(f.path("enc")).size(), 32u + 44u + 1u);
  writeFileAtomic(f.path("plain"), std::string(32, 'q'));
  crypto.EncryptWithHash(f.path("plain"), f.path("enc"));
  // 32 bytes fill their step exactly and so get a whole further 32 of padding, which makes 64
  // bytes and 88 characters.
  EXPECT_EQ(readFileBytes(f.path("enc")).size(), 32u + 88u + 1u);
}

namespace {

/// A fixed plain file of about 400 KB: text lines, binary runs (with line feeds
/// among their bytes), lines of braces, runs of zeros, a piece longer than the
/// reading buffers, and an end without a line feed that ends in braces.
std::string goldenPlain() {
  // Unsigned 32-bit arithmetic wraps around, and a draw is the upper half, 0 to 65535. Each draw
  // moves the state on, so adding, dropping or reordering one changes the bytes that follow and
  // with them the pinned digests.
  std::uint32_t x = 20260101;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  std::string s;
  // Stops at the first length of 300000 or more. A round adds at most 4999 bytes, so the text
  // before the tail stays below 305000.
  while (s.size() < 300000) {
    switch (next() % 4) {
      case 0:
        s += fmt::format("record {} value {}\n", next(), next() % 1000);
        break;
      case 1:
        for (std::uint32_t n = next() % 200; n > 0; --n) s += static_cast<char>(next() & 0xFF);
        break;
      case 2:
        s += std::string(next() % 70, '{') + "\n";
        break;
      default:
        s += std::string(next() % 5000, '\0');
    }
  }
  // 140000 bytes without a line feed are more than two segments of 65536, so one piece runs across
  // several segment boundaries.
  return s + std::string(140000, 'z') + "\ntail{{";
}

}  // namespace

TEST(VellCrypto, GoldenFileOfAFixedInputAndKey) {
  // Pinned on files written before the seal learnt to reuse encrypted text: any
  // change to the file layout shows here.
  Folder f;
  const std::string plain = goldenPlain();
  // Checks the input first, so that a change in goldenPlain is not mistaken for a change in the
  // file layout.
  ASSERT_EQ(md5HexOfText(plain), "5b23f3c5a5ed60698f8f425a3dbda3bd");
  writeFileAtomic(f.path("plain"), plain);
  EXPECT_EQ(testCrypto().EncryptWithHash(f.path("plain"), f.path("enc")), md5HexOfText(plain));
  EXPECT_EQ(md5HexOfFile(f.path("enc")), "2cf59f548eafd8ed9dbf869c3d7933cd");
  EXPECT_EQ(fs::file_size(f.path("enc")), 595968u);
}

// Breaks a good file in one place per case and expects a particular error, with no output file.
// The error shows how far the reader came: the digest in front, the lines themselves, or the
// comparison at the end.
TEST(VellCrypto, TamperedFilesFailAndWriteNothing) {
  Folder f;
  auto crypto = testCrypto();
  const std::string plain = "first line\nsecond line\nthird line\nlast";
  writeFileAtomic(f.path("plain"), plain);
  crypto.EncryptWithHash(f.path("plain"), f.path("enc"));
  const std::string good = readFileBytes(f.path("enc"));
  const auto lines = splitLines(std::string_view(good).substr(32));
  ASSERT_EQ(lines.size(), 4u);
  // Puts the good digest before the given lines, so that only the lines differ from the good file.
  auto join = [&](const std::vector<std::string>& ls) {
    std::string out = good.substr(0, 32);
    for (const auto& l : ls) out += l + "\n";
    return out;
  };
  // NoHash: the file does not begin with 32 hex digits. Format: a line is not Base64 or not whole
  // cipher blocks. Hash: everything decrypts, but to a text with another digest.
  enum class Expect { NoHash, Hash, Format };
  struct Case {
    const char* name;
    std::string bytes;
    Expect expect;
  };
  std::vector<Case> cases;
  {
    std::string s = good;
    // One valid digit is exchanged for another, so the digest still reads as one and fails only in
    // the comparison.
    s[5] = s[5] == '0' ? '1' : '0';
    cases.push_back({"tag digit changed", s, Expect::Hash});
    s = good;
    s[5] = 'g';
    cases.push_back({"tag not hex", s, Expect::NoHash});
    cases.push_back({"cut below 32 bytes", good.substr(0, 20), Expect::NoHash});
    cases.push_back({"empty file", "", Expect::NoHash});
    auto ls = lines;
    // 'A' and 'B' are both Base64, so the line decodes and decrypts to other bytes, which only the
    // digest notices.
    ls[1][3] = ls[1][3] == 'A' ? 'B' : 'A';
    cases.push_back({"line character changed", join(ls), Expect::Hash});
    ls = lines;
    ls.erase(ls.begin() + 1);
    cases.push_back({"line removed", join(ls), Expect::Hash});
    ls = lines;
    // Each line is encrypted without regard to its neighbours, so swapped or missing lines decrypt
    // without complaint. Their order and number are guarded by the digest alone.
    std::swap(ls[0], ls[2]);
    cases.push_back({"lines swapped", join(ls), Expect::Hash});
    ls = lines;
    // 40 characters decode to 30 bytes: proper Base64, but not a multiple of the 16-byte cipher
    // block.
    ls[2] = ls[2].substr(0, 40);
    cases.push_back({"line cut", join(ls), Expect::Format});
    ls = lines;
    ls[2][10] = '*';
    cases.push_back({"line not Base64", join(ls), Expect::Format});
    ls = lines;
    // 24 bytes are one and a half cipher blocks in faultless Base64.
    ls[2] = base64Encode(std::string(24, 'k'));
    cases.push_back({"not whole cipher blocks", join(ls), Expect::Format});
    // The last line has 44 characters and a line feed. Taking 30 away leaves 15 characters, which
    // is no multiple of four.
    cases.push_back({"cut mid-line", good.substr(0, good.size() - 30), Expect::Format});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileAtomic(f.path("bad"), c.bytes);
    // Removes what an earlier case could have left, so that an output found below was written by
    // this one.
    fs::remove(f.path("out"));
    try {
      crypto.DecryptAndVerifyEmbeddedHash(f.path("bad"), f.path("out"));
      ADD_FAILURE() << "accepted";
    } catch (const NoHashError& e) {
      EXPECT_EQ(c.expect, Expect::NoHash);
      EXPECT_STREQ(e.what(), "This File Does Not Appear to be a verified file");
    } catch (const HashError& e) {
      EXPECT_EQ(c.expect, Expect::Hash);
      EXPECT_STREQ(e.what(), "Hashes Do Not Match");
    } catch (const FormatError&) {
      EXPECT_EQ(c.expect, Expect::Format);
    }
    EXPECT_FALSE(fs::exists(f.path("out"))) << "no unverified output";
  }

  // Under another key the pieces decrypt to other bytes, and the digest says so.
  std::string other = testKeyBytes();
  // A single changed bit makes another valid key. The cipher has no means of reporting that, so
  // the error comes from the digest.
  other[31] ^= 1;
  EXPECT_THROW(VellCrypto(Secret(other)).DecryptAndVerifyEmbeddedHash(f.path("enc"), f.path("out")),
               HashError);
  EXPECT_THROW(VellCrypto(Secret(std::string(16, 'k'))), VellError) << "a key is 32 bytes";
}

TEST(VellCrypto, OutputsReplaceTheirTargetsWhole) {
  Folder f;
  auto crypto = testCrypto();
  writeFileAtomic(f.path("plain"), "short\n");
  // The old targets are far longer than what replaces them, so leftover bytes would show. Their
  // modes differ from each other because the two outputs treat the mode differently.
  writeFileAtomic(f.path("back"), std::string(5000, 'o'));
  ::chmod(f.path("back").c_str(), 0644);
  writeFileAtomic(f.path("enc"), std::string(5000, 'o'), 0640);
  crypto.EncryptWithHash(f.path("plain"), f.path("enc"));
  crypto.DecryptAndVerifyEmbeddedHash(f.path("enc"), f.path("back"));
  EXPECT_EQ(readFileBytes(f.path("back")), "short\n") << "created fresh, never appended to";
  struct stat st{};
  ASSERT_EQ(::stat(f.path("back").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "plain data is private";
  ASSERT_EQ(::stat(f.path("enc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the encrypted file keeps its mode";

  // A failed write leaves the old encrypted file whole.
  std::string before = readFileBytes(f.path("enc"));
  writeFileAtomic(f.path("plain"), std::string(100000, 'n'));
  // The fault function is asked during a write, and false makes the write fail. The plain file is
  // therefore written before it is set.
  setAtomicWriteFaultForTest([](const std::string&, std::size_t) { return false; });  // disk full
  EXPECT_THROW(crypto.EncryptWithHash(f.path("plain"), f.path("enc")), FileError);
  // Reached even when the expectation above fails, since EXPECT_THROW does not end the test. A
  // fault left in place would make later writes fail.
  setAtomicWriteFaultForTest(nullptr);
  EXPECT_TRUE(readFileBytes(f.path("enc")) == before);
  EXPECT_THROW(crypto.EncryptWithHash(f.path("missing"), f.path("enc")), FileError);
}

namespace {

/// Keeps what it is fed and passes as it is told.
struct RecordingCheck : PlainBytesCheck {
  explicit RecordingCheck(bool passes) : pass(passes) {}
  void feed(std::string_view bytes) override { seen.append(bytes); }
  bool passed() override { return pass; }
  bool pass;
  std::string seen;
};

}  // namespace

TEST(VellCrypto, CheckedEncryptionSealsOnlyTheBytesItChecked) {
  Folder f;
  auto crypto = testCrypto();
  // Several read chunks, with pieces that run over a chunk's end.
  std::string plain;
  // The lines differ in length by up to 96 characters, so the ends of read chunks fall at changing
  // places within them.
  for (int i = 0; plain.size() < 400000; ++i) plain += fmt::format("line {} {}\n", i, std::string(i % 97, 'x'));
  writeFileAtomic(f.path("plain"), plain);
  crypto.EncryptWithHash(f.path("plain"), f.path("expected"));
  const std::string old = "the encrypted file before";
  for (bool pass : {true, false}) {
    SCOPED_TRACE(pass);
    writeFileAtomic(f.path("enc"), old);
    RecordingCheck check(pass);
    // The result is an optional digest, empty when the check does not pass. A refusal is thus an
    // ordinary answer and not an exception.
    auto digest = crypto.EncryptChecked(f.path("plain"), f.path("enc"), check);
    EXPECT_TRUE(check.seen == plain) << "the check is fed every byte that is encrypted, once";
    if (pass) {
      ASSERT_TRUE(digest);
      EXPECT_EQ(*digest, md5HexOfText(plain));
      EXPECT_TRUE(readFileBytes(f.path("enc")) == readFileBytes(f.path("expected")));
    } else {
      EXPECT_FALSE(digest);
      EXPECT_EQ(readFileBytes(f.path("enc")), old) << "a failed check seals nothing";
    }
    std::set<std::string> names;
    // Lists the whole folder, because a leftover temporary file could have any name.
    for (const auto& e : fs::directory_iterator(f.dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"enc", "expected", "plain"})) << "no output is left behind";
  }
}

namespace {

/// A check that knows the plain bytes of the last seal and those the file must
/// hold now, as the store's ledger does: it passes when the bytes fed are `now`
/// and says bytes are unchanged exactly where both hold the same. With `lie` it
/// says every byte is unchanged.
struct KnowingCheck : PlainBytesCheck {
  KnowingCheck(const std::string& sealedBytes, const std::string& nowBytes, bool lies = false)
      : sealed(sealedBytes), now(nowBytes), lie(lies) {}
  void feed(std::string_view bytes) override { seen.append(bytes); }
  // Compares everything fed so far with the expected text, so a part left out, fed twice or fed in
  // another order fails as well.
  bool passed() override { return seen == now; }
  bool unchangedSinceSeal(std::uint64_t from, std::uint64_t to) override {
    // The bounds come first: compare throws when `from` lies beyond the end. A range that reaches
    // past either text counts as changed, as at the end of a file that has grown or shrunk.
    const bool same = lie || (to <= sealed.size() && to <= now.size() &&
                              sealed.compare(from, to - from, now, from, to - from) == 0);
    // Counts the answers given here, not what the seal then does with them.
    // SealedText::segmentsTakenOver tells how much was really reused.
    ++(same ? takenOver : encryptedAgain);
    return same;
  }
  const std::string &sealed, &now;
  bool lie;
  std::string seen;
  int takenOver = 0, encryptedAgain = 0;
};

constexpr std::size_t kSegmentBytes = 1u << 16;  // the plain bytes of a segment of kept text

/// `s` with the byte in its middle changed.
std::string middleByteFlipped(std::string s) {
  // Changes one bit and keeps the length, so the bytes behind it stay in place. The text must not
  // be empty.
  s[s.size() / 2] ^= 1;
  return s;
}

}  // namespace

// Runs a chain of edits through one SealedText. After each, the file sealed with reuse must equal
// the file that a full encryption of the same bytes gives.
TEST(VellCrypto, KeptTextGivesTheFileAFullEncryptionGives) {
  Folder f;
  auto crypto = testCrypto();
  // A line feed becomes 'x', which joins two pieces. Any other byte changes some of its bits. The
  // length stays the same either way.
  auto flip = [](std::string s, std::size_t at) {
    s[at] = s[at] == '\n' ? 'x' : static_cast<char>(s[at] ^ 0x21);
    return s;
  };
  // At kSegmentBytes - 1, the last byte of the first segment, a line feed makes the next piece
  // begin exactly on the boundary, at byte 65536.
  auto lfAt = [](std::string s, std::size_t at) {
    s[at] = '\n';
    return s;
  };
  // Each step changes the plain bytes of the step before; `reuses` says that
  // text must have been taken over.
  const struct Step {
    const char* name;
    std::function<std::string(const std::string&)> change;
    // False only means that reuse is not demanded; text may still be taken over in such a step.
    bool reuses;
  } steps[] = {
      {"first seal", [](const std::string&) { return goldenPlain(); }, false},
      {"nothing changed", [](const std::string& s) { return s; }, true},
      {"a byte in the middle", [&](const std::string& s) { return flip(s, s.size() / 2); }, true},
      {"a line feed before a segment", [&](const std::string& s) { return lfAt(s, kSegmentBytes - 1); }, true},
      {"that line feed gone", [&](const std::string& s) { return flip(s, kSegmentBytes - 1); }, true},
      {"first byte of a segment", [&](const std::string& s) { return flip(s, 2 * kSegmentBytes); }, true},
      {"last byte of a segment", [&](const std::string& s) { return flip(s, 3 * kSegmentBytes - 1); }, true},
      {"a line feed that ends a piece across a segment",
       [&](const std::string& s) { return flip(s, s.find('\n', 4 * kSegmentBytes - 40)); }, true},
      {"the first byte", [&](const std::string& s) { return flip(s, 0); }, true},
      {"grown past its open end", [](const std::string& s) { return s + "more\nlines{{"; }, true},
      {"the open end closed", [](const std::string& s) { return s + "\n"; }, true},
      {"grown after that line feed", [](const std::string& s) { return s + "one\ntwo\n"; }, true},
      {"nothing changed again", [](const std::string& s) { return s; }, true},
      {"grown by an open end over three segments",
       [](const std::string& s) { return s + std::string(3 * kSegmentBytes + 7, 'y'); }, true},
      {"that open end grown", [](const std::string& s) { return s + "y\nend"; }, true},
      {"a byte inside that piece",
       [&](const std::string& s) { return flip(s, s.size() - 2 * kSegmentBytes); }, true},
      {"cut inside a piece", [](const std::string& s) { return s.substr(0, s.size() * 2 / 3); }, true},
      {"cut after a line feed",
       [](const std::string& s) { return s.substr(0, s.rfind('\n', s.size() / 2) + 1); }, true},
      // Text is kept by place: bytes that moved are encrypted again.
      {"bytes put in near the start",
       [](const std::string& s) { return s.substr(0, 1000) + "put in\n" + s.substr(1000); }, false},
      {"emptied", [](const std::string&) { return std::string(); }, false},
      {"grown from empty", [](const std::string&) { return goldenPlain(); }, false},
  };
  // Lives through the whole chain: each seal takes over from it and leaves it describing the file
  // just written.
  SealedText kept;
  std::string sealed;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string now = step.change(sealed);
    writeFileAtomic(f.path("plain"), now);
    // Goes to a path of its own, because `kept` refers to the file at "enc", which must stay as
    // the last seal left it.
    const std::string digest = crypto.EncryptWithHash(f.path("plain"), f.path("full"));
    KnowingCheck check(sealed, now);
    auto got = crypto.EncryptChecked(f.path("plain"), f.path("enc"), check, kept);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, digest);
    ASSERT_TRUE(readFileBytes(f.path("enc")) == readFileBytes(f.path("full")))
        << "byte for byte the file of a full encryption";
    if (step.reuses) {
      EXPECT_GT(check.takenOver, 0) << "no text was taken over";
    }
    // Holds after the step that seals an empty text as well, so empty() tells whether a seal is
    // kept, not whether it had any text.
    EXPECT_FALSE(kept.empty());
    // The next check must compare against the bytes sealed last. With older ones it would call
    // ranges unchanged that the encrypted file no longer holds.
    sealed = now;
  }
  crypto.DecryptAndVerifyEmbeddedHash(f.path("enc"), f.path("back"));
  EXPECT_TRUE(readFileBytes(f.path("back")) == sealed);
}

// However a seal fails, nothing may stay kept and the encrypted file must be the former one. A
// stale SealedText would describe a seal that never took place.
TEST(VellCrypto, KeptTextIsDroppedByAnyFailedSealAndNeverCrossesKeys) {
  Folder f;
  auto crypto = testCrypto();
  const std::string first = goldenPlain();
  std::string changed = first;
  changed[first.size() / 2] ^= 1;
  // Seals `first` and then puts `changed` in the plain file, so the caller's next seal meets a
  // full SealedText and one altered byte. The fatal assertions end only this lambda, not the test.
  auto sealFirst = [&](SealedText& kept) {
    writeFileAtomic(f.path("plain"), first);
    KnowingCheck check(std::string(), first);
    ASSERT_TRUE(crypto.EncryptChecked(f.path("plain"), f.path("enc"), check, kept));
    ASSERT_FALSE(kept.empty());
    writeFileAtomic(f.path("plain"), changed);
  };
  // Encryption gives the same bytes each time, so this is what "enc" holds after every later
  // sealFirst and what it must still hold after a failure.
  const std::string before = [&] {
    SealedText kept;
    sealFirst(kept);
    return readFileBytes(f.path("enc"));
  }();

  {
    SCOPED_TRACE("a check that fails after it said every byte was unchanged");
    SealedText kept;
    sealFirst(kept);
    KnowingCheck lying(first, first, true);  // expects the old bytes: `changed` fails it
    EXPECT_FALSE(crypto.EncryptChecked(f.path("plain"), f.path("enc"), lying, kept));
    // Confirms that reuse was offered before the check failed; otherwise the case would not cover
    // a seal that had already relied on it.
    EXPECT_GT(lying.takenOver, 0);
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(readFileBytes(f.path("enc")) == before) << "nothing sealed";
  }
  {
    SCOPED_TRACE("a failed write");
    SealedText kept;
    sealFirst(kept);
    KnowingCheck check(first, changed);
    // Lets the write run until 100000 bytes are out and then fails it. The file has almost 600000,
    // so this happens in the middle and not at the start.
    setAtomicWriteFaultForTest([](const std::string&, std::size_t written) { return written < 100000; });
    EXPECT_THROW(crypto.EncryptChecked(f.path("plain"), f.path("enc"), check, kept), FileError);
    setAtomicWriteFaultForTest(nullptr);
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(readFileBytes(f.path("enc")) == before);
  }
  {
    SCOPED_TRACE("a missing input");
    SealedText kept;
    sealFirst(kept);
    KnowingCheck check(first, changed);
    EXPECT_THROW(crypto.EncryptChecked(f.path("missing"), f.path("enc"), check, kept), FileError);
    // Dropped although the encrypted file was never touched: an early failure gets no exception to
    // the rule.
    EXPECT_TRUE(kept.empty());
  }
  {
    SCOPED_TRACE("another key");
    SealedText kept;
    sealFirst(kept);
    std::string otherKey = testKeyBytes();
    // Flips one bit in the eighth byte, so the two keys are nearly alike.
    otherKey[7] ^= 0x40;
    VellCrypto other{Secret(otherKey)};
    // Even a check that takes every byte for unchanged gets no line of the old key.
    KnowingCheck lying(changed, changed, true);
    // The seal has to succeed. Text kept under a foreign key is no error, it is just encrypted
    // again.
    ASSERT_TRUE(other.EncryptChecked(f.path("plain"), f.path("enc"), lying, kept));
    other.EncryptWithHash(f.path("plain"), f.path("full"));
    EXPECT_TRUE(readFileBytes(f.path("enc")) == readFileBytes(f.path("full")));
  }
}

TEST(VellCrypto, ASealTakesOverOnlyWhatTheFileItKeptStillHolds) {
  // What is kept of a seal or a decryption points into the encrypted file; a
  // seal reads the lines back from it. Whatever happened to that file since, the
  // next seal must write what a full encryption writes and take nothing over
  // from a file that is not the one written, nor from lines changed in it.
  Folder f;
  const std::string enc = f.path("enc");
  const std::string first = goldenPlain(), changed = middleByteFlipped(first);
  auto crypto = testCrypto();
  // Changes the file in place and puts its times back, so only its bytes tell.
  auto inPlace = [&](const std::function<void(int)>& change) {
    struct stat st{};
    ASSERT_EQ(::stat(enc.c_str(), &st), 0);
    // Opened for writing without truncation, so path and inode stay the same. The times are read
    // before the change and put back through the same descriptor.
    const int fd = ::open(enc.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    change(fd);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  };
  // A Base64 character of a line a quarter into the file, changed to another.
  auto alterLine = [&](std::string text) {
    // A quarter into the file is far behind the digest. Line feeds and '=' are skipped, so the
    // altered text keeps its lines and is still proper Base64.
    std::size_t at = text.size() / 4;
    while (text[at] == '\n' || text[at] == '=') ++at;
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
  };
  // How much the seal after the tampering may reuse. All also sets the count that AllButOne is
  // measured against, so the untouched case must stay first in the table.
  enum class Taken { All, AllButOne, None };
  const struct Tampering {
    const char* name;
    std::function<void()> apply;
    Taken taken;
  } tamperings[] = {
      {"untouched", [] {}, Taken::All},
      {"a line's bytes altered in place",
       [&] {
         const std::string text = alterLine(readFileBytes(enc));
         // Writes the altered text over the old one at the same length. The file is still the one
         // that was written, so only the segment with the changed character has to be encrypted
         // again.
         inPlace([&](int fd) { ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size())); });
       },
       Taken::AllButOne},
      {"replaced by another file of the same size",
       [&] { writeFileAtomic(enc, alterLine(readFileBytes(enc))); }, Taken::None},
      {"replaced by a copy of itself with its times",
       [&] {
         // The copy agrees in bytes, size and modification time, but the rename puts another inode
         // at the path. Equal contents are not enough for reuse.
         fs::copy_file(enc, f.path("copy"), fs::copy_options::overwrite_existing);
         fs::last_write_time(f.path("copy"), fs::last_write_time(enc));
         fs::rename(f.path("copy"), enc);
       },
       Taken::None},
      {"truncated", [&] { inPlace([](int fd) { ASSERT_EQ(::ftruncate(fd, 300000), 0); }); }, Taken::None},
      {"a link to the very file in its place",
       [&] {
         // The tamperings run once for each way of filling, so the link of the first round has to
         // go before it can be made anew.
         fs::remove(f.path("held"));
         fs::create_hard_link(enc, f.path("held"));
         fs::remove(enc);
         // The symbolic link leads to the very inode that was kept, and still nothing is taken
         // over: a link at the path is not accepted for the file itself.
         fs::create_symlink(f.path("held"), enc);
       },
       Taken::None},
      {"a pipe in its place",
       [&] {
         fs::remove(enc);
         // Opening a pipe for reading normally waits for a writer. A seal that did so would hang
         // here instead of failing.
         ASSERT_EQ(::mkfifo(enc.c_str(), 0600), 0);
       },
       Taken::None},
      {"removed", [&] { fs::remove(enc); }, Taken::None},
  };
  writeFileAtomic(f.path("plain"), changed);
  // Computed once, since each combination below has to end in these same bytes.
  crypto.EncryptWithHash(f.path("plain"), f.path("full"));
  const std::string full = readFileBytes(f.path("full"));
  // What is kept comes from a seal of the first bytes or from the decryption of
  // the file of a full encryption of them.
  const struct Fill {
    const char* name;
    std::function<void(SealedText&)> fill;
  } fills[] = {
      {"kept by a seal",
       [&](SealedText& kept) {
         // The round before left `changed` in the plain file, so the first bytes must be written
         // again.
         writeFileAtomic(f.path("plain"), first);
         const std::string none;
         KnowingCheck check(none, first);
         ASSERT_TRUE(crypto.EncryptChecked(f.path("plain"), enc, check, kept));
       }},
      {"kept by a decryption",
       [&](SealedText& kept) {
         writeFileAtomic(f.path("plain"), first);
         crypto.EncryptWithHash(f.path("plain"), enc);
         // The decryption fills `kept` with places in `enc`, the file it read, which is also where
         // the next seal writes.
         crypto.DecryptAndVerifyEmbeddedHash(enc, f.path("plain"), kept);
       }},
  };
  for (const auto& fill : fills) {
    SCOPED_TRACE(fill.name);
    // Starts anew for each way of filling, because a seal and a decryption need not keep the same
    // number of segments.
    std::size_t all = 0;
    for (const auto& t : tamperings) {
      SCOPED_TRACE(t.name);
      // Clears the path, so that a case does not start with what the one before left there.
      fs::remove(enc);
      SealedText kept;
      fill.fill(kept);
      ASSERT_FALSE(kept.empty());
      t.apply();
      writeFileAtomic(f.path("plain"), changed);
      // This check tells the truth about the plain bytes. Whatever is not reused beyond the
      // changed segment is therefore due to the state of the encrypted file.
      KnowingCheck check(first, changed);
      ASSERT_TRUE(crypto.EncryptChecked(f.path("plain"), enc, check, kept));
      ASSERT_TRUE(readFileBytes(enc) == full) << "byte for byte the file of a full encryption";
      // Read from `kept`, as the check's own counter goes up even where the seal then turns the
      // old line down.
      const std::size_t taken = kept.segmentsTakenOver();
      switch (t.taken) {
        case Taken::All:
          all = taken;
          EXPECT_GE(all, 3u) << "the unchanged segments are taken over";
          break;
        case Taken::AllButOne:
          // For example, if the untouched case took over five segments, four are expected here.
          EXPECT_EQ(taken + 1, all) << "all but the segment of the altered line";
          break;
        case Taken::None:
          EXPECT_EQ(taken, 0u);
      }
      // The seal after it has the new file to take over from.
      KnowingCheck again(changed, changed);
      ASSERT_TRUE(crypto.EncryptChecked(f.path("plain"), enc, again, kept));
      EXPECT_TRUE(readFileBytes(enc) == full);
      EXPECT_GE(kept.segmentsTakenOver(), 3u);
    }
  }
}

TEST(VellCrypto, WhatIsKeptOfASealIsSmall) {
  // Only places and digests are kept, never the text: far less than the file.
  Folder f;
  auto crypto = testCrypto();
  const std::string plain = goldenPlain(), none;
  writeFileAtomic(f.path("plain"), plain);
  SealedText kept;
  KnowingCheck check(none, plain);
  ASSERT_TRUE(crypto.EncryptChecked(f.path("plain"), f.path("enc"), check, kept));
  const std::size_t file = fs::file_size(f.path("enc"));
  EXPECT_GT(kept.heldBytes(), 0u);
  // The encrypted file has 595968 bytes, so fewer than 5959 may be held for a plain text of seven
  // segments.
  EXPECT_LT(kept.heldBytes(), file / 100);
  crypto.DecryptAndVerifyEmbeddedHash(f.path("enc"), f.path("plain"), kept);
  ASSERT_FALSE(kept.empty());
  EXPECT_LT(kept.heldBytes(), file / 100);
  kept.clear();
  EXPECT_EQ(kept.heldBytes(), 0u);
}

TEST(VellCrypto, TextKeptFromADecryptionGivesTheFirstSealTheFileOfAFullEncryption) {
  // The decryption keeps the lines that are the encoder's for their pieces; the
  // first seal after it takes them over where the bytes are unchanged. Whatever
  // the layout of the file decrypted, that seal must write what a full
  // encryption writes, and it takes text over where the layout is the encoder's.
  Folder f;
  auto crypto = testCrypto();
  const std::string golden = goldenPlain();
  // Selects the pieces that begin in bytes 131072 to 196607. Only they get the other layout, so
  // the segments around them can still be taken over.
  const auto inThirdSegment = testsupport::piecesBeginningIn(golden, 2 * kSegmentBytes, 3 * kSegmentBytes);
  using testsupport::Layout;
  const struct Laid {
    const char* name;
    Layout layout;
    std::function<bool(std::size_t)> odd;  // all pieces when empty
    bool lastLineFeed;
    // False only means that reuse is not demanded, since a foreign layout may leave nothing to
    // take over.
    bool reuses;  // text must have been taken over from the decryption
  } files[] = {
      {"the encoder's", Layout::Encoder, {}, true, true},
      {"without the last line feed", Layout::Encoder, {}, false, true},
      {"padded to 16 bytes", Layout::PaddedTo16, {}, true, false},
      {"padded longer", Layout::PaddedLonger, {}, true, false},
      {"two pieces a line", Layout::TwoPiecesALine, {}, true, false},
      {"pieces split", Layout::PieceSplit, {}, true, false},
      {"lines of padding between", Layout::PaddingLineAfter, {}, true, false},
      {"blank lines between", Layout::BlankLineAfter, {}, true, false},
      {"one segment's pieces split", Layout::PieceSplit, inThirdSegment, true, true},
      {"one segment's pieces paired", Layout::TwoPiecesALine, inThirdSegment, true, true},
      {"one segment with blank lines", Layout::BlankLineAfter, inThirdSegment, false, true},
  };
  auto flip = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x21);
    return s;
  };
  const struct Edit {
    const char* name;
    std::function<std::string(const std::string&)> change;
  } edits[] = {
      {"nothing changed", [](const std::string& s) { return s; }},
      {"a byte in the third segment", [&](const std::string& s) { return flip(s, 2 * kSegmentBytes + 5000); }},
      {"a byte near the end", [&](const std::string& s) { return flip(s, s.size() - 100); }},
      {"grown", [](const std::string& s) { return s + "more\nlines\n"; }},
  };
  writeFileAtomic(f.path("golden"), golden);
  crypto.EncryptWithHash(f.path("golden"), f.path("enc"));
  // The encoder's own file, used to check the hand-laid one before anything is concluded from it.
  const std::string encoders = readFileBytes(f.path("enc"));
  for (const auto& laid : files) {
    SCOPED_TRACE(laid.name);
    const std::string file = testsupport::handLaidFile(testKeyBytes(), golden, laid.layout, laid.odd,
                                                       laid.lastLineFeed);
    writeFileAtomic(f.path("laid"), file);
    // Guards the table itself. The plain case must match the encoder, and each other case must
    // really differ from it, or it would test nothing of its own.
    if (laid.layout == Layout::Encoder && laid.lastLineFeed)
      ASSERT_TRUE(encoders == file) << "the hand-laid file is the encoder's";
    else
      ASSERT_FALSE(encoders == file) << "the layout differs from the encoder's";
    for (const auto& edit : edits) {
      SCOPED_TRACE(edit.name);
      // New for each edit, so reuse in the seal below can come only from the decryption just
      // before it.
      SealedText kept;
      EXPECT_EQ(crypto.DecryptAndVerifyEmbeddedHash(f.path("laid"), f.path("plain"), kept),
                md5HexOfText(golden));
      ASSERT_TRUE(readFileBytes(f.path("plain")) == golden);
      // Demanded for foreign layouts too: something is kept after a successful decryption even
      // when its lines cannot be reused.
      ASSERT_FALSE(kept.empty());
      const std::string now = edit.change(golden);
      writeFileAtomic(f.path("plain"), now);
      KnowingCheck check(golden, now);
      // Seals to a path other than the file decrypted, so the lines are read from "laid" while
      // "sealed" is written, and "laid" serves the next edit unchanged.
      ASSERT_TRUE(crypto.EncryptChecked(f.path("plain"), f.path("sealed"), check, kept));
      crypto.EncryptWithHash(f.path("plain"), f.path("full"));
      ASSERT_TRUE(readFileBytes(f.path("sealed")) == readFileBytes(f.path("full")))
          << "byte for byte the file of a full encryption";
      if (laid.reuses) {
        EXPECT_GT(check.takenOver, 0) << "no text was taken over";
      }
    }
  }

  // A decryption that fails leaves nothing kept, also where text was kept before.
  writeFileAtomic(f.path("laid"), testsupport::handLaidFile(testKeyBytes(), golden, Layout::Encoder));
  SealedText kept;
  crypto.DecryptAndVerifyEmbeddedHash(f.path("laid"), f.path("plain"), kept);
  ASSERT_FALSE(kept.empty());
  std::string otherKey = testKeyBytes();
  otherKey[3] ^= 1;
  EXPECT_THROW(VellCrypto(Secret(otherKey)).DecryptAndVerifyEmbeddedHash(f.path("laid"), f.path("out"), kept),
               HashError);
  EXPECT_TRUE(kept.empty());
  EXPECT_FALSE(fs::exists(f.path("out")));
  // The failure above emptied `kept`. It is filled again so that the next failure has something to
  // drop.
  crypto.DecryptAndVerifyEmbeddedHash(f.path("laid"), f.path("plain"), kept);
  std::string damaged = readFileBytes(f.path("laid"));
  // '*' is outside the Base64 alphabet, so this failure comes from decoding a line, unlike the
  // digest mismatch before it.
  damaged[damaged.size() / 2] = '*';
  writeFileAtomic(f.path("laid"), damaged);
  EXPECT_THROW(crypto.DecryptAndVerifyEmbeddedHash(f.path("laid"), f.path("out"), kept), FormatError);
  EXPECT_TRUE(kept.empty());
}

TEST(VellCrypto, FileFormsWithAndWithoutDigest) {
  Folder f;
  auto crypto = testCrypto();
  // Ends in two braces of its own, which is what separates the reading with a digest from the one
  // without.
  const std::string plain = "alpha\nbeta{{";
  writeFileAtomic(f.path("plain"), plain);
  // Without a digest only the lines are written. With one, the same lines follow the 32 digits, so
  // the three files can be compared part by part.
  crypto.EncryptFile(f.path("plain"), f.path("lines"), std::nullopt);
  crypto.EncryptFile(f.path("plain"), f.path("tagged"), md5HexOfText(plain));
  crypto.EncryptWithHash(f.path("plain"), f.path("enc"));
  EXPECT_EQ(readFileBytes(f.path("tagged")), readFileBytes(f.path("enc")));
  EXPECT_EQ(readFileBytes(f.path("enc")).substr(32), readFileBytes(f.path("lines")));

  EXPECT_EQ(crypto.DecryptFile(f.path("enc"), f.path("out"), true), md5HexOfText(plain));
  EXPECT_EQ(readFileBytes(f.path("out")), plain) << "the digest lets the braces of the data back";
  // The flag says that no digest stands in front, so there is none to return and the result is an
  // empty string.
  EXPECT_EQ(crypto.DecryptFile(f.path("lines"), f.path("out"), false), "");
  EXPECT_EQ(readFileBytes(f.path("out")), "alpha\nbeta") << "without a digest every brace is padding";
  EXPECT_EQ(VellCrypto::ComputeCurrentHash(f.path("plain")), md5HexOfText(plain));
}

// Uses openssl and coreutils on both sides, so a mistake that the encoder and the decoder share
// cannot hide. The format has to be readable and writable without this code.
TEST(VellCrypto, IndependentReaderAndWriterFromTheCommandLine) {
  Folder f;
  auto crypto = testCrypto();
  const std::string keyHex = toHex(testKeyBytes());
  std::string plain = "Date Time,Device\n364037819,SN1{\n" + std::string(40, 'w') + "\n{tail";
  writeFileAtomic(f.path("plain"), plain);
  crypto.EncryptWithHash(f.path("plain"), f.path("enc"));
  std::string enc = readFileBytes(f.path("enc"));

  // Reader: base64 and openssl decode each line; the braces at each end are padding
  // except for the last piece, checked here by the digest of md5sum.
  std::string rebuilt;
  int n = 0;
  for (const auto& line : splitLines(std::string_view(enc).substr(32))) {
    std::string lf = f.path("line" + std::to_string(n++));
    // One file for each line, because each line is a Base64 text and a cipher run of its own.
    writeFileAtomic(lf, line + "\n");
    auto r = runCommand("base64 -d " + shellQuote(lf) + " | openssl enc -d -aes-256-ecb -nopad -K " +
                        keyHex);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.output.size() % 32, 0u);
    rebuilt += r.output;
  }
  std::string expectedPadded;
  for (std::size_t pos = 0; pos < plain.size();) {
    std::size_t nl = plain.find('\n', pos);
    std::size_t stop = nl == std::string::npos ? plain.size() : nl + 1;
    std::size_t len = stop - pos;
    // A piece of 40 letters and a line feed has 41 bytes and is padded to 64, that is with 23
    // braces.
    expectedPadded += plain.substr(pos, len) + std::string(32 * (len / 32 + 1) - len, '{');
    pos = stop;
  }
  // Compared with the padding still on, so the braces that belong to the data need not be told
  // apart here.
  EXPECT_EQ(rebuilt, expectedPadded);
  auto sum = runCommand("md5sum " + shellQuote(f.path("plain")));
  EXPECT_EQ(sum.output.substr(0, 32), enc.substr(0, 32));

  // Writer: a file made with md5sum, openssl and base64 reads back through our reader.
  std::string made = sum.output.substr(0, 32);
  for (std::size_t pos = 0, i = 0; pos < plain.size(); ++i) {
    std::size_t nl = plain.find('\n', pos);
    std::size_t stop = nl == std::string::npos ? plain.size() : nl + 1;
    std::size_t len = stop - pos;
    std::string piece = f.path("piece" + std::to_string(i));
    writeFileAtomic(piece, plain.substr(pos, len) + std::string(32 * (len / 32 + 1) - len, '{'));
    // -nopad keeps openssl from adding its own padding to the braces. -w 0 stops base64 from
    // wrapping: a piece padded to 64 bytes gives 88 characters, more than its usual 76 a line.
    auto r = runCommand("openssl enc -e -aes-256-ecb -nopad -K " + keyHex + " -in " +
                        shellQuote(piece) + " | base64 -w 0");
    ASSERT_EQ(r.status, 0);
    made += r.output + "\n";
    pos = stop;
  }
  EXPECT_EQ(made, enc);
  writeFileAtomic(f.path("made"), made);
  crypto.DecryptAndVerifyEmbeddedHash(f.path("made"), f.path("out"));
  EXPECT_EQ(readFileBytes(f.path("out")), plain);
}

TEST(KeyFile, FirstUseAppendsThreeToEightLinesAndTheLastLineIsTheKey) {
  Folder f;
  std::string keyFile = f.path("dbindex.dat");
  // Returns the text of the last line written, the one that goes into the key.
  std::string last1 = SaveFirstSecretAt(keyFile);
  std::string after1 = readFileBytes(keyFile);
  ASSERT_FALSE(after1.empty());
  // A block begins with a line feed and ends without one, so a block appended later starts on a
  // line of its own.
  EXPECT_EQ(after1[0], '\n');
  auto check = [](std::string_view block) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t nl; (nl = block.find('\n', pos)) != std::string_view::npos; pos = nl + 1)
      lines.emplace_back(block.substr(pos, nl - pos));
    // The last line has no line feed behind it, so it is taken after the loop. splitLines would
    // report it as an error.
    lines.emplace_back(block.substr(pos));
    EXPECT_GE(lines.size(), 3u);
    EXPECT_LE(lines.size(), 8u);
    for (const auto& l : lines) {
      // 14 bytes are four groups of three and two bytes over, which gives 20 characters with
      // exactly one '=' at the end.
      EXPECT_EQ(l.size(), 20u);
      EXPECT_EQ(l.back(), '=');
      EXPECT_NE(l[18], '=');
      EXPECT_EQ(base64Decode(l).size(), 14u);
    }
    return lines;
  };
  auto lines1 = check(std::string_view(after1).substr(1));
  EXPECT_EQ(lines1.back(), last1);
  struct stat st{};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  auto key = GetSecretsAt(keyFile);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 32u);
  // The 32-byte key is the fixed part of 18 bytes followed by the 14 bytes of the last line.
  EXPECT_EQ(std::string(key->view().substr(18)), base64Decode(last1));
  EXPECT_EQ(base64Encode(key->view().substr(0, 18)), "psttE8VSfr69EdB/8Bkg/lE9")
      << "the fixed part comes first";

  std::string last2 = SaveFirstSecretAt(keyFile);
  std::string after2 = readFileBytes(keyFile);
  ASSERT_EQ(after2.substr(0, after1.size()), after1) << "only ever appended to";
  EXPECT_EQ(after2[after1.size()], '\n');
  EXPECT_EQ(check(std::string_view(after2).substr(after1.size() + 1)).back(), last2);
  EXPECT_NE(last1, last2);
  // After a second set-up the new last line counts, although the former lines are all still in the
  // file.
  EXPECT_EQ(std::string(GetSecretsAt(keyFile)->view().substr(18)), base64Decode(last2));
}

TEST(KeyFile, LineCountsCoverThreeToEight) {
  std::set<std::size_t> seen;
  for (int i = 0; i < 300; ++i) {
    std::string text;
    SaveSecret(text, 14);
    // Line feeds stand only between the lines, so the number of lines is one more than theirs.
    std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    ASSERT_GE(lines, 3u);
    ASSERT_LE(lines, 8u);
    seen.insert(lines);
  }
  EXPECT_EQ(seen, (std::set<std::size_t>{3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(CreateSecret(14).size(), 14u);
  EXPECT_NE(CreateSecret(14), CreateSecret(14));
}

TEST(KeyFile, MissingDamagedAndEditedKeyFiles) {
  Folder f;
  EXPECT_FALSE(GetSecretsAt(f.path("none")).has_value()) << "no key file: first use";
  const std::string line = base64Encode(std::string(14, 'k'));
  // The last line with text decides. A line end behind it, also a Windows one, does not count as a
  // further empty line. "AAAA" is proper Base64 but only 3 bytes instead of 14, and a good line
  // before it does not help.
  struct Case {
    const char* name;
    std::string content;
    bool usable;
  } cases[] = {
      {"plain", "\nAAAAAAAAAAAAAAAAAAA=\n" + line, true},
      {"trailing line feed", "\n" + line + "\n", true},
      {"windows line ends", "\r\n" + line + "\r\n", true},
      {"last line too short", "\n" + line + "\nAAAA", false},
      {"last line not base64", "\n" + line + "\n********************", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileAtomic(f.path("k"), c.content);
    if (c.usable) {
      auto key = GetSecretsAt(f.path("k"));
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(std::string(key->view().substr(18)), std::string(14, 'k'));
    } else {
      EXPECT_THROW(GetSecretsAt(f.path("k")), FormatError) << "damaged is not the same as absent";
    }
  }
}

// Reading the key, deriving tag keys and appending a new part must each refuse such a path.
// Opening the pipe could wait without end, and the linked device never stops giving bytes.
TEST(KeyFile, ALinkAPipeOrAnOversizedFileIsRefusedNeverWaitedOnNorAppendedTo) {
  Folder f;
  const std::string line = base64Encode(std::string(14, 'k'));
  writeFileAtomic(f.path("good"), "\n" + line);
  // In the last case the line feeds and the key line add up to kMaxKeyFileBytes + 1. The end of
  // the test shows that one byte less is still accepted.
  const struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0640), 0); }},
      {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
      {"a link to a key file", [&](const std::string& p) { fs::create_symlink(f.path("good"), p); }},
      {"one byte over the bound",
       [&](const std::string& p) { writeFileAtomic(p, std::string(kMaxKeyFileBytes - line.size() + 1, '\n') + line); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keyFile = f.path(std::string("k-") + c.name);
    c.make(keyFile);
    // symlink_status does not follow links, so a link that was replaced by an ordinary file would
    // be noticed.
    const auto type = fs::symlink_status(keyFile).type();
    EXPECT_THROW(GetSecretsAt(keyFile), RefusedFileError);
    EXPECT_THROW(InstallationTagKeysAt(keyFile, "checkpoint"), RefusedFileError);
    EXPECT_THROW(SaveFirstSecretAt(keyFile), RefusedFileError);
    EXPECT_EQ(fs::symlink_status(keyFile).type(), type) << "left as it was";
  }
  writeFileAtomic(f.path("at the bound"), std::string(kMaxKeyFileBytes - line.size(), '\n') + line);
  EXPECT_TRUE(GetSecretsAt(f.path("at the bound")).has_value());
}

TEST(KeyFile, TagKeysComeOneForEachKeyPartAndAreNoDatabaseKey) {
  Folder f;
  const std::string keyFile = f.path("dbindex.dat");
  EXPECT_TRUE(InstallationTagKeysAt(keyFile, "checkpoint").empty()) << "no key file";
  const std::string a = base64Encode(std::string(14, 'a')), b = base64Encode(std::string(14, 'b'));
  // Holds two usable parts. The line between them is passed over without an error, and the
  // carriage returns are not taken as part of a line.
  writeFileAtomic(keyFile, "\n" + a + "\nnot a key part\r\n" + b + "\r");
  const auto keys = InstallationTagKeysAt(keyFile, "checkpoint");
  ASSERT_EQ(keys.size(), 2u);
  const auto other = InstallationTagKeysAt(keyFile, "report");
  ASSERT_EQ(other.size(), 2u);
  const auto dbKey = GetSecretsAt(keyFile);
  ASSERT_TRUE(dbKey.has_value());
  // Each key must differ from the one of the same part for another purpose and from the database
  // key, so handing out a tag key does not hand out either of them.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(keys[i].size(), 32u);
    EXPECT_FALSE(keys[i].equals(other[i].view())) << "a key for each purpose";
    EXPECT_FALSE(keys[i].equals(dbKey->view())) << "never the database key itself";
  }
  EXPECT_FALSE(keys[0].equals(keys[1].view()));
  // A later first-use set-up keeps the keys of the parts before it, in order.
  SaveFirstSecretAt(keyFile);
  const auto later = InstallationTagKeysAt(keyFile, "checkpoint");
  // The two earlier parts and at least three new lines. Because the file is only appended to, the
  // earlier keys keep their places at the front.
  ASSERT_GE(later.size(), 5u);
  EXPECT_TRUE(later[0].equals(keys[0].view()));
  EXPECT_TRUE(later[1].equals(keys[1].view()));
}

TEST(KeyFile, TheApplicationPartIsASetting) {
  Folder f;
  SaveFirstSecretAt(f.path("k"));
  auto before = GetSecretsAt(f.path("k"));
  // The part must be 24 characters that decode to 18 bytes. The values are empty, too short, one
  // character short, padded down to 16 bytes, and four characters too long.
  for (const char* bad : {"", "c2hvcnQ=", "pswfD9OXhb41HxC/1Kqg/xV", "pswfD9OXhb41HxC/1Kqg/x==",
                          "psttE8VSfr69EdB/8Bkg/lE9AAAA"})
    EXPECT_THROW(setApplicationKeyPart(Secret(bad)), FormatError) << bad;
  setApplicationKeyPart(Secret("AAAAAAAAAAAAAAAAAAAAAAAA"));
  auto other = GetSecretsAt(f.path("k"));
  // Put back before anything is checked, so that a failing expectation cannot leave the other part
  // in force for later tests.
  resetApplicationKeyPart();
  EXPECT_EQ(std::string(other->view().substr(0, 18)), std::string(18, '\0'));
  // Only the first 18 bytes follow the setting; the installation's part still comes from the file.
  EXPECT_EQ(other->view().substr(18), before->view().substr(18));
  EXPECT_EQ(GetSecretsAt(f.path("k"))->view(), before->view());
}

TEST(VellDataSafe, UsesTheKeyFileOfTheApplicationAndNeverPrintsIt) {
  // The process number keeps runs at the same time from sharing a data folder and its key file.
  const std::string app = "CipherTest" + std::to_string(::getpid()) + "Part11";
  fs::create_directories(getDataDir(app));
  Folder f;
  writeFileAtomic(f.path("plain"), "records\n");
  {
    PrintCapture printed;
    VellDataSafe none(app);
    // Without a key file the object can still be built. Only its use throws, so a caller can ask
    // hasKey() first.
    EXPECT_FALSE(none.hasKey());
    EXPECT_THROW(none.Encrypt(f.path("plain"), f.path("enc")), VellError);
    // Also proves that the capture works; otherwise the searches at the end, which expect to find
    // nothing, would mean little.
    EXPECT_NE(printed.all.find("Getting Secrets:"), std::string::npos);
  }
  PrintCapture printed;
  // Runs under the capture too, so the set-up of the key is held to the same silence as its use.
  std::string last = SaveFirstSecret(app);
  VellDataSafe safe(app);
  ASSERT_TRUE(safe.hasKey());
  safe.Encrypt(f.path("plain"), f.path("enc"));
  safe.DecryptAndVerify(f.path("enc"), f.path("back"));
  EXPECT_EQ(readFileBytes(f.path("back")), "records\n");

  // The same bytes under the key built by hand.
  VellCrypto byHand(Secret(base64Decode("psttE8VSfr69EdB/8Bkg/lE9") + base64Decode(last)));
  // Equal files show that the object joins the key as the line above does: first the application's
  // part, then the installation's.
  byHand.EncryptWithHash(f.path("plain"), f.path("enc2"));
  EXPECT_EQ(readFileBytes(f.path("enc2")), readFileBytes(f.path("enc")));

  EXPECT_EQ(printed.all.find(last), std::string::npos) << "the install part is never printed";
  EXPECT_EQ(printed.all.find("pswfD9OXhb41HxC"), std::string::npos);
}

TEST(Part11, EncodingForms) {
  Folder f;
  EXPECT_EQ(Part11::EncodeStr("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Part11::EncodeStr("foobar", "b64"), "Zm9vYmFy");
  EXPECT_THROW(Part11::EncodeStr("x", "rot13"), VellError);
  writeFileAtomic(f.path("abc"), "abc");
  EXPECT_EQ(Part11::EncodeFileDigest(f.path("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // The path is hashed as a string and the file is not opened, unlike with EncodeFileDigest.
  EXPECT_EQ(Part11::EncodeText(f.path("abc")), md5HexOfText(f.path("abc"))) << "a text stays a text";
  EXPECT_EQ(Part11::EncodeTexts({"", "abc"}),
            (std::vector<std::string>{"d41d8cd98f00b204e9800998ecf8427e",
                                      "900150983cd24fb0d6963f7d28e17f72"}));

  std::string bytes;
  // The values wrap around within a byte, so the file holds line feeds, zeros and bytes above 127.
  for (int i = 0; i < 500; ++i) bytes += static_cast<char>(i * 7);
  writeFileAtomic(f.path("bin"), bytes);
  Part11::EncodeFileB64(f.path("bin"), f.path("bin.b64"));
  auto r = runCommand("base64 -w 76 " + shellQuote(f.path("bin")));
  EXPECT_EQ(readFileBytes(f.path("bin.b64")), r.output) << "MIME form, as coreutils writes it";
  Part11::DecodeFile(f.path("bin.b64"), f.path("bin.back"));
  EXPECT_EQ(readFileBytes(f.path("bin.back")), bytes);
  // Line breaks inside the text are skipped, as wrapped Base64 needs them to be.
  EXPECT_EQ(Part11::B64DecodeText("Zm9v\nYmFy\n"), "foobar");
  EXPECT_EQ(Part11::B64DecodeTexts({"Zg==", ""}), (std::vector<std::string>{"f", ""}));
  writeFileAtomic(f.path("junk"), "not base64!\n");
  EXPECT_THROW(Part11::B64DecodeFile(f.path("junk"), f.path("out")), FormatError);
  // One input and no output: the two lists are matched by position and must be of equal length.
  EXPECT_THROW(Part11::EncodeFiles({f.path("bin")}, {}, "b64"), VellError);

  VellDataSafe ds("unused", Secret(testKeyBytes()));
  // Given an object with a key, the call uses that key and does not need the named application.
  // That is why testCrypto can read the result.
  Part11::EncodeFileAes(f.path("bin"), f.path("bin.aes"), "unused", &ds);
  testCrypto().DecryptAndVerifyEmbeddedHash(f.path("bin.aes"), f.path("bin.plain"));
  EXPECT_EQ(readFileBytes(f.path("bin.plain")), bytes);
}

TEST(Part11, AesFormsUnderTheApplicationKey) {
  const std::string app = "Part11Forms" + std::to_string(::getpid());
  fs::create_directories(getDataDir(app));
  SaveFirstSecret(app);
  Folder f;
  writeFileAtomic(f.path("a"), "one\n");
  writeFileAtomic(f.path("b"), "two{");
  Part11::EncodeFiles({f.path("a"), f.path("b")}, {f.path("a.enc"), f.path("b.enc")}, "aes", app);
  Part11::DecodeFile(f.path("b.enc"), f.path("b.out"), "aes", app);
  EXPECT_EQ(readFileBytes(f.path("b.out")), "two{");
  // 31 bytes are one less than a digest, so the file is refused before a line of it is looked at.
  writeFileAtomic(f.path("a.enc"), readFileBytes(f.path("a.enc")).substr(0, 31));
  EXPECT_THROW(Part11::DecodeFile(f.path("a.enc"), f.path("a.out"), "aes", app), NoHashError);
}

TEST(StoreFiles, EncryptedDatabaseRoundTripsAndLeavesArtifactsForOutsideReaders) {
  Folder f;
  std::string plainDb = f.path("work.db");
  {
    DBGeneric db(plainDb, true, "orvath.sql");
    db.open();
    for (std::int64_t i = 0; i < 200; ++i)
      db.insert("entries", {{"row_id", i}, {"col_id", std::int64_t{1}}, {"value", 364037819 + i}});
    db.insert("users", {{"username", std::string("labuser")}, {"access_level", std::int64_t{1}}});
    db.commit();
    // Commits and closes before the file is encrypted, because the cipher reads the database as a
    // plain file and sees only what has reached it.
    db.close();
  }
  SaveFirstSecretAt(f.path("dbindex.dat"));
  VellDataSafe safe("store", GetSecretsAt(f.path("dbindex.dat")));
  safe.Encrypt(plainDb, f.path("orvath.db"));
  // Encodes the encrypted file, not the plain one, so this second copy is as unreadable without
  // the key as the first.
  Part11::EncodeFileB64(f.path("orvath.db"), f.path(".program_data"));
  safe.DecryptAndVerify(f.path("orvath.db"), f.path("back.db"));
  EXPECT_EQ(md5HexOfFile(f.path("back.db")), md5HexOfFile(plainDb));
  // The sqlite3 program reads the decrypted copy and counts the 200 rows, which shows it to be a
  // working database and not merely equal bytes.
  auto r = runCommand("sqlite3 " + shellQuote(f.path("back.db")) + " 'SELECT count(*) FROM entries'");
  EXPECT_EQ(r.output, "200\n");
  Part11::B64DecodeFile(f.path(".program_data"), f.path("restored.db.enc"));
  EXPECT_EQ(readFileBytes(f.path("restored.db.enc")), readFileBytes(f.path("orvath.db")));

  // Copies the files out only when the variable is set. The key file goes along, since an outside
  // reader needs its last line to decrypt the database.
  if (const char* out = std::getenv("ORVATH_TEST_ARTIFACTS")) {
    fs::create_directories(out);
    for (const char* name : {"orvath.db", "dbindex.dat", ".program_data"})
      fs::copy_file(f.path(name), std::string(out) + "/" + name,
                    fs::copy_options::overwrite_existing);
  }
}

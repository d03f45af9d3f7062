// The ledger of the working copy taken from the bytes as they are written (the
// open's decryption), in whatever pieces they come, against the file itself.
#include "toolkit/model/PageLedger.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"

namespace {

using vellkit::PageLedger;

// Three whole units and the start of a fourth, every byte told apart by its place.
std::string fileBytes() {
  std::string bytes(3 * PageLedger::kUnit + 100, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) % 251);
  return bytes;
}

PageLedger::Intake fedIn(const std::string& bytes, std::size_t piece) {
  PageLedger::Intake intake;
  for (std::size_t at = 0; at < bytes.size(); at += piece) intake.feed(std::string_view(bytes).substr(at, piece));
  return intake;
}

TEST(PageLedger, BytesTakenAsTheyAreWrittenHoldWhatTheFileHoldsInAnyPieces) {
  const std::string path = testsupport::makeTestFolder("ledger") + "/copy";
  const std::string bytes = fileBytes();
  vellkit::writeFileAtomic(path, bytes);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, PageLedger::kUnit - 1, PageLedger::kUnit,
                            PageLedger::kUnit + 1, bytes.size()}) {
    SCOPED_TRACE(piece);
    PageLedger ledger;
    ledger.take(fedIn(bytes, piece));
    EXPECT_TRUE(ledger.matchesFile(path));
  }
}

TEST(PageLedger, AFileThatDiffersFromTheBytesTakenFailsTheCheck) {
  const std::string path = testsupport::makeTestFolder("ledger") + "/copy";
  const std::string bytes = fileBytes();
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"a byte of a whole unit", [&] { std::string b = bytes; b[5000] ^= 1; return b; }()},
      {"a byte of the last, partial unit", [&] { std::string b = bytes; b.back() ^= 1; return b; }()},
      {"a byte more", bytes + "x"},
      {"a byte less", bytes.substr(0, bytes.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vellkit::writeFileAtomic(path, c.file);
    PageLedger ledger;
    ledger.take(fedIn(bytes, 1000));
    EXPECT_FALSE(ledger.matchesFile(path));
  }
}

}  // namespace

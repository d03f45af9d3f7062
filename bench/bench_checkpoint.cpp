// The restore of a checkpoint of a store of 100,000 records, as the compliance
// edition runs it: read off the calling thread while that thread keeps handling
// its events (runAside), the line encoding undone and the bzip2 tar read as they
// stream, the head and the tag checked, the store's files staged, synced and
// checked (decrypted and verified, SQLite's quick check, the schema), then put in
// place. The floor is the same physical work without the checks of the database:
// one pass that reads the encoded file, checks each line's digest and decodes it,
// reads the same archive with the same library, takes the HMAC-SHA-256 of every
// member's bytes and writes the store's files beside their places, synced and
// renamed over them. Alternated, median of 5. The longest time the calling thread
// went without handling its events while ours ran is reported beside the ratio.
#include <benchmark/benchmark.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "BenchCompare.h"
#include "model/Checkpoint.h"
#include "model/OrvathDatabaseP11.h"
#include "model/RecordDump.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}

/// The floor's reader: whole reads, each line's MD5 and Base64 through OpenSSL in
/// place, the decoded bytes handed to libarchive one read's worth at a time.
struct FloorInput {
  int fd = -1;
  std::string in, out;
  std::size_t kept = 0;
  static la_ssize_t read(struct archive*, void* self, const void** buf) {
    auto* f = static_cast<FloorInput*>(self);
    f->out.clear();
    while (f->out.empty()) {
      f->in.resize(f->kept + (1 << 20));
      const ssize_t n = ::read(f->fd, f->in.data() + f->kept, 1 << 20);
      if (n < 0) fail("read");
      const std::size_t have = f->kept + static_cast<std::size_t>(n);
      std::size_t at = 0;
      for (;;) {
        const char* nl = static_cast<const char*>(std::memchr(f->in.data() + at, '\n', have - at));
        if (!nl) break;
        std::size_t end = static_cast<std::size_t>(nl - f->in.data());
        const std::size_t lineEnd = f->in[end - 1] == '\r' ? end - 1 : end;
        const std::size_t textLen = lineEnd - at - 32;
        const std::size_t was = f->out.size();
        f->out.resize(was + textLen / 4 * 3);
        int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(f->out.data() + was),
                                  reinterpret_cast<const unsigned char*>(f->in.data() + at + 32), int(textLen));
        if (got < 0) fail("base64");
        std::size_t len = std::size_t(got);
        if (textLen >= 1 && f->in[lineEnd - 1] == '=') --len;
        if (textLen >= 2 && f->in[lineEnd - 2] == '=') --len;
        f->out.resize(was + len);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned mdLen = 0;
        EVP_Digest(f->out.data() + was, len, md, &mdLen, EVP_md5(), nullptr);
        static const char* hex = "0123456789abcdef";
        for (unsigned i = 0; i < mdLen; ++i)
          if (f->in[at + 2 * i] != hex[md[i] >> 4] || f->in[at + 2 * i + 1] != hex[md[i] & 15]) fail("digest");
        at = end + 1;
      }
      std::memmove(f->in.data(), f->in.data() + at, have - at);
      f->kept = have - at;
      if (n == 0) break;
    }
    *buf = f->out.data();
    return static_cast<la_ssize_t>(f->out.size());
  }
};

/// Decode, tag check and staging of the same bytes, in one pass.
void floorRestore(const std::string& checkpoint, const std::string& dataDir, const std::string& tagKey) {
  FloorInput input;
  input.fd = ::open(checkpoint.c_str(), O_RDONLY);
  if (input.fd < 0) fail("open");
  struct archive* a = archive_read_new();
  archive_read_support_filter_bzip2(a);
  archive_read_support_format_tar(a);
  if (archive_read_open(a, &input, nullptr, &FloorInput::read, nullptr) != ARCHIVE_OK) fail("archive");
  EVP_MAC* evpMac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(evpMac);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(tagKey.data()), tagKey.size(), params);
  struct archive_entry* entry = nullptr;
  std::vector<std::pair<std::string, std::string>> staged;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    const std::string name = std::filesystem::path(archive_entry_pathname(entry)).filename().string();
    const bool store = name == "orvath.db" || name == "dbindex.dat" || name == ".program_data";
    int fd = -1;
    std::string temp;
    if (store) {
      temp = dataDir + "/" + name + ".floor-XXXXXX";
      fd = ::mkstemp(temp.data());
      if (fd < 0) fail("mkstemp");
    }
    const void* buf;
    size_t size;
    la_int64_t offset;
    while (archive_read_data_block(a, &buf, &size, &offset) == ARCHIVE_OK) {
      EVP_MAC_update(ctx, static_cast<const unsigned char*>(buf), size);
      if (fd >= 0 && ::write(fd, buf, size) != static_cast<ssize_t>(size)) fail("write");
    }
    if (fd >= 0) {
      if (::fsync(fd) != 0 || ::close(fd) != 0) fail("fsync");
      staged.emplace_back(temp, dataDir + "/" + name);
    }
  }
  unsigned char tag[EVP_MAX_MD_SIZE];
  size_t tagLen = 0;
  EVP_MAC_final(ctx, tag, &tagLen, sizeof tag);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(evpMac);
  archive_read_free(a);
  ::close(input.fd);
  for (const auto& [temp, target] : staged)
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("rename");
  const int dir = ::open(dataDir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0 || ::fsync(dir) != 0) fail("fsync folder");
  ::close(dir);
}

void BM_RestoreCheckpoint(benchmark::State& state) {
  auto previous = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  const std::string base = vellkit::runTempDir() + "/data";
  std::filesystem::create_directories(base);
  // Both data folder roots in this run's private folder, never the user's.
  ::setenv("ORVATH_ALLUSERS_DATA_DIR", base.c_str(), 1);
  ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  const std::string app = fmt::format("BenchRestore{}Part11", state.range(0));
  const std::string dataDir = vellkit::getDataDir(app);
  std::filesystem::create_directories(dataDir);
  vellkit::SaveFirstSecret(app);
  {
    auto opened = orvath::OrvathDatabaseP11::openStore(dataDir + "/orvath.db", true, "orvath.sql", app);
    if (!opened.db) {
      state.SkipWithError(opened.message.c_str());
      return;
    }
    std::vector<std::string> dump;
    for (std::int64_t i = 0; i < state.range(0); ++i)
      dump.push_back(fmt::format("{},{},Ann,0,0.{:03},25.0,300,sample {}", i + 1, 400'000'000 + i * 60,
                                 100 + i % 900, i));
    if (opened.db->insertEntries(orvath::processDump_p11(dump, "SN-0042").entries) != 0)
      state.SkipWithError("records refused");
    opened.db->commit();
    opened.db->close();  // writes the backup, which the checkpoint holds too
  }
  const std::string cp = orvath::createCheckPoint(dataDir, base, 1358258602);
  const auto keys = vellkit::InstallationTagKeysAt(dataDir + "/dbindex.dat", orvath::kCheckpointTagPurpose);
  const std::string tagKey(keys.front().view());
  // The longest stretch the calling thread went without handling its events.
  double longestGap = 0;
  auto last = std::chrono::steady_clock::now();
  vellkit::setGuiYield([&] {
    const auto now = std::chrono::steady_clock::now();
    longestGap = std::max(longestGap, std::chrono::duration<double>(now - last).count());
    last = now;
  });
  const auto ours = [&] {
    last = std::chrono::steady_clock::now();
    auto staged = vellkit::runAside([&](vellkit::AsideProgress& p) {
      return orvath::StagedRestore(cp, dataDir + "/dbindex.dat", dataDir, &p);
    });
    const auto now = std::chrono::steady_clock::now();
    longestGap = std::max(longestGap, std::chrono::duration<double>(now - last).count());
    staged.install();
  };
  benchtiming::compareWithFloor(state, ours, [&] { floorRestore(cp, dataDir, tagKey); }, 5);
  vellkit::setGuiYield({});
  state.counters["longest_gap_ms"] = longestGap * 1000;
  state.counters["checkpoint_MB"] = double(std::filesystem::file_size(cp)) / 1e6;
  std::uint64_t stored = 0;
  for (const char* f : orvath::kCheckpointFiles) stored += std::filesystem::file_size(dataDir + "/" + f);
  state.counters["store_files_MB"] = double(stored) / 1e6;
  std::filesystem::remove_all(base);
  vellkit::setPrintSink(previous);
}
BENCHMARK(BM_RestoreCheckpoint)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Encrypt-with-digest and decrypt-and-verify of a 50 MB record-store file, each
// beside the floor of the same work measured in the same run (StoreFloor.h: the
// same AES-256-ECB, MD5 and Base64 lines through OpenSSL's EVP calls, the same
// bytes written, the same fsync of file and folder and the same rename, in
// process). Floor and ours run alternately, 9 times each, taking turns to go
// first; the counters are the medians in milliseconds and "ratio", ours over the
// floor (goal: at most 1.2).
// Run: build/bench/bench_vellcrypto
#include "BenchTiming.h"
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "StoreFloor.h"
#include "toolkit/model/DBGeneric.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Print.h"

namespace {

constexpr std::size_t kBytes = 50u << 20;
constexpr int kRuns = 9;

struct Files {
  std::string dir;
  std::string plain, enc, back, floorEnc, floorBack;
  Files() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/orvath-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    plain = dir + "/plain.db";
    enc = dir + "/orvath.db";
    back = dir + "/back.db";
    floorEnc = dir + "/floor.db";
    floorBack = dir + "/floor-back.db";
    // A real record-store file: the program's schema and about 50 MB of cells,
    // fourteen per record, of the kinds a download writes.
    vellkit::DBGeneric db(plain, true, "orvath.sql");
    db.open();
    std::int64_t next = 0;
    while (std::filesystem::file_size(plain) < kBytes) {
      db.connection->exec(
          "WITH RECURSIVE c(x) AS (SELECT " + std::to_string(next) +
          " UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(next + 139999) +
          ") INSERT INTO entries SELECT x / 14, x % 14, CASE x % 14"
          " WHEN 0 THEN 364037819 + x / 14 WHEN 1 THEN 'SN-' || (x % 7)"
          " WHEN 2 THEN printf('%.4f', abs(random() % 10000) / 10000.0)"
          " ELSE printf('%.2f', abs(random() % 100000) / 100.0) END FROM c");
      next += 140000;
    }
    db.close();
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

Files& files() {
  static Files f;
  return f;
}

std::string keyBytes() {
  std::string key(32, '\0');
  for (int i = 0; i < 32; ++i) key[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return key;
}

const unsigned char* rawKey() {
  static const std::string key = keyBytes();
  return reinterpret_cast<const unsigned char*>(key.data());
}

vellkit::VellCrypto crypto() { return vellkit::VellCrypto(vellkit::Secret(keyBytes())); }

using benchtiming::seconds;
using benchtiming::median;

// Runs the floor and ours alternately and reports both medians and their ratio.
void compare(benchmark::State& state, const std::function<void()>& ours,
             const std::function<void()>& floor) {
  std::vector<double> o, f;
  for (auto _ : state) {
    // Each takes the first place in turn, so neither always runs on the other's wake.
    for (int i = 0; i < kRuns; ++i) {
      if (i % 2 == 0) f.push_back(seconds(floor));
      o.push_back(seconds(ours));
      if (i % 2 == 1) f.push_back(seconds(floor));
    }
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(files().plain)) / 1e6;
  state.counters["ours_ms"] = 1e3 * median(o);
  state.counters["floor_ms"] = 1e3 * median(f);
  state.counters["ratio"] = median(o) / median(f);
}

void BM_EncryptWithHash50MB(benchmark::State& state) {
  Files& f = files();
  auto c = crypto();
  storefloor::Scratch scratch;
  compare(
      state, [&] { c.EncryptWithHash(f.plain, f.enc); },
      [&] { storefloor::encryptFile(rawKey(), f.plain, f.floorEnc, scratch); });
  // The floor is only a floor if it wrote what ours wrote.
  if (vellkit::readFileBytes(f.enc) != vellkit::readFileBytes(f.floorEnc))
    state.SkipWithError("the floor's file differs from ours");
}
BENCHMARK(BM_EncryptWithHash50MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DecryptAndVerify50MB(benchmark::State& state) {
  Files& f = files();
  auto c = crypto();
  c.EncryptWithHash(f.plain, f.enc);
  storefloor::Scratch scratch;
  bool floorOk = true;
  compare(
      state, [&] { c.DecryptAndVerifyEmbeddedHash(f.enc, f.back); },
      [&] { floorOk = storefloor::decryptFile(rawKey(), f.enc, f.floorBack, scratch) && floorOk; });
  const std::string plain = vellkit::readFileBytes(f.plain);
  if (!floorOk || vellkit::readFileBytes(f.back) != plain || vellkit::readFileBytes(f.floorBack) != plain)
    state.SkipWithError("a decrypted file differs from the plain one");
}
BENCHMARK(BM_DecryptAndVerify50MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

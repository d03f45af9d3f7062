// Encrypt-with-digest and decrypt-and-verify of a 50 MB record-store file, beside the
// command-line pair `openssl enc -aes-256-ecb` plus `md5sum` on the same bytes,
// measured in the same run. The counter "ratio" is our time over the pair's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>

#include "toolkit/model/DBGeneric.h"
#include "toolkit/security/VellCrypto.h"

namespace {

constexpr std::size_t kBytes = 50u << 20;
std::size_t kBytesActual = kBytes;

struct Files {
  std::string dir;
  std::string plain, enc, back, ref;
  Files() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/orvath-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    plain = dir + "/plain.db";
    enc = dir + "/orvath.db";
    back = dir + "/back.db";
    ref = dir + "/ref.bin";
    // A real record-store file: the program's schema and about 50 MB of cells,
    // fourteen per record, of the kinds a download writes.
    {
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
    kBytesActual = std::filesystem::file_size(plain);
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

Files& files() {
  static Files f;
  return f;
}

vellkit::VellCrypto crypto() {
  std::string key(32, '\0');
  for (int i = 0; i < 32; ++i) key[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return vellkit::VellCrypto(vellkit::Secret(key));
}

double secondsOf(const std::string& command) {
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// The reference pair, timed afresh for each benchmark run (best of three).
double referenceSeconds(bool decrypt) {
  Files& f = files();
  const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::string cmd;
  if (decrypt) {
    // Decrypt the whole file once it is encrypted (nopad needs whole blocks).
    // openssl's -nopad needs whole blocks; a SQLite file is whole pages already.
    secondsOf("openssl enc -e -aes-256-ecb -nopad -K " + key + " -in " + f.plain + " -out " + f.ref);
    cmd = "openssl enc -d -aes-256-ecb -nopad -K " + key + " -in " + f.ref +
          " -out " + f.dir + "/ref.out && md5sum " + f.dir + "/ref.out > /dev/null";
  } else {
    cmd = "md5sum " + f.plain + " > /dev/null && openssl enc -e -aes-256-ecb -nopad -K " + key +
          " -in " + f.plain + " -out " + f.ref;
  }
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, secondsOf(cmd));
  return best;
}

void runCipher(benchmark::State& state, bool decrypt) {
  Files& f = files();
  auto c = crypto();
  if (decrypt) c.EncryptWithHash(f.plain, f.enc);
  double ours = 1e9;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (decrypt)
      c.DecryptAndVerifyEmbeddedHash(f.enc, f.back);
    else
      c.EncryptWithHash(f.plain, f.enc);
    ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  double ref = referenceSeconds(decrypt);
  state.counters["ref_s"] = ref;
  state.counters["ratio"] = ours / ref;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesActual));
}

void BM_EncryptWithHash50MB(benchmark::State& state) { runCipher(state, false); }
BENCHMARK(BM_EncryptWithHash50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DecryptAndVerify50MB(benchmark::State& state) { runCipher(state, true); }
BENCHMARK(BM_DecryptAndVerify50MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

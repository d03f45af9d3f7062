// The cost of one commit of the encrypted record store as it grows (1,000, 10,000
// and 100,000 records of fourteen cells), beside `openssl enc -aes-256-ecb` plus
// `md5sum` on a file of the working copy's size, measured in the same run. Every
// commit rewrites the whole encrypted file, so its cost grows with the store. The
// counter "ratio" is our commit time over the pair's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>

#include "toolkit/model/DBGenericSecure.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/Print.h"
#include "toolkit/security/VellCrypto.h"

namespace {

const std::string& benchDir() {
  static const std::string dir = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/orvath-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("ORVATH_ALLUSERS_DATA_DIR", pattern.c_str(), 1);
    return pattern;
  }();
  return dir;
}

double secondsOf(const std::string& command) {
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CommitOfOneRecord(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  benchDir();
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  const std::string app = "BenchStore" + std::to_string(records) + "Part11";
  std::filesystem::create_directories(vellkit::getDataDir(app));
  vellkit::SaveFirstSecret(app);
  auto r = vellkit::openSecureStore(vellkit::getDataDir(app) + "/orvath.db", true, "orvath.sql", app);
  if (!r.store) std::abort();
  auto& s = *r.store;
  s.beginChange();
  s.connection->exec(
      "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < " +
      std::to_string(records * 14 - 1) +
      ") INSERT INTO entries SELECT x / 14, x % 14, CASE x % 14 WHEN 0 THEN 364037819 + x / 14"
      " WHEN 1 THEN 'SN-' || (x % 7) ELSE printf('%.4f', abs(random() % 10000) / 10000.0) END"
      " FROM c");
  s.commit();

  std::int64_t next = records;
  double ours = 1e9;
  for (auto _ : state) {
    for (std::int64_t k = 0; k < 14; ++k)
      s.insert("entries", {{"row_id", next}, {"col_id", k}, {"value", 0.5 + static_cast<double>(k)}});
    ++next;
    auto t0 = std::chrono::steady_clock::now();
    s.commit();
    ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  const std::string copy = s.filename;
  const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  double ref = 1e9;
  for (int i = 0; i < 3; ++i)
    ref = std::min(ref, secondsOf("md5sum " + copy + " > /dev/null && openssl enc -e -aes-256-ecb "
                                  "-nopad -K " + key + " -in " + copy + " -out " + benchDir() +
                                  "/ref.bin"));
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(copy)) / 1e6;
  state.counters["ref_s"] = ref;
  state.counters["ratio"] = ours / ref;
  s.close(true);
}
BENCHMARK(BM_CommitOfOneRecord)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(5)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(benchDir());
  return 0;
}

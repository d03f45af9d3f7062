// The cost of one commit of the encrypted record store as it grows (1,000, 10,000
// and 100,000 records of fourteen cells), beside the floor of the same work
// measured in the same run. Every commit commits the SQLite transaction and
// rewrites the whole encrypted file in one pass over the working copy that also
// checks it (a SHA-256 digest of every 4 KiB unit, compared with what the store
// wrote), encrypting again only the pieces the commit changed. The floor is that
// same SQLite commit of the same fourteen rows into a plain copy of the same
// database in the same folder, and the physical seal (storefloor::sealFromMemory: the plain
// file's digest, and the encrypted file's bytes written with the store's
// durability: new file beside it, fsync, rename, fsync of the folder).
// Floor and ours run alternately (25, 15 and 9 times each by size), taking turns
// to go first; the counters are the medians in milliseconds and "ratio", ours
// over the floor (goal: at most 1.3 at 100,000 records).
//
// BM_SealAfterOneCellEdit times the seal alone after a one-cell edit at 10,000
// and 100,000 records, against the floor of a seal (storefloor::sealFromMemory), and
// BM_FirstEditAfterAnOpen the same seal when it is the first after an open.
// Each checks that the file our seal wrote is byte for byte an independent
// whole encryption of the same working copy (StoreFloor.h).
//
// BM_Close times the normal close as a whole process ends with it, at 10,000,
// 100,000 and 300,000 records, with nothing changed and after a one-cell edit.
// Run: build/bench/bench_securestore
#include "BenchTiming.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "BenchMemory.h"
#include "StoreFloor.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/model/DBGenericSecure.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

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

using benchtiming::median;
using benchtiming::restartPeakMB;
using benchtiming::statusMB;

/// The data folders of the stores made, removed at the end.
std::vector<std::string>& storeFolders() {
  static std::vector<std::string> folders;
  return folders;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// The floor's side: a plain copy of the store's database, opened as the store
/// opens its working copy, and the file it encrypts into beside the store's.
struct FloorStore {
  std::string copy, encrypted;
  std::unique_ptr<SQLite::Database> db;
  std::unique_ptr<SQLite::Statement> insert;
  storefloor::Scratch scratch;

  FloorStore(const std::string& workingCopy, const std::string& storeFile) {
    copy = vellkit::runTempDir() + "/floor-copy.db";
    encrypted = storeFile + ".floor";
    std::filesystem::copy_file(workingCopy, copy, std::filesystem::copy_options::overwrite_existing);
    db = std::make_unique<SQLite::Database>(copy, SQLite::OPEN_READWRITE);
    db->exec("PRAGMA journal_mode = DELETE");
    db->exec("PRAGMA cache_spill = OFF");
    db->exec("PRAGMA cache_size = -262144");
    db->exec("PRAGMA temp_store = MEMORY");
    insert = std::make_unique<SQLite::Statement>(
        *db, "INSERT INTO entries (row_id, col_id, value) VALUES (?, ?, ?)");
  }
  ~FloorStore() {
    insert.reset();
    db.reset();
    std::filesystem::remove(copy);
    std::filesystem::remove(encrypted);
  }

  void addRecord(std::int64_t row) {
    db->exec("BEGIN");
    for (std::int64_t k = 0; k < 14; ++k) {
      insert->bind(1, row);
      insert->bind(2, k);
      insert->bind(3, 0.5 + static_cast<double>(k));
      insert->exec();
      insert->reset();
    }
  }

  /// The timed part: SQLite commit, then the physical seal: the plain file's
  /// digest and the encrypted bytes (`sealed`, held in memory) written in the
  /// target's place with the store's durability.
  void commit(const std::string& sealed);
};

void FloorStore::commit(const std::string& sealed) {
  db->exec("COMMIT");
  storefloor::sealFromMemory(copy, sealed, encrypted, scratch);
}

/// A new store of `records` records of the water-activity schema's fourteen
/// cells, committed (and so sealed once); null (the benchmark skipped) when it
/// does not open.
std::unique_ptr<vellkit::DBGenericSecure> filledStore(benchmark::State& state, std::int64_t records,
                                                      std::string& app) {
  benchDir();
  // A store of its own for every repetition and every run of the program: a
  // second one under the same name would find the first one's key file and
  // refuse to make a new key. Its data folder goes when the program ends.
  static int serial = 0;
  app = "BenchStore" + std::to_string(records) + "x" + std::to_string(::getpid()) + "x" +
        std::to_string(++serial) + "Part11";
  std::filesystem::create_directories(vellkit::getDataDir(app));
  storeFolders().push_back(vellkit::getDataDir(app));
  vellkit::SaveFirstSecret(app);
  auto r = vellkit::openSecureStore(vellkit::getDataDir(app) + "/orvath.db", true, "orvath.sql", app);
  if (!r.store) {
    state.SkipWithError(r.message.c_str());
    return nullptr;
  }
  auto& s = *r.store;
  s.beginChange();
  s.connection->exec(
      "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < " +
      std::to_string(records * 14 - 1) +
      ") INSERT INTO entries SELECT x / 14, x % 14, CASE x % 14 WHEN 0 THEN 364037819 + x / 14"
      " WHEN 1 THEN 'SN-' || (x % 7) ELSE printf('%.4f', abs(random() % 10000) / 10000.0) END"
      " FROM c");
  s.commit();
  return std::move(r.store);
}

/// Reads a file into `into`, in the memory it already has where the size allows,
/// so that the floor always writes from memory that is long in place.
void readInto(const std::string& path, std::string& into) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) storefloor::fail(path.c_str());
  into.resize(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
  for (std::size_t done = 0; done < into.size();) {
    ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(done));
    if (n <= 0) storefloor::fail("read");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

/// Whether the store's encrypted file is byte for byte what an independent whole
/// encryption of its working copy (StoreFloor.h, under the store's key) writes.
bool sealedAsAWholeEncryption(const vellkit::DBGenericSecure& s, const std::string& app,
                              storefloor::Scratch& scratch) {
  const auto key = vellkit::GetSecrets(app);
  if (!key) std::abort();
  const std::string whole = s.o_filename + ".whole";
  storefloor::encryptFile(reinterpret_cast<const unsigned char*>(key->data()), s.filename, whole, scratch);
  const bool same = vellkit::readFileBytes(whole) == vellkit::readFileBytes(s.o_filename);
  std::filesystem::remove(whole);
  return same;
}

void BM_CommitOfOneRecord(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  const int runs = static_cast<int>(state.range(1));
  std::string app;
  auto store = filledStore(state, records, app);
  if (!store) return;
  auto& s = *store;

  FloorStore floor(s.filename, s.o_filename);
  std::string sealed;  // the bytes the floor writes: our encrypted file as our last commit left it
  readInto(s.o_filename, sealed);

  auto floorCommit = [&](std::int64_t row) {
    floor.addRecord(row);
    const auto t0 = std::chrono::steady_clock::now();
    floor.commit(sealed);
    return since(t0);
  };
  auto ourCommit = [&](std::int64_t row) {
    for (std::int64_t k = 0; k < 14; ++k)
      s.insert("entries", {{"row_id", row}, {"col_id", k}, {"value", 0.5 + static_cast<double>(k)}});
    const auto t0 = std::chrono::steady_clock::now();
    s.commit();
    const double t = since(t0);
    readInto(s.o_filename, sealed);
    return t;
  };
  std::int64_t next = records;
  std::vector<double> ours, floors;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i, ++next) {
      // Each takes the first place in turn, so neither always runs on the other's wake.
      if (i % 2 == 0) floors.push_back(floorCommit(next));
      ours.push_back(ourCommit(next));
      if (i % 2 == 1) floors.push_back(floorCommit(next));
    }
  }
  state.counters["copy_MB"] = static_cast<double>(std::filesystem::file_size(s.filename)) / 1e6;
  state.counters["out_MB"] = static_cast<double>(sealed.size()) / 1e6;
  state.counters["ours_ms"] = 1e3 * median(ours);
  state.counters["floor_ms"] = 1e3 * median(floors);
  state.counters["ratio"] = median(ours) / median(floors);
  if (!sealedAsAWholeEncryption(s, app, floor.scratch))
    state.SkipWithError("our commit wrote other bytes than a whole encryption of the copy");
  s.close(true);
}
// Records and runs: small commits are mostly the latency of the syncs, which
// varies more, so they get more runs.
BENCHMARK(BM_CommitOfOneRecord)->Args({1000, 25})->Args({10000, 15})->Args({100000, 9})->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

/// The medians of ours and the floor in milliseconds, their ratio ("ratio",
/// ours over the floor) and the extremes of each.
void reportBesideTheFloor(benchmark::State& state, const std::vector<double>& o,
                          const std::vector<double>& f) {
  state.counters["ours_ms"] = 1e3 * median(o);
  state.counters["floor_ms"] = 1e3 * median(f);
  state.counters["ratio"] = median(o) / median(f);
  state.counters["ours_min_ms"] = 1e3 * *std::min_element(o.begin(), o.end());
  state.counters["ours_max_ms"] = 1e3 * *std::max_element(o.begin(), o.end());
  state.counters["floor_min_ms"] = 1e3 * *std::min_element(f.begin(), f.end());
  state.counters["floor_max_ms"] = 1e3 * *std::max_element(f.begin(), f.end());
}

/// Runs our seal once (so that the floor has the bytes it leaves), then ours and
/// the floor alternately, 9 times each, each going first in turn, and reports
/// the medians, their ratio ("ratio", ours over the floor) and the extremes.
template <class Ours, class Floor>
void sealsBesideTheFloor(benchmark::State& state, Ours& ours, Floor& floorRun) {
  ours();
  std::vector<double> o, f;
  for (auto _ : state) {
    for (int i = 0; i < 9; ++i) {
      if (i % 2 == 0) f.push_back(floorRun());
      o.push_back(ours());
      if (i % 2 == 1) f.push_back(floorRun());
    }
  }
  reportBesideTheFloor(state, o, f);
}

/// The seal alone after a one-cell edit: the edit is committed into the working
/// copy by SQLite on its own (outside the timing), and the store's commit then
/// only seals: it reads and checks the whole copy, takes its digest, encrypts
/// again the pieces of the units the edit touched and writes the whole
/// encrypted file atomically. The floor takes the plain file's MD5 digest and
/// writes the bytes of the encrypted file, held in memory, with the same
/// durability. Alternately, 9 times each; "ratio" is ours over the floor
/// (goal: at most 1.5).
void BM_SealAfterOneCellEdit(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  std::string app;
  auto store = filledStore(state, records, app);
  if (!store) return;
  auto& s = *store;
  const std::string floorTarget = s.o_filename + ".floor";
  storefloor::Scratch scratch;
  std::string encrypted;  // the floor's bytes: the store's encrypted file as the last seal wrote it
  int edit = 0;
  auto ours = [&] {
    ++edit;
    s.connection->exec(fmt::format("UPDATE entries SET value = '{:.4f}' WHERE row_id = {} AND col_id = 5",
                                   0.25 + 1e-4 * edit, (edit * 7919) % records));
    const auto t0 = std::chrono::steady_clock::now();
    s.commit();  // no transaction is open: this is the seal
    const double t = since(t0);
    readInto(s.o_filename, encrypted);
    return t;
  };
  auto floorRun = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    storefloor::sealFromMemory(s.filename, encrypted, floorTarget, scratch);
    return since(t0);
  };
  sealsBesideTheFloor(state, ours, floorRun);
  state.counters["copy_MB"] = static_cast<double>(std::filesystem::file_size(s.filename)) / 1e6;
  state.counters["out_MB"] = static_cast<double>(encrypted.size()) / 1e6;
  state.counters["kept_MB"] = static_cast<double>(s.sealedTextBytes()) / 1e6;
  if (!sealedAsAWholeEncryption(s, app, scratch))
    state.SkipWithError("our seal wrote other bytes than a whole encryption of the copy");
  std::filesystem::remove(floorTarget);
  s.close(true);
}
BENCHMARK(BM_SealAfterOneCellEdit)->Arg(10000)->Arg(100000)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

/// The first edit after an open: the store is opened from its encrypted file
/// (outside the timing), one cell is edited by SQLite on its own, and the
/// store's commit then only seals, the first seal of that open: it takes over
/// the encrypted text that the open kept from the lines it decrypted. Beside the
/// floor of a seal (storefloor::sealFromMemory), alternately, 9 times each; "ratio" is ours over
/// the floor (goal: that of BM_SealAfterOneCellEdit), "open_ms" the median open,
/// "peak_MB" the most resident memory an open and its first seal added to the
/// process (its ratio to the plain copy: "peak_over_copy", goal at most 2.5)
/// and "kept_MB" what the store keeps of its last seal.
void BM_FirstEditAfterAnOpen(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  std::string app;
  auto store = filledStore(state, records, app);
  if (!store) return;
  const std::string file = store->o_filename;
  const std::string floorTarget = file + ".floor";
  storefloor::Scratch scratch;
  std::string encrypted;  // the floor's bytes: the encrypted file as our last seal wrote it
  std::vector<double> opens, peaks;
  int edit = 0;
  auto ours = [&] {
    store->close(true);  // what was committed is sealed already
    store.reset();
    const double held = restartPeakMB();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = vellkit::openSecureStore(file, true, "orvath.sql", app);
    opens.push_back(since(t0));
    if (!r.store) std::abort();
    store = std::move(r.store);
    ++edit;
    store->connection->exec(fmt::format(
        "UPDATE entries SET value = '{:.4f}' WHERE row_id = {} AND col_id = 5", 0.25 + 1e-4 * edit,
        (edit * 7919) % records));
    const auto t1 = std::chrono::steady_clock::now();
    store->commit();  // no transaction is open: this is the seal
    const double t = since(t1);
    peaks.push_back(statusMB("VmHWM") - held);
    readInto(file, encrypted);
    return t;
  };
  auto floorRun = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    storefloor::sealFromMemory(store->filename, encrypted, floorTarget, scratch);
    return since(t0);
  };
  sealsBesideTheFloor(state, ours, floorRun);
  state.counters["copy_MB"] = static_cast<double>(std::filesystem::file_size(store->filename)) / 1e6;
  state.counters["out_MB"] = static_cast<double>(encrypted.size()) / 1e6;
  state.counters["open_ms"] = 1e3 * median(opens);
  // The peak of the resident memory that the open, the edit and the seal added
  // to what the process held before the open, and the store's kept state.
  state.counters["peak_MB"] = *std::max_element(peaks.begin(), peaks.end());
  state.counters["peak_over_copy"] =
      state.counters["peak_MB"] / (static_cast<double>(std::filesystem::file_size(store->filename)) / 1e6);
  state.counters["kept_MB"] = static_cast<double>(store->sealedTextBytes()) / 1e6;
  if (!sealedAsAWholeEncryption(*store, app, scratch))
    state.SkipWithError("our seal wrote other bytes than a whole encryption of the copy");
  std::filesystem::remove(floorTarget);
  store->close(true);
}
BENCHMARK(BM_FirstEditAfterAnOpen)->Arg(10000)->Arg(100000)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

/// One child process, forked from this one: `prepare` runs first (outside the
/// timing), then the child waits for the go, runs `timed` and ends with _exit.
/// Returns the seconds from the go to the child's end as its parent sees it (so
/// the process's exit is in), and in `peakMB` what `timed` added to the child's
/// peak of resident memory, and in `heldMB` what the child held before it.
template <class Prepare, class Timed>
double childRun(Prepare&& prepare, Timed&& timed, double* peakMB = nullptr, double* heldMB = nullptr) {
  int ready[2], go[2], report[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(report) != 0) std::abort();
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    prepare();
    double figures[2] = {restartPeakMB(), 0};
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(3);
    timed();
    figures[1] = statusMB("VmHWM") - figures[0];
    if (::write(report[1], figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) ::_exit(4);
    ::_exit(0);
  }
  char c = 0;
  if (::read(ready[0], &c, 1) != 1) std::abort();
  const auto t0 = std::chrono::steady_clock::now();
  if (::write(go[1], &c, 1) != 1) std::abort();
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  const double t = since(t0);
  double figures[2] = {0, 0};
  if (::read(report[0], figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) std::abort();
  for (int fd : {ready[0], ready[1], go[0], go[1], report[0], report[1]}) ::close(fd);
  if (heldMB) *heldMB = figures[0];
  if (peakMB) *peakMB = figures[1];
  return t;
}

/// The normal close of the program's store, as a whole process ends with it: a
/// child process opens the store (outside the timing), with `edited` changes one
/// cell through SQLite alone (so the copy holds a change no seal has taken),
/// and then, timed from its parent, closes the store normally and exits. With
/// nothing changed the close leaves the encrypted file as it is, checks the
/// copy and writes the backup from the encrypted file; after the edit it seals
/// the copy, reads the new file back (decrypting and digesting it in the same
/// pass that writes the backup) and writes the backup.
/// The floor is a child process that does only the physical work and exits:
/// with nothing changed, the backup's streamed write (the encrypted file read
/// and turned into MIME Base64 lines chunk by chunk, written beside the backup,
/// fsync, rename, fsync of the folder); after an edit, one physical seal
/// (storefloor::sealFromMemory: the plain file's digest and the encrypted bytes
/// written durably) and then the backup's write of those same bytes, encoded
/// from the memory the seal wrote them from. Alternately, each
/// going first in turn, 7 times each (5 at 300,000 records); "ratio" is ours
/// over the floor (goal: at most 1.5). "close_peak_MB" is the most resident
/// memory the close added to the child (its largest over the runs), and
/// "held_MB" what the child held once the store was open.
void BM_Close(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  const bool edited = state.range(1) != 0;
  const int runs = records >= 300000 ? 5 : 7;
  std::string app;
  auto store = filledStore(state, records, app);
  if (!store) return;
  const std::string file = store->o_filename;
  const std::string backup = vellkit::DBGenericSecure::backupFileOf(file);
  store->close();
  store.reset();
  // The floor's plain file: the store's, decrypted once.
  const auto key = vellkit::GetSecrets(app);
  if (!key) std::abort();
  storefloor::Scratch scratch;
  const std::string plain = vellkit::runTempDir() + "/close-floor-plain.db";
  if (!storefloor::decryptFile(reinterpret_cast<const unsigned char*>(key->data()), file, plain, scratch))
    std::abort();

  int edit = 0;
  std::vector<double> peaks, held;
  auto ours = [&] {
    ++edit;
    std::unique_ptr<vellkit::DBGenericSecure> s;
    double peak = 0, h = 0;
    const double t = childRun(
        [&] {
          vellkit::forgetRunTempDirForTest();
          auto r = vellkit::openSecureStore(file, true, "orvath.sql", app);
          if (!r.store) ::_exit(2);
          s = std::move(r.store);
          if (edited)
            s->connection->exec(fmt::format(
                "UPDATE entries SET value = '{:.4f}' WHERE row_id = {} AND col_id = 5",
                0.25 + 1e-4 * edit, (edit * 7919) % records));
        },
        [&] { s->close(); },
        &peak, &h);
    peaks.push_back(peak);
    held.push_back(h);
    return t;
  };
  std::string sealedBytes;
  auto floorRun = [&] {
    if (edited) readInto(file, sealedBytes);
    return childRun([] {},
                    [&] {
                      if (!edited) {
                        storefloor::writeMimeCopy(file, backup + ".floor", scratch);
                        return;
                      }
                      // The seal, then the backup of the bytes it wrote, as ours goes.
                      storefloor::sealFromMemory(plain, sealedBytes, file + ".floor", scratch);
                      storefloor::writeMimeFromMemory(sealedBytes, backup + ".floor", scratch);
                    });
  };
  std::vector<double> o, f;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      if (i % 2 == 0) f.push_back(floorRun());
      o.push_back(ours());
      if (i % 2 == 1) f.push_back(floorRun());
    }
  }
  state.counters["store_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  reportBesideTheFloor(state, o, f);
  state.counters["close_peak_MB"] = *std::max_element(peaks.begin(), peaks.end());
  state.counters["held_MB"] = median(held);
  // Ours and the floor's backups are the same text, made by two encoders.
  floorRun();
  if (vellkit::readFileBytes(backup) != vellkit::readFileBytes(backup + ".floor"))
    state.SkipWithError("our backup differs from the floor's MIME text of the store file");
  for (const std::string& p : {backup + ".floor", file + ".floor", plain}) std::filesystem::remove(p);
}
BENCHMARK(BM_Close)
    ->ArgsProduct({{10000, 100000, 300000}, {0, 1}})
    ->ArgNames({"records", "edited"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(benchDir());
  for (const std::string& folder : storeFolders()) std::filesystem::remove_all(folder);
  return 0;
}

// The water-activity programs over a laboratory's store, as whole processes
// under the X display, as a user feels them; each figure beside its floor, a
// plain process doing the physical work of the same job (bench_store_floor),
// run alternately in the same run, median of at least 5 (or the number given).
//
//   start-up      orvath4part11 and orvath4 over stores of 10,000 and 100,000
//                 records (14 columns, two stored filters that leave about 85 %
//                 shown, every 50th record hidden from the chart), from exec to
//                 the first paint of the window that shows them: the first start
//                 of a store the program has not opened before (the store as it
//                 was made, put back before each run), and a later start (the
//                 store as the previous run closed it). Floor: (compliance) the
//                 same password box and box of thanks as the program's start,
//                 answered alike, then decrypt and verify the file; one read of
//                 the records, one fill of a plain wxGrid with the shown cells,
//                 one paint; in the same environment as the program. Goal <= 1.5.
//   peak memory   orvath4part11 over 100,000 and 300,000 records, the whole run:
//                 start, one Annotation edit typed into the grid (Ctrl+Home, the
//                 arrow keys, the text and Return, as a user types them; done
//                 when the run's log tells of the stored edit), View >
//                 Table/Chart (done when most of the window's picture has changed
//                 and it holds still), Ctrl+Q (done when the process has ended).
//                 Peak resident memory of the process over its whole life (wait4's
//                 ru_maxrss, which also counts the image it was forked from: this
//                 process is kept small and says its size), beside the floor's
//                 over its whole life, its close included. Goal <= 2.5.
//
// Every folder the programs use lies in a private one; the compliance edition's
// password is typed as an invented account (nss_wrapper, pam_matrix under
// pam_wrapper), the time its boxes wait for their keys left out; web requests end
// at a proxy on the loopback interface. The stores are made once and kept in the
// build folder (bench-stores/), copied into the data folder before a run.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_process [runs [start|memory]]
#include "../BenchMemory.h"
#include "../BenchTiming.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/OrvathDatabase.h"
#include "model/OrvathDatabaseP11.h"
#include "support/ScopedEdition.h"
#include "support/SeedRecords.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/Print.h"

// Last: the X headers define macros (None, True, Status) that other headers use as names.
#include "../startup/ProgramRuns.h"
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using benchtiming::median;
using programruns::Env;
using programruns::Launch;
using programruns::Outcome;

namespace {

/// Made stores of an older shape are made again when this changes.
constexpr const char* kStoreShape = "v1";

struct Edition {
  const char* name;
  const char* appname;  // its data folder's name
  vellkit::Edition edition;
  std::string program;
  bool compliance() const { return edition == vellkit::Edition::Compliance; }
};

const Edition kCompliance{"orvath4part11", "Orvath4Part11", vellkit::Edition::Compliance, ORVATH_PROCESS_COMPLIANCE};
const Edition kBase{"orvath4", "Orvath", vellkit::Edition::Base, ORVATH_PROCESS_BASE};

std::string dataDir(const Edition& e) {
  testsupport::ScopedEdition as(e.edition);
  return vellkit::getDataDir(e.appname);
}
std::string storeFile(const Edition& e) { return dataDir(e) + "/orvath.db"; }
std::string keptStore(const Edition& e, int records) {
  return fmt::format("{}/bench-stores/{}-{}-{}", ORVATH_BUILD_DIR, kStoreShape, e.name, records);
}

/// The i-th record: two meters, 14 columns.
vellkit::EntryDict record(int i) {
  using vellkit::CellValue;
  const std::int64_t time = testsupport::kFirstRecordTime + std::int64_t(i) * 60;
  return testsupport::measurementRecord(
      time, i % 3 == 0 ? "SN-0042" : "SN-0043", CellValue(fmt::format("0.{:03}", 100 + (i * 7919) % 900)),
      {{"Water Potential", CellValue(fmt::format("{:.2f}", -95.41 + (i % 200) * 0.1))},
       {"\xC2\xB0" "C", CellValue(fmt::format("{:.1f}", 24.0 + (i % 30) * 0.1))},
       {"Test Time", CellValue(std::int64_t(300 + i % 60))},
       {"User", CellValue(std::string("Admin"))},
       {"Type", CellValue(std::string("Normal"))},
       {"Sensor", CellValue(std::string(i % 10 == 0 ? "Capacitance" : "Dew Pt."))},
       {"Mode", CellValue(std::string("Single"))},
       {"Event", CellValue(std::string("None"))},
       {"Annotation", CellValue(fmt::format("sample {}", i))},
       {"% M.C.", CellValue(std::string())},
       {"Model", CellValue(std::string())}});
}

void fill(orvath::OrvathDatabase& db, int records) {
  db.GetColMap();
  std::vector<vellkit::EntryDict> rows;
  rows.reserve(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) rows.push_back(record(i));
  if (db.insertEntries(rows) != 0) throw std::runtime_error("the records were refused");
  db.insertFilters({orvath::FilterRow{"Water Activity", "greater than", "0.150", "float", 1},
                    orvath::FilterRow{"Sensor", "is", "Dew Pt.", "text", 1}});
  std::vector<orvath::RecordKey> hidden;
  for (int i = 0; i < records; i += 50)
    hidden.emplace_back(std::to_string(testsupport::kFirstRecordTime + std::int64_t(i) * 60),
                        i % 3 == 0 ? "SN-0042" : "SN-0043");
  db.InsertHiddenTimes(hidden);
  db.commit();
}

/// The files of one folder in place of another's, on the disk when it returns: a
/// start that follows does not share the machine with their write-back.
void copyFiles(const std::string& from, const std::string& to) {
  for (const auto& f : fs::directory_iterator(to)) fs::remove_all(f.path());
  for (const auto& f : fs::directory_iterator(from)) {
    const std::string name = f.path().filename().string();
    if (name.ends_with(".lock") || name.ends_with(".log")) continue;  // the run's own
    fs::copy_file(f.path(), to + "/" + name);
    const int fd = ::open((to + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("the copy of " + name + " did not reach the disk");
    ::close(fd);
  }
}

/// Makes the store of `records` records in the edition's data folder.
void makeStore(const Edition& e, int records) {
  testsupport::ScopedEdition as(e.edition);
  if (!e.compliance()) {
    orvath::OrvathDatabase db(storeFile(e));
    fill(db, records);
    db.close();
    return;
  }
  vellkit::SaveFirstSecret(e.appname);
  auto r = orvath::OrvathDatabaseP11::openStore(storeFile(e), true, "orvath.sql", e.appname);
  if (!r.db) throw std::runtime_error("the compliance store did not open: " + r.message);
  r.db->ManageUsers({{}, {"labuser"}});
  fill(*r.db, records);
  r.db->close();
}

/// The data folder holds the store of `records` records as it was made: made
/// once (the compliance store with the invented account as its administrator),
/// kept in the build folder.
void putStore(const Edition& e, int records) {
  std::string dir;
  {
    testsupport::ScopedEdition as(e.edition);
    dir = vellkit::makeDataDir(e.appname);
  }
  const std::string kept = keptStore(e, records);
  if (fs::exists(kept + "/orvath.db")) {
    copyFiles(kept, dir);
    return;
  }
  for (const auto& f : fs::directory_iterator(dir)) fs::remove_all(f.path());
  // Made by a process of its own: the records it holds while it makes the store
  // would otherwise stay in this process, and every program started from it
  // would begin its life with them counted in its peak memory.
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t maker = ::fork();
  if (maker == 0) {
    try {
      makeStore(e, records);
      std::fflush(stdout);
      ::_exit(0);
    } catch (const std::exception& ex) {
      std::printf("the store was not made: %s\n", ex.what());
      std::fflush(stdout);
      ::_exit(1);
    }
  }
  int status = 0;
  ::waitpid(maker, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the store was not made");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("  (the %s store of %d records made in %.1f s, kept in %s)\n", e.name, records, took, kept.c_str());
  fs::create_directories(kept);
  copyFiles(dir, kept);
}

/// The store's key, for the floor's standard input.
std::string keyOf(const Edition& e) {
  testsupport::ScopedEdition as(e.edition);
  std::optional<vellkit::Secret> key = vellkit::GetSecrets(e.appname);
  if (!key) throw std::runtime_error("the compliance store's key cannot be built");
  return std::string(key->view());
}

/// The floor's run beside `ours`: in the same environment; for the compliance
/// edition with its password boxes, answered on the same display.
Launch floorLaunch(const Edition& e, const Launch& ours) {
  Launch l{ORVATH_PROCESS_FLOOR, {storeFile(e), e.compliance() ? "encrypted" : "plain"}, ours.env, nullptr, {}};
  if (e.compliance()) {
    l.input = keyOf(e);
    l.args.push_back("identity");
    l.identity = ours.identity;
  }
  return l;
}

struct Figure {
  std::vector<double> ours, floor;
};

/// Ours and the floor `runs` times each, alternately, each going first in turn;
/// `before` runs untimed before each run of ours.
Figure alternate(int runs, const std::function<double()>& ours, const std::function<double()>& floor,
                 const std::function<void()>& before = {}) {
  Figure f;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) f.floor.push_back(floor());
    if (before) before();
    f.ours.push_back(ours());
    if (i % 2 == 1) f.floor.push_back(floor());
    if (f.ours.back() < 0 || f.floor.back() < 0) throw std::runtime_error("a run failed");
  }
  return f;
}

void report(const std::string& what, const char* unit, const Figure& f, double goal) {
  const double o = median(f.ours), fl = median(f.floor);
  std::printf("%-38s %9.1f %9.1f %6.2f %s  ours %.1f-%.1f  floor %.1f-%.1f %s  (goal <= %.1f, median of %zu)\n",
              what.c_str(), o, fl, o / fl, o / fl <= goal ? "  " : "!!", *std::min_element(f.ours.begin(), f.ours.end()),
              *std::max_element(f.ours.begin(), f.ours.end()), *std::min_element(f.floor.begin(), f.floor.end()),
              *std::max_element(f.floor.begin(), f.floor.end()), unit, goal, f.ours.size());
}

std::string uptime() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// ---------------------------------------------------------------- start-up

void startFigures(const Edition& e, int records, int runs, const Env& env, Display* display) {
  Launch ours{e.program, {}, env, e.compliance() ? display : nullptr, {}};
  putStore(e, records);
  const Launch floor = floorLaunch(e, ours);
  // Warm the file cache for both.
  const Outcome warm = programruns::toFirstPaint(floor);
  const std::size_t at = warm.said.find("shown ");
  std::printf("  (%s: %d records, %d shown)\n", e.name, records,
              at == std::string::npos ? -1 : std::atoi(warm.said.c_str() + at + 6));
  Figure first = alternate(
      runs, [&] { return programruns::toFirstPaint(ours).ms; }, [&] { return programruns::toFirstPaint(floor).ms; },
      [&] { putStore(e, records); });
  report(fmt::format("start-up {} {} first", e.name, records), "ms", first, 1.5);
  // Later starts: each over the store as the run before closed it.
  putStore(e, records);
  programruns::toFirstPaint(ours);
  Figure later = alternate(
      runs, [&] { return programruns::toFirstPaint(ours).ms; }, [&] { return programruns::toFirstPaint(floor).ms; });
  report(fmt::format("start-up {} {} later", e.name, records), "ms", later, 1.5);
}

// ---------------------------------------------------------------- the whole run

/// A started program (without ORVATH_EXIT_AFTER_FIRST_PAINT), its standard output
/// and error read by a thread; killed if it is left running.
class Started {
 public:
  explicit Started(const Launch& l) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      ::dup2(p[1], 1);
      ::dup2(p[1], 2);
      ::unsetenv("ORVATH_EXIT_AFTER_FIRST_PAINT");
      for (const auto& [name, value] : l.env) ::setenv(name.c_str(), value.c_str(), 1);
      ::execl(l.program.c_str(), l.program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    reader_ = std::thread([this, fd = p[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> hold(lock_);
        seen_.append(buf, static_cast<std::size_t>(n));
        if (seen_.size() > (1u << 20)) seen_.erase(0, seen_.size() - 4096);
      }
      ::close(fd);
    });
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  /// The end of what the program wrote.
  std::string tail() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_.substr(seen_.size() > 3000 ? seen_.size() - 3000 : 0);
  }
  /// The peak resident memory (MB) of the process over its whole life once it has
  /// ended with status 0 within `limit`; -1 otherwise.
  double ended(std::chrono::milliseconds limit) {
    int status = 0;
    rusage usage{};
    const bool done = programtest::waitFor([&] { return ::wait4(pid_, &status, WNOHANG, &usage) == pid_; }, limit);
    if (!done) return -1;
    pid_ = -1;
    reader_.join();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? static_cast<double>(usage.ru_maxrss) / 1024.0 : -1;
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::string seen_;
};

/// A click of the first button at a point of the screen, through the X server's
/// test extension.
void clickAt(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

/// A key with a modifier held (Alt_L, Control_L), sent to the window that has the focus.
void chord(Display* d, KeySym modifier, KeySym key) {
  const KeyCode m = XKeysymToKeycode(d, modifier), k = XKeysymToKeycode(d, key);
  XTestFakeKeyEvent(d, m, True, CurrentTime);
  XTestFakeKeyEvent(d, k, True, CurrentTime);
  XTestFakeKeyEvent(d, k, False, CurrentTime);
  XTestFakeKeyEvent(d, m, False, CurrentTime);
  XSync(d, False);
}

/// The window's picture as the X server holds it.
std::vector<char> picture(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return {};
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
  if (!image) return {};
  std::vector<char> bytes(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) * image->height);
  XDestroyImage(image);
  return bytes;
}

/// The share of 4-byte pixels that differ between two pictures of one window.
double changed(const std::vector<char>& a, const std::vector<char>& b) {
  if (a.size() != b.size() || a.empty()) return 1;
  std::size_t differ = 0;
  for (std::size_t i = 0; i + 4 <= a.size(); i += 4)
    if (std::memcmp(&a[i], &b[i], 4) != 0) ++differ;
  return static_cast<double>(differ) / static_cast<double>(a.size() / 4);
}

/// The grid position of a shown column, from what the floor said ("column P NAME").
int positionOf(const std::string& said, const std::string& name) {
  const std::string tail = " " + name + "\n";
  for (std::size_t at = said.find("column "); at != std::string::npos; at = said.find("column ", at + 1)) {
    const std::size_t end = said.find('\n', at);
    const std::string line = said.substr(at, end - at + 1);
    if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      return std::atoi(line.c_str() + 7);
  }
  return -1;
}

/// Whether a run log in the data folder holds `text`.
bool logSays(const std::string& dir, const std::string& text) {
  for (const auto& f : fs::directory_iterator(dir))
    if (f.path().extension() == ".log" && programtest::readAll(f.path()).find(text) != std::string::npos) return true;
  return false;
}

/// One whole run of the compliance program: start, one Annotation edit, the
/// chart, Ctrl+Q; the process's peak memory (MB), or -1 when a step did not come.
double wholeRun(const Edition& e, const Env& env, Display* d, int annotation) {
  Started run({e.program, {}, env, nullptr, {}});
  const auto step = [&run](const char* what) {
    std::printf("  (the whole run stopped: %s; the program wrote:\n%s)\n", what, run.tail().c_str());
    return -1.0;
  };
  if (!programtest::answerIdentity(d)) return step("no password box");
  // The start is done once the window holds the records and the program watches
  // the devices: its last step, in the run's log.
  if (!programtest::waitFor([&] { return logSays(dataDir(e), "watching USB device changes"); }, 120s))
    return step("the start did not end");
  Window main = 0;
  if (!programtest::waitFor([&] { return (main = programtest::shownWindow(d, "Orvath4 Part11")) != 0; }, 30s))
    return step("no main window");
  // The grid takes the keys after a click on a cell in it (the window's middle),
  // the cursor goes to the first record's Annotation, the typed text opens its
  // editor and Return stores it.
  XWindowAttributes a;
  XGetWindowAttributes(d, main, &a);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, main, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
  programtest::pressKeyIn(d, main, XK_Escape);  // the focus in the window, the pointer over it
  clickAt(d, x, y);
  programtest::pressKeyIn(d, main, XK_Home, true);
  for (int i = 0; i < annotation; ++i) programtest::pressKeyIn(d, main, XK_Right);
  programtest::typeIn(d, main, "edited");
  programtest::pressKeyIn(d, main, XK_Return);
  // The store has sealed the edit once the run's log tells of it.
  if (!programtest::waitFor([&] { return logSays(dataDir(e), "edited record"); }, 120s))
    return step("the edit was not stored");
  // View > Table/Chart: the chart is in front once most of the window changed
  // and the picture holds still.
  std::vector<char> table;
  programtest::waitFor(
      [&] {
        std::vector<char> now = picture(d, main);
        const bool still = !table.empty() && changed(now, table) == 0;
        table = std::move(now);
        return still;
      },
      30s);
  chord(d, XK_Alt_L, XK_v);
  programtest::waitFor([&] { return programtest::shownWindow(d, "") != 0; }, 1s);
  programtest::pressKeyIn(d, main, XK_Return);
  std::vector<char> last;
  const bool chart = programtest::waitFor(
      [&] {
        std::vector<char> now = picture(d, main);
        const bool done = changed(now, table) > 0.3 && changed(now, last) == 0;
        last = std::move(now);
        return done;
      },
      60s);
  if (!chart) return step("the chart did not show");
  programtest::pressKeyIn(d, main, XK_q, true);
  const double peak = run.ended(300s);
  if (peak < 0) return step("Ctrl+Q did not end the program normally");
  return peak;
}

void memoryFigures(const Edition& e, int records, int runs, const Env& env, Display* d) {
  putStore(e, records);
  const Launch floor = floorLaunch(e, {e.program, {}, env, d, {}});
  const Outcome warm = programruns::toFirstPaint(floor);
  const int annotation = positionOf(warm.said, "Annotation");
  if (annotation < 0) throw std::runtime_error("the floor shows no Annotation column");
  Figure f = alternate(
      runs, [&] { return wholeRun(e, env, d, annotation); }, [&] { return programruns::toFirstPaint(floor).peakMB; });
  report(fmt::format("peak memory {} {}", e.name, records), "MB", f, 2.5);
  // A started process's peak counts the image it was forked from, before its exec.
  std::printf("  (this process held %.1f MB as it started them: a peak no higher would be its own)\n",
              benchtiming::statusMB("VmRSS"));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
  const std::string only = argc > 2 ? argv[2] : "";  // "start" or "memory": that part alone
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Display* display = programruns::openDisplay();
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  programruns::LoopbackRefuser proxy;
  programruns::PrivateRoot root("/tmp/orvath-bench-process-XXXXXX");
  const Env account = root.account();
  Env complianceEnv = proxy.env();
  complianceEnv.insert(complianceEnv.end(), account.begin(), account.end());
  int failed = 0;
  std::printf("%-38s %9s %9s %6s\n", "figure", "ours", "floor", "ratio");
  try {
    for (int records : {10'000, 100'000}) {
      if (only == "memory") break;
      std::printf("  load average %s\n", uptime().c_str());
      startFigures(kCompliance, records, runs, complianceEnv, display);
      startFigures(kBase, records, runs, proxy.env(), display);
    }
    for (int records : {100'000, 300'000}) {
      if (only == "start") break;
      std::printf("  load average %s\n", uptime().c_str());
      memoryFigures(kCompliance, records, runs, complianceEnv, display);
    }
  } catch (const std::exception& ex) {
    std::printf("the run failed: %s\n", ex.what());
    ++failed;
  }
  std::printf("  load average %s\n", uptime().c_str());
  XCloseDisplay(display);
  std::printf("web requests of the programs, all ended at the loopback proxy: %d\n", proxy.connections.load());
  return failed ? 1 : 0;
}

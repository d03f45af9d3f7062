// The floor of a start over a store of records, as a whole process: the physical
// work of showing the store's records, and no more. For the encrypted store it
// decrypts and verifies the file into a working copy beside the run's other
// temporary files (same cipher, same digest, same durability: StoreFloor.h), with
// the key read from standard input; then one read of the records (one scan of the
// cells in stored order, the stored filters applied as they come, each cell's
// bytes copied once into one buffer: ShownCells.h), one fill of a
// plain wxGrid with the shown cells, and its first paint, after which it writes
// "first paint" on standard error and quits, as the programs do with
// ORVATH_EXIT_AFTER_FIRST_PAINT=1; the working copy is deleted at the close.
// Writes on standard error too the count of shown records ("shown N") and the
// shown columns ("column POSITION NAME"). With "identity" (the compliance
// edition's start) it first shows the boxes that start shows before anything else,
// the password box and, once that is answered, the one that thanks for it (the
// benchmark answers them and leaves their wait out, as for the program).
//   bench_store_floor STORE-FILE plain|encrypted [identity]
#include "../ShownCells.h"
#include "../StoreFloor.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>
#include <wx/grid.h>
#include <wx/wx.h>

#include "../startup/FloorCommon.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(2);
}

/// One statement over the connection, stepped row by row.
class Query {
 public:
  Query(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
  }
  ~Query() { sqlite3_finalize(st_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  bool step() { return sqlite3_step(st_) == SQLITE_ROW; }
  std::int64_t integer(int c) { return sqlite3_column_int64(st_, c); }
  const char* text(int c) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
    return t ? t : "";
  }
  /// The length of the text `text` gave.
  std::size_t bytes(int c) { return static_cast<std::size_t>(sqlite3_column_bytes(st_, c)); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

/// A stored filter as the scan applies it: a real greater than a value, or a text
/// equal to one (the filters the benchmark's stores hold).
struct Filter {
  std::int64_t column = -1;
  bool greater = false;
  double number = 0;
  std::string text;
  bool passes(const char* cell) const {
    if (!greater) return text == cell;
    double v = 0;
    const char* end = cell + std::strlen(cell);
    return std::from_chars(cell, end, v).ec == std::errc() && v > number;
  }
};

/// The shown cells: column 0 of each row is left blank, as the marker column.
struct Shown {
  std::vector<wxString> labels{""};
  showncells::Cells rows;
};

Shown readShown(sqlite3* db) {
  Shown s;
  std::vector<std::size_t> at;  // display position by column id (0: not shown)
  {
    Query q(db, "SELECT col_id, name, col_order FROM coldata");
    std::vector<std::pair<std::int64_t, wxString>> byOrder;
    while (q.step()) {
      const auto id = static_cast<std::size_t>(q.integer(0));
      if (id >= at.size()) at.resize(id + 1, 0);
      const std::int64_t order = q.integer(2);
      at[id] = order > 0 ? static_cast<std::size_t>(order) : 0;
      if (order > 0) byOrder.emplace_back(order, wxString::FromUTF8(q.text(1)));
    }
    std::sort(byOrder.begin(), byOrder.end());
    for (auto& [order, name] : byOrder) s.labels.push_back(name);
  }
  std::vector<Filter> filters;
  {
    Query q(db, "SELECT c.col_id, f.filter, f.value FROM filter f JOIN coldata c ON c.name = f.name");
    while (q.step()) {
      Filter f;
      f.column = q.integer(0);
      const std::string op = q.text(1);
      if (op == "greater than") {
        f.greater = true;
        f.number = std::strtod(q.text(2), nullptr);
      } else if (op == "is") {
        f.text = q.text(2);
      } else {
        fail("the floor has no filter \"" + op + "\"");
      }
      filters.push_back(f);
    }
  }
  const std::size_t n = s.labels.size();
  s.rows.clear(n);
  std::int64_t last = -1;
  bool passes = true;
  Query q(db, "SELECT row_id, col_id, value FROM entries");
  while (q.step()) {
    const std::int64_t row = q.integer(0);
    if (row != last) {
      if (s.rows.rows() > 0 && !passes) s.rows.dropRow();
      s.rows.addRow();
      last = row;
      passes = true;
    }
    const std::int64_t id = q.integer(1);
    const std::size_t pos = static_cast<std::size_t>(id) < at.size() ? at[static_cast<std::size_t>(id)] : 0;
    const char* cell = q.text(2);
    for (const Filter& f : filters)
      if (f.column == id && !f.passes(cell)) passes = false;
    if (pos > 0 && pos < n) s.rows.set(pos, std::string_view(cell, q.bytes(2)));
  }
  if (s.rows.rows() > 0 && !passes) s.rows.dropRow();
  return s;
}

class ShownTable : public wxGridTableBase {
 public:
  explicit ShownTable(Shown s) : s_(std::move(s)) {}
  int GetNumberRows() override { return static_cast<int>(s_.rows.rows()); }
  int GetNumberCols() override { return static_cast<int>(s_.labels.size()); }
  wxString GetValue(int r, int c) override {
    const std::string_view text = s_.rows.cell(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
    return wxString::FromUTF8(text.data(), text.size());
  }
  void SetValue(int, int, const wxString&) override {}
  wxString GetColLabelValue(int c) override { return s_.labels[static_cast<std::size_t>(c)]; }

 private:
  Shown s_;
};

class FloorApp : public FloorAppBase {
 public:
  bool OnInit() override {
    if (argc != 3 && !(argc == 4 && argv[3] == "identity"))
      fail("usage: bench_store_floor STORE-FILE plain|encrypted [identity]");
    if (argc == 4 && !verifyIdentity()) return false;
    std::string file = argv[1].utf8_string();
    if (argv[2] == "encrypted") {
      unsigned char key[32];
      if (::read(0, key, sizeof key) != static_cast<ssize_t>(sizeof key)) fail("no key on standard input");
      const char* tmp = std::getenv("TMPDIR");
      copy_ = std::string(tmp ? tmp : "/tmp") + "/store-floor-" + std::to_string(::getpid()) + ".db";
      storefloor::Scratch scratch;
      if (!storefloor::decryptFile(key, file, copy_, scratch)) fail("the store does not verify");
      file = copy_;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail("the store will not open");
    Shown shown = readShown(db);
    sqlite3_close(db);
    std::fprintf(stderr, "shown %zu\n", shown.rows.rows());
    for (std::size_t c = 1; c < shown.labels.size(); ++c)
      std::fprintf(stderr, "column %zu %s\n", c, shown.labels[c].utf8_str().data());

    auto* frame = new wxFrame(nullptr, wxID_ANY, "floor", wxDefaultPosition, wxSize(1024, 600));
    auto* grid = new wxGrid(frame, wxID_ANY);
    grid->SetRowLabelSize(0);
    grid->SetTable(new ShownTable(std::move(shown)), true);
    quitAtFirstPaint(grid->GetGridWindow(), frame);
    SetTopWindow(frame);
    frame->Show();
    return true;
  }
  int OnExit() override {
    if (!copy_.empty()) ::unlink(copy_.c_str());
    return wxApp::OnExit();
  }

 private:
  std::string copy_;
};

}  // namespace

wxIMPLEMENT_APP(FloorApp);

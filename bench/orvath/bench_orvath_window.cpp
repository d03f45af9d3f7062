// The water-activity window at a laboratory's scale: 10,000 and 100,000 records
// (14 columns, two stored filters that leave about 85 % of the records shown,
// every 50th record hidden from the chart), for the compliance edition over its
// encrypted store and the base edition over its plain store, in a 1024x600 window.
// Each figure is the whole path as a user feels it, from the event to the
// repainted window, counted until the X server has done the paint; beside it the
// floor, the physical work of the same job measured in the same run from plain
// calls (OpenSSL, SQLite's own calls, a wxGrid over a minimal table of its own
// showing the same cells as the window's grid, of its size and without row labels,
// a picture stamped into an image):
//   start-up      controller and window to the first paint of the table; floor:
//                 decrypt and verify the encrypted file (compliance), one plain
//                 read of the shown records' cells, a frame with a grid filled
//                 with them, its first paint
//   cell edit     Enter in an Annotation cell to the repainted grid (the cell
//                 clicked through the X server's test extension, its editor
//                 holding the new text, Enter pressed the same way and the
//                 clock started as the key goes to the server: the program takes
//                 it as it comes, as it takes a user's key); floor: the
//                 edit and its audit row in one transaction on a plain copy (same
//                 journal mode and syncs), for the compliance edition the seal's
//                 physical work (MD5 of the plain file, the encrypted bytes held
//                 in memory written to a new file, fsync, rename, fsync of the
//                 folder), one repaint of the edited row's cells
//   reload        the window's activation and the controller's updateEntries();
//                 floor: one plain scan of the cells with the filters applied, into
//                 the room of the last scan (ShownCells.h), one fill, one paint of
//                 the cells
//   table->chart  the chart shown after a charted value was edited; floor, in a
//                 frame of its own with a tool bar of the window's tool pictures
//                 over a splitter that holds a grid of the same cells and a view
//                 of the chart's size: the panes swapped and the table tool's
//                 picture swapped as the window does (the bar changes height, the
//                 panes move), one full chart drawn into the view's image made
//                 for the window (the chart's own lines, ticks, texts and legend
//                 where its draw placed them, the texts as pictures made
//                 beforehand; the same points mapped to pixels and a marker
//                 picture blended at each distinct one), the view repainted, to
//                 the X server's paint
//   chart->table  floor: one paint of the grid
//   peak memory   a run that opens the compliance store of 100,000 records, to its
//                 first paint: VmHWM beside the plain store's size
// With --work, only the long work, through the controller as the menus run it,
// each with the longest stretch the window's thread went without handling its
// events (a 2 ms timer of that thread notes the gaps between its firings):
//   create backup the compliance edition's checkpoint of its store
//   restore       the restore of that checkpoint (yes to the question, no restore
//                 point), to where the program would end
//   csv import    the base edition's import of a comma-separated export into its
//                 empty store, to the repainted table; floor: the same rows
//                 stored with their audit rows in one transaction (plain SQLite,
//                 two prepared statements); with the import's working memory (its
//                 resident peak until the reload) beside the file's size, and
//                 apart from it the memory of the table shown after
// Ours and the floor alternate, each going first in turn; median of 7.
// Each edition and size runs in a process of its own (this program started
// again); the stores are seeded once per edition and size and copied back into
// the data folder before each run. Needs an X display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_orvath_window [--work [compliance|base]] [records ...]
#include "../BenchMemory.h"
#include "../BenchTiming.h"
#include "../ChartFloor.h"
#include "../ImportFloor.h"
#include "../ShownCells.h"
#include "../StoreFloor.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <gdk/gdk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/panel.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/graphics.h>
#include <wx/grid.h>
#include <wx/init.h>
#include <wx/textctrl.h>
#include <wx/splitter.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "Orvath.h"
#include "Orvath4Part11.h"
#include "gui/OrvathGUI.h"
#include "model/OrvathDatabase.h"
#include "model/ComplianceStart.h"
#include "model/Importer.h"
#include "model/OrvathDatabaseP11.h"
#include "platform/AccountDirectory.h"
#include "platform/EventReporter.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/GuiHooks.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/TableData.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/plot/PlotCanvasCore.h"
#include "toolkit/plot/PlotSeries.h"
#include "toolkit/plot/RecordingDC.h"
#include "toolkit/plot/WxPlotDC.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

namespace testsupport {
void initTestRoot();
void removeTestRoot();
const std::string& testRoot();
}  // namespace testsupport

/// Enter's press and release sent to the X server at once (XKeys.cpp). Unlike
/// wxUIActionSimulator::Char, which waits some 20 ms in this thread after the key
/// before it returns, while the program cannot take the key, this returns at once.
void pressEnterKey();

namespace {

constexpr int kReps = 7;
constexpr int kWidth = 1024, kHeight = 600;
constexpr const char* kUser = "labuser";

using benchtiming::median;
using benchtiming::seconds;
using namespace orvath;
using chartfloor::IntPoint;
using chartfloor::IntRect;
namespace fs = std::filesystem;

enum class Ed { Base, Compliance };
const char* edName(Ed e) { return e == Ed::Base ? "base" : "compliance"; }
/// The data folder's name of each edition.
const char* appOf(Ed e) { return e == Ed::Base ? "Orvath" : "Orvath4Part11"; }

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// ---------------------------------------------------------------- the stores

vellkit::EntryDict measurement(std::int64_t i) {
  auto text = [](const char* s) { return std::string(s); };
  return vellkit::EntryDict{{"Date Time", 400'000'000 + i * 60},
                            {"Device", text(i % 3 == 0 ? "SN-0042" : "SN-0043")},
                            {"Water Activity", fmt::format("0.{:03}", 100 + (i * 7919) % 900)},
                            {"Water Potential", fmt::format("{:.2f}", -95.41 + static_cast<double>(i % 200) * 0.1)},
                            {"\xC2\xB0" "C", fmt::format("{:.1f}", 24.0 + static_cast<double>(i % 30) * 0.1)},
                            {"Test Time", std::int64_t(300 + i % 60)},
                            {"User", text("Admin")},
                            {"Type", text("Normal")},
                            {"Sensor", text(i % 10 == 0 ? "Capacitance" : "Dew Pt.")},
                            {"Mode", text("Single")},
                            {"Event", text("None")},
                            {"Annotation", fmt::format("sample {}", i)},
                            {"% M.C.", text("")},
                            {"Model", text("")}};
}

/// Records, filters and chart marks written into a store opened on its file.
void fillStore(OrvathDatabase& db, int records) {
  db.GetColMap();
  std::vector<vellkit::EntryDict> rows;
  rows.reserve(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) rows.push_back(measurement(i));
  if (db.insertEntries(rows) != 0) std::puts("records refused");
  db.insertFilters({FilterRow{"Water Activity", "greater than", "0.150", "float", 1},
                    FilterRow{"Sensor", "is", "Dew Pt.", "text", 1}});
  std::vector<RecordKey> hidden;
  for (int i = 0; i < records; i += 50)
    hidden.emplace_back(std::to_string(400'000'000 + i * 60), i % 3 == 0 ? "SN-0042" : "SN-0043");
  db.InsertHiddenTimes(hidden);
  db.commit();
}

std::string dataDir(Ed e) { return vellkit::makeDataDir(appOf(e)); }
std::string storeFile(Ed e) { return dataDir(e) + "/orvath.db"; }

void copyFolder(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& f : fs::directory_iterator(from)) {
    const std::string name = f.path().filename().string();
    if (name.find(".lock") != std::string::npos || name.find(".log") != std::string::npos) continue;
    fs::copy(f.path(), to + "/" + name, fs::copy_options::recursive);
  }
}

/// The data folder of the edition holds the seeded store of `records` records:
/// made once per edition and size, kept under the run's root, copied back after.
void provideStore(Ed e, int records) {
  const char* stores = std::getenv("ORVATH_BENCH_STORES");  // set by the first process
  if (!stores || *stores != '/') std::abort();
  const std::string kept = fmt::format("{}/{}-{}", stores, edName(e), records);
  const std::string dir = dataDir(e);
  if (fs::exists(kept)) {
    copyFolder(kept, dir);
    return;
  }
  for (const auto& f : fs::directory_iterator(dir)) fs::remove_all(f.path());
  const double took = seconds([&] {
    if (e == Ed::Base) {
      OrvathDatabase db(storeFile(e));
      fillStore(db, records);
      db.close();
    } else {
      vellkit::SaveFirstSecret(appOf(e));
      auto r = OrvathDatabaseP11::openStore(storeFile(e), true, "orvath.sql", appOf(e));
      if (!r.db) {
        std::printf("the compliance store did not open: %s\n", r.message.c_str());
        std::exit(3);
      }
      r.db->ManageUsers({{}, {kUser}});
      fillStore(*r.db, records);
      r.db->close();
    }
  });
  std::printf("  %s store of %d records seeded in %.1f s\n", edName(e), records, took);
  copyFolder(dir, kept);
}

// ---------------------------------------------------------------- the X server

void serverDone() { gdk_display_sync(gdk_display_get_default()); }

/// Counts the paints of the main window of every grid, and of two more windows.
class PaintWatch : public wxEventFilter {
 public:
  int gridPaints = 0, otherPaints = 0, floorPaints = 0;
  wxWindow* other = nullptr;
  wxWindow* floorView = nullptr;
  PaintWatch() { wxEvtHandler::AddFilter(this); }
  ~PaintWatch() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& e) override {
    if (e.GetEventType() != wxEVT_PAINT) return Event_Skip;
    auto* w = wxDynamicCast(e.GetEventObject(), wxWindow);
    if (!w) return Event_Skip;
    if (w == other) ++otherPaints;
    if (w == floorView) ++floorPaints;
    if (auto* g = wxDynamicCast(w->GetParent(), wxGrid); g && g->GetGridWindow() == w) ++gridPaints;
    return Event_Skip;
  }
};
PaintWatch* paints = nullptr;

/// Lets the loop run until `done` holds (at most 20 s), then has the window paint
/// what is pending and waits for the X server to have done it.
void paintedWhen(wxWindow* top, const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  wxTheApp->Yield(true);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    wxTheApp->Yield(true);
    wxMilliSleep(0);
  }
  if (top) top->Update();
  serverDone();
}
void painted(wxWindow* top) {
  paintedWhen(top, [] { return true; });
}

void settle(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) wxTheApp->Yield(true);
}

// ---------------------------------------------------------------- the floor

/// The shown records' cells, in display order: one plain scan of the cells with
/// the two stored filters applied as they come (column 0, the marker column's, empty).
using Cells = showncells::Cells;
struct Columns {
  std::vector<std::string> names;  // display order
  std::int64_t waterActivity = -1, sensor = -1, annotation = -1;
};

Columns readColumns(SQLite::Database& conn) {
  Columns c;
  SQLite::Statement st(conn, "SELECT col_id, name FROM coldata WHERE col_order > 0 ORDER BY col_order");
  while (st.executeStep()) {
    const std::int64_t id = st.getColumn(0).getInt64();
    c.names.push_back(st.getColumn(1).getString());
    if (c.names.back() == "Water Activity") c.waterActivity = id;
    if (c.names.back() == "Sensor") c.sensor = id;
    if (c.names.back() == "Annotation") c.annotation = id;
  }
  return c;
}

/// Reads the shown cells into `rows`, which keeps the room of its last read.
void readShown(SQLite::Database& conn, const Columns& c, Cells& rows) {
  // One scan of the cells in stored order (a record's cells lie together), each
  // put at its display position; a record leaves when it fails a filter.
  std::vector<std::size_t> at;  // display position by column id (0: not shown)
  {
    SQLite::Statement st(conn, "SELECT col_id, col_order FROM coldata");
    while (st.executeStep()) {
      const auto id = static_cast<std::size_t>(st.getColumn(0).getInt64());
      if (id >= at.size()) at.resize(id + 1, 0);
      at[id] = static_cast<std::size_t>(std::max<std::int64_t>(0, st.getColumn(1).getInt64()));
    }
  }
  const std::size_t n = c.names.size();
  rows.clear(n + 1);
  std::int64_t last = -1;
  bool passes = true;
  auto close = [&] {
    if (rows.rows() > 0 && !passes) rows.dropRow();
  };
  // Stepped through SQLite's own calls: a wrapper's column objects cost more than
  // the cells' bytes.
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn.getHandle(), "SELECT row_id, col_id, value FROM entries", -1, &raw, nullptr) != SQLITE_OK)
    std::abort();
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> scan(raw, sqlite3_finalize);
  sqlite3_stmt* st = scan.get();
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::int64_t row = sqlite3_column_int64(st, 0);
    if (row != last) {
      if (row < last) {
        std::puts("the floor's scan found a record's cells apart");
        std::abort();
      }
      close();
      rows.addRow();
      last = row;
      passes = true;
    }
    const std::int64_t id = sqlite3_column_int64(st, 1);
    const std::size_t pos = static_cast<std::size_t>(id) < at.size() ? at[static_cast<std::size_t>(id)] : 0;
    if (pos == 0 || pos > n) continue;
    const auto* cell = sqlite3_column_text(st, 2);
    const char* text = cell ? reinterpret_cast<const char*>(cell) : "";
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(st, 2));
    if (id == c.waterActivity) {
      double v = 0;
      const char* end = text + length;
      if (std::from_chars(text, end, v).ec != std::errc() || !(v > 0.150)) passes = false;
    } else if (id == c.sensor && std::strcmp(text, "Dew Pt.") != 0) {
      passes = false;
    }
    rows.set(pos, std::string_view(text, length));
  }
  close();
}

Cells readShown(SQLite::Database& conn, const Columns& c) {
  Cells rows;
  readShown(conn, c, rows);
  return rows;
}

/// The floor's grid table: the cells as read; column 0 holds the row id and shows
/// as the marker column's blank.
class CellsTable : public wxGridTableBase {
 public:
  Cells rows;
  std::vector<wxString> labels;
  int GetNumberRows() override { return static_cast<int>(rows.rows()); }
  int GetNumberCols() override { return static_cast<int>(labels.size()); }
  wxString GetValue(int r, int c) override {
    if (c == 0) return wxString::FromUTF8("\xC2\xA0");
    const std::string_view text = rows.cell(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
    return wxString::FromUTF8(text.data(), text.size());
  }
  void SetValue(int r, int c, const wxString& v) override {
    rows.setAt(static_cast<std::size_t>(r), static_cast<std::size_t>(c), v.utf8_string());
  }
  wxString GetColLabelValue(int c) override { return labels[static_cast<std::size_t>(c)]; }
  /// The grid shows `cells` in place of the rows it had.
  void fill(wxGrid* grid, Cells cells) {
    const int before = GetNumberRows();
    rows = std::move(cells);
    shown(grid, before);
  }
  /// The grid shows the store's shown cells, read again into the room of the last read.
  void reread(wxGrid* grid, SQLite::Database& conn, const Columns& c) {
    const int before = GetNumberRows();
    readShown(conn, c, rows);
    shown(grid, before);
  }

 private:
  void shown(wxGrid* grid, int before) {
    const int now = GetNumberRows();
    if (now > before) {
      wxGridTableMessage m(this, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, now - before);
      grid->ProcessTableMessage(m);
    } else if (now < before) {
      wxGridTableMessage m(this, wxGRIDTABLE_NOTIFY_ROWS_DELETED, now, before - now);
      grid->ProcessTableMessage(m);
    }
    // New cells under the same labels: only the cells are painted again.
    grid->GetGridWindow()->Refresh();
  }
};

/// A window that paints its own image in memory, made for the window's surface
/// so that the X server takes it the fastest way it can, as the chart's canvas
/// keeps its picture.
class ImageView : public wxWindow {
 public:
  cairo_surface_t* surface = nullptr;
  explicit ImageView(wxWindow* parent) : wxWindow(parent, wxID_ANY) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(this);
      if (!surface) return;
      auto* cr = static_cast<cairo_t*>(dc.GetGraphicsContext()->GetNativeContext());
      cairo_save(cr);
      cairo_set_source_surface(cr, surface, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
    });
  }
  ~ImageView() override {
    if (surface) cairo_surface_destroy(surface);
  }
  /// The image, of the window's size (made again only when that changed).
  cairo_surface_t* ownImage() {
    const wxSize s = GetClientSize();
    if (surface && cairo_image_surface_get_width(surface) == s.x && cairo_image_surface_get_height(surface) == s.y)
      return surface;
    if (surface) cairo_surface_destroy(surface);
    GdkWindow* window = GTKGetDrawingWindow();
    surface = window ? gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_RGB24, s.x, s.y, 1) : nullptr;
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
      if (surface) cairo_surface_destroy(surface);
      surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.x, s.y);
    }
    return surface;
  }
};

/// The tool bar's pictures as the window has them: the tools' pictures scaled to
/// the bar's height, the table tool's two pictures as they are.
struct ToolPictures {
  static constexpr int kToolHeight = 36;
  std::vector<std::pair<wxString, wxBitmap>> tools;  // caption, picture
  wxBitmap toChart, toTable;
  ToolPictures() {
    for (const auto& [caption, asset] : {std::pair{"Connect", "connect.png"}, {"Download", "download.png"},
                                         {"Export", "report.png"}, {"Models", "models.png"}})
      tools.emplace_back(caption,
                         wxBitmap(vellkit::scaledToHeight(vellkit::assetBitmap(asset).ConvertToImage(), kToolHeight)));
    toChart = vellkit::assetBitmap("chart.png");
    toTable = vellkit::assetBitmap("table.png");
  }
};

/// A frame of the window's size with a grid over CellsTable. With a chart pane,
/// the frame holds a tool bar of the window's tools over a splitter whose size,
/// with the chart shown, is the chart's; the splitter can put the chart's view
/// in the grid's place, as the window swaps its panes, and the table tool then
/// shows the other picture, so that the bar changes height and the panes move.
struct FloorGrid {
  wxFrame* frame;
  wxSplitterWindow* splitter = nullptr;
  wxGrid* grid;
  CellsTable* table;
  ImageView* chart = nullptr;
  wxPanel* bar = nullptr;
  wxButton* tableTool = nullptr;
  std::optional<ToolPictures> pictures;
  /// Without a chart pane, the grid has `gridSize` (the window's grid's, so that
  /// it shows the same cells) when it is given.
  FloorGrid(const Columns& c, const std::vector<int>& widths, std::optional<wxSize> chartSize = std::nullopt,
            std::optional<wxSize> gridSize = std::nullopt) {
    frame = new wxFrame(nullptr, wxID_ANY, "floor", wxPoint(0, 0), wxSize(kWidth, kHeight));
    wxWindow* parent = frame;
    wxPanel* main = nullptr;
    if (chartSize) {
      main = new wxPanel(frame);
      bar = new wxPanel(main);
      auto* tools = new wxBoxSizer(wxHORIZONTAL);
      pictures.emplace();
      auto addTool = [&](const wxString& caption, const wxBitmap& picture) {
        auto* b = new wxButton(bar, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
        b->SetBitmap(picture, wxTOP);
        tools->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
        return b;
      };
      for (const auto& [caption, picture] : pictures->tools) addTool(caption, picture);
      tableTool = addTool("Table", pictures->toTable);
      bar->SetSizer(tools);
      splitter = new wxSplitterWindow(main, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3D);
      auto* column = new wxBoxSizer(wxVERTICAL);
      column->Add(bar, 0, wxEXPAND);
      column->Add(splitter, 1, wxEXPAND);
      main->SetSizer(column);
      parent = splitter;
    }
    grid = new wxGrid(parent, wxID_ANY);
    table = new CellsTable;
    table->labels.push_back("");
    for (const auto& n : c.names) table->labels.push_back(wxString::FromUTF8(n));
    grid->SetTable(table, true);
    grid->SetRowLabelSize(0);  // the window's grid has no row labels either
    for (int i = 0; i < grid->GetNumberCols() && i < static_cast<int>(widths.size()); ++i)
      grid->SetColSize(i, widths[static_cast<std::size_t>(i)]);
    if (gridSize && !chartSize) frame->SetClientSize(*gridSize);
    if (chartSize) {
      chart = new ImageView(splitter);
      chart->Hide();
      splitter->Initialize(grid);
      // The bar's height with the chart shown (the table tool's picture then).
      frame->SetClientSize(chartSize->x, chartSize->y + bar->GetBestSize().y);
      main->Layout();
      showTool(false);
    }
  }
  /// The table tool's picture and caption for the pane shown (the grid: the
  /// chart's), and the bar and the panes under it laid out again.
  void showTool(bool chartShown) {
    tableTool->SetBitmap(chartShown ? pictures->toTable : pictures->toChart, wxTOP);
    tableTool->SetLabel(chartShown ? "Table" : "Chart");
    bar->Layout();
    bar->GetParent()->Layout();
  }
  void repaint() {
    grid->GetGridWindow()->Refresh(false);
    painted(frame);
  }
  /// The cells of one row repainted: all that an edit of a cell changes on screen.
  void repaintRow(int row) {
    grid->RefreshBlock(row, 0, row, grid->GetNumberCols() - 1);
    painted(frame);
  }
  bool chartShown() const { return chart && splitter->GetWindow1() == chart; }
  /// The other pane in the splitter: the chart's view for the grid, or back;
  /// the table tool shows the other picture.
  void swapPanes() {
    wxWindow* shown = splitter->GetWindow1();
    wxWindow* other = shown == grid ? static_cast<wxWindow*>(chart) : grid;
    shown->Hide();
    other->Show();
    splitter->ReplaceWindow(shown, other);
    splitter->SizeWindows();
    showTool(other == chart);
  }
  ~FloorGrid() { frame->Destroy(); }
};

/// The physical seal of the compliance store: the plain file's MD5 and the
/// encrypted bytes (held in memory) written to a new file beside `target`,
/// synced, renamed over it, the folder synced.
void physicalSeal(const std::string& plain, const std::string& encrypted, const std::string& target,
                  storefloor::Scratch& s) {
  int in = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) storefloor::fail(plain.c_str());
  storefloor::Md5 md5;
  while (storefloor::readAfter(in, s.in, 0) > 0) md5.update(s.in);
  ::close(in);
  if (md5.hex().size() != storefloor::kTag) std::abort();
  int out = storefloor::createBeside(target, 0660);
  storefloor::writeAll(out, encrypted);
  storefloor::replaceDurably(out, target);
}

/// The chart's points as the floor draws them: per series the values, the
/// chart's linear map to pixels and the marker picture in its colour.
struct FloorSeries {
  std::vector<std::pair<double, double>> points;
  double ax = 0, bx = 0, ay = 0, by = 0;
  chartfloor::Picture marker;
};

/// A chart surface that records one draw, its texts measured as the screen's.
class RecordingSurface : public vellkit::plot::ChartSurface {
 public:
  explicit RecordingSurface(wxSize size)
      : size_(size), probe_(1, 1), memory_(probe_), dc_([this](std::string_view text, const vellkit::plot::Font& font) {
          memory_.SetFont(vellkit::plot::WxPlotDC::toWxFont(font));
          const wxSize s = memory_.GetTextExtent(wxString::FromUTF8(text.data(), text.size()));
          return vellkit::plot::TextSize{s.x, s.y};
        }) {}
  vellkit::plot::TextSize canvasSize() const override { return {size_.x, size_.y}; }
  vellkit::plot::PlotDC& beginDraw() override { return dc_; }
  void endDraw() override {}
  const std::vector<vellkit::plot::RecordingDC::Call>& calls() const { return dc_.calls(); }

 private:
  wxSize size_;
  wxBitmap probe_;
  wxMemoryDC memory_;
  vellkit::plot::RecordingDC dc_;
};

/// The chart drawn by the floor onto the view's image: the chart's clear, lines,
/// ticks, texts and legend as its own draw placed them (the scene), every
/// series' points mapped to pixels and its marker blended once at each distinct
/// pixel inside the plot; then the view repainted, to the X server's paint.
void floorChartDraw(FloorGrid& f, const chartfloor::Scene& scene, const std::vector<FloorSeries>& series,
                    std::vector<unsigned char>& used) {
  {
    cairo_surface_t* image = f.chart->ownImage();
    scene.draw(image, false);
    cairo_surface_flush(image);
    const chartfloor::Raster r(image);
    const IntRect clip = scene.markerClip().value_or(IntRect{0, 0, r.width, r.height});
    std::vector<IntPoint> centres;
    for (const FloorSeries& s : series) {
      used.assign(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height), 0);
      centres.clear();
      for (const auto& [x, y] : s.points) {
        const int px = static_cast<int>(std::floor(s.ax * x + s.bx)), py = static_cast<int>(std::floor(s.ay * y + s.by));
        if (px < clip.x || py < clip.y || px >= clip.x + clip.width || py >= clip.y + clip.height) continue;
        unsigned char& u = used[static_cast<std::size_t>(py) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(px)];
        if (u) continue;
        u = 1;
        centres.push_back({px, py});
      }
      chartfloor::stamp(r, s.marker, centres, clip);
    }
    cairo_surface_mark_dirty(image);
  }
  f.chart->Refresh(false);
}

// ---------------------------------------------------------------- report

struct Figure {
  std::vector<double> ours, floor;
};

void report(const char* what, Ed e, int records, const Figure& f, double goal) {
  const double o = 1e3 * median(f.ours), fl = 1e3 * median(f.floor);
  std::printf("%-22s %-10s %7d %10.1f %10.1f %7.2f %s  ours %.1f-%.1f  floor %.1f-%.1f  (goal <= %.1f, %zu runs)\n",
              what, edName(e), records, o, fl, o / fl, o / fl <= goal ? "  " : "!!",
              1e3 * *std::min_element(f.ours.begin(), f.ours.end()),
              1e3 * *std::max_element(f.ours.begin(), f.ours.end()),
              1e3 * *std::min_element(f.floor.begin(), f.floor.end()),
              1e3 * *std::max_element(f.floor.begin(), f.floor.end()), goal, f.ours.size());
}

/// Ours and the floor `kReps` times each, alternately, each going first in turn;
/// `between` runs untimed before each run of either.
Figure alternate(const std::function<double()>& ours, const std::function<double()>& floor,
                 const std::function<void()>& between = {}) {
  Figure f;
  for (int rep = 0; rep < kReps; ++rep) {
    auto runFloor = [&] {
      if (between) between();
      f.floor.push_back(floor());
    };
    if (rep % 2 == 0) runFloor();
    if (between) between();
    f.ours.push_back(ours());
    if (rep % 2 == 1) runFloor();
  }
  return f;
}

// ---------------------------------------------------------------- our window

void installAccounts() {
  auto dir = std::make_unique<vellkit::FakeAccountDirectory>();
  dir->current = kUser;
  dir->accounts[kUser] = {{"lab"}, "pw"};
  vellkit::setAccountDirectoryForTest(std::move(dir));
  vellkit::setEventReporterForTest(std::make_unique<vellkit::RecordingEventReporter>());
}

/// The edition's controller started as the program starts it, its window shown
/// (the compliance edition's password taken as given, its update check left out).
std::unique_ptr<Orvath> startController(Ed e, const std::function<void(ComplianceUi&)>& boxes = {}) {
  std::unique_ptr<Orvath> dt;
  if (e == Ed::Base) {
    dt = std::make_unique<Orvath>();
    dt->initBaseEdition();
  } else {
    auto c = std::make_unique<Orvath4Part11>();
    c->ui.reverifyIdentity = [] { return true; };
    c->ui.exit = [](int status) {
      std::printf("the compliance edition ended its start (%d)\n", status);
      std::exit(4);
    };
    c->softwareUpdateCheck = [](vellkit::MainGUI&) {};
    if (boxes) boxes(c->ui);
    c->initComplianceEdition();
    dt = std::move(c);
  }
  if (OrvathGUI* w = dt->orvathWindow()) w->Show();
  return dt;
}

void closeController(std::unique_ptr<Orvath>& dt) {
  if (dt && dt->window()) dt->window()->Destroy();
  settle(30);
  dt.reset();
}

long peakRssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// ---------------------------------------------------------------- one run

void runFigures(Ed e, int records) {
  provideStore(e, records);
  const std::string encrypted = storeFile(e);
  storefloor::Scratch scratch;
  std::optional<vellkit::Secret> key;
  if (e == Ed::Compliance) key = vellkit::GetSecrets(appOf(e));
  const auto* rawKey = key ? reinterpret_cast<const unsigned char*>(key->data()) : nullptr;
  // The floor's plain copy of the same store (decrypted once for the compliance
  // edition), in the run's private folder where the store keeps its working copy.
  const std::string plainCopy = vellkit::runTempDir() + "/floor-plain.db";
  fs::remove(plainCopy);
  if (e == Ed::Compliance) {
    if (!storefloor::decryptFile(rawKey, encrypted, plainCopy, scratch)) std::abort();
  } else {
    fs::copy_file(encrypted, plainCopy);
  }
  Columns columns;
  {
    SQLite::Database conn(plainCopy);
    columns = readColumns(conn);
  }

  // 1. Start-up. Ours: the controller and its window, to the first paint of the
  // table. The floor: decrypt and verify, read, a frame with the filled grid,
  // its first paint.
  std::vector<int> widths;
  wxSize gridSize;
  std::size_t shown = 0;
  {
    auto dt = startController(e);
    paintedWhen(dt->window(), [] { return paints->gridPaints > 0; });
    shown = dt->records.size();
    vellkit::CustomGrid* g = dt->orvathWindow()->tablePane->grid;
    for (int c = 0; c < g->GetNumberCols(); ++c) widths.push_back(g->GetColSize(c));
    gridSize = g->GetSize();
    if (g->GetNumberCols() != static_cast<int>(columns.names.size()) + 1)
      std::printf("  the grid shows %d columns, the floor %zu\n", g->GetNumberCols(), columns.names.size() + 1);
    closeController(dt);
  }
  const std::string startCopy = vellkit::runTempDir() + "/floor-start.db";
  std::size_t floorShown = 0;
  Figure start = alternate(
      [&] {
        std::unique_ptr<Orvath> dt;
        paints->gridPaints = 0;
        const double t = seconds([&] {
          dt = startController(e);
          paintedWhen(dt->window(), [] { return paints->gridPaints > 0; });
        });
        closeController(dt);
        return t;
      },
      [&] {
        std::unique_ptr<FloorGrid> f;
        paints->gridPaints = 0;
        const double t = seconds([&] {
          std::string from = encrypted;
          if (e == Ed::Compliance) {
            if (!storefloor::decryptFile(rawKey, encrypted, startCopy, scratch)) std::abort();
            from = startCopy;
          }
          SQLite::Database conn(from, SQLite::OPEN_READWRITE);
          Cells cells = readShown(conn, columns);
          floorShown = cells.rows();
          f = std::make_unique<FloorGrid>(columns, widths, std::nullopt, gridSize);
          f->table->fill(f->grid, std::move(cells));
          f->frame->Show();
          paintedWhen(f->frame, [] { return paints->gridPaints > 0; });
        });
        f.reset();
        settle(30);
        fs::remove(startCopy);
        return t;
      });
  if (floorShown != shown) std::printf("  ours shows %zu records, the floor %zu\n", shown, floorShown);
  std::printf("  %s, %d records, %zu shown (%.0f %%)\n", edName(e), records, shown,
              100.0 * static_cast<double>(shown) / records);
  report("start-up", e, records, start, 1.5);

  // The window and the floor's grid and chart, open for the other figures.
  auto dt = startController(e);
  OrvathGUI* win = dt->orvathWindow();
  paintedWhen(win, [] { return paints->gridPaints > 0; });
  settle(200);
  vellkit::CustomGrid* grid = win->tablePane->grid;
  const auto& labels = dt->records.labels();
  const int annotationCol = static_cast<int>(std::find(labels.begin(), labels.end(), "Annotation") - labels.begin());
  if (annotationCol >= static_cast<int>(labels.size())) std::abort();
  SQLite::Database conn(plainCopy, SQLite::OPEN_READWRITE);  // DELETE journal, FULL syncs: as the store's
  FloorGrid floorGrid(columns, widths, std::nullopt, gridSize);
  floorGrid.table->fill(floorGrid.grid, readShown(conn, columns));
  floorGrid.frame->Show();
  painted(floorGrid.frame);

  // 2. A cell edit: an Annotation typed into a shown record, Enter to the
  // repainted grid. The record is scrolled into view in both grids.
  const int row = 5;
  grid->MakeCellVisible(row, annotationCol);
  floorGrid.grid->MakeCellVisible(row, annotationCol);
  painted(win);
  painted(floorGrid.frame);
  int edits = 0;
  std::string typed;
  wxUIActionSimulator sim;
  bool typing = true;  // by the keyboard, while the X server takes the typed keys
  auto recordShows = [&] {
    const auto& entry = dt->records.records()[static_cast<std::size_t>(row)].entry;
    return entry[static_cast<std::size_t>(annotationCol - 1)] == typed;
  };
  auto typeUpToEnter = [&] {
    typed = fmt::format("edited {}", ++edits);
    if (!typing) return;
    grid->SetFocus();
    // The pointer over the cell: the X server gives the keys to the window under it.
    const wxRect cell = grid->CellToRect(row, annotationCol);
    const wxPoint target = grid->GetGridWindow()->ClientToScreen(grid->CalcScrolledPosition(cell.GetPosition()) +
                                                                 wxPoint(cell.width / 2, cell.height / 2));
    sim.MouseMove(target);
    settle(20);
    sim.MouseClick();  // the cell chosen as a user chooses it, which lets its column take edits
    settle(40);
    // After an Enter the grid's cursor stays a row down and a click on the same
    // spot may leave it there: the cursor goes to the cell.
    if (grid->GetGridCursorRow() != row || grid->GetGridCursorCol() != annotationCol)
      grid->SetGridCursor(row, annotationCol);
    grid->EnableCellEditControl();
    settle(20);
    // The typed text in the editor (not timed: the figure starts at Enter).
    wxGridCellEditor* editor = grid->GetCellEditor(row, annotationCol);
    if (auto* text = wxDynamicCast(editor->GetControl(), wxTextCtrl)) {
      text->SetFocus();
      text->SetValue(vellkit::toWx(typed));
    }
    editor->DecRef();
    settle(30);
  };
  auto typedEdit = [&] {
    return seconds([&] {
      if (typing) {
        pressEnterKey();
      } else {
        grid->SetCellValue(row, annotationCol, vellkit::toWx(typed));
        wxGridEvent changed(grid->GetId(), wxEVT_GRID_CELL_CHANGED, grid, row, annotationCol);
        grid->GetEventHandler()->ProcessEvent(changed);
      }
      paintedWhen(win, recordShows);
    });
  };
  // Whether the keyboard reaches the editor here; if not, the grid's own calls.
  typeUpToEnter();
  typedEdit();
  if (!recordShows()) {
    typing = false;
    if (grid->IsCellEditControlEnabled()) grid->DisableCellEditControl();
    std::puts("  (the typed keys did not reach the grid's editor: the edit goes in by SetCellValue and "
              "wxEVT_GRID_CELL_CHANGED)");
  }
  const std::int64_t editedRowId = dt->records.records()[static_cast<std::size_t>(row)].row_id;
  SQLite::Statement update(conn, "UPDATE entries SET value = ? WHERE row_id = ? AND col_id = ?");
  SQLite::Statement audit(conn,
                          "INSERT INTO edits (timestamp, row_id, col_id, old_val, new_val, edit_by, extra) "
                          "VALUES (?, ?, ?, ?, ?, ?, NULL)");
  std::string encryptedBytes;
  if (e == Ed::Compliance) {
    std::ifstream in(encrypted, std::ios::binary);
    encryptedBytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string sealTarget = dataDir(e) + "/floor-sealed.db";
  int floorEdits = 0;
  Figure edit = alternate([&] { return typedEdit(); },
                          [&] {
                            const std::string value = fmt::format("floor {}", ++floorEdits);
                            return seconds([&] {
                              SQLite::Transaction tx(conn);
                              update.bind(1, value);
                              update.bind(2, editedRowId);
                              update.bind(3, columns.annotation);
                              update.exec();
                              update.reset();
                              audit.bind(1, std::int64_t(1'700'000'000));
                              audit.bind(2, editedRowId);
                              audit.bind(3, columns.annotation);
                              audit.bind(4, "before");
                              audit.bind(5, value);
                              audit.bind(6, kUser);
                              audit.exec();
                              audit.reset();
                              tx.commit();
                              if (e == Ed::Compliance) physicalSeal(plainCopy, encryptedBytes, sealTarget, scratch);
                              floorGrid.table->SetValue(row, annotationCol, vellkit::toWx(value));
                              floorGrid.repaintRow(row);
                            });
                          },
                          [&] {
                            // Untimed: the typing before Enter (or nothing).
                            if (typing && !grid->IsCellEditControlEnabled()) typeUpToEnter();
                            else if (!typing) typed = fmt::format("edited {}", ++edits);
                          });
  if (grid->IsCellEditControlEnabled()) grid->DisableCellEditControl();
  fs::remove(sealTarget);
  report(typing ? "cell edit (typed)" : "cell edit (SetCellValue)", e, records, edit, 1.3);

  // 3. Reload: the window's activation, and the controller's updateEntries().
  auto floorReload = [&] {
    return seconds([&] {
      floorGrid.table->reread(floorGrid.grid, conn, columns);
      painted(floorGrid.frame);
    });
  };
  const std::vector<std::pair<const char*, std::function<void()>>> reloads = {
      {"reload (OnActivate)", [&] { win->OnActivate(); }}, {"reload (updateEntries)", [&] { dt->updateEntries(); }}};
  for (const auto& [name, reload] : reloads) {
    Figure f = alternate(
        [&] {
          return seconds([&] {
            reload();
            painted(win);
          });
        },
        floorReload);
    report(name, e, records, f, 1.5);
  }

  // 4. Table to chart after a charted value was edited (untimed), and back.
  // The chart pane is made at its first showing; made here, the watch can name its canvas.
  win->chartPane();
  paints->other = win->plotter->canvas;
  win->toggleTable();
  paintedWhen(win, [] { return paints->otherPaints > 0; });
  settle(100);
  std::vector<FloorSeries> series;
  {
    vellkit::plot::PlotCanvasCore& core = win->plotter->core();
    const std::vector<std::string>& axes = dt->records.chartAxes();
    for (std::size_t i = 0; i < axes.size(); ++i) {
      FloorSeries s;
      s.points = dt->records.series(dt->records.principalAxis(), axes[i]);
      if (s.points.empty()) continue;
      const auto p0 = core.PositionUserToScreen({0, 0}, static_cast<int>(i));
      const auto p1 = core.PositionUserToScreen({1, 1}, static_cast<int>(i));
      s.ax = p1.x - p0.x;
      s.bx = p0.x;
      s.ay = p1.y - p0.y;
      s.by = p0.y;
      const std::string colour = i < core.axis_colors.size() ? core.axis_colors[i] : "blue";
      s.marker = chartfloor::circleMarker(wxColour(vellkit::toWx(colour)));
      series.push_back(std::move(s));
    }
  }
  std::size_t points = 0;
  for (const auto& s : series) points += s.points.size();
  // The chart's own draw recorded once: the floor draws its lines, texts and
  // legend where the chart placed them.
  const wxSize chartSize = win->plotter->canvas->GetClientSize();
  RecordingSurface recording(chartSize);
  win->plotter->core().DrawOn(recording);
  const chartfloor::Scene scene(recording.calls());
  win->toggleTable();
  painted(win);
  // The floor's frame: a grid of the same cells and a chart view of the chart's
  // size, in a splitter.
  FloorGrid chartFloor(columns, widths, chartSize);
  chartFloor.table->fill(chartFloor.grid, readShown(conn, columns));
  chartFloor.frame->Show();
  painted(chartFloor.frame);
  paints->floorView = chartFloor.chart;
  std::vector<unsigned char> used;
  const int activityCol = static_cast<int>(std::find(labels.begin(), labels.end(), "Water Activity") - labels.begin());
  if (activityCol >= static_cast<int>(labels.size())) std::abort();
  int chartEdits = 0;
  Figure toChart = alternate(
      [&] {
        paints->otherPaints = 0;
        return seconds([&] {
          win->toggleTable();
          paintedWhen(win, [] { return paints->otherPaints > 0; });
        });
      },
      [&] {
        paints->floorPaints = 0;
        return seconds([&] {
          chartFloor.swapPanes();
          floorChartDraw(chartFloor, scene, series, used);
          paintedWhen(chartFloor.frame, [] { return paints->floorPaints > 0; });
        });
      },
      [&] {
        // Untimed: both back to the table, where one charted value is edited
        // (and stored), so that the chart has a change to draw.
        if (chartFloor.chartShown()) {
          chartFloor.swapPanes();
          painted(chartFloor.frame);
        }
        if (win->chartShown()) {
          win->toggleTable();
          painted(win);
        }
        const OrderedEntry& edited = dt->records.records()[static_cast<std::size_t>(row)];
        const std::string before = edited.entry[static_cast<std::size_t>(activityCol - 1)];
        dt->updateDatabase(edited.row_id, activityCol, ++chartEdits % 2 ? "0.5001" : "0.5000", before);
        painted(win);
        // GTK paces a window's frames at the display's rate: a swap that lays
        // out the window within a frame of the paint just made waits for the
        // next frame, which a press after an edit never does. Both windows are
        // left idle for more than a frame before the swap is timed.
        settle(40);
      });
  std::printf("  chart: %zu series, %zu points, %dx%d; the floor's scene: %zu lines, %zu texts, %zu markers "
              "of the chart's draw (%zu calls without pixels)\n",
              series.size(), points, chartSize.x, chartSize.y, scene.lines(), scene.texts(), scene.markers(),
              scene.unknown());
  report("table -> chart", e, records, toChart, 1.3);
  Figure toTable = alternate(
      [&] {
        return seconds([&] {
          win->toggleTable();
          paintedWhen(win, [] { return paints->gridPaints > 0; });
        });
      },
      [&] { return seconds([&] { floorGrid.repaint(); }); },
      [&] {
        // Untimed: the chart in front, and the window idle for more than a
        // frame, as before the swap to the chart.
        if (!win->chartShown()) {
          win->toggleTable();
          painted(win);
        }
        settle(40);
        paints->gridPaints = 0;
      });
  report("chart -> table", e, records, toTable, 1.3);
  {
    // Where a toggle's time goes: its steps, each alone, with the chart in front
    // for the chart's draw and the table in front for the others.
    std::vector<double> axes, marks, draw, resort;
    for (int rep = 0; rep < 5; ++rep) {
      if (!win->chartShown()) win->toggleTable();
      draw.push_back(seconds([&] {
        dt->drawChart();
        painted(win);
      }));
      win->toggleTable();
      painted(win);
      axes.push_back(seconds([&] { dt->setupAxes(); }));
      marks.push_back(seconds([&] { win->updatePlotFromTable(); }));
      resort.push_back(seconds([&] {
        win->tablePane->resort();
        painted(win);
      }));
    }
    std::printf("  toggle's steps: setupAxes %.1f ms, updatePlotFromTable %.1f ms, chart draw (drawChart) %.1f ms, "
                "the grid's resort %.1f ms\n",
                1e3 * median(axes), 1e3 * median(marks), 1e3 * median(draw), 1e3 * median(resort));
  }

  paints->other = nullptr;
  paints->floorView = nullptr;
  closeController(dt);
  fs::remove(plainCopy);
}

/// The peak memory of a run that opens the store to its first paint.
void runMemory(Ed e, int records) {
  provideStore(e, records);
  auto dt = startController(e);
  paintedWhen(dt->window(), [] { return paints->gridPaints > 0; });
  settle(300);
  const long kb = peakRssKb();
  std::uintmax_t plain = fs::file_size(e == Ed::Base ? storeFile(e) : dt->db->db().filename);
  const double ratio = static_cast<double>(kb) * 1024.0 / static_cast<double>(plain);
  std::printf("%-22s %-10s %7d %8.1f MB %7.1f MB %6.2f %s  (peak RSS, VmHWM, to the first paint, beside the "
              "plain store's size; goal <= 2.5)\n",
              "peak memory", edName(e), records, static_cast<double>(kb) / 1024.0,
              static_cast<double>(plain) / 1048576.0, ratio, ratio <= 2.5 ? "  " : "!!");
  closeController(dt);
}


// ---------------------------------------------------------------- long work

/// The longest stretch the window's thread goes without turning its event loop
/// while some work runs: a timer of that thread fires every 2 ms, and each firing
/// notes the time since the one before (the start and the end of the work count
/// as turns).
class StretchProbe {
 public:
  StretchProbe() {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { turn(); });
  }
  /// Runs `work`; returns its time and the longest stretch, in seconds.
  /// `onTurn`, if given, runs at each firing, on the window's thread.
  std::pair<double, double> during(const std::function<void()>& work, std::function<void()> onTurn = {}) {
    onTurn_ = std::move(onTurn);
    longest_ = 0;
    start_ = last_ = std::chrono::steady_clock::now();
    timer_.Start(2);
    const double took = seconds(work);
    turn();
    timer_.Stop();
    onTurn_ = {};
    return {took, longest_};
  }
  /// When the longest stretch of the last work ended, in seconds from its start.
  double endedAt() const { return endedAt_; }

 private:
  void turn() {
    if (onTurn_) onTurn_();
    const auto now = std::chrono::steady_clock::now();
    const double gap = std::chrono::duration<double>(now - last_).count();
    if (gap > longest_) {
      longest_ = gap;
      endedAt_ = std::chrono::duration<double>(now - start_).count();
    }
    last_ = now;
  }
  wxTimer timer_;
  std::function<void()> onTurn_;
  double longest_ = 0, endedAt_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

struct Ended {
  int status;
};

/// `stretch` holds each run's longest stretch, `at` when it ended (from the start).
void reportWork(const char* what, Ed e, int records, const std::vector<double>& took,
                const std::vector<double>& stretch, const std::vector<double>& at,
                const std::vector<double>& floor = {}) {
  std::printf("%-22s %-10s %7d %10.1f", what, edName(e), records, 1e3 * median(took));
  if (floor.empty())
    std::printf(" %10s %7s", "-", "-");
  else
    std::printf(" %10.1f %7.2f", 1e3 * median(floor), median(took) / median(floor));
  const double longest = *std::max_element(stretch.begin(), stretch.end());
  std::printf("  longest stretch without events: median %.0f ms, worst %.0f ms %s (goal <= 100; %zu runs:",
              1e3 * median(stretch), 1e3 * longest, longest <= 0.1 ? "  " : "!!", took.size());
  for (std::size_t i = 0; i < stretch.size(); ++i)
    std::printf(" %.0f ending at %.2f s,", 1e3 * stretch[i], at[i]);
  std::printf(")\n");
}

/// The compliance edition's Create Backup and restore of a checkpoint of its store,
/// each through the controller as the menus run them, with the longest stretch the
/// window's thread went without its events. The restore is answered yes, without a
/// restore point, and ends where the program would close.
void runCheckpointWork(int records) {
  constexpr Ed e = Ed::Compliance;
  std::vector<double> packTook, packStretch, packAt, restoreTook, restoreStretch, restoreAt;
  StretchProbe probe;
  for (int rep = 0; rep < kReps; ++rep) {
    provideStore(e, records);
    int ended = -1;
    auto dt = startController(e, [&](ComplianceUi& ui) {
      ui.askyesno = [](const std::string& title, const std::string&) { return title == "Are you sure?"; };
      ui.showinfo = [](const std::string&, const std::string&) {};
      ui.showerror = [](const std::string& title, const std::string& m) {
        std::printf("  %s: %s\n", title.c_str(), m.c_str());
      };
      // The program's end, which does not return, leaves the restore here.
      ui.exit = [](int status) { throw Ended{status}; };
    });
    paintedWhen(dt->window(), [] { return paints->gridPaints > 0; });
    auto& part11 = static_cast<Orvath4Part11&>(*dt);
    const std::string folder = vellkit::runTempDir() + "/checkpoints";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::optional<std::string> made;
    auto [pt, ps] = probe.during([&] { made = part11._doArchive(folder); });
    packTook.push_back(pt);
    packStretch.push_back(ps);
    packAt.push_back(probe.endedAt());
    if (!made) std::abort();
    // The window repaints as it is enabled again, before the next menu can be
    // chosen: that paint belongs to the end of the backup, not to the restore.
    painted(dt->window());
    auto [rt, rs] = probe.during([&] {
      try {
        part11._doRestoreFromArchive(*made);
      } catch (const Ended& end) {
        ended = end.status;
      }
    });
    if (ended < 0) std::puts("  the restore did not end the program");
    restoreTook.push_back(rt);
    restoreStretch.push_back(rs);
    restoreAt.push_back(probe.endedAt());
    closeController(dt);
  }
  reportWork("create backup", e, records, packTook, packStretch, packAt);
  reportWork("restore", e, records, restoreTook, restoreStretch, restoreAt);
}

/// The base edition's import of a comma-separated export of `records` rows into
/// its empty store, as the menu runs it once the file is chosen, to the reloaded
/// table; beside the floor of the same rows stored with their audit rows in one
/// transaction (plain SQLite). With the longest stretch without events, the
/// import's working memory against the file's size, and apart from it the memory
/// of the table the window shows afterwards.
void runImportWork(int records) {
  constexpr Ed e = Ed::Base;
  const std::string csv = vellkit::runTempDir() + "/import-export.csv";
  const std::string bytes = importfloor::exportCsv(records);
  vellkit::writeFileAtomic(csv, bytes);
  const auto rows = OVimporter::importCSV(csv).rows;
  std::vector<double> took, stretch, at, floor, importPeaks, reloadPeaks, tableHeld;
  StretchProbe probe;
  const std::string floorFile = vellkit::runTempDir() + "/import-floor.db";
  for (int rep = 0; rep < kReps; ++rep) {
    auto runFloor = [&] {
      fs::remove(floorFile);
      floor.push_back(seconds([&] {
        SQLite::Database db(floorFile, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        importfloor::createFloorTables(db);
        importfloor::writeCellsAndAuditRows(db, rows);
      }));
      fs::remove(floorFile);
    };
    if (rep % 2 == 0) runFloor();
    for (const auto& f : fs::directory_iterator(dataDir(e))) fs::remove_all(f.path());
    auto dt = startController(e);
    paintedWhen(dt->window(), [] { return true; });
    // Resident memory in two phases: the import's own work (reading the file,
    // storing the records), then from "Updating Records" on the reload of the
    // records it stored into the window's table, which stays. (Sampling the
    // heap instead would stall this window's large heap at every sample.)
    const double start = benchtiming::restartPeakMB();
    double importPeak = -1, reloadStart = 0;
    auto [t, s] = probe.during(
        [&] {
          dt->doImport(csv);
          painted(dt->window());
        },
        [&] {
          if (importPeak < 0 && dt->window()->sb()->GetStatusText(0).Contains("Updating Records")) {
            importPeak = benchtiming::statusMB("VmHWM") - start;
            // Only the mark restarts (no trim of the heap here: this runs
            // within the stretch being measured).
            std::ofstream("/proc/self/clear_refs") << "5";
            reloadStart = benchtiming::statusMB("VmRSS");
          }
        });
    importPeaks.push_back(importPeak);
    reloadPeaks.push_back(benchtiming::statusMB("VmHWM") - reloadStart);
    tableHeld.push_back(benchtiming::statusMB("VmRSS") - start);
    took.push_back(t);
    stretch.push_back(s);
    at.push_back(probe.endedAt());
    if (dt->records.size() != rows.size())
      std::printf("  the table shows %zu records of %zu\n", dt->records.size(), rows.size());
    closeController(dt);
    if (rep % 2 == 1) runFloor();
  }
  reportWork("csv import", e, records, took, stretch, at, floor);
  const double fileMB = static_cast<double>(bytes.size()) / 1e6;
  // The first run is the one whose memory nothing earlier left resident.
  const double importMB = importPeaks.front();
  std::printf("%-22s %-10s %7d %8.1f MB %7.1f MB %6.2f %s  (the import's working memory in the first run: resident "
              "peak above its start until the reload, beside the file's size; goal <= 3; median of the runs "
              "%.1f MB, as later runs are handed memory an earlier one left resident: bench_import counts the "
              "heap)\n",
              "import memory", edName(e), records, importMB, fileMB, importMB / fileMB, importMB / fileMB <= 3 ? "  " : "!!",
              benchtiming::median(importPeaks));
  std::printf("%-22s %-10s %7d %8.1f MB %7.1f MB  (the window's table of the records afterwards: resident at the end "
              "above the import's start, and the reload's peak above its own start)\n",
              "table memory", edName(e), records, benchtiming::median(tableHeld), benchtiming::median(reloadPeaks));
}

enum class Run { Figures, Memory, Work };

int child(int argc, char** argv, Run run, Ed e, int records) {
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  installAccounts();
  {
    PaintWatch watch;
    paints = &watch;
    if (run == Run::Memory) {
      runMemory(e, records);
    } else if (run == Run::Work) {
      // Waits for work running aside turn the event loop, as in the program.
      vellkit::installGuiHooks();
      e == Ed::Base ? runImportWork(records) : runCheckpointWork(records);
      vellkit::removeGuiHooks();
    } else {
      runFigures(e, records);
    }
    paints = nullptr;
  }
  vellkit::setPrintSink({});
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}

int runChild(const std::vector<std::string>& args) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    static std::string self = fs::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(self.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::puts("bench_orvath_window needs an X display: run it under xvfb-run -a -s \"-screen 0 1280x1024x24\"");
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  if (argc == 4 && (std::strcmp(argv[1], "--run") == 0 || std::strcmp(argv[1], "--memory") == 0 ||
                    std::strcmp(argv[1], "--work-run") == 0)) {
    const Ed e = std::strcmp(argv[2], "base") == 0 ? Ed::Base : Ed::Compliance;
    const Run run = std::strcmp(argv[1], "--memory") == 0 ? Run::Memory
                    : std::strcmp(argv[1], "--work-run") == 0 ? Run::Work
                                                               : Run::Figures;
    int one = 1;
    char* none[] = {argv[0], nullptr};
    return child(one, none, run, e, std::atoi(argv[3]));
  }
  // --work: only the long work (Create Backup, the restore, the table import).
  const bool work = argc > 1 && std::strcmp(argv[1], "--work") == 0;
  std::vector<int> sizes;
  std::vector<std::string> editions;  // with --work: "compliance", "base" (both when none is named)
  for (int i = work ? 2 : 1; i < argc; ++i) {
    if (work && (std::strcmp(argv[i], "compliance") == 0 || std::strcmp(argv[i], "base") == 0))
      editions.emplace_back(argv[i]);
    else
      sizes.push_back(std::atoi(argv[i]));
  }
  if (editions.empty()) editions = {"compliance", "base"};
  if (sizes.empty()) sizes = {10'000, 100'000};
  // One private root for every run: data folders, settings, the run folders and
  // the seeded stores, shared by the runs through the environment.
  testsupport::initTestRoot();
  ::setenv("ORVATH_BENCH_STORES", (testsupport::testRoot() + "/stores").c_str(), 1);
  std::printf("%-22s %-10s %7s %10s %10s %7s\n", "figure", "edition", "records", "ours (ms)", "floor (ms)", "ratio");
  int failed = 0;
  if (work) {
    if (sizes.empty()) sizes = {100'000};
    for (int n : sizes)
      for (const std::string& e : editions)
        if (int rc = runChild({"--work-run", e, std::to_string(n)}); rc != 0) {
          std::printf("the long work of the %s edition at %d records failed (%d)\n", e.c_str(), n, rc);
          ++failed;
        }
    testsupport::removeTestRoot();
    return failed ? 1 : 0;
  }
  for (int n : sizes)
    for (const char* e : {"compliance", "base"})
      if (int rc = runChild({"--run", e, std::to_string(n)}); rc != 0) {
        std::printf("the run of the %s edition at %d records failed (%d)\n", e, n, rc);
        ++failed;
      }
  const int largest = *std::max_element(sizes.begin(), sizes.end());
  if (runChild({"--memory", "compliance", std::to_string(largest)}) != 0) ++failed;
  testsupport::removeTestRoot();
  return failed ? 1 : 0;
}

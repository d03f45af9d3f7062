// The water-activity controller: start-up, the record store, cell edits, the
// grid's column events and the archive key.
#include "Orvath.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <wx/grid.h>

#include "gui/OrvathGUI.h"
#include "model/Importer.h"
#include "model/MeasurementUnitsOrvath.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/app/ProgramIdentity.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/widgets/GridEvents.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/HandlerGuard.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;
namespace fs = std::filesystem;

Orvath::Orvath() : Orvath(Edition::Base) {}

Orvath::Orvath(Edition edition) : edition_(edition) {
  const MainGUIClass cls = OrvathGUI::classData(edition);
  title = cls.title;
  short_name = cls.short_name;
  icon_name = cls.icon_name;
  // The base edition keeps its settings, log and plain store in its own per-user
  // folder; the compliance edition's folder holds the encrypted store.
  long_name = edition == Edition::Compliance ? "Orvath4Part11" : "Orvath";
  appname = moduleIdentity(edition == Edition::Compliance ? AppModule::Orvath4Part11 : AppModule::Orvath).appname;
  pretty_appname = edition == Edition::Compliance ? "Orvath 4 Part11" : "Orvath 4";
  targetDevice = waterActivityTargets();
  registerOperations();
  registerColumnOperations();
  registerAuditOperations();
  registerExportOperations();
  registerDownloadOperations();
}

Orvath::~Orvath() {
  // The grid reads its cells from `records`: a window that outlives the
  // controller shows none from then on.
  if (OrvathGUI* w = orvathWindow(); w && w->tablePane) w->tablePane->data->updateTable({}, {});
}

void Orvath::registerOperations() {
  addOperation("archiveDatabase", [this] { archiveDatabase(); });
  addOperation("principalaxis", [this] { principalaxis(); });
  addOperation("axisselection", [this] { axisselection(); });
  addOperation("updateEntries", [this] { updateEntries(); });
  addOperation("redoTable", [this] { redoTable(); });
  addField("entries", [this] { return records.loaded() ? std::to_string(records.size()) + " records" : "(none)"; });
  addField("principalAxis", [this] { return records.principalAxis(); });
  addField("databaseDir", [this] { return databaseDir; });
}

OrvathGUI* Orvath::orvathWindow() const { return dynamic_cast<OrvathGUI*>(window()); }

std::string Orvath::databasePath() const { return (fs::path(databaseDir) / "orvath.db").string(); }

// ---------------------------------------------------------------------------
// Start-up

namespace {

// The records come sorted on the first data column.
constexpr RecordSort kStartSort{1, false};

}  // namespace

struct Orvath::StoreAhead {
  std::unique_ptr<OrvathDatabase> db;
  std::optional<RecordsModel> read;  // when the store holds records
  // What the open and the read printed, and threw.
  std::vector<std::pair<PrintStream, std::string>> openPrinted, readPrinted;
  std::exception_ptr openFailed, readFailed;
};

void Orvath::initBaseEdition() {
  // Where the store lies is settled here: its open runs off the window's thread,
  // where it writes nothing of the controller's.
  databaseDir = getDataDir(long_name);
  startWithStore(ShowWindow::WhenStarted, [name = long_name, path = databasePath()] {
    makeDataDir(name);
    return std::make_unique<OrvathDatabase>(path, true, "orvath.sql");
  });
}

void Orvath::startWithStore(ShowWindow show, const std::function<std::unique_ptr<OrvathDatabase>()>& openStore,
                            const std::function<void()>& beforeGridEvents) {
  records.clear();
  colWidths.clear();
  // A window shown only once the start is done waits for nobody's answer: its
  // store opens and its records are read while the window is made, on a thread
  // that holds the connection alone until the window's thread takes it.
  std::future<StoreAhead> ahead;
  if (show == ShowWindow::WhenStarted)
    ahead = std::async(std::launch::async, [&openStore, next = records.readAhead()]() mutable {
      StoreAhead a;
      HeldPrints held;
      try {
        a.db = openStore();
        a.db->GetColMap();  // a new catalogue gets its default columns
      } catch (...) {
        a.openFailed = std::current_exception();
      }
      a.openPrinted = held.take();
      if (a.db && !a.openFailed) {
        try {
          if (a.db->GetNextRowID() > 0) {
            next.fill(*a.db, kStartSort);
            a.read = std::move(next);
          }
        } catch (...) {
          a.readFailed = std::current_exception();
        }
      }
      a.readPrinted = held.take();
      return a;
    });
  if (splashStatus) splashStatus(_("Loading User Interface..."));
  KSRDownloader::init();
  // Shown once it holds the records, the window is laid out and painted once. A
  // start that fails shows its reason and ends without it.
  struct ShowWhenDone {
    OrvathGUI* w;
    int failing = std::uncaught_exceptions();
    ~ShowWhenDone() {
      if (w && !w->IsShown() && std::uncaught_exceptions() == failing) w->Show();
    }
  } showWhenDone{show == ShowWindow::WhenStarted ? orvathWindow() : nullptr};
  if (show == ShowWindow::BeforeStore)
    if (MainGUI* w = window()) w->Show();
  if (splashStatus) splashStatus(_("Loading Database..."));
  std::optional<StoreAhead> done;
  if (ahead.valid()) {
    done.emplace(ahead.get());
    HeldPrints::printAll(done->openPrinted);
    if (done->openFailed) std::rethrow_exception(done->openFailed);
    db = std::move(done->db);
  } else {
    db = openStore();
  }
  loadStoreIntoViews(done ? &*done : nullptr);
  if (beforeGridEvents) beforeGridEvents();
  bindGridEvents();
  SortEntries();
}

void Orvath::loadStoreIntoViews(StoreAhead* ahead) {
  OrvathGUI* w = orvathWindow();
  db->GetColMap();  // a new catalogue gets its default columns
  if (w) {
    w->toggleTable();
    w->updateToolbar(std::nullopt);
  }
  if (splashStatus) splashStatus(_("Loading Chart and Table..."));
  records.setSort(kStartSort);
  const bool hasRecords = db->GetNextRowID() > 0;
  if (ahead) {
    HeldPrints::printAll(ahead->readPrinted);
    if (ahead->readFailed) std::rethrow_exception(ahead->readFailed);
  }
  if (hasRecords) {
    if (ahead && ahead->read)
      records.takeRead(std::move(*ahead->read));
    else
      reloadRecords();
  }
  {
    // The axes the start writes are made anew at every start: in the protected
    // store they need no seal of their own and go with the next commit (the
    // default columns of a new catalogue are committed as the catalogue is read).
    fillingAtStart_ = isCompliance();
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{fillingAtStart_};
    resetNumericAxes();
    if (hasRecords) {
      setupAxes();
      updatePlotAndTable();
    }
  }
  // The base edition's file is shared with other programs: no transaction stays
  // open on it (its commit seals nothing).
  if (!isCompliance()) commitIfChanged();
  if (!w || !w->tablePane) return;
  CustomGrid* grid = w->tablePane->grid;
  grid->ForceRefresh();
  grid->SetDoubleBuffered(true);
  grid->CheckLabels(db->GetFilteredColNames());
}

void Orvath::resetNumericAxes() {
  // Every start gives the chart the numeric columns of the records, each enabled
  // and none principal, as a new table of them would hold.
  const std::vector<std::string> names = numericAxisNames();
  std::vector<std::string> stored;
  bool fresh = true;
  for (const EntryDict& row : db->db().select("numericaxes")) {
    const CellValue* name = row.find("name");
    const CellValue* on = row.find("isEnabled");
    const CellValue* primary = row.find("isPrimary");
    stored.push_back(name ? cellToText(*name) : std::string());
    if (!on || cellAsInteger(*on) != 1 || !primary || cellAsInteger(*primary) != 0) fresh = false;
  }
  if (fresh && stored == names) return;
  db->db().clearTable("numericaxes");
  if (!names.empty()) db->AddNumericAxes(names);
}

void Orvath::bindGridEvents() {
  OrvathGUI* w = orvathWindow();
  if (!w || !w->tablePane) return;
  LargeGridPane* pane = w->tablePane;
  pane->Bind(EVT_GRID_CONTEXT_TRIGGER, [this, w](CtxTriggerEvent& e) { runGuarded(w, [&] { OnGridContext(e); }); });
  pane->Bind(EVT_GRID_COL_DRAG, [this, w](EventGridMove& e) { runGuarded(w, [&] { OnGridColMove(e); }); });
  pane->Bind(EVT_GRID_COL_DRAG_FINISH, [this, w](EventGridMoveFinish& e) { runGuarded(w, [&] { OnMoveFinish(e); }); });
  pane->grid->Bind(wxEVT_GRID_COL_SIZE, [this, w](wxGridSizeEvent& e) { runGuarded(w, [&] { OnGridColSize(e); }); });
  pane->grid->Bind(wxEVT_GRID_CELL_CHANGING, [this](wxGridEvent& e) { OnCellChange(e); });
  pane->SortEntries = [this, w](int sortcol, const std::string& sortdir) {
    runGuarded(w, [&] { SortEntries(sortcol, sortdir); });
  };
  bindAuditEvents();
}

// ---------------------------------------------------------------------------
// Window and program

void Orvath::createGUIs() {
  auto [pos, size] = storedGeometry();
  print(fmt::format("using position: ({}, {})", pos.x, pos.y));
  print(fmt::format("using size: ({}, {})", size.x, size.y));
  auto* win = new OrvathGUI(this, pos, size);
  win->init();
  if (pos != wxDefaultPosition) win->Move(pos);
}

void Orvath::OnPostSplash() {
  if (commandLine.empty()) return;
  const std::string& last = commandLine.back();
  std::string ending = last.size() >= 5 ? last.substr(last.size() - 5) : std::string();
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ending == ".mdlx") modelmanager(last);
}

void Orvath::open(const std::string& path) {
  if (!endsWithIgnoringCase(path, ".mdlx")) {
    KSRDownloader::open(path);
    return;
  }
  reportError("open", [this, &path] { modelmanager(path); });
}

void Orvath::closeStore() {
  if (db && db->isOpen()) db->close();
}

namespace {

// The archive's time text, with English month names in every language so that the
// names of one folder sort and read alike: "16Dec2026-01h05m09s".
std::string archiveStamp(std::int64_t vellSec) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const vellsecond::BrokenDownTime t = vellsecond::vellToDatetime(vellSec);
  return fmt::format("{:02d}{}{:04d}-{:02d}h{:02d}m{:02d}s", t.day, kMonths[(t.month + 11) % 12], t.year, t.hour,
                     t.minute, t.second);
}

// Moves `from` to a new name in `folder`, never over an existing file: the first
// of "<base>", "<base>-2", "<base>-3" ... that does not exist yet. The hard link
// fails instead of replacing, so two archives never meet under one name.
std::string moveWithoutReplacing(const fs::path& from, const fs::path& folder, const std::string& base) {
  for (int n = 1; n < 1000; ++n) {
    const fs::path to = folder / (n == 1 ? base : fmt::format("{}-{}", base, n));
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        throw FileError(fmt::format("Cannot move {}: {}", from.string(), std::strerror(err)));
      }
      return to.string();
    }
    if (errno != EEXIST) throw FileError(fmt::format("Cannot archive {}: {}", from.string(), std::strerror(errno)));
  }
  throw FileError("Too many archives of the same time in " + folder.string());
}

}  // namespace

void Orvath::archiveDatabase() {
  if (isCompliance()) {
    // The compliance store is encrypted and only its normal close may touch it;
    // its checkpoints are made from the Backup/Restore menu.
    print("Archive key ignored: the compliance edition archives through Create Backup");
    return;
  }
  if (!db) return;
  if (!askyesno(_("Archive Database"),
                _("You are about to archive your existing data this will make it inaccessible.  Are you sure you want "
                  "to do this?"),
                window()))
    return;
  const fs::path path = db->filename();
  const fs::path folder = fs::path(databaseDir) / "ArchivedData";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw FileError(fmt::format("Cannot make the folder {}: {}", folder.string(), ec.message()));
  db->close();
  std::string archived;
  try {
    archived = moveWithoutReplacing(path, folder, path.filename().string() + ".bak_" +
                                                      archiveStamp(vellsecond::getVellSec()));
  } catch (...) {
    // The store is never left closed: the old file opens again.
    db = std::make_unique<OrvathDatabase>(path.string(), true, "orvath.sql");
    throw;
  }
  print("Archived the records to " + archived);
  db = std::make_unique<OrvathDatabase>(path.string(), true, "orvath.sql");
  colWidths.clear();
  // The new store's records come in the sort the table had.
  const RecordSort sort = records.sort();
  records.clear();
  records.setSort(sort);
  updateEntries();
}

// ---------------------------------------------------------------------------
// Edits and grid column events

void Orvath::updateDatabase(std::int64_t row, int col, const std::string& val, const std::string& old_val) {
  // The value and its audit row go in together (the old value is read from the
  // store, so the audit row holds what was stored): a missing column stores
  // nothing and raises.
  // A new value in a cell (its entry and its audit row) changes no column, axis
  // or filter of the store: the writes before it count, its own do not.
  catalogueState();
  db->editCell(row, col, CellValue(val));
  db->commit();
  seenWrites_ = db->db().writeMark();
  print(fmt::format("edited record {} column {}: {} -> {}", row, col, escapeForLog(old_val), escapeForLog(val)));
  // The stored value becomes the record's in the shown records; only a new key
  // (or a record that is not shown) needs the records read again.
  const std::vector<OrderedEntry>& shown = records.records();
  const auto at = std::find_if(shown.begin(), shown.end(), [row](const OrderedEntry& e) { return e.row_id == row; });
  if (!records.loaded() || at == shown.end() || records.isKeyColumn(col)) {
    updateEntries();
    return;
  }
  // The model derives the numeric columns and the axes from the records shown
  // after the edit; columns that became numeric are added to the store's axes.
  const std::vector<std::string> numericBefore = records.numericNames();
  const auto shownRow = static_cast<std::size_t>(at - shown.begin());
  const RecordsChange change = records.applyEdit(shownRow, col, val);
  if (records.numericNames() != numericBefore) setupAxes();
  // A change of the record's cells alone (it stays in its row) repaints that row.
  refreshViews(change, shownRow);
}

void Orvath::OnGridColSize(wxGridSizeEvent& e) {
  OrvathGUI* w = orvathWindow();
  if (!w || !w->grid) return;
  const int col = e.GetRowOrCol();
  if (col < 1) return;
  db->updateColumnWidth(col, MeasurementUnitsOrvath::PxWidthToXL(w->grid->GetColSize(col)));
  db->commit();
}

void Orvath::OnGridColMove(EventGridMove& e) {
  db->MoveColId(e.fromCol, e.toCol);
  db->commit();
}

void Orvath::OnMoveFinish(EventGridMoveFinish&) {
  // The records come back in the new column order, sorted as the grid is.
  updateEntries();
}

void Orvath::OnCellChange(wxGridEvent& evt) { evt.Skip(); }

}  // namespace orvath

#pragma once
// The water-activity controller: the analyser controller's link handling over a
// record store instead of test files. It keeps the stored records it shows in
// its records model (`records`: filtered, in display order), fills the grid and
// the chart from it, sorts and filters them, chooses the chart's axes, writes
// cell edits with their audit rows and follows the grid's column events.
//
// Two editions share it. The base edition (`orvath4`) is built as
//   auto c = std::make_unique<Orvath>();
//   c->initBaseEdition();   // analyser init, plain store, table and chart
// The compliance edition derives from it, constructs it with Edition::Compliance
// and runs its own start-up instead of initBaseEdition(); both run the shared
// steps through startWithStore.
//
// What the water-activity window asks of it beyond the analyser's part is
// RecordsWindowHost, which it implements over its own state.
//
// The member functions are grouped by topic, one source file each:
//   Orvath.cpp          start-up, store, edits, grid column events, archive
//   OrvathView.cpp      records, table, chart axes, sort
//   OrvathColumns.cpp   column menu and operations, filters, model manager
//   OrvathAudit.cpp     audit reports
//   OrvathExport.cpp    table exports and import
//   OrvathDownload.cpp  download and listening
#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KSRDownloader.h"
#include "gui/RecordsWindowHost.h"
#include "model/AuditSelection.h"
#include "model/MeasurementUnitsOrvath.h"
#include "model/OrvathDatabase.h"
#include "model/RecordTypes.h"
#include "model/RecordsModel.h"
#include "toolkit/app/Edition.h"

namespace vellkit {
class CtxTriggerEvent;
class EventGridMove;
class EventGridMoveFinish;
}  // namespace vellkit

class wxGridSizeEvent;
class wxGridEvent;

namespace orvath {

class OrvathGUI;
struct ColumnMenuHost;
class PollingDownloadDialog;

class Orvath : public KSRDownloader, public RecordsWindowHost {
 public:
  /// The base edition's controller; nothing is built until initBaseEdition().
  Orvath();
  ~Orvath() override;

  Edition edition() const override { return edition_; }
  bool isCompliance() const override { return edition_ == Edition::Compliance; }

  /// The base edition's start-up: the analyser's init (settings, window, title),
  /// the plain store "orvath.db" in the data folder of `long_name`, the table and
  /// chart, the grid's events and the first sort.
  void initBaseEdition();

  // --- state
  /// The record store; open from start-up to quit.
  std::unique_ptr<OrvathDatabase> db;
  /// What the table and the chart show: the stored records after filtering, in
  /// the grid's sort order, with their columns, which of them hold numbers and
  /// the chart's axes; nothing before the first load. The controller keeps no
  /// copy of any of it.
  RecordsModel records;
  /// Pixel widths of the grid columns (marker column first), computed once.
  std::vector<int> colWidths;
  /// The data folder of the store.
  std::string databaseDir;
  /// Shows a start-up step on the splash; empty when there is none.
  std::function<void(const std::string&)> splashStatus;

  // --- the state above as the window reaches it
  AnalyserWindowHost& analyserHost() override { return *this; }
  OrvathDatabase* recordStore() override { return db.get(); }
  RecordsModel& shownRecords() override { return records; }
  const std::vector<int>& storedColumnWidths() const override { return colWidths; }

  OrvathGUI* orvathWindow() const;

  // --- start-up steps shared by both editions (Orvath.cpp)
  /// When the main window is first shown: before the store opens (so that boxes
  /// the opening shows have it behind them), or once the start has ended well.
  enum class ShowWindow { BeforeStore, WhenStarted };
  /// The start after an edition's own first steps: empties the views' state,
  /// shows "Loading User Interface...", runs the analyser's init (which builds the
  /// window), shows "Loading Database...", opens the store with `openStore`, loads
  /// it into the views, runs `beforeGridEvents` when given, binds the grid's events
  /// and sorts. A start that fails shows its reason and no window. With
  /// ShowWindow::WhenStarted (whose store's open shows no box) `openStore` and the
  /// first read of the records run off the window's thread while the window is
  /// made (they must touch nothing of the controller's); what they print, throw
  /// and read comes where the steps stand in that order.
  void startWithStore(ShowWindow show, const std::function<std::unique_ptr<OrvathDatabase>()>& openStore,
                      const std::function<void()>& beforeGridEvents = {});
  /// The store's open and first read as the work run aside did them.
  struct StoreAhead;
  /// Empties the numeric axes, reads the column map, sets up the axes, brings the
  /// table to the front, fills the tool bar, loads the records when the store has
  /// any (those of `ahead` when given), sorts the grid on its first data column
  /// and marks its filtered labels.
  void loadStoreIntoViews(StoreAhead* ahead = nullptr);
  /// Binds the grid's column drag, drag end, column resize, cell value,
  /// column-menu and right-click (audit) events to this controller.
  void bindGridEvents();

  // --- window and program (Orvath.cpp)
  void createGUIs() override;
  /// Opens the model manager for a ".mdlx" file named last on the command line.
  void OnPostSplash() override;
  using KSRDownloader::open;
  std::optional<std::string> getOpenName() override { return std::string("Orvath"); }
  bool hasViewableData() override { return true; }
  /// Closes the record store (the analyser's quit calls it).
  void closeStore() override;
  /// Ctrl+Shift+A. The base edition moves its plain store into "ArchivedData"
  /// under a name with the date and time, never over an older archive, and opens
  /// a new empty store. The compliance edition's encrypted store is never closed
  /// here: the key only logs.
  void archiveDatabase();

  // --- records, table and chart (OrvathView.cpp)
  /// Reads, filters and sorts the records, sets up the axes, then table and chart.
  void updateEntries() override;
  /// updateEntries for work that keeps the window disabled meanwhile (a download,
  /// an import): the window's events run at once and then every few tens of
  /// milliseconds while the records are read and derived, and new axes are
  /// committed off the window's thread. Nothing else may call it: a command
  /// started from those events would find the reload half done.
  void updateEntriesTurningEvents();
  /// Reads the records again into `records` (one pass, filtered, in their sort).
  void reloadRecords() override;
  /// Shows what a change of `records` touched: the table's cells (those of shown
  /// record `row` alone, when it names one), its rows or all of it, and the chart
  /// (see updatePlot).
  void refreshViews(RecordsChange change, std::optional<std::size_t> row = std::nullopt);
  /// (an empty label then the visible column names in display order; nothing then
  /// their default column rows).
  std::pair<std::vector<std::string>, std::vector<std::optional<ColumnInfoTuple>>> getTableLabels();
  /// The grid shows `records` (labels, editable columns, counts, widths).
  void updateTable() override;
  /// The chart is drawn now when it is shown; a hidden chart is drawn when it is
  /// shown next (drawChartIfStale).
  void updatePlot() override;
  /// One draw of the chart from `records`, shown or not.
  void drawChart();
  /// Draws the chart when something changed since its last draw.
  void drawChartIfStale() override;
  /// Clears the chart: it is drawn at its next showing.
  void dropChart() override;
  /// Table, then chart; the two flags are the analyser's and change nothing here.
  void updatePlotAndTable(bool preserveXaxis = true, bool preserveYaxes = true) override;
  /// The chart anew at its default ranges; the table stays as it is.
  void ViewDefaultLayout() override;
  /// The filters' marks on the labels, then the records read again.
  void redoTable() override;
  /// Sorts the records on grid column `sortOn` (-1: their sort column) in
  /// `sortDir` ("ascending"/"descending"; nothing: their direction); the records
  /// model keeps the sort, the table and chart show it.
  void SortEntries(int sortOn = -1, const std::optional<std::string>& sortDir = std::nullopt);
  /// The grid column SortEntries(sortOn) sorts on (and then fills the table
  /// again); nothing when it leaves records and table as they are.
  std::optional<int> sortColumn(int sortOn = -1) const override;
  void resizeColumns() override;
  std::vector<int> GetColWidths();
  void setupAxes() override;
  /// Display positions of the numeric visible columns.
  std::vector<std::size_t> findNumericAxes();
  /// The names of the numeric visible columns, in display order.
  std::vector<std::string> numericAxisNames();
  void principalaxis() override;
  void axisselection() override;
  /// Display position of a column name in the grid's map, nothing when absent.
  std::optional<int> getAxisNumFromLabel(const std::string& label) const;
  std::vector<std::string> chartAxisNames() const override { return records.chartAxes(); }
  /// The chart's x axis column, as the records model derives it.
  const std::string& principalAxisName() const override { return records.principalAxis(); }
  std::vector<std::string> hiddenColumnNames() override;
  void showColumnByName(const std::string& name) override;
  int dateColumn() override { return -1; }

  // --- edits and grid column events (Orvath.cpp)
  /// A cell edit: the value of the record `row` (row id) in the column at display
  /// position `col` and its audit row, in one commit; then that record changes in
  /// `records` and the views show it. A column that is not there stores nothing
  /// and the error is raised.
  void updateDatabase(std::int64_t row, int col, const std::string& val, const std::string& old_val) override;
  void OnGridColSize(wxGridSizeEvent& e);
  void OnGridColMove(vellkit::EventGridMove& e);
  void OnMoveFinish(vellkit::EventGridMoveFinish& e);
  void OnCellChange(wxGridEvent& evt);

  // --- columns, filters and models (OrvathColumns.cpp)
  /// The column menu of a label's filter button.
  void OnGridContext(vellkit::CtxTriggerEvent& evt);
  /// The model manager; with `importPath` it imports that ".mdlx" file at once.
  void modelmanager(const std::optional<std::string>& importPath = std::nullopt) override;
  /// Registers the handlers of this topic that the menus name.
  void registerColumnOperations();
  /// "Visible Columns" and the column menu's "Hidden Columns": the column manager
  /// over every column; its choice is stored and the table rebuilt.
  void columnmanager();
  /// Writes every stored filter to a ".flt" file (asked for when not given).
  void exportFilters(const std::optional<std::string>& fname = std::nullopt);
  /// Replaces the stored filters with a ".flt" file's (asked for, after a warning,
  /// when not given) and re-applies them.
  void importFilters(const std::optional<std::string>& fname = std::nullopt);
  /// What the column menu calls back for: this store and its refreshes.
  ColumnMenuHost columnMenuHost();

  // --- audit reports (OrvathAudit.cpp)
  /// A right click on a grid cell: the audit menu for the grid's selected cells
  /// (the clicked cell alone when none is selected), then the chosen report.
  void onGridRightClickMenu(wxGridEvent& evt);
  /// Reads the audit rows of the cells the mode covers (the shown records and
  /// their columns only) and shows them.
  void GenerateAudit(const std::vector<GridCell>& selectedCells, AuditMode auditMode);
  /// The cells' audit rows per grid row and column name (of the shown columns).
  RowAudits proccessCellEdits(std::vector<CellEdits> cellEdits);
  /// Shows the "Audit Report" dialog of the rows' audits, limited to the grid
  /// columns `onlyCols` (all shown columns when only the marker column is left).
  void ShowAudits(RowAudits rowAudits, const std::vector<int>& onlyCols);
  /// Binds the grid's right click on a cell to onGridRightClickMenu.
  void bindAuditEvents();
  void registerAuditOperations();

  // --- users (the compliance controller's)
  /// Whether the current user is an administrator in the store; the base
  /// edition has no administrators.
  bool IsAdmin() const override { return false; }

  // --- table exports and import (OrvathExport.cpp)
  /// Registers "importTable" in the base edition alone (the export command is the
  /// analyser's "exportTable"); the compliance edition has no table import.
  void registerExportOperations();
  /// File > Export > Table..., Ctrl+S, the "export" tool: asks when "Date Time" or
  /// "Device" is hidden, then the save dialog; the chosen type decides the writer
  /// (the compliance report, in the compliance edition only; the spreadsheet; the
  /// text) and the file's extension.
  void exportTable() override;
  /// The compliance report of the grid as shown, with its filters and signatures.
  void GenerateReport(const std::string& fname);
  /// The spreadsheet of the records: asks once when there are more than 65531 and
  /// writes nothing on No. Whether a file was written.
  bool doExport(const std::string& fname, const std::vector<OrderedEntry>& exported);
  /// The comma-separated text of the records; a cell without a Latin-1 form stops
  /// it before anything is written (FormatError naming record and column).
  bool doCSVExport(const std::string& fname, const std::vector<OrderedEntry>& exported);
  /// The question asked when an import key column is hidden.
  static std::string hiddenColumnWarning(const std::string& column);
  /// File > Import: a spreadsheet or comma-separated file into the store (the
  /// compliance edition's do nothing).
  virtual void importTable();
  virtual void doImport(const std::string& fname);
  /// The status of an import step (see importProgress).
  void updateImport(std::size_t numProcessed, std::size_t totalRecords, int stage);

  // --- download and listening (OrvathDownload.cpp)
  /// Downloads the connected meter's new records (through reportError); a
  /// listen-only meter is listened to while the listening dialog is open.
  void download() override;
  /// "addRecord": one result a listen-only meter announced, stored at once.
  void addRecord(const std::any& msg);
  void startPolling();
  void endPolling();
  /// The listening dialog's annotation; empty when it is not open.
  std::string download_annotation() const;
  /// "Synchronize Time": the meter's clock set to the computer's.
  void SetDeviceTime();
  /// The connect's firmware-age test; an unreadable version is a connection error.
  bool isOldDevice() override;
  /// Whether the open link's version reply names a Mark 7 ("QM7").
  bool connectedToMark7() const override;
  /// True while the listening dialog is open.
  bool polling = false;
  /// The listening dialog while it is open (it lives for the modal run only).
  PollingDownloadDialog* polling_txt = nullptr;
  /// Shows the listening dialog modally (tests replace it).
  std::function<void(PollingDownloadDialog&)> showPollingDialog;
  /// Subscribes "addRecord" and registers the handlers of this topic.
  void registerDownloadOperations();

 protected:
  /// A file handed over by a second start (the base edition's lock): a ".mdlx"
  /// model file opens the model manager with it, as one on the command line does.
  void open(const std::string& path) override;
  /// Where a commit runs: on the window's thread, or off it (commitReporting)
  /// while the window's events run, for work that keeps the window disabled.
  enum class CommitOn { WindowThread, Aside };
  /// Commits what the steps before wrote; a store with nothing written is left as
  /// it is (a commit of the protected store seals the whole file).
  void commitIfChanged(CommitOn commit = CommitOn::WindowThread);
  /// setupAxes, its commit run as `commit` says.
  void setupAxes(CommitOn commit);
  /// For the compliance edition: the same controller with its edition.
  explicit Orvath(Edition edition);
  /// The store's file: "orvath.db" in databaseDir.
  std::string databasePath() const;

 private:
  /// Counts the states of the store's columns, axes and filters: every write to
  /// the store but the edits of cells made through updateDatabase (which change
  /// none of them) starts a new one. What is read from them is read again only
  /// in a new state.
  std::uint64_t catalogueState();
  /// The store's write mark as catalogueState last saw it, with the writes of
  /// the cell edits since.
  vellkit::DBCore::WriteMark seenWrites_;
  std::uint64_t catalogueStates_ = 0;
  /// What the store's axes were set up from: the store's state of its columns
  /// and axes, and the shown columns with the numeric ones among them.
  struct AxesBasis {
    std::uint64_t catalogue = 0;
    std::vector<std::string> labels;
    std::vector<std::size_t> numeric;
    std::string principal;
    bool operator==(const AxesBasis&) const = default;
  };
  AxesBasis axesBasis();
  /// The basis of the last set-up of the axes; nothing before one, or when the
  /// store was empty then.
  std::optional<AxesBasis> axesSetUp_;
  /// The hidden columns' names as read in that state of the store.
  struct HiddenColumns {
    std::uint64_t catalogue = 0;
    std::vector<std::string> names;
  };
  std::optional<HiddenColumns> hiddenColumns_;

  void registerOperations();
  /// The start's numeric axes: those of the records with their first flags,
  /// written only when the store holds others. Not committed here: the table is
  /// made anew at every start (the compliance edition's start leaves it to the
  /// next commit, so that the start seals nothing).
  void resetNumericAxes();
  Edition edition_ = Edition::Base;
  /// The compliance edition's start fills the views: the numeric axes it writes
  /// are not committed.
  bool fillingAtStart_ = false;
  /// The chart misses a change (it was hidden when the change came).
  bool chartStale_ = true;
  vellkit::Bus::Subscription addRecordSub_;
};

}  // namespace orvath

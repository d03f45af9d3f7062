// The water-activity controller's records, table and chart: reading and
// filtering the records, the table fill with dates and hide marks, the column
// widths, the sort, and the chart's axes.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <wx/choicdlg.h>

#include "Orvath.h"
#include "gui/OrvathGUI.h"
#include "model/MeasurementUnitsOrvath.h"
#include "model/RecordTable.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/widgets/WholeRows.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;

// ---------------------------------------------------------------------------
// Records

void Orvath::updateEntries() {
  reloadRecords();
  setupAxes();
  updatePlotAndTable();
}

void Orvath::updateEntriesTurningEvents() {
  // The events run first: the status the caller just set shows, and the work
  // before (an import's last statuses) does not add to the stretch the read
  // begins with.
  guiYield();
  PacedGuiYield turn;
  records.reload(*db, records.sort(), [&turn] { turn(); });
  // New axes are committed off the window's thread: the base edition's commit
  // waits for the disk, the compliance edition's seals the whole file.
  setupAxes(CommitOn::Aside);
  updatePlotAndTable();
}

void Orvath::reloadRecords() { records.reload(*db, records.sort()); }

std::pair<std::vector<std::string>, std::vector<std::optional<ColumnInfoTuple>>> Orvath::getTableLabels() {
  std::pair<std::vector<std::string>, std::vector<std::optional<ColumnInfoTuple>>> out;
  out.first.push_back("");
  out.second.push_back(std::nullopt);
  for (ColumnInfoTuple& info : db->GetColumnInfoTuples()) {
    out.first.push_back(info.name);
    out.second.push_back(std::move(info));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Table

void Orvath::updateTable() {
  OrvathGUI* w = orvathWindow();
  if (!w || !w->tablePane || !records.loaded()) return;
  w->showRecords(records);
  resizeColumns();
}

void Orvath::refreshViews(RecordsChange change, std::optional<std::size_t> row) {
  if (change == RecordsChange::None) return;
  if (OrvathGUI* w = orvathWindow()) {
    if (touches(change, RecordsChange::Columns))
      updateTable();
    else
      w->refreshRecords(change, row);
  }
  updatePlot();
}

void Orvath::updatePlot() {
  OrvathGUI* w = orvathWindow();
  if (!w || !records.loaded()) return;
  // A hidden chart is drawn when it is shown next, once, whatever changed meanwhile.
  chartStale_ = true;
  if (w->chartShown()) drawChart();
}

void Orvath::drawChart() {
  OrvathGUI* w = orvathWindow();
  if (!w || !records.loaded()) return;
  w->drawPlot(records);
  chartStale_ = false;
}

void Orvath::drawChartIfStale() {
  if (chartStale_) drawChart();
}

void Orvath::dropChart() {
  if (OrvathGUI* w = orvathWindow()) w->clearChart();
  chartStale_ = true;
}

void Orvath::updatePlotAndTable(bool, bool) {
  updateTable();
  updatePlot();
}

void Orvath::ViewDefaultLayout() {
  // The chart anew at its default ranges, the table as it is.
  updatePlot();
}

void Orvath::redoTable() {
  // The filter marks of the labels, then the records through the filters.
  if (OrvathGUI* w = orvathWindow(); w && w->tablePane)
    w->ApplyFilters();
  else
    updateEntries();
}

std::optional<int> Orvath::sortColumn(int sortOn) const {
  OrvathGUI* w = orvathWindow();
  if (!w || !w->tablePane) return std::nullopt;
  const std::vector<std::string>& labels = records.labels();
  if (sortOn >= static_cast<int>(labels.size())) return std::nullopt;
  if (sortOn < 0) sortOn = records.sort().column;
  if (sortOn < 1 || labels.empty() || !records.loaded()) return std::nullopt;
  return sortOn;
}

void Orvath::SortEntries(int sortOn, const std::optional<std::string>& sortDir) {
  const std::optional<int> column = sortColumn(sortOn);
  if (!column) return;
  const bool descending = sortDir ? *sortDir == "descending" : records.sort().descending;
  refreshViews(records.setSort({*column, descending}));
  // The label of the sort column shows the sort the records have now.
  if (OrvathGUI* w = orvathWindow(); w && w->tablePane) w->tablePane->grid->GetGridColLabelWindow()->Refresh();
}

void Orvath::resizeColumns() {
  OrvathGUI* w = orvathWindow();
  if (!w || !w->tablePane || !w->hasTableColumns()) return;
  if (colWidths.empty()) colWidths = GetColWidths();
  w->setColumnWidths(colWidths);
}

std::vector<int> Orvath::GetColWidths() {
  std::vector<int> widths{MeasurementUnitsOrvath::kMarkerColumnPx};
  for (const ColumnInfoTuple& info : records.loaded() ? records.columnInfo() : db->GetColumnInfoTuples()) {
    const double size = cellAsReal(info.size).value_or(10.8);
    widths.push_back(MeasurementUnitsOrvath::gridColumnPx(size));
  }
  return widths;
}

// ---------------------------------------------------------------------------
// Chart axes

void Orvath::setupAxes() { setupAxes(CommitOn::WindowThread); }

std::uint64_t Orvath::catalogueState() {
  const vellkit::DBCore::WriteMark now = db->db().writeMark();
  if (now != seenWrites_) {
    seenWrites_ = now;
    ++catalogueStates_;
  }
  return catalogueStates_;
}

Orvath::AxesBasis Orvath::axesBasis() {
  return {catalogueState(), records.labels(), records.numericPositions(), records.principalAxis()};
}

void Orvath::setupAxes(CommitOn commit) {
  if (!db) return;
  // Nothing written to the store since the last set-up, over the same columns:
  // it would read back the axes that set-up left, and only drop the pick of y
  // axes. (Each swap between table and chart sets them up.)
  if (axesSetUp_ && *axesSetUp_ == axesBasis()) {
    records.dropAxisPick();
    return;
  }
  axesSetUp_.reset();
  if (db->GetNextRowID() == 0) return;
  const std::vector<std::size_t> numeric = findNumericAxes();
  const std::size_t labels = getTableLabels().first.size();
  if (!std::all_of(numeric.begin(), numeric.end(), [&](std::size_t p) { return p < labels; })) {
    // A catalogue of the older 0-based layout: repaired, then read again.
    db->fixOldDatabase();
    reloadRecords();
  }
  // Names already stored keep their flags; only new ones are added.
  std::set<std::string> stored;
  for (const EntryDict& row : db->db().select("numericaxes"))
    if (const CellValue* name = row.find("name")) stored.insert(cellToText(*name));
  std::vector<std::string> added;
  for (const std::string& name : records.numericNames())
    if (!stored.count(name)) added.push_back(name);
  if (!added.empty()) db->AddNumericAxes(added);
  // Axes that are stored already change nothing: nothing is written then.
  commitIfChanged(commit);
  // Every numeric column is drawn again over the stored principal axis.
  records.readAxes(*db);
  axesSetUp_ = axesBasis();
}

std::vector<std::size_t> Orvath::findNumericAxes() {
  if (!records.loaded() || records.records().empty()) return {};
  if (records.records().front().entry.empty()) {
    print("ERROR NO ENTRIES FOUND IN FIND NUMERIC AXES");
    return {};
  }
  return records.numericPositions();
}

std::vector<std::string> Orvath::numericAxisNames() { return records.numericNames(); }

void Orvath::principalaxis() {
  const std::vector<std::string> choices = records.numericNames();
  if (choices.empty()) return;
  wxArrayString shown;
  for (const std::string& c : choices) shown.Add(toWx(c));
  wxSingleChoiceDialog dialog(window(), toWx(_("Select a Principal Axis")), toWx(_("Principal Axis")), shown);
  showWholeRows(dialog, shown.size());
  auto at = std::find(choices.begin(), choices.end(), records.principalAxis());
  if (at == choices.end()) at = std::find(choices.begin(), choices.end(), "Date Time");
  dialog.SetSelection(at == choices.end() ? 0 : static_cast<int>(at - choices.begin()));
  if (dialog.ShowModal() != wxID_OK) return;
  const int chosen = dialog.GetSelection();
  if (chosen < 0 || chosen >= static_cast<int>(choices.size())) return;
  const std::string& name = choices[static_cast<std::size_t>(chosen)];
  std::vector<std::string> others;
  for (const std::string& c : choices)
    if (c != name) others.push_back(c);
  db->ToggleNumericAxes({name}, std::nullopt, true);
  db->ToggleNumericAxes(others, std::nullopt, false);
  db->commit();
  setupAxes();
  updatePlotAndTable();
}

void Orvath::axisselection() {
  const std::vector<std::string> choices = records.dependentChoices();
  if (choices.empty()) return;
  std::set<std::string> enabled;
  for (const EntryDict& row : db->db().select("numericaxes")) {
    const CellValue* name = row.find("name");
    const CellValue* on = row.find("isEnabled");
    if (name && on && cellAsInteger(*on).value_or(0) != 0) enabled.insert(cellToText(*name));
  }
  wxArrayString shown;
  wxArrayInt preselected;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    shown.Add(toWx(choices[i]));
    if (enabled.count(choices[i])) preselected.Add(static_cast<int>(i));
  }
  wxMultiChoiceDialog dialog(window(), toWx(_("Axes to display")), toWx(_("Dependent Axes")), shown);
  dialog.SetSelections(preselected);
  if (dialog.ShowModal() != wxID_OK) return;
  std::vector<std::string> picked, dropped;
  const wxArrayInt chosen = dialog.GetSelections();
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const bool on = std::find(chosen.begin(), chosen.end(), static_cast<int>(i)) != chosen.end();
    (on ? picked : dropped).push_back(choices[i]);
  }
  records.chooseAxes(picked);
  db->ToggleNumericAxes(picked, true);
  db->ToggleNumericAxes(dropped, false);
  db->commit();
  updatePlotAndTable();
}

std::optional<int> Orvath::getAxisNumFromLabel(const std::string& label) const {
  if (!records.loaded()) return std::nullopt;
  return records.positionOf(label);
}

std::vector<std::string> Orvath::hiddenColumnNames() {
  // Asked at every swap to the chart: read once in each state of the store's columns.
  const std::uint64_t state = catalogueState();
  if (hiddenColumns_ && hiddenColumns_->catalogue == state) return hiddenColumns_->names;
  std::vector<std::string> names;
  for (const EntryDict& row : db->HiddenColumns())
    if (const CellValue* name = row.find("name")) names.push_back(cellToText(*name));
  hiddenColumns_ = HiddenColumns{state, names};
  return names;
}

void Orvath::showColumnByName(const std::string& name) {
  db->ShowColumnByName(name);
  db->commit();
}

void Orvath::commitIfChanged(CommitOn commit) {
  if (fillingAtStart_) return;
  if (!db || !db->db().inTransaction()) return;
  if (commit == CommitOn::Aside)
    db->db().commitReporting({});
  else
    db->commit();
}

}  // namespace orvath

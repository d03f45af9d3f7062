// The water-activity controller's records, table and chart: reading and
// filtering the records, the table fill with dates and hide marks, the column
// widths, the sort, and the chart's axes.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <wx/choicdlg.h>
#include <wx/grid.h>

#include "Orvath.h"
#include "gui/OrvathGUI.h"
#include "model/Filters.h"
#include "model/MeasurementUnitsOrvath.h"
#include "model/RecordTable.h"
#include "toolkit/gui/GridPane.h"
#include "toolkit/gui/TableData.h"
#include "toolkit/gui/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;

namespace {

std::vector<std::string> visibleNames(const std::vector<ColMapEntry>& colMap) {
  std::vector<ColMapEntry> shown;
  for (const ColMapEntry& c : colMap)
    if (c.col_order > 0) shown.push_back(c);
  std::stable_sort(shown.begin(), shown.end(),
                   [](const ColMapEntry& a, const ColMapEntry& b) { return a.col_order < b.col_order; });
  std::vector<std::string> names;
  names.reserve(shown.size());
  for (const ColMapEntry& c : shown) names.push_back(c.name);
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

void Orvath::updateEntries() {
  entries = getOrderedEntries();
  setupAxes();
  updatePlotAndTable();
}

std::vector<OrderedEntry> Orvath::getOrderedEntries() {
  auto [records, shownColumns] = db->GetMeasurementMatrix();
  if (OrvathGUI* w = orvathWindow(); w && w->tablePane) {
    TableData* table = w->tablePane->data;
    std::vector<std::string> labels{""};
    std::map<std::string, int> order{{"", 0}};
    std::map<std::string, int> ids{{"", 0}};
    for (const ColMapEntry& c : db->GetColMap()) {
      if (c.col_order <= 0) continue;
      order[c.name] = static_cast<int>(c.col_order);
      ids[c.name] = static_cast<int>(c.col_id);
    }
    for (const std::string& name : visibleNames(shownColumns)) labels.push_back(name);
    table->colLabels = labels;
    table->colMapOrder = std::move(order);
    table->colMapId = std::move(ids);
  }
  return ApplyFiltersToList(std::move(records), shownColumns);
}

std::vector<OrderedEntry> Orvath::ApplyFiltersToList(std::vector<OrderedEntry> entryList,
                                                     const std::vector<ColMapEntry>& columns) {
  const std::vector<FilterRow> stored = db->getFilters();
  if (stored.empty()) return entryList;
  std::vector<OrderedEntry> passed;
  const auto kept = filters::ApplyFiltersToList(visibleNames(columns), entryList, stored);
  passed.reserve(kept.size());
  for (const auto& [entry, index] : kept) passed.push_back(std::move(entryList[index]));
  return passed;
}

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
  if (!w || !w->tablePane) return;
  wxGrid* grid = w->tablePane->grid;
  const bool froze = !grid->IsFrozen();
  if (froze) grid->Freeze();
  struct Thaw {
    wxGrid* grid;
    bool froze;
    ~Thaw() {
      if (froze) grid->Thaw();
    }
  } thaw{grid, froze};
  if (!entries) return;

  const std::vector<std::string> labels = getTableLabels().first;
  const auto dateAt = std::find(labels.begin(), labels.end(), "Date Time");
  // Cell i of a record is grid column i + 1 (column 0 holds the mark).
  const std::ptrdiff_t dateCell = dateAt == labels.end() ? -1 : (dateAt - labels.begin()) - 1;
  const std::vector<RecordKey> stored = db->GetHiddenTimes();
  w->hiddenKeys = std::set<RecordKey>(stored.begin(), stored.end());

  std::vector<TableData::Row> rows;
  rows.reserve(entries->size());
  for (const OrderedEntry& e : *entries) {
    TableData::Row row;
    row.reserve(e.entry.size() + 1);
    row.emplace_back(std::string(w->hiddenKeys.count(e.uniqueKey) ? heavyX : emptyBox));
    for (std::size_t i = 0; i < e.entry.size(); ++i)
      row.emplace_back(static_cast<std::ptrdiff_t>(i) == dateCell ? dateCellText(e.entry[i]) : e.entry[i]);
    rows.push_back(std::move(row));
  }
  w->updateTable(std::move(rows), labels);
  std::vector<int>& editable = w->tablePane->editableList();
  editable.clear();
  for (std::int64_t c : db->GetEditableColumns()) editable.push_back(static_cast<int>(c));
  w->tablePane->allowSort = true;
  w->updateColMap();
  if (!grid->IsShown()) {
    grid->Show();
    w->tablePane->Layout();
  }
  resizeColumns();
  w->tablePane->data->ResetView(grid);
}

void Orvath::updatePlot() {
  OrvathGUI* w = orvathWindow();
  if (!w || !entries) return;
  w->drawPlot(getTableLabels().first, *entries);
}

void Orvath::updatePlotAndTable(bool, bool) {
  updateTable();
  updatePlot();
}

void Orvath::redoTable() {
  updateEntries();
  if (OrvathGUI* w = orvathWindow()) {
    std::vector<TableData::Row> rows;
    if (entries)
      for (const OrderedEntry& e : *entries) rows.emplace_back(e.entry.begin(), e.entry.end());
    w->updateTable(std::move(rows), db->getColumnLabels());
    w->ApplyFilters();
  }
  SortEntries();
}

std::optional<int> Orvath::sortColumn(int sortOn) const {
  OrvathGUI* w = orvathWindow();
  if (!w || !w->tablePane) return std::nullopt;
  const std::vector<std::string>& labels = w->tablePane->data->colLabels;
  if (sortOn >= static_cast<int>(labels.size())) return std::nullopt;
  if (sortOn < 0) sortOn = w->tablePane->grid->sortcol;
  if (sortOn < 1 || labels.empty() || !entries) return std::nullopt;
  return sortOn;
}

void Orvath::SortEntries(int sortOn, const std::optional<std::string>& sortDir) {
  const std::optional<int> column = sortColumn(sortOn);
  if (!column) return;
  const std::string direction = sortDir.value_or(orvathWindow()->tablePane->grid->sortdir);
  sortEntries(*entries, static_cast<std::size_t>(*column - 1), direction == "descending");
  updateTable();
}

void Orvath::resizeColumns() {
  OrvathGUI* w = orvathWindow();
  if (!w || !w->grid || w->grid->GetNumberCols() == 0) return;
  if (colWidths.empty()) colWidths = GetColWidths();
  for (int c = 0; c < w->grid->GetNumberCols() && c < static_cast<int>(colWidths.size()); ++c)
    w->grid->SetColSize(c, colWidths[static_cast<std::size_t>(c)]);
}

std::vector<int> Orvath::GetColWidths() {
  std::vector<int> widths{MeasurementUnitsOrvath::kMarkerColumnPx};
  for (const ColumnInfoTuple& info : db->GetColumnInfoTuples()) {
    const double size = cellAsReal(info.size).value_or(10.8);
    widths.push_back(MeasurementUnitsOrvath::gridColumnPx(size));
  }
  return widths;
}

// ---------------------------------------------------------------------------
// Chart axes

void Orvath::setupAxes() {
  if (!db || db->GetNextRowID() == 0) return;
  std::string principal;
  try {
    principal = db->getPrimaryAxis();
  } catch (const std::exception&) {
    principal = "Date Time";
  }
  const std::vector<std::size_t> numeric = findNumericAxes();
  std::vector<std::string> labels = getTableLabels().first;
  const bool fits = std::all_of(numeric.begin(), numeric.end(), [&](std::size_t p) { return p < labels.size(); });
  if (!fits) {
    // A catalogue of the older 0-based layout: repaired, then named by the grid.
    db->fixOldDatabase();
    entries = getOrderedEntries();
    if (OrvathGUI* w = orvathWindow(); w && w->tablePane) labels = w->tablePane->data->colLabels;
  }
  std::vector<std::string> names;
  for (std::size_t p : numeric)
    if (p < labels.size()) names.push_back(labels[p]);
  // Names already stored keep their flags; only new ones are added.
  std::set<std::string> stored;
  for (const EntryDict& row : db->db().select("numericaxes"))
    if (const CellValue* name = row.find("name")) stored.insert(cellToText(*name));
  std::vector<std::string> added;
  for (const std::string& name : names)
    if (!stored.count(name)) added.push_back(name);
  if (!added.empty()) db->AddNumericAxes(added);
  db->commit();
  axisSelections.clear();
  for (const std::string& name : names)
    if (name != principal && name != "Date Time") axisSelections.push_back(name);
  principalAxis = principal;
}

std::vector<std::size_t> Orvath::findNumericAxes() {
  colMap = db->GetColMap();
  if (!entries || entries->empty()) return {};
  if (entries->front().entry.empty()) {
    print("ERROR NO ENTRIES FOUND IN FIND NUMERIC AXES");
    return {};
  }
  return numericColumns(visibleNames(colMap), *entries);
}

namespace {

std::vector<std::string> numericNames(Orvath& c) {
  const std::vector<std::string> labels = c.getTableLabels().first;
  std::vector<std::string> names;
  for (std::size_t p : c.findNumericAxes())
    if (p < labels.size()) names.push_back(labels[p]);
  return names;
}

}  // namespace

void Orvath::principalaxis() {
  const std::vector<std::string> choices = numericNames(*this);
  if (choices.empty()) return;
  wxArrayString shown;
  for (const std::string& c : choices) shown.Add(toWx(c));
  wxSingleChoiceDialog dialog(window(), toWx(_("Select a Principal Axis")), toWx(_("Principal Axis")), shown);
  auto at = std::find(choices.begin(), choices.end(), principalAxis);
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
  std::vector<std::string> choices;
  for (const std::string& c : numericNames(*this))
    if (c != "Date Time") choices.push_back(c);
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
  axisSelections = picked;
  db->ToggleNumericAxes(picked, true);
  db->ToggleNumericAxes(dropped, false);
  db->commit();
  updatePlotAndTable();
}

std::optional<int> Orvath::getAxisNumFromLabel(const std::string& label) const {
  OrvathGUI* w = orvathWindow();
  if (!w || !w->tablePane || !w->tablePane->data->colMapOrder) return std::nullopt;
  const auto& order = *w->tablePane->data->colMapOrder;
  auto it = order.find(label);
  if (it == order.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Orvath::hiddenColumnNames() {
  std::vector<std::string> names;
  for (const EntryDict& row : db->HiddenColumns())
    if (const CellValue* name = row.find("name")) names.push_back(cellToText(*name));
  return names;
}

void Orvath::showColumnByName(const std::string& name) {
  db->ShowColumnByName(name);
  db->commit();
  colMap = db->GetColMap();
}

}  // namespace orvath

// The analyser controller's chart and table: rows and series of the tests, the
// axis choices, the two view switches, the spreadsheet export and the Configure
// and stage-viewer dialogs of the test on display.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <wx/choicdlg.h>
#include <nlohmann/json.hpp>

#include "KSRDownloader.h"
#include "gui/KSRDownloaderGUI.h"
#include "gui/KSRWizard.h"
#include "gui/MoistureContentCalculator.h"
#include "model/MeasurementUnits.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/TableData.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/widgets/WholeRows.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/output/SpreadsheetWriter.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;
using vellkit::numtext::formatReal;
namespace units = MeasurementUnits;

namespace {

// The untranslated texts are the values principalAxis holds and is compared with, and a position
// in this list is also the row number in the dialog of principalaxis(). Translation happens only
// when the choices are shown.
const std::vector<std::string>& principalAxes() {
  static const std::vector<std::string> axes = {"Water Activity", "Water Potential (MPa)", "Cumulative Time (hr)",
                                                "Absolute Time"};
  return axes;
}

}  // namespace

// Binds the operation names to this controller and installs the real stage dialog in showStages. A
// test's replacement for showStages has to be assigned after this call, which would otherwise
// overwrite it.
void KSRDownloader::registerViewOperations() {
  addOperation("principalaxis", [this] { principalaxis(); });
  addOperation("axisselection", [this] { axisselection(); });
  addOperation("ViewDefaultLayout", [this] { ViewDefaultLayout(); });
  addOperation("OnToggleMultipleIsotherms", [this] { OnToggleMultipleIsotherms(); });
  addOperation("OnToggleOverlapAxes", [this] { OnToggleOverlapAxes(); });
  addOperation("OnViewStages", [this] { OnViewStages(); });
  addOperation("calculateMoistureContent", [this] { calculateMoistureContent(); });
  addOperation("exportTable", [this] { exportTable(); });
  showStages = [this](const ViewStagesDefaults& defaults) {
    ViewStagesDialog dialog(window(), defaults);
    dialog.run();
  };
}

// Null when there is no window or it is of another type, so callers check the result before
// touching the chart or table.
KSRDownloaderGUI* KSRDownloader::ksrWindow() const { return dynamic_cast<KSRDownloaderGUI*>(window()); }

// The pointer refers into openFiles and dangles once that entry is erased. A key without an entry,
// such as the empty text left after the last close, gives null just like no key at all.
const TestRecord* KSRDownloader::displayedTest() const {
  if (!currentOpen) return nullptr;
  auto it = openFiles.find(*currentOpen);
  return it == openFiles.end() ? nullptr : &it->second;
}

// Without an analyser window the hidden records keep the options' default, while the principal
// axis still applies.
std::optional<PlotAndTable> KSRDownloader::genPlotAndTableData(const TestRecord& record) const {
  AnalyserViewOptions options;
  options.principalAxis = principalAxis;
  if (KSRDownloaderGUI* w = ksrWindow()) options.hiddenRids = w->hiddenRids;
  options.hiddenMark = heavyX;
  options.shownMark = emptyBox;
  return orvath::genPlotAndTableData(record, options);
}

std::vector<std::string> KSRDownloader::genTableLabels() const {
  const TestRecord* shown = displayedTest();
  return orvath::genTableLabels(shown ? basisIsWet(shown->get("basis")) : std::nullopt);
}

// Collects the tests to draw, builds chart and rows for each, draws the charts together and then
// fills the table from the test on display alone. Without an analyser window it does nothing.
void KSRDownloader::updatePlotAndTable(bool preserveXaxis, bool preserveYaxes) {
  KSRDownloaderGUI* w = ksrWindow();
  if (!w) return;
  std::vector<std::string> keys;
  if (w->viewMultipleIsotherms) {
    for (const auto& [key, record] : openFiles) keys.push_back(key);
  } else if (currentOpen && openFiles.count(*currentOpen)) {
    keys.push_back(*currentOpen);
  }
  std::vector<ChartData> charts;
  std::vector<std::string> drawn;
  std::optional<PlotAndTable> shown;
  for (const std::string& key : keys) {
    auto data = genPlotAndTableData(openFiles.at(key));
    // A test without data is left out of both charts and drawn, which keeps the two lists
    // parallel. With keys a, b, c and no data in b, there are two charts and drawn holds a and c.
    if (!data) {
      print("Nothing to plot...");
      continue;
    }
    // The chart is copied out before the whole result may be moved into shown below; the other
    // order would push a moved-from chart.
    charts.push_back(data->chart);
    drawn.push_back(key);
    if (currentOpen && key == *currentOpen) shown = std::move(data);
  }
  if (charts.empty()) {
    clearDisplay();
    return;
  }
  w->drawPlot(charts, currentOpen.value_or(""), drawn, preserveXaxis, preserveYaxes);
  if (!shown && currentOpen && openFiles.count(*currentOpen)) shown = genPlotAndTableData(openFiles.at(*currentOpen));
  if (shown && !shown->rows.empty()) {
    // The times must come from the same result as the rows, because exportTable() pairs them by
    // row index.
    tableTimes_ = shown->rowTimes;
    w->updateTable(std::move(shown->rows), genTableLabels());
  } else {
    clearDisplay();
  }
  if (w->grid && !w->grid->IsShown()) {
    w->grid->AutoSizeColumns(false);
    w->grid->Show();
    if (w->tablePane) w->tablePane->Layout();
  }
}

std::vector<std::string> KSRDownloader::chartAxisNames() const {
  std::vector<std::string> names;
  // Keeps the order of the selection and skips indices outside axisList: with three names, the
  // selection 0, 2, 5 gives the first and third.
  for (int k : axisSelections)
    if (k >= 0 && k < static_cast<int>(axisList.size())) names.push_back(axisList[static_cast<std::size_t>(k)]);
  return names;
}

// Resets the axis choices first, even without a window, and then empties chart, row times and
// table. A redraw that finds nothing to plot comes through here too, so it also puts the axes back
// to these values.
void KSRDownloader::clearDisplay() {
  axisSelections = {0, 1, 2, 3, 4, 5};
  principalAxis = "Cumulative Time (hr)";
  KSRDownloaderGUI* w = ksrWindow();
  if (!w) return;
  w->drawPlot({}, currentOpen.value_or(""), {}, false, false);
  tableTimes_.clear();
  w->updateTable({}, {});
}

// Passing false twice drops the current ranges of the x and y axes; the axis dialogs end here
// because old ranges need not suit new axes.
void KSRDownloader::ViewDefaultLayout() { updatePlotAndTable(false, false); }

void KSRDownloader::OnToggleMultipleIsotherms() {
  if (KSRDownloaderGUI* w = ksrWindow()) w->viewMultipleIsotherms = !w->viewMultipleIsotherms;
  updatePlotAndTable();
}

// Unlike the multiple-isotherms switch, which keeps the ranges, this one has the chart ranged
// afresh.
void KSRDownloader::OnToggleOverlapAxes() {
  if (KSRDownloaderGUI* w = ksrWindow(); w && w->plotter) w->plotter->core().overlapAxes = !w->plotter->core().overlapAxes;
  updatePlotAndTable(false, false);
}

void KSRDownloader::principalaxis() {
  wxArrayString choices;
  for (const auto& a : principalAxes()) choices.Add(toWx(_(a)));
  wxSingleChoiceDialog dialog(window(), toWx(_("Select a Principal Axis")), toWx(_("Principal Axis")), choices);
  showWholeRows(dialog, choices.size());
  // Preselects the current axis; a value not in the list leaves the dialog's own initial
  // selection.
  const auto current = std::find(principalAxes().begin(), principalAxes().end(), principalAxis);
  if (current != principalAxes().end()) dialog.SetSelection(static_cast<int>(current - principalAxes().begin()));
  if (dialog.ShowModal() != wxID_OK) return;
  const int chosen = dialog.GetSelection();
  if (chosen < 0 || chosen >= static_cast<int>(principalAxes().size())) return;
  // Choosing the same axis again returns before the redraw, so the ranges on screen survive.
  if (principalAxes()[static_cast<std::size_t>(chosen)] == principalAxis) return;
  principalAxis = principalAxes()[static_cast<std::size_t>(chosen)];
  ViewDefaultLayout();
}

void KSRDownloader::axisselection() {
  wxArrayString choices;
  for (const auto& a : axisList) choices.Add(toWx(_(a)));
  wxMultiChoiceDialog dialog(window(), toWx(_("Axes to display")), toWx(_("Dependent Axes")), choices);
  wxArrayInt selected;
  for (int k : axisSelections) selected.Add(k);
  dialog.SetSelections(selected);
  if (dialog.ShowModal() != wxID_OK) return;
  std::vector<int> chosen;
  for (int k : dialog.GetSelections()) chosen.push_back(k);
  // Both lists are sorted so that order does not count as a change: 2, 0 equals 0, 2 and causes no
  // redraw. Confirming with nothing ticked is accepted and stores an empty selection.
  std::sort(chosen.begin(), chosen.end());
  std::vector<int> before = axisSelections;
  std::sort(before.begin(), before.end());
  if (chosen == before) return;
  axisSelections = chosen;
  ViewDefaultLayout();
}

void KSRDownloader::exportTable() {
  KSRDownloaderGUI* w = ksrWindow();
  const TestRecord* shown = displayedTest();
  // Two separate conditions end the export early: no record lines in the test, or no rows in the
  // table. The second check also covers a missing window, so w can be used freely after it.
  if (!shown || shown->data().empty()) {
    showinfo(_("Nothing to export"), _("No data is loaded to export!"), window());
    return;
  }
  if (!w || !w->tablePane || w->tablePane->data->data.empty()) {
    showinfo(_("Nothing to export"), _("No data were available for export"), window());
    return;
  }
  const std::string path =
      asksavefilename("", FileTypes{{_("Excel files"), ".xls"}}, _("Save file as"), w->getDefaultFilename(".xls"));
  if (path.empty()) return;
  // Both ways out below, failure and success, have to set the status back to the ready text.
  updateStatus(0, _("Exporting to Excel"));
  const TableData& table = *w->tablePane->data;
  const std::vector<ColumnInfoRow>& info = w->columnInfo;
  ExcelSheet sheet;
  sheet.name = "KSR Export";
  // Table column 0 has no entry in columnInfo, hence the shift by one: table column 1 is described
  // by info[0]. The loop ends at the shorter of the two lists.
  for (std::size_t c = 1; c < table.colLabels.size() && c - 1 < info.size(); ++c) {
    const ColumnInfoRow& row = info[c - 1];
    ExcelColumn column;
    column.cellType = row.type;
    column.cellStyle = txtStyleWithFormat(row.cellFmt);
    column.cellWidth = row.size;
    // The label takes the first cell, so table row r lands in cell r + 1 of the column.
    column.columnData.emplace_back(row.label);
    for (std::size_t r = 0; r < table.data.size(); ++r) {
      // The date column is written from the numeric times kept by updatePlotAndTable(), not from
      // the table's cell. A row beyond those times gets a default cell, which keeps later rows
      // aligned.
      if (row.label == "Date/Time") {
        column.columnData.emplace_back(r < tableTimes_.size() ? CellValue(tableTimes_[r]) : CellValue());
        continue;
      }
      // A row shorter than the labels is padded with a default cell for the same alignment.
      // Positive infinity and the text "-1.#J" are both replaced by undefinedText.
      CellValue v = c < table.data[r].size() ? table.data[r][c] : CellValue();
      if (const double* d = std::get_if<double>(&v); d && *d == std::numeric_limits<double>::infinity())
        v = std::string(undefinedText);
      if (const auto* s = std::get_if<std::string>(&v); s && *s == "-1.#J") v = std::string(undefinedText);
      column.columnData.push_back(std::move(v));
    }
    sheet.columns.push_back(std::move(column));
  }
  try {
    BuildExcelFile(path, {sheet});
  } catch (const std::exception& e) {
    // The user sees one general message for every failure; the actual reason goes only to the
    // printed output.
    print("export failed: " + std::string(e.what()));
    updateStatus(0, readyText());
    showerror(_("Write Error"), fmt::sprintf(_("Unable to open %s for writing\nIs it in use by another program"), path),
              window());
    return;
  }
  updateStatus(0, readyText());
  showinfo(_("Export Successful"), fmt::sprintf(_("Export to %s completed successfully!"), path), window());
}

// Gives the form its starting values from the test on display, or default settings without one. A
// missing reference weight type becomes "Initial Weight", and the numbers are passed on as they
// are, possibly absent.
MoistureSettings KSRDownloader::getSettingsCallback() const {
  MoistureSettings s;
  const TestRecord* shown = displayedTest();
  if (!shown) return s;
  s.wetBasis = basisIsWet(shown->get("basis"));
  s.refWeightType = shown->text("refWeightType").value_or("Initial Weight");
  s.refWeightVal = shown->number("refWeightVal");
  s.dryWeight = shown->number("dry_weight");
  s.initMcPercent = shown->number("init_mc_percent");
  return s;
}

// Writes the form's answer into the test on display and marks it unsaved. Without an answer or an
// open test no record changes, but the chart is still redrawn with fresh ranges.
void KSRDownloader::calculateMoistureContent() {
  MoistureContentCalculator form(window(), [this] { return getSettingsCallback(); });
  const auto answer = form.value<MoistureAnswer>();
  if (answer && currentOpen && openFiles.count(*currentOpen)) {
    TestRecord& record = openFiles.at(*currentOpen);
    // An absent number is stored as JSON null.
    auto number = [](const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
    record.setDirty(true);
    record.set("basis", answer->basis);
    record.set("refWeightType", answer->refWeightType);
    record.set("refWeightVal", number(answer->refWeightVal));
    // Both coefficients are cleared before one is set, so a value from an earlier answer cannot
    // remain beside the new one. A "Dry Weight" answer of 5.2 leaves dry_weight at 5.2 and
    // init_mc_percent null; any other kind does the reverse.
    record.set("dry_weight", nlohmann::json());
    record.set("init_mc_percent", nlohmann::json());
    record.set(answer->coefficientKind == "Dry Weight" ? "dry_weight" : "init_mc_percent", number(answer->coefficient));
  }
  ViewDefaultLayout();
}

void KSRDownloader::OnViewStages() {
  const TestRecord* shown = displayedTest();
  if (!shown || shown->stages().empty()) {
    showinfo(_("No Stages"), _("No Stages are available"), window());
    return;
  }
  ViewStagesDefaults info;
  info.name = shown->text("name").value_or("");
  const auto mc = shown->number("init_mc_percent");
  // A test without an initial moisture content shows "1.0", and one whose basis is unknown shows
  // as dry basis.
  info.initialMC = mc ? formatReal(*mc) : std::string("1.0");
  info.basis = basisIsWet(shown->get("basis")).value_or(false) ? "Wet Basis" : "Dry Basis";
  info.stages = shown->stages();
  if (showStages) showStages(info);
}

}  // namespace orvath

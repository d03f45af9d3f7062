#include "gui/OrvathGUI.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/grid.h>
#include <wx/splitter.h>
#include <wx/weakref.h>
#include <wx/wupdlock.h>

#include "gui/Orvath4Part11MainMenu.h"
#include "gui/OrvathMainMenu.h"
#include "model/MeasurementUnits.h"
#include "model/MeasurementUnitsOrvath.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/comm/SerialComm.h"
#include "toolkit/controller/ConnectionController.h"
#include "toolkit/widgets/ButtonPanel.h"
#include "toolkit/widgets/FilterEditor.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/HandlerGuard.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/TableData.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/plot/PlotPane.h"
#include "toolkit/plot/PlotSeries.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;
using vellkit::numtext::parseReal;
namespace kinds = MeasurementUnitsOrvath;

// ---------------------------------------------------------------------------
// Pure helpers

const std::vector<std::string>& orvathAxisColours() {
  static const std::vector<std::string> c = {"blue",       "red",    "dark olive green", "light grey", "green",
                                             "maroon",     "green",  "navy",             "gray",       "lime green",
                                             "yellow",     "light grey", "light magenta", "aquamarine", "black"};
  return c;
}

const std::string& orvathAxisColour(std::size_t axis) { return orvathAxisColours()[axis % orvathAxisColours().size()]; }

int orvathKindIndex(const std::string& columnName) {
  // The store names the water-potential column "Water Potential", its kind
  // "Water Potential (MPa)": both mean the same quantity.
  const std::string& name = columnName == "Water Potential" ? std::string("Water Potential (MPa)") : columnName;
  const auto& all = kinds::enumTypes();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].description == name) return static_cast<int>(i);
  return 3;
}

std::string firmwareText(const std::vector<int>& firmware) {
  if (firmware.empty()) return "";
  std::string text = "Firmware:Firmware Version ";
  for (std::size_t i = 0; i < firmware.size(); ++i) {
    if (i > 0) text += ".";
    text += i == 1 ? fmt::format("{:02d}", firmware[i]) : std::to_string(firmware[i]);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Construction

MainGUIClass OrvathGUI::classData(Edition edition) {
  if (edition == Edition::Compliance) return {"Orvath4 Part11", "Orvath4Part11", "Orvath.ico", "", "Orvath.png"};
  return {"Orvath4", "Orvath4", "Orvath.ico", "", "Orvath.png"};
}

OrvathGUI::OrvathGUI(RecordsWindowHost* controller, const wxPoint& pos, const wxSize& size)
    : KSRDownloaderGUI(&controller->analyserHost(), classData(controller->edition()), wxID_ANY, pos, size,
                       wxDEFAULT_FRAME_STYLE),
      dt_(controller) {
  gridFiltering = true;
  gridDragging = true;
  openHelpPage = openFixedAddress;
  registerOrvathOperations();
}

OrvathGUI::~OrvathGUI() = default;

void OrvathGUI::registerOrvathOperations() {
  addOperation("filterOverview", [this](wxCommandEvent&) { filterOverview(); });
  addOperation("OnModels", [this](wxCommandEvent&) { OnModels(); });
}

void OrvathGUI::createMenuSystem() {
  // The edition's table, resolved against the window's operations and the controller's.
  MenuSystem = std::make_unique<BaseMenuObject>(
      dt_->isCompliance() ? Orvath4Part11MainMenu() : OrvathMainMenu(), nullptr, dt, this);
}

bool OrvathGUI::linkIsMark7() const { return dt_ && dt_->connectedToMark7(); }

std::vector<int> OrvathGUI::filteredColumns() const {
  return tablePane && tablePane->grid ? tablePane->grid->checkedCols : std::vector<int>{};
}

bool OrvathGUI::userIsAdmin() const { return dt_ && dt_->IsAdmin(); }

std::vector<ToolBarItem> OrvathGUI::getToolBarItems() {
  return {
      {"connect", _("connect"), "connect.png", _("Connect..."), _("Connect long help...")},
      {"download", _("download"), "download.png", _("download..."), _("download long help...")},
      {"export", _("export"), "report.png", _("export..."), _("export long help...")},
      {"models", _("models"), "models.png", _("models..."), _("models long help...")},
      {"table", _("table"), "table.png", _("table..."), _("table long help...")},
  };
}

plot::PlotPane* OrvathGUI::createPlotPane(wxSplitterWindow* parent) {
  auto* pane = new plot::PlotPane(
      *this, parent, "pink", "Panel One",
      [](int id) {
        const auto& all = kinds::enumTypes();
        const std::string& prec = all[static_cast<std::size_t>(std::clamp<int>(id, 0, static_cast<int>(all.size()) - 1))].prec;
        return MeasurementUnits::formatFromPrec(prec);
      },
      std::any(&kinds::enumTypes()));
  pane->SetMinSize(wxSize(-1, 200));
  return pane;
}

void OrvathGUI::OnAddWidgets(wxPanel* mainPanel, wxBoxSizer* sizer) {
  KSRDownloaderGUI::OnAddWidgets(mainPanel, sizer);
  tablePane->GetFilterTexts = [this] { return GetFilterTexts(); };
  // The sort lives with the records: the labels show it and a double-click hands
  // the new one to the controller.
  tablePane->grid->sortSource = [this] {
    const RecordSort& sort = dt_->shownRecords().sort();
    return gridrules::SortState{sort.column, sort.descending ? "descending" : "ascending"};
  };
  grid->Bind(wxEVT_GRID_CELL_CHANGED, [this](wxGridEvent& e) { runGuarded(this, [&] { onGridChange(e); }); });
}

std::pair<std::string, std::optional<std::string>> OrvathGUI::getFormatInfo(const std::string& label, int) const {
  for (const ColumnInfoRow& row : columnInfo)
    if (row.label == label) return {row.type, row.format};
  return {"", std::nullopt};
}

// ---------------------------------------------------------------------------
// Tool bar and commands

void OrvathGUI::updateToolbar(std::optional<bool> hasTestRunning) {
  if (dt && dt->comm) {
    if (selectionTxt) selectionTxt->setText(dt->comm->getSerial() + std::string(17, ' '));
    if (selectionFirmwareTxt) selectionFirmwareTxt->setText(firmwareText(dt->comm->firmware()));
  } else {
    if (selectionTxt) selectionTxt->setText("");
    if (selectionFirmwareTxt) selectionFirmwareTxt->setText("");
  }
  KSRDownloaderGUI::updateToolbar(hasTestRunning);
}

void OrvathGUI::OnHelp(wxCommandEvent&) {
  // A fixed address of the program, never one from outside: opened as it is.
  // Without a browser the user is told the address to open by hand, also when
  // the failure is heard of only after this handler has returned.
  wxWeakRef<OrvathGUI> self(this);
  auto tell = [self] {
    print(std::string("Cannot open the help page ") + helpAddress);
    showwarning(_("Help Not Opened"),
                fmt::sprintf(_("No web browser could be started to show the help.\nPlease open this address in "
                               "your web browser:\n\n%s",
                               false, true),
                             helpAddress),
                self.get());
  };
  if (!openHelpPage || !openHelpPage(helpAddress, tell)) tell();
}

void OrvathGUI::OnModels() {
  if (dt_) dt_->modelmanager();
}

// ---------------------------------------------------------------------------
// Chart and table

void OrvathGUI::clearChart() {
  if (plotter) plotter->reset();
  drawn_.reset();
}

bool OrvathGUI::chartShown() const { return curWindow && curWindow != largeGridPane; }

bool OrvathGUI::DrawnChart::shows(const DrawnChart& next, const plot::PlotCanvasCore& core) const {
  // The chart drew nothing since, and still holds the drawing it made then.
  if (core.pictureCount() != picture || !core.last_draw || core.last_draw->graphics != graphics.lock()) return false;
  return principal == next.principal && names == next.names && points == next.points && title == next.title &&
         regional == next.regional && settings == next.settings && size == next.size;
}

void OrvathGUI::drawPlot(const RecordsModel& records) {
  if (!plotter || !dt_ || records.records().empty()) return;
  plot::PlotCanvasCore& core = plotter->core();
  // The series as the model keeps them: a series that did not change is the
  // same object as the one drawn last.
  DrawnChart next;
  const std::string& principal = records.principalAxis();
  next.principal = principal;
  const auto xPos = records.positionOf(principal);
  if (xPos && *xPos >= 1)
    for (const std::string& name : records.chartAxes())
      if (auto points = records.sharedSeries(principal, name)) {
        next.names.push_back(name);
        next.points.push_back(std::move(points));
      }
  next.title = _("Graph Title");
  next.regional = vellsecond::WIN_DATE_TIME_FMT();
  next.settings = core.settings;
  next.size = plotter->canvasSize();
  // The same series over the same axes at the same size, on a chart that drew
  // nothing since: its picture is what a new draw would give, and stays.
  if (drawn_ && drawn_->shows(next, core)) {
    publishStatus(0, readyText());
    return;
  }
  // The last draw's series objects, kept until the new ones are made from them.
  const std::optional<DrawnChart> last = std::move(drawn_);
  drawn_.reset();
  const std::shared_ptr<plot::GraphicsList> lastGraphics = last ? last->graphics.lock() : nullptr;
  // The plot object the last draw made from the very points (the model's object
  // for a series that did not change since) with the same style: drawn again it
  // draws what a series built anew from them would, without copying the points.
  auto keptSeries = [&](const std::shared_ptr<const SeriesPoints>& points,
                        const plot::SeriesAttributes& attr) -> std::shared_ptr<plot::PolyMarkersDeluxe> {
    if (!lastGraphics || lastGraphics->axes.size() != last->points.size()) return nullptr;
    for (std::size_t j = 0; j < last->points.size(); ++j) {
      if (last->points[j] != points) continue;
      const auto& objects = lastGraphics->axes[j].objects;
      auto kept = objects.size() == 1 ? std::dynamic_pointer_cast<plot::PolyMarkersDeluxe>(objects[0]) : nullptr;
      if (!kept || !(kept->attr == attr) || kept->port != 0 || kept->outputID != orvathKindIndex(attr.legend))
        return nullptr;
      return kept;
    }
    return nullptr;
  };
  plotter->reset();
  core.axis_colors = orvathAxisColours();
  const bool time = principal == "Date Time";
  core.xAxisType = time ? "Absolute Time" : "raw";
  const std::string xLabel = time ? std::string() : principal;
  if (!xPos || *xPos < 1) return;
  auto graphics = std::make_shared<plot::GraphicsList>();
  std::vector<std::string> colours;
  for (std::size_t i = 0; i < next.names.size(); ++i) {
    const std::string& name = next.names[i];
    const std::string& colour = orvathAxisColour(colours.size());
    plot::SeriesAttributes attr;
    attr.marker = plot::MarkerShape::circle;
    attr.size = 1;
    attr.width = 1;
    attr.colour = colour;
    attr.legend = name;
    std::shared_ptr<plot::PolyMarkersDeluxe> made = keptSeries(next.points[i], attr);
    if (made) {
      // As a series made anew: shown, not bold (a hover marks it again).
      made->visible = true;
      made->bold = false;
    } else {
      std::vector<plot::Point> points;
      points.reserve(next.points[i]->size());
      for (const auto& [x, y] : *next.points[i]) points.push_back({x, y});
      std::vector<std::vector<plot::Point>> groups;
      groups.push_back(std::move(points));  // a list of one would copy the points
      made = std::make_shared<plot::PolyMarkersDeluxe>(std::move(groups), attr, 0, orvathKindIndex(name));
    }
    std::vector<std::shared_ptr<plot::PlotObject>> series{std::move(made)};
    graphics->axes.emplace_back(std::move(series), next.title, xLabel, name);
    colours.push_back(colour);
  }
  core.axis_colors = colours;
  // New series are scaled and pruned by their first draw: one draw shows them.
  core.dirtyZoom = true;
  plotter->Draw(graphics, std::nullopt, std::nullopt);
  next.graphics = graphics;
  next.picture = core.pictureCount();
  drawn_ = std::move(next);
  publishStatus(0, readyText());
}

void OrvathGUI::showRecords(RecordsModel& records) {
  if (!tablePane) return;
  // Number cells show in their column's display format.
  std::vector<CellFormat> formats;
  for (std::size_t i = 0; i < records.labels().size(); ++i) {
    const auto [type, format] = getFormatInfo(records.labels()[i], static_cast<int>(i));
    formats.push_back({type == "float", format});
  }
  records.setCellFormats(std::move(formats));
  const bool froze = !grid->IsFrozen();
  if (froze) grid->Freeze();
  struct Thaw {
    wxGrid* grid;
    bool froze;
    ~Thaw() {
      if (froze) grid->Thaw();
    }
  } thaw{grid, froze};
  timeForRow.clear();
  TableData* table = tablePane->data;
  table->showRows(&records, records.labels());
  table->ResetView(grid);
  table->UpdateValues(grid);
  grid->ForceRefresh();
  fillWidths();
  publishStatus(0, readyText());
  tablePane->editableList() = records.editableColumns();
  tablePane->allowSort = true;
  if (!grid->IsShown()) {
    grid->Show();
    tablePane->Layout();
  }
}

void OrvathGUI::refreshRecords(RecordsChange change, std::optional<std::size_t> row) {
  if (!tablePane || change == RecordsChange::None) return;
  // The table reads its cells from the records as it paints: a repaint shows them.
  if (change == RecordsChange::Cells && row && *row < static_cast<std::size_t>(grid->GetNumberRows())) {
    const int r = static_cast<int>(*row);
    grid->RefreshBlock(r, 0, r, grid->GetNumberCols() - 1);
    return;
  }
  if (touches(change, RecordsChange::Rows)) tablePane->data->ResetView(grid);
  grid->ForceRefresh();
}

bool OrvathGUI::hasTableColumns() const { return grid && grid->GetNumberCols() > 0; }

namespace {

/// The width a column needs to show its whole label: the centred text with room
/// on either side for the filter button or mark drawn at the label's right edge.
int wholeLabelWidth(vellkit::CustomGrid& grid, int col) {
  wxClientDC dc(grid.GetGridColLabelWindow());
  dc.SetFont(grid.GetLabelFont());
  const int text = dc.GetTextExtent(grid.GetColLabelValue(col)).x;
  const int mark = grid.filteringEnabled && grid.filterMark.IsOk() ? grid.filterMark.GetWidth() + 3 : 0;
  return text + 2 * (mark + 4);
}

}  // namespace

void OrvathGUI::setColumnWidths(const std::vector<int>& widths) {
  // The stored widths (those of the spreadsheet export) stay as they are; a
  // column narrower than its label is shown wide enough for it.
  auto* custom = dynamic_cast<vellkit::CustomGrid*>(grid);
  for (int c = 0; c < grid->GetNumberCols() && c < static_cast<int>(widths.size()); ++c) {
    int width = widths[static_cast<std::size_t>(c)];
    if (c > 0 && custom) width = std::max(width, wholeLabelWidth(*custom, c));
    grid->SetColSize(c, width);
  }
}

void OrvathGUI::fitColumns(int from) {
  for (int c = from; c < grid->GetNumberCols(); ++c) grid->AutoSizeColumn(c, false);
}

void OrvathGUI::setColumnInfo() { columnInfo = orvath::columnInfo(); }

void OrvathGUI::fitTableColumns() {
  if (!dt_ || !dt_->shownRecords().loaded()) {
    KSRDownloaderGUI::fitTableColumns();
    return;
  }
  // A fit of the same cells, sort and stored widths over the widths it gave
  // gives them again: it is left out.
  FittedTable now{dt_->shownRecords().revision(), dt_->sortColumn(), dt_->storedColumnWidths(), columnWidths()};
  if (fitted_ && *fitted_ == now) return;
  // A sorted table has the widths of a fill: the store's for its columns, the
  // label's for the others; an unsorted one fits every column to its texts.
  if (dt_->sortColumn()) {
    fillWidths();
    dt_->resizeColumns();
  } else {
    fitColumns(0);
  }
  now.widths = columnWidths();
  fitted_ = std::move(now);
}

std::vector<int> OrvathGUI::columnWidths() const {
  std::vector<int> widths;
  for (int c = 0; c < grid->GetNumberCols(); ++c) widths.push_back(grid->GetColSize(c));
  return widths;
}

void OrvathGUI::toggleTable() {
  // On the way to the chart the sizes its pane passes through while it comes to
  // the front draw nothing. A chart that comes at another size drops its last
  // drawing; it is drawn once it is shown, or keeps its picture when nothing it
  // shows changed. The chart pane is made at its first showing.
  if (!chartShown()) chartPane();
  const bool toChart = dt_ && plotter && !chartShown();
  // The swapped panes and the bar's new height are laid out only by the next
  // frame of the window: a chart drawn for the new size is shown then, in that
  // frame's one paint, instead of a paint now at the old sizes that the next
  // one repaints. (The swap's questions are asked before the window is held.)
  // Only the panel of the bar and the panes is held, and once, until the chart
  // is drawn: each thaw queues a repaint of every window it holds.
  std::optional<wxWindowUpdateLocker> untilLaidOut;
  if (toChart) {
    plotter->holdSize(true);
    struct Release {
      OrvathGUI& w;
      ~Release() {
        if (w.plotter->sizeChangedSinceDraw()) w.dt_->dropChart();
        w.plotter->holdSize(false);
      }
    } release{*this};
    KSRDownloaderGUI::toggleTable();
    untilLaidOut.emplace(splitter1->GetParent());
  } else {
    KSRDownloaderGUI::toggleTable();
  }
  if (dt_ && chartShown()) {
    if (!untilLaidOut) untilLaidOut.emplace(splitter1->GetParent());
    dt_->drawChartIfStale();
  }
}

void OrvathGUI::onGridChange(wxGridEvent& event) {
  if (!dt_ || !dt_->shownRecords().loaded()) return;
  const int row = event.GetRow(), col = event.GetCol();
  if (row < 0 || row >= static_cast<int>(dt_->shownRecords().size()) || col < 1) return;
  // The pane is not frozen meanwhile: the edit's changes only mark what needs a
  // repaint, and all of it is painted together once this returns, while a thaw
  // under GTK repaints the whole frozen pane (its labels, every cell) after each edit.
  const std::string value = displayText(tablePane->data->cellValue(row, col));
  const OrderedEntry& entry = dt_->shownRecords().records()[static_cast<std::size_t>(row)];
  const std::string old = static_cast<std::size_t>(col - 1) < entry.entry.size() ? entry.entry[col - 1] : "";
  dt_->updateDatabase(entry.row_id, col, value, old);
  // The record is in its sorted place already. An unsorted table keeps its fitted
  // widths, so its columns are fitted to the new text.
  if (!dt_->sortColumn()) fitColumns(0);
}

bool OrvathGUI::updatePlotFromTable() {
  if (!dt_ || !dt_->recordStore()) return false;
  TableData* table = tablePane->data;
  if (table->colLabels.empty()) {
    print("Warning: no table labels, the chart keeps its hidden records");
    return false;
  }
  // The marks toggled in the grid are the records' own (stored ones of records
  // the grid does not show now keep theirs); they are stored when they changed.
  RecordsModel& records = dt_->shownRecords();
  if (records.marksChanged()) {
    OrvathDatabase* store = dt_->recordStore();
    store->InsertHiddenTimes(std::vector<RecordKey>(records.hiddenKeys().begin(), records.hiddenKeys().end()));
    store->commit();
    records.markSaved();
  }
  dt_->updatePlot();
  return true;
}

void OrvathGUI::OnActivate() {
  if (!dt_ || !dt_->recordStore() || curWindow != largeGridPane) return;
  // A running operation (an import storing its records) holds the window
  // disabled and lets its events run: the reload waits for its end, which reloads.
  if (!IsThisEnabled()) return;
  // A reload re-sorts the rows: an edit still open would land on another record.
  if (grid && grid->IsCellEditControlEnabled()) return;
  dt_->reloadRecords();
  dt_->updateTable();
  dt_->updatePlot();
}

// ---------------------------------------------------------------------------
// Filters

void OrvathGUI::ApplyFilters() {
  if (!dt_ || !dt_->recordStore()) return;
  tablePane->Freeze();
  tablePane->grid->checkedCols.clear();
  tablePane->grid->CheckLabels(dt_->recordStore()->GetFilteredColNames());
  dt_->updateEntries();
  tablePane->resort();
  tablePane->Thaw();
}

void OrvathGUI::filterOverview() {
  if (!dt_ || !dt_->recordStore()) return;
  std::vector<FilterEntry> stored;
  for (const FilterRow& f : dt_->recordStore()->getFilters())
    stored.push_back({f.name, f.filter, f.value, f.type, f.order_id});
  FilterOverviewDialog dialog(this, wxID_ANY, std::move(stored));
  dialog.Bind(EVT_SAVE_OVERVIEW, [this](SaveOverview& e) {
    runGuarded(this, [&] {
      std::vector<FilterRow> remaining;
      for (const FilterEntry& f : e.data) remaining.push_back({f.name, f.filter, f.value, f.type, f.order_id});
      SaveFiltersOverview(remaining);
    });
  });
  dialog.ShowModal();
}

void OrvathGUI::SaveFiltersOverview(const std::vector<FilterRow>& remaining) {
  dt_->recordStore()->replaceAllFilters(remaining);
  dt_->recordStore()->commit();
  ApplyFilters();
}

std::vector<std::string> OrvathGUI::GetFilterTexts() {
  std::vector<std::string> lines;
  if (!dt_ || !dt_->recordStore()) return lines;
  for (const FilterRow& f : dt_->recordStore()->getFilters())
    lines.push_back(f.name + " is " + f.filter + " " + f.value);
  return lines;
}

}  // namespace orvath

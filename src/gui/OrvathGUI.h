#pragma once
// The main window of the water-activity program, over the analyser window: the
// records grid (filter buttons on the labels, columns that can be dragged) and
// the chart of the numeric columns taking turns in the splitter, the menus of the
// edition, the tool bar of the meters, the hide marks kept in the store, cell
// edits written through the controller, and the filter overview. The controller is
// a RecordsWindowHost here, beside the analyser part the base window holds.
//
// Built in two steps, like the analyser window:
//   auto* w = new OrvathGUI(controller, pos, size);
//   w->init();
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/KSRDownloaderGUI.h"
#include "gui/OrvathMainMenu.h"
#include "gui/RecordsWindowHost.h"
#include "model/OrvathDatabase.h"
#include "model/RecordsModel.h"
#include "toolkit/plot/PlotCanvasCore.h"

class wxGridEvent;

namespace orvath {

/// The chart's axis colours, in the order the y axes take them; the list starts
/// again after its last colour.
const std::vector<std::string>& orvathAxisColours();
/// The colour of the y axis at position `axis` (0-based).
const std::string& orvathAxisColour(std::size_t axis);

/// The measurement-kind index a column is drawn with: the water-activity kind whose
/// description is the column's name ("Water Potential" is the water-potential
/// kind), else 3 (two decimals, as "Test Time" and user columns are drawn).
int orvathKindIndex(const std::string& columnName);

/// The tool bar's firmware text of a link's firmware numbers ("Firmware:Firmware
/// Version 1.05" for 1, 5); empty without numbers.
std::string firmwareText(const std::vector<int>& firmware);

class OrvathGUI : public KSRDownloaderGUI, public OrvathMenuState {
 public:
  /// The window's class data for an edition: title, short name, icon, help, logo.
  static vellkit::MainGUIClass classData(Edition edition);
  /// The instrument line's web site and its caption in the About box.
  static constexpr const char* website = "https://www.calvane.com";
  static constexpr const char* websiteLabel = "Calvane Mark 7";
  /// The instrument line's help page, opened by the Help entry.
  static constexpr const char* helpAddress = "https://www.calvane.com/orvath";

  OrvathGUI(RecordsWindowHost* dt, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(1024, 600));
  ~OrvathGUI() override;

  RecordsWindowHost* controller() const { return dt_; }

  // --- frame and analyser-window hooks
  std::vector<vellkit::ToolBarItem> getToolBarItems() override;
  void OnAddWidgets(wxPanel* mainPanel, wxBoxSizer* sizer) override;
  /// No open-file menu here.
  void addDynamicMenus() override {}
  void UpdateDynamicMenus() override {}
  void ReloadTestList() override {}
  void updateToolbar(std::optional<bool> hasTestRunning) override;
  void updateToolbar() override { updateToolbar(std::nullopt); }
  std::pair<std::string, std::optional<std::string>> getFormatInfo(const std::string& label, int i) const override;
  void OnHelp(wxCommandEvent& event) override;
  std::pair<std::string, std::string> aboutWebSite() const override { return {website, websiteLabel}; }
  void OnModels() override;

  // --- menu state
  bool linkIsMark7() const override;
  std::vector<int> filteredColumns() const override;
  bool userIsAdmin() const override;

  // --- chart and table
  /// Draws the records' y axes over their principal axis.
  void drawPlot(const RecordsModel& records);
  /// Forgets the chart's drawing: an empty chart until it is drawn again.
  void clearChart();
  /// Whether the chart is in front (the table is not).
  bool chartShown() const;
  /// The grid shows the records of `records` without a copy: labels, editable
  /// columns, row and column counts; the records place the cells by label.
  void showRecords(RecordsModel& records);
  /// The grid shows what a change of the shown records touched: their cells, or
  /// their rows (and so their count). A change of cells only that names the one
  /// row it touched repaints that row alone.
  void refreshRecords(RecordsChange change, std::optional<std::size_t> row = std::nullopt);
  /// Whether the grid has columns.
  bool hasTableColumns() const;
  /// Gives the grid's first columns these widths (marker column first).
  void setColumnWidths(const std::vector<int>& widths);
  /// Fits grid columns `from` onwards to their texts; a fit reads every cell of
  /// its column.
  void fitColumns(int from);
  /// A cell edit of the grid: written through the controller.
  void onGridChange(wxGridEvent& event);
  /// The rows marked "×" become the hidden records, stored when they changed;
  /// hidden records the grid does not show now (filtered out) stay hidden.
  bool updatePlotFromTable() override;
  /// Between table and chart; a chart that missed a change is drawn once it is
  /// shown.
  void toggleTable() override;
  /// The application became active: with the table in front and no cell being
  /// edited, the records are read again.
  void OnActivate();

  // --- filters
  void ApplyFilters();
  /// "View Filters": every stored filter in the overview dialog.
  void filterOverview();
  /// The overview's list replaces the stored filters.
  void SaveFiltersOverview(const std::vector<FilterRow>& remaining);
  /// "Water Activity is greater than 0.5": one line per stored filter.
  std::vector<std::string> GetFilterTexts();

  /// Opens the help page (openFixedAddress): false when no browser was started;
  /// the callback runs when the started one could not open the page. Tests
  /// replace it.
  std::function<bool(const std::string&, std::function<void()>)> openHelpPage;

 protected:
  void createMenuSystem() override;
  /// Only the columns that keep a fitted width are fitted: the others take the
  /// store's widths again.
  void fitTableColumns() override;
  /// The water-activity program's default columns.
  void setColumnInfo() override;
  vellkit::plot::PlotPane* createPlotPane(wxSplitterWindow* parent) override;
  /// The start shows the table: the chart pane is made when it is first shown.
  bool chartMadeWhenShown() const override { return true; }

 private:
  void registerOrvathOperations();
  RecordsWindowHost* dt_;
  /// What drawPlot drew last and the chart's picture count after the draw.
  struct DrawnChart {
    std::string principal;
    std::vector<std::string> names;
    std::vector<std::shared_ptr<const SeriesPoints>> points;
    std::string title;
    std::pair<std::string, std::string> regional;
    vellkit::plot::PlotSettings settings;
    vellkit::plot::TextSize size;
    std::weak_ptr<vellkit::plot::GraphicsList> graphics;
    std::uint64_t picture = 0;
    /// Whether the chart's picture is still this draw's and `next` would draw the same.
    bool shows(const DrawnChart& next, const vellkit::plot::PlotCanvasCore& core) const;
  };
  std::optional<DrawnChart> drawn_;
  /// What the grid's last fit of its columns was made from, and the widths it gave.
  struct FittedTable {
    std::uint64_t revision;
    std::optional<int> sortColumn;
    std::vector<int> storedWidths;
    std::vector<int> widths;
    bool operator==(const FittedTable&) const = default;
  };
  std::optional<FittedTable> fitted_;
  std::vector<int> columnWidths() const;
};

}  // namespace orvath

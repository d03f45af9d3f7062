#pragma once
// The main window of the sorption-analyser program: the connection window with a
// chart pane and a table pane that take turns in one splitter, the analyser's
// menu table and tools, the "Isotherms" menu of the open tests, and the handlers
// of its commands. Everything that touches the device or the tests goes to the
// controller, which the window knows as the connection controller of its base and
// as an AnalyserWindowHost.
//
// Built in two steps (the hooks of the frame template are this class's):
//   auto* w = new KSRDownloaderGUI(controller, pos, size);
//   w->init();
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <wx/colour.h>

#include "gui/AnalyserWindow.h"
#include "gui/AnalyserWindowHost.h"
#include "gui/KSRDownloaderMainMenu.h"
#include "model/AnalyserData.h"
#include "model/MeasurementUnitsOrvath.h"
#include "model/RecordTable.h"
#include "toolkit/frames/ConnectionGUI.h"
#include "toolkit/widgets/TableData.h"
#include "toolkit/plot/PlotPane.h"

class wxAboutDialogInfo;
class wxSplitterWindow;

namespace vellkit {
class DynamicMenu;
class LargeGridPane;
}  // namespace vellkit

namespace orvath {

/// The range typed into the chart's range prompt: "(0.1, 0.9)" or "0.1, 0.9";
/// brackets are taken off only when they are there. Nothing when it does not read
/// as two numbers. `swapped` tells that the first exceeded the second.
struct TypedRange {
  double low = 0, high = 0;
  bool swapped = false;
};
std::optional<TypedRange> parseRangeAnswer(const std::string& answer);

/// The channels of a named colour blended towards white by the trace index, before
/// they are rounded to whole values: v becomes (v / 255 × p + (1 − p)) × 255.
std::array<double, 3> traceChannels(const wxColour& base, int colorIndex);

/// How the device's firmware compares with the newest one.
enum class FirmwareComparison { Unknown, Older, Equal, Newer };
/// `reply` is the device's version reply ("KSR 1.2.3": an id, one blank, a dotted
/// version of three numbers); `latest` the newest version's numbers, all zeros
/// when none was found.
FirmwareComparison compareFirmware(const std::string& reply, const std::vector<int>& latest);


class KSRDownloaderGUI : public vellkit::ConnectionGUI,
                         public vellkit::plot::PlotHost,
                         public AnalyserWindow,
                         public AnalyserMenuState {
 public:
  static vellkit::MainGUIClass classData();
  /// The analyser's product page and its caption in the About box.
  static constexpr const char* website = "https://www.quillmont.com/ksr-analyzer";
  static constexpr const char* websiteLabel = "KSR Analyzer";

  KSRDownloaderGUI(AnalyserWindowHost* dt, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxSize(1024, 600), long style = wxDEFAULT_FRAME_STYLE);
  ~KSRDownloaderGUI() override;

  /// The second construction step: the menu object, the frame template's menus,
  /// status bar and panes, then the dynamic menus and the column definitions.
  void init();

  AnalyserWindowHost* controller() const { return ksr_; }

  // --- frame hooks
  std::vector<vellkit::MenuTableRow> getMenuText() override;
  std::vector<vellkit::ToolBarItem> getToolBarItems() override;
  void OnAddWidgets(wxPanel* mainPanel, wxBoxSizer* sizer) override;
  void OnQuit(wxCommandEvent& event) override;
  void OnAbout(wxCommandEvent& event) override;
  /// What the About box shows: the program's name and version, the window title as
  /// its description and the product's web site (aboutWebSite).
  wxAboutDialogInfo aboutInfo() const;
  /// The web site of the About box: address and caption (the analyser's page here).
  virtual std::pair<std::string, std::string> aboutWebSite() const { return {website, websiteLabel}; }

  // --- analyser window (asked by the controller)
  void updateToolbar(std::optional<bool> hasTestRunning) override;
  void updateToolbar() override { updateToolbar(std::nullopt); }
  void UpdateDynamicMenus() override;
  void updateMenus(std::optional<bool> hasTestRunning) override;
  void ReloadTestList() override;
  bool OnSaveAsFile(bool rename) override;

  // --- menu state
  bool controllerHasLink() const override;
  bool chartOverlapsAxes() const override;
  void updateMenuLabels(std::optional<bool> hasTestRunning);

  // --- chart and table
  void toggleTable() override;
  void updateTable(std::vector<vellkit::TableData::Row> result = {}, std::vector<std::string> colLabels = {});
  /// (cell type, display format) of table column i with that label.
  virtual std::pair<std::string, std::optional<std::string>> getFormatInfo(const std::string& label, int i) const;
  /// Takes the hide marks of the table for the chart; false when nothing changed.
  virtual bool updatePlotFromTable();
  void drawPlot(const std::vector<ChartData>& allPlotData, const std::string& currentOpen,
                const std::vector<std::string>& fnames, bool preserveXaxis = true, bool preserveYaxes = true);
  std::map<std::string, std::vector<bool>> genVisibilities() const;
  wxColour genTraceColor(const std::string& baseclr, int colorIndex);
  void OnPlotContextMenu(wxContextMenuEvent& event) override;
  void OnDoubleClick(wxMouseEvent& event) override;
  void ZoomIn(wxMouseEvent& event) override;
  void ZoomOut(wxMouseEvent& event) override;
  void setPlotter(vellkit::plot::PlotCanvas* canvas) override { plotter = canvas; }
  /// The chart pane, made by the first call; a window that shows its table first
  /// makes it when the chart is first shown or asked for.
  vellkit::plot::PlotPane* chartPane();
  void specifyAxis(int which, double start, double end);
  void specifyPeriod(double start, double end);
  /// The chart's range prompt for the x axis or a y axis; `prompt` answers it
  /// (the one-line text prompt by default).
  void askRange(const vellkit::plot::ClickAxis& axis);

  // --- commands
  void OnCopy();
  void OnSelectAll();
  void OnSelectVisible();
  void copyPlotToClipboard();
  void OnDownload() override;
  void createReport() override;
  void OnExport() override;
  void OnEraseData();
  void OnSetDateTime();
  void OnViewInformation();
  void OnSetupConfigure(const std::string& name) override;
  void OnStop() override;
  /// The test set-up wizard over this window; "Connection required" without a link.
  void OnWizard() override;
  void OnOpenFile();
  void OnCloseFile();
  void OnSaveFile();
  void OnPreviousFile();
  void OnNextFile();
  void OnCloseAll();
  void OnSaveAll();
  void OnCheckFirmwareUpdates();
  std::string getDefaultFilename(const std::string& ext) override;
  std::string unitsOf(int outputID) override;

  // --- "Isotherms" menu
  virtual void addDynamicMenus();
  std::vector<vellkit::DynamicMenu::DynamicEntry> BuildMenuList() const;

  // --- state
  std::set<std::int64_t> hiddenRids;
  std::map<std::pair<std::string, int>, wxColour> color_cache;
  std::unique_ptr<vellkit::BaseMenuObject> MenuSystem;
  vellkit::DynamicMenu* dynamicMenu = nullptr;
  int shellID = -1, logID = -1, backupID = -1;
  std::vector<ColumnInfoRow> columnInfo;
  wxSplitterWindow* splitter1 = nullptr;
  wxSplitterWindow* splitter2 = nullptr;
  wxWindow* graphAndMiniGridPane = nullptr;
  vellkit::plot::PlotPane* plotPane = nullptr;
  vellkit::LargeGridPane* tablePane = nullptr;
  wxWindow* hiddenWindow = nullptr;

  /// The one-line prompt of the range question (title, message, default) ->
  /// answer, nothing after Cancel; tests replace it.
  std::function<std::optional<std::string>(const std::string&, const std::string&, const std::string&)> prompt;
  /// The newest firmware and its download address; tests replace it.
  std::function<std::pair<std::vector<int>, std::string>()> latestFirmware;

 protected:
  /// For a derived window: its own class data.
  KSRDownloaderGUI(AnalyserWindowHost* dt, vellkit::MainGUIClass cls, wxWindowID id, const wxPoint& pos,
                   const wxSize& size, long style);
  /// Builds MenuSystem from the window's menu table (init's first step).
  virtual void createMenuSystem();
  /// The chart pane in the chart splitter, with the window's measurement kinds.
  virtual vellkit::plot::PlotPane* createPlotPane(wxSplitterWindow* parent);
  /// Whether the chart pane waits for its first showing instead of being made with
  /// the window: true for a window whose start shows the table.
  virtual bool chartMadeWhenShown() const { return false; }
  /// The default columns' definitions (labels, types, display formats) of the table.
  virtual void setColumnInfo();
  /// The widths a table fill gives: 120 px for the date column, the label's width for the others.
  void fillWidths();
  /// Fits the table's columns to their texts as it comes to the front.
  virtual void fitTableColumns();
  /// The grid pane's filter buttons and column dragging.
  bool gridFiltering = false;
  bool gridDragging = false;
  /// Tool buttons as wide as their picture and caption (the analyser's seven tools
  /// and its device text fit the bar at the default width only so).
  bool fitToolButtons = false;
  void SetProperties() override;
  /// Lays the tool bar out again after tool captions changed.
  void refitToolButtons();

 private:
  void registerOperations();
  void createLayout(wxPanel* mainPanel, wxBoxSizer* sizer);
  void showTest(const std::string& key);
  void stepTest(int step);
  AnalyserWindowHost* ksr_;
};

}  // namespace orvath

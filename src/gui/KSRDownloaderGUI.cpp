/*
 * Implements the downloader's main window, in which a chart and a table take turns in one splitter
 * beneath a tool bar and menus. Most state belongs elsewhere: ksr_ holds the open tests and
 * carries out the file and device commands, dt holds the serial link, and either pointer may be
 * null. After construction init() has to run, because it builds the menu table, the base window
 * and the list of tests in that order. Rows come in through updateTable() and series through
 * drawPlot(), while the rows marked as hidden go back to the controller through
 * updatePlotFromTable(). Commands that wait on a dialog or the device test dt->comm again
 * afterwards, since the link can be dropped meanwhile.
 */
#include "gui/KSRDownloaderGUI.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <wx/accel.h>
#include <wx/button.h>
#include <wx/aboutdlg.h>
#include <wx/colour.h>
#include <wx/dcclient.h>
#include <wx/gdicmn.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include "gui/KSRWizard.h"
#include "model/MeasurementUnits.h"
#include "model/TestList.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/comm/SerialCommKSR.h"
#include "toolkit/controller/ConnectionController.h"
#include "toolkit/widgets/ButtonPanel.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/PromptString.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/TableData.h"
#include "toolkit/widgets/VellMenu.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/TextWrap.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/net/GenVersion.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;
using namespace vellkit::numtext;
namespace units = MeasurementUnits;

// ---------------------------------------------------------------------------
// Pure helpers

std::optional<TypedRange> parseRangeAnswer(const std::string& answer) {
  // Takes "low,high" with or without enclosing parentheses: "(2,1)" is unwrapped to "2,1", split
  // at the comma and returned as low 1, high 2 with swapped set. The view points into answer, so
  // trimming moves its ends and copies nothing. The casts to unsigned char are needed because
  // std::isspace is undefined for negative values.
  std::string_view text = answer;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // The size test must come first: front() and back() are undefined on an empty view, which is
  // what an answer of blanks has become by now.
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
  const std::size_t comma = text.find(',');
  // Exactly one comma is accepted. "5" has no second limit, and "1,5,2,5", as typed with decimal
  // commas, could be split in several ways, so both give no range.
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
  auto low = parseReal(text.substr(0, comma));
  auto high = parseReal(text.substr(comma + 1));
  // Infinite and NaN limits are refused here because a NaN makes the comparison below false and
  // would pass through unordered to the chart.
  if (!low || !high || !std::isfinite(*low) || !std::isfinite(*high)) return std::nullopt;
  TypedRange r{*low, *high, false};
  // Equal limits are not an error: they pass unswapped as a range of zero width.
  if (r.low > r.high) {
    std::swap(r.low, r.high);
    r.swapped = true;
  }
  return r;
}

// Mixes each channel with white: p is the share of the base colour, the rest is white. Index 0
// gives the base itself; a black channel at index 2 gives (0 + 0.5) * 255 = 127.5. A channel of
// 255 stays at 255 for any share, and an index outside the table falls back to the faint share of
// 0.05. The results are left unrounded for the caller.
std::array<double, 3> traceChannels(const wxColour& base, int colorIndex) {
  static const double kShares[] = {1.0, 0.3, 0.5, 0.7, 0.1};
  const double p = colorIndex >= 0 && colorIndex < 5 ? kShares[colorIndex] : 0.05;
  auto blend = [p](unsigned char v) { return (v / 255.0 * p + (1 - p)) * 255.0; };
  return {blend(base.Red()), blend(base.Green()), blend(base.Blue())};
}

// Expects a reply of one word, one blank and three numbers. "KSR 1.2.3" against {1, 2, 4} is
// Older; a reply in any other form is Unknown rather than an exception, so the caller has a single
// case for "cannot tell".
FirmwareComparison compareFirmware(const std::string& reply, const std::vector<int>& latest) {
  // An empty list or one of zeros holds no usable version. Without this test each device version
  // above 0.0.0 would be reported as newer.
  if (latest.empty() || std::all_of(latest.begin(), latest.end(), [](int v) { return v == 0; }))
    return FirmwareComparison::Unknown;
  // A blank at position 0 means the leading word is missing, and a second blank means there is
  // more text than a version, so neither reply is taken apart further.
  const std::size_t blank = reply.find(' ');
  if (blank == std::string::npos || blank == 0 || reply.find(' ', blank + 1) != std::string::npos)
    return FirmwareComparison::Unknown;
  std::vector<int> version;
  std::string_view rest = std::string_view(reply).substr(blank + 1);
  while (true) {
    const std::size_t dot = rest.find('.');
    // When no dot is left, dot is npos and substr() takes the whole remainder, so the last number
    // needs no case of its own.
    auto part = parseInt(rest.substr(0, dot));
    // The digit test is stricter than a number parser has to be: a part with a sign or a blank,
    // such as "-1", makes the whole reply Unknown.
    if (!part || rest.substr(0, dot).find_first_not_of("0123456789") != std::string_view::npos)
      return FirmwareComparison::Unknown;
    version.push_back(static_cast<int>(*part));
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  if (version.size() != 3) return FirmwareComparison::Unknown;
  // Numbers are compared from the left and the first difference decides, so 1.10.0 is newer than
  // 1.9.5, which a comparison of texts would get wrong. The shorter list is filled up with zeros:
  // 1.2.0 equals {1, 2}.
  for (std::size_t i = 0; i < std::max(version.size(), latest.size()); ++i) {
    const int mine = i < version.size() ? version[i] : 0;
    const int newest = i < latest.size() ? latest[i] : 0;
    if (mine != newest) return mine < newest ? FirmwareComparison::Older : FirmwareComparison::Newer;
  }
  return FirmwareComparison::Equal;
}

namespace {

// Colour names that drawPlot() deals out in this order to the selected axes, starting again at the
// front when the list runs out. Reordering the list recolours existing charts.
const std::vector<std::string>& axisColours() {
  static const std::vector<std::string> c = {"blue",   "red",          "gold",          "lime green", "purple",
                                             "light magenta", "maroon", "lime green", "yellow",     "light grey",
                                             "light magenta", "aquamarine", "black",   "turquoise"};
  return c;
}

// Cuts at the last dot only, so "run.1.ksr" becomes "run.1". A name whose only dot is its first
// character is kept whole, as it would otherwise become empty.
std::string baseNameWithoutExtension(const std::string& key) {
  std::string name = lastPathPiece(key);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// One shared event for calling a handler that wants an event but does not read it. It is static so
// the reference stays valid after the return; a handler that stored something in it would leave
// that for the next caller.
wxCommandEvent& noEvent() {
  static wxCommandEvent e;
  return e;
}

/// The width the texts of a column need in its cells. The date texts differ in
/// their digits, month and half of the day: each form is measured once, with its
/// digits as "0", so a long table costs one pass over its texts.
int cellTextsWidth(wxGrid& grid, int col) {
  std::set<wxString> forms;
  // GetCellValue() hands back a copy, so replacing the digits leaves the grid as it is. "12/05"
  // and "31/08" both become "00/00" and take one place in the set.
  for (int r = 0; r < grid.GetNumberRows(); ++r) {
    wxString text = grid.GetCellValue(r, col);
    for (auto it = text.begin(); it != text.end(); ++it)
      if (*it >= '1' && *it <= '9') *it = '0';
    forms.insert(std::move(text));
  }
  wxClientDC dc(grid.GetGridWindow());
  // The font has to be set before measuring, since the device context would otherwise use the
  // window's font and not that of the cells. A table without rows has no forms and yields just the
  // margin.
  dc.SetFont(grid.GetDefaultCellFont());
  int widest = 0;
  for (const wxString& form : forms) widest = std::max(widest, dc.GetTextExtent(form).x);
  return widest + 8;  // the cell's margins on either side
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

MainGUIClass KSRDownloaderGUI::classData() {
  return {"KSR Downloader", "KSRDownloader", "KSRDownloader.ico", "ksrdownloader.htb", "KSRLogo.png"};
}

// Delegates with this window's own class data and then switches on the fitted tool buttons. A
// window built through the constructor below with other class data does not get that flag from
// here, and SetProperties() and refitToolButtons() return at once while it is false.
KSRDownloaderGUI::KSRDownloaderGUI(AnalyserWindowHost* controller, wxWindowID id, const wxPoint& pos,
                                   const wxSize& size, long style)
    : KSRDownloaderGUI(controller, classData(), id, pos, size, style) {
  fitToolButtons = true;
}

// A null controller is allowed and gives the base a null connection controller. The base is
// constructed before ksr_ has its value, so nothing called from the base constructor may rely on
// ksr_.
KSRDownloaderGUI::KSRDownloaderGUI(AnalyserWindowHost* controller, MainGUIClass cls, wxWindowID id,
                                   const wxPoint& pos, const wxSize& size, long style)
    : ConnectionGUI(controller ? &controller->connectionController() : nullptr, std::move(cls), id, pos, size, style),
      ksr_(controller) {
  hasBatteryIndicator = false;
  hasSignalIndicator = false;
  viewMultipleIsotherms = false;
  // Held as a callable so that it can be replaced; askRange() asks through it and treats a result
  // without a value as no usable range.
  prompt = [this](const std::string& title, const std::string& message, const std::string& initial) {
    return PromptString(title, message, initial, 30, this);
  };
  // Repacks the lookup's answer as version and address, the pair that OnCheckFirmwareUpdates()
  // takes apart again. That command calls it through the member, so another source of versions can
  // be put in its place.
  latestFirmware = [] {
    VersionAnswer a = getLatestFirmwareVersion("KSR");
    return std::make_pair(a.version, a.address);
  };
  // Has to happen before init(), because createMenuSystem() resolves the menu table against the
  // operations registered here.
  registerOperations();

  // The identifiers are freshly allocated so they cannot clash with those of other controls. A
  // shortcut in an accelerator table sends wxEVT_MENU with its identifier even when no menu item
  // has it, which is why the three handlers below are bound to menu events.
  shellID = wxWindow::NewControlId();
  logID = wxWindow::NewControlId();
  backupID = wxWindow::NewControlId();
  wxAcceleratorEntry keys[] = {wxAcceleratorEntry(wxACCEL_CTRL, 'E', shellID),
                               wxAcceleratorEntry(wxACCEL_CTRL, 'L', logID),
                               wxAcceleratorEntry(wxACCEL_CTRL | wxACCEL_SHIFT, 'A', backupID)};
  SetAcceleratorTable(wxAcceleratorTable(3, keys));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnShell(); }, shellID);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { if (dt) dt->viewLog(); }, logID);
  // The operation is looked up at each key press and called only if found, so the shortcut does
  // nothing with a controller that has not registered "archiveDatabase".
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
    if (!dt) return;
    if (const MenuCallback* archive = dt->findOperation("archiveDatabase")) (*archive)(e);
  }, backupID);
  // The close is vetoed where that is possible, and the handler does not skip the event, so
  // wxWidgets does not destroy the window by itself: the controller's handleQuit() decides what
  // happens next.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    if (event.CanVeto()) event.Veto();
    OnQuit(noEvent());
  });
  // Skip() passes the event on. Without it the idle handling further along, wxWidgets' own
  // included, would not take place.
  Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
    if (dt) dt->OnIdle(event);
    event.Skip();
  });
}

KSRDownloaderGUI::~KSRDownloaderGUI() = default;

void KSRDownloaderGUI::createMenuSystem() {
  // The menu table is resolved against the window's operations and the controller's.
  MenuSystem = std::make_unique<BaseMenuObject>(KSRDownloaderMainMenu(), nullptr, dt, this);
}

// The order matters. getMenuText() dereferences MenuSystem, so the table must exist before the
// base init() can ask for it, and the "Isotherms" menu can only be inserted once there is a menu
// bar.
void KSRDownloaderGUI::init() {
  createMenuSystem();
  MainGUI::init();
  addDynamicMenus();
  if (selectionTxt) selectionTxt->setText("");
  setColumnInfo();
}

// Until this has run getFormatInfo() has no rows to look in and reports columns as plain text.
// Being a method of its own, it is also the single place where the table of columns is chosen.
void KSRDownloaderGUI::setColumnInfo() { columnInfo = units::columnInfo(); }

// The names are the link between menu table and window: an entry finds its action by this text, so
// a name changed here has to be changed in the table as well. The lambdas hold a bare this and
// must not be called once the window is gone.
void KSRDownloaderGUI::registerOperations() {
  addOperation("OnOpenFile", [this] { OnOpenFile(); });
  addOperation("OnCloseFile", [this] { OnCloseFile(); });
  addOperation("OnSaveFile", [this] { OnSaveFile(); });
  addOperation("OnSaveAsFile", [this] { OnSaveAsFile(false); });
  addOperation("createReport", [this] { createReport(); });
  // The pane is requested first because it may not have been made yet; the export then has a chart
  // to work on even if none has been on screen.
  addOperation("exportPlot", [this] {
    chartPane();
    exportPlot();
  });
  addOperation("OnCopy", [this] { OnCopy(); });
  addOperation("copyPlotToClipboard", [this] { copyPlotToClipboard(); });
  addOperation("OnSelectVisible", [this] { OnSelectVisible(); });
  addOperation("OnSelectAll", [this] { OnSelectAll(); });
  addOperation("OnSetDateTime", [this] { OnSetDateTime(); });
  // The menu's download is the tool's: it holds the tool bar's lock while it runs.
  addOperation("OnDownload", [this] { OnToolClick("download"); });
  addOperation("OnStop", [this] { OnStop(); });
  addOperation("OnWizard", [this] { OnWizard(); });
  addOperation("OnEraseData", [this] { OnEraseData(); });
  addOperation("OnViewInformation", [this] { OnViewInformation(); });
  addOperation("toggleTable", [this] { toggleTable(); });
  addOperation("OnSetupConfigure", [this] { OnSetupConfigure("configure"); });
  addOperation("OnCheckFirmwareUpdates", [this] { OnCheckFirmwareUpdates(); });
  addOperation("OnPreviousFile", [this] { OnPreviousFile(); });
  addOperation("OnNextFile", [this] { OnNextFile(); });
  addOperation("OnCloseAll", [this] { OnCloseAll(); });
  addOperation("OnSaveAll", [this] { OnSaveAll(); });
}

std::vector<MenuTableRow> KSRDownloaderGUI::getMenuText() { return MenuSystem->getMenuDataStructure(); }

// The first text of a row is untranslated, as in OnToolClick("download"), whereas updateToolbar()
// finds its buttons by the translated word, such as _("stop"). A word changed here must be changed
// there too, or the button is no longer found and keeps its old state.
std::vector<ToolBarItem> KSRDownloaderGUI::getToolBarItems() {
  return {
      {"connect", _("connect"), "connect.png", _("Connect..."), _("Connect long help...")},
      {"download", _("download"), "download.png", _("download..."), _("download long help...")},
      {"export", _("export"), "report.png", _("export..."), _("export long help...")},
      {"table", _("table"), "table.png", _("table..."), _("table long help...")},
      {"wizard", _("wizard"), "wand.png", _("wizard..."), _("wizard long help...")},
      {"configure", _("configure"), "calculator.png", _("configure..."), _("configure long help...")},
      {"stop", _("stop"), "stop.png", _("stop..."), _("stop long help...")},
  };
}

// The layout comes first so that the splitters and the grid exist before any state is refreshed.
// Passing nullopt makes updateToolbar() ask the controller whether a test is running.
void KSRDownloaderGUI::OnAddWidgets(wxPanel* mainPanel, wxBoxSizer* sizer) {
  createLayout(mainPanel, sizer);
  updateToolbar(std::nullopt);
}

// The std::any holds a pointer to the units table, not a copy, so it has to be read back as the
// same pointer type. The -1 leaves the width free; only the height has a lower limit.
plot::PlotPane* KSRDownloaderGUI::createPlotPane(wxSplitterWindow* parent) {
  auto* pane = new plot::PlotPane(*this, parent, "pink", "Panel One", [](int id) { return units::precFormat(id); },
                                  std::any(&units::enumTypes()));
  pane->SetMinSize(wxSize(-1, 200));
  return pane;
}

// Makes the chart pane on the first call and returns the same one afterwards, so a command that
// needs the chart can call this without asking whether it exists. createLayout() must have made
// splitter2 before.
plot::PlotPane* KSRDownloaderGUI::chartPane() {
  if (plotPane) return plotPane;
  plotPane = createPlotPane(splitter2);
  splitter2->Initialize(plotPane);
  splitter2->SetMinSize(splitter2->GetBestSize());
  return plotPane;
}

// Builds two nested splitters: the outer one shows either the chart area or the table, the inner
// one holds the chart pane. When chartMadeWhenShown() is true the inner splitter stays empty here,
// and chartPane() fills it on demand.
void KSRDownloaderGUI::createLayout(wxPanel* mainPanel, wxBoxSizer* sizer) {
  splitter1 = new wxSplitterWindow(mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxSP_LIVE_UPDATE | wxSP_3D);
  splitter1->SetMinimumPaneSize(165);
  // The chart area: a second splitter holding the chart pane.
  splitter2 = new wxSplitterWindow(splitter1, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3D);
  graphAndMiniGridPane = splitter2;
  if (!chartMadeWhenShown()) chartPane();

  // The table is a child of splitter1 although it starts hidden, because toggleTable() later puts
  // it there with ReplaceWindow().
  tablePane = new LargeGridPane(splitter1, gridFiltering, gridDragging);
  tablePane->SetBackgroundColour(wxColour("sky blue"));
  tablePane->grid->SetRowLabelSize(0);
  tablePane->grid->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, [](wxGridEvent& e) { e.Skip(); });
  tablePane->Hide();
  largeGridPane = tablePane;
  grid = tablePane->grid;
  splitter1->Initialize(splitter2);
  // From here on curWindow is the pane inside splitter1 and hiddenWindow is the other one.
  // toggleTable() exchanges the two together with the panes and reads from curWindow which way to
  // switch.
  curWindow = splitter2;
  hiddenWindow = tablePane;
  sizer->Add(splitter1, 1, wxEXPAND);
}

// ---------------------------------------------------------------------------
// Window state

bool KSRDownloaderGUI::controllerHasLink() const { return dt && dt->comm; }

bool KSRDownloaderGUI::chartOverlapsAxes() const { return plotter && plotter->core().overlapAxes; }

// A caller that already knows whether a test is running passes it in; otherwise the controller is
// asked, and without a controller the answer is no.
void KSRDownloaderGUI::updateToolbar(std::optional<bool> hasTestRunning) {
  const bool connection = controllerHasLink();
  const bool viewable = ksr_ && ksr_->hasViewableData();
  const bool running = hasTestRunning ? *hasTestRunning : (ksr_ && ksr_->isTestRunning());
  // The base class goes first so that the states set below have the last word.
  ConnectionGUI::updateToolbar();
  // A missing tool gives a null pointer and is passed over, so a window with a shorter tool bar
  // can use this method as well.
  auto tool = [this](const std::string& name) -> wxButton* {
    auto it = toolbaritems.find(name);
    return it == toolbaritems.end() ? nullptr : it->second;
  };
  if (auto* b = tool(_("stop"))) b->Enable(connection && running);
  if (auto* b = tool(_("export"))) b->Enable(viewable);
  if (auto* b = tool(_("configure"))) b->Enable(viewable);
  if (auto* b = tool(_("wizard"))) {
    // Only the caption changes; the button is still found under _("wizard") on the next call. The
    // new caption may be wider or narrower, hence the refit at the end.
    b->SetLabel(toWx(running ? _("Edit") : _("Wizard")));
    b->Enable(connection);
  }
  refitToolButtons();
}

void KSRDownloaderGUI::SetProperties() {
  if (!fitToolButtons) return;
  // Without a size of their own the buttons take their best size, which follows
  // their captions ("Connect" and "Disconnect", "Wizard" and "Edit").
  for (auto& [name, b] : toolbaritems) {
    // The exact-fit style drops the standard minimum width of buttons, and the default size
    // removes a minimum set earlier. The cached best size is discarded last, so the next layout
    // computes it under the new settings.
    b->SetWindowStyleFlag(b->GetWindowStyleFlag() | wxBU_EXACTFIT);
    b->SetMinSize(wxDefaultSize);
    b->InvalidateBestSize();
  }
}

// Called after captions may have changed. Best sizes are cached, so without discarding them the
// layout would go on using the width of the old caption. The panel is tested because the tool bar
// may not have been built yet.
void KSRDownloaderGUI::refitToolButtons() {
  if (!fitToolButtons || !buttonPanel) return;
  for (auto& [name, b] : toolbaritems) b->InvalidateBestSize();
  buttonPanel->DoLayout();
}

// The flags are stored in members before the menus are refreshed, so that whatever the menu table
// reads from this window is current. The captions follow last, because they are looked up in the
// finished menus.
void KSRDownloaderGUI::updateMenus(std::optional<bool> hasTestRunning) {
  testRunning = hasTestRunning ? *hasTestRunning : (ksr_ && ksr_->isTestRunning());
  hasOpenFiles = ksr_ && !ksr_->openTests().empty();
  hasViewableData = ksr_ && ksr_->hasViewableData();
  hasStages = ksr_ && ksr_->hasStages();
  if (mainmenu() && MenuSystem) vellkit::updateMenus(mainmenu(), *MenuSystem);
  updateMenuLabels(testRunning);
}

// Finds each entry by the caption it should no longer have and replaces it. If the caption is
// already right the search finds nothing, so repeated calls change nothing. An entry therefore has
// to carry one of the two texts of its pair, or it is left alone.
void KSRDownloaderGUI::updateMenuLabels(std::optional<bool> hasTestRunning) {
  wxMenuBar* bar = mainmenu();
  // Updates can arrive before the menu bar or its "Action" menu is there; they are ignored, and a
  // later update sets the captions.
  if (!bar || bar->FindMenu(toWx(_("&Action"))) == wxNOT_FOUND) return;
  const std::string action = stripMnemonics(_("&Action"));
  const bool running = hasTestRunning.value_or(testRunning);
  if (running) {
    if (wxMenuItem* item = getMenuItem(bar, action, _("Run Test Wizard..."))) {
      item->SetItemLabel(toWx(_("Edit Test...")));
      item->Enable(true);
    }
  } else if (wxMenuItem* item = getMenuItem(bar, action, _("Edit Test..."))) {
    item->SetItemLabel(toWx(_("Run Test Wizard...")));
  }
  if (controllerHasLink()) {
    if (wxMenuItem* item = getMenuItem(bar, action, _("Connect"), std::nullopt, true))
      item->SetItemLabel(toWx(_("Disconnect")));
  } else if (wxMenuItem* item = getMenuItem(bar, action, _("Disconnect"))) {
    item->SetItemLabel(toWx(_("Connect")));
  }
}

// ---------------------------------------------------------------------------
// "Isotherms" menu

void KSRDownloaderGUI::addDynamicMenus() {
  std::vector<DynamicMenu::StaticEntry> statics = {
      {_("Previous"), [this](wxCommandEvent&) { OnPreviousFile(); }},
      {_("Next"), [this](wxCommandEvent&) { OnNextFile(); }},
      {_("Close All"), [this](wxCommandEvent&) { OnCloseAll(); }},
      {_("Save All"), [this](wxCommandEvent&) { OnSaveAll(); }},
  };
  // Once inserted below, the menu belongs to the menu bar, which deletes it; dynamicMenu is then
  // just a pointer for refreshing it. The factory makes one callback for each test key.
  dynamicMenu = new DynamicMenu(this, std::move(statics), [this](const std::string& key) -> MenuCallback {
    // The key is captured by value because the callback outlives the reference passed to the
    // factory.
    return [this, key](wxCommandEvent&) { showTest(key); };
  });
  if (wxMenuBar* bar = mainmenu()) {
    // The menu goes in front of the last one: with four menus it is inserted at position 3. The
    // test for zero matters because count is unsigned and 0 - 1 would wrap to a huge position.
    const std::size_t count = bar->GetMenuCount();
    bar->Insert(count > 0 ? count - 1 : 0, dynamicMenu, toWx(_("Isotherms")));
  }
  ReloadTestList();
}

std::vector<DynamicMenu::DynamicEntry> KSRDownloaderGUI::BuildMenuList() const {
  std::vector<DynamicMenu::DynamicEntry> list;
  if (!ksr_) return list;
  // Each open test has its own entry under its file's name; tests whose files
  // share a name (a saved untitled test opened again beside the device's new
  // untitled one) are told apart by their whole path.
  std::map<std::string, int> sameName;
  // A first pass counts the names, since whether an entry needs its path depends on tests that
  // come later. "/a/run.ksr" and "/b/run.ksr" both count for "run.ksr", reach 2 and are each
  // listed with their full path.
  for (const auto& [key, record] : ksr_->openTests()) ++sameName[lastPathPiece(key)];
  int position = 0;
  for (const auto& [key, record] : ksr_->openTests()) {
    const bool shared = sameName[lastPathPiece(key)] > 1;
    // The entry is ticked when it is the test on display. Its number is 100 plus its place in the
    // list, so it can change when a test is opened or closed and should not be kept between
    // rebuilds.
    list.push_back({ksr_->shownTest() && *ksr_->shownTest() == key, key, 100 + position, shared ? key : std::string()});
    ++position;
  }
  return list;
}

// The menu does not exist before addDynamicMenus() has run; a call made earlier is ignored, and
// that method loads the list itself.
void KSRDownloaderGUI::ReloadTestList() {
  if (dynamicMenu) dynamicMenu->ReloadDynamicList(BuildMenuList());
}

void KSRDownloaderGUI::UpdateDynamicMenus() { ReloadTestList(); }

// If the key cannot be shown nothing is refreshed and the present test stays. Otherwise the list
// and the menus are renewed before the controller switches the chart and table over to the new
// test.
void KSRDownloaderGUI::showTest(const std::string& key) {
  if (!ksr_ || !TestList(ksr_->openTests(), ksr_->shownTest()).show(key)) return;
  ReloadTestList();
  updateMenus(std::nullopt);
  ksr_->ViewDefaultLayout();
  ksr_->switchFiles();
}

// Goes through showTest(), so stepping refreshes the same things as choosing a test from the menu.
// Where there is no test to step to, stepped() returns no key and nothing happens.
void KSRDownloaderGUI::stepTest(int step) {
  if (!ksr_) return;
  if (const auto key = TestList(ksr_->openTests(), ksr_->shownTest()).stepped(step)) showTest(*key);
}

void KSRDownloaderGUI::OnPreviousFile() { stepTest(-1); }
void KSRDownloaderGUI::OnNextFile() { stepTest(1); }

// ---------------------------------------------------------------------------
// Table and chart

void KSRDownloaderGUI::toggleTable() {
  if (!ksr_) return;
  // The axes are brought up to date before anything else, as the hidden columns and axis names
  // read below depend on them.
  ksr_->setupAxes();
  // This branch goes from the table to the chart. Its early returns come before the panes are
  // exchanged, so a refusal leaves the table on display with both pointers unchanged.
  if (curWindow == largeGridPane) {
    const std::vector<std::string> hidden = ksr_->hiddenColumnNames();
    auto isHidden = [&](const std::string& name) { return std::find(hidden.begin(), hidden.end(), name) != hidden.end(); };
    const std::string& axis = ksr_->principalAxisName();
    std::string principal = axis.empty() ? std::string("Date Time") : axis;
    const std::vector<std::string> charted = ksr_->chartAxisNames();
    // std::all_of is true for an empty list, so having no charted axes at all leads to the same
    // message as having them all hidden.
    const bool allHidden = std::all_of(charted.begin(), charted.end(), isHidden);
    if (allHidden) {
      showerror(_("No Data To Chart"), _("It appears that you have no data to chart.  please correct this issue"), this);
      return;
    }
    if (isHidden(principal)) {
      const bool yes = askyesno(
          _("Principal Axis Hidden"),
          fmt::sprintf(_("%s set as the principal axis, however it is hidden.\nOrvath can not render your data without "
                         "a principal axis.\n\nWould you like to unhide the %s Column in order to view the chart?"),
                       principal, principal),
          this, wxICON_WARNING);
      if (!yes) return;
      // The column is unhidden first, then the axes and the table are worked out again from the
      // new visibility; in another order they would still reflect the hidden column.
      ksr_->showColumnByName(principal);
      ksr_->setupAxes();
      ksr_->redoTable();
    }
    // The layout is reset only if the set of marked rows changed. With unchanged marks the
    // existing chart is shown again as it was.
    if (updatePlotFromTable()) ksr_->ViewDefaultLayout();
  } else {
    if (grid) grid->SetFocus();
    if (ksr_->hasViewableData() && grid) {
      fitTableColumns();
      // The pane holds only the grid: it is laid out again only when the grid
      // comes back into it.
      if (!grid->IsShown()) {
        grid->Show();
        tablePane->Layout();
      }
    }
    // A chosen sort column is applied again before the table appears, since its rows may have been
    // refilled while the chart was on display.
    if (tablePane && tablePane->grid->sortState().sortcol >= 0) tablePane->resort();
  }
  // Replacing the pane does not settle which window is visible, so that is done by hand. The old
  // pane is kept in a local because ReplaceWindow() needs both windows before the members are
  // swapped. The final SizeWindows() gives the incoming pane the splitter's area.
  wxWindow* shown = curWindow;
  shown->Hide();
  hiddenWindow->Show();
  splitter1->ReplaceWindow(shown, hiddenWindow);
  std::swap(curWindow, hiddenWindow);
  splitter1->SizeWindows();
  ksr_->updateMenuAndToolbar();
}

// The false keeps the fitted widths from also becoming minimum widths, so the user can still make
// a column narrower.
void KSRDownloaderGUI::fitTableColumns() { grid->AutoSizeColumns(false); }

// Column 0 of the table has no row in columnInfo, so table column 1 reads entry 0. Column 0 and
// those beyond the end are reported as text without a format. The label is not used: position
// alone decides, so both orders must agree.
std::pair<std::string, std::optional<std::string>> KSRDownloaderGUI::getFormatInfo(const std::string&, int i) const {
  if (i < 1 || i > static_cast<int>(columnInfo.size())) return {"text", std::nullopt};
  const ColumnInfoRow& row = columnInfo[static_cast<std::size_t>(i - 1)];
  return {row.type, row.format};
}

// Turns number cells into formatted texts before the grid sees them. Columns with a blank label
// and those not of type "float" are handed over as they came.
void KSRDownloaderGUI::updateTable(std::vector<TableData::Row> result, std::vector<std::string> colLabels) {
  for (std::size_t i = 0; i < colLabels.size(); ++i) {
    if (colLabels[i].find_first_not_of(" \t") == std::string::npos) continue;
    auto [type, format] = getFormatInfo(colLabels[i], static_cast<int>(i));
    if (type != "float") continue;
    const CellFormat shown{true, format};
    // A row may have fewer cells than there are labels; the size test passes over the ones it
    // lacks.
    for (auto& row : result)
      if (i < row.size()) row[i] = formatTableCell(row[i], shown);
  }
  // Cleared first, so a table without a date column does not keep the times of the one shown
  // before.
  timeForRow.clear();
  const int dateCol = ksr_ ? ksr_->dateColumn() : -1;
  if (dateCol >= 0 && ksr_) timeForRow = ksr_->tableTimes();
  TableData* table = tablePane->data;
  // The rows are moved into the table and result must not be read afterwards. The view is reset
  // before the values are refreshed because the number of rows may have changed, and the widths
  // come last since fillWidths() measures the texts in the grid.
  table->updateTable(std::move(result), colLabels);
  table->ResetView(grid);
  table->UpdateValues(grid);
  grid->ForceRefresh();
  fillWidths();
  publishStatus(0, readyText());
}

void KSRDownloaderGUI::fillWidths() {
  // The 120 pixels are the date column's: the analyser's "Date/Time" is its third
  // column, the water-activity table (whose controller names no date column and
  // sets its stored widths after this) has its "Date Time" first, right of the
  // marker. The analyser's date texts are longer than 120 pixels in some fonts:
  // its column is widened to them, never cut.
  const int named = ksr_ ? ksr_->dateColumn() : -1;
  const int dateCol = named >= 0 ? named : 1;
  // Columns other than the date column are fitted to their labels, not to their cells, which
  // avoids measuring each cell of a long table.
  for (int c = 0; c < grid->GetNumberCols(); ++c) {
    if (c == dateCol)
      grid->SetColSize(c, named >= 0 ? std::max(120, cellTextsWidth(*grid, c)) : 120);
    else
      grid->AutoSizeColLabelSize(c);
  }
}

bool KSRDownloaderGUI::updatePlotFromTable() {
  // Collects the identifiers, in the second cell, of rows whose first cell holds the mark, and
  // compares them with the set from last time. The result tells toggleTable() whether the chart
  // was renewed.
  std::set<std::int64_t> marked;
  TableData* table = tablePane->data;
  for (const auto& row : table->data) {
    if (row.size() < 2) continue;
    // get_if gives null when the cell holds something other than text, so such a cell counts as
    // unmarked and no exception is thrown.
    const auto* mark = std::get_if<std::string>(&row[0]);
    if (!mark || *mark != heavyX) continue;
    if (auto id = cellAsInteger(row[1])) marked.insert(*id);
  }
  if (marked == hiddenRids) {
    print("No change!");
    return false;
  }
  // The new set is stored before the controller is called, so that an update reading hiddenRids
  // sees the new marks.
  hiddenRids = std::move(marked);
  if (ksr_) ksr_->updatePlotAndTable();
  return true;
}

// Records, by axis label, which series of the last drawing are visible, in drawing order.
// drawPlot() uses it to carry the user's choice over to the new series. Before the first drawing
// the map is empty and nothing is restored.
std::map<std::string, std::vector<bool>> KSRDownloaderGUI::genVisibilities() const {
  std::map<std::string, std::vector<bool>> out;
  if (!plotter || !plotter->core().last_draw || !plotter->core().last_draw->graphics) return out;
  for (const plot::PlotGraphics& g : plotter->core().last_draw->graphics->axes) {
    std::vector<bool>& flags = out[g.getYLabel()];
    for (const auto& object : g.objects)
      if (auto series = std::dynamic_pointer_cast<plot::PolyLinesDeluxe>(object)) flags.push_back(series->visible);
  }
  return out;
}

// Results are cached by colour name and index, since each redraw asks for the same few shades. An
// unknown colour name falls back to black, and that result is cached under the name as well.
wxColour KSRDownloaderGUI::genTraceColor(const std::string& baseclr, int colorIndex) {
  const auto key = std::make_pair(baseclr, colorIndex);
  if (auto it = color_cache.find(key); it != color_cache.end()) return it->second;
  wxColour base(toWx(baseclr));
  if (!base.IsOk()) base = *wxBLACK;
  // The blended channels are rounded to the nearest whole value (halves away from zero).
  const auto c = traceChannels(base, colorIndex);
  wxColour out(static_cast<unsigned char>(std::lround(c[0])), static_cast<unsigned char>(std::lround(c[1])),
               static_cast<unsigned char>(std::lround(c[2])));
  color_cache[key] = out;
  return out;
}

// Rebuilds the chart: one set of axes for each selected axis that has data, and in it one series
// for each test. Ranges and visibility are read from the last drawing, so both have to be saved
// before the plotter is reset and draws anew. The names in fnames run parallel to allPlotData.
void KSRDownloaderGUI::drawPlot(const std::vector<ChartData>& allPlotData, const std::string& /*currentOpen*/,
                                const std::vector<std::string>& fnames, bool preserveXaxis, bool preserveYaxes) {
  if (!plotter || !ksr_) return;
  plot::PlotCanvasCore& core = plotter->core();
  std::optional<plot::Range> xRange;
  std::optional<std::vector<plot::Range>> yRanges;
  if (core.last_draw) {
    if (preserveXaxis) xRange = core.last_draw->x;
    if (preserveYaxes) yRanges = core.last_draw->y;
  }
  publishStatus(0, _("Drawing..."));
  const auto visibilities = genVisibilities();
  plotter->reset();
  core.xAxisType = ksr_->principalAxisName();

  auto graphics = std::make_shared<plot::GraphicsList>();
  std::vector<std::string> colours;
  const std::string& principal = ksr_->principalAxisName();
  // Counts the selected axes, so selected axes 2 and 5 get the first two colours. It also advances
  // for an axis that turns out to have no data, which keeps the other colours the same whether or
  // not data are present.
  int chosen = 0;
  for (std::size_t axis = 0; axis < ksr_->axisNames().size(); ++axis) {
    if (std::find(ksr_->selectedAxes().begin(), ksr_->selectedAxes().end(), static_cast<int>(axis)) ==
        ksr_->selectedAxes().end())
      continue;
    const std::string& name = ksr_->axisNames()[axis];
    const std::string& colour = axisColours()[static_cast<std::size_t>(chosen) % axisColours().size()];
    ++chosen;
    std::vector<std::shared_ptr<plot::PlotObject>> series;
    for (std::size_t t = 0; t < allPlotData.size(); ++t) {
      const ChartData& data = allPlotData[t];
      // Three principal axes have a column of x values of their own; any other name, an empty one
      // included, is charted over "ctimes".
      const char* xName = principal == "Water Activity"          ? "Water Activity"
                          : principal == "Water Potential (MPa)" ? "Water Potential (MPa)"
                          : principal == "Absolute Time"          ? "timestamps"
                                                                  : "ctimes";
      auto xs = data.find(xName);
      auto ys = data.find(name);
      // x and y values are paired by index, so columns of different lengths cannot be charted. The
      // test is left out of this axis only and may still appear on others.
      if (xs == data.end() || ys == data.end() || ys->second.empty() || ys->second.size() != xs->second.size()) {
        print("Skipping " + name + " of " + (t < fnames.size() ? fnames[t] : std::string()));
        continue;
      }
      std::vector<plot::Point> points;
      points.reserve(xs->second.size());
      // Values from "ctimes" are divided by 60 for the chart, so 90 is drawn at 1.5; the other x
      // columns are used unchanged.
      const bool hours = std::string(xName) == "ctimes";
      for (std::size_t i = 0; i < xs->second.size(); ++i) {
        double x = hours ? xs->second[i] / 60.0 : xs->second[i];
        double y = ys->second[i];
        // Positive infinity is drawn at zero. This has to come before the finiteness test, which
        // would otherwise drop the point.
        if (y == std::numeric_limits<double>::infinity()) y = 0;
        // Points without a value (NaN) or at minus infinity have no place on the chart.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        points.push_back({x, y});
      }
      plot::SeriesAttributes attr;
      attr.marker = plot::MarkerShape::circle;
      attr.size = 1;
      attr.width = 1;
      // The shade follows the number of series already accepted, not the index of the test, so a
      // skipped test uses up no shade and the first series drawn has the axis's full colour.
      attr.colour = fromWx(genTraceColor(colour, static_cast<int>(series.size())).GetAsString(wxC2S_HTML_SYNTAX));
      // The name is joined on outside the format string, so braces in it would not be read as
      // placeholders.
      attr.legend = name + fmt::format(" ({})", baseNameWithoutExtension(t < fnames.size() ? fnames[t] : ""));
      series.push_back(std::make_shared<plot::PolyMarkersDeluxe>(std::vector<std::vector<plot::Point>>{points}, attr,
                                                                  0, static_cast<int>(axis)));
    }
    // An axis without series adds neither graphics nor a colour, which keeps the two lists in
    // step: colour n belongs to drawn axis n.
    if (series.empty()) continue;
    plot::PlotGraphics g(std::move(series), _("Graph Title"), principal, name, std::nullopt,
                         units::getFormatFromDescription(name));
    // Flags are matched to series by position, which makes sense only while the number is
    // unchanged. With three flags and four new series they are dropped, and the series keep their
    // own initial visibility.
    auto known = visibilities.find(name);
    if (known != visibilities.end() && known->second.size() == g.objects.size())
      for (std::size_t i = 0; i < g.objects.size(); ++i)
        if (auto s = std::dynamic_pointer_cast<plot::PolyLinesDeluxe>(g.objects[i])) s->visible = known->second[i];
    graphics->axes.push_back(std::move(g));
    colours.push_back(colour);
  }
  core.axis_colors = colours;
  // Saved y ranges also go by position. If axes were added or removed, a range could land on the
  // wrong one, so all are given up and Draw() receives none.
  if (yRanges && yRanges->size() != graphics->axes.size()) yRanges.reset();
  plotter->Draw(graphics, xRange, yRanges);
  core.dirtyZoom = true;
  plotter->Redraw();
  plotter->Redraw();
  publishStatus(0, readyText());
}

// Changes the range stored in the last drawing and redraws from it, without rebuilding any series.
// which counts the axes of that drawing, not the names in axisNames(). Before the first drawing,
// or with an index out of range, nothing happens.
void KSRDownloaderGUI::specifyAxis(int which, double start, double end) {
  if (!plotter) return;
  plot::PlotCanvasCore& core = plotter->core();
  if (!core.last_draw || !core.last_draw->y || which < 0 || which >= static_cast<int>(core.last_draw->y->size())) return;
  (*core.last_draw->y)[static_cast<std::size_t>(which)] = {start, end};
  core.dirtyZoom = true;
  plotter->Redraw();
  plotter->Redraw();
}

// Does the same for the x axis. It needs only a last drawing, not an existing x range, since the
// range is replaced as a whole.
void KSRDownloaderGUI::specifyPeriod(double start, double end) {
  if (!plotter) return;
  plot::PlotCanvasCore& core = plotter->core();
  if (!core.last_draw) return;
  core.last_draw->x = plot::Range{start, end};
  core.dirtyZoom = true;
  plotter->Redraw();
  plotter->Redraw();
}

// The axis is found from the right click the canvas remembered; the event's own position is not
// used.
void KSRDownloaderGUI::OnPlotContextMenu(wxContextMenuEvent&) {
  if (!plotter) return;
  plot::PlotCanvasCore& core = plotter->core();
  askRange(core.GetClickAxis(core.lastRightClick));
}

// The caller must have tested plotter, which is dereferenced here at once. A click that belongs to
// no single axis has no range to ask for and ends quietly.
void KSRDownloaderGUI::askRange(const plot::ClickAxis& axis) {
  plot::PlotCanvasCore& core = plotter->core();
  if (!core.last_draw || !core.last_draw->x || !core.last_draw->y) return;
  if (axis.kind == plot::ClickAxis::Kind::None || axis.kind == plot::ClickAxis::Kind::All) return;
  plot::Range current;
  if (axis.kind == plot::ClickAxis::Kind::X) {
    current = *core.last_draw->x;
  } else {
    if (axis.axis < 0 || axis.axis >= static_cast<int>(core.last_draw->y->size())) return;
    current = (*core.last_draw->y)[static_cast<std::size_t>(axis.axis)];
  }
  // The proposal has the form parseRangeAnswer() reads, so it can be confirmed as it stands. It
  // shows three decimals, though: confirming 1.23456 unchanged sets 1.235.
  const auto answer = prompt(_("New Range"), _("New Range") + "?", fmt::sprintf("(%.3f, %.3f)", current.first, current.second));
  const auto range = answer ? parseRangeAnswer(*answer) : std::nullopt;
  // A cancelled prompt ends up here too and is logged with an empty text. The chart keeps its
  // range in either case.
  if (!range) {
    print("invalid range: " + escapeForLog(answer.value_or("")));
    return;
  }
  // The limits are already in order at this point; the message only tells the user that they were
  // exchanged.
  if (range->swapped)
    showwarning(_("Invalid axis range"),
                _("Warning: The minimum value for an axis should be less than the maximum.\nThese values will be "
                  "switched automatically."),
                this);
  // Both methods fetch the last drawing again and test it, so nothing looked up before the prompt
  // is written to after it.
  if (axis.kind == plot::ClickAxis::Kind::X)
    specifyPeriod(range->low, range->high);
  else
    specifyAxis(axis.axis, range->low, range->high);
}

// The x axis opens the choice of principal axis and a y axis the choice of axes; a double click
// elsewhere on the chart has no effect.
void KSRDownloaderGUI::OnDoubleClick(wxMouseEvent& event) {
  if (!plotter || !ksr_) return;
  const plot::ClickAxis axis = plotter->GetClickAxis(event.GetPosition());
  if (axis.kind == plot::ClickAxis::Kind::X)
    ksr_->principalaxis();
  else if (axis.kind == plot::ClickAxis::Kind::Axis)
    ksr_->axisselection();
}

void KSRDownloaderGUI::ZoomIn(wxMouseEvent& event) {
  if (plotter) plotter->ZoomIn(event, plotter->GetClickAxis(event.GetPosition()));
}

void KSRDownloaderGUI::ZoomOut(wxMouseEvent& event) {
  if (plotter) plotter->ZoomOut(event, plotter->GetClickAxis(event.GetPosition()));
}

// Returns an empty text for a number outside the table on either side, so callers can append the
// result without testing it.
std::string KSRDownloaderGUI::unitsOf(int outputID) {
  const auto& kinds = units::enumTypes();
  if (outputID < 0 || outputID >= static_cast<int>(kinds.size())) return "";
  return kinds[static_cast<std::size_t>(outputID)].unicodeShortName;
}

// ---------------------------------------------------------------------------
// Commands

void KSRDownloaderGUI::OnCopy() {
  // GTK gives menu shortcuts to the menu before a focused text field.
  if (auto* text = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus())) {
    // A focused text field takes the command for itself; otherwise copying in a field would put
    // the table on the clipboard.
    text->Copy();
    return;
  }
  if (tablePane) tablePane->data->gridToClipboard(grid, this);
}

void KSRDownloaderGUI::OnSelectAll() {
  if (auto* text = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus())) {
    text->SelectAll();
    return;
  }
  if (!grid) return;
  // The old selection is cleared first, so that no earlier block or cell remains alongside the new
  // one.
  grid->ClearSelection();
  grid->SelectAll();
}

void KSRDownloaderGUI::OnSelectVisible() {
  if (tablePane) tablePane->SelectVisible();
}

void KSRDownloaderGUI::copyPlotToClipboard() {
  // Copying works without the chart ever having been on screen, because the pane is made here if
  // needed.
  chartPane();
  if (plotter) plotter->copyToClipboard();
}

void KSRDownloaderGUI::OnDownload() {
  if (!ksr_) return;
  // A lost-connection notice during one of the waits below closes and drops the
  // link: each wait keeps it alive, and the command ends once it is gone.
  std::weak_ptr<SerialComm> weak = dt->comm;
  // The link counts as gone if its object no longer exists or if dt now holds a different one, as
  // after a reconnect during the wait.
  auto linkGone = [this, &weak] { return weak.expired() || dt->comm != weak.lock(); };
  if (auto link = std::dynamic_pointer_cast<SerialCommKSR>(dt->comm); link && link->isTestRunning()) {
    // The keep-alive report may itself download the new records; then the
    // download below would only find nothing new and say so.
    auto connectedLines = [this]() -> std::size_t {
      // The test is looked up again on each call, since the set of open tests can change during
      // the wait. No connected test counts as zero lines, so one that arrives with records also
      // shows as a change.
      if (!ksr_->connectedTest()) return 0;
      auto it = ksr_->openTests().find(*ksr_->connectedTest());
      return it == ksr_->openTests().end() ? 0 : it->second.data().size();
    };
    const std::size_t before = connectedLines();
    link->doPing();
    // This copy is given up before the check, so that it does not keep a dropped link alive.
    link.reset();
    // With 40 lines before and 43 after, the report has already fetched the records. The command
    // then just refreshes menus and tool bar, as it does when the link is gone.
    if (linkGone() || connectedLines() != before) {
      ksr_->updateMenuAndToolbar();
      return;
    }
  }
  ksr_->download();
  ksr_->updateMenuAndToolbar();
}

void KSRDownloaderGUI::createReport() {
  if (ksr_) ksr_->exportTable();
}

void KSRDownloaderGUI::OnExport() { createReport(); }

void KSRDownloaderGUI::OnEraseData() {
  if (dt) dt->eraseData();
}

void KSRDownloaderGUI::OnSetDateTime() {
  if (ksr_) ksr_->setdatetime();
}

void KSRDownloaderGUI::OnViewInformation() {
  if (ksr_) ksr_->getinfo();
}

void KSRDownloaderGUI::OnSetupConfigure(const std::string&) {
  if (ksr_) ksr_->calculateMoistureContent();
}

void KSRDownloaderGUI::OnStop() {
  if (ksr_) ksr_->stop();
}

void KSRDownloaderGUI::OnOpenFile() {
  if (!ksr_) return;
  const std::string path = askopenfilename("", FileTypes{{_("KSR files"), ".ksr"}}, _("Choose ksr file to restore"));
  // An empty path means the dialog was cancelled; the menus and tool bar are refreshed either way.
  if (!path.empty()) ksr_->open(path, std::nullopt);
  ksr_->updateMenuAndToolbar();
}

void KSRDownloaderGUI::OnCloseFile() {
  if (!ksr_) return;
  print("Closing file...");
  // No value means the closing was called off, so the test stays open; any value lets it go on.
  // The test on display is examined only afterwards, because saving can change it.
  if (!ksr_->checkForSave().has_value()) return;
  if (!ksr_->shownTest() || ksr_->shownTest()->empty()) return;
  ksr_->closeCurrent();
  ksr_->ViewDefaultLayout();
}

void KSRDownloaderGUI::OnSaveFile() {
  if (!ksr_ || !ksr_->shownTest() || ksr_->shownTest()->empty()) return;
  // OnWizard() names new tests with "-Untitled.ksr", and this is where they are recognised: such a
  // test gets a dialog for a real name instead of being written under the provisional one.
  if (ksr_->shownTest()->find("Untitled") != std::string::npos) {
    OnSaveAsFile(true);
    return;
  }
  ksr_->save(*ksr_->shownTest());
}

// With rename the dialog proposes a new dated name and no folder; without it, the present name in
// its present folder. The result is false when no test is shown or the dialog was cancelled, which
// OnSaveAll() uses to skip a test. A failed write leaves as an exception if save() throws one, not
// as false.
bool KSRDownloaderGUI::OnSaveAsFile(bool rename) {
  if (!ksr_ || !ksr_->shownTest() || ksr_->shownTest()->empty()) return false;
  const std::string proposal = rename ? getDefaultFilename(".ksr") : lastPathPiece(*ksr_->shownTest());
  // The dialog opens in the folder of the test's file, as the current path.
  const std::string folder = rename ? std::string() : std::filesystem::path(*ksr_->shownTest()).parent_path().string();
  const std::string path = asksavefilename(folder, FileTypes{{_("KSR files"), ".ksr"}}, _("Save file as"), proposal);
  if (path.empty()) return false;
  ksr_->save(path);
  return true;
}

void KSRDownloaderGUI::OnCloseAll() {
  if (!ksr_) return;
  print("Closing all files...");
  ksr_->closeAll();
  ksr_->switchFiles();
}

void KSRDownloaderGUI::OnSaveAll() {
  if (!ksr_) return;
  print("Saving all files...");
  // The save works on each test in turn; however it ends (a write refused part
  // way included), the test on display is shown again, under its new name when
  // it was named here.
  struct ShowAgain {
    KSRDownloaderGUI& w;
    std::optional<std::string> shown;
    // Being a destructor, this runs after a normal end and after an exception alike.
    ~ShowAgain() {
      if (shown) TestList(w.ksr_->openTests(), w.ksr_->shownTest()).show(*shown);
      // A destructor that lets an exception out ends the program, so a failed refresh is only
      // logged.
      try {
        w.ReloadTestList();
        w.ksr_->switchFiles();
        w.ksr_->updateMenuAndToolbar();
      } catch (const std::exception& e) {
        print("Cannot show the test again after Save All: " + escapeForLog(e.what()));
      }
    }
  } showAgain{*this, ksr_->shownTest()};
  TestList tests(ksr_->openTests(), ksr_->shownTest());
  // The steps are obtained once, before the first save, while saving under a new name changes the
  // keys of the open tests. A key that can no longer be shown is therefore passed over.
  for (const TestList::SaveStep& step : tests.saveAllSteps()) {
    if (!tests.show(step.key)) continue;
    if (step.needsName) {
      // OnSaveAsFile() works on the test on display, which is why each one is shown first.
      // Cancelling its dialog skips that test alone and the loop goes on.
      if (!OnSaveAsFile(true)) continue;
      // If the test on display at the start was "7-Untitled.ksr" and is now saved as "run.ksr",
      // the old key would no longer be found at the end, so the new one is remembered.
      if (showAgain.shown == step.key) showAgain.shown = ksr_->shownTest();
    } else {
      ksr_->save(step.key);
    }
  }
}

void KSRDownloaderGUI::OnQuit(wxCommandEvent&) {
  if (ksr_) ksr_->handleQuit();
}

// Joins the open test's name, a hyphen, the current time and the extension. The clock is read at
// each call, so proposals made at different times differ.
std::string KSRDownloaderGUI::getDefaultFilename(const std::string& ext) {
  std::string name = ksr_ ? ksr_->getOpenName().value_or("") : std::string();
  return name + "-" + vellsecond::vellToAsciiClean24Filename(vellsecond::getVellSec()) + ext;
}

wxAboutDialogInfo KSRDownloaderGUI::aboutInfo() const {
  wxAboutDialogInfo info;
  // The controller's name for the program has precedence; without a controller, or with an empty
  // name there, the title from the class data is used.
  info.SetName(toWx(dt && !dt->pretty_appname.empty() ? dt->pretty_appname : cls().title));
  std::string version;
  // The dot is put in front of each number except the first: 1, 4, 2 becomes "1.4.2".
  for (int v : programVersion()) version += (version.empty() ? "" : ".") + std::to_string(v);
  info.SetVersion(toWx(version));
  info.SetDescription(toWx(wrapText(fromWx(GetTitle()), 350)));
  const auto [address, label] = aboutWebSite();
  info.SetWebSite(toWx(address), toWx(label));
  // Without a logo of its own the toolkit's box shows its missing-image symbol.
  const wxBitmap logo = assetBitmap(cls().big_logo);
  if (logo.IsOk()) {
    wxIcon icon;
    icon.CopyFromBitmap(logo);
    info.SetIcon(icon);
  }
  return info;
}

void KSRDownloaderGUI::OnAbout(wxCommandEvent&) { wxAboutBox(aboutInfo(), this); }

void KSRDownloaderGUI::OnCheckFirmwareUpdates() {
  const std::string title = _("Firmware Status");
  // The lookup and the question let events run, and a lost-connection notice
  // meanwhile drops the link: it is held weakly across them and kept alive only
  // for its own exchange.
  std::weak_ptr<SerialCommKSR> weak = ksr_ ? std::dynamic_pointer_cast<SerialCommKSR>(dt->comm) : nullptr;
  // Returns a strong pointer only while dt still holds the very link the check began with. A
  // device connected in the meantime is not accepted, since the answers would then belong to two
  // devices.
  auto stillConnected = [this, &weak] {
    auto link = weak.lock();
    return link && dt->comm == link ? link : nullptr;
  };
  // Each failure, a missing link included, is thrown to the one handler below, so the user sees
  // one message and the log has the particular cause.
  try {
    if (!stillConnected()) throw std::runtime_error("no link");
    // The lookup can take a while, so the link is tested before it, to spare a pointless request,
    // and again after it.
    const auto [latest, address] = latestFirmware();
    auto link = stillConnected();
    if (!link) throw std::runtime_error("the link was lost during the version lookup");
    const std::string reply = link->getFirmwareVersion();
    // Released as soon as the reply is in, so that the link is not kept alive by this copy while
    // the question is open.
    link.reset();
    std::string newest;
    for (int v : latest) newest += (newest.empty() ? "" : ".") + std::to_string(v);
    // "KSR 1.2.3" gives "1.2.3". Without a blank, npos + 1 wraps to 0 and the whole reply is
    // taken; that does no harm, since compareFirmware() then answers Unknown and the text is not
    // shown.
    const std::string version = reply.substr(reply.find(' ') + 1);
    switch (compareFirmware(reply, latest)) {
      case FirmwareComparison::Unknown:
        showinfo(title, _("Unable to check for a newer version of the firmware!"), this);
        return;
      case FirmwareComparison::Older:
        // On yes the device is disconnected first, if it is still there, and then the address is
        // opened, even when the link was lost meanwhile. A function set in openDownload takes the
        // place of the browser.
        if (askyesno(title,
                     fmt::sprintf(_("Your firmware %s is compatible, but a newer one, %s, is available.  Do you want to "
                                    "update now?"),
                                  version, newest),
                     this)) {
          // A link lost during the question is already closed; a toggle then would connect again.
          if (stillConnected()) OnToggleConnection();
          (openDownload ? openDownload : openHttpsInBrowser)(address);
        }
        return;
      case FirmwareComparison::Newer:
        showinfo(title, fmt::sprintf(_("Your firmware (%s) is newer than the latest that is publicly available."), version),
                 this);
        return;
      case FirmwareComparison::Equal:
        showinfo(title, fmt::sprintf(_("Your firmware (%s) is the latest available."), version), this);
        return;
    }
  } catch (const std::exception& e) {
    print(std::string("firmware check failed: ") + escapeForLog(e.what()));
    showinfo(title, _("Unable to check for a newer version of the firmware!"), this);
  }
}

}  // namespace orvath

namespace orvath {

void KSRDownloaderGUI::OnWizard() {
  if (!ksr_) return;
  // Unlike the commands above, this one holds the link strongly: the wizard works with it
  // throughout, and its object must stay valid even if dt lets go of it.
  auto link = std::dynamic_pointer_cast<vellkit::SerialCommKSR>(dt->comm);
  if (!link) {
    vellkit::showinfo(_("Connection required"), _("Please connect to a KSR first"), this);
    return;
  }
  // Read once, before the wizard opens. The wizard may start a test, and the steps after it depend
  // on whether one was running beforehand.
  const bool running = link->isTestRunning();
  // A new test starts without the stages left from an earlier one; when a running test is edited
  // they are kept for the wizard to show.
  if (!running) ksr_->testStage().reset();
  AnalyserWindowHost* ksr = ksr_;
  RunWizard(this, WizardDevice{link, [ksr] { return ksr->testStage(); }}, running);
  // A lost-connection notice during the wizard has closed the link: nothing is left to set up.
  if (dt->comm != link) {
    ksr_->updateMenuAndToolbar();
    return;
  }
  if (!running) {
    // The test the wizard set up is the connected one now, under the serial
    // number, and the one on display.
    const std::string key = link->getSerial(true) + "-Untitled.ksr";
    // A test already open under this key keeps its data; only a missing one is created empty.
    if (!ksr_->openTests().count(key)) ksr_->openTests()[key] = ksr_->createEmptyData();
    // Both keys are set before the list is rebuilt, because BuildMenuList() ticks the entry that
    // matches the test on display.
    ksr_->connectedTest() = key;
    ksr_->shownTest() = key;
    ReloadTestList();
    ksr_->switchFiles();
    // The wizard may have started the test without the device reporting it yet:
    // one keep-alive report brings the device text and the test state up to date.
    if (dt->comm == link) link->doPing();
  }
  ksr_->updateMenuAndToolbar();
}

}  // namespace orvath

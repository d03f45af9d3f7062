// The analyser's menu table: which entries each window state enables, the check
// marks, and the shape of the table.
#include "gui/KSRDownloaderMainMenu.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PrintCapture.h"
#include "toolkit/widgets/VellMenu.h"

using orvath::AnalyserMenuState;
using orvath::KSRDownloaderMainMenu;
using vellkit::BaseMenuObject;

namespace {

/// The state the rules read, set directly by each case.
class StateWindow : public vellkit::MenuWindow, public AnalyserMenuState {
 public:
  // These three answer the queries overridden below. The other facts a case needs, such as
  // testRunning or hasStages, are inherited members that it assigns directly.
  bool link = false;
  bool device = false;
  bool overlap = false;
  bool connected() const override { return device; }
  bool controllerHasLink() const override { return link; }
  bool chartOverlapsAxes() const override { return overlap; }
};

/// The items (not menus, not separators) enabled in that state, by their label path.
std::set<std::string> enabledItems(const StateWindow& state) {
  testsupport::PrintCapture unresolved;  // this window registers no handlers
  // The constructor takes a non-const window pointer, hence the cast. The rules are called further
  // down while both root and the state are still in scope.
  BaseMenuObject root(KSRDownloaderMainMenu(), nullptr, nullptr, const_cast<StateWindow*>(&state));
  std::set<std::string> enabled;
  for (const auto& row : root.getMenuEnabledList()) {
    // A path of one label is a top-level menu such as File. A longer path can still be a separator
    // or a submenu such as File/Export, so those are dropped by their entry. File/Export/Table...
    // has three labels and stays.
    if (row.path.size() < 2 || row.entry->isSpacer() || row.entry->hasSubMenus()) continue;
    if (!row.rule(*row.entry)) continue;
    std::string path;
    // The slash goes in front of each label but the first: File, Export, Table... becomes
    // File/Export/Table.... A label may hold a slash itself, as View Chart/Table does, so the
    // result is a key to compare and cannot be split back into labels.
    for (const auto& p : row.path) path += (path.empty() ? "" : "/") + p;
    enabled.insert(path);
  }
  return enabled;
}

// The base of every expected set. Labels stand here without the ampersand and shortcut that the
// table text carries: "E&xit\tCtrl+Q" is plain Exit.
const std::set<std::string> kAlways = {
    "File/Open",         "File/Exit",           "Edit/Principal Axis",
    "Edit/Dependent Axes", "Action/Connect",    "View/Default Layout",
    "View/Multiple Isotherms", "View/Overlap Axes", "View/View Chart/Table",
    "Help/KSR Downloader Help", "Help/Send Feedback to Quillmont", "Help/Check for Software Updates",
    "Help/About KSR Downloader"};
const std::set<std::string> kWithData = {"File/Close",       "File/Save",           "File/Save As...",
                                         "File/Export/Table...", "File/Export/Chart...", "Edit/Copy",
                                         "Edit/Copy Chart",  "Edit/Select Visible Data Rows", "Edit/Select All",
                                         "Action/Calculate Models...", "View/Configure"};
// Erase Data is left out although it needs a device too: a running test replaces it with Stop
// Test, so the cases add one or the other.
const std::set<std::string> kWithDevice = {"Action/Set Date/Time",        "Action/Download Data",
                                           "Action/Run Test Wizard...",   "View/Device Information...",
                                           "View/Device Screen...",       "Help/Check for Firmware Updates"};

std::set<std::string> unite(std::initializer_list<std::set<std::string>> sets) {
  std::set<std::string> out;
  for (const auto& s : sets) out.insert(s.begin(), s.end());
  return out;
}

}  // namespace

TEST(KSRDownloaderMainMenu, EachStateEnablesItsItems) {
  struct Case {
    const char* what;
    // The rows below fill these flags by position, so their order must match; swapping two of them
    // would still compile.
    bool link, device, running, data, stages;
    std::set<std::string> enabled;
  };
  // The last row has data but no stages, which shows that Downloaded Stages follows its own flag
  // and not the data.
  const Case cases[] = {
      {"no link and no test", false, false, false, false, false, kAlways},
      {"an open test with stages", false, false, false, true, true,
       unite({kAlways, kWithData, {"View/Downloaded Stages..."}})},
      {"a device without a running test", true, true, false, false, false,
       unite({kAlways, kWithDevice, {"Action/Erase Data"}})},
      {"a running test: stop, no erase", true, true, true, true, false,
       unite({kAlways, kWithDevice, kWithData, {"Action/Stop Test"}})},
  };
  for (const Case& c : cases) {
    StateWindow state;
    state.link = c.link;
    state.device = c.device;
    state.testRunning = c.running;
    state.hasViewableData = c.data;
    state.hasStages = c.stages;
    // The sets are compared whole, so an item enabled by mistake fails the case just as a missing
    // one does.
    EXPECT_EQ(enabledItems(state), c.enabled) << c.what;
  }
}

TEST(KSRDownloaderMainMenu, CheckItemsFollowTheirOwnFlags) {
  // All four combinations are run, so a mark wired to the other item's flag fails in the two mixed
  // rows. One flag is a plain member, the other is read through chartOverlapsAxes().
  const struct {
    bool multiple, overlap;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    StateWindow state;
    state.viewMultipleIsotherms = c.multiple;
    state.overlap = c.overlap;
    testsupport::PrintCapture unresolved;
    BaseMenuObject root(KSRDownloaderMainMenu(), nullptr, nullptr, &state);
    const auto rows = root.getMenuCheckableList();
    // This must stop the test on failure, because the lines below index both rows.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, (std::vector<std::string>{"View", "Multiple Isotherms"}));
    EXPECT_EQ(rows[0].checked, c.multiple);
    EXPECT_EQ(rows[1].path, (std::vector<std::string>{"View", "Overlap Axes"}));
    EXPECT_EQ(rows[1].checked, c.overlap);
  }
}

TEST(KSRDownloaderMainMenu, TableRowsCarryLabelsShortcutsAndHandlerNames) {
  StateWindow state;
  testsupport::PrintCapture unresolved;
  BaseMenuObject root(KSRDownloaderMainMenu(), nullptr, nullptr, &state);
  const auto rows = root.getMenuDataStructure();
  std::vector<std::string> tops;
  std::vector<std::string> handlers;
  for (const auto& row : rows) {
    // A top-level menu row has its label as its single text. Rows with more texts keep ampersand
    // and shortcut in the first, which is why the expected strings below contain them.
    if (row.texts.size() == 1) tops.push_back(row.texts[0]);
    if (row.texts.size() >= 2) handlers.push_back(row.texts[0] + " -> " + row.handlerName);
  }
  EXPECT_EQ(tops, (std::vector<std::string>{"&File", "&Edit", "&Action", "&View", "&Help"}));
  const std::vector<std::string> some = {
      "Open\tCtrl+O -> maingui.OnOpenFile",          "Save As...\tCtrl+Shift+S -> maingui.OnSaveAsFile",
      "E&xit\tCtrl+Q -> maingui.OnQuit",             "&Copy\tCtrl+C -> maingui.OnCopy",
      "Select &All\tCtrl+A -> maingui.OnSelectAll",  "Connect -> controller.ToggleConnection",
      "Run Test Wizard... -> maingui.OnWizard",      "Calculate Models... -> controller.viewModels",
      "KSR Downloader &Help\tF1 -> maingui.OnHelp",  "Check for &Firmware Updates -> maingui.OnCheckFirmwareUpdates",
  };
  // A sample is looked up, wherever it stands in the table, so adding or moving other items does
  // not break this check.
  for (const auto& s : some) EXPECT_NE(std::find(handlers.begin(), handlers.end(), s), handlers.end()) << s;
  // The Export submenu opens with its label and ends with its chart item.
  auto exportRow = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return !r.texts.empty() && r.texts[0] == "E&xport"; });
  // The iterator is dereferenced and moved on by two below, so a missing Export row has to end the
  // test here.
  ASSERT_NE(exportRow, rows.end());
  EXPECT_EQ(exportRow->texts.back(), "cascade");
  // Two rows on from the submenu's own row is its second item. The last text of a row tells its
  // place: "cascade" opens a submenu and "end" closes it.
  EXPECT_EQ((exportRow + 2)->texts.front(), "Chart...");
  EXPECT_EQ((exportRow + 2)->texts.back(), "end");
}

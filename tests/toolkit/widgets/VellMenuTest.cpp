// Declared menus: the rules each entry kind ends up with, the menu table and the
// paths of a small tree, handler names resolved once (a wrong one costs one log
// line and a silent item), items found on a real menu bar by path, and the
// dynamic menu of open files.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "support/PrintCapture.h"
#include "toolkit/widgets/VellMenu.h"
#include "toolkit/widgets/WxText.h"

using namespace vellkit;

namespace {

// A window and a controller with a few named operations and switchable state.
struct FakeWindow : MenuWindow {
  bool isConnected = false;
  bool onChart = false;
  int quits = 0;
  FakeWindow() {
    // Entries name this operation as "maingui.OnQuit"; the prefix picks the window and the rest is
    // the key registered here. The lambda holds this, so the fake must stay where it was built
    // while its handlers are in use.
    addOperation("OnQuit", [this](wxCommandEvent&) { ++quits; });
  }
  bool connected() const override { return isConnected; }
  bool viewingChart() const override { return onChart; }
};
struct FakeController : NamedOperations {
  int downloads = 0;
  int stops = 0;
  FakeController() {
    addOperation("OnDownload", [this](wxCommandEvent&) { ++downloads; });
    // This lambda takes no event, unlike OnDownload, so both callable forms that addOperation
    // accepts are covered.
    addOperation("OnStop", [this] { ++stops; });
  }
};

// Counts matching lines, not occurrences: a line holding the text twice still adds one. Matching
// by substring lets a short prefix such as "Menu Error:" total several different messages.
int countLinesWith(const testsupport::PrintCapture& p, const std::string& text) {
  int n = 0;
  for (const auto& l : p.lines)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace

TEST(VellMenu, EachKindAndRuleGivesItsEnabledState) {
  FakeWindow win;
  struct Case {
    const char* what;
    EntryClass cls;
    bool connected, onChart;
    bool enabled;
  };
  // Builds a fresh entry without a rule on every call, so withRule in one case cannot affect
  // another. Such an entry is disabled, which makes it the baseline for the table.
  auto item = [] { return MenuItem("&Item"); };
  // Two cases are easy to misread. A plain submenu stays disabled even though its child is
  // AlwaysEnabled, because a parent takes nothing from its children unless
  // WhenMenuHasEnabledSubMenus is set. Under that rule a spacer, though it reports enabled itself,
  // does not count: spacer plus disabled item gives false, spacer plus a connected
  // WhenDeviceConnected item gives true.
  const Case cases[] = {
      {"plain item", item(), false, false, false},
      {"item with AlwaysEnabled", withRule(item(), AlwaysEnabled), false, false, true},
      {"submenu with AlwaysEnabled", withRule(SubMenu("Sub", {item()}), AlwaysEnabled), false, false, true},
      {"plain submenu", SubMenu("Sub", {withRule(item(), AlwaysEnabled)}), false, false, false},
      {"top-level menu reports disabled", TopLevelMenu("File", {}), false, false, false},
      {"spacer", SpacerMenu(), false, false, true},
      {"WhenDeviceConnected, connected", withRule(item(), WhenDeviceConnected), true, false, true},
      {"WhenDeviceConnected, not connected", withRule(item(), WhenDeviceConnected), false, false, false},
      {"WhenDeviceNotConnected, not connected", withRule(item(), WhenDeviceNotConnected), false, false, true},
      {"WhenViewingChart on the chart", withRule(item(), WhenViewingChart), false, true, true},
      {"WhenViewingTable on the chart", withRule(item(), WhenViewingTable), false, true, false},
      {"WhenViewingTable on the table", withRule(item(), WhenViewingTable), false, false, true},
      {"children: a spacer and a disabled item",
       withRule(SubMenu("Sub", {SpacerMenu(), item()}), WhenMenuHasEnabledSubMenus), false, false, false},
      {"children: one enabled item",
       withRule(SubMenu("Sub", {SpacerMenu(), withRule(item(), WhenDeviceConnected)}), WhenMenuHasEnabledSubMenus),
       true, false, true},
  };
  for (const Case& c : cases) {
    // The window is shared by the whole table, so both flags are written on each pass and nothing
    // carries over from the previous case.
    win.isConnected = c.connected;
    win.onChart = c.onChart;
    BaseMenuObject entry(c.cls, nullptr, nullptr, &win);
    EXPECT_EQ(entry.checkEnable(), c.enabled) << c.what;
    EXPECT_FALSE(entry.checked()) << c.what;
  }
}

TEST(VellMenu, TreeGivesItsMenuTablePathsAndStateLists) {
  FakeWindow win;
  FakeController ctl;
  EntryClass table = withRule(MenuItem("&Table...", "controller.OnDownload"), AlwaysEnabled);
  EntryClass chart = MenuItem("C&hart...", "maingui.OnQuit");
  // Marks the last entry of the cascade. It becomes the third text "end" in this entry's row,
  // which tells a reader of the flat table that the next row, Show Grid, belongs to File again.
  chart.endSubMenu = true;
  EntryClass grid = MenuItem("Show &Grid", "NoOperation");
  grid.checkable = true;
  // The check state is a rule of the same type as the enable rule but is evaluated separately. The
  // grid entry gets no enable rule, so below it is expected to be checked and disabled at once.
  grid.checked = AlwaysEnabled;
  EntryClass root = RootMenu({TopLevelMenu("&File", {MenuItem("&Open", "maingui.OnQuit", "Ctrl+O", "Open a file"),
                                                      SpacerMenu(), SubMenu("&Export", {table, chart}), grid})});
  BaseMenuObject menu(root, nullptr, &ctl, &win);

  std::vector<std::vector<std::string>> rows;
  for (const MenuTableRow& r : menu.getMenuDataStructure()) rows.push_back(r.texts);
  // The tree is flattened depth first and the root gives no row. A shortcut is joined to the label
  // with a tab, a spacer is an empty row, and "cascade" opens a submenu. Labels keep their
  // ampersands here, while the paths checked further down drop them.
  const std::vector<std::vector<std::string>> golden = {
      {"&File"},
      {"&Open\tCtrl+O", "Open a file"},
      {},
      {"&Export", "", "cascade"},
      {"&Table...", ""},
      {"C&hart...", "", "end"},
      {"Show &Grid", ""},
  };
  EXPECT_EQ(rows, golden);

  std::vector<std::vector<std::string>> paths;
  std::vector<bool> enabled;
  for (const MenuEnableRow& r : menu.getMenuEnabledList()) {
    paths.push_back(r.path);
    // The rule is stored unevaluated in the row and needs the entry passed back to it, so the
    // result reflects the window's state at this call.
    enabled.push_back(r.rule(*r.entry));
  }
  const std::vector<std::vector<std::string>> goldenPaths = {
      {"File"}, {"File", "Open"}, {"File", "Spacer"}, {"File", "Export"},
      {"File", "Export", "Table..."}, {"File", "Export", "Chart..."}, {"File", "Show Grid"}};
  EXPECT_EQ(paths, goldenPaths);
  // Same order as the paths: the two true values are index 2, the spacer, and index 4, Table...,
  // which has AlwaysEnabled. Export stays false although it holds an enabled child.
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, true, false, true, false, false}));

  auto checks = menu.getMenuCheckableList();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].path, (std::vector<std::string>{"File", "Show Grid"}));
  EXPECT_TRUE(checks[0].checked);

  // The handlers were resolved to the named operations.
  wxCommandEvent ev;
  auto menuRows = menu.getMenuDataStructure();
  // Row indexes count the headings and the spacer: row 4 is Table... and row 1 is Open. Row 5 also
  // names OnQuit but is not run, so quits must be exactly 1.
  menuRows[4].handler(ev);
  menuRows[1].handler(ev);
  EXPECT_EQ(ctl.downloads, 1);
  EXPECT_EQ(win.quits, 1);
}

TEST(VellMenu, AnOperationThatTakesNoEventIsFoundByItsNameAndRunsAlone) {
  FakeController ctl;
  EXPECT_EQ(ctl.operationNames(), (std::vector<std::string>{"OnDownload", "OnStop"}));
  const MenuCallback* stop = ctl.findOperation("OnStop");
  // An assert rather than an expect, because the pointer is dereferenced just below.
  ASSERT_NE(stop, nullptr);
  wxCommandEvent ev;
  (*stop)(ev);
  EXPECT_EQ(ctl.stops, 1);
  EXPECT_EQ(ctl.downloads, 0);
}

TEST(VellMenu, AMissingHandlerLogsOnceAndDoesNothingANamelessOneSaysSoWhenChosen) {
  FakeWindow win;
  FakeController ctl;
  // The capture has to exist before the menu, since names are looked up and failures logged while
  // the menu is being built. The first two counts are taken before any handler has run.
  testsupport::PrintCapture printed;
  BaseMenuObject menu(RootMenu({TopLevelMenu("File", {MenuItem("Gone", "controller.OnNothing"),
                                                      MenuItem("Also gone", "maingui.OnNothing"),
                                                      MenuItem("Plain")})}),
                      nullptr, &ctl, &win);
  EXPECT_EQ(countLinesWith(printed, "Menu Error: Gone can't find controller.OnNothing"), 1);
  EXPECT_EQ(countLinesWith(printed, "Menu Error: Also gone can't find maingui.OnNothing"), 1);
  // Row 0 is the File heading, so the three items are rows 1 to 3.
  auto rows = menu.getMenuDataStructure();
  wxCommandEvent ev;
  rows[1].handler(ev);  // silent
  rows[2].handler(ev);
  // The total is still the two lines from construction, so running the unresolved handlers printed
  // nothing more. The zero below shows that a name that was not found is treated differently from
  // no name at all.
  EXPECT_EQ(countLinesWith(printed, "Menu Error:"), 2);
  EXPECT_EQ(countLinesWith(printed, "No Operation Defined For Menu Item!"), 0);
  rows[3].handler(ev);
  EXPECT_EQ(countLinesWith(printed, "No Operation Defined For Menu Item!"), 1);
}

TEST(VellMenu, ItemsAreFoundByPathOnARealMenuBar) {
  wxFrame frame(nullptr, wxID_ANY, "menus");
  // The menus and the bar are allocated with new and never deleted here: the bar takes over its
  // menus, a menu its submenus, and the frame the bar.
  auto* bar = new wxMenuBar;
  auto* edit = new wxMenu;
  wxMenuItem* copy = edit->Append(wxID_ANY, "&Copy\tCtrl+C");
  wxMenuItem* copyChart = edit->Append(wxID_ANY, "Copy C&hart");
  bar->Append(edit, "&Edit");
  auto* file = new wxMenu;
  auto* exportMenu = new wxMenu;
  wxMenuItem* exportTable = exportMenu->Append(wxID_ANY, "Table...");
  auto* importMenu = new wxMenu;
  // Same label as the item under Export, so a search by item text alone could return the wrong
  // one; the cases below need the submenu name to be honoured.
  wxMenuItem* importTable = importMenu->Append(wxID_ANY, "Table...");
  file->AppendSubMenu(exportMenu, "&Export");
  file->AppendSubMenu(importMenu, "&Import");
  bar->Append(file, "&File");
  frame.SetMenuBar(bar);

  struct Case {
    const char* menu;
    const char* item;
    const char* sub;
    bool exact;
    wxMenuItem* expected;
  };
  // Without exact, ampersands and the shortcut are ignored, so "Copy" finds "&Copy\tCtrl+C". With
  // exact the shortcut must be given, yet the ampersand still need not be. An unknown or empty
  // name gives null rather than the first entry.
  const Case cases[] = {
      {"Edit", "Copy", nullptr, false, copy},
      {"Edit", "Copy Chart", nullptr, false, copyChart},
      {"&Edit", "Copy Chart", nullptr, false, copyChart},
      {"Edit", "Copy", nullptr, true, nullptr},  // exact: the shortcut is part of the label
      {"Edit", "Copy\tCtrl+C", nullptr, true, copy},
      {"File", "Export", "Table...", false, exportTable},
      {"File", "Import", "Table...", false, importTable},
      {"File", "Import", "Chart...", false, nullptr},
      {"View", "Copy", nullptr, false, nullptr},
      {"Edit", "", nullptr, false, nullptr},
      {"", "Copy", nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    // Left empty when the case has no submenu item, because building a string_view from a null
    // pointer is undefined.
    std::optional<std::string_view> sub;
    if (c.sub) sub = c.sub;
    EXPECT_EQ(getMenuItem(bar, c.menu, c.item, sub, c.exact), c.expected) << c.menu << "/" << c.item;
  }
}

TEST(VellMenu, UpdateMenusAppliesRulesAndChecksToTheBar) {
  FakeWindow win;
  EntryClass grid = withRule(MenuItem("Show Grid"), WhenDeviceConnected);
  grid.checkable = true;
  grid.checked = [](const BaseMenuObject& e) { return e.maingui()->connected(); };
  EntryClass root = RootMenu({TopLevelMenu("&View", {withRule(MenuItem("&Chart"), WhenViewingTable), grid})});
  BaseMenuObject menu(root, nullptr, nullptr, &win);

  wxFrame frame(nullptr, wxID_ANY, "menus");
  auto* bar = new wxMenuBar;
  auto* view = new wxMenu;
  wxMenuItem* chart = view->Append(wxID_ANY, "&Chart");
  wxMenuItem* gridItem = view->Append(wxID_ANY, "Show Grid");
  // The id is kept because the update may replace this item, after which the old pointer must not
  // be used. The id is what identifies the entry across the swap.
  const int gridId = gridItem->GetId();
  bar->Append(view, "&View");
  frame.SetMenuBar(bar);

  testsupport::PrintCapture printed;
  // Set after the menu object was built with the device disconnected. The expected true states
  // therefore show that the rules are evaluated during the update, not at construction.
  win.isConnected = true;
  updateMenus(bar, menu);
  // A plain item made checkable is replaced by a check item in its place.
  EXPECT_EQ(view->FindItemByPosition(1)->GetId(), gridId);
  gridItem = view->FindItemByPosition(1);
  EXPECT_TRUE(chart->IsEnabled());
  EXPECT_TRUE(gridItem->IsEnabled());
  EXPECT_TRUE(gridItem->IsCheckable());
  EXPECT_TRUE(gridItem->IsChecked());
  // The View entry has no rule and so reports disabled, but its path holds just one name; applying
  // it would grey out the whole menu.
  EXPECT_TRUE(bar->IsEnabledTop(0)) << "one-name paths are skipped";

  win.isConnected = false;
  win.onChart = true;
  BaseMenuObject again(root, nullptr, nullptr, &win);  // checked values are taken when the list is built
  // The item is already a check item by now, so it is updated in place and gridItem can still be
  // read afterwards.
  updateMenus(bar, again);
  EXPECT_FALSE(chart->IsEnabled());
  EXPECT_FALSE(gridItem->IsEnabled());
  EXPECT_FALSE(gridItem->IsChecked());
}

TEST(VellMenu, DynamicMenuShowsFileNamesAndHandsTheFullNameToItsHandler) {
  wxFrame frame(nullptr, wxID_ANY, "dynamic");
  std::vector<std::string> opened;
  int closes = 0;
  auto* menu = new DynamicMenu(&frame, {{"Close All", [&](wxCommandEvent&) { ++closes; }}},
                               [&](const std::string& full) {
                                 // The name is captured by value because the handler runs long
                                 // after the factory's reference parameter has ended.
                                 return [&opened, full](wxCommandEvent&) { opened.push_back(full); };
                               });
  auto* bar = new wxMenuBar;
  bar->Append(menu, "Files");
  frame.SetMenuBar(bar);

  auto labels = [&] {
    std::vector<std::string> out;
    for (wxMenuItem* i : menu->GetMenuItems()) out.push_back(i->IsSeparator() ? "---" : fromWx(i->GetItemLabelText()));
    return out;
  };
  // Each pair is a check mark and a full path. The label is what follows the last backslash or
  // slash, so both path styles work; files start at position 2, after the fixed item and the
  // separator.
  menu->ReloadDynamicList({{true, "C:\\data\\run1.ksr"}, {false, "/home/lab/tests/run2.ksr"}});
  EXPECT_EQ(labels(), (std::vector<std::string>{"Close All", "---", "run1.ksr", "run2.ksr"}));
  EXPECT_TRUE(menu->FindItemByPosition(2)->IsChecked());
  EXPECT_FALSE(menu->FindItemByPosition(3)->IsChecked());

  // Reloading twice binds nothing twice.
  menu->ReloadDynamicList({{false, "C:\\data\\run1.ksr"}, {false, "/home/lab/tests/run2.ksr"}});
  // The id is read after the reload, since the items may have been rebuilt. The event is sent to
  // the frame given to the constructor, where the handlers are reached.
  wxCommandEvent pick(wxEVT_MENU, menu->FindItemByPosition(3)->GetId());
  frame.ProcessWindowEvent(pick);
  wxCommandEvent closeAll(wxEVT_MENU, menu->FindItemByPosition(0)->GetId());
  frame.ProcessWindowEvent(closeAll);
  EXPECT_EQ(opened, (std::vector<std::string>{"/home/lab/tests/run2.ksr"}));
  EXPECT_EQ(closes, 1);

  // An empty list removes the file entries but leaves the fixed part, including its separator.
  menu->ReloadDynamicList({});
  EXPECT_EQ(labels(), (std::vector<std::string>{"Close All", "---"}));
}

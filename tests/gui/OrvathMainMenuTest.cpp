// The water-activity menu tables of both editions: which entries each window
// state enables (administrator, link, Mark 7, filters, chart or table), a rule
// that fails gives disabled, and every handler the tables name resolves against
// the real window and controller.
#include "gui/Orvath4Part11MainMenu.h"
#include "gui/OrvathMainMenu.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orvath.h"
#include "Orvath4Part11.h"
#include "gui/OrvathGUI.h"
#include "support/PrintCapture.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/VellMenu.h"

using namespace orvath;
using vellkit::BaseMenuObject;
using vellkit::EntryClass;

namespace {

/// The state the rules read, set directly by each case.
class StateWindow : public vellkit::MenuWindow, public OrvathMenuState {
 public:
  bool admin = false, device = false, mark7 = false, filters = false, chart = false, adminFails = false;
  bool connected() const override { return device; }
  bool viewingChart() const override { return chart; }
  bool linkIsMark7() const override { return mark7; }
  std::vector<int> filteredColumns() const override { return filters ? std::vector<int>{3} : std::vector<int>{}; }
  bool userIsAdmin() const override {
    // adminFails is looked at before admin, so the last case can set both: its administrator
    // entries come out disabled because of the throw, not because admin is false.
    if (adminFails) throw std::runtime_error("no store");
    return admin;
  }
};

std::string joined(const std::vector<std::string>& path) {
  std::string out;
  // The separator goes before each part but the first: File, Export, Chart... becomes
  // "File/Export/Chart...". A slash inside a label is not escaped, so the result is fit for
  // comparing, not for splitting back into labels.
  for (const auto& p : path) out += (out.empty() ? "" : "/") + p;
  return out;
}

/// The items (not menus, not separators) of a table that the state leaves disabled.
std::set<std::string> disabledItems(const EntryClass& table, const StateWindow& state) {
  testsupport::PrintCapture unresolved;  // this window registers no handlers
  // The constructor wants a pointer to a non-const window, hence the cast. It relies on callers
  // passing objects that are not themselves const, and the object has to outlive root.
  BaseMenuObject root(table, nullptr, nullptr, const_cast<StateWindow*>(&state));
  std::set<std::string> disabled;
  for (const auto& row : root.getMenuEnabledList()) {
    if (row.path.size() < 2 || row.entry->isSpacer() || row.entry->hasSubMenus()) continue;
    // The rule is run here, against the state as it stands now. A throw from userIsAdmin has to be
    // turned into false before it gets back to this line, or the exception would leave the
    // function and fail the test.
    if (!row.rule(*row.entry)) disabled.insert(joined(row.path));
  }
  return disabled;
}

/// Every item path of a table, in order.
std::vector<std::string> itemPaths(const EntryClass& table) {
  testsupport::PrintCapture unresolved;
  // The state is left at its defaults because no rule is run here: entries that would be disabled
  // are listed too.
  StateWindow state;
  BaseMenuObject root(table, nullptr, nullptr, &state);
  std::vector<std::string> paths;
  for (const auto& row : root.getMenuEnabledList())
    if (row.path.size() >= 2 && !row.entry->isSpacer() && !row.entry->hasSubMenus()) paths.push_back(joined(row.path));
  return paths;
}

}  // namespace

// Each case names the complete set of disabled entries, so an entry wrongly enabled fails it just
// as one wrongly disabled does.
TEST(OrvathMainMenu, EachStateEnablesItsEntries) {
  struct Case {
    const char* what;
    bool admin, device, mark7, filters, chart, adminFails;
    std::set<std::string> disabled;
  };
  // Read side by side, the cases separate the conditions. With device alone, Download Data is
  // enabled while Synchronize Time and Erase Data are not; with mark7 but no device, all three are
  // disabled. So those two need the link and the Mark 7 together, and Download Data just the link.
  const Case cases[] = {
      {"a user without rights, no link, the table", false, false, false, false, false, false,
       {"File/Export/Filters...", "File/Export/Chart...", "File/Backup/Restore/Restore Backup", "Edit/Manage Users",
        "Device/Synchronize Time", "Device/Download Data", "Device/Erase Data"}},
      {"an administrator with a Mark 7, filters, the chart", true, true, true, true, true, false,
       {"Edit/Select Visible Data Rows", "Edit/Select All", "Edit/Visible Columns"}},
      {"a listening meter: download, but no clock and no erase", false, true, false, false, false, false,
       {"File/Export/Filters...", "File/Export/Chart...", "File/Backup/Restore/Restore Backup", "Edit/Manage Users",
        "Device/Synchronize Time", "Device/Erase Data"}},
      {"a Mark 7 without a link is no Mark 7", true, false, true, true, false, false,
       {"File/Export/Chart...", "Device/Synchronize Time", "Device/Download Data", "Device/Erase Data"}},
      {"the administrator question fails: disabled", true, true, true, true, false, true,
       {"File/Export/Chart...", "File/Backup/Restore/Restore Backup", "Edit/Manage Users"}},
  };
  for (const Case& c : cases) {
    StateWindow s;
    s.admin = c.admin, s.device = c.device, s.mark7 = c.mark7, s.filters = c.filters, s.chart = c.chart;
    s.adminFails = c.adminFails;
    EXPECT_EQ(disabledItems(Orvath4Part11MainMenu(), s), c.disabled) << c.what;
    // The base edition: the same rules without the administrator's entries.
    std::set<std::string> base = c.disabled;
    // Erasing a path that is not in the set does nothing, so this also suits the cases where an
    // administrator has both entries enabled. The base edition's Import entries are in no expected
    // set: they have to be enabled in every case.
    base.erase("File/Backup/Restore/Restore Backup");
    base.erase("Edit/Manage Users");
    EXPECT_EQ(disabledItems(OrvathMainMenu(), s), base) << c.what;
  }
}

TEST(OrvathMainMenu, TheTablesHoldTheirEntriesInOrder) {
  const std::vector<std::string> shared = {
      "Edit/Copy",         "Edit/Copy Chart",        "Edit/Select Visible Data Rows", "Edit/Select All",
      "Edit/Visible Columns"};
  const std::vector<std::string> tail = {
      "View/Table/Chart",           "View/Principal Axis",           "View/View Filters",
      "Device/Toggle Connection",   "Device/Synchronize Time",       "Device/Download Data",
      "Device/Erase Data",          "Device/Manage Models...",       "Help/Orvath Help",
      "Help/Send Feedback to Quillmont", "Help/Check for Software Updates", "Help/About Orvath"};
  std::vector<std::string> compliance = {"File/Export/Table...", "File/Export/Filters...", "File/Export/Chart...",
                                         "File/Backup/Restore/Create Backup", "File/Backup/Restore/Restore Backup",
                                         "File/Exit"};
  compliance.insert(compliance.end(), shared.begin(), shared.end());
  compliance.push_back("Edit/Manage Users");
  compliance.insert(compliance.end(), tail.begin(), tail.end());
  EXPECT_EQ(itemPaths(Orvath4Part11MainMenu()), compliance);

  std::vector<std::string> base = {"File/Import/Table...", "File/Import/Filters...", "File/Export/Table...",
                                   "File/Export/Filters...", "File/Export/Chart...", "File/Exit"};
  base.insert(base.end(), shared.begin(), shared.end());
  base.insert(base.end(), tail.begin(), tail.end());
  EXPECT_EQ(itemPaths(OrvathMainMenu()), base);

  // Shortcuts travel in the table rows' labels.
  testsupport::PrintCapture unresolved;
  StateWindow state;
  std::set<std::string> labels;
  for (const auto& row : BaseMenuObject(OrvathMainMenu(), nullptr, nullptr, &state).getMenuDataStructure())
    if (!row.texts.empty()) labels.insert(row.texts[0]);
  // Labels are compared raw, with the & mnemonic and the tab before the shortcut, while paths
  // carry neither: "&Copy\tCtrl+C" here is "Edit/Copy" above. The shortcut also tells the two
  // Table... entries apart, Ctrl+O from Ctrl+S.
  for (const char* shortcut : {"Table...\tCtrl+O", "Filters...\tCtrl+Shift+O", "Table...\tCtrl+S",
                               "Filters...\tCtrl+Shift+S", "E&xit\tCtrl+Q", "&Copy\tCtrl+C", "Select &All\tCtrl+A",
                               "Orvath &Help\tF1"})
    EXPECT_TRUE(labels.count(shortcut)) << shortcut;
}

namespace {

/// The "Menu Error:" lines logged while the window builds its menus: a name in a
/// menu table that resolves to no handler.
std::vector<std::string> unresolvedHandlers(Orvath& controller) {
  // The capture has to exist before the window does, or lines printed while it is built would be
  // missed.
  testsupport::PrintCapture printed;
  auto* win = new OrvathGUI(&controller);
  win->init();
  std::vector<std::string> missing;
  for (const std::string& line : printed.lines)
    if (line.rfind("Menu Error:", 0) == 0) missing.push_back(line);
  // The controller belongs to the caller, so the window is destroyed, and its end awaited, before
  // returning; the next controller's window is then built with this one gone.
  testsupport::destroyAndWait(win);
  return missing;
}

}  // namespace

TEST(OrvathMainMenu, EveryHandlerResolvesAgainstTheWindowAndController) {
  Orvath base;
  Orvath4Part11 compliance;
  // The casts give the braced list one element type; from an Orvath* and an Orvath4Part11* it
  // could not be deduced. Comparing with an empty vector, rather than testing for emptiness, makes
  // a failure print the unresolved names.
  for (Orvath* c : {static_cast<Orvath*>(&base), static_cast<Orvath*>(&compliance)})
    EXPECT_EQ(unresolvedHandlers(*c), std::vector<std::string>{});
}

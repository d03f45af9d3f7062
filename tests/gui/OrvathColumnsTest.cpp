// The column menu, column manager, filter files and model manager reached the
// way a user reaches them in the water-activity program: the filter button of a
// column label opens the column menu, chosen with the keyboard; the controller's
// handlers over its real store.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filedlg.h>
#include <wx/grid.h>
#include <wx/textctrl.h>

#include "Orvath.h"
#include "gui/ColumnManager.h"
#include "gui/ModelManager.h"
#include "gui/OrvathGUI.h"
#include "support/SeedRecords.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/Bus.h"

using namespace orvath;
using testsupport::findChild;
using testsupport::ModalAnswers;
namespace fs = std::filesystem;

namespace {

/// The base edition over a store of three records of "SN1".
struct Program {
  std::unique_ptr<Orvath> dt = std::make_unique<Orvath>();
  // Not owned through a smart pointer: it comes from `dt`, stays null if no window was made, and
  // is destroyed in the destructor.
  OrvathGUI* win = nullptr;

  Program() {
    const std::string path = (fs::path(vellkit::makeDataDir("Orvath")) / "orvath.db").string();
    // A store left by an earlier test would add its own records, columns and filters to the counts
    // checked below.
    fs::remove(path);
    {
      // The inner scope ends this database object before the program starts on the same file.
      OrvathDatabase db(path);
      testsupport::seedStore(db, testsupport::hourlyRecords(3, [](int i, std::int64_t time) {
        // Only the middle record lies above 0.5, so a "greater than 0.5" filter leaves exactly one
        // row of three.
        return testsupport::measurementRecord(time, "SN1", std::string(i == 1 ? "0.6000" : "0.3000"));
      }));
    }
    dt->initBaseEdition();
    win = dt->orvathWindow();
    if (win) {
      // A constructor cannot use the ASSERT macros, so a failure is only recorded here and each
      // test checks `win` for null itself.
      EXPECT_TRUE(testsupport::waitShown(win)) << "the window is shown";
    }
  }
  ~Program() {
    // This body runs before the members are destroyed, so the window goes while `dt` is still
    // alive.
    if (win) testsupport::destroyAndWait(win);
  }
  wxGrid* grid() const { return win->tablePane->grid; }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    // Grid column 0 is left out, so entry i of the result is the label of grid column i + 1.
    for (int c = 1; c < grid()->GetNumberCols(); ++c) out.push_back(vellkit::fromWx(grid()->GetColLabelValue(c)));
    return out;
  }
  int column(const std::string& name) const {
    const auto l = labels();
    const auto it = std::find(l.begin(), l.end(), name);
    // The + 1 undoes the shift of `labels()`: a label found at index 0 is grid column 1. As 0 is
    // never returned, callers can test for "greater than 0" as well as for -1.
    return it == l.end() ? -1 : static_cast<int>(it - l.begin()) + 1;
  }
  /// Clicks the filter button of a column label and, once its menu is open, presses
  /// `keys`; with `shot`, the screen with the open menu is saved under that name first.
  void chooseFromColumnMenu(const std::string& name, std::vector<int> keys, const std::string& shot = {}) {
    const int col = column(name);
    // A failed ASSERT leaves only this method; the calling test goes on and fails at its own
    // checks.
    ASSERT_GT(col, 0) << name;
    wxWindow* labelWindow = grid()->GetGridColLabelWindow();
    int x = 0, y = 0;
    // CellToRect gives unscrolled grid coordinates, so they are converted to the visible position
    // before clicking 8 pixels inside the column's right edge. Row 0 serves only to find the
    // column's x; the height comes from the label area.
    grid()->CalcScrolledPosition(grid()->CellToRect(0, col).GetRight() - 8, 0, &x, &y);
    const wxPoint button(x, grid()->GetColLabelSize() / 2);
    testsupport::pointAt(labelWindow, button);
    // Set up before the click, since the keys are meant for the menu which that click opens. The
    // lambda holds its own copy of `shot`.
    testsupport::KeysForNextMenu menu(keys, [shot] {
      if (shot.empty()) return;
      // The menu is a window of its own: a copy of the screen shows it.
      wxScreenDC screen;
      // Only the top left 700 by 500 pixels of the screen are copied, so a menu beyond them is
      // missing from the picture.
      wxBitmap picture(700, 500);
      wxMemoryDC copy(picture);
      copy.Blit(0, 0, 700, 500, &screen, 0, 0);
      // The bitmap has to be released from the memory DC before it is converted to an image.
      copy.SelectObject(wxNullBitmap);
      picture.ConvertToImage().SaveFile(testsupport::shotPath(shot), wxBITMAP_TYPE_PNG);
    });
    testsupport::clickAt(labelWindow, button);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return menu.pressed(); })) << "the column's menu opens and takes the keys";
    // Callers look at the columns and the answered dialogs right after this returns, so the chosen
    // entry's events are worked off first.
    testsupport::settleEvents();
  }
};

}  // namespace

TEST(OrvathColumns, TheColumnMenuInsertsHidesAndShowsColumnsAgain) {
  Program p;
  ASSERT_NE(p.win, nullptr);
  const int device = p.column("Device");
  {
    ModalAnswers answers;
    // Registered before the menu is used, because the dialog opens while `chooseFromColumnMenu` is
    // still running. The returned id stands as the dialog's result.
    answers.respond([](wxDialog& d) {
      findChild<wxTextCtrl>(&d)->SetValue("Batch");
      return wxID_OK;
    });
    // The first Down lands on the first entry and the second on the next, so these keys depend on
    // the order of the menu's entries.
    p.chooseFromColumnMenu("Device", {WXK_DOWN, WXK_DOWN, WXK_RETURN}, "column-menu");  // "Insert Column"
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Insert A New Column");
  }
  // The new column goes directly to the right of the one whose menu was used: with "Device" in
  // column 2, "Batch" would be column 3.
  EXPECT_EQ(p.column("Batch"), device + 1);
  EXPECT_NE(p.dt->db->getColumnId("Batch"), -1);

  p.chooseFromColumnMenu("Water Activity", {WXK_DOWN, WXK_RETURN});  // "Hide Water Activity"
  EXPECT_EQ(p.column("Water Activity"), -1);
  // Hiding a column must also take it off the chart's axes, not just out of the grid.
  const std::vector<std::string>& axes = p.dt->records.chartAxes();
  EXPECT_EQ(std::count(axes.begin(), axes.end(), "Water Activity"), 0);

  ModalAnswers answers;
  answers.whileShown([](wxDialog& d) {
    auto& manager = static_cast<ColumnManager&>(d);
    wxCheckListBox* list = manager.list();
    // Checking every entry brings the hidden column back without relying on its place in the list.
    for (unsigned i = 0; i < list->GetCount(); ++i) list->Check(i);
    testsupport::clickAt(manager.okbtn, wxPoint(5, 5));
  });
  // Up in a freshly opened menu wraps to its end, so the number of entries before the last does
  // not matter.
  p.chooseFromColumnMenu("Device", {WXK_UP, WXK_RETURN});  // "Hidden Columns", the last entry
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Edit Column Visibility");
  EXPECT_GT(p.column("Water Activity"), 0);
}

TEST(OrvathColumns, FilterFilesAreWrittenAndReadBack) {
  Program p;
  ASSERT_NE(p.win, nullptr);
  const std::string folder = testsupport::makeTestFolder("FilterFiles");
  const std::vector<FilterRow> set = {{"Water Activity", "greater than", "0.5", "float", 0}};
  p.dt->db->replaceAllFilters(set);
  p.dt->db->commit();
  p.dt->exportFilters(folder + "/set.flt");
  // With the stored filters emptied, the set can only come back from the file.
  p.dt->db->replaceAllFilters({});
  p.dt->db->commit();

  p.dt->importFilters(folder + "/set.flt");
  EXPECT_EQ(p.dt->db->getFilters(), set);
  EXPECT_EQ(p.win->tablePane->grid->GetNumberRows(), 1);  // only the record above 0.5

  // This is well-formed JSON but not a filter row: the name is a number and the other values are
  // absent. The temporary stream closes at the end of the statement, so the file is complete
  // before it is imported.
  std::ofstream(folder + "/broken.flt") << "[{\"name\": 1}]";
  ModalAnswers answers;
  answers.answer(wxID_OK);
  p.dt->importFilters(folder + "/broken.flt");
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Error Importing");
  EXPECT_EQ(answers.shown()[0].message, "There is a problem with this file.  Unable to Import Filters");
  // A rejected file must leave the stored filters as they were.
  EXPECT_EQ(p.dt->db->getFilters(), set);

  answers.answer(wxID_NO);  // the overwrite warning of the menu's import
  p.dt->importFilters();
  // `shown()` keeps growing over the life of `answers`: entry 0 is the import error above, entry 1
  // this warning.
  EXPECT_EQ(answers.shown().at(1).title, "Overwrite Filters Warning");
  EXPECT_EQ(p.dt->db->getFilters(), set);
}

// File > Export > Filters... and File > Import > Filters... through their dialogs:
// the import lists only ".flt" files, so the export names every file so.
TEST(OrvathColumns, ExportedFiltersAreFoundByTheImport) {
  struct Case {
    const char* typed;
    const char* written;
  };
  // A name already ending in ".flt" is kept, and any other ending counts as part of the name, so
  // "lab.set" becomes "lab.set.flt".
  const Case cases[] = {{"set", "set.flt"}, {"set.flt", "set.flt"}, {"lab.set", "lab.set.flt"}};
  Program p;
  ASSERT_NE(p.win, nullptr);
  const std::vector<FilterRow> set = {{"Water Activity", "greater than", "0.5", "float", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string folder = testsupport::makeTestFolder(std::string("FilterDialogs-") + c.typed);
    p.dt->db->replaceAllFilters(set);
    p.dt->db->commit();
    ModalAnswers answers;
    answers.answerFile(folder + "/" + c.typed);
    p.dt->exportFilters();
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Save Filters As...");
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
    // The whole listing of the case's own folder is compared, so a second file under the typed
    // name would also fail.
    EXPECT_EQ(files, std::vector<std::string>{c.written});

    p.dt->db->replaceAllFilters({});
    p.dt->db->commit();
    // The answers are queued in the order the dialogs appear: first the warning, then the file
    // choice.
    answers.answer(wxID_YES);  // the overwrite warning
    answers.answerFile(folder + "/" + c.written);
    p.dt->importFilters();
    EXPECT_EQ(p.dt->db->getFilters(), set);
  }
}

TEST(OrvathColumns, TheModelManagerOpensWithoutAMeterAndKeepsAnAppliedImport) {
  const std::string file = testsupport::makeTestFolder("Models") + "/oats.mdlx";
  std::ofstream(file) << "<ZAVModelFile><G><GABModel><Name>Oats</Name><Created>2013-01-15T10:00:00</Created>"
                         "<Temperature>25</Temperature><C1>1.5</C1><K>0.8</K><Mo>7</Mo><RSquared>1</RSquared>"
                         "<SSE>0</SSE></GABModel></G></ZAVModelFile>";
  struct Case {
    const char* how;
    std::function<void(Program&)> give;
  };
  const Case cases[] = {
      {"named last on the command line",
       [&](Program& p) {
         p.dt->commandLine = {file};
         p.dt->OnPostSplash();
       }},
      // A second start of the base edition hands it over; the window opens it when idle.
      {"handed over by a second start",
       [&](Program&) { vellkit::bus().publish("OpenFile", file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // A new store for each case, so the single model found at the end was imported by this case
    // and not by the one before.
    Program p;
    ASSERT_NE(p.win, nullptr);
    ModalAnswers answers;
    // In place before `give`, which may open the dialog before it returns.
    answers.whileShown([](wxDialog& d) {
      auto& m = static_cast<ModelManager&>(d);
      EXPECT_FALSE(m.hasDevice());
      EXPECT_EQ(m.currentModelList().size(), 1u);
      testsupport::clickAt(m.applyBtn, wxPoint(5, 5));
    });
    c.give(p);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !answers.shown().empty(); })) << "a message box opens";
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Model Manager");
    // Read anew from the database rather than from the dialog, so it shows that applying stored
    // the model.
    const ModelEdits stored(*p.dt->db);
    ASSERT_EQ(stored.models().size(), 1u);
    EXPECT_EQ(modelKey(stored.models()[0]), (ModelKey{"Oats", "GAB"}));
  }
}

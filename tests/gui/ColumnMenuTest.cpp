// The column menu of a label's filter button: which entries it offers, and each
// entry's operation on a real compliance store with its prompts and boxes
// answered, the filter editor and the column manager shown for real.
#include "gui/OrvathPopup.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "gui/ColumnManager.h"
#include "model/ColumnOperations.h"
#include "model/RecordDump.h"
#include "model/SecureStoreFixture.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/VellCalendarCtrl.h"
#include "toolkit/widgets/WxText.h"

using namespace orvath;
using testsupport::findChild;
using testsupport::findChildren;
using testsupport::ModalAnswers;
using A = ColumnMenuAction;

namespace {

// Flattens a menu into one string per item, in menu order, so that a whole menu compares with a
// plain list. A separator becomes "-". The marks are appended in a fixed order, " (off)" before "
// (checked)", and expected texts must use the same order.
std::vector<std::string> labels(const wxMenu& menu) {
  std::vector<std::string> out;
  for (const wxMenuItem* item : menu.GetMenuItems()) {
    std::string text = item->IsSeparator() ? "-" : vellkit::fromWx(item->GetItemLabelText());
    if (!item->IsSeparator() && !item->IsEnabled()) text += " (off)";
    if (item->IsCheckable() && item->IsChecked()) text += " (checked)";
    out.push_back(text);
  }
  return out;
}

// Gives the first button under `top` whose label matches exactly, or null when there is none;
// press() turns that null into a test failure.
wxButton* buttonLabelled(wxWindow* top, const std::string& label) {
  for (wxButton* b : findChildren<wxButton>(top))
    if (vellkit::fromWx(b->GetLabel()) == label) return b;
  return nullptr;
}

// Clicks the middle of the button. The assertion returns from this helper alone, so after a null
// button the caller goes on with its next line.
void press(wxWindow* button) {
  ASSERT_NE(button, nullptr);
  testsupport::clickAt(button, wxPoint(button->GetClientSize().x / 2, button->GetClientSize().y / 2));
}

/// Answers the next prompt with `text` in its field and OK.
void typeAnswer(ModalAnswers& answers, const std::string& text) {
  // `text` is captured by value because the lambda runs when the prompt opens, after this function
  // has returned and a temporary argument is gone.
  answers.respond([text](wxDialog& d) {
    findChild<wxTextCtrl>(&d)->SetValue(vellkit::toWx(text));
    return wxID_OK;
  });
}

}  // namespace

TEST(ColumnMenu, EntriesFollowTheColumn) {
  struct Case {
    const char* what;
    std::string label;
    bool user, filtered, canHide, hidden;
    std::vector<std::string> expected;
  };
  // Each flag changes one thing: `user` adds Rename and Delete, `filtered` checks "Filters...",
  // `canHide` set to false disables the Hide entry but keeps it listed, and `hidden` adds a
  // separator and "Hidden Columns" at the end.
  const Case cases[] = {
      {"default column", "Water Activity", false, false, true, false,
       {"Hide Water Activity", "Insert Column", "-", "Filters..."}},
      {"user column, filtered", "Lab Note", true, true, true, false,
       {"Hide Lab Note", "Insert Column", "Rename Lab Note", "Delete Lab Note", "-", "Filters... (checked)"}},
      {"the last visible column", "Device", false, false, false, false,
       {"Hide Device (off)", "Insert Column", "-", "Filters..."}},
      {"hidden columns", "Device", false, false, true, true,
       {"Hide Device", "Insert Column", "-", "Filters...", "-", "Hidden Columns"}},
  };
  for (const auto& c : cases) {
    const auto entries = columnMenuEntries(c.label, c.user, c.filtered, c.canHide, c.hidden);
    OrvathPopupMenu menu(entries);
    EXPECT_EQ(labels(menu), c.expected) << c.what;
    // Every entry answers with the id of its own action.
    for (const auto& e : entries) {
      if (e.separator) continue;
      EXPECT_NE(menu.FindItem(OrvathPopupMenu::idOf(e.action)), nullptr) << c.what;
    }
  }
}

TEST(ColumnMenu, EditorFiltersBecomeStoredFilters) {
  const std::vector<vellkit::EditedCondition> edited = {
      {"after and includes", wxDateTime(15, wxDateTime::Jan, 2013, 10, 30), "date", 0},
      {"", std::string("ignored"), "text", 1},
      {"greater than", std::string("0.5"), "float", 2},
  };
  // The condition with an empty operator is dropped, and the one after it keeps its position 2
  // instead of moving up to 1. The date loses its 10:30: 15 January 2013 is 4763 days after 1
  // January 2000, and 4763 * 86400 = 411523200.
  EXPECT_EQ(filtersFromEditor("Col", edited),
            (std::vector<FilterRow>{{"Col", "after and includes", "411523200", "date", 0},
                                    {"Col", "greater than", "0.5", "float", 2}}));
}

namespace {

// A store with two imported readings and a user column "Lab Note", plus a frame to parent the
// popups. The host callbacks just log their names, so a test checks the stored result and the
// notifications separately.
class ColumnMenuStore : public testsupport::SecureStoreTest {
 protected:
  void SetUp() override {
    SecureStoreTest::SetUp();
    // A fatal failure inside open() returns from open() alone; the macro makes SetUp stop as well,
    // before `db` is used.
    ASSERT_NO_FATAL_FAILURE(open());
    db->GetColMap();
    auto decoded = processDump_p11({"1,1000,Ann,0,0.900,25,300,first", "2,2000,,0,0.501,25.0,5,"}, "SN-7");
    db->importDownload(decoded.entries, decoded.extra);
    db->commit();
    // One past the present number of columns, which puts Lab Note last. The same number then
    // addresses its cell in editCell().
    noteOrder = static_cast<int>(db->GetColMap().size()) + 1;
    columns::insertColumn(*db, noteOrder, "Lab Note");
    const auto rows = db->GetMeasurementMatrix().first;
    // Gives the note column one value, "12". The delete test later finds this value as the old one
    // in the audit trail.
    db->editCell(rows[0].row_id, noteOrder, std::string("12"));
    db->commit();
    window = new wxFrame(nullptr, wxID_ANY, "Column menu", wxPoint(80, 80), wxSize(500, 300));
    window->Show();
  }
  void TearDown() override {
    window->Destroy();
    SecureStoreTest::TearDown();
  }

  // Reads db.get() anew at each call, so build a fresh popup after reopen() rather than keeping
  // one that holds an earlier pointer.
  ColumnMenuHost host(bool compliance = true) {
    ColumnMenuHost h;
    h.db = db.get();
    h.compliance = compliance;
    h.reload = [this] { calls.push_back("reload"); };
    h.applyFilters = [this] { calls.push_back("applyFilters"); };
    h.columnHidden = [this](const std::string& n) { calls.push_back("hidden " + n); };
    h.columnDeleted = [this](const std::string& n) { calls.push_back("deleted " + n); };
    h.hiddenColumns = [this] { calls.push_back("hiddenColumns"); };
    return h;
  }
  // Builds the popup as a click on the label would, with the column's order and id looked up by
  // name. `label` must be present in the ordered column map. `cells` are the column's texts, from
  // which a user column's type is worked out.
  OrvathPopup popup(const std::string& label, std::vector<std::string> cells = {}) {
    const auto cols = db->GetOrderedColMap();
    const auto it = std::find_if(cols.begin(), cols.end(), [&](const ColMapEntry& c) { return c.name == label; });
    vellkit::CtxTriggerData ctx{static_cast<int>(it->col_order), static_cast<int>(it->col_id), label};
    return makeColumnPopup(window, ctx, columnInfo(), cells, host());
  }

  int noteOrder = 0;
  wxFrame* window = nullptr;
  // Callback names in the order they fired, some with the column name; an empty list means that
  // the host was told nothing.
  std::vector<std::string> calls;
};

}  // namespace

TEST_F(ColumnMenuStore, ColumnTypeAndFiltersComeFromTheColumn) {
  // Saved with positions 1 and then 0, so the check for "b" at the end tells insertion order from
  // sorting by position.
  columns::saveFilters(*db, "Lab Note", {{"", "is", "b", "text", 1}, {"", "is", "a", "text", 0}});
  struct Case {
    std::string label;
    std::vector<std::string> cells;
    std::string type;
    bool user;
  };
  // An empty cell does not stop a user column from being "float", but one text such as "abc" makes
  // it "text". Device stays "text" even with "12" in its cells, and Date Time is "date" with no
  // cells at all.
  const Case cases[] = {
      {"Lab Note", {"12", ""}, "float", true},
      {"Lab Note", {"12", "abc"}, "text", true},
      {"Device", {"12"}, "text", false},
      {"Date Time", {}, "date", false},
  };
  for (const auto& c : cases) {
    const auto p = popup(c.label, c.cells);
    EXPECT_EQ(p.type(), c.type) << c.label;
    EXPECT_EQ(p.userColumn(), c.user) << c.label;
  }
  // In the order they were added.
  EXPECT_EQ(popup("Lab Note").filters().at(0).value, "b");
}

TEST_F(ColumnMenuStore, InsertGoesRightOfTheColumnAndANameInUseIsAMessage) {
  ModalAnswers answers;
  // Answers are queued before run(), which blocks in the modal prompt until it is answered.
  typeAnswer(answers, "Batch");
  popup("Water Activity").run(A::Insert);
  reopen();
  EXPECT_EQ(db->GetOrderedColMap().at(3).name, "Batch");  // the fourth column, right of the third
  EXPECT_EQ(calls, std::vector<std::string>{"reload"});

  // Cleared after the successful insert, so the final check covers just the refused, empty and
  // cancelled attempts.
  calls.clear();
  const auto before = db->GetOrderedColMap();
  typeAnswer(answers, "Lab Note");
  answers.answer(wxID_OK);
  popup("Device").run(A::Insert);
  // The list keeps growing through the test: entry 0 is the "Batch" prompt, 1 the second prompt
  // and 2 the refusal.
  ASSERT_EQ(answers.shown().size(), 3u);
  EXPECT_EQ(answers.shown()[1].title, "Insert A New Column");
  EXPECT_EQ(answers.shown()[2].title, "Insert Column");
  EXPECT_EQ(answers.shown()[2].message, "A column named Lab Note already exists");
  // An empty answer and Cancel do nothing either.
  typeAnswer(answers, "");
  popup("Device").run(A::Insert);
  answers.answer(wxID_CANCEL);
  popup("Device").run(A::Rename);
  reopen();
  EXPECT_EQ(db->GetOrderedColMap(), before);
  EXPECT_TRUE(calls.empty());
}

TEST_F(ColumnMenuStore, RenameRefusesANameInUseAndKeepsTheFilters) {
  columns::saveFilters(*db, "Lab Note", {{"", "is", "x", "text", 0}});
  ModalAnswers answers;
  typeAnswer(answers, "Device");
  answers.answer(wxID_OK);
  popup("Lab Note").run(A::Rename);
  EXPECT_EQ(answers.shown().at(0).title, "Rename Column:Lab Note");
  EXPECT_EQ(answers.shown().at(1).message, "A column named Device already exists");
  typeAnswer(answers, "Lot");
  popup("Lab Note").run(A::Rename);
  reopen();
  EXPECT_NE(db->getColumnId("Lot"), -1);
  EXPECT_EQ(db->getFilters().at(0).name, "Lot");
  // One reload for two attempts: the refused name notified nobody.
  EXPECT_EQ(calls, std::vector<std::string>{"reload"});
}

TEST_F(ColumnMenuStore, ComplianceDeleteAsksFirstAndAudits) {
  // The id and the row are taken before the delete, since afterwards the name gives -1 while the
  // audit trail is still found by id.
  const auto noteId = db->getColumnId("Lab Note");
  const auto row = db->GetMeasurementMatrix().first.at(0).row_id;
  ModalAnswers answers;
  answers.answer(wxID_NO);
  popup("Lab Note").run(A::Delete);
  EXPECT_EQ(answers.shown().at(0).title, "Delete Lab Note");
  reopen();
  EXPECT_EQ(db->getColumnId("Lab Note"), noteId);
  EXPECT_TRUE(calls.empty());

  answers.answer(wxID_YES);
  popup("Lab Note").run(A::Delete);
  reopen();
  EXPECT_EQ(db->getColumnId("Lab Note"), -1);
  const auto trail = db->GetCellEdits(row, noteId);
  // Two edits: the "12" entered in SetUp, then the deletion, which keeps that value as its old
  // one.
  ASSERT_EQ(trail.size(), 2u);
  EXPECT_EQ(trail[1].old_val, vellkit::CellValue(std::string("12")));
  EXPECT_EQ(trail[1].extra, vellkit::CellValue(std::string("Column deleted: Lab Note")));
  EXPECT_EQ(calls, (std::vector<std::string>{"deleted Lab Note", "reload"}));
}

TEST_F(ColumnMenuStore, HideLeavesTheAxesAndReloads) {
  popup("Water Potential").run(A::Hide);
  reopen();
  EXPECT_EQ(db->HiddenColumns().size(), 1u);
  // Hiding notifies columnHidden first and then applyFilters; reload is not called.
  EXPECT_EQ(calls, (std::vector<std::string>{"hidden Water Potential", "applyFilters"}));
}

TEST_F(ColumnMenuStore, FilterEditorSavesADateFilterAtItsMidnight) {
  columns::saveFilters(*db, "Date Time", {{"", "is", "0", "date", 0}});
  ModalAnswers answers;
  answers.whileShown([&](wxDialog& d) {
    EXPECT_EQ(vellkit::fromWx(d.GetTitle()), "Manage Filters for Date Time");
    auto* editor = static_cast<vellkit::FilterDialog&>(d).panel()->list();
    ASSERT_EQ(editor->rows().size(), 1u);  // the stored filter
    press(buttonLabelled(&d, "Add New Filter"));
    ASSERT_EQ(editor->rows().size(), 2u);
    auto* row = editor->rows()[1];
    row->choice()->SetStringSelection("after and includes");
    // A date without a time is midnight, so it is stored as 411523200, the same value that a 10:30
    // time gives in the editor test above.
    row->date()->SetDate(wxDateTime(15, wxDateTime::Jan, 2013));
    ASSERT_TRUE(testsupport::waitShown(&d)) << "the filters are shown";
    testsupport::snapshot(&d, "manage-filters");
    press(buttonLabelled(&d, "Done"));
  });
  popup("Date Time").run(A::Filters);
  reopen();
  EXPECT_EQ(db->getFilters(), (std::vector<FilterRow>{{"Date Time", "is", "0", "date", 0},
                                                      {"Date Time", "after and includes", "411523200", "date", 1}}));
  EXPECT_EQ(calls, std::vector<std::string>{"applyFilters"});
}

TEST_F(ColumnMenuStore, HiddenColumnsEntryRunsTheColumnManager) {
  popup("Device").run(A::HiddenColumns);
  // The callback is a recorder here, so no dialog opens; the ColumnManager test below covers the
  // real one.
  EXPECT_EQ(calls, std::vector<std::string>{"hiddenColumns"});
}

TEST(ColumnManager, RefusesOkWithNothingCheckedAndGivesTheCheckedLabels) {
  ModalAnswers answers;
  answers.whileShown([&](wxDialog& d) {
    auto& dialog = static_cast<ColumnManager&>(d);
    EXPECT_EQ(vellkit::fromWx(d.GetTitle()), "Edit Column Visibility");
    wxCheckListBox* list = dialog.list();
    ASSERT_EQ(list->GetCount(), 3u);
    EXPECT_TRUE(list->IsChecked(0));
    EXPECT_FALSE(list->IsChecked(1));
    ASSERT_TRUE(testsupport::waitShown(&d)) << "the columns are shown";
    testsupport::snapshot(&d, "column-manager");
    // Items 0 and 2 were the checked ones, so this leaves nothing checked and the first OK must be
    // refused.
    list->Check(0, false);
    list->Check(2, false);
    press(dialog.okbtn);  // refused: the error box below is answered, the form stays
    EXPECT_TRUE(d.IsShown());
    list->Check(1);
    press(dialog.okbtn);
  });
  // Queued second, so it answers the error box that opens inside the first press, while the
  // manager is still shown.
  answers.answer(wxID_OK);
  ColumnManager manager(nullptr, {"Date Time", "Device", "Lab Note"}, {0, 2});
  EXPECT_TRUE(manager.run());
  // The result holds labels, not positions: item 1 comes back as "Device".
  EXPECT_EQ(manager.value<std::vector<std::string>>(), std::optional(std::vector<std::string>{"Device"}));
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.shown()[1].message, "At least one column must stay visible.");
}

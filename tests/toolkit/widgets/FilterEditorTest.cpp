// The filter editor: condition rows, the per-column dialog and the overview,
// shown and driven with the pointer and keys.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/FilterEditor.h"
#include "toolkit/widgets/VellCalendarCtrl.h"
#include "toolkit/widgets/WxText.h"

using testsupport::findChildren;
using vellkit::FilterEntry;

namespace {

// Checks the overview's sorting and the operator counts as data, then drives the two dialogs.
// FilterDialog edits the conditions of one column as rows in a list; FilterOverviewDialog shows
// conditions of several columns and lets them be removed. The tests fill the rows by clicks, by
// typing or from stored entries, and read the result from GetFilters or from the event that Done
// sends, whose handler has to be bound before the click. Small helpers find a button by its label,
// click its middle and turn a condition's value into text.
wxButton* buttonLabelled(wxWindow* top, const std::string& label) {
  // A wxBitmapButton is a wxButton too, so the cast keeps the rows' delete buttons out. No match
  // gives null, which the read-only test relies on to show that Done is absent.
  for (wxButton* b : findChildren<wxButton>(top))
    if (vellkit::fromWx(b->GetLabel()) == label && !dynamic_cast<wxBitmapButton*>(b)) return b;
  return nullptr;
}

// A button that was not found is recorded as a failure and not clicked.
void press(wxWindow* button) {
  ASSERT_NE(button, nullptr);
  testsupport::clickAt(button, wxPoint(button->GetClientSize().x / 2, button->GetClientSize().y / 2));
}

// The value holds either text or a date. A date becomes a fixed marker, so comparing it with an
// expected text fails cleanly instead of throwing.
std::string text(const vellkit::EditedCondition& c) {
  return std::holds_alternative<std::string>(c.value) ? std::get<std::string>(c.value) : "<date>";
}

}  // namespace

TEST(FilterEditor, OverviewOrderIsOperatorThenColumnThenOrder) {
  // Each sort key decides at least once: "contains" comes before "equal", Annotation before Note
  // within "contains", and the two Note entries follow their order numbers, so a (0) precedes x
  // (1).
  std::vector<FilterEntry> entries = {
      {"aw", "equal", "0.5", "float", 0},
      {"Note", "contains", "x", "text", 1},
      {"Annotation", "contains", "b", "text", 0},
      {"Note", "contains", "a", "text", 0},
      {"Date Time", "before and includes", "86400", "date", 0},
  };
  vellkit::sortForOverview(entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.filter + " " + e.name + " " + e.value);
  EXPECT_EQ(order, (std::vector<std::string>{"before and includes Date Time 86400", "contains Annotation b",
                                             "contains Note a", "contains Note x", "equal aw 0.5"}));
  EXPECT_EQ(vellkit::filterOperators("text").size(), 8u);
  EXPECT_EQ(vellkit::filterOperators("float").size(), 6u);
  EXPECT_EQ(vellkit::filterOperators("date").size(), 4u);
}

TEST(FilterEditor, RowsAddedRemovedAndSavedInOrder) {
  auto* dialog = new vellkit::FilterDialog(nullptr, wxID_ANY, "Note", wxDefaultSize, "Filters of Note");
  dialog->Move(140, 140);
  // Each press of Done adds one report and leaves the dialog usable: index 0 is the empty list,
  // index 1 the edited one.
  std::vector<std::vector<vellkit::EditedCondition>> saved;
  dialog->Bind(vellkit::EVT_SAVE, [&](vellkit::SaveEvent& e) { saved.push_back(e.data); });
  testsupport::showAndSettle(dialog);
  press(buttonLabelled(dialog, "Done"));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].empty());  // Done on an empty list

  for (int i = 0; i < 3; ++i) press(buttonLabelled(dialog, "Add New Filter"));
  const auto& rows = dialog->panel()->list()->rows();
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    testsupport::focusOn(rows[i]->text());
    // The rows get a, b and c, so the saved texts tell which row was removed.
    testsupport::typeText(std::string(1, static_cast<char>('a' + i)));
  }
  testsupport::snapshot(dialog, "filter-dialog");
  // The second row's delete button.
  wxBitmapButton* remove = findChildren<wxBitmapButton>(rows[1]).at(0);
  press(remove);
  EXPECT_EQ(dialog->panel()->list()->rows().size(), 2u);
  press(buttonLabelled(dialog, "Done"));
  ASSERT_EQ(saved.size(), 2u);
  ASSERT_EQ(saved[1].size(), 2u);
  EXPECT_EQ(text(saved[1][0]), "a");
  EXPECT_EQ(text(saved[1][1]), "c");
  // The order number is the position at the time of saving, not of adding: c was the third row and
  // gets 1 once b is gone.
  EXPECT_EQ(saved[1][0].order_id, 0);
  EXPECT_EQ(saved[1][1].order_id, 1);
  EXPECT_EQ(saved[1][1].filter, "contains");
  EXPECT_EQ(saved[1][1].type, "text");
  dialog->Destroy();
}

TEST(FilterEditor, EachKindHasItsDefaultsAndLengthLimit) {
  auto* dialog = new vellkit::FilterDialog(nullptr, wxID_ANY, "kinds", wxDefaultSize, "", true);
  dialog->Move(480, 140);
  vellkit::FilterLB* list = dialog->panel()->list();
  // Rows can still be added from code, although this dialog gives the user no button for it.
  vellkit::FilterRowPanel* textRow = list->AddFilter("text");
  vellkit::FilterRowPanel* numberRow = list->AddFilter("float");
  vellkit::FilterRowPanel* dateRow = list->AddFilter("date");
  testsupport::showAndSettle(dialog);
  EXPECT_TRUE(buttonLabelled(dialog, "Done") == nullptr);  // read-only: no adding, no Done
  testsupport::snapshot(dialog, "filter-kinds");

  // Read before anything is typed, so these are the values a new row of each kind starts with.
  const auto conditions = list->GetFilters();
  ASSERT_EQ(conditions.size(), 3u);
  EXPECT_EQ(conditions[0].filter, "contains");
  EXPECT_EQ(text(conditions[0]), "");
  EXPECT_EQ(conditions[1].filter, "equal");
  EXPECT_EQ(text(conditions[1]), "0.00");
  EXPECT_EQ(conditions[2].filter, "before and includes");
  ASSERT_TRUE(std::holds_alternative<wxDateTime>(conditions[2].value));
  // Compares the day only, whatever time of day the value carries.
  EXPECT_TRUE(std::get<wxDateTime>(conditions[2].value).IsSameDate(wxDateTime::Today()));
  EXPECT_EQ(conditions[2].type, "date");

  testsupport::focusOn(textRow->text());
  testsupport::typeText(std::string(51, 'x'));
  EXPECT_EQ(textRow->text()->GetValue().length(), 50u);  // the 51st character is refused
  testsupport::focusOn(numberRow->text());
  // Selects the default 0.00 so that typing replaces it; otherwise its four characters would count
  // towards the limit. Of the 16 digits typed, 15 stay.
  numberRow->text()->SelectAll();
  testsupport::typeText("1234567890123456");
  EXPECT_EQ(numberRow->text()->GetValue().length(), 15u);
  EXPECT_NE(dateRow->date(), nullptr);
  dialog->Destroy();
}

// The dialog is not shown here: rows can be filled and read back without a window on the screen.
TEST(FilterEditor, StoredConditionsFillTheDialog) {
  auto* dialog = new vellkit::FilterDialog(nullptr, wxID_ANY, "stored");
  dialog->AddFilters({{"Note", "ends with", "z", "text", 0},
                      {"Note", "no such operator", "y", "text", 1},
                      {"Date Time", "is not", "86400", "date", 2}});
  const auto conditions = dialog->panel()->list()->GetFilters();
  ASSERT_EQ(conditions.size(), 3u);
  EXPECT_EQ(conditions[0].filter, "ends with");
  EXPECT_EQ(text(conditions[0]), "z");
  EXPECT_EQ(conditions[1].filter, "");  // unknown operator: nothing chosen, saved empty
  EXPECT_EQ(dialog->panel()->list()->rows()[1]->choice()->GetSelection(), wxNOT_FOUND);
  EXPECT_EQ(conditions[2].filter, "is not");
  // The stored value counts seconds from 1 January 2000, so 86400 is one day later.
  EXPECT_EQ(std::get<wxDateTime>(conditions[2].value), wxDateTime(2, wxDateTime::Jan, 2000));
  EXPECT_EQ(vellkit::fromWx(dialog->panel()->list()->rows()[2]->date()->GetTextCtrl()->GetValue()), "02/Jan/2000");
  dialog->Destroy();
}

// Removing a row changes the dialog's own entries at once, but the caller hears of it only when
// Done sends the report.
TEST(FilterEditor, OverviewRemovesConditionsAndReportsTheRest) {
  const std::vector<FilterEntry> stored = {
      {"aw", "equal", "0.5", "float", 0},
      {"Note", "contains", "x", "text", 0},
      {"Date Time", "before and includes", "86400", "date", 0},
  };
  auto* dialog = new vellkit::FilterOverviewDialog(nullptr, wxID_ANY, stored);
  dialog->Move(140, 500);
  std::vector<std::vector<FilterEntry>> reports;
  dialog->Bind(vellkit::EVT_SAVE_OVERVIEW, [&](vellkit::SaveOverview& e) { reports.push_back(e.data); });
  testsupport::showAndSettle(dialog);
  EXPECT_EQ(vellkit::fromWx(dialog->GetTitle()), "Filters Overview");
  std::vector<std::string> texts;
  for (wxStaticText* t : findChildren<wxStaticText>(dialog)) texts.push_back(vellkit::fromWx(t->GetLabel()));
  // The heading comes first, then column, operator and value for each condition, sorted by
  // operator. The date condition therefore leads although it was stored last, and its 86400 is
  // shown as a date.
  const std::vector<std::string> shown = {"Overview Of Applied Filters", "Date Time", "before and includes", "02/Jan/2000",
                                          "Note", "contains", "x", "aw", "equal", "0.5"};
  EXPECT_EQ(texts, shown);
  testsupport::snapshot(dialog, "filter-overview");

  // Each row has one bitmap button, so index 1 is the second row shown, after Date Time.
  press(findChildren<wxBitmapButton>(dialog).at(1));  // remove "contains" on Note
  // Lets the removal finish before the entries are counted.
  testsupport::settleEvents();
  EXPECT_EQ(dialog->entries().size(), 2u);
  press(buttonLabelled(dialog, "Done"));
  ASSERT_EQ(reports.size(), 1u);
  // The report follows the sorted order, not the stored one, and the date goes back as its
  // original 86400 rather than as the text shown.
  EXPECT_EQ(reports[0], (std::vector<FilterEntry>{stored[2], stored[0]}));
  dialog->Destroy();

  // Emptied and closed with Done: an empty report removes every condition.
  auto* second = new vellkit::FilterOverviewDialog(nullptr, wxID_ANY, {stored[0]});
  second->Move(140, 500);
  // Adds to the same list as the first dialog, so this dialog's report is at index 1.
  second->Bind(vellkit::EVT_SAVE_OVERVIEW, [&](vellkit::SaveOverview& e) { reports.push_back(e.data); });
  testsupport::showAndSettle(second);
  press(findChildren<wxBitmapButton>(second).at(0));
  testsupport::settleEvents();
  press(buttonLabelled(second, "Done"));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1].empty());
  second->Destroy();
}

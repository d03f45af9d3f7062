// A choice dialog's list shows whole rows: all of a short list, twelve of a long one.
#include "toolkit/widgets/WholeRows.h"

#include <string>

#include <gtest/gtest.h>
#include <wx/choicdlg.h>
#include <wx/listbox.h>

#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"

TEST(WholeRows, AChoiceListShowsWholeRows) {
  struct Case {
    int items;
    int rows;
  };
  // The 20-item case exceeds the limit and must be cut to kMaxWholeRows; the other two fit and
  // show every item.
  for (const Case& c : {Case{9, 9}, Case{20, vellkit::kMaxWholeRows}, Case{2, 2}}) {
    SCOPED_TRACE(c.items);
    wxArrayString choices;
    for (int i = 0; i < c.items; ++i) choices.Add(wxString::Format("Axis %d", i + 1));
    wxSingleChoiceDialog dialog(nullptr, "Select a Principal Axis", "Principal Axis", choices);
    vellkit::showWholeRows(dialog, choices.size());
    // Declared outside the callback so that the last measurement survives the dialog and can be
    // checked after ShowModal returns.
    vellkit::ShownRows got;
    testsupport::ModalAnswers answers;
    answers.whileShown([&](wxDialog& d) {
      wxListBox* list = testsupport::findChild<wxListBox>(&d);
      ASSERT_NE(list, nullptr);
      // The list may reach its final height only after some events, so it is measured repeatedly
      // until no row is cut.
      EXPECT_TRUE(testsupport::pumpUntil([&] {
        got = vellkit::shownRows(list);
        return got.whole == c.rows && got.cutPixels == 0;
      })) << got.whole << " whole rows and " << got.cutPixels << " pixels of a cut one";
      testsupport::settleEvents();
      testsupport::snapshot(&d, "whole-rows-" + std::to_string(c.items));
      // Ends the modal loop; without it ShowModal would keep waiting for a user.
      d.EndModal(wxID_CANCEL);
    });
    dialog.ShowModal();
    EXPECT_EQ(got.whole, c.rows);
    EXPECT_EQ(got.cutPixels, 0);
  }
}

// The date picker: part ranges and date steps as tables, then the real control
// driven with keys and its calendar opened and closed.
#include <string>

#include <gtest/gtest.h>
#include <wx/calctrl.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/generic/calctrlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "support/PrintCapture.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/DateSteps.h"
#include "toolkit/widgets/VellCalendarCtrl.h"
#include "toolkit/widgets/WxText.h"

namespace ds = vellkit::datesteps;

// Checks the date arithmetic first without a window, then the control built on it. partRanges and
// partAt tell which part of a day/month/year text is meant, and stepDate moves that part. The
// control tests build a PickerFrame that starts on 31 January 2024, a day many months lack, so
// clamping shows in the text. They send keys and clicks to it and compare its text, selection and
// date values. The last test runs the picker inside a modal dialog instead.
TEST(DateSteps, PartRangesAndThePartAtTheInsertionPoint) {
  const ds::PartRanges r = ds::partRanges(L"15/Jan/2024");
  // Ranges are half open: the slashes stand at 2 and 6, so the day is 0 to 2, the month 3 to 6 and
  // the year 7 to 11.
  EXPECT_EQ(r, (ds::PartRanges{{{0, 2}, {3, 6}, {7, 11}}}));
  EXPECT_EQ(ds::partRanges(L"1/May/99"), (ds::PartRanges{{{0, 1}, {2, 5}, {6, 8}}}));
  // A text that does not split into exactly three parts gives the default ranges, whether it has
  // no slash or three.
  EXPECT_EQ(ds::partRanges(L"Unbounded"), ds::PartRanges{});
  EXPECT_EQ(ds::partRanges(L"1/2/3/4"), ds::PartRanges{});
  struct Case {
    long point;
    int part;
  };
  // The end of a range still belongs to its part: point 2 is the day, and 3 begins the month. A
  // point past the end of the text, such as 40, counts as the year.
  for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{3, 1}, Case{6, 1}, Case{7, 2}, Case{11, 2}, Case{40, 2}})
    EXPECT_EQ(ds::partAt(r, c.point), c.part) << c.point;
}

TEST(DateSteps, StepsAcrossMonthAndYearEnds) {
  struct Case {
    ds::Ymd from;
    int part, delta;
    ds::Ymd to;
  };
  // Part 0 is the day, 1 the month and 2 the year. A day step carries into the next month or year.
  // A month or year step keeps the day where it can and otherwise clamps it to the month's length:
  // 31 January plus one month is 28 February in 2023 and 29 February in 2024.
  const Case cases[] = {
      {{2023, 1, 31}, 0, +1, {2023, 2, 1}},
      {{2023, 2, 28}, 0, +1, {2023, 3, 1}},
      {{2024, 2, 28}, 0, +1, {2024, 2, 29}},  // leap year
      {{2023, 3, 1}, 0, -1, {2023, 2, 28}},
      {{2024, 3, 1}, 0, -1, {2024, 2, 29}},
      {{2023, 12, 31}, 0, +1, {2024, 1, 1}},
      {{2024, 1, 1}, 0, -1, {2023, 12, 31}},
      {{2023, 1, 31}, 1, +1, {2023, 2, 28}},
      {{2024, 1, 31}, 1, +1, {2024, 2, 29}},
      {{2024, 1, 15}, 1, -1, {2023, 12, 15}},
      {{2023, 12, 15}, 1, +1, {2024, 1, 15}},
      {{2024, 3, 31}, 1, -1, {2024, 2, 29}},
      {{2012, 2, 29}, 2, +1, {2013, 2, 28}},
      {{2012, 2, 29}, 2, -1, {2011, 2, 28}},
      {{2012, 2, 29}, 2, +4, {2016, 2, 29}},
      {{1900, 2, 28}, 0, +1, {1900, 3, 1}},   // 1900 has no 29 February
      {{2000, 2, 28}, 0, +1, {2000, 2, 29}},  // 2000 has one
  };
  for (const Case& c : cases) {
    const ds::Ymd got = ds::stepDate(c.from, c.part, c.delta);
    EXPECT_EQ(got, c.to) << c.from.year << "-" << c.from.month << "-" << c.from.day << " part " << c.part << " "
                         << c.delta << " gave " << got.year << "-" << got.month << "-" << got.day;
  }
}

namespace {

/// A frame with the date control and a text field after it (where Tab goes).
struct PickerFrame {
  wxFrame* frame;
  vellkit::VellCalendarCtrl* picker;
  wxTextCtrl* after;
  // Shows the window and lets its events settle before returning, so a test can focus a field and
  // send keys straight away.
  PickerFrame(bool checkbox, wxPoint at, wxSize size = wxSize(360, 90)) {
    frame = new wxFrame(nullptr, wxID_ANY, "date", at, size);
    auto* panel = new wxPanel(frame);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    picker = new vellkit::VellCalendarCtrl(panel, wxDateTime(31, wxDateTime::Jan, 2024), wxSize(150, -1), checkbox);
    after = new wxTextCtrl(panel, wxID_ANY, "after");
    row->Add(picker, 0, wxALL, 10);
    row->Add(after, 0, wxALL, 10);
    panel->SetSizer(row);
    // Makes the panel, the frame's only child, fill the frame, which in turn places the two
    // controls.
    frame->Layout();
    testsupport::showAndSettle(frame);
  }
  // The children go with the frame, so picker and after must not be used once this has run.
  ~PickerFrame() { frame->Destroy(); }
  std::string text() { return vellkit::fromWx(picker->GetTextCtrl()->GetValue()); }
  // The highlighted part, which is the one the next Up or Down key steps.
  std::string selected() { return vellkit::fromWx(picker->GetTextCtrl()->GetStringSelection()); }
};

}  // namespace

TEST(VellCalendarCtrl, KeysChooseAndStepTheParts) {
  PickerFrame f(false, wxPoint(120, 120));
  testsupport::focusOn(f.picker->GetTextCtrl());
  EXPECT_EQ(f.text(), "31/Jan/2024");
  // Focus alone selects the day, before a key has been pressed.
  EXPECT_EQ(f.selected(), "31");
  struct Step {
    int key;
    const char* text;
    const char* selected;
  };
  // The rows run as one sequence on the same control, so each starts from the date and part the
  // row above it left. Reordering them changes the expected texts.
  const Step steps[] = {
      {WXK_LEFT, "31/Jan/2024", "31"},   // the day stays the day
      {WXK_UP, "01/Feb/2024", "01"},
      {WXK_DOWN, "31/Jan/2024", "31"},
      {WXK_RIGHT, "31/Jan/2024", "Jan"},
      {WXK_UP, "29/Feb/2024", "Feb"},    // the day clamped to the month
      {WXK_RIGHT, "29/Feb/2024", "2024"},
      {WXK_RIGHT, "29/Feb/2024", "2024"},  // the year stays the year
      {WXK_UP, "28/Feb/2025", "2025"},
      {'a', "28/Feb/2025", "2025"},        // letters and digits change nothing
      {'7', "28/Feb/2025", "2025"},
      {WXK_DELETE, "28/Feb/2025", "2025"},
      {WXK_LEFT, "28/Feb/2025", "Feb"},
      {WXK_DOWN, "28/Jan/2025", "Jan"},
  };
  for (const Step& s : steps) {
    testsupport::pressKey(s.key);
    EXPECT_EQ(f.text(), s.text) << "key " << s.key;
    EXPECT_EQ(f.selected(), s.selected) << "key " << s.key;
  }
  EXPECT_EQ(f.picker->GetDate(), wxDateTime(28, wxDateTime::Jan, 2025));
  // Seconds since 1 January 2000: 9159 days times 86400 give 791337600.
  EXPECT_EQ(f.picker->GetVellTime(), 791337600);  // 2025-01-28 00:00 in the time base
  testsupport::snapshot(f.frame, "datepicker");
  // Tab is not taken as a key for the parts: it leaves the control for the next field.
  testsupport::pressKey(WXK_TAB);
  EXPECT_TRUE(f.after->HasFocus());
}

TEST(VellCalendarCtrl, CalendarEscapeRestoresAndEnterTakes) {
  PickerFrame f(false, wxPoint(120, 300), wxSize(380, 320));  // room for the calendar in the picture
  testsupport::focusOn(f.picker->GetTextCtrl());
  testsupport::pressKey(WXK_SPACE);
  ASSERT_TRUE(f.picker->IsPopupShown());
  testsupport::snapshot(f.frame, "datepicker-frame-open");
  // Simulated keys go to the focused window. Without this step the arrow could reach the text
  // field, where Right chooses the next part instead of moving the calendar by a day.
  f.picker->calendar()->SetFocus();
  testsupport::settleEvents();
  testsupport::pressKey(WXK_RIGHT);  // the calendar moves to 1 February
  testsupport::pressKey(WXK_ESCAPE);
  EXPECT_FALSE(f.picker->IsPopupShown());
  EXPECT_EQ(f.text(), "31/Jan/2024");

  testsupport::focusOn(f.picker->GetTextCtrl());
  testsupport::pressKey(WXK_F4);
  ASSERT_TRUE(f.picker->IsPopupShown());
  f.picker->calendar()->SetFocus();
  testsupport::settleEvents();
  testsupport::pressKey(WXK_RIGHT);
  testsupport::pressKey(WXK_RETURN);
  // Waits for the popup to go before the checks, since the date and the focus are only final once
  // it has closed.
  testsupport::pumpUntil([&] { return !f.picker->IsPopupShown(); });
  testsupport::settleEvents();
  EXPECT_FALSE(f.picker->IsPopupShown());
  EXPECT_EQ(f.text(), "01/Feb/2024");
  EXPECT_TRUE(f.after->HasFocus());  // a close by key moves the focus on
}

// Clearing the check box makes GetDateValue invalid while GetDate still holds the last date, which
// is why ticking it again brings 31/Jan/2024 back.
TEST(VellCalendarCtrl, UnboundedAndUnreadableTexts) {
  PickerFrame f(true, wxPoint(520, 120));
  ASSERT_NE(f.picker->checkBox(), nullptr);
  // The text field starts right of the check box's place and keeps a width.
  const wxRect field = f.picker->GetTextCtrl()->GetRect();
  EXPECT_GE(field.GetLeft(), 20);
  EXPECT_GT(field.GetWidth(), 60);
  EXPECT_TRUE(f.picker->GetDateValue().IsValid());
  testsupport::clickAt(f.picker->checkBox(), wxPoint(6, 6));
  EXPECT_FALSE(f.picker->checkBox()->GetValue());
  EXPECT_FALSE(f.picker->GetDateValue().IsValid());
  EXPECT_EQ(f.picker->GetDate(), wxDateTime(31, wxDateTime::Jan, 2024));
  EXPECT_EQ(f.text(), "Unbounded");
  testsupport::snapshot(f.frame, "datepicker-unbounded");
  testsupport::clickAt(f.picker->checkBox(), wxPoint(6, 6));
  EXPECT_TRUE(f.picker->GetDateValue().IsValid());
  EXPECT_EQ(f.text(), "31/Jan/2024");

  // Captures output from here on, so the first line belongs to the SetValue call below.
  testsupport::PrintCapture log;
  f.picker->SetValue("31/Foo/2024");
  EXPECT_EQ(f.picker->GetDateValue(), wxDateTime(31, wxDateTime::Jan, 2024));  // the calendar keeps its date
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines[0].find("Unable to Parse Date for 31/Foo/2024"), std::string::npos);
  // Zero is the start of the time base, hence 1 January 2000.
  f.picker->SetVellTime(0);
  EXPECT_EQ(f.text(), "01/Jan/2000");
}

// The two answers are used in the order they are queued: the first picks a date and ends with OK,
// the second cancels. Cancelling gives an empty optional, so it cannot be mistaken for a date.
TEST(VellCalendarCtrl, PromptDateGivesTheChosenDateOrNothing) {
  testsupport::ModalAnswers answers;
  answers.whileShown([](wxDialog& d) {
    testsupport::snapshot(&d, "datepicker-prompt");
    auto* picker = testsupport::findChild<vellkit::VellCalendarCtrl>(&d);
    ASSERT_NE(picker, nullptr);
    picker->SetDate(wxDateTime(5, wxDateTime::Mar, 2021));
    d.EndModal(wxID_OK);
  });
  answers.answer(wxID_CANCEL);
  EXPECT_EQ(vellkit::promptDate("Select Date", "Select a Date", wxDateTime(1, wxDateTime::Jan, 2020)),
            std::optional(wxDateTime(5, wxDateTime::Mar, 2021)));
  // Called without arguments, so the title checked below is the default one.
  EXPECT_EQ(vellkit::promptDate(), std::nullopt);
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.shown()[1].title, "Select Date");
}

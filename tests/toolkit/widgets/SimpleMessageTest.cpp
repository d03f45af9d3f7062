// Message boxes under a real X display, answered through the modal hook.
#include <optional>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>

#include "support/gui/ModalAnswers.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/app/UserNotice.h"

using testsupport::ModalAnswers;

namespace {

/// Presses the button with `id` of a shown dialog as a click would.
void click(wxDialog& dialog, int id) {
  wxWindow* button = dialog.FindWindow(id);
  // A fatal assertion leaves only this function, which is why the event code below may rely on the
  // button being there.
  ASSERT_NE(button, nullptr) << "the dialog has no button " << id;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  // The event goes straight to the button's handler, with no pointer or focus involved, so the
  // window's position on the screen does not matter.
  button->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

TEST(SimpleMessage, OkBoxesReturnTheButtonCodeAndShowTheirIcon) {
  struct Case {
    // The three boxes share this signature, so one loop can test them all.
    int (*box)(std::string_view, std::string_view, wxWindow*);
    long icon;
  };
  const Case cases[] = {{vellkit::showinfo, wxICON_INFORMATION},
                        {vellkit::showwarning, wxICON_WARNING},
                        {vellkit::showerror, wxICON_ERROR}};
  for (const Case& c : cases) {
    ModalAnswers answers;
    answers.answer(wxID_OK);
    // The parent is spelled out because default arguments do not apply through a function pointer.
    // The bytes c3 a4 are one UTF-8 letter, which must come back unchanged in the title below.
    EXPECT_EQ(c.box("Title \xc3\xa4", "first line\nsecond line", nullptr), wxID_OK);
    ASSERT_EQ(answers.shown().size(), 1u);
    const auto& seen = answers.shown()[0];
    EXPECT_EQ(seen.className, "wxGenericMessageDialog");
    EXPECT_EQ(seen.title, "Title \xc3\xa4");
    EXPECT_EQ(seen.message, "first line\nsecond line");
    EXPECT_TRUE(seen.style & c.icon) << seen.style;
    EXPECT_TRUE(seen.style & wxOK);
    EXPECT_FALSE(seen.style & (wxYES_NO | wxCANCEL));
  }
}

TEST(SimpleMessage, QuestionsMapEveryClosingButton) {
  struct Case {
    int closedWith;
    bool yesno;
    std::optional<bool> yesnocancel;
  };
  // Cancel is where the two questions differ: askyesno has only a bool and gives false, the same
  // as No, while askyesnocancel gives an empty optional, so callers can tell "No" from "stop".
  const Case cases[] = {
      {wxID_YES, true, true},
      {wxID_NO, false, false},
      {wxID_CANCEL, false, std::nullopt},
  };
  for (const Case& c : cases) {
    ModalAnswers answers;
    // Two answers are queued, one for each of the two questions asked below.
    answers.answer(c.closedWith);
    answers.answer(c.closedWith);
    EXPECT_EQ(vellkit::askyesno("Q", "Sure?"), c.yesno) << c.closedWith;
    EXPECT_EQ(vellkit::askyesnocancel("Q", "Sure?"), c.yesnocancel) << c.closedWith;
    ASSERT_EQ(answers.shown().size(), 2u);
    // The mask leaves only the button bits, so the icon bits cannot disturb the comparison; the
    // Cancel bit is what sets the second box apart.
    EXPECT_EQ(answers.shown()[0].style & (wxYES_NO | wxCANCEL), wxYES_NO);
    EXPECT_EQ(answers.shown()[1].style & (wxYES_NO | wxCANCEL), wxYES_NO | wxCANCEL);
  }
}

TEST(SimpleMessage, AskYesNoTakesTheGivenIconAndInformationByDefault) {
  ModalAnswers answers;
  answers.answer(wxID_YES);
  answers.answer(wxID_YES);
  vellkit::askyesno("Q", "Sure?");
  vellkit::askyesno("Q", "Sure?", nullptr, wxICON_WARNING);
  EXPECT_TRUE(answers.shown()[0].style & wxICON_INFORMATION);
  EXPECT_TRUE(answers.shown()[1].style & wxICON_WARNING);
  // The given icon replaces the default instead of being added to it.
  EXPECT_FALSE(answers.shown()[1].style & wxICON_INFORMATION);
}

TEST(SimpleMessage, ShownBoxesAnswerRealClicksAndTheCloseBox) {
  {
    ModalAnswers answers;
    // Here the dialog is really up and its own button handling has to end it, whereas answer()
    // supplies a result code directly.
    answers.whileShown([](wxDialog& d) { click(d, wxID_YES); });
    EXPECT_EQ(vellkit::askyesnocancel("Q", "Save?"), std::optional<bool>(true));
  }
  {
    ModalAnswers answers;
    answers.whileShown([](wxDialog& d) { click(d, wxID_NO); });
    EXPECT_EQ(vellkit::askyesnocancel("Q", "Save?"), std::optional<bool>(false));
  }
  {
    // The close box of the window: neither Yes nor No.
    ModalAnswers answers;
    answers.whileShown([](wxDialog& d) { d.Close(); });
    EXPECT_EQ(vellkit::askyesnocancel("Q", "Save?"), std::nullopt);
  }
  {
    ModalAnswers answers;
    answers.whileShown([](wxDialog& d) { d.Close(); });
    // This box has no Cancel button, yet closing the window still ends it and counts as No.
    EXPECT_FALSE(vellkit::askyesno("Q", "Sure?"));
  }
  {
    ModalAnswers answers;
    answers.whileShown([](wxDialog& d) { click(d, wxID_OK); });
    EXPECT_EQ(vellkit::showinfo("T", "done"), wxID_OK);
  }
}

TEST(SimpleMessage, CoreErrorNoticesBecomeErrorBoxes) {
  ModalAnswers answers;
  answers.answer(wxID_OK);
  // The test connects nothing itself, so the route from notifyError to a message box must already
  // be in place when it runs.
  vellkit::notifyError("Broken", "Something broke.");
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Broken");
  EXPECT_EQ(answers.shown()[0].message, "Something broke.");
  EXPECT_TRUE(answers.shown()[0].style & wxICON_ERROR);
}

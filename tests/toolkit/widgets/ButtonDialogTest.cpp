// Modal forms: the base form, the hooks of derived forms, and the text prompt.
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/ButtonDialog.h"
#include "toolkit/widgets/PromptString.h"

using testsupport::findChild;
using testsupport::findChildren;
using testsupport::ModalAnswers;

namespace {

/// Enters text one character at a time, as typing does.
void typeInto(wxTextCtrl* field, const std::string& text) {
  // Each character is an insert of its own, so a field with a length limit fills up to it and
  // refuses the rest: ten letters typed into the eight-character name field leave the first eight.
  for (char ch : text) field->WriteText(wxString(ch));
}

}  // namespace

// Runs the form with a responder in place of the user. The responder sets the controls and returns
// the button id with which the form is to end.
TEST(ButtonDialog, BaseFormKeepsChannelsInRangeAndGivesThemOnOk) {
  struct Case {
    int channel, subchannel;
    std::pair<int, int> expected;
  };
  const Case cases[] = {
      {3, 1234, {3, 1234}},
      {6, 65534, {6, 65534}},
      {7, 65535, {6, 65534}},  // one past each limit is refused
      {-1, -1, {0, 0}},
  };
  for (const Case& c : cases) {
    ModalAnswers answers;
    answers.respond([&](wxDialog& d) {
      auto spins = findChildren<wxSpinCtrl>(&d);
      EXPECT_EQ(spins.size(), 2u);
      // An ASSERT macro returns without a value and so cannot be used in a lambda that returns an
      // id. The count is checked by hand, and cancelling keeps the indexing below from running
      // past the end.
      if (spins.size() != 2) return wxID_CANCEL;
      spins[0]->SetValue(c.channel);
      spins[1]->SetValue(c.subchannel);
      return wxID_OK;
    });
    vellkit::ButtonDialog form;
    EXPECT_TRUE(form.run());
    using Channels = std::pair<int, int>;
    EXPECT_EQ(form.value<Channels>(), std::optional(c.expected)) << c.channel << " " << c.subchannel;
    EXPECT_EQ(answers.shown().at(0).title, "Button Dialog Base");
  }
}

TEST(ButtonDialog, ShownFormClosesWithItsButtons) {
  struct Case {
    int button;
    bool ok;
  };
  for (const Case& c : {Case{wxID_OK, true}, Case{wxID_CANCEL, false}}) {
    ModalAnswers answers;
    // Here the dialog is really shown, and it is the button's event that has to end it, not an id
    // returned by the test.
    answers.whileShown([&](wxDialog& d) {
      EXPECT_TRUE(d.IsShown());
      findChildren<wxSpinCtrl>(&d).at(0)->SetValue(5);
      wxCommandEvent click(wxEVT_BUTTON, c.button);
      click.SetEventObject(d.FindWindow(c.button));
      // Sent to the button's own handler, as a real click is. Being a command event, it travels up
      // to the dialog if the button leaves it unhandled.
      d.FindWindow(c.button)->GetEventHandler()->ProcessEvent(click);
    });
    vellkit::ButtonDialog form;
    EXPECT_EQ(form.run(), c.ok);
    EXPECT_EQ(form.rval.has_value(), c.ok);
    using Channels = std::pair<int, int>;
    if (c.ok) {
      // any_cast needs the exact stored type, here a pair of two ints; another type would throw.
      EXPECT_EQ(std::any_cast<Channels>(form.rval).first, 5);
    }
  }
}

TEST(ButtonDialog, BaseFormLayoutAndNameLimit) {
  ModalAnswers answers;
  answers.respond([](wxDialog& d) {
    auto* name = findChild<wxTextCtrl>(&d);
    EXPECT_NE(name, nullptr);
    if (name) {
      typeInto(name, "ABCDEFGHIJ");
      EXPECT_EQ(name->GetValue(), "ABCDEFGH");
    }
    std::vector<std::string> labels;
    // The UTF-8 buffer is a temporary that lives until the end of this statement, long enough for
    // push_back to copy the text into a string.
    for (auto* t : findChildren<wxStaticText>(&d)) labels.push_back(t->GetLabel().utf8_str().data());
    // The translation's line folding drops the label's trailing blank.
    EXPECT_EQ(labels, (std::vector<std::string>{"Name:", "Channel:", "Sub Channel:", "Radio Firmware Version:"}));
    auto* ok = dynamic_cast<wxButton*>(d.FindWindow(wxID_OK));
    EXPECT_NE(ok, nullptr);
    EXPECT_NE(d.FindWindow(wxID_CANCEL), nullptr);
    EXPECT_EQ(d.GetDefaultItem(), ok);
    return wxID_CANCEL;
  });
  vellkit::ButtonDialog form;
  EXPECT_FALSE(form.run());
  EXPECT_FALSE(form.rval.has_value());
}

namespace {

// A form with its own hooks, as the program's forms derive from the base.
class NumberForm : public vellkit::ButtonDialog {
 public:
  explicit NumberForm(bool failInit = false) : failInit_(failInit) { title = "Number"; }
  wxSpinCtrl* spin = nullptr;
  // Holds the defaults as OnInit found them.
  std::any seenDefaults;

 protected:
  std::any createDefaults() override { return 42; }
  bool makeOkDefault() override { return false; }
  // Relies on the base having stored the result of createDefaults in defaults before this call.
  // The throw comes before any control exists, which gives the failure test a form that never got
  // built.
  void OnInit() override {
    if (failInit_) throw std::runtime_error("cannot build the form");
    seenDefaults = defaults;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    spin = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                          100, std::any_cast<int>(defaults));
    sizer->Add(spin);
    addStandardButtons(sizer);
    SetSizerAndFit(sizer);
  }
  // Doubled so that the result differs from both the default and the spin value: 42 in the control
  // gives 84, which can only have come through this hook.
  std::any GetValue() override { return spin->GetValue() * 2; }

 private:
  bool failInit_;
};

}  // namespace

TEST(ButtonDialog, DerivedFormsGetTheirOwnHooks) {
  ModalAnswers answers;
  answers.respond([](wxDialog& d) {
    // The dialog handed to the responder is the form object itself, so its public members can be
    // read while it runs.
    auto* form = dynamic_cast<NumberForm*>(&d);
    EXPECT_NE(form, nullptr);
    if (!form) return wxID_CANCEL;
    EXPECT_EQ(form->spin->GetValue(), 42);  // from createDefaults
    EXPECT_NE(form->GetDefaultItem(), form->okbtn);
    EXPECT_EQ(form->GetTitle(), "Number");
    return wxID_OK;
  });
  NumberForm form;
  EXPECT_TRUE(form.run());
  EXPECT_EQ(form.value<int>(), 84);
}

// The exception from OnInit must pass through run() to the caller, with no dialog opened and no
// value left behind.
TEST(ButtonDialog, FailingFormBuildReachesTheCallerWithoutAValue) {
  ModalAnswers answers;  // no dialog may open
  NumberForm form(true);
  EXPECT_THROW(form.run(), std::runtime_error);
  EXPECT_FALSE(form.rval.has_value());
  EXPECT_TRUE(answers.shown().empty());
}

// The prompt has three distinct outcomes: the entered text, nullopt after Cancel even when there
// was a starting text, and an empty string when the user clears the field and accepts.
TEST(PromptString, LimitCancelAndEmptyText) {
  {
    ModalAnswers answers;
    answers.respond([](wxDialog& d) {
      auto* text = findChild<wxTextCtrl>(&d);
      EXPECT_EQ(text->GetValue(), "Meter Device");
      text->Clear();
      typeInto(text, std::string(31, 'x'));
      EXPECT_EQ(text->GetValue().length(), 30u);  // the 31st character is refused
      return wxID_OK;
    });
    auto got = vellkit::PromptString("Identify Device", "Identifier:", "Meter Device", 30);
    EXPECT_EQ(got, std::string(30, 'x'));
    EXPECT_EQ(answers.shown().at(0).title, "Identify Device");
  }
  {
    ModalAnswers answers;
    answers.answer(wxID_CANCEL);
    EXPECT_EQ(vellkit::PromptString("T", "P", "kept"), std::nullopt);
  }
  {
    ModalAnswers answers;
    answers.respond([](wxDialog& d) {
      findChild<wxTextCtrl>(&d)->Clear();
      return wxID_OK;
    });
    EXPECT_EQ(vellkit::PromptString("T", "P", "gone"), std::string());
  }
}

TEST(PromptString, PromptLabelIsLeftOutWhenEmptyAndTextMayBeMultiLine) {
  ModalAnswers answers;
  answers.respond([](wxDialog& d) {
    EXPECT_TRUE(findChildren<wxStaticText>(&d).empty());
    auto* text = findChild<wxTextCtrl>(&d);
    EXPECT_TRUE(text->IsMultiLine());
    // The two escaped bytes are one letter in UTF-8. They must come back unchanged, as must the
    // line break, which a single-line field could not keep.
    text->SetValue(wxString::FromUTF8("line one\nline \xc3\xbc two"));
    return wxID_OK;
  });
  auto got = vellkit::PromptString("T", "", "", 0, nullptr, wxSize(200, 80), true);
  EXPECT_EQ(got, std::string("line one\nline \xc3\xbc two"));
}

// The axis range prompt's starting text, and others as long, show whole in the
// shown field.
TEST(PromptString, TheStartingTextShowsWhole) {
  for (const std::string start : {"(411523200.000, 411530400.000)", "(0.000, 1.000)"}) {
    SCOPED_TRACE(start);
    ModalAnswers answers;
    int shownWidth = 0, textWidth = 0;
    answers.whileShown([&](wxDialog& d) {
      // Widths mean something only after layout, so the test waits for the dialog to appear and
      // then lets pending events settle before measuring.
      EXPECT_TRUE(testsupport::pumpUntil([&] { return d.IsShownOnScreen(); })) << "the dialog comes on screen";
      auto* text = findChild<wxTextCtrl>(&d);
      testsupport::settleEvents();
      // The extent is in pixels, measured with the field's own font, so it can be compared
      // directly with the room inside the field.
      textWidth = text->GetTextExtent(text->GetValue()).x;
      // The entry's own frame and padding take part of its width.
      shownWidth = text->GetSize().x - text->GetSizeFromTextSize(0).x;
      testsupport::snapshot(&d, "prompt-new-range");
      // Ends the modal loop from inside; the prompt's result does not matter here, only the two
      // widths captured before.
      d.EndModal(wxID_CANCEL);
    });
    vellkit::PromptString("New Range", "New Range?", start, 30);
    EXPECT_GE(shownWidth, textWidth) << "the field shows " << shownWidth << " of " << textWidth << " pixels";
  }
}

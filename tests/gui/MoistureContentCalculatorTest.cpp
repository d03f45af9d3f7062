// The Configure form: filling from the test on display, the answer, and the
// "Custom" reference that needs a number before OK closes the form.
#include "gui/MoistureContentCalculator.h"

#include <string>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/WxText.h"

using orvath::MoistureAnswer;
using orvath::MoistureContentCalculator;
using orvath::MoistureSettings;
using testsupport::ModalAnswers;

namespace {

// The cast to a reference throws std::bad_cast if some other dialog opened, so a test cannot go on
// to read fields of the wrong form.
MoistureContentCalculator& form(wxDialog& d) { return dynamic_cast<MoistureContentCalculator&>(d); }

std::string choiceText(wxChoice* c) { return vellkit::fromWx(c->GetStringSelection()); }

}  // namespace

// Each case gives the stored settings and what the form should then show. An initial moisture
// above 0 wins over a dry weight: 12.5 with 900.0 shows "Initial Moisture Content", while 0.0 with
// 900.0 falls back to "Dry Weight" and 900.0. With both at 0 the kind is "Dry Weight" and the
// number stays blank.
TEST(MoistureContentCalculator, FillsFromTheTestOnDisplay) {
  const struct {
    const char* what;
    // In order: wet basis or not, the reference's name, the custom reference value, the dry weight
    // and the initial moisture. An unset basis shows as "Dry Basis".
    MoistureSettings stored;
    const char* basis;
    const char* kind;
    const char* coefficient;
    const char* reference;
    const char* referenceValue;
    // True only for "Custom", the one reference whose number the user types.
    bool referenceEnabled;
  } cases[] = {
      {"nothing stored", {}, "Dry Basis", "Dry Weight", "", "Initial Weight", "", false},
      {"device wet basis and initial moisture",
       {true, "Minimum Weight", std::nullopt, 900.0, 12.5},
       "Wet Basis", "Initial Moisture Content", "12.5", "Minimum Weight", "", false},
      {"dry weight when the initial moisture is 0",
       {false, "Custom", 1010.0, 900.0, 0.0},
       "Dry Basis", "Dry Weight", "900.0", "Custom", "1010.0", true},
      {"neither above 0", {true, "Beginning Stage Weight", std::nullopt, 0.0, 0.0},
       "Wet Basis", "Dry Weight", "", "Beginning Stage Weight", "", false},
      {"a long stored number is shown whole", {std::nullopt, "Initial Weight", std::nullopt, 1199.626866, std::nullopt},
       "Dry Basis", "Dry Weight", "1199.626866", "Initial Weight", "", false},
  };
  for (const auto& c : cases) {
    ModalAnswers answers;
    // The answer has to be queued before the form is constructed, because the constructor itself
    // shows the form and returns only once it is closed.
    answers.respond([&](wxDialog& d) {
      auto& f = form(d);
      EXPECT_EQ(choiceText(f.basisCH), c.basis) << c.what;
      EXPECT_EQ(choiceText(f.coefficientCH), c.kind) << c.what;
      EXPECT_EQ(vellkit::fromWx(f.coefficientTC->GetValue()), c.coefficient) << c.what;
      EXPECT_EQ(choiceText(f.referenceCH), c.reference) << c.what;
      EXPECT_EQ(vellkit::fromWx(f.referenceTC->GetValue()), c.referenceValue) << c.what;
      EXPECT_EQ(f.referenceTC->IsEnabled(), c.referenceEnabled) << c.what;
      return wxID_CANCEL;
    });
    MoistureContentCalculator f(nullptr, [&] { return c.stored; });
    // Cancel leaves no answer, even where the form was filled from stored settings.
    EXPECT_FALSE(f.rval.has_value());
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Configure");
  }
}

TEST(MoistureContentCalculator, CustomNeedsANumberBeforeOkCloses) {
  ModalAnswers answers;
  answers.whileShown([](wxDialog& d) {
    auto& f = form(d);
    testsupport::snapshot(&d, "moisture-content-calculator");
    // Choose "Custom" with the keyboard, as a user does in the choice.
    f.referenceCH->SetFocus();
    // SetSelection changes the choice without sending an event, so the event a user's pick would
    // cause is built and processed by hand below. Without it the form would not learn of the
    // change and the reference field would stay disabled.
    f.referenceCH->SetSelection(3);
    wxCommandEvent chosen(wxEVT_CHOICE, f.referenceCH->GetId());
    chosen.SetEventObject(f.referenceCH);
    chosen.SetInt(3);
    f.referenceCH->GetEventHandler()->ProcessEvent(chosen);
    EXPECT_TRUE(f.referenceTC->IsEnabled());

    auto* ok = dynamic_cast<wxButton*>(d.FindWindow(wxID_OK));
    ASSERT_NE(ok, nullptr);
    // The first click comes while the reference is still empty, so the form has to stay open for
    // the typing that follows.
    testsupport::clickAt(ok, wxPoint(ok->GetSize().x / 2, ok->GetSize().y / 2));
    EXPECT_TRUE(d.IsShown()) << "OK closed the form with an empty Custom reference";

    testsupport::focusOn(f.referenceTC);
    testsupport::typeText("1000");
    testsupport::focusOn(f.coefficientTC);
    testsupport::typeText("34");
    testsupport::clickAt(ok, wxPoint(ok->GetSize().x / 2, ok->GetSize().y / 2));
  });
  MoistureContentCalculator f(nullptr, [] { return MoistureSettings{}; });
  const auto answer = f.value<MoistureAnswer>();
  ASSERT_TRUE(answer);
  // The basis and the coefficient's kind were never touched, so they keep the defaults of empty
  // settings.
  EXPECT_EQ(*answer, (MoistureAnswer{"Dry Basis", "Dry Weight", 34.0, "Custom", 1000.0}));
}

TEST(MoistureContentCalculator, AnswerLeavesOutTheReferenceValueUnlessCustom) {
  ModalAnswers answers;
  answers.respond([](wxDialog& d) {
    auto& f = form(d);
    f.basisCH->SetSelection(1);
    f.coefficientCH->SetSelection(1);
    // Clears the 800.0 filled in from the stored dry weight, so the answer's coefficient is empty
    // and not zero or the old number.
    f.coefficientTC->ChangeValue("");
    f.referenceCH->SetSelection(1);
    // Puts a number into the reference field although "Minimum Weight" is chosen. The answer must
    // drop the 55, since a reference value belongs to "Custom" alone.
    f.referenceTC->ChangeValue("55");
    return wxID_OK;
  });
  MoistureContentCalculator f(nullptr, [] {
    MoistureSettings s;
    s.dryWeight = 800.0;
    return s;
  });
  EXPECT_EQ(f.value<MoistureAnswer>(),
            (MoistureAnswer{"Wet Basis", "Initial Moisture Content", std::nullopt, "Minimum Weight", std::nullopt}));
}

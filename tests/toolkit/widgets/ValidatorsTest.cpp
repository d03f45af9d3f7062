// Entry validators: the key rules fed with key sequences, then real fields typed
// into with the X server's test extension.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "support/gui/ScreenPixels.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/ValidatorRules.h"
#include "toolkit/widgets/Validators.h"

namespace v = vellkit::validation;

namespace {

constexpr int kBack = WXK_BACK;
constexpr int kDelete = WXK_DELETE;

/// A field typed into key by key at its end, as the rules let it change.
struct Typed {
  std::wstring text;
  // Changes only when an accepted key asks for a colour, so Keep at the end means that no accepted
  // key did.
  v::Tint tint = v::Tint::Keep;
  int bells = 0;
};

// A template, so that a rule can be passed as it is, like floatKey, or wrapped in a lambda that
// supplies its bounds.
template <typename Rule>
Typed typeKeys(Rule rule, const std::wstring& keys, std::wstring start = L"") {
  Typed f{std::move(start)};
  for (wchar_t k : keys) {
    const int key = k == L'\b' ? kBack : static_cast<int>(k);
    // The cursor stands at the end of the text, and equal selection ends mean that nothing is
    // selected.
    v::KeyInput in{f.text, static_cast<long>(f.text.size()), 0, 0, key};
    v::KeyVerdict verdict = rule(in);
    // A refused key leaves both the text and the last colour alone. "5x" therefore ends as "5",
    // still Valid, with one bell.
    if (!verdict.pass) {
      f.bells += verdict.bell;
      continue;
    }
    if (verdict.tint != v::Tint::Keep) f.tint = verdict.tint;
    // Keys that do not edit give no prediction and leave the text alone. A space is left out
    // because its prediction is only for judging: "12" plus a space is predicted as "12?", which
    // no field would show.
    if (auto p = v::predictText(in); p && key != ' ') f.text = *p;
  }
  return f;
}

}  // namespace

TEST(ValidatorRules, PredictsTheTextAKeyWouldLeave) {
  struct Case {
    std::wstring text;
    // Equal selection ends mean no selection, and then the point decides. Otherwise the selection
    // decides and the point does not matter: in "12345" with 1 to 3 selected and the point at 5,
    // typing 9 replaces "23" and gives "1945". The ends may come in either order.
    long point, from, to;
    int key;
    // No value means that the key is not one that edits the text. That differs from an edit
    // without effect, such as Backspace at the start, which predicts the same text again.
    std::optional<std::wstring> expected;
  };
  const Case cases[] = {
      {L"12", 2, 2, 2, '3', L"123"},
      {L"12", 0, 0, 0, '3', L"312"},
      {L"12345", 5, 1, 3, '9', L"1945"},   // typing over a selection replaces it
      {L"12", 2, 2, 2, ' ', L"12?"},       // a space never completes a number
      {L"12", 0, 0, 0, kBack, L"12"},      // Backspace at the start changes nothing
      {L"12", 1, 1, 1, kBack, L"2"},
      {L"12345", 5, 1, 3, kBack, L"145"},
      {L"12", 0, 0, 0, kDelete, L"2"},
      {L"12", 2, 2, 2, kDelete, L"12"},
      {L"12345", 0, 3, 1, kDelete, L"145"},  // a selection made leftwards
      {L"12", 2, 2, 2, WXK_LEFT, std::nullopt},
      {L"12", 2, 2, 2, WXK_TAB, std::nullopt},
      {L"12", 2, 2, 2, 0x263A, std::nullopt},
      {L"12", 2, 2, 2, 0xE9, L"12\u00e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v::predictText({c.text, c.point, c.from, c.to, c.key}), c.expected)
        << "text " << std::string(c.text.begin(), c.text.end()) << " key " << c.key;
  }
}

TEST(ValidatorRules, DecimalAndWholeNumberGrammar) {
  struct Case {
    std::wstring text;
    std::optional<double> decimal;
    // Stricter than the decimal reading: "5.0" and "1e3" are decimals but not whole numbers,
    // although their values are whole.
    std::optional<long long> whole;
  };
  // The entire text must be a number. Digits are needed after a point but not before it, blanks at
  // either end are not trimmed, and the words for infinity and not-a-number are refused. "1e999"
  // fits the grammar but overflows a double, so it has no value, and leading zeros do not switch
  // to octal.
  const Case cases[] = {
      {L"5", 5.0, 5},          {L"-5", -5.0, -5},       {L"+2", 2.0, 2},      {L"5.0", 5.0, {}},
      {L".5", 0.5, {}},        {L"1e3", 1000.0, {}},    {L"1E-2", 0.01, {}},  {L"5.", {}, {}},
      {L"-", {}, {}},          {L"1e", {}, {}},         {L"1e-", {}, {}},     {L".", {}, {}},
      {L" 5", {}, {}},         {L"5 ", {}, {}},         {L"inf", {}, {}},     {L"nan", {}, {}},
      {L"1,5", {}, {}},        {L"0x10", {}, {}},       {L"", {}, {}},        {L"1e999", {}, {}},
      {L"007", 7.0, 7},
  };
  for (const Case& c : cases) {
    const std::string shown(c.text.begin(), c.text.end());
    EXPECT_EQ(v::readDecimal(c.text), c.decimal) << shown;
    EXPECT_EQ(v::readWhole(c.text), c.whole) << shown;
  }
}

TEST(ValidatorRules, NumberFieldKeySequences) {
  struct Case {
    std::wstring keys;
    std::wstring text;
    // Passing a key and colouring the text are separate decisions. A text that can still grow into
    // a number is let through but coloured Invalid until it is one.
    v::Tint tint;
    int bells;
  };
  // "5.." shows both: 5 is Valid, the first point leaves "5." as Invalid, and the second is
  // refused with a bell, so text and colour stay as they were.
  const Case cases[] = {
      {L"12.5", L"12.5", v::Tint::Valid, 0},
      {L"-", L"-", v::Tint::Invalid, 0},       // a number still being typed
      {L"5.", L"5.", v::Tint::Invalid, 0},
      {L"5e", L"5e", v::Tint::Invalid, 0},
      {L"5e-3", L"5e-3", v::Tint::Valid, 0},
      {L"5x", L"5", v::Tint::Valid, 1},        // a letter after a digit is refused
      {L"5 ", L"5", v::Tint::Valid, 1},        // so is a space
      {L"5..", L"5.", v::Tint::Invalid, 1},
      {L"--", L"-", v::Tint::Invalid, 1},
  };
  for (const Case& c : cases) {
    Typed t = typeKeys(v::floatKey, c.keys);
    const std::string shown(c.keys.begin(), c.keys.end());
    EXPECT_EQ(t.text, c.text) << shown;
    EXPECT_EQ(t.tint, c.tint) << shown;
    EXPECT_EQ(t.bells, c.bells) << shown;
  }
}

TEST(ValidatorRules, RangeFieldColoursByTheBounds) {
  struct Case {
    // A missing end leaves that side open: {5.0, {}} has no upper limit, and {{}, {}} takes any
    // number.
    v::Bounds bounds;
    bool blank;
    std::wstring keys;
    std::wstring text;
    v::Tint tint;
  };
  const v::Bounds percent{0.0, 100.0};
  // Keys that lead out of the range are accepted and only coloured, so the user can correct the
  // text: "101" turns Invalid, and one Backspace makes it "10" and Valid again.
  const Case cases[] = {
      {percent, true, L"10", L"10", v::Tint::Valid},
      {percent, true, L"101", L"101", v::Tint::Invalid},
      {percent, true, L"101\b", L"10", v::Tint::Valid},
      {percent, true, L"101\b\b\b", L"", v::Tint::Valid},  // cleared: blank allowed
      {percent, false, L"101\b\b\b", L"", v::Tint::Invalid},
      {percent, true, L"-1", L"-1", v::Tint::Invalid},
      {percent, true, L"5.", L"5.", v::Tint::Valid},       // read as 5.0: in range
      {v::Bounds{5.0, {}}, false, L"4", L"4", v::Tint::Invalid},
      {v::Bounds{{}, {}}, false, L"-1e9", L"-1e9", v::Tint::Valid},
  };
  for (const Case& c : cases) {
    Typed t = typeKeys([&](const v::KeyInput& in) { return v::floatRangeKey(in, c.bounds, c.blank); }, c.keys);
    const std::string shown(c.keys.begin(), c.keys.end());
    EXPECT_EQ(t.text, c.text) << shown;
    EXPECT_EQ(t.tint, c.tint) << shown;
  }
  EXPECT_TRUE(v::floatRangeValid(L"", percent, true));
  EXPECT_TRUE(v::floatRangeValid(L"  ", percent, true));
  EXPECT_FALSE(v::floatRangeValid(L"", percent, false));
  // The check of the finished text ignores blanks around the number, and the bound itself is in
  // range.
  EXPECT_TRUE(v::floatRangeValid(L" 100 ", percent, false));
  EXPECT_FALSE(v::floatRangeValid(L"100.5", percent, false));
  // Stricter than the key rule, which colours the same text Valid while it is being typed.
  EXPECT_FALSE(v::floatRangeValid(L"5.", percent, false));
}

TEST(ValidatorRules, WholeNumberFieldsAcceptWhatCanStillReachTheBounds) {
  struct Case {
    // No value stands for a field without bounds. There the rule only filters keys and never sets
    // a colour, so the tint stays at Keep.
    std::optional<v::Bounds> bounds;
    std::wstring keys;
    std::wstring text;
    v::Tint tint;
    int bells;
  };
  const v::Bounds minutes{10.0, 59.0};
  // With bounds, a key is refused once no further digit could bring the number into range. For 10
  // to 59, "1" passes as Invalid, "15" is Valid and "150" is past 59, so its last key is refused.
  // Negative ranges mirror this: for -20 to -5, "-1" can still become -10 to -19, but "-3" lies
  // above -5 and "-30" already below -20, so the 3 is refused and "-" remains.
  const Case cases[] = {
      {std::nullopt, L"123", L"123", v::Tint::Keep, 0},
      {std::nullopt, L"1.", L"1", v::Tint::Keep, 1},
      {std::nullopt, L"1 ", L"1", v::Tint::Keep, 1},
      {minutes, L"1", L"1", v::Tint::Invalid, 0},   // can still become 10..19
      {minutes, L"15", L"15", v::Tint::Valid, 0},
      {minutes, L"6", L"", v::Tint::Keep, 1},       // 6, 60.. all past 59
      {minutes, L"150", L"15", v::Tint::Valid, 1},
      {minutes, L"15\b", L"1", v::Tint::Invalid, 0},
      {v::Bounds{{}, 50.0}, L"51", L"5", v::Tint::Valid, 1},
      {v::Bounds{-20.0, -5.0}, L"-1", L"-1", v::Tint::Invalid, 0},
      {v::Bounds{-20.0, -5.0}, L"-12", L"-12", v::Tint::Valid, 0},
      {v::Bounds{-20.0, -5.0}, L"-3", L"-", v::Tint::Invalid, 1},
  };
  for (const Case& c : cases) {
    // A null pointer tells intKey that there are no bounds. Otherwise it points into the case,
    // which outlives the call.
    const v::Bounds* b = c.bounds ? &*c.bounds : nullptr;
    Typed t = typeKeys([&](const v::KeyInput& in) { return v::intKey(in, b); }, c.keys);
    const std::string shown(c.keys.begin(), c.keys.end());
    EXPECT_EQ(t.text, c.text) << shown;
    EXPECT_EQ(t.tint, c.tint) << shown;
    EXPECT_EQ(t.bells, c.bells) << shown;
  }
  // Typing over a selection is judged on the text it leaves: "99" selected, then 7.
  const v::Bounds small{{}, 99.0};
  // The selection covers both digits, so the text left is "7". In the next line nothing is
  // selected, and the same key would make "997", which is past 99.
  EXPECT_TRUE(v::intKey({L"99", 2, 0, 2, '7'}, &small).pass);
  EXPECT_FALSE(v::intKey({L"99", 2, 2, 2, '7'}, &small).pass);
  // Only the "x" is selected, so the key leaves "12". The text before the key need not be a number
  // itself.
  EXPECT_TRUE(v::intKey({L"1x", 2, 1, 2, '2'}).pass);
}

TEST(ValidatorRules, TimeSpansInMinutes) {
  // Limits are in minutes, and -1 means no limit on that side. The upper limit is included: 24 hrs
  // is exactly 1440 and passes.
  const v::TimeDeltaRule day(v::TimeWords{}, -1, 1440);
  struct Case {
    std::wstring text;
    bool valid;
    // Worked out apart from validity. "25 hrs" is refused but still counts 25 * 60 = 1500, while
    // the unfinished "2.5 hou" is accepted as text on its way to a unit and gives -1.
    double minutes;
  };
  // Letter case matters for validity but not for the minutes: "90 Mins" is refused and still reads
  // as 90. Likewise "123 hrs" has too many digits to be valid, yet gives 123 * 60 = 7380.
  const Case cases[] = {
      {L"90 mins", true, 90},   {L"24 hrs", true, 1440},   {L"25 hrs", false, 1500},
      {L"90 minute", true, 90}, {L"1.5 hrs", true, 90},     {L"1.5 hour", true, 90},
      {L"2.5 hou", true, -1},    {L"1x5 hrs", false, 0},     // the point is a point, not any character
      {L"off", true, 0},        {L"off until later", true, -1},
      {L"0", true, 0},          {L"05 anything", true, -1}, {L"hrs", false, 0},
      {L"123 hrs", false, 7380}, {L"12345 mins", false, 12345}, {L"90 Mins", false, 90},
      {L"90 mins extra", false, 90}, {L"", false, 0},
  };
  for (const Case& c : cases) {
    const std::string shown(c.text.begin(), c.text.end());
    EXPECT_EQ(day.isValid(c.text), c.valid) << shown;
    EXPECT_DOUBLE_EQ(day.strToMinutes(c.text), c.minutes) << shown;
  }
  const v::TimeDeltaRule atLeastHour(v::TimeWords{}, 60, -1);
  EXPECT_FALSE(atLeastHour.isValid(L"59 mins"));
  EXPECT_TRUE(atLeastHour.isValid(L"60 mins"));
  // 99 * 60 = 5940 minutes, far past a day, passes because this rule has no upper limit.
  EXPECT_TRUE(atLeastHour.isValid(L"99 hrs"));
}

TEST(ValidatorRules, TimeSpanWordsAndSeparatorOfTheLanguage) {
  v::TimeWords de;
  // The full stop belongs to the word and has to match literally. That is why "2 StdX" is refused
  // below, while "2 Std" passes as the singular.
  de.hrs = L"Std.";
  de.hr = L"Std";
  de.mins = L"Min.";
  de.min = L"Min";
  // Replaces the point in the validity check: "1,5 Std." is accepted and "1.5 Std." is not.
  de.separator = L',';
  const v::TimeDeltaRule rule(de);
  struct Case {
    std::wstring text;
    bool valid;
  };
  for (const Case& c : {Case{L"1,5 Std.", true}, Case{L"1.5 Std.", false}, Case{L"2 StdX", false},
                        Case{L"2 Std.", true}, Case{L"2 Std", true}, Case{L"30 Min.", true}, Case{L"30 MinX", false}}) {
    EXPECT_EQ(rule.isValid(c.text), c.valid) << std::string(c.text.begin(), c.text.end());
  }
  // The number reads only with a point, so a comma decimal counts 0 minutes.
  EXPECT_DOUBLE_EQ(rule.strToMinutes(L"1,5 Std."), 0);
  // The unit is found in lower case too, with the words of this language: 2 * 60 = 120.
  EXPECT_DOUBLE_EQ(rule.strToMinutes(L"2 std."), 120);
}

namespace {

/// A frame with one text field (and optionally a unit choice) to type into.
struct FieldFrame {
  wxFrame* frame;
  wxTextCtrl* text;
  // Stays null unless the frame is made with a choice.
  wxChoice* choice = nullptr;

  explicit FieldFrame(bool withChoice = false) {
    frame = new wxFrame(nullptr, wxID_ANY, "validator", wxPoint(withChoice ? 400 : 60, 60), wxSize(320, 120));
    auto* panel = new wxPanel(frame);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    text = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxSize(160, -1));
    row->Add(text, 0, wxALL, 10);
    if (withChoice) {
      wxString units[] = {"Minutes", "Hours"};
      choice = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, units);
      choice->SetSelection(0);
      row->Add(choice, 0, wxALL, 10);
    }
    panel->SetSizer(row);
  }
  // Destroy is how wxWidgets disposes of a top-level window. It takes the field, the choice and
  // the field's validator along, so none of them is deleted here.
  ~FieldFrame() { frame->Destroy(); }
  // Called after the validator is set. The focus comes last because typed keys go to the focused
  // window, which must be on the screen first.
  void show() {
    testsupport::showAndSettle(frame);
    testsupport::focusOn(text);
  }
  bool red() const { return text->GetForegroundColour() == *wxRED; }
  // SetValidator stores a clone, so the check goes through the field's own validator and not the
  // object that was passed in.
  bool validate() { return text->GetValidator()->Validate(frame); }
};

}  // namespace

TEST(Validators, TypedNumbersAreColouredAndRefused) {
  // A setting shared by all validators in the process, so it is switched back at the end of the
  // test.
  wxValidator::SuppressBellOnError(true);
  {
    FieldFrame f;
    f.text->SetValidator(vellkit::FloatValValidator(0.0, 100.0, true));
    f.show();
    testsupport::typeText("10");
    EXPECT_EQ(f.text->GetValue(), "10");
    EXPECT_FALSE(f.red());
    testsupport::typeText("1");
    EXPECT_EQ(f.text->GetValue(), "101");
    EXPECT_TRUE(f.red());
    EXPECT_FALSE(f.validate());
    // The space and the letter are both refused, so the text stays as it was.
    testsupport::typeText(" x");
    EXPECT_EQ(f.text->GetValue(), "101");
    // Three Backspaces empty "101". The blank is then valid because the validator was made with
    // true as its last argument.
    for (int i = 0; i < 3; ++i) testsupport::pressKey(WXK_BACK);
    EXPECT_EQ(f.text->GetValue(), "");
    EXPECT_FALSE(f.red());
    EXPECT_TRUE(f.validate());
    testsupport::snapshot(f.frame, "validator-field");
  }
  {
    FieldFrame f;
    f.text->SetValidator(vellkit::FloatValidator());
    f.show();
    testsupport::typeText("5x");
    EXPECT_EQ(f.text->GetValue(), "5");
    // "5." is not yet a number, so it is red and fails validation. The digits that follow make it
    // "5.25", and both recover.
    testsupport::typeText(".");
    EXPECT_TRUE(f.red());
    EXPECT_FALSE(f.validate());
    testsupport::typeText("25");
    EXPECT_FALSE(f.red());
    EXPECT_TRUE(f.validate());
  }
  {
    FieldFrame f;
    f.text->SetValidator(vellkit::IntValValidator(10, 59));
    f.show();
    testsupport::typeText("6");  // no value 6.. fits
    EXPECT_EQ(f.text->GetValue(), "");
    testsupport::typeText("1");
    EXPECT_EQ(f.text->GetValue(), "1");
    EXPECT_TRUE(f.red());
    EXPECT_FALSE(f.validate());
    // After the "1", the 5 gives 15 and is taken; the 9 would give 159 and is refused.
    testsupport::typeText("59");
    EXPECT_EQ(f.text->GetValue(), "15");
    EXPECT_FALSE(f.red());
    EXPECT_TRUE(f.validate());
    // Select everything and type over it: judged on what it leaves.
    testsupport::pressKey('A', wxMOD_CONTROL);
    // Below the minimum of 10, but 40 to 49 can still follow, so the key passes and the field
    // turns red.
    testsupport::typeText("4");
    EXPECT_EQ(f.text->GetValue(), "4");
    EXPECT_TRUE(f.red());
  }
  wxValidator::SuppressBellOnError(false);
}

TEST(Validators, ChoiceChoosesTheBoundsAndTheBlankRule) {
  // Keyed by the texts of the choice's entries, so these names must match the units that
  // FieldFrame puts into it.
  const vellkit::ChoiceRefFloatValidator::RangeDict ranges{{"Minutes", {5.0, 59.0}}, {"Hours", {1.0, 23.0}}};
  // SetSelection sends no event when called from code, so the one a user's pick would send is
  // built and processed by hand.
  auto choose = [](wxChoice* choice, int n) {
    choice->SetSelection(n);
    wxCommandEvent ev(wxEVT_CHOICE, choice->GetId());
    ev.SetEventObject(choice);
    ev.SetInt(n);
    choice->ProcessWindowEvent(ev);
    testsupport::settleEvents();
  };
  {
    FieldFrame f(true);
    f.text->SetValidator(vellkit::ChoiceRefFloatValidator(ranges, f.choice));
    f.show();
    testsupport::typeText("30");
    EXPECT_FALSE(f.red());
    EXPECT_TRUE(f.validate());
    testsupport::snapshot(f.frame, "validator-choice");
    // The text is not touched: 30 lies within 5 to 59 for minutes but outside 1 to 23 for hours,
    // so the event alone must recolour the field.
    choose(f.choice, 1);
    EXPECT_TRUE(f.red());
    EXPECT_FALSE(f.validate());
    choose(f.choice, 0);
    EXPECT_FALSE(f.red());
  }
  {
    FieldFrame f(true);
    // The last argument says which entries allow a blank. Minutes is not listed, and a blank is
    // refused there.
    f.text->SetValidator(vellkit::ChoiceRefBlankFloatValidator(ranges, f.choice, {{"Hours", true}}));
    f.show();
    EXPECT_FALSE(f.validate());  // Minutes: a blank is not allowed
    choose(f.choice, 1);
    EXPECT_TRUE(f.validate());
    EXPECT_FALSE(f.red());
  }
}

TEST(Validators, TextFieldColouredByTheTimeSpanItWouldHold) {
  FieldFrame f;
  f.text->SetValidator(vellkit::TimeDeltaValidator(-1, 1440));
  f.show();
  testsupport::typeText("24 hrs");
  EXPECT_FALSE(f.red());
  EXPECT_TRUE(f.validate());
  // The field returns its own clone through the base class, so a cast is needed to reach
  // getAsMins. The ASSERT below stops the test before a null pointer could be used.
  auto* validator = dynamic_cast<vellkit::TimeDeltaValidator*>(f.text->GetValidator());
  ASSERT_NE(validator, nullptr);
  EXPECT_DOUBLE_EQ(validator->getAsMins(), 1440);
  // Home and Right put the cursor behind the "2", and Delete removes the "4". The next digit goes
  // into the middle of the text, so the rule must judge the whole result and not just what is
  // appended.
  testsupport::pressKey(WXK_HOME);
  testsupport::pressKey(WXK_RIGHT);
  testsupport::pressKey(WXK_DELETE);
  testsupport::typeText("5");  // "25 hrs": 1500 minutes
  EXPECT_EQ(f.text->GetValue(), "25 hrs");
  EXPECT_TRUE(f.red());
  EXPECT_FALSE(f.validate());
}

namespace {

/// The darkest pixel of what the screen shows of `w` (sum of red, green and blue).
int darkestPixel(wxWindow* w) {
  const wxImage img = testsupport::shownImage(w);
  // Starts at pure white, the highest sum possible, so any darker pixel replaces it. On a plain
  // field the darkest pixels come from the text: near 0 for black, clearly higher for grey.
  int darkest = 3 * 255;
  for (int y = 0; y < img.GetHeight(); ++y)
    for (int x = 0; x < img.GetWidth(); ++x)
      darkest = std::min(darkest, img.GetRed(x, y) + img.GetGreen(x, y) + img.GetBlue(x, y));
  return darkest;
}

}  // namespace

// A number field that was typed into and is then disabled greys its text like
// every other disabled field, instead of keeping it black.
TEST(Validators, ADisabledNumberFieldLooksDisabled) {
  wxValidator::SuppressBellOnError(true);
  FieldFrame f;
  // The reference: it shows the same text, has no validator and is never typed into, so it takes
  // on the theme's plain disabled look.
  auto* plain = new wxTextCtrl(f.text->GetParent(), wxID_ANY, "10", wxDefaultPosition, wxSize(160, -1));
  f.text->GetContainingSizer()->Add(plain, 0, wxALL, 10);
  // The second field joined the sizer after it was set up, so the panel is laid out again to give
  // it a place of its own.
  f.text->GetParent()->Layout();
  f.text->SetValidator(vellkit::FloatValValidator(0.0, 100.0, true));
  f.show();
  // The field goes red and back, so its colour has been set and taken back by the validator before
  // it is disabled.
  testsupport::typeText("101");
  EXPECT_TRUE(f.red());
  testsupport::pressKey(WXK_BACK);
  EXPECT_EQ(f.text->GetValue(), "10");
  EXPECT_FALSE(f.red());
  f.text->Disable();
  plain->Disable();
  // The theme fades a field to its disabled look over a few frames, each field
  // at its own pace: wait for the faded look; a field that keeps black text never
  // gets there and fails below.
  testsupport::pumpUntil([&] {
    // Closeness alone is not enough: right after disabling, both texts may still be black and
    // differ by almost nothing. The reference must first have risen above 60.
    const int typed = darkestPixel(f.text), untouched = darkestPixel(plain);
    return untouched > 60 && std::abs(typed - untouched) <= 30;
  });
  testsupport::snapshot(f.frame, "validator-disabled");
  // Measured again because the result of the wait is not used: if it ran out, these values make
  // the checks below fail and show by how much.
  const int typed = darkestPixel(f.text), untouched = darkestPixel(plain);
  EXPECT_GT(untouched, 60) << "a disabled field's text is grey";
  EXPECT_NEAR(typed, untouched, 30) << "typed " << typed << ", untouched " << untouched;
  wxValidator::SuppressBellOnError(false);
}

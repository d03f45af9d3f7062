/*
 * Connects wxWidgets text fields to the validation rules, in a text family that colours but lets
 * keys through and a number family that can also refuse them. A character event reaches the
 * virtual OnChar, which reads the field, asks a rule about the predicted text, then paints and
 * either skips the event on to the field or drops it. The dialog's final check goes through
 * Validate, which looks at the text actually present. wxWidgets attaches a clone of the validator
 * it is given, so each copy has to set up its own event binding.
 */
#include "toolkit/widgets/Validators.h"

#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "toolkit/widgets/WxText.h"

namespace vellkit {

using validation::KeyInput;
using validation::KeyVerdict;
using validation::Tint;

namespace {

// A missing field leaves the text empty and the positions at zero, so the rules still get usable
// input.
KeyInput readField(const wxTextCtrl* text, const wxKeyEvent& event) {
  KeyInput in;
  if (text) {
    in.text = text->GetValue().ToStdWstring();
    in.insertion = text->GetInsertionPoint();
    text->GetSelection(&in.selFrom, &in.selTo);
  }
  int key = static_cast<int>(event.GetUnicodeKey());
  // Arrows and function keys have no character; their wx key codes lie above 255, which the rules
  // recognise as keys that type nothing.
  if (key == WXK_NONE) key = event.GetKeyCode();
  in.key = key;
  return in;
}

void setColour(wxTextCtrl* text, const wxColour& colour) {
  if (!text) return;
  // The colour applies to the whole text, and the refresh redraws the characters already shown.
  text->SetForegroundColour(colour);
  text->Refresh();
}

std::wstring fieldText(const wxTextCtrl* text) { return text ? text->GetValue().ToStdWstring() : std::wstring(); }

}  // namespace

// ---- text family ----

SimpleValidator::SimpleValidator() { bindChar(); }
// Event bindings do not travel with a copy, so it binds itself; the default-constructed base also
// leaves it without a window until it is attached.
SimpleValidator::SimpleValidator(const SimpleValidator&) : wxValidator() { bindChar(); }

void SimpleValidator::bindChar() {
  // The handler captures this object and calls a virtual method, so a derived OnChar runs although
  // the binding is made in the base constructor.
  Bind(wxEVT_CHAR, [this](wxKeyEvent& e) { OnChar(e); });
}

// Null when no window is attached or it is not a text control; the helpers above accept that.
wxTextCtrl* SimpleValidator::field() const { return dynamic_cast<wxTextCtrl*>(GetWindow()); }

KeyInput SimpleValidator::keyInput(const wxKeyEvent& event) const { return readField(field(), event); }

bool SimpleValidator::Validate(wxWindow*) {
  // Matching a regular expression can throw, for example when it grows too complex; such a text
  // counts as invalid and the exception does not escape into the dialog.
  try {
    return isValid(fieldText(field()));
  } catch (...) {
    return false;
  }
}

bool SimpleValidator::isValid(const std::wstring&) const { return true; }

void SimpleValidator::OnChar(wxKeyEvent&) {}  // a base that lets nothing through

ColoredTextValidator::ColoredTextValidator(wxColour invalidColor, wxColour validColor)
    : invalidColor_(invalidColor), validColor_(validColor) {}

void ColoredTextValidator::OnChar(wxKeyEvent& event) {
  bool ok = false;
  try {
    auto predicted = validation::predictText(keyInput(event));
    ok = predicted && isValid(*predicted);
  } catch (...) {
    ok = false;
  }
  setColour(field(), ok ? validColor_ : invalidColor_);
  // Skipping hands the key on to the field whatever the colour; without it nothing could be typed.
  event.Skip();
}

MultiRegexValidator::MultiRegexValidator(std::vector<std::wstring> regex_list, bool ignoreCase)
    : regexList_(std::move(regex_list)), ignoreCase_(ignoreCase) {
  // Reads the member because the parameter has been moved from. A malformed expression throws
  // std::regex_error here, at construction, not while typing.
  for (const std::wstring& r : regexList_) patterns_.push_back(validation::makeStartPattern(r, ignoreCase_));
}

// An empty pattern list accepts no text at all.
bool MultiRegexValidator::isValid(const std::wstring& text) const {
  for (const auto& p : patterns_)
    if (validation::matchesFromStart(p, text)) return true;
  return false;
}

TimeDeltaValidator::TimeDeltaValidator(double minTime, double maxTime)
    : minTime_(minTime), maxTime_(maxTime), rule_(validation::TimeWords::translated(), minTime, maxTime) {}

bool TimeDeltaValidator::isValid(const std::wstring& text) const { return rule_.isValid(text); }

// Converts without checking validity first: an empty field gives 0 and an unknown unit word -1, so
// callers need isValid or Validate to tell these from real spans.
double TimeDeltaValidator::getAsMins() const { return rule_.strToMinutes(fieldText(field())); }

// ---- number family ----

FloatValidator::FloatValidator() { bindChar(); }
// Carries the colour flag over, but binds anew because the handler must point at this object.
FloatValidator::FloatValidator(const FloatValidator& o) : wxValidator(), isRed(o.isRed) { bindChar(); }

void FloatValidator::bindChar() {
  Bind(wxEVT_CHAR, [this](wxKeyEvent& e) { OnChar(e); });
}

wxTextCtrl* FloatValidator::field() const { return dynamic_cast<wxTextCtrl*>(GetWindow()); }

KeyInput FloatValidator::keyInput(const wxKeyEvent& event) const { return readField(field(), event); }

void FloatValidator::paint(bool red) {
  isRed = red;
  // An acceptable number takes the theme's text colour back (black, or grey
  // while the field is disabled) rather than a fixed black.
  setColour(field(), red ? *wxRED : wxNullColour);
}

// Both outcomes hinge on Skip: a refused key returns without it and is dropped, while an accepted
// one is coloured if the verdict asks for it and then passed on.
void FloatValidator::apply(const KeyVerdict& verdict, wxKeyEvent& event) {
  if (!verdict.pass) {
    if (verdict.bell && !wxValidator::IsSilent()) wxBell();
    return;  // the key never reaches the field
  }
  if (verdict.tint != Tint::Keep) paint(verdict.tint == Tint::Invalid);
  event.Skip();
}

void FloatValidator::OnChar(wxKeyEvent& event) { apply(validation::floatKey(keyInput(event)), event); }

// Trims blanks and tabs first, since readDecimal accepts none. A field with nothing else in it is
// invalid, and leaving early also keeps substr from getting an impossible start.
bool FloatValidator::Validate(wxWindow*) {
  std::wstring text = fieldText(field());
  const auto b = text.find_first_not_of(L" \t");
  const auto e = text.find_last_not_of(L" \t");
  if (b == std::wstring::npos) return false;
  return validation::readDecimal(text.substr(b, e - b + 1)).has_value();
}

// Passes no bounds, so keys are accepted or refused without changing the colour.
void IntValidator::OnChar(wxKeyEvent& event) { apply(validation::intKey(keyInput(event)), event); }

// With (0, 50) only the upper bound remains, so -3 is in range.
IntValValidator::IntValValidator(std::optional<long long> minVal, std::optional<long long> maxVal) {
  // Nothing and 0 both mean "no bound" here.
  if (minVal && *minVal != 0) bounds_.minVal = static_cast<double>(*minVal);
  if (maxVal && *maxVal != 0) bounds_.maxVal = static_cast<double>(*maxVal);
}

void IntValValidator::OnChar(wxKeyEvent& event) { apply(validation::intKey(keyInput(event), &bounds_), event); }

// Nothing is trimmed here: an empty text or one with surrounding blanks does not read as a whole
// number and fails.
bool IntValValidator::Validate(wxWindow*) {
  auto v = validation::readWhole(fieldText(field()));
  return v && bounds_.contains(static_cast<double>(*v));
}

FloatValValidator::FloatValValidator(std::optional<double> minVal, std::optional<double> maxVal, bool allowBlank)
    : bounds_{minVal, maxVal}, allowBlank_(allowBlank) {}

bool FloatValValidator::InRange(const std::optional<double>& value) const {
  return validation::inRange(value, bounds(), blankAllowed());
}

// Bounds and blank permission are fetched through virtual methods at every key, so a derived class
// can change them while the field is in use.
void FloatValValidator::OnChar(wxKeyEvent& event) {
  apply(validation::floatRangeKey(keyInput(event), bounds(), blankAllowed()), event);
}

bool FloatValValidator::Validate(wxWindow*) {
  return validation::floatRangeValid(fieldText(field()), bounds(), blankAllowed());
}

void FloatValValidator::UpdateColor(const std::optional<double>& value) { paint(!InRange(value)); }

void FloatValValidator::UpdateColor() {
  std::wstring text = fieldText(field());
  if (text.find_first_not_of(L" \t") == std::wstring::npos) return UpdateColor(std::nullopt);
  auto v = validation::readDecimal(text);
  // Must return here: passed on, the missing value would be taken for a blank text and might be
  // shown as valid.
  if (!v) return paint(true);
  UpdateColor(v);
}

// The base gets no bounds because bounds() is overridden and looks them up from the current
// choice.
ChoiceRefFloatValidator::ChoiceRefFloatValidator(RangeDict rangeDict, wxChoice* choiceRef, bool allowBlank)
    : FloatValValidator(std::nullopt, std::nullopt, allowBlank), rangeDict_(std::move(rangeDict)),
      choiceRef_(choiceRef) {}

// bound_ keeps its default of false, so the copy makes its own subscription once it gets a window.
ChoiceRefFloatValidator::ChoiceRefFloatValidator(const ChoiceRefFloatValidator& o)
    : FloatValValidator(o), rangeDict_(o.rangeDict_), choiceRef_(o.choiceRef_.get()) {}

ChoiceRefFloatValidator::~ChoiceRefFloatValidator() {
  // The weak reference turns null if the choice is destroyed first. Unbind must name the same
  // method and object as the Bind in SetWindow to find that binding.
  if (bound_ && choiceRef_) choiceRef_->Unbind(wxEVT_CHOICE, &ChoiceRefFloatValidator::onChoice, this);
}

void ChoiceRefFloatValidator::SetWindow(wxWindow* window) {
  FloatValValidator::SetWindow(window);
  // Only the copy attached to a field follows the choice.
  if (window && !bound_ && choiceRef_) {
    choiceRef_->Bind(wxEVT_CHOICE, &ChoiceRefFloatValidator::onChoice, this);
    bound_ = true;
  }
}

void ChoiceRefFloatValidator::onChoice(wxCommandEvent&) { UpdateColor(); }  // not passed on

std::string ChoiceRefFloatValidator::choiceText() const {
  return choiceRef_ ? fromWx(choiceRef_->GetStringSelection()) : std::string();
}

// A named choice sets both limits; for an unnamed one, exactly 1 is the sole value in range.
validation::Bounds ChoiceRefFloatValidator::boundsFor(const std::string& text) const {
  auto it = rangeDict_.find(text);
  if (it == rangeDict_.end()) return {1.0, 1.0};
  return {it->second.first, it->second.second};
}

// The qualified call is essential: plain blankAllowed() would reach this class's override, which
// calls back here without end.
bool ChoiceRefFloatValidator::blankAllowedFor(const std::string&) const { return FloatValValidator::blankAllowed(); }

// Reads the choice at the moment of the call, so UpdateColor judges the field by the newly
// selected range.
bool ChoiceRefFloatValidator::InRange(const std::optional<double>& value) const {
  return InRange(value, choiceText());
}

bool ChoiceRefFloatValidator::InRange(const std::optional<double>& value, const std::string& text) const {
  return validation::inRange(value, boundsFor(text), blankAllowedFor(text));
}

// The false given to the base has no effect on the outcome, since blankAllowedFor is replaced
// below.
ChoiceRefBlankFloatValidator::ChoiceRefBlankFloatValidator(RangeDict rangeDict, wxChoice* choiceRef,
                                                           BlankDict blankDict)
    : ChoiceRefFloatValidator(std::move(rangeDict), choiceRef, false), blankDict_(std::move(blankDict)) {}

bool ChoiceRefBlankFloatValidator::blankAllowedFor(const std::string& text) const {
  // Uses find because the map is const here and operator[] would add an entry for an unknown
  // choice.
  auto it = blankDict_.find(text);
  return it != blankDict_.end() && it->second;
}

}  // namespace vellkit

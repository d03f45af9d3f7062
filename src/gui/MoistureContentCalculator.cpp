/*
 * Builds the form, fills it from the settings callback and reads it back as a MoistureAnswer.
 * OnInit creates the fields, fill() sets them from the stored settings, and onReference() opens
 * the weight field for a custom reference alone. The choices show translated texts but are tied by
 * position to the untranslated names in the tables below, so the answer is the same in every
 * language.
 */
#include "gui/MoistureContentCalculator.h"

#include <algorithm>
#include <limits>

#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "toolkit/widgets/Validators.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"

namespace orvath {

using vellkit::fromWx;
using vellkit::toWx;

namespace {

// fill() selects position 1 for a wet basis, so the order matters.
const char* const kBases[] = {"Dry Basis", "Wet Basis"};
// fill() relies on this order as well: 0 for the dry weight, 1 for the initial moisture content.
const char* const kCoefficients[] = {"Dry Weight", "Initial Moisture Content"};
// "Custom" has to stay last, because onReference() recognises it by position; OnInit and GetValue
// compare its name.
const char* const kReferences[] = {"Initial Weight", "Minimum Weight", "Beginning Stage Weight", "Custom"};
constexpr unsigned kMaxChars = 6;
// "inf" reads as a number; the largest finite value keeps it out.
constexpr double kMaxValue = std::numeric_limits<double>::max();

// Translates the names and selects the first, so the form starts with a valid choice even without
// stored settings.
wxChoice* makeChoice(wxWindow* parent, int width, const char* const* items, std::size_t count) {
  wxArrayString texts;
  for (std::size_t i = 0; i < count; ++i) texts.Add(toWx(_(items[i])));
  auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, texts);
  choice->SetSelection(0);
  // At least the asked width, and never so narrow that a choice is cut off.
  choice->SetMinSize(wxSize(std::max(width, choice->GetBestSize().x), -1));
  return choice;
}

/// Shows a stored number in full, even when it is longer than a typed value may be.
void showNumber(wxTextCtrl* field, const std::optional<double>& value) {
  const std::string text = value ? vellkit::numtext::formatReal(*value) : std::string();
  // The limit is raised before the text goes in: a text of nine characters such as 1234.5678 sets
  // it to 9, while a shorter or empty one leaves it at 6.
  field->SetMaxLength(std::max<unsigned long>(kMaxChars, text.size()));
  // ChangeValue, unlike SetValue, sends no text event.
  field->ChangeValue(toWx(text));
}

std::optional<double> fieldNumber(wxTextCtrl* field) { return vellkit::numtext::parseReal(fromWx(field->GetValue())); }

}  // namespace

MoistureContentCalculator::MoistureContentCalculator(wxWindow* parent, SettingsCallback getSettingsCallback)
    : vellkit::ButtonDialog(parent), getSettings_(std::move(getSettingsCallback)) {
  title = _("Configure");
  // Started from this constructor's body because the OnInit and GetValue overrides can be reached
  // only once the base class is constructed, and fill() needs getSettings_.
  run();
}

void MoistureContentCalculator::OnInit() {
  // The fields sit in static boxes; OK checks them there too.
  SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* mcBox = new wxStaticBoxSizer(wxVERTICAL, this, toWx(_("Moisture Content")));
  basisCH = makeChoice(mcBox->GetStaticBox(), 100, kBases, std::size(kBases));
  mcBox->Add(basisCH, 0, wxALL, 5);
  auto* coefficientRow = new wxBoxSizer(wxHORIZONTAL);
  coefficientCH = makeChoice(mcBox->GetStaticBox(), 170, kCoefficients, std::size(kCoefficients));
  coefficientTC = new wxTextCtrl(mcBox->GetStaticBox(), wxID_ANY, {}, wxDefaultPosition, wxSize(100, -1), 0,
                                 vellkit::FloatValValidator(0.0, kMaxValue, true));
  coefficientTC->SetMaxLength(kMaxChars);
  coefficientRow->Add(coefficientCH, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  coefficientRow->Add(coefficientTC, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  mcBox->Add(coefficientRow, 0, wxGROW);
  top->Add(mcBox, 0, wxGROW | wxALL, 5);

  auto* refBox = new wxStaticBoxSizer(wxHORIZONTAL, this, toWx(_("% Weight Change Reference")));
  referenceCH = makeChoice(refBox->GetStaticBox(), 170, kReferences, std::size(kReferences));
  vellkit::ChoiceRefFloatValidator::RangeDict ranges;
  vellkit::ChoiceRefBlankFloatValidator::BlankDict blanks;
  // Both tables are keyed by the translated text, the same that makeChoice puts into referenceCH.
  // Only "Custom" requires a number; the test for it uses the untranslated name.
  for (const char* reference : kReferences) {
    const std::string text = _(reference);
    ranges[text] = {0.0, kMaxValue};
    blanks[text] = std::string(reference) != "Custom";
  }
  // The validator takes referenceCH, so the choice must be created first.
  referenceTC = new wxTextCtrl(refBox->GetStaticBox(), wxID_ANY, {}, wxDefaultPosition, wxSize(100, -1), 0,
                               vellkit::ChoiceRefBlankFloatValidator(ranges, referenceCH, blanks));
  referenceTC->SetMaxLength(kMaxChars);
  refBox->Add(referenceCH, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  refBox->Add(referenceTC, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  top->Add(refBox, 0, wxGROW | wxALL, 5);

  addStandardButtons(top);
  SetSizerAndFit(top);

  referenceCH->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
    onReference();
    event.Skip();  // the reference field's validator recolours on the same event
  });
  fill();
  // SetSelection in fill() sends no choice event, so the field's enabled state is brought in line
  // by hand.
  onReference();
}

void MoistureContentCalculator::fill() {
  // Without a callback the first choices and the empty fields stay.
  if (!getSettings_) return;
  const MoistureSettings s = getSettings_();
  if (s.wetBasis) basisCH->SetSelection(*s.wetBasis ? 1 : 0);
  // The stored name is untranslated and is translated to be found; an unknown one leaves the first
  // reference selected.
  const int ref = referenceCH->FindString(toWx(_(s.refWeightType)));
  if (ref != wxNOT_FOUND) referenceCH->SetSelection(ref);
  showNumber(referenceTC, s.refWeightVal);
  // A positive initial moisture content wins over a dry weight, and zero counts as not set: 12 and
  // 2.5 show 12 as the moisture content, 0 and 2.5 show 2.5 as the dry weight.
  if (s.initMcPercent && *s.initMcPercent > 0) {
    coefficientCH->SetSelection(1);
    showNumber(coefficientTC, s.initMcPercent);
  } else if (s.dryWeight && *s.dryWeight > 0) {
    coefficientCH->SetSelection(0);
    showNumber(coefficientTC, s.dryWeight);
  } else {
    coefficientCH->SetSelection(0);
    showNumber(coefficientTC, std::nullopt);
  }
}

void MoistureContentCalculator::onReference() {
  // With four references this is true for position 3.
  referenceTC->Enable(referenceCH->GetSelection() == static_cast<int>(std::size(kReferences)) - 1);
}

std::any MoistureContentCalculator::GetValue() {
  MoistureAnswer a;
  // GetSelection gives -1 when nothing is selected; max turns that into the first entry.
  a.basis = kBases[std::max(0, basisCH->GetSelection())];
  a.coefficientKind = kCoefficients[std::max(0, coefficientCH->GetSelection())];
  a.coefficient = fieldNumber(coefficientTC);
  a.refWeightType = kReferences[std::max(0, referenceCH->GetSelection())];
  // A number left in the disabled field is not passed on for the other references.
  if (a.refWeightType == "Custom") a.refWeightVal = fieldNumber(referenceTC);
  return a;
}

}  // namespace orvath

/*
 * Lays out a row of radio buttons, one for each label, and selects or reports them by index or by
 * text. The vector choices keeps the buttons in label order, so a position in it is the selection
 * number. The checked state lives in the buttons themselves and is read from there. An index that
 * fits no button throws, whereas an unknown text is ignored.
 */
#include "toolkit/widgets/SimpleRadioBtn.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>

#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"

namespace vellkit {

namespace {
constexpr int kSpacer = 6;

VellError notAnIndex(const std::string& got) {
  return VellError(fmt::sprintf(_("Expected Argument 2 of Type int , Got instead :%s"), got));
}
}  // namespace

SimpleRadioBox::SimpleRadioBox(wxWindow* parent, wxWindowID id, const std::string& label, const wxPoint& pos,
                               const wxSize& size, const std::vector<std::string>& choiceLabels)
    : wxPanel(parent, id, pos, size), Strings(choiceLabels), label_(label) {
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  for (std::size_t i = 0; i < choiceLabels.size(); ++i) {
    // wxRB_GROUP on the first button starts a group that the later ones join, so checking one
    // clears the others.
    auto* button = new wxRadioButton(this, wxID_ANY, toWx(choiceLabels[i]), wxDefaultPosition, wxDefaultSize,
                                     i == 0 ? wxRB_GROUP : 0);
    choices.push_back(button);
    sizer->Add(button, 0, wxALIGN_CENTER_VERTICAL);
    sizer->AddSpacer(kSpacer);
  }
  if (!choices.empty()) choices.front()->SetValue(true);
  SetSizerAndFit(sizer);
}

void SimpleRadioBox::SetSelection(std::string_view num) {
  auto n = numtext::parseInt(num);
  if (!n) throw notAnIndex(fmt::format("text \"{}\"", num));
  // With three buttons "2" picks the last one, while "3" and "-1" throw.
  if (*n < 0 || *n >= static_cast<std::int64_t>(choices.size()))
    throw notAnIndex(fmt::format("{} (no such button: there are {})", *n, choices.size()));
  choices[static_cast<std::size_t>(*n)]->SetValue(true);
}

// Goes through the text overload so that both share one range check.
void SimpleRadioBox::SetSelection(int num) { SetSelection(numtext::formatInt(num)); }

int SimpleRadioBox::GetSelection() const {
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i]->GetValue()) return static_cast<int>(i);
  // A box made without labels has no buttons and ends here.
  return -1;
}

std::string SimpleRadioBox::GetStringSelection() const {
  int i = GetSelection();
  return i < 0 ? std::string() : fromWx(choices[static_cast<std::size_t>(i)]->GetLabel());
}

void SimpleRadioBox::SetStringSelection(std::string_view text) {
  // The first of several equal labels wins; without a match the selection stays as it was.
  for (wxRadioButton* button : choices)
    if (fromWx(button->GetLabel()) == text) {
      button->SetValue(true);
      return;
    }
}

}  // namespace vellkit

/*
 * Asks the user for one text in a small form. PromptString builds the form on the stack, runs it
 * and hands back its stored value. The form's constructor only keeps the settings; OnInit turns
 * them into controls, so the text field is null until then and GetValue must come after it.
 */
#include "toolkit/widgets/PromptString.h"

#include <utility>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "toolkit/widgets/WxText.h"

namespace vellkit {

PromptStringGUI::PromptStringGUI(std::string formTitle, std::string prompt, std::string defaultText,
                                 int maxlength, wxWindow* master, const wxSize& tcsize, bool multiline)
    : ButtonDialog(master),
      prompt_(std::move(prompt)),
      default_(std::move(defaultText)),
      maxlength_(maxlength),
      tcsize_(tcsize),
      multiline_(multiline) {
  title = std::move(formTitle);
}

void PromptStringGUI::OnInit() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  if (!prompt_.empty())
    line->Add(new wxStaticText(this, wxID_ANY, toWx(prompt_)), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  text_ = new wxTextCtrl(this, wxID_ANY, toWx(default_), wxDefaultPosition, tcsize_,
                         multiline_ ? wxTE_MULTILINE : 0);
  // Zero and negative limits leave the field unlimited; the test also keeps a negative number from
  // turning into a huge unsigned one.
  if (maxlength_ > 0) text_->SetMaxLength(static_cast<unsigned long>(maxlength_));
  // Without a size of its own, a one-line field is wide enough to show its
  // starting text whole (with room for the cursor and a little more).
  if (!multiline_ && tcsize_.x < 0) {
    // For the default "abc" the width of "abcMM" is measured and the field's own borders are
    // added. The minimum is only ever raised, so a short text keeps the best size.
    const int wanted = text_->GetSizeFromTextSize(text_->GetTextExtent(toWx(default_ + "MM"))).x;
    if (wanted > text_->GetBestSize().x) text_->SetMinSize(wxSize(wanted, -1));
  }
  line->Add(text_, 1, wxGROW | wxALL, 5);
  top->Add(line, 1, wxGROW | wxALL, 5);
  addStandardButtons(top);
  SetSizerAndFit(top);
}

std::any PromptStringGUI::GetValue() { return fromWx(text_->GetValue()); }

std::optional<std::string> PromptString(const std::string& title, const std::string& prompt,
                                        const std::string& defaultText, int maxlength, wxWindow* master,
                                        const wxSize& tcsize, bool multiline) {
  PromptStringGUI form(title, prompt, defaultText, maxlength, master, tcsize, multiline);
  form.run();
  return form.value<std::string>();
}

}  // namespace vellkit

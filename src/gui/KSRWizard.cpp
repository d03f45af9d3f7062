/*
 * Provides the wizard that composes a test from stages and starts it on the analyser, and a
 * read-only dialog that shows stages in the same editor panel. The panel copies its widgets into a
 * StageEditor model, lets the model decide what is enabled or visible, and writes the model back.
 * The set-up page fills that model from the device on its first visit; the last page sends test,
 * stages and start in that order, then waits for a progress record to close the wizard. Status
 * updates let events run during device work, so the pages' loaded flags hold back navigation
 * meanwhile.
 */
#include "gui/KSRWizard.h"

#include <algorithm>
#include <cctype>

#include <fmt/printf.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "toolkit/comm/SerialCommKSR.h"
#include "toolkit/widgets/AddSubListBox.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/SimpleRadioBtn.h"
#include "toolkit/widgets/Validators.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"

namespace orvath {

using vellkit::fromWx;
using vellkit::toWx;

namespace {

// Widths in pixels. Labels and choices use them as a minimum and grow with a longer translation,
// while text fields get them as their set width.
constexpr int kLabelWidth = 100;
constexpr int kWideField = 150;
constexpr int kNarrowField = 75;

// The message goes out on the bus, not to one control: the set-up page and the last page both
// subscribe, so both status lines follow it. Percent 0 with the ready text is the idle state.
void publishWiz(double percent, const std::string& text) {
  vellkit::bus().publish(vellkit::kPublishWizStatusTopic, vellkit::StatusMessage{percent, text});
}

/// Runs a handler's work; an error is logged and shown, and the status returns to "Ready".
template <typename F>
void guarded(wxWindow* parent, const std::string& title, F&& work) {
  // Ends exceptions here, before they would travel out through a wx event handler. Only types
  // derived from std::exception are caught. The status is reset last, after the user has closed
  // the message.
  try {
    work();
  } catch (const std::exception& e) {
    vellkit::printErr(title + ": " + e.what());
    vellkit::showerror(title, e.what(), parent);
    publishWiz(0, vellkit::readyText());
  }
}

// ChangeValue, unlike SetValue, sends no text event, so filling a field from the model does not
// come back as if the user had typed.
void setText(wxTextCtrl* tc, const std::string& text) {
  // Only a real change: rewriting the same text would move the insertion point
  // under the user's typing.
  if (fromWx(tc->GetValue()) != text) tc->ChangeValue(toWx(text));
}

// The cast to unsigned char is required because toupper is undefined for negative char values.
// Only the first byte changes, "start" becoming "Start", which suits the plain ASCII row names it
// is used for.
std::string capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

// --- status line and pages

void WizardStatusLine::build(wxWindow* parent, wxSizer* sizer) {
  gauge = new wxGauge(parent, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 16));
  text = new wxStaticText(parent, wxID_ANY, wxString());
  sizer->Add(gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
  sizer->Add(text, 0, wxEXPAND | wxALL, 5);
}

// Ignores messages of another type and calls that come before build has made the gauge.
void WizardStatusLine::show(const std::any& message) {
  const auto* m = std::any_cast<vellkit::StatusMessage>(&message);
  if (!m || !gauge) return;
  // The percentage is cut to a whole number and held within the gauge's range of 0 to 100: 15.7
  // shows as 15, 130 as 100.
  gauge->SetValue(std::clamp(static_cast<int>(m->percent), 0, 100));
  // The ready text is shown as an empty line, so an idle wizard page carries no message.
  text->SetLabel(toWx(m->text == vellkit::readyText() ? std::string() : m->text));
  gauge->Update();
  text->Update();
  // Lets pending events run, so that the window repaints during long device work. It also means
  // that clicks can be handled in the middle of that work, so code that publishes status must
  // expect other handlers to run before it continues.
  vellkit::guiYield();
}

// Sets up the heading and a line, then leaves the vertical sizer in place; derived pages append
// their own content to it below these two.
WizardPage::WizardPage(wxWizard* parent, const std::string& title) : wxWizardPageSimple(parent) {
  sizer = new wxBoxSizer(wxVERTICAL);
  auto* heading = new wxStaticText(this, wxID_ANY, toWx(title));
  wxFont font = heading->GetFont();
  font.SetPointSize(18);
  font.SetWeight(wxFONTWEIGHT_BOLD);
  heading->SetFont(font);
  sizer->Add(heading, 0, wxALIGN_CENTER | wxALL, 5);
  sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 5);
  SetSizer(sizer);
}

// By default a page may be left in either direction; pages with something to check override this.
bool WizardPage::leavePage(bool) { return true; }

WarningsPage::WarningsPage(wxWizard* parent) : WizardPage(parent, _("Warning")) {
  sizer->Add(new wxStaticText(this, wxID_ANY,
                              toWx(_("Make sure to download data from instrument before running\n"
                                     "test since the new test will overwrite KSR's data.",
                                     false, true)),
                              wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL),
             0, wxALIGN_CENTER | wxALL, 10);
}

PreTestChecksPage::PreTestChecksPage(wxWizard* parent) : WizardPage(parent, _("System Check")) {
  sizer->Add(new wxStaticText(this, wxID_ANY,
                              toWx(_("Ensure the water chamber is full.  Also check the blue desiccant level."))),
             0, wxALIGN_CENTER | wxALL, 5);
  wxBitmap picture = vellkit::assetBitmap("WizardInstructions.png");
  // When the picture cannot be loaded, the page simply appears without it.
  if (picture.IsOk()) sizer->Add(new wxStaticBitmap(this, wxID_ANY, picture), 0, wxALIGN_CENTER | wxALL, 10);
}

// --- the stage editor

StageEditorPanel::StageEditorPanel(wxWindow* parent, StageEditor& editorModel, WizardDevice* device,
                                   bool testRunning)
    : wxPanel(parent, wxID_ANY), model(editorModel), device_(device), viewer_(device == nullptr) {
  // A null device turns the panel into a viewer, which is decided once, in the initialiser list,
  // and read by the build steps below. The test box and the stage box must exist before any field
  // is written.
  auto* top = new wxBoxSizer(wxVERTICAL);
  buildTestBox(top);
  buildStageBox(top);
  // The check box exists only when a test was running as the wizard opened and the panel is no
  // viewer. Otherwise the pointer stays unset, so users of endStageCB must test it first.
  if (testRunning && !viewer_) {
    // It shares the list's parent because it is placed in the same sizer, whose controls sit
    // inside the static box.
    endStageCB = new wxCheckBox(list->GetParent(), wxID_ANY, toWx(_("End Current Stage")));
    endStageCB->SetToolTip(toWx(_("Checking this ends the current stage and goes on to the next one.\n"
                                  "To change the current stage, check this and insert a new stage\n"
                                  "after the current one (see the manual).",
                                  false, true)));
    list->GetContainingSizer()->Add(endStageCB, 0, wxTOP, 5);
  }
  status.build(this, top);
  SetSizer(top);
  // While writing_ is set, change handlers return at once. Without it, an event raised by one
  // write could read the half-filled widgets back into the model.
  writing_ = true;
  writeFields();
  writeTest();
  writing_ = false;
  // The two DVS rows start hidden; updateStates later shows either them or the QRX rows. Label and
  // controls are separate cells of the grid, so both have to be hidden.
  for (const char* row : {"step", "trigger"}) {
    rowGrid_->Show(widgets[std::string(row) + "lbl"], false);
    rowGrid_->Show(rowSizers_[row], false);
  }
  Layout();
  // The panel stays disabled until its owner has finished setting it up: the set-up page enables
  // it in activatePage, the viewer dialog in its OnInit.
  Disable();
}

void StageEditorPanel::buildTestBox(wxSizer* top) {
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, toWx(_("Test")));
  wxWindow* p = box->GetStaticBox();
  auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
  nameRow->Add(new wxStaticText(p, wxID_ANY, toWx(_("Name") + ":")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  nameTC = new wxTextCtrl(p, wxID_ANY, toWx(_("Untitled")), wxDefaultPosition, wxSize(220, -1));
  // Limits typing to the longest name Stages accepts, so a longer one cannot be entered in the
  // first place.
  nameTC->SetMaxLength(Stages::kMaxNameLength);
  nameRow->Add(nameTC, 0, wxALIGN_CENTER_VERTICAL);
  box->Add(nameRow, 0, wxALL, 4);

  auto* imcRow = new wxBoxSizer(wxHORIZONTAL);
  imcRow->Add(new wxStaticText(p, wxID_ANY, toWx(_("Initial Moisture Content") + ":")), 0,
              wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  wxArrayString bases;
  bases.Add(toWx(_("Wet Basis")));
  bases.Add(toWx(_("Dry Basis")));
  basisCH = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, bases);
  basisCH->SetMinSize(wxSize(std::max(70, basisCH->GetBestSize().x), -1));
  basisCH->SetSelection(0);
  imcRow->Add(basisCH, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  imcTC = new wxTextCtrl(p, wxID_ANY, wxString(), wxDefaultPosition, wxSize(50, -1));
  imcTC->SetValidator(vellkit::FloatValValidator(0.0, 100.0, true));
  imcRow->Add(imcTC, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3);
  imcRow->Add(new wxStaticText(p, wxID_ANY, "%"), 0, wxALIGN_CENTER_VERTICAL);
  box->Add(imcRow, 0, wxALL, 4);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  saveBtn = new wxButton(p, wxID_ANY, toWx(_("Save Configuration")));
  loadBtn = new wxButton(p, wxID_ANY, toWx(_("Load Configuration")));
  for (wxButton* b : {saveBtn, loadBtn}) b->SetMinSize(wxSize(std::max(120, b->GetBestSize().x), -1));
  buttons->Add(saveBtn, 0, wxRIGHT, 5);
  buttons->Add(loadBtn);
  box->Add(buttons, 0, wxALL, 4);
  top->Add(box, 0, wxEXPAND | wxALL, 4);

  // Test-wide fields change no stage, so their handler only refreshes the model's test data and
  // the Next button and skips the full pass of updateStates.
  auto recheck = [this](wxCommandEvent&) {
    if (writing_) return;
    readTest();
    updateNextButton();
  };
  nameTC->Bind(wxEVT_TEXT, recheck);
  imcTC->Bind(wxEVT_TEXT, recheck);
  basisCH->Bind(wxEVT_CHOICE, recheck);
  saveBtn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { guarded(this, _("Save Failed"), [this] { onSave(); }); });
  loadBtn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { guarded(this, _("Load Failed"), [this] { onLoad(); }); });
}

// Builds the list with its buttons on the left and the stage's fields on the right. The list's
// working callbacks go through guarded, so an error in one of them ends in a message and leaves
// the panel usable.
void StageEditorPanel::buildStageBox(wxSizer* top) {
  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, this, toWx(_("Stage")));
  wxWindow* p = box->GetStaticBox();
  auto* left = new wxBoxSizer(wxVERTICAL);
  vellkit::AddSubListBox::Params params;
  params.handleSelection = [this](wxCommandEvent*) { guarded(this, _("Stage"), [this] { onSelection(); }); };
  params.removeSelection = [this](int) { guarded(this, _("Stage"), [this] { onRemove(); }); };
  params.label = _("Stages");
  params.width = 290;  // room for a caption with " (Completed)" in GTK's font
  params.height = 145;
  params.readonly = viewer_;
  if (!viewer_) {
    params.customAdd = [this](wxCommandEvent&) { guarded(this, _("Stage"), [this] { onAdd(); }); };
    params.shiftUp = [this](wxCommandEvent&) {
      guarded(this, _("Stage"), [this] {
        // The typed values must be in the model before the stages change places, so that edits to
        // the selected stage are not left behind.
        readFields();
        model.shiftUp();
        updateStates();
      });
    };
    params.shiftDown = [this](wxCommandEvent&) {
      guarded(this, _("Stage"), [this] {
        readFields();
        model.shiftDown();
        updateStates();
      });
    };
    params.refresh = [this](wxCommandEvent&) { guarded(this, _("Refresh Failed"), [this] { onRefreshButton(); }); };
  } else {
    // In the viewer the add callback does nothing, and the move and refresh callbacks are left
    // unset.
    params.customAdd = [](wxCommandEvent&) {};
  }
  list = new vellkit::AddSubListBox(p, params);
  left->Add(list, 0, wxALL, 4);
  box->Add(left, 0, wxEXPAND);

  auto* right = new wxBoxSizer(wxVERTICAL);
  auto* typeRow = new wxBoxSizer(wxHORIZONTAL);
  auto* typeLabel = new wxStaticText(p, wxID_ANY, toWx(_("Stage Type") + ":"));
  typeLabel->SetMinSize(wxSize(kLabelWidth, -1));
  typeRow->Add(typeLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  // The position in this list is the stored stage type: 0 is QRX and 1 is DVS. Reordering the
  // entries would change the meaning of the model's stagetype.
  wxArrayString types;
  types.Add("QRX");
  types.Add("DVS");
  stageType = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, types);
  stageType->SetMinSize(wxSize(std::max(kNarrowField, stageType->GetBestSize().x), -1));
  stageType->SetToolTip(toWx(_("QRX is a dynamic dew point isotherm that rapidly sorbs the\n"
                               "sample to achieve an evenly distributed set of data points.\n"
                               "DVS controls at a constant humidity and waits for the\n"
                               "weight to stabilize.",
                               false, true)));
  stageType->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { updateStates(); });
  typeRow->Add(stageType, 0, wxALIGN_CENTER_VERTICAL);
  right->Add(typeRow, 0, wxALL, 4);

  auto* grid = new wxFlexGridSizer(2, 4, 4);
  // Kept as a member so that whole rows can be shown and hidden later. The stage type choice must
  // already exist at this point, as addRow takes its parent window from it.
  rowGrid_ = grid;
  addRow(grid, "start", "aw", _("Initial water activity used at the start of the stage between 0.03 and 0.95 aw."));
  addRow(grid, "final", "aw", _("Final water activity used at the end of the stage between 0.03 and 0.95 aw."));
  addRow(grid, "temperature", "\u00b0C",
         _("Constant temperature at which the test is performed  between 15.0\u00b0 C and 60.0\u00b0 C."));
  addRow(grid, "resolution", "aw", _("Target water activity change between data points in range 0.003 and 1.000 aw."));
  addRow(grid, "flow", "ml/min",
         _("Rate at which desiccated or saturated air is mixed with the sample between 10 and 600 ml/min."));
  addRow(grid, "step", "aw",
         _("After weight is equilibrated, the current humidity is incremented/decremented by this step in range "
           "0.003 and 1.000 aw."));
  addRow(grid, "trigger", "%/hr", _("Once a weight has achieved the specified stability the humidity is then incremented."));
  addRow(grid, "timeout", "", _("Maximum time allowed for one sorption between 5 minutes and 30 days."));
  addRow(grid, "loop", "",
         _("When loop is enabled, returns to starting water activity using the same isothermal conditions."));
  right->Add(grid, 0, wxALL, 4);
  box->Add(right, 1, wxEXPAND);
  top->Add(box, 0, wxEXPAND | wxALL, 4);
}

// Adds one labelled row and files its controls in the widgets map under the row name plus a
// suffix: "start" gives "startlbl", "starttc" and "startcb". Suffixes are lbl for label, tc for
// text, ch for choice, cb for check box and rb for radio box. readFields and writeFields look
// controls up by these exact keys, and a key that was not filed would yield a null pointer there.
void StageEditorPanel::addRow(wxSizer* grid, const std::string& row, const std::string& unit, const std::string& tip) {
  wxWindow* p = stageType->GetParent();
  // The label is looked up in the translations at run time, from the capitalised row name. A row
  // with an empty unit, such as "timeout", gets no brackets.
  std::string label = _(capitalised(row));
  if (!unit.empty()) label += " (" + unit + ")";
  label += ":";
  auto* lbl = new wxStaticText(p, wxID_ANY, toWx(label));
  lbl->SetMinSize(wxSize(std::max(kLabelWidth, lbl->GetBestSize().x), -1));
  widgets[row + "lbl"] = lbl;
  auto* controls = new wxBoxSizer(wxHORIZONTAL);
  rowSizers_[row] = controls;
  auto onChange = [this](wxCommandEvent&) { updateStates(); };

  // These rows have a text field and nothing beside it, so the field takes 150 pixels. The others
  // share the row with a choice or a check box and get 75.
  const bool single = row == "resolution" || row == "flow" || row == "step";
  if (row != "loop") {
    auto* tc = new wxTextCtrl(p, wxID_ANY, wxString(), wxDefaultPosition,
                              wxSize(single ? kWideField : kNarrowField, -1));
    widgets[row + "tc"] = tc;
    controls->Add(tc, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    tc->Bind(wxEVT_TEXT, onChange);
  }
  auto addChoice = [&](const std::vector<std::string>& items) {
    wxArrayString a;
    for (const auto& i : items) a.Add(toWx(i));
    auto* ch = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, a);
    ch->SetMinSize(wxSize(std::max(kNarrowField, ch->GetBestSize().x), -1));
    ch->SetSelection(0);
    widgets[row + "ch"] = ch;
    controls->Add(ch, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    ch->Bind(wxEVT_CHOICE, onChange);
    return ch;
  };
  auto addCheck = [&](const std::string& text) {
    auto* cb = new wxCheckBox(p, wxID_ANY, toWx(text));
    widgets[row + "cb"] = cb;
    controls->Add(cb, 0, wxALIGN_CENTER_VERTICAL);
    cb->Bind(wxEVT_CHECKBOX, onChange);
  };
  if (row == "start" || row == "final") addCheck(_("Current"));
  if (row == "temperature") addCheck(_("Off"));
  // The index of a choice equals the number of events: 0 is "Off", 1 is "1 event", and the loop
  // adds 2 to 10 in step. The selection can therefore be stored in triggerch without conversion.
  if (row == "trigger") {
    std::vector<std::string> events = {_("Off"), _("1 event")};
    for (int i = 2; i <= 10; ++i) events.push_back(fmt::sprintf(_("%d events"), i));
    addChoice(events);
  }
  if (row == "timeout") {
    wxChoice* unitCH = addChoice({_("Minutes"), _("Hours"), _("Days")});
    addCheck(_("Off"));
    // The permitted timeout depends on the chosen unit, so the validator gets one range per unit.
    // The keys are the captions as the choice shows them, already translated, and u follows the
    // order minutes, hours, days.
    vellkit::ChoiceRefFloatValidator::RangeDict ranges;
    for (int u = 0; u < 3; ++u) {
      RowRange r = timeoutRange(u);
      ranges[fromWx(unitCH->GetString(static_cast<unsigned>(u)))] = {r.min, r.max};
    }
    static_cast<wxTextCtrl*>(widgets[row + "tc"])->SetValidator(vellkit::ChoiceRefFloatValidator(ranges, unitCH, true));
  } else if (row != "loop") {
    // The limits checked here come from rowRange, whereas the tool tips state theirs as plain
    // text. A change to one has to be carried over to the other by hand.
    RowRange r = rowRange(row);
    static_cast<wxTextCtrl*>(widgets[row + "tc"])->SetValidator(vellkit::FloatValValidator(r.min, r.max, true));
  }
  if (row == "loop") {
    auto* rb = new vellkit::SimpleRadioBox(p, wxID_ANY, row, wxDefaultPosition, wxDefaultSize, {_("Off"), _("On")});
    widgets[row + "rb"] = rb;
    controls->Add(rb, 0, wxALIGN_CENTER_VERTICAL);
    rb->Bind(wxEVT_RADIOBUTTON, onChange);
  }
  lbl->SetToolTip(toWx(tip));
  // Gives the tip to each control of this row by testing whether its key begins with the row name;
  // the label already has it. This needs row names of which none is the beginning of another, or a
  // later row would overwrite the tips of an earlier one.
  for (auto& [key, w] : widgets)
    if (key.rfind(row, 0) == 0 && key != row + "lbl") w->SetToolTip(toWx(tip));
  grid->Add(lbl, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(controls, 0, wxALIGN_CENTER_VERTICAL);
}

// Copies each stage control into the model, hidden and disabled ones included, so values of the
// other stage type survive a round trip. A choice with nothing selected reports -1, which is
// stored as 0.
void StageEditorPanel::readFields() {
  auto tc = [this](const char* key) { return fromWx(static_cast<wxTextCtrl*>(widgets[key])->GetValue()); };
  auto cb = [this](const char* key) { return static_cast<wxCheckBox*>(widgets[key])->GetValue(); };
  auto ch = [this](const char* key) { return static_cast<wxChoice*>(widgets[key])->GetSelection(); };
  StageDict& f = model.fields;
  f.stagetype = std::max(stageType->GetSelection(), 0);
  f.starttc = tc("starttc");
  f.startcb = cb("startcb");
  f.finaltc = tc("finaltc");
  f.finalcb = cb("finalcb");
  f.temperaturetc = tc("temperaturetc");
  f.temperaturecb = cb("temperaturecb");
  f.resolutiontc = tc("resolutiontc");
  f.flowtc = tc("flowtc");
  f.steptc = tc("steptc");
  f.triggertc = tc("triggertc");
  f.triggerch = std::max(ch("triggerch"), 0);
  f.timeouttc = tc("timeouttc");
  f.timeoutch = std::max(ch("timeoutch"), 0);
  f.timeoutcb = cb("timeoutcb");
  f.looprb = std::max(static_cast<vellkit::SimpleRadioBox*>(widgets["looprb"])->GetSelection(), 0);
}

// The counterpart of readFields; a field added to one belongs in the other too. Callers set
// writing_ around it so that no handler reads the widgets before all of them are filled.
void StageEditorPanel::writeFields() {
  auto tc = [this](const char* key, const std::string& v) { setText(static_cast<wxTextCtrl*>(widgets[key]), v); };
  auto cb = [this](const char* key, bool v) { static_cast<wxCheckBox*>(widgets[key])->SetValue(v); };
  auto ch = [this](const char* key, int v) { static_cast<wxChoice*>(widgets[key])->SetSelection(v); };
  const StageDict& f = model.fields;
  stageType->SetSelection(f.stagetype);
  tc("starttc", f.starttc);
  cb("startcb", f.startcb);
  tc("finaltc", f.finaltc);
  cb("finalcb", f.finalcb);
  tc("temperaturetc", f.temperaturetc);
  cb("temperaturecb", f.temperaturecb);
  tc("resolutiontc", f.resolutiontc);
  tc("flowtc", f.flowtc);
  tc("steptc", f.steptc);
  tc("triggertc", f.triggertc);
  ch("triggerch", f.triggerch);
  tc("timeouttc", f.timeouttc);
  ch("timeoutch", f.timeoutch);
  cb("timeoutcb", f.timeoutcb);
  static_cast<vellkit::SimpleRadioBox*>(widgets["looprb"])->SetSelection(f.looprb);
}

void StageEditorPanel::readTest() {
  model.test.name = fromWx(nameTC->GetValue());
  model.test.basis = std::max(basisCH->GetSelection(), 0);
  model.test.imc = fromWx(imcTC->GetValue());
}

void StageEditorPanel::writeTest() {
  setText(nameTC, model.test.name);
  // Any stored basis other than 1 is shown as the first entry, Wet Basis.
  basisCH->SetSelection(model.test.basis == 1 ? 1 : 0);
  setText(imcTC, model.test.imc);
}

// The central pass after a change: widgets into the model, the model's decision, then the model
// back into the widgets and their states. Because it begins by reading the widgets, code that
// changed the model's fields must write them to the widgets first, or the old screen values would
// replace them.
void StageEditorPanel::updateStates() {
  if (writing_) return;
  readFields();
  readTest();
  // The running stage has to reach the model before its updateStates, which works out the locks
  // that depend on it.
  if (device_ && device_->currentTestStage) model.setRunningStage(device_->currentTestStage());
  const EditorStates st = model.updateStates();
  writing_ = true;
  // Without a selected stage the widgets keep their text, as there is nothing to show in its
  // place.
  if (model.selection()) writeFields();
  writing_ = false;

  const bool on = st.stageControls;
  stageType->Enable(on);
  // First sets all stage controls alike, then narrows the text fields one by one. The order
  // matters, since this loop would otherwise switch fields on again that the model wants off.
  for (auto& [key, w] : widgets) w->Enable(on);
  auto enableText = [&](const char* row, bool enabled) {
    widgets[std::string(row) + "tc"]->Enable(on && enabled);
  };
  enableText("start", st.startText);
  enableText("final", st.finalText);
  enableText("temperature", st.temperatureText);
  enableText("trigger", st.triggerText);
  enableText("timeout", st.timeoutText);
  // The unit goes with the timeout text, as it means nothing alone. The trigger's choice is not
  // narrowed this way because it contains its own "Off" entry; disabled, it could not be switched
  // on again.
  widgets["timeoutch"]->Enable(on && st.timeoutText);
  // A hidden row gives up its space in the grid, so resolution and flow can take turns with step
  // and trigger in the same area.
  for (const char* row : {"resolution", "flow"}) {
    rowGrid_->Show(widgets[std::string(row) + "lbl"], st.showQrx);
    rowGrid_->Show(rowSizers_[row], st.showQrx);
  }
  for (const char* row : {"step", "trigger"}) {
    rowGrid_->Show(widgets[std::string(row) + "lbl"], st.showDvs);
    rowGrid_->Show(rowSizers_[row], st.showDvs);
  }
  nameTC->Enable(st.testBox);
  basisCH->Enable(st.testBox);
  imcTC->Enable(st.testBox);
  // A colour set on a disabled GTK field would make it look editable: only the
  // fields the user can change are coloured by their validators.
  auto recolour = [](wxWindow* w) {
    // The cast gives null for controls with no validator and for labels, choices and boxes, so the
    // loop below can pass over all widgets without sorting them.
    auto* v = dynamic_cast<vellkit::FloatValValidator*>(w->GetValidator());
    if (!v) return;
    if (w->IsEnabled()) {
      v->UpdateColor();
    } else {
      // The null colour takes back the validator's colour and returns the control to its default
      // one.
      w->SetForegroundColour(wxNullColour);
      w->Refresh();
    }
  };
  for (auto& [key, w] : widgets) recolour(w);
  recolour(imcTC);

  if (!viewer_) {
    auto button = [this](const char* name, bool enabled) {
      if (enabled)
        list->EnableButton(name);
      else
        list->DisableButton(name);
    };
    button("add", st.addButton);
    button("remove", st.removeButton);
    button("shiftUp", st.upButton);
    button("shiftDown", st.downButton);
  }
  // Loading replaces the test data too, so it needs the test box to be open for changes as well as
  // the model's own consent.
  loadBtn->Enable(st.testBox && st.loadButton);
  saveBtn->Enable(st.saveButton);
  // Rows may have appeared or vanished above, so the panel is laid out again before the list and
  // the Next button are refreshed.
  Layout();
  updateList();
  updateNextButton();
}

void StageEditorPanel::updateList() {
  // The stages that ran and the running one are marked as the analyser answers
  // "get -stage" now; the locks keep the stage the controller last heard.
  std::optional<int> running = model.runningStage();
  // The device is asked only when the model already believes a stage is running, which spares an
  // idle analyser the query. A negative stage number in the reply means none is running, and no
  // stage is marked so.
  if (running && device_ && device_->comm) {
    if (auto reply = device_->comm->getRunningStage())
      running = reply->first >= 0 ? std::optional<int>(reply->first) : std::nullopt;
    else
      vellkit::print("the running stage could not be read; the captions keep the last one heard");
  }
  list->SetStrings(model.captions(running));
  // The strings were just replaced, so the selection is set again from the model; -1 selects
  // nothing.
  list->SetSelection(model.selection().value_or(-1));
}

void StageEditorPanel::updateNextButton() {
  if (viewer_ || !onNextAllowed) return;
  onNextAllowed(model.nextAllowed());
}

// Replaces the model with what the device holds. Both reads finish before the model is touched, so
// an exception in either leaves the set-up as it was.
void StageEditorPanel::doRefresh() {
  std::optional<vellkit::TestHeader> header = device_->comm->getTestInfo(true);
  std::vector<StageDict> stages = device_->comm->getStages(true);
  TestInfo info = header ? StageEditor::testInfoFromHeader(*header) : model.stages().extraData();
  // Without a test header from the device, the name, basis and moisture content in the boxes are
  // kept and only the stages are replaced. They are read from the widgets first, so the latest
  // typing counts.
  if (!header) {
    readTest();
    info.name = model.test.name;
    info.basis = model.test.basis;
    info.imc = model.test.imc;
  }
  model.setStages(std::move(stages), info);
  showModel();
}

// Both writes must come before updateStates, which reads the widgets back into the model.
void StageEditorPanel::showModel() {
  writing_ = true;
  writeTest();
  writeFields();
  writing_ = false;
  updateStates();
}

void StageEditorPanel::onRefreshButton() {
  // The question is asked only when there are stages to lose; an empty list is refreshed at once.
  if (model.stages().size() > 0 &&
      !vellkit::askyesno(_("Are you sure?"), _("Do you really want to overwrite your settings with the device's settings?"),
                         this))
    return;
  // The read lets events run: a Next meanwhile must not start a send over it.
  struct Busy {
    // Marks the page busy for the lifetime of this object. The destructor clears the mark even
    // when doRefresh throws, as otherwise the wizard could no longer be left or cancelled.
    const std::function<void(bool)>& mark;
    explicit Busy(const std::function<void(bool)>& m) : mark(m) {
      if (mark) mark(true);
    }
    ~Busy() {
      if (mark) mark(false);
    }
  } busy{onBusy};
  doRefresh();
}

void StageEditorPanel::onSelection() {
  // Stores the edits of the stage that was selected until now, before select moves the model on to
  // another one.
  readFields();
  const int chosen = list->GetSelection();
  model.select(chosen >= 0 ? std::optional<int>(chosen) : std::nullopt);
  // Shows the newly selected stage before updateStates runs; that pass reads the widgets first and
  // would otherwise give this stage the values of the previous one.
  writing_ = true;
  writeFields();
  writing_ = false;
  updateStates();
}

void StageEditorPanel::onAdd() {
  readFields();
  readTest();
  // A returned notice means the model refused the new stage, so the widgets are left as they are
  // and only the title and text of the notice are shown.
  if (auto notice = model.add()) {
    vellkit::showinfo(notice->first, notice->second, this);
    return;
  }
  writing_ = true;
  writeFields();
  writing_ = false;
  updateStates();
}

void StageEditorPanel::onRemove() {
  readFields();
  if (auto notice = model.remove()) {
    vellkit::showinfo(notice->first, notice->second, this);
    updateList();  // the list took the caption away; the stage stays
    return;
  }
  // After a removal the model's fields are no longer those on screen, so they are written out
  // before updateStates reads them.
  writing_ = true;
  writeFields();
  writing_ = false;
  updateStates();
}

void StageEditorPanel::onSave() {
  // Takes the name from its box so that the proposed file name and the saved test both carry it.
  // "Untitled" leads to a name beginning "Untitled-", then the current time and ".vconfig".
  readTest();
  const std::string proposed =
      model.test.name + "-" + vellkit::vellsecond::vellToAsciiClean24Filename(vellkit::vellsecond::getVellSec()) +
      ".vconfig";
  const std::string path = vellkit::asksavefilename({}, vellkit::FileTypes("*.vconfig"), _("Save file as"), proposed);
  // An empty path means the dialog was cancelled, and nothing is written.
  if (path.empty()) return;
  model.saveConfiguration(path);
}

void StageEditorPanel::onLoad() {
  const std::string path =
      vellkit::askopenfilename({}, vellkit::FileTypes("*.vconfig"), _("Choose ksr config file to restore"));
  if (path.empty()) return;
  model.loadConfiguration(path);  // a refused file throws and changes nothing
  showModel();
}

// --- wizard pages with the device

SetupStagesPage::SetupStagesPage(wxWizard* parent, WizardDevice& dt, bool testRunning)
    : WizardPage(parent, _("Setup Stages")), dt_(dt) {
  // The editor works on this page's own model by reference, which is how the last page can read
  // the finished set-up without any hand-over.
  editor = new StageEditorPanel(this, model, &dt_, testRunning);
  sizer->Add(editor, 1, wxEXPAND);
  // Back is held together with Next while the model refuses to go on. Either button may be
  // missing, so each is looked up by its id and tested.
  editor->onNextAllowed = [parent](bool allowed) {
    for (int id : {wxID_FORWARD, wxID_BACKWARD})
      if (wxWindow* b = parent->FindWindow(id)) b->Enable(allowed);
  };
  // A refresh started from the list clears loaded for its duration, which makes the wizard refuse
  // page changes, Cancel and closing.
  editor->onBusy = [this](bool busy) { loaded = !busy; };
  wizStatus_ = vellkit::bus().subscribe(vellkit::kPublishWizStatusTopic,
                                        [this](const std::any& m) { editor->status.show(m); });
}

void SetupStagesPage::activatePage() {
  loaded = false;
  // Only the first visit reads the device: coming back (after a refused send, say)
  // keeps the user's set-up; the list's refresh button reads the device again.
  if (!refreshed_) guarded(this, _("Refresh Failed"), [this] { editor->doRefresh(); });
  // Set even when the read failed, so a later visit does not repeat it by itself and overwrite
  // what the user has entered since.
  refreshed_ = true;
  // Lifts the panel's initial disabling; updateStates then settles the single controls.
  editor->Enable();
  editor->updateStates();
  loaded = true;
}

bool SetupStagesPage::leavePage(bool toNext) {
  // Only the way forward is checked. Going back is possible with an unfinished set-up, which
  // remains in the model.
  if (toNext) {
    editor->updateStates();
    if (auto notice = model.leaveForward()) {
      vellkit::showwarning(notice->first, notice->second, this);
      return false;
    }
  }
  // The button belongs to the wizard, not to this page, so a Next disabled by the editor would
  // stay disabled on the page that follows.
  if (wxWindow* b = GetParent()->FindWindow(wxID_FORWARD)) b->Enable();
  return true;
}

CompletePage::CompletePage(wxWizard* parent, SetupStagesPage* setup_stages_page, WizardDevice& dt)
    : WizardPage(parent, _("See Device")), setup_(setup_stages_page), dt_(dt) {
  sizer->Add(new wxStaticText(this, wxID_ANY, toWx(_("Please see instructions on device to begin test.")),
                              wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL),
             0, wxALIGN_CENTER | wxALL, 10);
  status.build(this, sizer);
  wizStatus_ = vellkit::bus().subscribe(vellkit::kPublishWizStatusTopic,
                                        [this](const std::any& m) { publishWizStatus(m); });
}

CompletePage::~CompletePage() = default;

// The format must hold one %s, which takes the reply. Returning false lets a send step report and
// fail in one statement.
bool CompletePage::fail(const std::string& title, const std::string& format, const std::string& reply) {
  vellkit::showerror(title, fmt::sprintf(format, reply), this);
  publishWiz(0, vellkit::readyText());
  // Back stays possible, so the set-up can be mended or saved; Finish does not
  // pretend a test was started.
  loaded = true;
  return false;
}

// Sends the set-up in three steps, each only after the one before was answered with "OK": the test
// data, the stages, then the start. The percentages 10, 15, 90 and 100 are fixed marks around
// these steps, not measured progress.
void CompletePage::activatePage() {
  loaded = false;
  sent_ = false;
  // Treats a device reply and an exception alike: both end up as text, and only exactly "OK"
  // passes. Any other text goes into the step's message.
  auto step = [&](const std::string& title, const std::string& format, auto&& send) {
    std::string reply;
    try {
      reply = send();
    } catch (const std::exception& e) {
      reply = e.what();
    }
    if (reply == "OK") return true;
    return fail(title, format, reply);
  };
  const Stages& stages = setup_->model.stages();
  publishWiz(10, _("Set Wiz Test..."));
  if (!step(_("Set test failed"), _("Set Wizard Test failed with: %s"),
            [&] { return dt_.comm->setWizTest(stages.extraData()); }))
    return;
  publishWiz(15, _("Set Wiz Test..."));
  if (!step(_("Set stage failed"), _("Set Wizard Stage Failed with: %s"),
            [&] { return dt_.comm->setWizStages(stages.stages()); }))
    return;
  // The box was made only if a test was running when the wizard opened; without it the current
  // stage is not skipped.
  const bool skip = setup_->editor->endStageCB && setup_->editor->endStageCB->GetValue();
  publishWiz(90, _("Set Wiz Test..."));
  if (!step(_("Set test failed"), _("Set Wizard Test failed with: %s"), [&] { return dt_.comm->startTest(skip); }))
    return;
  publishWiz(100, _("Finishing..."));
  // Listening starts only once the device has accepted the start, so records published before this
  // point cannot close the wizard.
  records_ = vellkit::bus().subscribe(vellkit::kUpdateRecordsTopic, [this](const std::any& m) { onRecords(m); });
  // From here on Finish is accepted. After a failed step sent_ is still false and leavePage keeps
  // the user on this page.
  sent_ = true;
  loaded = true;
  publishWiz(0, vellkit::readyText());
}

bool CompletePage::leavePage(bool toNext) {
  if (toNext) return sent_;
  // Going back ends the wait; otherwise a test that begins meanwhile would close the wizard while
  // the user is editing the stages again.
  stopListening();
  return true;
}

void CompletePage::onRecords(const std::any& message) {
  const auto* p = std::any_cast<vellkit::AnalyserProgress>(&message);
  if (!p) return;
  // Stage -1 means the test has not begun yet, so the page goes on listening. The first record
  // with another stage ends the wait.
  if (p->curStage == -1) {
    vellkit::print("Still waiting for test to start...");
    return;
  }
  stopListening();
  auto* wizard = static_cast<wxWizard*>(GetParent());
  // Ending the dialog is put off until the current event is done, as this runs inside the delivery
  // of a bus message. By then the user may have closed the wizard, hence the IsModal test.
  wizard->CallAfter([wizard] {
    if (wizard->IsModal()) wizard->EndModal(wxID_OK);
  });
}

// --- the wizard

KSRWizard::KSRWizard(wxWindow* parent, WizardDevice dt, bool testRunning)
    : wxWizard(parent, wxID_ANY, toWx(_("KSR Setup Wizard"))), dt_(std::move(dt)) {
  warnings = new WarningsPage(this);
  checks = new PreTestChecksPage(this);
  setup = new SetupStagesPage(this, dt_, testRunning);
  complete = new CompletePage(this, setup, dt_);
  wxWizardPageSimple::Chain(warnings, checks);
  wxWizardPageSimple::Chain(checks, setup);
  wxWizardPageSimple::Chain(setup, complete);
  // With a test already running the wizard opens at the stages. The chain is unchanged, so Back
  // still leads to the two earlier pages.
  first_ = testRunning ? static_cast<WizardPage*>(setup) : warnings;
  // All pages join the page area's sizer, so the wizard is made large enough for the biggest of
  // them.
  for (WizardPage* p : {static_cast<WizardPage*>(warnings), static_cast<WizardPage*>(checks),
                        static_cast<WizardPage*>(setup), static_cast<WizardPage*>(complete)})
    GetPageAreaSizer()->Add(p);

  // In this event GetPage is the page being left, and the direction is true for forward. The &&
  // order matters: leavePage, which may show a message, is not called while the page is still
  // loading.
  Bind(wxEVT_WIZARD_PAGE_CHANGING, [this](wxWizardEvent& e) {
    auto* page = dynamic_cast<WizardPage*>(e.GetPage());
    bool allowed = true;
    guarded(this, _("KSR Setup Wizard"), [&] { allowed = page && page->loaded && page->leavePage(e.GetDirection()); });
    if (!allowed) e.Veto();
  });
  Bind(wxEVT_WIZARD_PAGE_CHANGED, [this](wxWizardEvent& e) {
    auto* page = dynamic_cast<WizardPage*>(e.GetPage());
    if (!page) return;
    // The page's work (device queries) runs once the page is on screen.
    page->loaded = false;
    // Deferred so that the new page is painted before slow device queries begin. Between the
    // change and this call loaded is false, and the page cannot be left.
    CallAfter([this, page] {
      page->loaded = true;
      guarded(this, _("KSR Setup Wizard"), [page] { page->activatePage(); });
      // Set again because activatePage may have thrown after clearing it, which would leave the
      // wizard locked on this page.
      page->loaded = true;
    });
  });
  Bind(wxEVT_WIZARD_CANCEL, [this](wxWizardEvent& e) {
    if (!allLoaded()) e.Veto();
  });
  // Closing is refused during device work unless the system forces it, in which case CanVeto is
  // false. Skip passes the event on to the normal close handling.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (!allLoaded() && e.CanVeto()) {
      e.Veto();
      return;
    }
    e.Skip();
  });
}

bool KSRWizard::allLoaded() const {
  return warnings->loaded && checks->loaded && setup->loaded && complete->loaded;
}

WizardPage* KSRWizard::currentPage() const { return dynamic_cast<WizardPage*>(GetCurrentPage()); }

bool KSRWizard::run() {
  // Returns true for an ending with wxID_OK, which covers Finish as well as the page's own
  // EndModal once the test has begun.
  const bool ok = wxWizard::RunWizard(first_);
  // However the dialog ended, a subscription still open is dropped here, so later records do not
  // reach a closed wizard.
  complete->stopListening();
  return ok;
}

bool RunWizard(wxWindow* parent, WizardDevice dt, bool testRunning) {
  auto* wizard = new KSRWizard(parent, std::move(dt), testRunning);
  const bool ok = wizard->run();
  // Windows are released with Destroy, not delete, so that wx can finish events still queued for
  // them.
  wizard->Destroy();
  return ok;
}

// --- the stage viewer

ViewStagesPage::ViewStagesPage(wxWindow* parent, ViewStagesDefaults defaults)
    : StageEditorPanel(parent, viewerModel, nullptr, false), defaults_(std::move(defaults)) {}

void ViewStagesPage::refreshFromDefaults() {
  TestInfo info;
  info.name = defaults_.name;
  // Compared with the untranslated words; any other text, an empty one included, counts as wet
  // basis.
  info.basis = defaults_.basis == "Dry Basis" ? 1 : 0;
  info.imc = defaults_.initialMC;
  model.setStages(defaults_.stages, info);
  showModel();
}

ViewStagesDialog::ViewStagesDialog(wxWindow* parent, ViewStagesDefaults stageDefaults)
    : ButtonDialog(parent), viewDefaults_(std::move(stageDefaults)) {
  title = _("Stage Information");
}

void ViewStagesDialog::OnInit() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  page = new ViewStagesPage(this, viewDefaults_);
  top->Add(page, 1, wxEXPAND | wxALL, 5);
  // The panel starts disabled and nothing else enables it here. refreshFromDefaults follows and
  // puts the given stages into the viewer's model and onto the screen.
  page->Enable();
  page->updateStates();
  page->refreshFromDefaults();
  auto* buttons = new wxStdDialogButtonSizer();
  okbtn = new wxButton(this, wxID_OK, toWx(_("OK")));
  okbtn->SetDefault();
  buttons->AddButton(okbtn);
  buttons->Realize();
  top->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
  // Fitted last, when the stages are filled in and the rows of the other stage type are hidden, so
  // the dialog gets the size of what it really shows.
  SetSizerAndFit(top);
}

}  // namespace orvath

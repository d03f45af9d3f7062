/*
 * Lists the stored models and gathers deletions, imports and check marks until Apply or Cancel
 * ends the dialog. The constructor only builds the widgets; run() then reads the meter, fills the
 * list, does the automatic import and blocks until the dialog ends. edits_ supplies the rows,
 * checks_ says which of them are meant for the meter, and comm_ decides whether there are check
 * boxes at all. A row number in the list serves as an index into edits_.models(), so a change of
 * the models must be followed by refreshModels() before the next click is handled.
 */
#include "gui/ModelManager.h"

#include <algorithm>
#include <string_view>
#include <typeinfo>

#include <fmt/printf.h>
#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "model/ModelFile.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/HandlerGuard.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"

namespace orvath {

using vellkit::toWx;

namespace {

// The values are the column positions in the list; kSync has to stay 0, because InsertItem puts
// its image in the first column.
enum Column { kSync, kName, kType, kDate };
// These two are positions in the image list, so they must match the order in which the constructor
// adds the bitmaps.
constexpr int kUnchecked = 0;
constexpr int kChecked = 1;

/// Binds a button to a handler that shows its errors over the dialog.
void onClick(wxButton* button, wxWindow* parent, std::function<void()> handler) {
  // The handler is captured by value, since the binding outlives this call.
  button->Bind(wxEVT_BUTTON, [parent, handler](wxCommandEvent&) { vellkit::runGuarded(parent, handler); });
}

}  // namespace

ModelManager::ModelManager(wxWindow* parent, std::shared_ptr<vellkit::SerialCommCalvane> comm, OrvathDatabase& db,
                           std::optional<std::string> autoimport)
    : wxDialog(parent, wxID_ANY, toWx(_("Model Manager")), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      comm_(std::move(comm)),
      edits_(db),
      autoimport_(std::move(autoimport)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(420, 300),
                        wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
  // Without a meter the list gets no images, and its first column stays empty.
  if (comm_) {
    auto* images = new wxImageList(16, 16, true);
    images->Add(vellkit::assetBitmap("checkbox_no.png"));
    images->Add(vellkit::assetBitmap("checkbox_yes.png"));
    // AssignImageList hands the images over to the list control, which deletes them; SetImageList
    // would leave that to this class.
    list->AssignImageList(images, wxIMAGE_LIST_SMALL);
  }
  list->InsertColumn(kSync, toWx(_("Sync")), wxLIST_FORMAT_LEFT, 42);
  list->InsertColumn(kName, toWx(_("Name")), wxLIST_FORMAT_LEFT, 195);
  list->InsertColumn(kType, toWx(_("Type")), wxLIST_FORMAT_LEFT, 50);
  // The date column is widened where the language's dates need more than 140 pixels.
  const int dateWidth =
      std::max(140, list->GetTextExtent(toWx(vellkit::vellsecond::vellToAsciiClean(777'777'777))).x + 16);
  list->InsertColumn(kDate, toWx(_("Date")), wxLIST_FORMAT_LEFT, dateWidth);
  // With a date column of 140 pixels this gives 42 + 195 + 50 + 140 + 24 = 451: the four columns
  // and 24 pixels to spare.
  list->SetMinSize(wxSize(std::max(420, 42 + 195 + 50 + dateWidth + 24), 300));
  // Clicks on the rows land on the list's inner window (not its column header),
  // in that window's coordinates, which are the ones HitTest takes.
  for (wxWindow* child : list->GetChildren())
    if (std::string_view(typeid(*child).name()).find("wxListMainWindow") != std::string_view::npos)
      child->Bind(wxEVT_LEFT_DOWN, &ModelManager::mouseDown, this);
  top->Add(list, 1, wxEXPAND | wxALL, 5);

  notice = new wxStaticText(this, wxID_ANY, toWx(_("Hit apply to have your changes synchronized to the connected device")));
  notice->SetForegroundColour(*wxRED);
  wxFont font = notice->GetFont();
  font.SetPointSize(8);
  font.SetWeight(wxFONTWEIGHT_BOLD);
  notice->SetFont(font);
  // A hidden window takes no room in a sizer, which is why OnDelete and toggle call Layout() after
  // showing the notice.
  notice->Hide();
  top->Add(notice, 0, wxALIGN_CENTER | wxALL, 3);
  top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  deleteBtn = new wxButton(this, wxID_ANY, toWx(_("Delete")));
  importBtn = new wxButton(this, wxID_ANY, toWx(_("Import")));
  applyBtn = new wxButton(this, wxID_APPLY, toWx(_("Apply")));
  // wxDialog lets Escape press the button with this id, so the key ends in OnCancel too.
  cancelBtn = new wxButton(this, wxID_CANCEL, toWx(_("Cancel")));
  for (wxButton* b : {deleteBtn, importBtn, applyBtn, cancelBtn}) buttons->Add(b, 0, wxALL, 5);
  top->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
  onClick(deleteBtn, this, [this] { OnDelete(); });
  onClick(importBtn, this, [this] { OnImport(); });
  onClick(applyBtn, this, [this] { OnApply(); });
  onClick(cancelBtn, this, [this] { OnCancel(); });
  // The close box cancels as the button does.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
  SetSizerAndFit(top);
}

std::optional<std::vector<EntryDict>> ModelManager::run() {
  rval_.reset();
  // Without the meter's list, Apply would replace what the meter holds by the
  // checked models alone: after a failed read the manager works without it.
  if (!vellkit::runGuarded(this, [this] { readDevice(); })) comm_.reset();
  // Comes after readDevice, so that the meter's models are listed, and before the import, which
  // returns without refreshing the list when its file gives no models.
  refreshModels();
  // Guarded on its own: an import that fails still lets the dialog open.
  if (autoimport_) vellkit::runGuarded(this, [this] { doImport(*autoimport_); });
  CentreOnParent();
  ShowModal();
  return rval_;
}

void ModelManager::readDevice() {
  if (!comm_) return;
  // All records are converted before any check or edit is made, so a read that fails halfway
  // leaves both untouched.
  std::vector<EntryDict> onMeter;
  for (const auto& e : comm_->getEquations()) onMeter.push_back(modelRecord(e));
  // What the meter holds is checked from the start; the user's changes of the
  // checks then last until Apply.
  for (const auto& m : onMeter) checks_.check(m);
  addNewModels(onMeter, "Calvane");
}

// Rebuilds every row from edits_ and checks_. The user's selection is lost with the old rows, so
// toggle updates its rows in place instead.
void ModelManager::refreshModels() {
  list->DeleteAllItems();
  long row = 0;
  for (const EntryDict& model : edits_.models()) {
    const auto [name, type] = modelKey(model);
    const bool on = isChecked(model);
    // The list is not sorted by the control, so each row keeps the position of its model in
    // edits_.models().
    const long at = comm_ ? list->InsertItem(row, wxString(), on ? kChecked : kUnchecked) : list->InsertItem(row, wxString());
    list->SetItem(at, kName, toWx(name));
    list->SetItem(at, kType, toWx(type));
    const vellkit::CellValue* created = model.find("created");
    // A model without a creation time, or with one that does not read as an integer, gets an empty
    // date cell.
    const auto seconds = created ? vellkit::cellAsInteger(*created) : std::nullopt;
    list->SetItem(at, kDate, seconds ? toWx(vellkit::vellsecond::vellToAsciiClean(*seconds)) : wxString());
    list->SetItemTextColour(at, on ? *wxBLUE : *wxBLACK);
    ++row;
  }
}

// Leaves the merging to edits_ and only supplies the yes/no box for what it has to ask. The list
// is not refreshed here; that is up to the caller.
void ModelManager::addNewModels(const std::vector<EntryDict>& newEquations, const std::string& deviceName) {
  edits_.addNewModels(newEquations, deviceName, [this](const std::string& title, const std::string& message) {
    return vellkit::askyesno(title, message, this, wxICON_WARNING);
  });
}

// A file that cannot be parsed changes nothing. Otherwise the invalid models are reported one by
// one and the valid ones are still added: with two valid models and one invalid, the user sees one
// error and both valid models are merged. The check marks are not touched.
void ModelManager::doImport(const std::string& fname) {
  MdlxContents contents;
  try {
    contents = parseMdlx(fname);
  } catch (const std::exception&) {
    vellkit::showerror(_("Import Error"),
                       _("There was an error importing the .mdlx file. Please try\nagain after retrieving a new copy "
                         "from the original source.\n\nIf this problem persists, please contact the organization\nthat "
                         "generated this model for assistance.",
                         false, true),
                       this);
    return;
  }
  for (const auto& message : contents.invalidModels) vellkit::showerror(_("Invalid Model"), message, this);
  if (contents.models.empty()) {
    vellkit::showerror(_("Empty Model"),
                       _("This .mdlx file contained no valid models. Please re-import\nthis model after obtaining a new "
                         "copy.\n\nIf this problem persists, please contact the person who\ngenerated this model for "
                         "assistance.",
                         false, true),
                       this);
    return;
  }
  addNewModels(contents.models, "imported file");
  refreshModels();
}

void ModelManager::OnDelete() {
  // Holds copies of the records rather than row numbers, because the numbers no longer fit once
  // edits_ has removed a model.
  std::vector<EntryDict> chosen;
  for (long i = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
       i = list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    chosen.push_back(edits_.models().at(static_cast<std::size_t>(i)));
  if (chosen.empty()) {
    vellkit::showinfo(_("Delete not available"), _("No model selected"), this);
    return;
  }
  const std::string question =
      chosen.size() == 1 ? _("Are you sure you want to delete the selected model?")
                         : fmt::sprintf(_("Are you sure you want to delete the %d selected models?"), chosen.size());
  if (!vellkit::askyesno(_("Delete Models"), question, this, wxICON_QUESTION)) return;
  edits_.remove(chosen);
  // The marks go as well, or they would outlast the models they belong to.
  for (const auto& m : chosen) checks_.uncheck(m);
  // With a meter the notice appears after any confirmed deletion, whether or not a deleted model
  // was checked.
  if (comm_) notice->Show();
  Layout();
  refreshModels();
}

void ModelManager::OnImport() {
  const std::string fname = vellkit::askopenfilename({}, "*.mdlx", _("Choose mdlx file to import"));
  // An empty file name leaves the models and the list as they are.
  if (!fname.empty()) doImport(fname);
}

std::vector<EntryDict> ModelManager::checkedModels() const {
  return checks_.checkedOf(edits_.models());
}

// Sends to the meter first and then commits the stored edits. A failed send is reported here and
// does not stop the commit or the closing. If edits_.apply() throws, the button's guard shows the
// error and the dialog stays open, since EndModal is not reached.
void ModelManager::OnApply() {
  notice->Hide();
  const auto checked = checkedModels();
  if (comm_) {
    try {
      // The whole list is converted before anything is sent, so a model that fails to convert
      // leaves the meter's contents alone. With nothing checked, an empty list is sent.
      std::vector<vellkit::ModelEquation> equations;
      for (const auto& m : checked) equations.push_back(modelEquation(m));
      comm_->setEquations(equations);
    } catch (const std::exception& e) {
      vellkit::showerror(_("Unable to send equations"), e.what(), this);
    }
  }
  edits_.apply();
  rval_ = checked;
  EndModal(wxID_APPLY);
}

void ModelManager::OnCancel() {
  rval_.reset();
  // The close event can also arrive while the dialog is not modal, and EndModal may only be called
  // on a modal one.
  if (IsModal()) EndModal(wxID_CANCEL);
}

void ModelManager::toggle(long row) {
  const auto& models = edits_.models();
  // Rows beyond the models are ignored; the size is cast to long so that the comparison stays
  // signed.
  if (!comm_ || row < 0 || row >= static_cast<long>(models.size())) return;
  std::vector<std::size_t> selected;
  for (long i = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
       i = list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    selected.push_back(static_cast<std::size_t>(i));
  const ModelChecks::Toggle done = checks_.toggle(models, static_cast<std::size_t>(row), selected);
  // A refusal returns before any row is redrawn, so the list goes on showing the marks it had.
  if (done.duplicateName) {
    vellkit::showerror(_("Duplicate Name"),
                       fmt::sprintf(_("Model Names on the device must be unique\n\nPlease unselect the model named "
                                      "\"%s\"\nbefore attempting to add this selection",
                                      false, true),
                                    *done.duplicateName),
                       this);
    return;
  }
  // checks_ names the rows it changed, and they all get the same new state; image and colour must
  // follow what refreshModels draws.
  for (std::size_t i : done.rows) {
    list->SetItemImage(static_cast<long>(i), done.on ? kChecked : kUnchecked);
    list->SetItemTextColour(static_cast<long>(i), done.on ? *wxBLUE : *wxBLACK);
  }
  notice->Show();
  Layout();
}

void ModelManager::mouseDown(wxMouseEvent& event) {
  int flags = 0;
  const long row = list->HitTest(event.GetPosition(), flags);
  // Uses the column's present width, as the user may have resized it: at 42 pixels, a click at x =
  // 41 toggles and one at x = 42 selects the row.
  if (row != wxNOT_FOUND && comm_ && event.GetPosition().x < list->GetColumnWidth(kSync)) {
    vellkit::runGuarded(this, [&] { toggle(row); });
    // Returning without Skip() keeps the click from the list's own handling, which would reduce a
    // selection of several rows to the clicked one before they could be toggled together.
    return;
  }
  // Other clicks go on to the list, which selects rows with them.
  event.Skip();
}

}  // namespace orvath

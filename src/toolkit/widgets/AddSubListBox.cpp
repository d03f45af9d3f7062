/*
 * Shows a list of strings under a button bar and keeps `choices` as the master copy. Adding,
 * removing and moving change `choices` first, then refill the list from it and restore a
 * highlight; a label edit runs the other way, from the list into `choices`. The owner is told
 * through the handlers in Params and through queued events. Since selecting by code is silenced,
 * code that must inform the owner of a new highlight calls the handler itself.
 */
#include "toolkit/widgets/AddSubListBox.h"

#include <utility>

#include <wx/bmpbuttn.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"

wxDEFINE_EVENT(vellkit::EVT_LISTBOX_CHANGED, vellkit::ListBoxChangedEvent);
wxDEFINE_EVENT(vellkit::EVT_LISTBOX_SHIFTED, vellkit::ListBoxShiftedEvent);
wxDEFINE_EVENT(vellkit::EVT_LISTBOX_ADD_ITEM, wxCommandEvent);
wxDEFINE_EVENT(vellkit::EVT_LISTBOX_DELETE_ITEM, wxCommandEvent);

namespace vellkit {

namespace {

constexpr int kButtonRoom = 22;  ///< label width given up for each optional button
constexpr int kListHeight = 120;

wxBitmapButton* pictureButton(wxWindow* parent, const char* picture, const std::string& tip) {
  wxBitmap b = assetBitmap(picture);
  // If the picture cannot be loaded, a blank 16 by 16 bitmap keeps the button present and
  // clickable.
  auto* button = new wxBitmapButton(parent, wxID_ANY, b.IsOk() ? b : wxBitmap(16, 16), wxDefaultPosition,
                                    wxDefaultSize, wxBORDER_NONE);
  button->SetToolTip(toWx(tip));
  return button;
}

}  // namespace

EditableListBox::EditableListBox(wxWindow* parent, const wxSize& size, bool editable)
    : wxListView(parent, wxID_ANY, wxDefaultPosition, size,
                 wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | (editable ? wxLC_EDIT_LABELS : 0)) {
  InsertColumn(0, wxString());
  fitColumn();
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    fitColumn();
    // Skipping lets the list view do its own size handling as well.
    e.Skip();
  });
  if (!editable) return;
  Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) { EditLabel(e.GetIndex()); });
  Bind(wxEVT_LIST_END_LABEL_EDIT, [this](wxListEvent& e) {
    if (e.IsEditCancelled()) return;
    auto* changed = new ListBoxChangedEvent(EVT_LISTBOX_CHANGED, GetId());
    changed->SetEventObject(this);
    // At this point the item still holds the old text and the event carries the new one.
    changed->data = {fromWx(GetItemText(e.GetIndex())), fromWx(e.GetLabel()), static_cast<int>(e.GetIndex())};
    // The queue takes ownership of the event.
    wxQueueEvent(this, changed);  // the label itself changes once this handler has returned
  });
}

std::vector<std::string> EditableListBox::strings() const {
  std::vector<std::string> out;
  for (long i = 0; i < GetItemCount(); ++i) out.push_back(fromWx(GetItemText(i)));
  return out;
}

void EditableListBox::setStrings(const std::vector<std::string>& strings) {
  // Refilling drops the highlight, so callers that want one set it again afterwards.
  DeleteAllItems();
  for (std::size_t i = 0; i < strings.size(); ++i) InsertItem(static_cast<long>(i), toWx(strings[i]));
}

void EditableListBox::fitColumn() {
  // The client width can be 0 before the window is laid out; the size handler fits the column
  // later.
  int width = GetClientSize().x;
  if (width > 0) SetColumnWidth(0, width);
}

AddSubListBox::AddSubListBox(wxWindow* parent, Params params)
    : wxPanel(parent, wxID_ANY), params_(std::move(params)) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* bar = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
  auto* barSizer = new wxBoxSizer(wxHORIZONTAL);
  // The label gives way to the buttons: with width 400 and three optional ones it gets 400 - 60 -
  // 66 = 274.
  const int optional = (params_.shiftUp ? 1 : 0) + (params_.shiftDown ? 1 : 0) + (params_.refresh ? 1 : 0);
  labelText_ = new wxStaticText(bar, wxID_ANY, toWx(params_.label), wxDefaultPosition,
                                wxSize(params_.width - 60 - kButtonRoom * optional, -1));
  barSizer->Add(labelText_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
  barSizer->AddStretchSpacer();

  auto add = [&](const char* name, const char* picture, const std::string& tip) {
    wxBitmapButton* button = pictureButton(bar, picture, tip);
    buttons[name] = button;
    barSizer->Add(button, 0, wxALIGN_CENTER_VERTICAL);
    return button;
  };
  addbtn = add("add", "add.png", _("Add new item to list"));
  minusbtn = add("remove", "minus.png", _("Remove selected item from list"));
  addbtn->Bind(wxEVT_BUTTON, &AddSubListBox::onAdd, this);
  minusbtn->Bind(wxEVT_BUTTON, &AddSubListBox::onRemove, this);
  if (params_.shiftUp)
    add("shiftUp", "up.png", _("Move selected item up in list"))
        ->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { onShift(e, -1); });
  if (params_.shiftDown)
    add("shiftDown", "down.png", _("Move selected item down in list"))
        ->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { onShift(e, 1); });
  if (params_.refresh)
    add("refresh", "refresh.png", _("Refresh items in list"))->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
      // Goes through the member, because the constructor's own `params` has been moved from and is
      // gone when the button is pressed.
      params_.refresh(e);
    });
  if (params_.readonly) {
    addbtn->Disable();
    minusbtn->Disable();
  }
  bar->SetSizer(barSizer);
  sizer->Add(bar, 0, wxEXPAND);

  const int barHeight = bar->GetBestSize().y;
  // A negative height selects the default of 120. Otherwise the bar's height is taken off, but at
  // least 20 stays for the list.
  const int listHeight = params_.height < 0 ? kListHeight : std::max(params_.height - barHeight, 20);
  lb = new EditableListBox(this, wxSize(params_.width, listHeight), params_.CanEdit);
  sizer->Add(lb, 1, wxEXPAND);
  lb->Bind(wxEVT_LIST_ITEM_SELECTED, &AddSubListBox::onSelected, this);
  lb->Bind(EVT_LISTBOX_CHANGED, &AddSubListBox::onLabelChanged, this);
  SetSizerAndFit(sizer);

  if (!params_.choices.empty()) SetStrings(params_.choices);
}

void AddSubListBox::SetStrings(const std::vector<std::string>& strings) {
  // Both copies are set together; positions in the list are used directly as indexes into
  // `choices`.
  choices = strings;
  lb->setStrings(strings);
}

int AddSubListBox::GetSelection() const { return static_cast<int>(lb->GetFirstSelected()); }

void AddSubListBox::SetSelection(int position) {
  // Selecting by code raises the list's selection event on some ports: the
  // owner hears only of the user's own choices.
  wxEventBlocker quiet(lb, wxEVT_LIST_ITEM_SELECTED);
  // Clears any old highlight first, so a position of -1 or one out of range leaves nothing
  // selected.
  for (long i = lb->GetFirstSelected(); i != -1; i = lb->GetNextSelected(i)) lb->Select(i, false);
  if (position >= 0 && position < lb->GetItemCount()) {
    lb->Select(position);
    lb->Focus(position);
  }
}

void AddSubListBox::DisableButton(const std::string& name) {
  if (auto it = buttons.find(name); it != buttons.end()) it->second->Disable();
}

void AddSubListBox::EnableButton(const std::string& name) {
  if (auto it = buttons.find(name); it != buttons.end()) it->second->Enable();
}

void AddSubListBox::onAdd(wxCommandEvent& event) {
  if (params_.customAdd) {
    params_.customAdd(event);
    return;
  }
  int selected = GetSelection();
  // With entry 1 selected the new one goes to 2; with nothing selected, -1 + 1 puts it at the
  // front. When insertAtSelection is false it goes to the end.
  int at = params_.insertAtSelection ? selected + 1 : static_cast<int>(choices.size());
  choices.insert(choices.begin() + at, params_.defaultValue);
  lb->setStrings(choices);
  SetSelection(at);
  // SetSelection raised no event, so the owner is told here, with nullptr in place of one.
  if (params_.handleSelection) params_.handleSelection(nullptr);
}

void AddSubListBox::onRemove(wxCommandEvent&) {
  int selected = GetSelection();
  if (selected < 0) return;
  // The highlight stays at the same position where possible: removing entry 0 of 3 selects 0
  // again, and removing entry 2 of 3 selects min(2, 1) = 1.
  choices.erase(choices.begin() + selected);
  lb->setStrings(choices);
  // The follow-up highlight is set before the owner hears of the removal, so an
  // owner that keeps a selection of its own has the last word on what is shown.
  SetSelection(choices.empty() ? -1 : std::min(selected, static_cast<int>(choices.size()) - 1));
  if (params_.removeSelection) params_.removeSelection(selected);
}

void AddSubListBox::onShift(wxCommandEvent& event, int by) {
  int selected = GetSelection();
  int target = selected + by;
  // Also stops the first entry from moving up and the last from moving down; nothing is posted
  // then.
  if (selected < 0 || target < 0 || target >= static_cast<int>(choices.size())) return;
  std::swap(choices[selected], choices[target]);
  lb->setStrings(choices);
  SetSelection(target);
  auto* shifted = new ListBoxShiftedEvent(EVT_LISTBOX_SHIFTED, GetId());
  shifted->SetEventObject(this);
  // The event carries its own copy of the order, so later changes to `choices` do not alter it.
  shifted->data = choices;
  wxQueueEvent(this, shifted);
  // The handler runs at once, before the queued event is delivered.
  if (by < 0 && params_.shiftUp) params_.shiftUp(event);
  if (by > 0 && params_.shiftDown) params_.shiftDown(event);
}

void AddSubListBox::onSelected(wxListEvent& event) {
  if (params_.handleSelection) params_.handleSelection(&event);
}

void AddSubListBox::onLabelChanged(ListBoxChangedEvent& event) {
  // The edit event was queued, so the list already shows the new label and can be read back.
  choices = lb->strings();
  // A copy is sent on under the panel's id and object, so the owner can listen to the panel
  // without knowing the inner list. This handler is bound to the list, so the copy does not
  // trigger it again.
  auto* again = static_cast<ListBoxChangedEvent*>(event.Clone());
  again->SetEventObject(this);
  again->SetId(GetId());
  wxQueueEvent(this, again);
}

}  // namespace vellkit

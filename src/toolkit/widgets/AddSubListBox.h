#pragma once
// A list with a button bar for adding, removing, moving and refreshing entries,
// optionally with labels edited in place.
//
// The list is a single-column list view in both forms: a GTK list box gives no
// reliable rectangle of an entry to lay an edit field over, while the list view
// edits its labels itself. Selecting an entry by code never calls the owner's
// selection handler; only the user's choice does.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/listctrl.h>
#include <wx/panel.h>

class wxBitmapButton;
class wxStaticText;

namespace vellkit {

/// An in-place label edit: the label before and after, and the entry's position.
struct ListLabelChange {
  std::string old;
  std::string new_;
  int id = -1;
};

class ListBoxChangedEvent : public wxCommandEvent {
 public:
  ListBoxChangedEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
  wxEvent* Clone() const override { return new ListBoxChangedEvent(*this); }
  ListLabelChange data;
};

class ListBoxShiftedEvent : public wxCommandEvent {
 public:
  ListBoxShiftedEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
  wxEvent* Clone() const override { return new ListBoxShiftedEvent(*this); }
  std::vector<std::string> data;  ///< the list's entries after the move
};

/// Posted after an in-place label edit, by the editable list and again by its AddSubListBox.
wxDECLARE_EVENT(EVT_LISTBOX_CHANGED, ListBoxChangedEvent);
/// Posted after the up or down button moved an entry.
wxDECLARE_EVENT(EVT_LISTBOX_SHIFTED, ListBoxShiftedEvent);
/// Declared for the users of this module; nothing sends them.
wxDECLARE_EVENT(EVT_LISTBOX_ADD_ITEM, wxCommandEvent);
wxDECLARE_EVENT(EVT_LISTBOX_DELETE_ITEM, wxCommandEvent);

/// A single-column list whose labels the user edits in place: a double click (or
/// Enter) on an entry opens the edit field; closing it with a changed or unchanged
/// text posts EVT_LISTBOX_CHANGED; Escape leaves the label as it was.
class EditableListBox : public wxListView {
 public:
  EditableListBox(wxWindow* parent, const wxSize& size, bool editable = true);
  /// The entries' labels in order.
  std::vector<std::string> strings() const;
  void setStrings(const std::vector<std::string>& strings);

 private:
  void fitColumn();
};

class AddSubListBox : public wxPanel {
 public:
  using SelectionHandler = std::function<void(wxCommandEvent* event)>;  ///< nullptr: no event
  using RemoveHandler = std::function<void(int position)>;
  using ButtonHandler = std::function<void(wxCommandEvent& event)>;

  struct Params {
    SelectionHandler handleSelection;
    RemoveHandler removeSelection;
    std::string label = "Target Range";
    int width = 400;
    int height = -1;
    ButtonHandler customAdd;  ///< replaces the built-in add when given
    ButtonHandler shiftUp;    ///< the up button exists only when given
    ButtonHandler shiftDown;  ///< the down button exists only when given
    ButtonHandler refresh;    ///< the refresh button exists only when given
    bool readonly = false;
    bool CanEdit = false;
    std::string defaultValue = "Unbounded to Unbounded";
    bool insertAtSelection = true;
    std::vector<std::string> choices;
  };

  AddSubListBox(wxWindow* parent, Params params);

  /// Sets the entries; the selection is cleared.
  void SetStrings(const std::vector<std::string>& strings);
  std::vector<std::string> GetStrings() const { return choices; }
  /// Position of the highlighted entry, -1 for none.
  int GetSelection() const;
  /// Highlights an entry (-1: none) without calling the selection handler.
  void SetSelection(int position);

  /// By the names "add", "remove", "shiftUp", "shiftDown", "refresh"; a name
  /// without a button does nothing.
  void DisableButton(const std::string& name);
  void EnableButton(const std::string& name);

  std::vector<std::string> choices;  ///< the entries as last set or changed
  std::map<std::string, wxBitmapButton*> buttons;
  wxBitmapButton* addbtn = nullptr;
  wxBitmapButton* minusbtn = nullptr;
  EditableListBox* lb = nullptr;

 private:
  void onAdd(wxCommandEvent& event);
  void onRemove(wxCommandEvent& event);
  void onShift(wxCommandEvent& event, int by);
  void onSelected(wxListEvent& event);
  void onLabelChanged(ListBoxChangedEvent& event);

  Params params_;
  wxStaticText* labelText_ = nullptr;
};

}  // namespace vellkit

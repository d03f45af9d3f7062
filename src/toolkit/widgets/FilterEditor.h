#pragma once
// Editing the conditions that records must meet to be shown: rows of three kinds
// (text, number, date) in a scrolled list, a per-column dialog that reports the
// edited list with EVT_SAVE, and an overview of every column's conditions that
// reports what is left with EVT_SAVE_OVERVIEW. Nothing is stored here.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>

class wxChoice;
class wxFlexGridSizer;
class wxTextCtrl;
class wxBoxSizer;

namespace vellkit {

class VellCalendarCtrl;

/// One condition as the editor gives it back: the operator (empty when none is
/// chosen), the value (text, or the chosen date of a date row), the row kind and
/// the row's position from 0.
struct EditedCondition {
  std::string filter;
  std::variant<std::string, wxDateTime> value;
  std::string type;
  int order_id = 0;
};

/// A stored condition of a column: the value is text, for a date the time-base
/// seconds written as a whole number.
struct FilterEntry {
  std::string name;
  std::string filter;
  std::string value;
  std::string type;
  std::int64_t order_id = 0;
  bool operator==(const FilterEntry&) const = default;
};

class SaveEvent : public wxCommandEvent {
 public:
  SaveEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
  wxEvent* Clone() const override { return new SaveEvent(*this); }
  std::vector<EditedCondition> data;
};

class RemoveEvent : public wxCommandEvent {
 public:
  RemoveEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
  wxEvent* Clone() const override { return new RemoveEvent(*this); }
  wxWindow* data = nullptr;  ///< the row to remove
};

class SaveOverview : public wxCommandEvent {
 public:
  SaveOverview(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
  wxEvent* Clone() const override { return new SaveOverview(*this); }
  std::vector<FilterEntry> data;
};

wxDECLARE_EVENT(EVT_SAVE, SaveEvent);
wxDECLARE_EVENT(EVT_REMOVE_ITEM, RemoveEvent);
wxDECLARE_EVENT(EVT_SAVE_OVERVIEW, SaveOverview);

/// The operators of a row kind ("text", "float" or "date"), in list order.
const std::vector<std::string>& filterOperators(const std::string& type);

/// The overview's order: operator, column name, order_id, type, value (code points).
void sortForOverview(std::vector<FilterEntry>& entries);

/// One condition row: delete button, operator choice, value field.
class FilterRowPanel : public wxPanel {
 public:
  FilterRowPanel(wxWindow* parent, const std::string& type);
  /// Selects the operator with this text (nothing for a text the kind does not
  /// offer) and shows the value; a date row reads "%d/%b/%Y".
  void setValues(const std::string& op, const std::string& value);
  EditedCondition condition(int order) const;
  const std::string& type() const { return type_; }
  wxChoice* choice() const { return choice_; }
  wxTextCtrl* text() const { return text_; }
  VellCalendarCtrl* date() const { return date_; }

 private:
  std::string type_;
  wxChoice* choice_;
  wxTextCtrl* text_ = nullptr;
  VellCalendarCtrl* date_ = nullptr;
};

/// The condition list: rows stacked in a white scrolled panel.
class FilterLB : public wxScrolledWindow {
 public:
  explicit FilterLB(wxWindow* parent, const wxSize& size = wxSize(200, 200));
  /// Appends a row of a kind, with a stored operator and value or the kind's defaults.
  FilterRowPanel* AddFilter(const std::string& type, const std::optional<std::pair<std::string, std::string>>& values = {});
  std::vector<EditedCondition> GetFilters() const;
  const std::vector<FilterRowPanel*>& rows() const { return rows_; }

 private:
  void onRemove(RemoveEvent& event);
  wxBoxSizer* sizer_;
  std::vector<FilterRowPanel*> rows_;
};

/// Header, condition list and, unless read-only, "Add New Filter" and "Done".
class FilterPanel : public wxPanel {
 public:
  FilterPanel(wxWindow* parent, const std::string& filterType, const std::string& header, bool readOnly);
  FilterLB* list() const { return list_; }

 private:
  std::string type_;
  FilterLB* list_;
};

/// The conditions of one column. Its owner binds EVT_SAVE on it.
class FilterDialog : public wxDialog {
 public:
  FilterDialog(wxWindow* parent, wxWindowID id, const std::string& title, const wxSize& size = wxDefaultSize,
               const std::string& header = "", bool readOnly = false, const std::string& filterType = "text");
  /// Fills the list from stored conditions (operator, value, type).
  void AddFilters(const std::vector<FilterEntry>& stored);
  FilterPanel* panel() const { return panel_; }

 private:
  FilterPanel* panel_;
};

/// Every stored condition, with remove buttons. "Done" reports those left.
class FilterOverviewDialog : public wxDialog {
 public:
  FilterOverviewDialog(wxWindow* parent, wxWindowID id, std::vector<FilterEntry> stored,
                       const wxSize& size = wxSize(440, 300));
  const std::vector<FilterEntry>& entries() const { return entries_; }

 private:
  void rebuild();
  std::vector<FilterEntry> entries_;
  wxScrolledWindow* list_;
  wxFlexGridSizer* grid_;
};

}  // namespace vellkit

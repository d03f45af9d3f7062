/*
 * Builds the rows, lists and dialogs in which filter conditions are edited, and reports the
 * results as events. A row's minus button posts an event that carries the row itself; as a command
 * event it climbs to the list, which takes the row out. "Done" in the panel collects a condition
 * from each row still listed, and the dialog sends that report on under its own id. The overview
 * dialog works differently: it edits a sorted copy of the stored entries, rebuilds its grid after
 * each removal and reports the entries left just before it closes.
 */
#include "toolkit/widgets/FilterEditor.h"

#include <algorithm>
#include <tuple>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/settings.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "toolkit/app/AssetManager.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/VellCalendarCtrl.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

// The header only declares these event types; each must be defined exactly once in the program,
// outside any function.
wxDEFINE_EVENT(vellkit::EVT_SAVE, vellkit::SaveEvent);
wxDEFINE_EVENT(vellkit::EVT_REMOVE_ITEM, vellkit::RemoveEvent);
wxDEFINE_EVENT(vellkit::EVT_SAVE_OVERVIEW, vellkit::SaveOverview);

namespace vellkit {

namespace {

wxBitmap assetPicture(const char* name) {
  wxBitmap b = assetBitmap(name);
  return b.IsOk() ? b : wxBitmap(16, 16);  // a button needs some picture
}

wxBitmapButton* flatButton(wxWindow* parent, const char* picture) {
  return new wxBitmapButton(parent, wxID_ANY, assetPicture(picture), wxDefaultPosition, wxDefaultSize,
                            wxBORDER_NONE);
}

/// "%d/%b/%Y" of a stored date (time-base seconds as text); the text itself when it is no number.
std::string storedDateText(const std::string& seconds) {
  auto v = numtext::parseInt(seconds);
  if (!v) return seconds;
  std::string text = vellsecond::vellToDate(*v);
  // The date field reads day, month and year with slashes between them, so a text like
  // "30-Sep-2026" has to become "30/Sep/2026".
  std::replace(text.begin(), text.end(), '-', '/');
  return text;
}

}  // namespace

// Any type other than "float" and "date" gets the text operators. The texts are also what a
// condition holds as its operator, and setValues looks them up exactly: after a change of wording,
// a condition with the old text selects nothing. The returned reference stays valid because the
// lists are static.
const std::vector<std::string>& filterOperators(const std::string& type) {
  static const std::vector<std::string> text = {"contains",   "does not contain", "starts with", "does not start with",
                                                "ends with",  "does not end with", "is",         "is not"};
  static const std::vector<std::string> number = {"less than",    "greater than", "less than or equal",
                                                  "greater than or equal", "equal", "not equal"};
  static const std::vector<std::string> date = {"before and includes", "after and includes", "is", "is not"};
  if (type == "float") return number;
  if (type == "date") return date;
  return text;
}

void sortForOverview(std::vector<FilterEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const FilterEntry& a, const FilterEntry& b) {
    // The operator is compared first, so "contains" on column B comes before "is" on column A.
    // order_id compares as a number (2 before 10), but value as text ("10" before "9").
    return std::tie(a.filter, a.name, a.order_id, a.type, a.value) <
           std::tie(b.filter, b.name, b.order_id, b.type, b.value);
  });
}

// ---- one row ----

FilterRowPanel::FilterRowPanel(wxWindow* parent, const std::string& type)
    : wxPanel(parent), type_(type == "float" || type == "date" ? type : "text") {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  wxBitmapButton* remove = flatButton(this, "minus.png");
  // The event is posted, so the list handles it after the button's click handler has returned. The
  // pointer in data stays good meanwhile, since the list hides a removed row and does not destroy
  // it.
  remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    RemoveEvent ev(EVT_REMOVE_ITEM, GetId());
    ev.SetEventObject(this);
    ev.data = this;
    wxPostEvent(this, ev);
  });
  row->Add(remove, 0, wxALIGN_CENTER_VERTICAL);
  wxArrayString ops;
  for (const std::string& op : filterOperators(type_)) ops.Add(toWx(op));
  choice_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, ops);
  // At least 140 pixels, wider where the toolkit's font needs it to show every operator.
  choice_->SetMinSize(wxSize(std::max(140, choice_->GetBestSize().x), -1));
  row->Add(choice_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
  if (type_ == "date") {
    date_ = new VellCalendarCtrl(this, wxDefaultDateTime, wxDefaultSize);
    // Room for a sample date in the current font, the drop-down button and 24 pixels of margin.
    // With a text of 90 and a button of 30 this is 144, which beats the minimum of 120 below.
    const int dateWidth = GetTextExtent("30/Sep/2026").x + date_->GetButtonSize().x + 24;
    date_->SetMinSize(wxSize(std::max(120, dateWidth), -1));
    row->Add(date_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    // Each default operator set in this constructor must match a text from filterOperators for the
    // row's kind, or the default is not selected.
    choice_->SetStringSelection("before and includes");
  } else {
    text_ = new wxTextCtrl(this, wxID_ANY);
    text_->SetMaxLength(type_ == "float" ? 15 : 50);
    row->Add(text_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    if (type_ == "float") {
      choice_->SetStringSelection("equal");
      // ChangeValue, unlike SetValue, sends no text event, so filling the field does not look like
      // typing.
      text_->ChangeValue("0.00");
    } else {
      choice_->SetStringSelection("contains");
    }
  }
  SetSizer(row);
}

void FilterRowPanel::setValues(const std::string& op, const std::string& value) {
  // The second argument makes the search case-sensitive: "Contains" does not find "contains".
  const int index = choice_->FindString(toWx(op), true);
  choice_->SetSelection(index);  // wxNOT_FOUND leaves nothing chosen
  // The constructor creates either the date field or the text field, so just one of these two
  // lines takes effect.
  if (date_) date_->SetValue(toWx(value));
  if (text_) text_->ChangeValue(toWx(value));
}

EditedCondition FilterRowPanel::condition(int order) const {
  EditedCondition c;
  c.filter = choice_->GetSelection() == wxNOT_FOUND ? std::string() : fromWx(choice_->GetStringSelection());
  // The row kind decides which alternative the variant holds: a wxDateTime for a date row, a
  // string for the others. A number stays the text that was typed; it is not parsed or checked
  // here.
  if (date_)
    c.value = date_->GetDate();
  else
    c.value = fromWx(text_->GetValue());
  c.type = type_;
  c.order_id = order;
  return c;
}

// ---- the list ----

FilterLB::FilterLB(wxWindow* parent, const wxSize& size)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, size, wxBORDER_SIMPLE | wxVSCROLL) {
  SetBackgroundColour(*wxWHITE);
  sizer_ = new wxBoxSizer(wxVERTICAL);
  SetSizer(sizer_);
  // A horizontal rate of 0 turns sideways scrolling off, which is why AddFilter has to widen the
  // list for a wide row.
  SetScrollRate(0, 10);
  // Rows are children of the list, so their posted remove events arrive here without a binding on
  // each row.
  Bind(EVT_REMOVE_ITEM, &FilterLB::onRemove, this);
}

FilterRowPanel* FilterLB::AddFilter(const std::string& type,
                                    const std::optional<std::pair<std::string, std::string>>& values) {
  // The window tree owns the row through its parent; rows_ only points to it and keeps the order
  // shown.
  auto* row = new FilterRowPanel(this, type);
  if (values) row->setValues(values->first, values->second);
  sizer_->Add(row, 0, wxEXPAND);
  rows_.push_back(row);
  // The list scrolls only up and down: it widens (and its dialog with it) to show a whole row.
  const int need = row->GetBestSize().x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) + 4;
  // The minimum width only grows here. A row of 360 with a scroll bar of 15 needs 379, so a
  // minimum of 325 is raised to 379; a later, narrower row changes nothing.
  if (need > GetMinSize().x) {
    SetMinSize(wxSize(need, GetMinSize().y));
    if (wxWindow* top = wxGetTopLevelParent(this); top && top->GetSizer()) top->GetSizer()->SetSizeHints(top);
  }
  // The scrollable height has to be worked out again after each change of rows, or the scroll bar
  // would not reach the last one.
  FitInside();
  Layout();
  return row;
}

std::vector<EditedCondition> FilterLB::GetFilters() const {
  std::vector<EditedCondition> out;
  // Positions are numbered afresh on each call, so removals leave no gaps: with rows 0, 1 and 2,
  // taking out 1 makes the old 2 the new 1.
  for (std::size_t i = 0; i < rows_.size(); ++i) out.push_back(rows_[i]->condition(static_cast<int>(i)));
  return out;
}

void FilterLB::onRemove(RemoveEvent& event) {
  auto it = std::find(rows_.begin(), rows_.end(), event.data);
  // A second event for a row already taken out finds nothing and changes nothing.
  if (it == rows_.end()) return;
  FilterRowPanel* row = *it;
  rows_.erase(it);
  // Detach takes the row out of the layout but leaves its window alive, as the event may still
  // refer to it.
  sizer_->Detach(row);
  row->Hide();  // kept until the dialog closes
  FitInside();
  Layout();
}

// ---- panel and dialog ----

FilterPanel::FilterPanel(wxWindow* parent, const std::string& filterType, const std::string& header, bool readOnly)
    : wxPanel(parent), type_(filterType) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->SetMinSize(wxSize(315, 310));  // at least; wider when a row needs it
  if (!header.empty()) {
    top->AddSpacer(10);
    top->Add(new wxStaticText(this, wxID_ANY, toWx(header)), 0, wxALIGN_CENTER);
    top->AddSpacer(10);
  } else {
    top->AddSpacer(10);
  }
  list_ = new FilterLB(this, wxSize(325, 200));
  top->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
  if (!readOnly) {
    auto* add = new wxButton(this, wxID_ANY, toWx(_("Add New Filter")), wxDefaultPosition, wxDefaultSize,
                             wxBORDER_NONE);
    add->SetBitmap(assetPicture("add.png"));
    // A new row has the panel's own kind and that kind's defaults, whatever kinds the stored rows
    // have.
    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { list_->AddFilter(type_); });
    top->Add(add, 0, wxLEFT | wxTOP, 10);
    auto* done = new wxButton(this, wxID_ANY, toWx(_("Done")));
    // The conditions are read at the click and travel inside the event. The panel closes nothing;
    // that is left to whoever handles the report.
    done->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      SaveEvent ev(EVT_SAVE, GetId());
      ev.SetEventObject(this);
      ev.data = list_->GetFilters();
      wxPostEvent(this, ev);
    });
    top->Add(done, 0, wxALIGN_CENTER | wxALL, 10);
  }
  SetSizer(top);
}

FilterDialog::FilterDialog(wxWindow* parent, wxWindowID id, const std::string& title, const wxSize& size,
                           const std::string& header, bool readOnly, const std::string& filterType)
    : wxDialog(parent, id, toWx(title), wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  panel_ = new FilterPanel(this, filterType, header, readOnly);
  // The panel's report goes on from the dialog, where its owner listens.
  panel_->Bind(EVT_SAVE, [this](SaveEvent& e) {
    // The copy carries the conditions along. The first event is not skipped, so it ends at the
    // panel, and a handler on the dialog gets one report, with the dialog as its source and the
    // dialog's id.
    SaveEvent again(e);
    again.SetEventObject(this);
    again.SetId(GetId());
    wxPostEvent(this, again);
  });
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(panel_, 1, wxEXPAND);
  SetSizer(sizer);
  // A size given by the caller is kept; only the default size is replaced by one that fits the
  // content.
  if (size == wxDefaultSize) Fit();
}

// Rows are appended in the order given, after any already there; order_id is not looked at. Each
// row takes the type of its own entry, not the one the dialog was made with.
void FilterDialog::AddFilters(const std::vector<FilterEntry>& stored) {
  for (const FilterEntry& f : stored) {
    const std::string value = f.type == "date" ? storedDateText(f.value) : f.value;
    panel_->list()->AddFilter(f.type, std::make_pair(f.filter, value));
  }
}

// ---- overview ----

FilterOverviewDialog::FilterOverviewDialog(wxWindow* parent, wxWindowID id, std::vector<FilterEntry> stored,
                                           const wxSize& size)
    : wxDialog(parent, id, toWx(_("Filters Overview")), wxDefaultPosition, size), entries_(std::move(stored)) {
  // Sorted before the first rebuild, since the remove buttons refer to entries by index.
  sortForOverview(entries_);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, wxID_ANY, toWx(_("Overview Of Applied Filters"))), 0, wxALIGN_CENTER | wxTOP | wxBOTTOM,
           12);
  top->Add(new wxStaticLine(this), 0, wxEXPAND);
  list_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 220), wxVSCROLL);
  list_->SetBackgroundColour(*wxWHITE);
  list_->SetScrollRate(0, 10);
  // Four columns, with gaps of 5 between rows and 15 between columns. rebuild must add exactly
  // four items for each entry, or the later cells slip into the wrong columns.
  grid_ = new wxFlexGridSizer(4, 5, 15);
  auto* inner = new wxBoxSizer(wxVERTICAL);
  inner->Add(grid_, 0, wxALL, 5);
  list_->SetSizer(inner);
  top->Add(list_, 1, wxEXPAND);
  top->Add(new wxStaticLine(this), 0, wxEXPAND);
  auto* done = new wxButton(this, wxID_ANY, toWx(_("Done")));
  done->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    SaveOverview ev(EVT_SAVE_OVERVIEW, GetId());
    ev.SetEventObject(this);
    ev.data = entries_;
    // Delivered before the dialog closes: a posted event would die with the dialog.
    ProcessWindowEvent(ev);
    // EndModal may be called only on a dialog shown with ShowModal; one shown with Show is closed
    // instead.
    if (IsModal())
      EndModal(wxID_OK);
    else
      Close();
  });
  top->Add(done, 0, wxALIGN_RIGHT | wxALL, 15);
  top->SetMinSize(size);
  SetSizer(top);
  // The grid is filled before Fit so that its cells count in the measured size; the minimum set
  // above keeps the result from falling below the requested size.
  rebuild();
  Fit();
}

// Makes the grid anew from entries_. The buttons hold indices, which go stale with each removal:
// of entries 0, 1 and 2, removing 1 moves the old 2 to 1, and only new buttons know that.
void FilterOverviewDialog::rebuild() {
  // With true, Clear destroys the cell windows too, not just their places in the sizer.
  grid_->Clear(true);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const FilterEntry& f = entries_[i];
    wxBitmapButton* remove = flatButton(list_, "minus.png");
    remove->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) {
      // The button goes with the rebuilt list: rebuild once its click has returned.
      CallAfter([this, i] {
        // The bounds check covers a second removal queued before the first one had rebuilt the
        // list: its index may then lie past the end.
        if (i < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        rebuild();
      });
    });
    grid_->Add(remove, 0, wxALIGN_CENTER_VERTICAL);
    grid_->Add(new wxStaticText(list_, wxID_ANY, toWx(f.name)), 0, wxALIGN_CENTER_VERTICAL);
    grid_->Add(new wxStaticText(list_, wxID_ANY, toWx(f.filter)), 0, wxALIGN_CENTER_VERTICAL);
    // Works on a copy, so that only the shown text is formatted and entries_ keeps the stored
    // seconds for the report. A date that is no whole number is shown as it is stored.
    std::string value = f.value;
    if (f.type == "date")
      if (auto secs = numtext::parseInt(f.value)) value = vellsecond::vellToAsciiVell(*secs, "%H:%M:%S", "%d/%b/%Y").first;
    grid_->Add(new wxStaticText(list_, wxID_ANY, toWx(value)), 0, wxALIGN_CENTER_VERTICAL);
  }
  // Fewer or more rows change the height to scroll through, so it is measured again before the
  // cells are placed.
  list_->FitInside();
  list_->Layout();
}

}  // namespace vellkit

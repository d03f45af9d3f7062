#pragma once
// A compact date field: a text showing one date as "%d/%b/%Y" that is changed only
// by keys (Left and Right choose the day, month or year, Up and Down step it) or by
// the month calendar that Space, F4 or the button opens. Optionally a check box
// makes the field "Unbounded".
#include <optional>
#include <string>

#include <wx/combo.h>
#include <wx/datetime.h>

#include "toolkit/widgets/DateSteps.h"

class wxCheckBox;
class wxGenericCalendarCtrl;

namespace vellkit {

class CalendarPopup;

class VellCalendarCtrl : public wxComboCtrl {
 public:
  /// `selection` is the date to show; an invalid date (or none) gives today.
  VellCalendarCtrl(wxWindow* parent, const wxDateTime& selection = wxDefaultDateTime,
                   const wxSize& size = wxDefaultSize, bool addCheckbox = false,
                   const wxPoint& pos = wxDefaultPosition, long style = 0);

  /// The calendar's date while enabled; an invalid date while unbounded.
  wxDateTime GetDateValue() const;
  /// The calendar's date.
  wxDateTime GetDate() const;
  /// Shows the text and, when it reads as "%d/%b/%Y", sets the calendar to it
  /// (otherwise logs "Unable to Parse Date for" and keeps the calendar's date);
  /// then posts a date-changed event from the control.
  void SetValue(const wxString& text) override;
  void SetDate(const wxDateTime& date);
  /// Time-base seconds of the date's midnight, and back.
  std::int64_t GetVellTime() const;
  void SetVellTime(std::int64_t seconds);
  /// Ticks or clears the check box and applies it (nothing without one).
  void SetEnabled(bool value = true);
  bool IsBounded() const { return enabled_; }

  /// 0 day, 1 month, 2 year.
  int chosenPart() const { return part_; }
  const datesteps::PartRanges& partRanges() const { return ranges_; }
  wxGenericCalendarCtrl* calendar() const;
  wxCheckBox* checkBox() const { return check_; }

 private:
  friend class CalendarPopup;
  void onKey(wxKeyEvent& event);
  void choosePartFromInsertion();
  void selectPart();
  void applyCheck();
  /// Closing the calendar by a key: focus back, chosen part selected, focus moved on.
  void closedByKey();

  CalendarPopup* popup_;
  wxCheckBox* check_ = nullptr;
  datesteps::PartRanges ranges_{};
  int part_ = 0;
  bool enabled_ = true;
};

/// Asks for a date in a small modal dialog; nothing when cancelled.
std::optional<wxDateTime> promptDate(const std::string& title = "Select Date",
                                     const std::string& message = "Select a Date",
                                     const wxDateTime& start = wxDateTime::Now());

}  // namespace vellkit

/*
 * Shows one date as text and keeps the date itself in the popup object, which the control reads
 * for every query. Changes to the date run through SetValue: it displays the text, works out where
 * day, month and year stand in it, parses it back into the popup's date and posts the change
 * event. Arrow keys step the date and call SetDate, and the calendar hands its choice to SetDate
 * when it closes. The check box switches between that date and an "Unbounded" text without losing
 * the date. The constructor prepares the popup object before Create and attaches it afterwards.
 */
#include "toolkit/widgets/VellCalendarCtrl.h"

#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/generic/calctrlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "toolkit/app/AssetManager.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/Print.h"

namespace vellkit {

namespace {

// Shared by formatDate and parseDate, because SetDate writes a text that SetValue must be able to
// read back.
constexpr const char* kDateFormat = "%d/%b/%Y";

std::string formatDate(const wxDateTime& date) {
  vellsecond::BrokenDownTime t;
  t.year = date.GetYear();
  // wxDateTime counts months from 0 and the broken-down time from 1, so March goes from 2 to 3.
  // parseDate and fromYmd subtract the 1 again.
  t.month = date.GetMonth() + 1;
  t.day = date.GetDay();
  return vellsecond::formatBrokenDown(t, kDateFormat);
}

/// The date a "%d/%b/%Y" text names, read with the same month names that wrote it.
std::optional<wxDateTime> parseDate(const std::string& text) {
  try {
    const auto t = vellsecond::vellToDatetime(vellsecond::parseVellTimeStr(text, kDateFormat));
    return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(t.day), static_cast<wxDateTime::Month>(t.month - 1),
                      t.year);
  } catch (const std::exception&) {
    // Unreadable text is an ordinary result here, not an error: SetValue then keeps the date it
    // had.
    return std::nullopt;
  }
}

datesteps::Ymd toYmd(const wxDateTime& d) { return {d.GetYear(), d.GetMonth() + 1, d.GetDay()}; }
wxDateTime fromYmd(const datesteps::Ymd& d) {
  return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(d.day), static_cast<wxDateTime::Month>(d.month - 1), d.year);
}

}  // namespace

/// The month calendar shown under the field.
class CalendarPopup : public wxComboPopup {
 public:
  explicit CalendarPopup(const wxDateTime& date) : date_(date) {}
  bool Create(wxWindow* parent) override {
    calendar_ = new wxGenericCalendarCtrl(parent, wxID_ANY, date_, wxDefaultPosition, wxDefaultSize,
                                          static_cast<long>(wxCAL_SHOW_HOLIDAYS) | wxBORDER_SIMPLE);
    calendar_->SetBackgroundColour(*wxWHITE);
    calendar_->Bind(wxEVT_KEY_DOWN, &CalendarPopup::onKey, this);
    calendar_->Bind(wxEVT_LEFT_DOWN, &CalendarPopup::onClick, this);
    return true;
  }
  wxWindow* GetControl() override { return calendar_; }
  wxString GetStringValue() const override { return toWx(formatDate(date_)); }
  // Text handed over by the combo control is ignored; after construction date_ changes only
  // through the owner's SetValue.
  void SetStringValue(const wxString&) override {}
  wxSize GetAdjustedSize(int, int, int) override {
    wxSize best = calendar_->GetBestSize();
    // The popup is at least 200 wide: a best width of 180 becomes 200, while 230 stays 230.
    return wxSize(std::max(200, best.x), best.y);
  }
  // Opening the calendar ticks the check box, if there is one, so an unbounded field becomes
  // bounded again. take_ starts as true, so a popup dismissed without a key or a day click still
  // hands over the date shown in the calendar.
  void OnPopup() override {
    owner()->SetEnabled(true);
    before_ = date_;
    take_ = true;
    byKey_ = false;
    calendar_->SetDate(date_);
    calendar_->SetFocus();
  }
  void OnDismiss() override {
    // Only Escape clears take_, and then the date from before the popup opened is set again.
    const wxDateTime chosen = take_ ? calendar_->GetDate() : before_;
    owner()->SetDate(chosen);
    // Deferred so that the focus moves only after the popup has finished closing.
    if (byKey_) owner()->CallAfter([c = owner()] { c->closedByKey(); });
  }

  wxDateTime date_;

 private:
  // The cast holds because this popup is only ever attached to a VellCalendarCtrl, in that class's
  // constructor.
  VellCalendarCtrl* owner() { return static_cast<VellCalendarCtrl*>(GetComboCtrl()); }
  // Both flags are set before Dismiss because OnDismiss reads them.
  void closeWith(bool take) {
    take_ = take;
    byKey_ = true;
    Dismiss();
  }
  // The closing keys are not skipped, so the calendar never handles them itself. Other keys pass
  // through and move the day inside the calendar.
  void onKey(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
      case WXK_ESCAPE:
        return closeWith(false);
      case WXK_F4:
      case WXK_TAB:
      case WXK_SPACE:
      case WXK_RETURN:
      case WXK_NUMPAD_ENTER:
        return closeWith(true);
      default:
        event.Skip();
    }
  }
  void onClick(wxMouseEvent& event) {
    wxDateTime day;
    if (calendar_->HitTest(event.GetPosition(), &day) == wxCAL_HITTEST_DAY && day.IsValid()) {
      // The clicked day must be in the calendar before Dismiss, since OnDismiss takes the date
      // from there. One click therefore both chooses and closes.
      calendar_->SetDate(day);
      take_ = true;
      byKey_ = false;
      Dismiss();
      return;
    }
    event.Skip();  // the month and year arrows
  }

  wxGenericCalendarCtrl* calendar_ = nullptr;
  wxDateTime before_;
  bool take_ = true;
  bool byKey_ = false;
};

VellCalendarCtrl::VellCalendarCtrl(wxWindow* parent, const wxDateTime& selection, const wxSize& size,
                                   bool addCheckbox, const wxPoint& pos, long style)
    : popup_(new CalendarPopup(selection.IsValid() ? selection : wxDateTime::Today())) {
  // The alternate popup window lets the calendar take the keyboard focus, which OnPopup's SetFocus
  // and the key handling in CalendarPopup depend on.
  UseAltPopupWindow(true);
  EnablePopupAnimation(false);
  // The text starts right of the check box. Set before the control exists, the
  // width is part of the text field's first layout; set after, it would move the
  // text field of a control that has no size yet and give it a negative width.
  if (addCheckbox) SetCustomPaintWidth(20);
  Create(parent, wxID_ANY, wxEmptyString, pos, size, style);
  try {
    ensureImageHandlers();
    wxImage button(toWx(getResource("", "calendar.bmp")), wxBITMAP_TYPE_BMP);
    if (button.IsOk()) SetButtonBitmaps(pil_to_wx(button), true);
  } catch (const std::exception& e) {
    print(std::string("Cannot load the calendar button: ") + e.what());
  }
  // The combo control owns the popup from here on, so popup_ is a plain pointer that is not
  // deleted by this class.
  SetPopupControl(popup_);
  Bind(wxEVT_KEY_DOWN, &VellCalendarCtrl::onKey, this);
  Bind(wxEVT_CHAR, [](wxKeyEvent&) {});  // nothing is typed into the field
  if (wxTextCtrl* text = GetTextCtrl()) {
    text->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
      e.Skip();
      // Selecting is put off until the text field has done its own focus handling, which could
      // otherwise replace the selection.
      CallAfter([this] { selectPart(); });
    });
    text->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
      e.Skip();
      // Collapses the selection to the caret, so no part stays highlighted once the focus is gone.
      if (wxTextCtrl* t = GetTextCtrl()) t->SetSelection(t->GetInsertionPoint(), t->GetInsertionPoint());
      // Re-posted as the control's own event.
      wxFocusEvent own(wxEVT_KILL_FOCUS, GetId());
      own.SetEventObject(this);
      wxPostEvent(this, own);
    });
  }
  if (addCheckbox) {
    check_ = new wxCheckBox(this, wxID_ANY, wxEmptyString, wxPoint(3, 4));
    // Matches the initial enabled_ of true.
    check_->SetValue(true);
    check_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
      // The state is applied before the event is posted, so a listener already sees the new
      // bounded state. The event carries this control's id, not the check box's.
      applyCheck();
      wxCommandEvent own(wxEVT_CHECKBOX, GetId());
      own.SetEventObject(this);
      own.SetInt(e.GetInt());
      wxPostEvent(this, own);
    });
  }
  // Goes through SetValue to fill the text and the part ranges, which also means that a
  // date-changed event is posted during construction.
  SetDate(popup_->date_);
}

wxGenericCalendarCtrl* VellCalendarCtrl::calendar() const {
  return static_cast<wxGenericCalendarCtrl*>(popup_->GetControl());
}

wxDateTime VellCalendarCtrl::GetDate() const { return popup_->date_; }

wxDateTime VellCalendarCtrl::GetDateValue() const { return enabled_ ? popup_->date_ : wxDateTime(); }

void VellCalendarCtrl::SetValue(const wxString& text) {
  wxComboCtrl::SetValue(text);
  // The ranges must belong to the new text before selectPart uses them below.
  ranges_ = datesteps::partRanges(text.ToStdWstring());
  if (auto date = parseDate(fromWx(text))) {
    popup_->date_ = *date;
  } else {
    print("Unable to Parse Date for " + fromWx(text));
  }
  if (enabled_) selectPart();
  // Posted even when the text could not be read or names the same date, so a listener cannot take
  // the event as proof of a change.
  wxDateEvent changed(this, popup_->date_, wxEVT_DATE_CHANGED);
  wxPostEvent(this, changed);
}

// The date travels as text, so a time of day is dropped: 14:30 on a day comes back as midnight of
// that day.
void VellCalendarCtrl::SetDate(const wxDateTime& date) { SetValue(toWx(formatDate(date))); }

std::int64_t VellCalendarCtrl::GetVellTime() const { return vellsecond::wxdtToVell(popup_->date_); }

void VellCalendarCtrl::SetVellTime(std::int64_t seconds) { SetDate(vellsecond::vellToWxDateTime(seconds)); }

void VellCalendarCtrl::SetEnabled(bool value) {
  if (!check_) return;
  // Setting the box from code sends no check box event, so applyCheck has to be called here.
  check_->SetValue(value);
  applyCheck();
}

void VellCalendarCtrl::applyCheck() {
  // Must come first: SetValue and selectPart test enabled_ while the date is put back.
  enabled_ = check_->GetValue();
  wxTextCtrl* text = GetTextCtrl();
  if (enabled_) {
    if (text) text->Enable();
    SetForegroundColour(*wxBLACK);
    if (text) text->SetForegroundColour(*wxBLACK);
    // Rewriting the kept date restores the text and part ranges that the unbounded state replaced.
    SetDate(popup_->date_);
  } else {
    if (text) text->SetForegroundColour(*wxLIGHT_GREY);
    // Calls the base class on purpose: the override would try to parse "Unbounded" and post a
    // date-changed event. The popup keeps its date for when the box is ticked again.
    wxComboCtrl::SetValue(toWx(_("Unbounded")));
    if (text) text->Disable();
    ranges_ = {};
  }
}

void VellCalendarCtrl::selectPart() {
  wxTextCtrl* text = GetTextCtrl();
  // The focus handler calls this with a delay, so the field may have become unbounded in the
  // meantime.
  if (!text || !enabled_) return;
  text->SetSelection(ranges_[part_].first, ranges_[part_].second);
}

// Lets a mouse click choose the part. While the selection still covers the chosen part nothing
// changes; otherwise the part at the caret becomes the chosen one.
void VellCalendarCtrl::choosePartFromInsertion() {
  wxTextCtrl* text = GetTextCtrl();
  if (!text) return;
  long from = 0, to = 0;
  text->GetSelection(&from, &to);
  if (from == ranges_[part_].first && to == ranges_[part_].second) return;
  part_ = datesteps::partAt(ranges_, text->GetInsertionPoint());
}

void VellCalendarCtrl::onKey(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_TAB) {
    // Handled before the enabled_ test, so Tab leaves the field even while it is unbounded.
    Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
    return;
  }
  if (!enabled_) return;
  switch (key) {
    case WXK_LEFT:
    case WXK_RIGHT:
      choosePartFromInsertion();
      // Stops at the ends instead of wrapping: Left on the day gives -1, held at 0, and Right on
      // the year gives 3, held at 2.
      part_ = std::clamp(part_ + (key == WXK_LEFT ? -1 : 1), 0, 2);
      selectPart();
      return;
    case WXK_UP:
    case WXK_DOWN: {
      choosePartFromInsertion();
      // part_ is untouched and SetValue selects it again, so repeated presses keep stepping the
      // same part.
      SetDate(fromYmd(datesteps::stepDate(toYmd(popup_->date_), part_, key == WXK_UP ? 1 : -1)));
      return;
    }
    case WXK_SPACE:
    case WXK_F4:
      if (!event.AltDown()) Popup();
      return;
    default:
      return;  // every other key is swallowed
  }
}

// Runs after any closing key, Escape included: the user continues at the next control, as if Tab
// had been pressed in the field.
void VellCalendarCtrl::closedByKey() {
  SetFocus();
  selectPart();
  Navigate(wxNavigationKeyEvent::IsForward);
}

std::optional<wxDateTime> promptDate(const std::string& title, const std::string& message, const wxDateTime& start) {
  wxDialog dialog(nullptr, wxID_ANY, toWx(title));
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(&dialog, wxID_ANY, toWx(message)), 0, wxALL, 15);
  auto* picker = new VellCalendarCtrl(&dialog, start, wxSize(150, -1));
  top->Add(picker, 0, wxALIGN_RIGHT | wxRIGHT, 15);
  top->AddSpacer(15);
  top->Add(new wxStaticLine(&dialog, wxID_ANY, wxDefaultPosition, wxSize(170, -1)), 0, wxALIGN_CENTER);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(&dialog, wxID_OK, toWx(_("OK"))), 0, wxRIGHT, 10);
  buttons->Add(new wxButton(&dialog, wxID_CANCEL, toWx(_("Cancel"))));
  top->Add(buttons, 0, wxALIGN_CENTER | wxTOP, 10);
  top->AddSpacer(5);
  top->SetMinSize(wxSize(200, -1));
  dialog.SetSizerAndFit(top);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  // The dialog owns the picker, so the date is copied out before the dialog goes out of scope. It
  // is a midnight value even when start carried a time.
  return picker->GetDate();
}

}  // namespace vellkit

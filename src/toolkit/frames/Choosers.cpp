/*
 * Drop-down lists that draw their own items: colours with a swatch, markers with their symbol,
 * line widths with a sample line, and sensors grouped under headings. The sensor list does the
 * most work, since a heading is an item like the others but must not stay chosen. It remembers the
 * last accepted index, puts it back when a heading is picked, and passes an event on only for a
 * real change. Selection by name goes through mapSensors, whose answer decides whether an existing
 * item is selected or an extra one is appended. Selections made by code must use
 * SensorChoice::SetSelection, which keeps the remembered index in step.
 */
#include "toolkit/frames/Choosers.h"

#include <algorithm>
#include <stdexcept>

#include <wx/dc.h>
#include <wx/fontenum.h>
#include <wx/settings.h>

#include "sensorlib/SensorLib.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/plot/PlotCanvasCore.h"
#include "toolkit/plot/WxPlotDC.h"
#include "toolkit/util/Print.h"

namespace vellkit {

namespace {

// Serves two purposes: it is put before an appended sensor name, and mapSensors takes a name
// containing it as already in list form.
constexpr const char* kIndent = "    ";
const wxColour kItemBlue(0, 0, 250);
const wxColour kStarGrey(120, 120, 120);

// Strips blanks only, not tabs; text of nothing but blanks becomes empty.
std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string withoutStar(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '*'), s.end());
  return s;
}

/// The text of the selected item; empty without a selection.
std::string selectedText(const wxOwnerDrawnComboBox& box) {
  const int at = box.GetSelection();
  return at == wxNOT_FOUND ? std::string() : fromWx(box.GetString(static_cast<unsigned>(at)));
}

wxArrayString toWxList(const std::vector<std::string>& items) {
  wxArrayString out;
  for (const std::string& s : items) out.Add(toWx(s));
  return out;
}

}  // namespace

// ---- common base ----------------------------------------------------------------

StyleComboBox::StyleComboBox(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                             const wxSize& size, const wxArrayString& choices, long style, int itemHeight)
    : wxOwnerDrawnComboBox(parent, id, value, pos, size, choices, style | wxCB_READONLY), itemHeight_(itemHeight) {}

// Every item has the same height, so the index is not needed.
wxCoord StyleComboBox::OnMeasureItem(size_t) const { return itemHeight_; }

wxString StyleComboBox::GetStringSelection() const { return toWx(selectedText(*this)); }

// The font lookup runs once per process and its result is kept; without Arial the generic
// sans-serif family is used.
wxFont StyleComboBox::arial(int points, bool bold) {
  static const bool hasArial = wxFontEnumerator::IsValidFacename("Arial");
  wxFontInfo info(points);
  if (hasArial)
    info.FaceName("Arial");
  else
    info.Family(wxFONTFAMILY_SWISS);
  return wxFont(info.Bold(bold));
}

// ---- colours ----------------------------------------------------------------------

wxString ColorComboBox::GetStringSelection() const {
  // Undoes the translation of the item's text, so callers do not depend on the language the list
  // is shown in.
  return toWx(vellLocale().untranslate(selectedText(*this)));
}

void ColorComboBox::OnDrawItem(wxDC& dc, const wxRect& rect, int item, int) const {
  // Without a selection there is no item text to fetch, and the cast to unsigned below would turn
  // -1 into a huge index.
  if (item == wxNOT_FOUND) return;
  const wxRect r = inner(rect);
  dc.SetPen(*wxBLACK_PEN);
  // The item's index is also the index into this table, so the list must keep the table's order.
  // An item past its end gets the empty outline too.
  const auto& colours = plot::colorChoices();
  // "automatic" names no colour: its swatch is an empty outline.
  if (item > 0 && static_cast<std::size_t>(item) < colours.size())
    dc.SetBrush(wxBrush(plot::toWxColour(colours[static_cast<std::size_t>(item)])));
  else
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawText(GetString(static_cast<unsigned>(item)), r.x + 20, r.y - 2);
  dc.DrawRoundedRectangle(r.x + 2, r.y - 1, 11, 11, 3);
}

// ---- markers ----------------------------------------------------------------------

std::string MarkerComboBox::GetMarker(const std::string& name) {
  // All English names are tried before any translated one, so an English name wins if it is also
  // the translation of another marker.
  const auto& markers = plot::dataMarkerMap();
  for (const auto& [english, symbol] : markers)
    if (english == name) return symbol;
  for (const auto& [english, symbol] : markers)
    if (_(english, true, true) == name) return symbol;
  // The error text lists both sets of names, English first, because either would have been
  // accepted.
  std::string names;
  auto add = [&](const std::string& n) { names += (names.empty() ? "'" : ", '") + n + "'"; };
  for (const auto& m : markers) add(m.first);
  for (const auto& m : markers) add(_(m.first, true, true));
  throw std::invalid_argument(name + " not found in Marker Choices [" + names + "]");
}

void MarkerComboBox::OnDrawItem(wxDC& dc, const wxRect& rect, int item, int) const {
  if (item == wxNOT_FOUND) return;
  const wxRect r = inner(rect);
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(wxBrush(kItemBlue));
  // Fontconfig takes the geometric symbols from DejaVu Sans when the face lacks them.
  dc.SetFont(arial(10));
  const std::string name = fromWx(GetString(static_cast<unsigned>(item)));
  std::string symbol;
  try {
    symbol = GetMarker(name);
  } catch (const std::invalid_argument&) {
    // An item the caller added that names no marker is shown without a symbol.
  }
  dc.DrawText(toWx(symbol + " " + name), r.x + 2, r.y - 4);
}

// ---- line widths ------------------------------------------------------------------

void LineWidthComboBox::OnDrawItem(wxDC& dc, const wxRect& rect, int item, int) const {
  if (item == wxNOT_FOUND) return;
  const wxRect r = inner(rect);
  // The pen width follows from the position: item 0 is drawn 1 wide, item 4 is drawn 5 wide. The
  // list must therefore hold the widths in order from 1.
  dc.SetPen(wxPen(*wxBLACK, item + 1));
  dc.SetBrush(wxBrush(kItemBlue));
  dc.DrawText(GetString(static_cast<unsigned>(item)), r.x + 60, r.y - 2);
  dc.DrawLine(r.x + 2, r.y + 4, r.x + 48, r.y + 4);
}

// ---- sensors ----------------------------------------------------------------------

std::optional<std::variant<int, std::string>> mapSensors(const std::string& name,
                                                         const std::vector<std::string>& items) {
  // Gives the index of a matching item, the name itself when it is already indented or is a hidden
  // sensor, or nothing. The indent test comes first, so an indented name is returned as it stands
  // even when the list holds it; SetStringSelection then looks it up.
  if (name.find(kIndent) != std::string::npos) return name;
  // Blanks are ignored on both sides, so a plain "X" finds the item "    X". The hidden sensors
  // below are compared with the name untrimmed.
  const std::string wanted = trimmed(name);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (trimmed(items[i]) == wanted) return static_cast<int>(i);
  const auto& hidden = sensorlib::sensorChoicesHidden();
  if (std::find(hidden.begin(), hidden.end(), name) != hidden.end()) return name;
  printItems({"couldn't find:", name});
  return std::nullopt;
}

// The choices argument is ignored: the items come from the sensor library, so the list and the
// headings share one source.
SensorChoice::SensorChoice(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                           const wxSize& size, const wxArrayString&, long style)
    : StyleComboBox(parent, id, value, pos, size, toWxList(sensorlib::sensorChoicesDeluxe()), style, 17) {
  Bind(wxEVT_COMBOBOX, &SensorChoice::onSelected, this);
}

bool SensorChoice::isHeading(int item) const {
  // An index outside the list, wxNOT_FOUND included, counts as no heading, so callers may pass an
  // event's or a paint call's index unchecked.
  if (item < 0 || static_cast<unsigned>(item) >= GetCount()) return false;
  const std::string text = trimmed(fromWx(GetString(static_cast<unsigned>(item))));
  const auto& headings = sensorlib::sensorCategories();
  return std::find(headings.begin(), headings.end(), text) != headings.end();
}

// RandomSwitch relies on this to keep headings out of its draw.
bool SensorChoice::IsItemEnabled(unsigned int index) const { return !isHeading(static_cast<int>(index)); }

void SensorChoice::onSelected(wxCommandEvent& event) {
  const int chosen = event.GetSelection();
  if (isHeading(chosen)) {
    // The base class is called directly because previous_ already holds this index. Setting a
    // selection from code sends no event, so this does not come back here.
    wxOwnerDrawnComboBox::SetSelection(previous_);
    return;  // not passed on
  }
  // Picking the current item again is swallowed, so handlers further up see the event only when
  // the sensor changed.
  if (chosen == previous_) return;
  previous_ = chosen;
  event.Skip();
}

void SensorChoice::SetSelection(int index) {
  wxOwnerDrawnComboBox::SetSelection(index);
  // Without this a later click on a heading would return to an outdated item, and picking that
  // outdated item would be taken for no change.
  previous_ = index;
}

void SensorChoice::selectExtra(const std::string& name) {
  // Starts again from the standard list, so an earlier extra item is replaced and at most one is
  // present. With 40 standard items the extra one is selected at index 40.
  std::vector<std::string> items = sensorlib::sensorChoicesDeluxe();
  items.push_back(kIndent + name);
  Set(toWxList(items));
  SetSelection(static_cast<int>(items.size()) - 1);
}

bool SensorChoice::SetStringSelection(const wxString& wxName) {
  const std::string name = fromWx(wxName);
  std::vector<std::string> items;
  // Read from the control and not from the library, so an extra item added earlier can be found as
  // well.
  for (unsigned i = 0; i < GetCount(); ++i) items.push_back(fromWx(GetString(i)));
  const auto found = mapSensors(name, items);
  if (found && std::holds_alternative<int>(*found)) {
    SetSelection(std::get<int>(*found));
    return true;
  }
  const auto& hidden = sensorlib::sensorChoicesHidden();
  // The index case has returned above, so a value here is the name itself. A hidden sensor is not
  // in the standard list and has to be appended before it can be selected.
  if (found && std::find(hidden.begin(), hidden.end(), name) != hidden.end()) {
    selectExtra(name);
    return true;
  }
  if (found) {
    // An already indented name: selected when it is an item as it stands.
    auto at = std::find(items.begin(), items.end(), name);
    if (at != items.end()) {
      SetSelection(static_cast<int>(at - items.begin()));
      return true;
    }
  }
  // Reached when mapSensors found nothing or an indented name is not in the list. The control then
  // shows the placeholder, and false tells the caller that the name was not selected.
  selectExtra(_("Unknown"));
  return false;
}

// Indent and stars belong to the display only: the item "    X*" is returned as "X".
wxString SensorChoice::GetStringSelection() const {
  return toWx(withoutStar(trimmed(selectedText(*this))));
}

std::optional<int> SensorChoice::RandomSwitch() {
  // Drawn from the items that qualify, so it ends even when none does.
  std::vector<int> candidates;
  const int current = GetSelection();
  // The current item is left out, so a successful call always changes the selection.
  for (unsigned i = 0; i < GetCount(); ++i)
    if (static_cast<int>(i) != current && IsItemEnabled(i)) candidates.push_back(static_cast<int>(i));
  // Must come before the distribution is built: its upper bound is inclusive, and size() - 1 would
  // wrap around for an empty list.
  if (candidates.empty()) return std::nullopt;
  std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
  const int chosen = candidates[pick(random_)];
  SetSelection(chosen);
  return chosen;
}

void SensorChoice::OnDrawBackground(wxDC& dc, const wxRect& rect, int item, int flags) const {
  // A heading never shows as selected.
  if ((flags & wxODCB_PAINTING_SELECTED) && !(flags & wxODCB_PAINTING_CONTROL) && isHeading(item)) {
    // Paints over the row in the ordinary background colour. This concerns the open list only, as
    // the closed control is excluded by the condition.
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);
    return;
  }
  wxOwnerDrawnComboBox::OnDrawBackground(dc, rect, item, flags);
}

void SensorChoice::OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const {
  if (item == wxNOT_FOUND) return;
  const wxRect r = inner(rect);
  const bool heading = isHeading(item);
  dc.SetFont(arial(9, heading));
  std::string text = fromWx(GetString(static_cast<unsigned>(item)));
  // The highlight is not drawn behind a heading, so a text colour meant for the highlight must not
  // be used either.
  if (heading && (flags & wxODCB_PAINTING_SELECTED)) dc.SetTextForeground(*wxBLACK);
  if (text.find('*') != std::string::npos) {
    text = withoutStar(text);
    // The star itself is not shown; grey text stands for it, in the list and in the closed control
    // alike.
    dc.SetTextForeground(kStarGrey);
  }
  // The closed control draws 10 pixels further left, which makes up for part of the item's indent.
  const int x = (flags & wxODCB_PAINTING_CONTROL) ? r.x - 10 : r.x;
  dc.DrawText(toWx(text), x, r.y - 3);
}

}  // namespace vellkit

#pragma once
// Owner-drawn drop-down lists for styling chart traces and choosing a sensor:
// colours with a swatch, markers with their symbol, line widths with a sample
// line, and the sensor list grouped under headings that cannot be chosen. The
// caller fills the style lists; the sensor list comes from the sensor library's
// choice lists, which the program's start has loaded.
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <wx/odcombo.h>

namespace vellkit {

/// The common base: read-only, items shrunk by 3 px left and right and 5 px at
/// top and bottom before they are painted.
class StyleComboBox : public wxOwnerDrawnComboBox {
 public:
  StyleComboBox(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
                const wxArrayString& choices, long style, int itemHeight);
  /// The selected item's text (empty without a selection).
  wxString GetStringSelection() const override;

 protected:
  wxCoord OnMeasureItem(size_t item) const override;
  /// The painting rectangle of an item.
  static wxRect inner(const wxRect& rect) { return wxRect(rect).Deflate(3, 5); }
  /// Arial at this size, or the Swiss family where Arial is missing.
  static wxFont arial(int points, bool bold = false);

 private:
  int itemHeight_;
};

/// A chooser whose items are `ItemHeight` px high, built with the arguments of
/// any combo box.
template <int ItemHeight>
class SizedComboBox : public StyleComboBox {
 public:
  SizedComboBox(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& value = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                const wxArrayString& choices = {}, long style = 0)
      : StyleComboBox(parent, id, value, pos, size, choices, style, ItemHeight) {}
};

/// Colour names (translated) in the order of the colour choices; the selection
/// reads back in English.
class ColorComboBox : public SizedComboBox<24> {
 public:
  using SizedComboBox::SizedComboBox;
  /// The English name of the selected colour; a text with no known translation
  /// comes back unchanged.
  wxString GetStringSelection() const override;

 protected:
  void OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const override;
};

/// Marker names, English or translated, each shown after its symbol.
class MarkerComboBox : public SizedComboBox<24> {
 public:
  using SizedComboBox::SizedComboBox;
  /// The symbol of an English marker name or of its translation. Throws
  /// std::invalid_argument "<name> not found in Marker Choices [...]" with every
  /// English and translated name.
  static std::string GetMarker(const std::string& name);

 protected:
  void OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const override;
};

/// The line widths "1" to "6", each with a line of its width.
class LineWidthComboBox : public SizedComboBox<30> {
 public:
  using SizedComboBox::SizedComboBox;

 protected:
  void OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const override;
};

/// Where a sensor name is in a list: an item index, or the name itself (a name
/// already indented, or a hidden sensor's); nothing when it is nowhere (logged).
std::optional<std::variant<int, std::string>> mapSensors(const std::string& name,
                                                         const std::vector<std::string>& items);

/// The grouped sensor list: headings cannot be chosen, a name marked with "*" is
/// shown in grey, a hidden sensor can be shown when it is already chosen, and a
/// name found nowhere shows as "Unknown". Selection events reach the caller only
/// when a different sensor was chosen.
class SensorChoice : public StyleComboBox {
 public:
  SensorChoice(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& value = wxEmptyString,
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
               const wxArrayString& choices = {}, long style = 0);

  void SetSelection(int index) override;
  bool SetStringSelection(const wxString& name);
  /// The selected text without its surrounding blanks and without "*".
  wxString GetStringSelection() const override;
  /// False for a heading.
  bool IsItemEnabled(unsigned int index) const;
  /// Selects a random enabled item other than the current one and gives its
  /// index; nothing when there is no such item.
  std::optional<int> RandomSwitch();

 protected:
  void OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const override;
  void OnDrawBackground(wxDC& dc, const wxRect& rect, int item, int flags) const override;

 private:
  bool isHeading(int item) const;
  void onSelected(wxCommandEvent& event);
  /// The items become the grouped list with one further, indented item, selected.
  void selectExtra(const std::string& name);
  int previous_ = wxNOT_FOUND;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace vellkit

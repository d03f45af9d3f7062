/*
 * Lays out and paints the captions, controls and buttons of a horizontal bar. captionLayout is the
 * single source of line positions and fonts: measuring, painting and the accessible name all go
 * through it, so they agree on what is shown. A changed caption measures itself again and lays out
 * its parent, while DoLayout on a hidden window only sets a flag that the window's show event
 * later acts on.
 */
#include "toolkit/widgets/ButtonPanel.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/toplevel.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "toolkit/widgets/WxText.h"

namespace vellkit {
namespace {

constexpr int kLinePitch = 14;
constexpr std::string_view kFirmwareMarker = "Firmware:";

// Gives at least one line, even for an empty text, and keeps empty ones: "A\n" becomes "A" and "".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return lines;
    start = nl + 1;
  }
}

}  // namespace

std::string captionShownText(const std::string& text) {
  std::string shown;
  for (const auto& line : captionLayout(text, 0, 0)) {
    // The line feed goes in only once some text is there, so empty lines at the start leave no
    // trace.
    if (!shown.empty()) shown += '\n';
    shown += line.text;
  }
  return shown;
}

// With top 0 and padding 4, "Meter\nCH 2" gives "Meter" at y 4 in the caption font and "CH 2" at y
// 18 in the minor font.
std::vector<CaptionLine> captionLayout(const std::string& text, int top, int padding) {
  std::string shown = text;
  bool allMinor = false;
  if (auto p = shown.find(kFirmwareMarker); p != std::string::npos) {
    // Only the first marker is cut, wherever it stands, and the text around it stays: "Firmware:
    // 1.2" is drawn as " 1.2".
    shown.erase(p, kFirmwareMarker.size());
    allMinor = true;
  }
  std::vector<CaptionLine> out;
  auto lines = splitLines(shown);
  for (std::size_t i = 0; i < lines.size(); ++i)
    out.push_back({lines[i], allMinor || i > 0, top + padding + kLinePitch * static_cast<int>(i)});
  return out;
}

wxFont minorCaptionFont() {
  wxFont f = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  // The floor of 1 keeps the point size valid when the system font is already tiny.
  f.SetPointSize(std::max(1, f.GetPointSize() - 1));
  f.SetWeight(wxFONTWEIGHT_NORMAL);
  return f;
}

CaptionText::CaptionText(wxWindow* parent, const std::string& text)
    : wxControl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), text_(text) {
  // Tells wxWidgets that the paint handler covers the whole area, so the background is not erased
  // separately first.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) { onPaint(); });
  // Works in the constructor because text_ is already set and the size is measured from it.
  SetInitialSize();
  exposeText();
}

void CaptionText::exposeText() {
#ifdef __WXGTK__
  // The caption is painted, not a label widget: its shown text becomes the
  // control's accessible name, so screen readers (and tools that read the
  // accessibility tree) see it as a label.
  if (AtkObject* acc = gtk_widget_get_accessible(GetHandle())) {
    atk_object_set_role(acc, ATK_ROLE_LABEL);
    atk_object_set_name(acc, captionShownText(text_).c_str());
  }
#endif
}

void CaptionText::setText(const std::string& text) {
  if (text == text_) return;  // nothing to measure, lay out or paint again
  text_ = text;
  exposeText();
  // wxWidgets caches the best size; without this the next call would reuse the width of the old
  // text.
  InvalidateBestSize();
  SetInitialSize();
  Refresh();
  if (GetParent()) GetParent()->Layout();
}

wxSize CaptionText::DoGetBestClientSize() const {
  // The device context takes a non-const window, though measuring changes nothing in the caption.
  wxClientDC dc(const_cast<CaptionText*>(this));
  int width = 0;
  auto lines = captionLayout(text_, 0, ButtonPanel::kPadding);
  for (const auto& line : lines) {
    dc.SetFont(line.minor ? minorCaptionFont() : GetFont());
    width = std::max(width, dc.GetTextExtent(toWx(line.text)).x);
  }
  // The context still holds the last line's font, so this is that line's top plus its own height.
  // For two lines the top is 4 + 14 = 18, and the padding below is added in the return.
  int bottom = lines.empty() ? 0 : lines.back().y + dc.GetCharHeight();
  return {width + 2 * ButtonPanel::kPadding, bottom + ButtonPanel::kPadding};
}

void CaptionText::onPaint() {
  wxPaintDC dc(this);
  // The caption takes its parent's colour, so it needs a parent and blends into the bar.
  dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
  dc.Clear();
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
  // The same arguments as in DoGetBestClientSize, so the lines fall inside the measured size.
  for (const auto& line : captionLayout(text_, 0, ButtonPanel::kPadding)) {
    dc.SetFont(line.minor ? minorCaptionFont() : GetFont());
    dc.DrawText(toWx(line.text), ButtonPanel::kPadding, line.y);
  }
}

ButtonPanel::ButtonPanel(wxWindow* parent) : wxPanel(parent, wxID_ANY), sizer_(new wxBoxSizer(wxHORIZONTAL)) {
  // One explicit colour for the bar, so the caption texts it paints match it.
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  SetSizer(sizer_);
  // Show events do not travel down to child windows, so the panel has to listen on the top-level
  // window itself.
  if (wxWindow* top = wxGetTopLevelParent(this); top && top != this)
    top->Bind(wxEVT_SHOW, &ButtonPanel::onWindowShown, this);
}

std::vector<CaptionText*> ButtonPanel::addCaptionBlock(const std::vector<std::string>& texts) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  std::vector<CaptionText*> out;
  for (const auto& t : texts) {
    auto* c = new CaptionText(this, t);
    column->Add(c, 0, wxLEFT | wxRIGHT, kPadding);
    out.push_back(c);
  }
  sizer_->Add(column, 0, wxALIGN_CENTER_VERTICAL | wxALL, kPadding);
  return out;
}

CaptionText* ButtonPanel::addControl(const std::string& caption, wxWindow* control) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* c = new CaptionText(this, caption);
  // No border here: the caption already draws its text kPadding from its left edge, which lines it
  // up with the control below.
  column->Add(c, 0, 0);
  column->Add(control, 0, wxLEFT | wxRIGHT, kPadding);
  sizer_->Add(column, 0, wxALIGN_CENTER_VERTICAL | wxALL, kPadding);
  return c;
}

wxButton* ButtonPanel::addButton(const wxBitmap& bitmap, const std::string& caption) {
  auto* b = new wxButton(this, wxID_ANY, toWx(caption), wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  b->SetBitmap(bitmap, wxTOP);
  sizer_->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxALL, kPadding);
  return b;
}

void ButtonPanel::addSeparator() {
  sizer_->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 40), wxLI_VERTICAL), 0,
              wxGROW | wxTOP | wxBOTTOM, kPadding);
}

void ButtonPanel::DoLayout() {
  const wxWindow* top = wxGetTopLevelParent(this);
  if (top && top != this && !top->IsShown()) {
    layoutDue_ = true;
    return;
  }
  layoutDue_ = false;
  Layout();
  // The bar's own needs may have changed, so the parent has to share out its space again.
  if (GetParent()) GetParent()->Layout();
}

void ButtonPanel::onWindowShown(wxShowEvent& event) {
  // Lets the window's other show handlers run too.
  event.Skip();
  if (event.IsShown() && layoutDue_) DoLayout();
}

}  // namespace vellkit

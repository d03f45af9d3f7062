#pragma once
// The bar across the top of an instrument window: caption texts, controls with a
// caption above them, separators and tool buttons with their caption under the
// image. Caption texts follow one drawing rule: the first line in the caption
// font and the rest in a minor font one point smaller, or the whole text in the
// minor font when it carries the "Firmware:" marker; lines are 14 pixels apart.
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/panel.h>

class wxBoxSizer;
class wxButton;

namespace vellkit {

/// One line of a caption text as drawn: its text, whether it takes the minor
/// font, and its top edge.
struct CaptionLine {
  std::string text;
  bool minor = false;
  int y = 0;
  bool operator==(const CaptionLine&) const = default;
};

/// The lines of `text` drawn in a rectangle whose top edge is `top`, with `padding`.
std::vector<CaptionLine> captionLayout(const std::string& text, int top = 0, int padding = 0);

/// The system's GUI font one point smaller, normal weight, same face.
wxFont minorCaptionFont();

/// The text a caption shows, its lines joined by line feeds ("Firmware:" dropped).
std::string captionShownText(const std::string& text);

/// A caption text drawn by the rule above; its shown text is also its accessible name.
class CaptionText : public wxControl {
 public:
  CaptionText(wxWindow* parent, const std::string& text = {});
  void setText(const std::string& text);
  const std::string& text() const { return text_; }

 protected:
  wxSize DoGetBestClientSize() const override;

 private:
  void onPaint();
  void exposeText();
  std::string text_;
};

class ButtonPanel : public wxPanel {
 public:
  static constexpr int kPadding = 4;

  explicit ButtonPanel(wxWindow* parent);

  /// A vertical group of caption texts, first on the left.
  std::vector<CaptionText*> addCaptionBlock(const std::vector<std::string>& texts);
  /// A caption above a control made on this panel.
  CaptionText* addControl(const std::string& caption, wxWindow* control);
  /// A tool button: the bitmap with the caption under it.
  wxButton* addButton(const wxBitmap& bitmap, const std::string& caption);
  void addSeparator();
  /// Lays the bar out after its items changed, and the window around it; while
  /// the window is hidden that waits for its showing, so that the changes of a
  /// window's start lay it out once.
  void DoLayout();

 private:
  void onWindowShown(wxShowEvent& event);

  wxBoxSizer* sizer_;
  bool layoutDue_ = false;
};

}  // namespace vellkit

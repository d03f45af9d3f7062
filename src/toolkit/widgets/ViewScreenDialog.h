#pragma once
// The "Device Screen" dialog: the analyser's display three times enlarged,
// refreshed every second, digit keys forwarded to the analyser as keypad presses,
// and the current picture saved as a PNG file.
#include <cstdint>
#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/window.h>

namespace vellkit {

class SerialComm;

/// The refresh periods of the dialog; tests shorten them.
struct ScreenTiming {
  int firstMs = 250;       ///< the first refresh after opening
  int everyMs = 1000;      ///< then one-shot after each refresh
  int afterMoveMs = 2500;  ///< after the dialog was moved
};

/// The 384 x 192 drawing window. At construction it asks "scr" once and uses the
/// fast form unless the reply holds "ERROR".
class BufferedWindow : public wxWindow {
 public:
  BufferedWindow(wxWindow* parent, std::shared_ptr<SerialComm> comm);

  /// Fetches a new picture, draws it into the buffer and repaints.
  void UpdateDrawing();
  /// Saves the buffer; false when it could not be written.
  bool SaveToFile(const std::string& name, wxBitmapType type = wxBITMAP_TYPE_PNG) const;
  bool fastMode() const { return fast_; }
  const wxBitmap& buffer() const { return buffer_; }

 private:
  void drawFast();
  void drawSlow();
  void OnPaint(wxPaintEvent&);
  void OnSize(wxSizeEvent&);

  std::shared_ptr<SerialComm> comm_;
  wxBitmap buffer_;
  bool fast_ = true;
};

class ViewScreenDialog : public wxDialog {
 public:
  ViewScreenDialog(std::shared_ptr<SerialComm> comm, wxWindow* parent, ScreenTiming timing = {});
  ~ViewScreenDialog() override;

  /// Shows the dialog modally until the user closes it.
  int run();
  BufferedWindow* drawing() const { return drawing_; }

 private:
  void OnTimer(wxTimerEvent&);
  void OnMove(wxMoveEvent&);
  void OnKey(wxKeyEvent&);
  void OnCapture(wxCommandEvent&);
  void OnQuit(wxCloseEvent&);

  std::shared_ptr<SerialComm> comm_;
  ScreenTiming timing_;
  BufferedWindow* drawing_ = nullptr;
  wxTimer timer_;
  bool placed_ = false;
  wxPoint lastPos_;
};

}  // namespace vellkit

/*
 * Shows the analyser's display in a modal dialog and keeps it fresh by polling over the serial
 * connection. One one-shot timer drives the polling: a tick queries a picture, paints it into an
 * off-screen bitmap and then starts the next wait. Painting and saving read that bitmap alone, so
 * neither touches the connection. Moving the dialog, capturing and closing all stop the same
 * timer, and the first two start it again with a wait of their own.
 */
#include "toolkit/widgets/ViewScreenDialog.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include "toolkit/app/VellLogging.h"
#include "toolkit/comm/ScreenFormats.h"
#include "toolkit/comm/SerialComm.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

constexpr int kScale = 3;
constexpr int kWidth = screen::kColumns * kScale;
constexpr int kHeight = screen::kRows * kScale;

/// Runs a handler body so that nothing it throws leaves the event loop.
template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    print(fmt::format("device screen ({}): {}", what, escapeForLog(e.what())));
  }
}

std::string queryText(SerialComm& comm, const std::string& cmd, bool includeCR = true) {
  QueryOptions o;
  o.includeCR = includeCR;
  o.useCache = false;
  // No reply becomes an empty string, so callers handle a missing answer like any other text.
  return comm.query(cmd, o).value_or(std::string());
}

/// Fills the 3 x 3 cell of every lit pixel (a filled rectangle, no pen, so every
/// platform draws the same pixels).
void drawPixels(wxBitmap& bmp, const std::vector<screen::Pixel>& pixels, const wxColour& back,
                const wxColour& fore) {
  wxMemoryDC dc(bmp);
  dc.SetBackground(wxBrush(back));
  dc.Clear();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(fore));
  for (const auto& [col, row] : pixels) dc.DrawRectangle(col * kScale, row * kScale, kScale, kScale);
  dc.SelectObject(wxNullBitmap);
}

}  // namespace

BufferedWindow::BufferedWindow(wxWindow* parent, std::shared_ptr<SerialComm> comm)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(kWidth, kHeight), wxWANTS_CHARS),
      comm_(std::move(comm)),
      buffer_(kWidth, kHeight, 24) {
  SetMinSize(wxSize(kWidth, kHeight));
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // The only place the mode is chosen. If the query throws, the member's initial value stays and
  // the fast form is used; the same holds for an empty reply, which contains no "ERROR".
  guarded("format", [&] { fast_ = queryText(*comm_, "scr").find("ERROR") == std::string::npos; });
  Bind(wxEVT_PAINT, &BufferedWindow::OnPaint, this);
  Bind(wxEVT_SIZE, &BufferedWindow::OnSize, this);
}

void BufferedWindow::drawFast() {
  std::string reply = queryText(*comm_, "scr");
  if (!screen::isFastReply(reply)) {
    print("sorry invalid new image!");
    drawPixels(buffer_, {}, *wxBLACK, *wxWHITE);
    return;
  }
  drawPixels(buffer_, screen::convertToCoords(reply), *wxBLACK, *wxWHITE);
}

void BufferedWindow::drawSlow() {
  std::string reply;
  // Caught here and not in the caller, so a failed query still redraws, from an empty reply. In
  // drawFast the exception passes through UpdateDrawing instead and the previous picture stays.
  try {
    reply = queryText(*comm_, "get scr");
  } catch (const std::exception& e) {
    print(fmt::format("device screen: {}", escapeForLog(e.what())));
  }
  drawPixels(buffer_, screen::slowCoords(reply), *wxWHITE, *wxBLACK);
}

void BufferedWindow::UpdateDrawing() {
  if (fast_)
    drawFast();
  else
    drawSlow();
  Refresh(false);
  // Paints at once instead of waiting for the event loop to deliver the paint event.
  Update();
}

bool BufferedWindow::SaveToFile(const std::string& name, wxBitmapType type) const {
  return buffer_.ConvertToImage().SaveFile(toWx(name), type);
}

void BufferedWindow::OnPaint(wxPaintEvent&) {
  // Nothing is drawn here: the DC copies the buffer to the window when it is destroyed.
  wxBufferedPaintDC dc(this, buffer_);
}

void BufferedWindow::OnSize(wxSizeEvent& e) {
  wxSize size = GetClientSize();
  if (size.x > 0 && size.y > 0 && size != buffer_.GetSize()) buffer_ = wxBitmap(size.x, size.y, 24);
  e.Skip();
}

ViewScreenDialog::ViewScreenDialog(std::shared_ptr<SerialComm> comm, wxWindow* parent, ScreenTiming timing)
    : wxDialog(parent, wxID_ANY, toWx(_("Device Screen"))), comm_(std::move(comm)), timing_(timing), timer_(this) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  drawing_ = new BufferedWindow(this, comm_);
  top->Add(drawing_, 0, wxALL, 5);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* capture = new wxButton(this, wxID_ANY, toWx(_("Capture Screenshot")));
  buttons->Add(capture, 0, wxALL, 5);
  auto* close = new wxButton(this, wxID_CLOSE, toWx(_("Close")));
  buttons->Add(close, 0, wxALL, 5);
  top->Add(buttons, 0, wxALIGN_CENTER);
  SetSizerAndFit(top);
  // Escape presses Close, as in every other dialog.
  SetEscapeId(wxID_CLOSE);
  Layout();

  Bind(wxEVT_CLOSE_WINDOW, &ViewScreenDialog::OnQuit, this);
  Bind(wxEVT_TIMER, &ViewScreenDialog::OnTimer, this);
  Bind(wxEVT_MOVE, &ViewScreenDialog::OnMove, this);
  // Key events do not propagate to the parent window, so the handler sits on the drawing, which
  // OnTimer gives the focus.
  drawing_->Bind(wxEVT_KEY_DOWN, &ViewScreenDialog::OnKey, this);
  capture->Bind(wxEVT_BUTTON, &ViewScreenDialog::OnCapture, this);
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });

  guarded("draw", [&] { drawing_->UpdateDrawing(); });
  timer_.StartOnce(timing_.firstMs);
  CentreOnParent();
}

ViewScreenDialog::~ViewScreenDialog() { timer_.Stop(); }

int ViewScreenDialog::run() { return ShowModal(); }

void ViewScreenDialog::OnTimer(wxTimerEvent&) {
  if (!placed_) {
    // From the first refresh on the dialog stands where the user sees it; moves
    // before that are the window system placing it.
    placed_ = true;
    lastPos_ = GetPosition();
  }
  guarded("refresh", [&] { drawing_->UpdateDrawing(); });
  drawing_->SetFocus();
  // Started after the refresh and outside the guard, so slow replies cannot pile up ticks and a
  // failed one does not end the polling. A refresh taking 400 ms with a period of 1000 ms gives
  // one about every 1400 ms.
  timer_.StartOnce(timing_.everyMs);
}

void ViewScreenDialog::OnMove(wxMoveEvent& e) {
  // No picture is fetched while the user drags the dialog.
  if (!placed_ || GetPosition() == lastPos_) {
    e.Skip();
    return;
  }
  lastPos_ = GetPosition();
  // Each change of position begins the wait anew: moves at 0, 300 and 600 ms with a wait of 2500
  // ms give a refresh at about 3100 ms.
  timer_.Stop();
  timer_.StartOnce(timing_.afterMoveMs);
  e.Skip();
}

void ViewScreenDialog::OnKey(wxKeyEvent& e) {
  int code = e.GetKeyCode();
  // Maps keypad digits to their characters: WXK_NUMPAD0 + 7 becomes '0' + 7, which is '7'.
  if (code >= WXK_NUMPAD0 && code <= WXK_NUMPAD9) code -= WXK_NUMPAD0 - '0';
  if (code < '0' || code > '9') {
    e.Skip();
    return;
  }
  guarded("key", [&] {
    queryText(*comm_, std::string(1, static_cast<char>(code)), false);
    drawing_->UpdateDrawing();
  });
}

void ViewScreenDialog::OnCapture(wxCommandEvent&) {
  // A pending tick could otherwise replace the picture while the user is still choosing a file
  // name.
  timer_.Stop();
  guarded("capture", [&] {
    std::string path = asksavefilename("", FileTypes("*.png"), _("Choose a file name to save the image as a PNG to"));
    if (!path.empty() && !drawing_->SaveToFile(path)) print(fmt::format("the screenshot could not be saved to {}", path));
  });
  timer_.StartOnce(timing_.everyMs);
}

void ViewScreenDialog::OnQuit(wxCloseEvent&) {
  timer_.Stop();
  if (IsModal())
    EndModal(wxID_CLOSE);
  else
    Hide();
}

}  // namespace vellkit

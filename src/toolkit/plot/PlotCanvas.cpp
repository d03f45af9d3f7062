/*
 * Puts the charts on the screen, on paper and into picture files, with wxWidgets windows around
 * cairo images. A draw starts with beginDraw, which hands out a device on a spare image, and ends
 * with endDraw, which swaps that image with the shown one and has it painted. onPaint then builds
 * the screen from the image, a shifted view while panning, an optional transparent layer and the
 * zoom band, so these extras never change the image itself. Mouse, scroll bar and size events go
 * from the window to the chart objects, which draw back through the same pair of calls. Printing
 * runs the same drawing code on a printer's device, while saving and copying work from a bitmap
 * copy of the shown image.
 */
#include "toolkit/plot/PlotCanvas.h"

#include <algorithm>
#include <cctype>

#include <cairo.h>
#include <gtk/gtk.h>
#include <wx/dataobj.h>
#include <wx/dcclient.h>
#include <wx/dcgraph.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/printdlg.h>
#include <wx/prntbase.h>
#include <wx/imagjpeg.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/xpmhand.h>

#include "sensorlib/SensorLib.h"
#include "toolkit/widgets/Clipboard.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/plot/WxPlotDC.h"
#include "toolkit/util/OneShotTimer.h"
#include "toolkit/util/Print.h"

namespace vellkit::plot {

namespace {

/// A one-shot timer on the window's event loop.
class WxOneShotTimer : public OneShotTimer, private wxTimer {
 public:
  explicit WxOneShotTimer(std::function<void()> fire) : fire_(std::move(fire)) {}
  // The time is in milliseconds and is narrowed to int for wxTimer. It fires once, so a further
  // shot needs another start.
  void start(std::int64_t ms) override { wxTimer::StartOnce(static_cast<int>(ms)); }
  void stop() override { wxTimer::Stop(); }
  bool isRunning() const override { return wxTimer::IsRunning(); }

 private:
  void Notify() override { fire_(); }
  std::function<void()> fire_;
};

/// Runs a window handler; an error goes to the log and a message box instead of
/// leaving the event loop.
template <typename F>
void guarded(F&& f) {
  // Only exceptions derived from std::exception stop here; anything else thrown still passes
  // through.
  try {
    f();
  } catch (const std::exception& e) {
    printErr(std::string("chart: ") + e.what());
    showerror(_("Error"), e.what());
  }
}

/// The sensor library's format of a kind; "%.2f" for an id it does not know.
std::string sensorLibraryFormat(int outputID) {
  try {
    return sensorlib::precFormat(outputID);
  } catch (const std::out_of_range&) {
    return "%.2f";
  }
}

// Only a text is tested; the other forms an AxisSpec can hold pass as they are. The setters call
// this before they store, so a refused text leaves the earlier setting in place.
void checkSpec(const AxisSpec& spec) {
  if (const std::string* s = std::get_if<std::string>(&spec))
    if (*s != "none" && *s != "min" && *s != "auto") throw std::invalid_argument(*s + ": illegal axis specification");
}

// The lookup before each insertion keeps a second save from adding the same handler again. wxImage
// owns the handlers it is given and deletes them itself.
void ensureWriters() {
  ensureImageHandlers();
  if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_XPM)) wxImage::AddHandler(new wxXPMHandler);
}

// Takes the last three characters as the extension, whatever their case: "chart.PNG" gives "png"
// and so the PNG type. No value means a short name or another ending, which SaveFile answers by
// asking for a new name.
std::optional<wxBitmapType> typeOfName(const std::string& name) {
  if (name.size() < 3) return std::nullopt;
  std::string ext = name.substr(name.size() - 3);
  // std::tolower is undefined for negative values, which a plain char of a non-ASCII name can
  // have, hence the unsigned char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "bmp") return wxBITMAP_TYPE_BMP;
  if (ext == "xbm") return wxBITMAP_TYPE_XBM;
  if (ext == "xpm") return wxBITMAP_TYPE_XPM;
  if (ext == "png") return wxBITMAP_TYPE_PNG;
  if (ext == "jpg") return wxBITMAP_TYPE_JPEG;
  return std::nullopt;
}

/// A device drawing onto an image through a graphics context made from a cairo
/// context, which knows no size of its own: the device takes the image's, which
/// bounds what it draws once a clipping region ends.
class ImageDCImpl : public wxGCDCImpl {
 public:
  ImageDCImpl(wxDC* owner, wxGraphicsContext* context, wxSize size) : wxGCDCImpl(owner, context), size_(size) {}
  // Either pointer may be null when the caller wants one measure only.
  void DoGetSize(int* width, int* height) const override {
    if (width) *width = size_.x;
    if (height) *height = size_.y;
  }

 private:
  wxSize size_;
};

class ImageDC : public wxDC {
 public:
  // The wxDC owns the implementation made here, and that owns the graphics context, so destroying
  // the ImageDC also ends the drawing on the cairo context.
  ImageDC(wxGraphicsContext* context, wxSize size) : wxDC(new ImageDCImpl(this, context, size)) {}
};

}  // namespace

// ---- panel, image, settings ---------------------------------------------------

PlotCanvas1Axis::PlotCanvas1Axis(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                                 const wxString& name)
    : wxPanel(parent, id, pos, size, style, name) {
  SetBackgroundColour(*wxWHITE);
  canvas = new wxWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE);
  // Tells wxWidgets that the paint handler covers the whole window, so the background is not
  // erased first and the chart does not flicker.
  canvas->SetBackgroundStyle(wxBG_STYLE_PAINT);
  canvas->SetCursor(wxCursor(wxCURSOR_CROSS));
  horizontalScrollBar = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL);
  verticalScrollBar = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
  // A thumb as long as the whole range means there is nothing to scroll; the bars stay hidden
  // until adjustScrollbars finds one to be shown.
  for (wxScrollBar* bar : {horizontalScrollBar, verticalScrollBar}) {
    bar->SetScrollbar(0, ScrollBarState::range, ScrollBarState::range, ScrollBarState::range);
    bar->Hide();
  }
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(canvas, 1, wxEXPAND);
  row->Add(verticalScrollBar, 0, wxEXPAND);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(row, 1, wxEXPAND);
  sizer->Add(horizontalScrollBar, 0, wxEXPAND);
  SetSizer(sizer);
  // The chart gets this window as its drawing surface and a maker for its timers, so its own code
  // needs no wxWidgets timer.
  single_ = std::make_unique<SingleAxisChart>(*this, [](std::function<void()> fire) {
    return std::unique_ptr<OneShotTimer>(new WxOneShotTimer(std::move(fire)));
  });
  horizontalScrollBar->Bind(wxEVT_SCROLL_THUMBTRACK, [this](wxScrollEvent& e) {
    guarded([&] { single_->scrollHorizontalTo(e.GetPosition()); });
  });
  verticalScrollBar->Bind(wxEVT_SCROLL_THUMBTRACK, [this](wxScrollEvent& e) {
    guarded([&] { single_->scrollVerticalTo(e.GetPosition()); });
  });
  bindSingleAxisMouse();
  // A one-pixel picture stands in until the first size event or draw, because onPaint, image() and
  // Picture::size() use the surface without testing for null.
  picture_ = newPicture(TextSize{1, 1});
  printData.SetPaperId(wxPAPER_LETTER);
  printData.SetOrientation(wxLANDSCAPE);
  pageSetupData.SetPrintData(printData);
  // Margins are in millimetres; printLayout turns them into printer pixels.
  pageSetupData.SetMarginTopLeft(wxPoint(25, 25));
  pageSetupData.SetMarginBottomRight(wxPoint(25, 25));
  canvas->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { onPaint(); });
  // Skipping the event lets the window's default size handling run as well.
  canvas->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    guarded([&] { onSize(); });
    e.Skip();
  });
}

PlotCanvas1Axis::~PlotCanvas1Axis() = default;

// A window without room reports 0, but a bitmap needs at least one pixel each way and a later
// comparison with the picture's size must match, so both measures are held at 1 or more.
TextSize PlotCanvas1Axis::canvasSize() const {
  wxSize s = canvas->GetClientSize();
  return TextSize{std::max(1, s.x), std::max(1, s.y)};
}

void PlotCanvas1Axis::SurfaceRelease::operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }

PlotCanvas1Axis::Picture PlotCanvas1Axis::newPicture(TextSize size) const {
  // 24-bit pixels without alpha at one pixel a unit, as a bitmap of the
  // screen's depth holds them; a window not yet on the display has no surface
  // to take after, and gets a plain image until its next draw (a window whose
  // display gives no such image keeps a plain one).
  GdkWindow* window = canvas->GTKGetDrawingWindow();
  Picture p;
  // Remembers whether the canvas had a window at this moment; beginDraw replaces a spare picture
  // made without one even when its size fits.
  p.forWindow = window != nullptr;
  p.surface.reset(window ? gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_RGB24, size.width, size.height, 1)
                         : nullptr);
  // The surface must be a real image surface, since Picture::size() reads its width and height
  // through cairo's image functions. A null, failed or other kind of surface is replaced by a
  // plain one of the same size.
  if (!p.surface || cairo_surface_status(p.surface.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(p.surface.get()) != CAIRO_SURFACE_TYPE_IMAGE)
    p.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height));
  return p;
}

TextSize PlotCanvas1Axis::Picture::size() const {
  return TextSize{cairo_image_surface_get_width(surface.get()), cairo_image_surface_get_height(surface.get())};
}

const wxBitmap& PlotCanvas1Axis::image() const {
  // The bitmap is made on demand and kept until endDraw or onSize clears the flag, so repeated
  // calls between two draws copy the pixels once.
  if (!imageCurrent_) {
    // A new bitmap each time: one handed out before keeps what it showed.
    const TextSize s = picture_.size();
    wxBitmap copy(s.width, s.height);
    {
      // The inner block ends the memory device before the bitmap is handed on, so the bitmap is no
      // longer selected and the drawing is finished.
      wxMemoryDC memory(copy);
      auto* cr = static_cast<cairo_t*>(memory.GetGraphicsContext()->GetNativeContext());
      // SOURCE replaces the new bitmap's pixels instead of blending with whatever they held.
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, picture_.surface.get(), 0, 0);
      cairo_paint(cr);
    }
    image_ = copy;
    imageCurrent_ = true;
  }
  return image_;
}

// Draws go to the spare picture, so a paint in the middle of a draw still shows the last finished
// one. After endDraw the spare is the picture shown before, and it is used again if its size still
// fits; its old pixels stay until drawn over. Each call must be followed by endDraw before the
// result is seen.
PlotDC& PlotCanvas1Axis::beginDraw() {
  const TextSize s = canvasSize();
  if (!next_.surface || next_.size() != s || !next_.forWindow) next_ = newPicture(s);
  cairo_t* cr = cairo_create(next_.surface.get());
  wxGraphicsContext* gc = wxGraphicsContext::CreateFromNative(cr);
  // The graphics context holds its own reference to the cairo context, so the one from
  // cairo_create is given back here.
  cairo_destroy(cr);
  // Offset lines by half a pixel, as a device on an image in memory does.
  gc->EnableOffset(true);
  pictureDC_ = std::make_unique<ImageDC>(gc, wxSize(s.width, s.height));
  // A full draw replaces the shifted view and the layer that went with the earlier picture.
  pan_.reset();
  layerShown_ = false;
  target_ = std::make_unique<WxPlotDC>(*pictureDC_, canvas);
  return *target_;
}

// Gives a device on a transparent bitmap of the canvas's size, or null if no graphics context can
// be had for it. After a non-null result endLayer must be called; after null the bitmap is already
// released and the earlier layerShown_ still stands.
PlotDC* PlotCanvas1Axis::beginLayer() {
  const TextSize s = canvasSize();
  if (!layer_.IsOk() || layer_.GetWidth() != s.width || layer_.GetHeight() != s.height) {
    layer_ = wxBitmap(s.width, s.height, 32);
    layer_.UseAlpha();
  }
  layerMemory_.SelectObject(layer_);
  // Cleared to transparent: the image shows through wherever the layer draws nothing.
  wxGraphicsContext* gc = layerMemory_.GetGraphicsContext();
  if (!gc) {
    layerMemory_.SelectObject(wxNullBitmap);
    return nullptr;
  }
  // CLEAR mode sets every covered pixel to fully transparent whatever the brush, which an ordinary
  // fill could not do. OVER must be restored, or the layer's own drawing would erase too.
  gc->SetCompositionMode(wxCOMPOSITION_CLEAR);
  gc->SetBrush(*wxBLACK_BRUSH);
  gc->DrawRectangle(0, 0, s.width, s.height);
  gc->SetCompositionMode(wxCOMPOSITION_OVER);
  layerTarget_ = std::make_unique<WxPlotDC>(layerMemory_, canvas);
  return layerTarget_.get();
}

// The target goes first because it draws on the memory device. The bitmap is then deselected,
// since onPaint draws it through another device, and only now is it marked for showing.
void PlotCanvas1Axis::endLayer() {
  layerTarget_.reset();
  layerMemory_.SelectObject(wxNullBitmap);
  layerShown_ = true;
}

// The order matters: the target is dropped before the device it draws on, the device before the
// flush, and the swap comes last, when all drawing has reached the surface. The cached bitmap is
// then out of date.
void PlotCanvas1Axis::endDraw() {
  target_.reset();
  pictureDC_.reset();
  cairo_surface_flush(next_.surface.get());
  std::swap(picture_, next_);
  imageCurrent_ = false;
  // The picture is shown through the top-level window over the canvas's place,
  // not through the canvas alone: the theme's rounded corners of the pane's
  // frame are drawn from above over the canvas's corners, and only a paint that
  // passes through every window above gives them the colours a full paint of the
  // window gives. Under a frozen window the area is only marked: the thaw
  // paints it with the rest of what changed meanwhile. The area is marked
  // through the window class's own Refresh: a top-level window's override under
  // GTK marks the whole window for any rectangle, and its tool bar and status
  // bar would be painted again with the chart.
  wxWindow* top = wxGetTopLevelParent(canvas);
  if (top && canvas->IsShownOnScreen()) {
    // The canvas's place goes from screen to top-level client coordinates: a canvas at screen
    // (110, 150) under a client area starting at (100, 100) gives an area at (10, 50).
    const wxRect area(top->ScreenToClient(canvas->GetScreenPosition()), canvas->GetSize());
    top->wxWindow::Refresh(false, &area);
    if (!canvas->IsFrozen()) top->Update();
  } else {
    canvas->Refresh(false);
    canvas->Update();
  }
  // Only a window whose ownMouse() holds has its scroll bars follow the draw.
  if (ownMouse()) adjustScrollbars();
}

void PlotCanvas1Axis::Draw(std::shared_ptr<PlotGraphics> graphics, std::optional<Range> xAxis,
                           std::optional<Range> yAxis) {
  single_->Draw(std::move(graphics), xAxis, yAxis);
}

int PlotCanvas1Axis::drawOnTarget(ChartSurface& target) {
  single_->DrawOn(target);
  return 0;
}

void PlotCanvas1Axis::SetShowScrollbars(bool value) {
  single_->showScrollbars = value;
  adjustScrollbars();
}

void PlotCanvas1Axis::adjustScrollbars() {
  bool changed = false;
  auto apply = [&](wxScrollBar* bar, const ScrollBarState& s) {
    // The thumb length is also the page size, so a click beside the thumb moves by one visible
    // part.
    bar->SetScrollbar(s.position, s.thumb, ScrollBarState::range, s.thumb);
    if (bar->IsShown() != s.shown) {
      bar->Show(s.shown);
      changed = true;
    }
  };
  apply(horizontalScrollBar, single_->horizontalBar());
  apply(verticalScrollBar, single_->verticalBar());
  // Showing or hiding a bar changes the canvas's room, so the sizer runs again. It is left alone
  // otherwise, since this is called after draws and a layout can bring a size event of its own.
  if (changed) Layout();
}

// These handlers are bound for PlotCanvas too, which adds its own on the same canvas. Each
// therefore tests ownMouse() before acting and skips the event first, so that other handlers get
// it whichever way the test goes.
void PlotCanvas1Axis::bindSingleAxisMouse() {
  auto at = [](const wxMouseEvent& e) { return Point{double(e.GetX()), double(e.GetY())}; };
  canvas->Bind(wxEVT_LEFT_DOWN, [this, at](wxMouseEvent& e) {
    e.Skip();
    if (!ownMouse() || !single_->last_draw) return;
    // press_ stays at the point of the press for the zoom band, while dragFrom_ moves along with
    // the pointer during a drag.
    press_ = at(e);
    dragFrom_ = at(e);
    if (settings().enableDrag) {
      canvas->SetCursor(wxCursor(wxCURSOR_HAND));
      if (!canvas->HasCapture()) canvas->CaptureMouse();
    }
  });
  canvas->Bind(wxEVT_MOTION, [this, at](wxMouseEvent& e) {
    e.Skip();
    // Without press_ the button went down elsewhere or before there was a chart, and the movement
    // is not a drag of this one.
    if (!ownMouse() || !single_->last_draw || !e.LeftIsDown() || !press_) return;
    const Point p = at(e);
    if (settings().enableZoom) {
      // The smaller coordinate becomes the corner, so the band may be pulled in any direction: a
      // press at (120, 80) with the pointer at (60, 100) gives x 60, y 80, width 60, height 20.
      showBand(IntRect{static_cast<int>(std::min(press_->x, p.x)), static_cast<int>(std::min(press_->y, p.y)),
                       static_cast<int>(std::abs(p.x - press_->x)), static_cast<int>(std::abs(p.y - press_->y))});
    } else if (settings().enableDrag) {
      // pan receives just the step since the last movement, so dragFrom_ must advance after each
      // one or the distance would be counted again.
      guarded([&] { single_->pan(dragFrom_, p); });
      dragFrom_ = p;
    }
  });
  canvas->Bind(wxEVT_LEFT_UP, [this, at](wxMouseEvent& e) {
    e.Skip();
    if (!ownMouse() || !single_->last_draw || !press_) return;
    const Point p = at(e), from = *press_;
    press_.reset();
    if (settings().enableZoom) {
      showBand(std::nullopt);
      // A plain click, or a band without width or height, would give an empty range and zooms
      // nothing.
      if (p.x == from.x || p.y == from.y) return;
      // The band's corners in data units (a log scale given in its own units).
      const Point a = single_->GetXY(from), b = single_->GetXY(p);
      guarded([&] {
        // Each range is put in order again, because the drag may have gone either way and screen y
        // grows downwards while data y usually grows upwards.
        single_->Draw(single_->last_draw->graphics, Range{std::min(a.x, b.x), std::max(a.x, b.x)},
                      Range{std::min(a.y, b.y), std::max(a.y, b.y)});
      });
    } else if (settings().enableDrag) {
      canvas->SetCursor(wxCursor(wxCURSOR_HAND));
      if (canvas->HasCapture()) canvas->ReleaseMouse();
      guarded([&] { single_->endPan(); });
    }
  });
  canvas->Bind(wxEVT_RIGHT_DOWN, [this, at](wxMouseEvent& e) {
    e.Skip();
    if (!ownMouse() || !single_->last_draw || !settings().enableZoom) return;
    guarded([&] { single_->Zoom(single_->PositionScreenToUser(at(e)), {2, 2}); });
  });
  canvas->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
    e.Skip();
    if (!ownMouse() || !single_->last_draw || !settings().enableZoom) return;
    // CallAfter puts the reset off until the current event has been handled.
    CallAfter([this] { wxMilliSleep(200); guarded([&] { single_->Reset(); }); });
  });
  canvas->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
    e.Skip();
    if (ownMouse() && single_->last_draw) single_->Redraw();  // the point label goes
  });
}

// Paints from the bottom up: the picture, the shifted plot area if panning, the layer, then the
// zoom band. It changes none of the state it reads, so it can run at any time between draws.
void PlotCanvas1Axis::onPaint() {
  wxPaintDC dc(canvas);
  auto* cr = static_cast<cairo_t*>(dc.GetGraphicsContext()->GetNativeContext());
  auto paintPicture = [&](IntPoint at) {
    cairo_save(cr);
    cairo_set_source_surface(cr, picture_.surface.get(), at.x, at.y);
    cairo_paint(cr);
    cairo_restore(cr);
  };
  paintPicture({0, 0});
  if (pan_) {
    // The image stays as drawn; on the screen its area shows the image's own
    // area moved, and the background where the move uncovers it.
    const IntRect& a = pan_->area;
    const wxRect area(a.x, a.y, a.width, a.height);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(pan_->background));
    dc.DrawRectangle(area);
    // The part of the area that the moved picture still covers. An area at (50, 20) of 300 by 200
    // moved by (30, 0) leaves (80, 20) of 270 by 200; the strip from x 50 to 79 keeps the
    // background.
    const wxRect moved = area.Intersect(wxRect(a.x + pan_->offset.x, a.y + pan_->offset.y, a.width, a.height));
    if (!moved.IsEmpty()) {
      // The whole picture is painted at the offset, and the clip keeps its axes and title from
      // appearing inside or beyond the area.
      dc.SetClippingRegion(moved);
      paintPicture(pan_->offset);
      dc.DestroyClippingRegion();
    }
    if (layerShown_) {
      // The layer may be shifted by an offset of its own, but it too stays within the plot area.
      dc.SetClippingRegion(area);
      dc.DrawBitmap(layer_, pan_->layerOffset.x, pan_->layerOffset.y, true);
      dc.DestroyClippingRegion();
    }
  } else if (layerShown_) {
    dc.DrawBitmap(layer_, 0, 0, true);
  }
  if (band_) {
    // The zoom band is drawn over the image on screen only, so the image stays
    // as drawn and a new band needs no erasing.
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SHORT_DASH));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // One more each way takes in both corner pixels: from x 60 to 120 the width is 60, but 61
    // pixels are covered. A band of zero width thus still shows as a line.
    dc.DrawRectangle(band_->x, band_->y, band_->width + 1, band_->height + 1);
  }
}

// Update paints at once instead of waiting for the event loop to be idle, so the band keeps up
// with the pointer. No value takes the band away.
void PlotCanvas1Axis::showBand(const std::optional<IntRect>& band) {
  band_ = band;
  canvas->Refresh(false);
  canvas->Update();
}

// Moves what is on the screen without drawing the chart again: it stores the shift for onPaint and
// repaints the area alone. The shift stays in force until the next beginDraw.
bool PlotCanvas1Axis::showPanned(const IntRect& area, IntPoint offset, IntPoint layerOffset,
                                 const std::string& background) {
  pan_ = PanFrame{area, offset, layerOffset, toWxColour(background)};
  canvas->RefreshRect(wxRect(area.x, area.y, area.width, area.height), false);
  canvas->Update();
  return true;
}

bool PlotCanvas1Axis::sizeChangedSinceDraw() const { return picture_.size() != canvasSize(); }

// While held, size events are ignored by onSize. On release one call catches up with however many
// came in between, and none is made if the canvas is back at the picture's size.
void PlotCanvas1Axis::holdSize(bool hold) {
  sizeHeld_ = hold;
  if (!hold && sizeChangedSinceDraw()) guarded([&] { onSize(); });
}

void PlotCanvas1Axis::onSize() {
  if (sizeHeld_) return;
  // Picture, cached bitmap and spare are all renewed before sizeChanged() is told, so whatever it
  // does finds a picture of the new size and no leftover of the old one.
  picture_ = newPicture(canvasSize());
  imageCurrent_ = false;
  next_ = Picture{};
  sizeChanged();
}

// Dragging and zooming by band exclude each other: switching one on switches the other off, while
// switching one off leaves the other as it was.
void PlotCanvas1Axis::SetEnableDrag(bool value) {
  settings().enableDrag = value;
  if (value) settings().enableZoom = false;
}

void PlotCanvas1Axis::SetEnableZoom(bool value) {
  settings().enableZoom = value;
  if (value) settings().enableDrag = false;
}

// Accepts a truth value for both directions or the exact words "Horizontal" and "Vertical". Any
// other text throws before the setting or the chart is touched.
void PlotCanvas1Axis::SetEnableGrid(const std::variant<bool, std::string>& value) {
  if (const bool* b = std::get_if<bool>(&value)) {
    settings().grid = *b ? GridMode::On : GridMode::Off;
  } else {
    const std::string& s = std::get<std::string>(value);
    if (s == "Horizontal")
      settings().grid = GridMode::Horizontal;
    else if (s == "Vertical")
      settings().grid = GridMode::Vertical;
    else
      throw std::invalid_argument("Value should be True, False, Horizontal or Vertical");
  }
  redrawChart();
}

void PlotCanvas1Axis::SetEnableLegend(bool value) {
  settings().legend = value;
  redrawChart();
}

void PlotCanvas1Axis::SetEnableTitle(bool value) {
  settings().title = value;
  redrawChart();
}

void PlotCanvas1Axis::SetEnablePointLabel(bool value) {
  settings().pointLabel = value;
  redrawChart();
}

// Stored without a redraw, unlike the grid, legend and title switches, so it shows from the next
// draw on.
void PlotCanvas1Axis::SetXSpec(const AxisSpec& spec) {
  checkSpec(spec);
  settings().xSpec = spec;
}

void PlotCanvas1Axis::SetYSpec(const AxisSpec& spec) {
  checkSpec(spec);
  settings().ySpec = spec;
}

void PlotCanvas1Axis::setLogScale(std::pair<bool, bool> logscale) { single_->setLogScale(logscale); }

// ---- printing -----------------------------------------------------------------

PrintLayout printLayout(TextSize page, TextSize ppi, std::pair<int, int> topLeftMm, std::pair<int, int> bottomRightMm,
                        TextSize target, bool preview, TextSize canvasSize) {
  // The product is taken in whole numbers and then divided as a double: 25 mm at 300 dots an inch
  // is 7500 / 25.4, about 295.3 pixels.
  auto px = [](int mm, int perInch) { return mm * perInch / 25.4; };
  double left = px(topLeftMm.first, ppi.width), top = px(topLeftMm.second, ppi.height);
  double w = page.width - left - px(bottomRightMm.first, ppi.width);
  double h = page.height - top - px(bottomRightMm.second, ppi.height);
  // A preview draws on a smaller device than the page, so all four measures shrink by the ratio of
  // the two. A page 3300 wide on a target 1320 wide gives 0.4, and a left margin of 295.3 becomes
  // 118.1. A page without size skips this, which avoids a division by zero.
  if (preview && page.width > 0 && page.height > 0) {
    const double rx = double(target.width) / page.width, ry = double(target.height) / page.height;
    w *= rx;
    h *= ry;
    left *= rx;
    top *= ry;
  }
  PrintLayout out;
  out.origin = IntPoint{static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top))};
  out.plotSize = TextSize{std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h))};
  // One scale serves both directions, the mean of the two ratios. A printable area of 2709 by 1959
  // for a canvas of 800 by 600 gives about 3.39 and 3.27, so 3.33.
  out.printerScale = (w / std::max(1, canvasSize.width) + h / std::max(1, canvasSize.height)) / 2;
  return out;
}

namespace {

/// A printer's page as the target of one draw.
class PrintSurface : public ChartSurface {
 public:
  // The target gets no window, since a page has none. Beginning and ending a draw need no work
  // here because the print framework starts and ends the pages.
  PrintSurface(wxDC& dc, TextSize size) : size_(size), target_(dc, nullptr) {}
  TextSize canvasSize() const override { return size_; }
  PlotDC& beginDraw() override { return target_; }
  void endDraw() override {}

 private:
  TextSize size_;
  WxPlotDC target_;
};

}  // namespace

// Draws the chart on the page with the live canvas's own settings, so the printer scale set here
// must go back to 1 whether the draw succeeds or throws. The screen is then redrawn at that scale,
// and an error goes on to the caller. Without a device it gives false, which ends the job.
bool PlotPrintout::OnPrintPage(int) {
  wxDC* dc = GetDC();
  if (!dc) return false;
  int pw = 0, ph = 0, ppx = 0, ppy = 0;
  GetPageSizePixels(&pw, &ph);
  GetPPIPrinter(&ppx, &ppy);
  const wxSize target = dc->GetSize();
  const wxPoint tl = canvas_.pageSetupData.GetMarginTopLeft(), br = canvas_.pageSetupData.GetMarginBottomRight();
  const PrintLayout layout = printLayout(TextSize{pw, ph}, TextSize{ppx, ppy}, {tl.x, tl.y}, {br.x, br.y},
                                         TextSize{target.x, target.y}, IsPreview(), canvas_.canvasSize());
  // Moves the origin to the margin corner, so the chart can draw from (0, 0) as it does on the
  // screen.
  dc->SetDeviceOrigin(layout.origin.x, layout.origin.y);
  canvas_.settings().printerScale = layout.printerScale;
  try {
    PrintSurface page(*dc, layout.plotSize);
    canvas_.drawOnTarget(page);
  } catch (...) {
    canvas_.settings().printerScale = 1;
    canvas_.redrawChart();
    throw;
  }
  canvas_.settings().printerScale = 1;
  canvas_.redrawChart();
  return true;
}

void PlotCanvas1Axis::PageSetup() {
  // The dialog starts from the current print settings, which Printout may have changed since. They
  // are copied back only on OK.
  pageSetupData.SetPrintData(printData);
  wxPageSetupDialog dialog(this, &pageSetupData);
  if (dialog.ShowModal() == wxID_OK) {
    pageSetupData = dialog.GetPageSetupData();
    printData = pageSetupData.GetPrintData();
  }
}

void PlotCanvas1Axis::Printout(std::optional<wxPaperSize> paper) {
  if (paper) printData.SetPaperId(*paper);
  wxPrintDialogData dialogData(printData);
  wxPrinter printer(&dialogData);
  PlotPrintout out(*this);
  // The last argument shows the print dialog. Its choices are kept for the next job only if
  // printing succeeded.
  if (printer.Print(this, &out, true)) printData = printer.GetPrintDialogData().GetPrintData();
}

void PlotCanvas1Axis::PrintPreview() {
  wxPrintDialogData dialogData(printData);
  // The first printout feeds the preview and the second prints from its window. The preview owns
  // both, so deleting it on failure frees them too.
  auto* preview = new wxPrintPreview(new PlotPrintout(*this), new PlotPrintout(*this), &dialogData);
  if (!preview->IsOk()) {
    delete preview;
    showerror("Print error", "Print Preview failed.\nCheck that default printer is configured\n", this);
    return;
  }
  preview->SetZoom(40);
  wxWindow* top = wxGetTopLevelParent(this);
  // The frame takes over the preview and frees it when it closes. Initialize must come before
  // Show, as it builds the frame's canvas and controls.
  auto* frame = new wxPreviewFrame(preview, top, "Preview", wxDefaultPosition, wxSize(600, 550));
  frame->Initialize();
  frame->CentreOnParent();
  frame->Show(true);
}

// ---- export -------------------------------------------------------------------

std::optional<std::pair<bool, std::string>> PlotCanvas1Axis::SaveFile(std::string fileName) {
  ensureWriters();
  std::optional<wxBitmapType> type = typeOfName(fileName);
  // A name with an unknown ending leads straight to the file dialog; the error message comes only
  // when a name chosen there is unsuitable too. Cancelling gives no value, which callers can tell
  // from a failed write, where the pair holds false and the name.
  for (bool first = true; !type; first = false) {
    if (!first)
      showerror("File Name Error", "File name extension\nmust be one of\nbmp, xbm, xpm, png, or jpg", this);
    fileName = asksavefilename(".", FileTypes(std::string("BMP files (*.bmp)|*.bmp|XBM files (*.xbm)|*.xbm|"
                                                          "XPM file (*.xpm)|*.xpm|PNG files (*.png)|*.png|"
                                                          "JPG files (*.jpg)|*.jpg")),
                               "Choose a file with extension bmp, gif, xbm, xpm, png, or jpg", "", true);
    if (fileName.empty()) return std::nullopt;
    type = typeOfName(fileName);
  }
  bool written = false;
  {
    wxLogNull quiet;  // the failure is reported below, once
    written = image().IsOk() && image().ConvertToImage().SaveFile(toWx(fileName), *type);
  }
  if (!written)
    showerror(_("Chart Not Saved"), _("The chart image could not be written to") + "\n" + fileName, this);
  return std::make_pair(written, fileName);
}

void PlotCanvas1Axis::copyToClipboard() {
  // Later draws make a new bitmap in image(), so the copied one keeps the chart as it was at this
  // moment.
  if (!putOnClipboard(new wxBitmapDataObject(image()))) printErr("chart: the clipboard could not be opened");
}

// ---- the multi-axis chart ---------------------------------------------------------

PlotCanvas::PlotCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                       const wxString& name, std::any enumTypesIn, std::function<std::string(int)> precFormatIn,
                       Bus* bus)
    : PlotCanvas1Axis(parent, id, pos, size, style, name),
      enumTypes(std::move(enumTypesIn)),
      precFormat(std::move(precFormatIn)) {
  // A creator that gives no kinds of its own gets the sensor library's.
  if (!enumTypes.has_value()) enumTypes = &sensorlib::enumTypes();
  // With this fallback in place precFormat can be called without testing whether it is empty.
  if (!precFormat) precFormat = sensorLibraryFormat;
  core_ = std::make_unique<PlotCanvasCore>(*this, bus, [](std::function<void()> fire) {
    return std::unique_ptr<OneShotTimer>(new WxOneShotTimer(std::move(fire)));
  });
  core_->setCursor = [this](CanvasCursor) {
    // Every cursor change shows the hand: the cross-hair only until the first press.
    canvas->SetCursor(wxCursor(wxCURSOR_HAND));
  };
  core_->captureMouse = [this](bool capture) {
    // The capture is tested both ways because wxWidgets does not allow capturing twice or
    // releasing a capture the window does not hold.
    if (capture && !canvas->HasCapture()) canvas->CaptureMouse();
    if (!capture && canvas->HasCapture()) canvas->ReleaseMouse();
  };
  bindMouse();
}

PlotCanvas::~PlotCanvas() {
  // A window must not be destroyed while it holds the mouse, which can happen when it is closed
  // during a drag.
  if (canvas->HasCapture()) canvas->ReleaseMouse();
}

// Turns window events into chart coordinates and passes them to the core. Handlers that skip the
// event let the default handling and the handlers of the base class see it as well.
void PlotCanvas::bindMouse() {
  auto at = [](const wxMouseEvent& e) { return Point{double(e.GetX()), double(e.GetY())}; };
  canvas->Bind(wxEVT_MOTION, [this, at](wxMouseEvent& e) {
    guarded([&] { core_->onMotion(at(e), e.LeftIsDown()); });
    e.Skip();
  });
  canvas->Bind(wxEVT_LEFT_DOWN, [this, at](wxMouseEvent& e) {
    guarded([&] { core_->onLeftDown(at(e)); });
    e.Skip();
  });
  canvas->Bind(wxEVT_LEFT_UP, [this, at](wxMouseEvent& e) {
    guarded([&] { core_->onLeftUp(at(e)); });
    e.Skip();
  });
  canvas->Bind(wxEVT_RIGHT_DOWN, [this, at](wxMouseEvent& e) {
    core_->onRightDown(at(e));
    e.Skip();  // on to the window's context-menu handler
  });
  canvas->Bind(wxEVT_RIGHT_DCLICK, [this, at](wxMouseEvent& e) { guarded([&] { core_->onRightDoubleClick(at(e)); }); });
  canvas->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
    guarded([&] { core_->onLeave(); });
    e.Skip();
  });
  // wxWidgets requires a window that captures the mouse to handle the loss of it, so this handler
  // must stay although it does nothing.
  canvas->Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
}

void PlotCanvas::genPdfCanvas(const std::string& pdfName, ReportMetadata& metadata, const std::string& layout) {
  // The question about a missing logo is passed as a callback, so the report code shows no dialog
  // itself and the message box belongs to this window.
  core_->genPdfCanvas(pdfName, metadata, layout, [this] {
    return askyesno(_("Unable To Locate Logo"),
                    _("Logvane could not locate the selected report logo.\nPlease double check to see if it has been "
                      "moved or\ndeleted from the computer.\n\nWould you like to continue generating your report?"),
                    this);
  });
}

// Only the pointer's place is taken from the event; the axis argument tells the core which axis
// the zoom is for.
void PlotCanvas::ZoomIn(const wxMouseEvent& event, ClickAxis axis) {
  core_->ZoomIn(Point{double(event.GetX()), double(event.GetY())}, axis);
}

void PlotCanvas::ZoomOut(const wxMouseEvent& event, ClickAxis axis) {
  core_->ZoomOut(Point{double(event.GetX()), double(event.GetY())}, axis);
}

}  // namespace vellkit::plot

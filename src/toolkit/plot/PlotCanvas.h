#pragma once
// The chart windows: PlotCanvas1Axis is the panel with its inner drawing window,
// off-screen image, settings, size and paint handling and image export;
// PlotCanvas is the multi-axis chart on it, whose layout and mouse logic live in
// PlotCanvasCore and which this class wires to the window's events.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/cmndata.h>
#include <wx/panel.h>
#include <wx/print.h>
#include <wx/scrolbar.h>

#include "toolkit/plot/PlotCanvasCore.h"
#include "toolkit/plot/SingleAxisChart.h"

typedef struct _cairo_surface cairo_surface_t;

namespace vellkit::plot {

class WxPlotDC;

/// Where a printed chart goes on its page: the device origin at the top-left
/// margin, the plot area (the page less its margins, in a preview scaled by the
/// ratio of the preview to the page) and the printer scale (the mean of the
/// width and height ratios of the plot area to the canvas).
struct PrintLayout {
  IntPoint origin;
  TextSize plotSize;
  double printerScale = 1;
};
/// Margins in millimetres (left, top) and (right, bottom); sizes in device pixels.
PrintLayout printLayout(TextSize pagePixels, TextSize pixelsPerInch, std::pair<int, int> marginTopLeftMm,
                        std::pair<int, int> marginBottomRightMm, TextSize targetPixels, bool preview,
                        TextSize canvasSize);

class PlotCanvas1Axis : public wxPanel, public ChartSurface {
 public:
  PlotCanvas1Axis(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "plotCanvas");
  ~PlotCanvas1Axis() override;

  /// The settings the chart draws with.
  virtual PlotSettings& settings() { return single_->settings; }
  /// Draws the last chart again.
  virtual void redrawChart() { single_->Redraw(); }

  // ---- the single-axis chart of this panel ---------------------------------
  /// Draws one axis's graphics with the given ranges (missing ones from the data).
  void Draw(std::shared_ptr<PlotGraphics> graphics, std::optional<Range> xAxis = std::nullopt,
            std::optional<Range> yAxis = std::nullopt);
  void Redraw() { single_->Redraw(); }
  void Clear() { single_->Clear(); }
  void Reset() { single_->Reset(); }
  void Zoom(Point center, std::pair<double, double> ratio) { single_->Zoom(center, ratio); }
  void ScrollRight(double units) { single_->ScrollRight(units); }
  void ScrollUp(double units) { single_->ScrollUp(units); }
  Point GetXY(const wxMouseEvent& event) const { return single_->GetXY(Point{double(event.GetX()), double(event.GetY())}); }
  std::optional<Range> GetXMaxRange() const { return single_->GetXMaxRange(); }
  std::optional<Range> GetYMaxRange() const { return single_->GetYMaxRange(); }
  std::optional<Range> GetXCurrentRange() const { return single_->GetXCurrentRange(); }
  std::optional<Range> GetYCurrentRange() const { return single_->GetYCurrentRange(); }
  void UpdatePointLabel(const HoverMarker& record) { single_->UpdatePointLabel(record); }
  void SetPointLabelFunc(SingleAxisChart::PointLabelFunc f) { single_->pointLabelFunc = std::move(f); }
  const SingleAxisChart::PointLabelFunc& GetPointLabelFunc() const { return single_->pointLabelFunc; }
  /// Scroll bars appear while the current range is smaller than the full one.
  void SetShowScrollbars(bool value);
  bool GetShowScrollbars() const { return single_->showScrollbars; }
  SingleAxisChart& singleChart() { return *single_; }
  wxScrollBar* horizontalScrollBar = nullptr;
  wxScrollBar* verticalScrollBar = nullptr;

  void SetEnableDrag(bool value);  ///< on switches zoom off
  void SetEnableZoom(bool value);  ///< on switches drag off
  /// true, false, "Horizontal" or "Vertical"; another text throws
  /// std::invalid_argument "Value should be True, False, Horizontal or Vertical".
  void SetEnableGrid(const std::variant<bool, std::string>& value);
  void SetEnableLegend(bool value);
  void SetEnableTitle(bool value);
  void SetEnablePointLabel(bool value);
  void SetFontSizeAxis(int points) { settings().fontSizeAxis = points; }
  void SetFontSizeTitle(int points) { settings().fontSizeTitle = points; }
  void SetFontSizeLegend(int points) { settings().fontSizeLegend = points; }
  void SetUseScientificNotation(bool value) { settings().scientific = value; }
  /// "none", "min", "auto" or a pair; another text throws "<spec>: illegal axis specification".
  void SetXSpec(const AxisSpec& spec);
  void SetYSpec(const AxisSpec& spec);
  void SetGridColour(const std::string& colour) { settings().gridColour = colour; }
  /// Both specs become "min" and the next draw generates its ranges.
  virtual void setLogScale(std::pair<bool, bool> logscale);
  std::pair<bool, bool> getLogScale() { return settings().logScale; }
  bool GetEnableDrag() { return settings().enableDrag; }
  bool GetEnableZoom() { return settings().enableZoom; }
  GridMode GetEnableGrid() { return settings().grid; }
  bool GetEnableLegend() { return settings().legend; }
  bool GetEnableTitle() { return settings().title; }
  bool GetEnablePointLabel() { return settings().pointLabel; }
  int GetFontSizeAxis() { return settings().fontSizeAxis; }
  int GetFontSizeTitle() { return settings().fontSizeTitle; }
  int GetFontSizeLegend() { return settings().fontSizeLegend; }
  bool GetUseScientificNotation() { return settings().scientific; }
  AxisSpec GetXSpec() { return settings().xSpec; }
  AxisSpec GetYSpec() { return settings().ySpec; }
  const std::string& GetGridColour() { return settings().gridColour; }

  /// Writes the image as last drawn; the type comes from the last three letters
  /// of the name (bmp, xbm, xpm, png, jpg), otherwise a file dialog asks until
  /// one fits. Nothing after Cancel; otherwise (written, file name). A failed
  /// write is reported to the user in a message box.
  std::optional<std::pair<bool, std::string>> SaveFile(std::string fileName = "");
  /// Puts the image as last drawn on the clipboard as a bitmap, and flushes it
  /// so the image stays after the program ends (where a clipboard manager runs).
  void copyToClipboard();

  /// Shows the page set-up dialog; OK keeps its margins and print data.
  void PageSetup();
  /// Prints the chart on one page (with the print dialog); a paper given is set
  /// first. The printer's print data are kept after a print.
  void Printout(std::optional<wxPaperSize> paper = std::nullopt);
  /// A preview of the printed page at 40 % in a frame "Preview" over the nearest frame.
  void PrintPreview();
  /// Draws the last chart onto a printed page's target; 0 when nothing is drawn.
  virtual int drawOnTarget(ChartSurface& target);
  /// Letter, landscape, 25 mm margins at first.
  wxPageSetupDialogData pageSetupData;
  wxPrintData printData;

  /// The inner drawing window that receives the mouse events.
  wxWindow* canvas = nullptr;
  /// The off-screen image as last drawn, as a bitmap (copied from the canvas's
  /// picture the first time it is asked for after a draw).
  const wxBitmap& image() const;
  /// While held, the sizes the canvas passes through change nothing; released, a
  /// canvas whose size is not the image's takes its size once.
  void holdSize(bool hold);
  /// Whether the canvas's size is not the image's.
  bool sizeChangedSinceDraw() const;

  // ChartSurface
  TextSize canvasSize() const override;
  PlotDC& beginDraw() override;
  void endDraw() override;
  void showBand(const std::optional<IntRect>& band) override;
  /// Paints the image and its layer with the area moved, without drawing anything anew.
  bool showPanned(const IntRect& area, IntPoint offset, IntPoint layerOffset, const std::string& background) override;
  /// A clear image of the canvas's size with transparency, painted over the image.
  PlotDC* beginLayer() override;
  void endLayer() override;

 protected:
  /// A new off-screen image after a size change; then the chart's own size rule.
  virtual void sizeChanged() { single_->last_draw ? single_->Redraw() : single_->Clear(); }
  /// Whether this panel's own single-axis chart takes the mouse (a derived chart
  /// with mouse handling of its own says no).
  virtual bool ownMouse() const { return true; }

 private:
  void onPaint();
  void onSize();
  void bindSingleAxisMouse();
  void adjustScrollbars();
  std::unique_ptr<SingleAxisChart> single_;
  std::optional<Point> press_;
  Point dragFrom_;
  /// A picture of the canvas, in an image made for the window's surface (an X
  /// shared image where the display has them): a paint hands it to the display
  /// as it is, where a bitmap of our own would first be copied into such an
  /// image, every paint.
  struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const;
  };
  struct Picture {
    std::unique_ptr<cairo_surface_t, SurfaceRelease> surface;
    /// Made once the window was on the display (before, a plain image in memory).
    bool forWindow = false;
    TextSize size() const;
  };
  /// A new picture of the size, black, for the window where it can have one.
  Picture newPicture(TextSize size) const;
  /// The picture as last drawn, which the window shows.
  Picture picture_;
  /// The picture the next draw goes into: the X server may still be taking the
  /// shown one from its last paint, and a draw into that one would wait for it.
  Picture next_;
  /// `image()`'s bitmap and whether it shows the picture as last drawn.
  mutable wxBitmap image_;
  mutable bool imageCurrent_ = false;
  std::optional<IntRect> band_;
  bool sizeHeld_ = false;
  /// The pan frame on the screen until the next draw.
  struct PanFrame {
    IntRect area;
    IntPoint offset;
    IntPoint layerOffset;
    wxColour background;
  };
  std::optional<PanFrame> pan_;
  /// The device of a draw onto the picture.
  std::unique_ptr<wxDC> pictureDC_;
  std::unique_ptr<WxPlotDC> target_;
  /// The layer over the image, shown while `layerShown_` (from its draw to the next draw).
  wxBitmap layer_;
  bool layerShown_ = false;
  wxMemoryDC layerMemory_;
  std::unique_ptr<WxPlotDC> layerTarget_;
};

/// The chart as one printed page.
class PlotPrintout : public wxPrintout {
 public:
  explicit PlotPrintout(PlotCanvas1Axis& canvas) : wxPrintout("Chart"), canvas_(canvas) {}
  bool HasPage(int page) override { return page == 1; }
  void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override {
    *minPage = *maxPage = *pageFrom = *pageTo = 1;
  }
  bool OnPrintPage(int page) override;

 private:
  PlotCanvas1Axis& canvas_;
};

class PlotCanvas : public PlotCanvas1Axis {
 public:
  /// `enumTypes` is the window's measurement-kind table and `precFormat` its
  /// number format of an output id; the canvas keeps both for the tooltip builder.
  /// Without them the sensor library's are taken: its kind table (held as a
  /// `const std::vector<sensorlib::DataType>*`) and its format of a kind.
  PlotCanvas(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "plotCanvas",
             std::any enumTypes = {}, std::function<std::string(int)> precFormat = {}, Bus* bus = nullptr);
  ~PlotCanvas() override;

  PlotCanvasCore& core() { return *core_; }
  PlotSettings& settings() override { return core_->settings; }
  void redrawChart() override { core_->Redraw(); }
  void setLogScale(std::pair<bool, bool> logscale) override { core_->setLogScale(logscale); }
  int drawOnTarget(ChartSurface& target) override { return core_->DrawOn(target); }

  void reset() { core_->reset(); }
  int Draw(std::shared_ptr<GraphicsList> graphics, std::optional<Range> xAxis = std::nullopt,
           std::optional<std::vector<Range>> yAxis = std::nullopt) {
    return core_->Draw(std::move(graphics), std::move(xAxis), std::move(yAxis));
  }
  int Redraw() { return core_->Redraw(); }
  ClickAxis GetClickAxis(const wxPoint& p) { return core_->GetClickAxis(Point{double(p.x), double(p.y)}); }
  /// Zoom about the event's pointer position on a region as GetClickAxis gives it.
  void ZoomIn(const wxMouseEvent& event, ClickAxis axis = ClickAxis::all());
  void ZoomOut(const wxMouseEvent& event, ClickAxis axis = ClickAxis::all());
  void UpdateTooltip(std::optional<HoverMarker> marker) { core_->UpdateTooltip(std::move(marker)); }
  void ClearTooltip() { core_->ClearTooltip(); }
  void undoZoom() { core_->undoZoom(); }
  /// The chart as a PDF report page; a missing logo asks the user whether to go on.
  void genPdfCanvas(const std::string& pdfName, ReportMetadata& metadata, const std::string& layout = "landscape");
  void redoZoom() { core_->redoZoom(); }

  std::any enumTypes;
  std::function<std::string(int)> precFormat;

 protected:
  void sizeChanged() override {
    if (core_) core_->OnSize();
  }
  bool ownMouse() const override { return false; }

 private:
  void bindMouse();
  std::unique_ptr<PlotCanvasCore> core_;
};

}  // namespace vellkit::plot

#pragma once
// The multi-axis chart without a window: one x axis shared by any number of y
// axes, stacked in bands or overlapped, extra axes in strips at the right, a
// legend with visibility boxes at the top, a time axis, and what the mouse does
// with it (regions, pan, legend highlight and toggle, zoom with its history,
// hover labels). It draws through a ChartSurface: the screen canvas gives its
// off-screen image, tests give a recording target.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/plot/AxisRules.h"
#include "toolkit/plot/PdfDC.h"
#include "toolkit/plot/PlotDC.h"
#include "toolkit/plot/PlotSeries.h"
#include "toolkit/plot/TimeAxis.h"

namespace vellkit {
class Bus;
class OneShotTimer;
}  // namespace vellkit

namespace vellkit::plot {

inline constexpr const char* kAbsoluteTime = "Absolute Time";
inline constexpr const char* kBuildTooltipTopic = "BuildTooltip";
/// The last time-base second an x axis of time may show (2068-03-29 13:19:50).
inline constexpr double kLastTimeBaseSecond = 2153567990;

/// The English colour choices, also the default axis colours.
const std::vector<std::string>& colorChoices();
// The style tables of the trace choosers (StyleTables.cpp). The translated ones
// follow the language in force and record their reverse translations.
/// The colour choices translated, in the same order.
std::vector<std::string> localizedColorList();
/// Translated colour name to English, and English to translated.
std::map<std::string, std::string> colorMap();
std::map<std::string, std::string> ReverseColorMap();
/// Marker names and their symbol texts, in the choosers' order ("None" has none).
const std::vector<std::pair<std::string, std::string>>& dataMarkerMap();
/// The line-width texts "1" to "6"; item i stands for i + 1 px.
const std::vector<std::string>& traceSizes();

enum class GridMode { Off, On, Horizontal, Vertical };

/// Settings of the canvas (the multi-axis canvas's initial values).
struct PlotSettings {
  bool enableDrag = false;
  bool enableZoom = false;
  GridMode grid = GridMode::Off;
  bool legend = false;
  bool title = true;
  bool pointLabel = false;
  bool scientific = true;
  int fontSizeAxis = 10;
  int fontSizeTitle = 15;
  int fontSizeLegend = 7;
  AxisSpec xSpec = std::string("auto");
  AxisSpec ySpec = std::string("auto");
  std::pair<bool, bool> logScale{false, false};
  std::string gridColour = "black";
  std::string background = "white";
  double printerScale = 1;
  bool operator==(const PlotSettings&) const = default;
};

/// The last drawing: graphics, x range and one y range per axis; no ranges after
/// a draw that stopped because the canvas was too small.
struct LastDraw {
  std::shared_ptr<GraphicsList> graphics;
  std::optional<Range> x;
  std::optional<std::vector<Range>> y;
};

/// Region under a pixel position: nothing (the legend band), "x", "all" (the
/// plot) or a y axis (0 the primary axis, k an extra axis).
struct ClickAxis {
  enum class Kind { None, X, All, Axis };
  Kind kind = Kind::None;
  int axis = 0;
  static ClickAxis none() { return {}; }
  static ClickAxis x() { return {Kind::X, 0}; }
  static ClickAxis all() { return {Kind::All, 0}; }
  static ClickAxis yAxis(int k) { return {Kind::Axis, k}; }
  bool operator==(const ClickAxis&) const = default;
};

/// Payload of "BuildTooltip".
struct TooltipRequest {
  Point data;
  std::string xAxisType;
  std::shared_ptr<PolyLinesDeluxe> series;
  Point pixel;
};

/// One answer of the closest-point search.
struct ClosestEntry {
  std::shared_ptr<PolyLinesDeluxe> series;
  int axis = 0;
  std::size_t index = 0;
  Point data;
  Point pixel;
  double distance = 0;
};

struct LegendBox {
  IntRect box;  ///< the check box
  std::string text;
  int textWidth = 0;  ///< in the legend font
  int axis = 0;
  std::shared_ptr<PolyLinesDeluxe> series;
};

/// Where a chart draws and how big it is.
class ChartSurface {
 public:
  virtual ~ChartSurface() = default;
  virtual TextSize canvasSize() const = 0;
  /// The target of one draw; endDraw shows what was drawn.
  virtual PlotDC& beginDraw() = 0;
  virtual void endDraw() = 0;
  /// Shows the zoom band, an outline over the drawn image until the next call
  /// (nothing: no band).
  virtual void showBand(const std::optional<IntRect>& band) { (void)band; }
  /// Shows the image as last drawn with the part inside `area` moved by `offset`
  /// pixels, what the move uncovers in `background`, and the layer over it moved
  /// by `layerOffset` within `area`, until the next draw. A surface that cannot
  /// says false, and the chart then draws in full.
  virtual bool showPanned(const IntRect& area, IntPoint offset, IntPoint layerOffset, const std::string& background) {
    (void)area, (void)offset, (void)layerOffset, (void)background;
    return false;
  }
  /// The target of a layer over the image, clear at first, drawn during a draw
  /// (after beginDraw) and shown over the image until the next draw; what a pan
  /// moves apart from the rest of the chart goes there. nullptr: no layers.
  virtual PlotDC* beginLayer() { return nullptr; }
  virtual void endLayer() {}
};

enum class CanvasCursor { Cross, Hand };

class PlotCanvasCore {
 public:
  using TimerFactory = std::function<std::unique_ptr<OneShotTimer>(std::function<void()> onFire)>;

  /// Without a bus the process's bus; without a timer factory the program's one-shot timers.
  explicit PlotCanvasCore(ChartSurface& surface, Bus* bus = nullptr, TimerFactory timers = {});
  ~PlotCanvasCore();
  PlotCanvasCore(const PlotCanvasCore&) = delete;
  PlotCanvasCore& operator=(const PlotCanvasCore&) = delete;

  /// Forgets the drawing, the point labels and the zoom history, and restores the
  /// default axis colours.
  void reset();
  /// Draws the graphics with the given ranges (missing ones are generated).
  /// Returns the number of line segments drawn.
  int Draw(std::shared_ptr<GraphicsList> graphics, std::optional<Range> xAxis = std::nullopt,
           std::optional<std::vector<Range>> yAxis = std::nullopt);
  /// Draws last_draw again; nothing when nothing was drawn.
  int Redraw();
  /// Both specs become "min"; with a drawing, its ranges are dropped and the
  /// graphics take the new scale, and the chart is drawn with generated ranges.
  void setLogScale(std::pair<bool, bool> logscale);
  /// After the surface changed size: the ranges keep their pixels per unit.
  void OnSize();

  // ---- transform -----------------------------------------------------------
  /// Data position of a pixel in the units of y axis `axis`.
  Point PositionScreenToUser(Point pixel, int axis = 0) const;
  Point PositionUserToScreen(Point data, int axis = 0) const;
  ClickAxis GetClickAxis(Point pixel) const;

  // ---- interaction ---------------------------------------------------------
  void onMotion(Point pixel, bool leftDown);
  void onLeftDown(Point pixel);
  void onLeftUp(Point pixel);
  void onRightDown(Point pixel);
  void onRightDoubleClick(Point pixel);
  void onLeave();
  /// The hover timer's shot.
  void OnHover();
  /// The pan's rest timer shot: the moved ranges drawn in full.
  void OnPanRest();

  void Zoom(Point pixel, std::pair<double, double> ratio, ClickAxis axis);
  void ZoomIn(Point pixel, ClickAxis axis = ClickAxis::all());
  void ZoomOut(Point pixel, ClickAxis axis = ClickAxis::all());
  void undoZoom();
  void redoZoom();
  void resetUndoBuffer();
  /// Generated ranges for the drawing, drawn with status "Redraw..." and then "Ready".
  void resetCamera();

  /// Keeps a point label (which no draw of this chart shows) and redraws.
  void UpdatePointLabel(const HoverMarker& record);
  /// Moves the x range, or the first y axis's range, by data units and draws.
  void ScrollRight(double units);
  void ScrollUp(double units);
  /// The interval rule over the first axis's data; nothing before a draw.
  std::optional<Range> GetXMaxRange() const;
  std::optional<Range> GetYMaxRange() const;
  /// The drawing's x range.
  std::optional<Range> GetXCurrentRange() const;
  /// Writes the last chart at the top of a letter-size PDF report page
  /// ("landscape" or "portrait") with the metadata's header, notes and table,
  /// then redraws the screen at its own size; nothing when nothing is drawn. A
  /// missing logo asks `continueWithoutLogo`. Failures are logged and go to the caller.
  void genPdfCanvas(const std::string& pdfName, ReportMetadata& metadata, const std::string& layout,
                    const std::function<bool()>& continueWithoutLogo);
  /// Draws the last chart with its ranges at the top of a PDF page, at the page's
  /// chart size, then the screen again; nothing when nothing is drawn.
  int drawOnPage(PdfDC& page);
  /// Draws the last chart with its ranges onto another target at the target's
  /// size (a printed page), then the screen again; nothing when nothing is drawn.
  int DrawOn(ChartSurface& target);
  /// The pointer in the data units of an axis.
  Point GetXY(Point pixel, int whichAxis = 0) const { return PositionScreenToUser(pixel, whichAxis); }
  std::size_t undoDepth() const { return undo_.size(); }
  /// Counts what the chart has put on its surfaces (each draw, cleared image, pan
  /// frame and zoom band): while the count stays, the screen shows the picture
  /// of the chart's last draw.
  std::uint64_t pictureCount() const { return pictures_; }
  std::size_t redoDepth() const { return redo_.size(); }

  void UpdateTooltip(std::optional<HoverMarker> marker);
  void ClearTooltip() { UpdateTooltip(std::nullopt); }

  std::vector<ClosestEntry> GetClosestPoints(Point pixel) const;
  std::optional<ClosestEntry> GetClosestPoint(Point pixel) const;

  /// The legend entry under a pixel position.
  const LegendBox* legendHit(Point pixel) const;

  // ---- fields other parts read or write ------------------------------------
  PlotSettings settings;
  std::optional<LastDraw> last_draw;
  bool dirtyZoom = true;
  std::string xAxisType = kAbsoluteTime;
  std::vector<std::string> axis_colors;
  bool overlapAxes = false;
  TimeFormatter timeFormatFunc;
  std::optional<HoverMarker> hoverMarker;
  /// The records UpdatePointLabel keeps.
  std::vector<HoverMarker> pointLabelRecords;
  Point lastRightClick;
  int num_axis = 0;
  /// The decimal separator of tick labels (the language's).
  char decimalPoint;
  /// Cursor and mouse-capture requests for the window.
  std::function<void(CanvasCursor)> setCursor;
  std::function<void(bool capture)> captureMouse;
  /// How long a dragging pointer rests before the moved ranges are drawn in full
  /// (until then each pan frame moves the image as last drawn).
  int panRestMs = 150;

  // ---- layout of the last draw ---------------------------------------------
  double scaleX = 1, shiftX = 0;
  std::vector<double> scaleY, shiftY;
  std::vector<double> axes_starts;
  double x_axis_start = 0;
  double startPlotY = 0;
  double plotTop = 0;
  double plotLeft = 0;
  double yaxis_width = 20;
  double plotEnd = 0;
  std::vector<LegendBox> legendBoxes;
  int numLegendCols = 1;
  int boldAxis = -1;
  std::shared_ptr<PolyLinesDeluxe> boldSeries;

 private:
  struct TextSpace {
    double plotWidth = 0;      // pixels of the x range
    double plotHeight = 0;     // pixels of each y range
    TextSize canvas;
  };
  /// With `apart` and a surface with layers, that axis's series go to a layer.
  int drawChart(std::optional<Range> xAxis, std::optional<std::vector<Range>> yAxis,
                std::optional<std::size_t> apart = std::nullopt);
  std::pair<Range, std::vector<Range>> generatedRanges(const GraphicsList& g) const;
  bool rangesAllowed(const Range& x, const std::vector<Range>& y) const;
  int legendHeight(PlotDC& dc, const GraphicsList& g, int columns) const;
  int legendColumns(PlotDC& dc, const GraphicsList& g, int width) const;
  void drawLegend(PlotDC& dc, const GraphicsList& g, int width);
  void drawAxes(PlotDC& dc, const GraphicsList& g, const std::vector<double>& xticks,
                const std::vector<std::vector<Tick>>& yticks, const std::vector<Range>& y);
  void drawLabel(PlotDC& dc, const GraphicsList& g, const HoverMarker& m);
  void markBoldFromHover(const GraphicsList& g);
  std::vector<std::shared_ptr<PolyLinesDeluxe>> seriesOf(const PlotGraphics& axis) const;
  void publish(const char* topic, const std::any& payload) const;
  void publishStatus(double percent, const std::string& text) const;
  void cursor(CanvasCursor c);
  bool hasChart() const;

  ChartSurface& screen_;
  std::uint64_t pictures_ = 0;
  /// Where draws go: the screen, or a PDF page while one is made.
  ChartSurface* page_ = nullptr;
  ChartSurface& surface() { return page_ ? *page_ : screen_; }
  enum class PageLayout { Landscape, Portrait };
  std::optional<PageLayout> pageLayout_;
  int drawOn(ChartSurface& target, std::optional<PageLayout> layout);
  int legendFontSize() const { return pageLayout_ ? 8 : settings.fontSizeLegend; }
  Bus* bus_;
  std::unique_ptr<OneShotTimer> hoverTimer_;
  Point hoverPos_;
  std::optional<ClosestEntry> lastClosest_;
  Point dragRef_;
  /// The ranges and plot area of the image on the screen, while it shows the
  /// chart as drawn in full; a pan frame moves that image instead of drawing.
  /// With `apart`, that axis's series are not in the image but in the layer over it.
  struct ScreenImage {
    Range x;
    std::vector<Range> y;
    IntRect plot;
    std::optional<std::size_t> apart;
  };
  std::optional<ScreenImage> screenImage_;
  std::unique_ptr<OneShotTimer> panRestTimer_;
  bool showPanFrame(const Range& x, const std::vector<Range>& y);
  /// Draws the series of the axes `keep` accepts (clipped to the plot) with their
  /// line and rectangle batches; returns the number of line segments drawn.
  int drawSeries(PlotDC& dc, GraphicsList& g, const IntRect& clip, const std::function<bool(std::size_t)>& keep);
  /// The zoom band: the press in pixels and in every axis's data units, and the
  /// pointer while the band is drawn.
  Point bandStart_;
  std::vector<Point> bandStartData_;
  std::optional<Point> bandEnd_;
  void zoomToBand(Point release);
  bool emptyChart_ = true;
  std::optional<TextSpace> textSpace_;
  using ZoomEntry = std::pair<Range, std::vector<Range>>;
  void stepHistory(std::vector<ZoomEntry>& from, std::vector<ZoomEntry>& to, const char* refusal);
  std::vector<ZoomEntry> undo_, redo_;
};

}  // namespace vellkit::plot

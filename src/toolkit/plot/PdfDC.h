#pragma once
// The chart's PDF page: a drawing target that puts one draw of the chart at the
// top of a letter-size page, and the report around it (header, logo, notes
// boxes, footer and the data table split into pieces that fit the page's width,
// with continuation pages). Texts are set in Liberation Serif, whose metrics are
// those of Times, which the page's layout numbers are made for. The file is
// written through the PDF flow layout's document.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/output/PdfFlow.h"
#include "toolkit/plot/PlotDC.h"
#include "toolkit/util/Errors.h"

typedef struct _cairo_surface cairo_surface_t;

namespace vellkit::plot {

/// What the report says beside the chart. Empty texts print as "N/A".
struct ReportMetadata {
  std::string deviceName, version, location, start, stop;
  std::string logo;  ///< a picture file, or empty
  /// The data table: the first row holds the column heads, the first column the row labels.
  std::vector<std::vector<std::string>> table;
  std::string configNotes, addedNotes;
  std::string footer_text;  ///< filled in by the page
};

/// A clip set twice, or ended without one.
class ClipError : public VellError {
 public:
  ClipError(std::string clipTitle, const std::string& message) : VellError(message), title(std::move(clipTitle)) {}
  std::string title;
};

class PdfDC : public PlotDC {
 public:
  using Draw = std::function<void(cairo_t*, pdf::TextEngine&)>;
  /// The font of a page until the chart sets one: Times-Roman 7.
  static constexpr Font defaultFont{7, false};
  /// `layout` is "landscape" or "portrait"; another throws std::invalid_argument.
  explicit PdfDC(std::string fileName, const std::string& layout = "landscape");
  ~PdfDC() override;

  // ---- drawing (the chart, in its own pixels, which are points) -------------
  /// Starts the chart anew: everything drawn before is dropped.
  void Clear(const std::string& background) override;
  void SetPen(const Pen& pen) override { pen_ = pen; }
  void SetBrush(const Brush& brush) override { brush_ = brush; }
  void SetFont(const Font& font) override { font_ = font; }
  void SetTextForeground(const std::string& colour) override { textColour_ = colour; }
  void SetTextBackground(const std::string& colour, bool opaque) override;
  TextSize GetTextExtent(std::string_view text) override;
  void DrawText(std::string_view text, int x, int y) override;
  /// The text, its top-left corner at the turning point, turned counter-clockwise
  /// by `angle` degrees about (x, y − half its width in the default font): a text
  /// turned by 90° then runs upwards from half its width above y.
  void DrawRotatedText(std::string_view text, int x, int y, double angle) override;
  void DrawLine(int x1, int y1, int x2, int y2) override;
  /// The first segment of the points only (a log line says when there are more);
  /// nothing for fewer than two points.
  void DrawLines(const std::vector<IntPoint>& points);
  void DrawRectangle(int x, int y, int width, int height) override;
  /// Filled, at half the radius.
  void DrawCircle(int x, int y, int radius) override;
  /// PDF pages have no check boxes.
  void DrawCheckBox(const IntRect&, bool) override {}
  void DrawEllipseList(const std::vector<IntRect>& boxes) override;
  void DrawRectangleList(const std::vector<IntRect>& boxes) override;
  void DrawPolygonList(const std::vector<std::array<IntPoint, 3>>& triangles) override;
  void DrawSegmentList(const std::vector<std::array<IntPoint, 2>>& segments) override;
  void DrawPointList(const std::vector<IntPoint>& points) override;
  /// Whole polylines, round caps and joins, each with its pen.
  void DrawLineBatch(const std::vector<LineBatchEntry>& batch) override;
  /// Each rectangle filled from its brush, with a black outline.
  void DrawRectangleBatch(const std::vector<RectBatchEntry>& batch) override;
  /// Throws ClipError "Clipping Error" when a clip is in force. The clip's height
  /// is kept as the chart height.
  void SetClippingRegion(const IntRect& clip) override;
  /// Ends the clip and paints white masks over the margins around it; throws
  /// ClipError without a clip.
  void DestroyClippingRegion() override;
  std::optional<IntRect> GetClip() const override { return clip_; }

  // ---- the page ------------------------------------------------------------
  const std::string fileName;
  const bool landscape;
  const double pageWidth, pageHeight;
  static constexpr double border = 36;  ///< half an inch
  /// The widest a table piece may be (0 until set).
  double maxWidth = 0;
  /// Page width less three borders.
  double notesWidth() const { return pageWidth - 3 * border; }
  /// The size the chart is drawn at: 0.9 × page width by (page height − 0.25 inch) ÷ 2.5.
  double chartBoxWidth() const { return 0.9 * pageWidth; }
  double chartBoxHeight() const { return (pageHeight - 18) / 2.5; }
  /// The height of the last clip (the plot), and the legend's.
  double chartHeight = 0;
  int legendHeight = 0;

  void SetMaxWidth(double width) { maxWidth = width; }
  /// The header, logo, footer, notes boxes and the table of the first page and
  /// of its continuation pages. A logo that is missing asks `continueWithoutLogo`;
  /// false throws VellError "User chose not to continue export when logo was unavailable.".
  void addMetadata(ReportMetadata& metadata, const std::function<bool()>& continueWithoutLogo);
  /// The table in pieces no wider than the maximum width, each starting with the
  /// row-label column and taking at least one further column.
  std::vector<std::shared_ptr<pdf::Table>> splitTable(const std::vector<std::vector<std::string>>& table);
  /// The table of the report's format with these columns of the data.
  std::shared_ptr<pdf::Table> addTable(const std::vector<std::vector<std::string>>& table,
                                       const std::vector<std::size_t>& columns, const std::vector<double>& widths);
  /// The column widths: the label column as measured, every other min(100, the widest of them).
  std::vector<double> FixColWidths(const std::vector<std::vector<std::string>>& table);
  /// A continuation page with these pieces.
  void NewTablePage(const ReportMetadata& metadata, std::vector<std::shared_ptr<pdf::Table>> pieces);
  /// The header paragraphs at the top of the current page; gives its height.
  double addHeaders(const ReportMetadata& metadata, bool continued);
  void addFooter(const std::string& text);
  /// x of a text of this width centred on the page.
  double findCenterX(double width) const { return (pageWidth - width) / 2; }
  /// The notes boxes of the metadata on the current page.
  void addNotes(const ReportMetadata& metadata);
  /// A grey rounded box with a title and a text, its text's top-left corner at (x, y) (page points, from the top).
  void RoundedRectText(const std::string& title, const std::string& text, double x, double y,
                       std::optional<double> height = std::nullopt);
  /// Ends the current page.
  void pageComplete();
  /// Writes the file (replacing any file of that name in one step).
  void SavePDF();

  std::pair<double, double> GetTableSize(const std::shared_ptr<pdf::Table>& table);
  double GetTableWidth(const std::shared_ptr<pdf::Table>& table) { return GetTableSize(table).first; }
  double GetTableHeight(const std::shared_ptr<pdf::Table>& table) { return GetTableSize(table).second; }
  /// A column of the data table, and its row labels.
  static std::vector<std::string> GetTableColumn(const std::vector<std::vector<std::string>>& table, std::size_t c);
  static std::vector<std::string> GetTableRowLabels(const std::vector<std::vector<std::string>>& table) {
    return GetTableColumn(table, 0);
  }

  /// The pages made so far (each a list of draws in page points from the top).
  std::size_t pageCount() const { return pages_.size(); }

 private:
  void fill(const std::string& colour, int alpha = 255);
  void stroke(const Pen& pen);
  void addDraw(Draw draw) { pages_.back().push_back(std::move(draw)); }
  pdf::TextEngine& measurer();
  /// The chart's origin on the page.
  double originX() const { return landscape ? 72 : 50; }
  static constexpr double originY = 144;

  Pen pen_;
  Brush brush_;
  Font font_ = defaultFont;
  std::string textColour_ = "black";
  std::optional<std::string> brushBehindText_;
  std::optional<IntRect> clip_;
  Draw logoDraw_ = [](cairo_t*, pdf::TextEngine&) {};
  cairo_surface_t* chart_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::unique_ptr<pdf::TextEngine> text_;
  cairo_surface_t* measureSurface_ = nullptr;
  cairo_t* measureCr_ = nullptr;
  std::unique_ptr<pdf::TextEngine> measureText_;
  std::vector<std::vector<Draw>> pages_;
  double headerHeight_ = 100;
};

/// Elements of a page drawn from top to bottom.
class PdfElem {
 public:
  virtual ~PdfElem() = default;
  /// Throws std::logic_error "You Must Subclass PdfElem and overload its Draw method".
  virtual void Draw(PdfDC& page);
};
class PdfText : public PdfElem {
 public:
  void Draw(PdfDC&) override {}
};
class PdfTable : public PdfElem {
 public:
  void Draw(PdfDC&) override {}
};
class PdfSpacer : public PdfElem {
 public:
  void Draw(PdfDC&) override {}
};
class PdfPage {
 public:
  /// Throws std::invalid_argument "PdfPage Expects a list of PdfElements in order
  /// from top to bottom" when an element is missing.
  explicit PdfPage(std::vector<std::shared_ptr<PdfElem>> elements);
  void Draw(PdfDC& page);

 private:
  std::vector<std::shared_ptr<PdfElem>> elements_;
};

}  // namespace vellkit::plot

#pragma once
// A flowing PDF layout on cairo PDF surfaces with pango text: paragraphs,
// spacers, preformatted text, rules and tables are placed one after the other in
// the frame of a page template and continue on new pages. Tables measure their
// columns, span rows over all columns, repeat their header rows on every page and
// break only between rows their split rule allows. Once the layout is complete and
// the page count is known, every page is drawn with its stamps ("page i of N").
//
// All text is set in Liberation Sans, which has Helvetica's metrics and covers
// far more than Latin-1 ("°", "µ", "—"); cairo embeds the faces used in the file,
// so the document prints the same everywhere.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/output/Part11Table.h"
#include "toolkit/util/Errors.h"

typedef struct _cairo cairo_t;

namespace vellkit::pdf {

/// The font family of every text unless a font names another.
inline constexpr const char* kFontFamily = "Liberation Sans";
/// The serif family, with the metrics of Times (fonts-liberation2 ships it too).
inline constexpr const char* kSerifFamily = "Liberation Serif";
inline constexpr double kPointsPerMm = 72.0 / 25.4;

struct Colour {
  double r = 0, g = 0, b = 0;  ///< 0 to 1
  bool operator==(const Colour&) const = default;
};
inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{1, 1, 1};
/// A colour from channels of 0 to 255.
Colour rgb255(int r, int g, int b);

enum class Align { Left, Centre, Right };
enum class VAlign { Top, Middle, Bottom };

/// A text with "&", "<" and ">" (and quotes) escaped for pango markup.
std::string escapeMarkup(std::string_view text);

/// Font of a text.
struct FontSpec {
  double size = 10;
  bool bold = false;
  bool italic = false;
  std::string family = kFontFamily;
  bool operator==(const FontSpec&) const = default;
};

/// Page size and the frame the flowables fill, in points.
struct PageTemplate {
  double width = 612;
  double height = 792;
  double left = 72, right = 72, top = 72, bottom = 72;
  bool drawFrame = false;  ///< draws the frame boundary on every page
  double frameWidth() const { return width - left - right; }
  double frameHeight() const { return height - top - bottom; }
};

class TextEngine;

/// Where the layout stands: the current page and the room left in its frame.
class Pager {
 public:
  using Draw = std::function<void(cairo_t*, TextEngine&)>;
  double width() const { return width_; }
  double frameHeight() const { return frameHeight_; }
  double remaining() const { return frameHeight_ - used_; }
  bool pageIsEmpty() const { return used_ == 0 && !placedOnPage_; }
  void newPage();
  /// Reserves `height` at the current position and calls `draw` with the
  /// top-left corner of that space when the page is drawn.
  void place(double height, std::function<void(cairo_t*, TextEngine&, double x, double y)> draw);
  TextEngine& text() { return text_; }

 private:
  friend class Document;
  Pager(TextEngine& text, double x, double y, double width, double frameHeight);
  TextEngine& text_;
  double x_, y_, width_, frameHeight_;
  double used_ = 0;
  bool placedOnPage_ = false;
  std::vector<std::vector<Draw>> pages_;
};

/// One piece of the flow.
class Flowable {
 public:
  virtual ~Flowable() = default;
  /// Lays itself out at the pager's position, going on to new pages as needed.
  virtual void place(Pager& pager) = 0;
};

/// Pango markup (<b>, <i>, <span size="...">, "\n" for a line break) wrapped to
/// the frame width. Texts put into markup must be escaped (escapeMarkup).
class Paragraph : public Flowable {
 public:
  Paragraph(std::string markup, FontSpec font, Align align = Align::Left)
      : markup_(std::move(markup)), font_(font), align_(align) {}
  void place(Pager& pager) override;

 private:
  std::string markup_;
  FontSpec font_;
  Align align_;
};

/// Plain text with its spaces and line breaks kept and no wrapping.
class Preformatted : public Flowable {
 public:
  Preformatted(std::string text, FontSpec font) : text_(std::move(text)), font_(font) {}
  void place(Pager& pager) override;

 private:
  std::string text_;
  FontSpec font_;
};

/// Empty vertical space; at the top of a page it takes no room.
class Spacer : public Flowable {
 public:
  explicit Spacer(double height) : height_(height) {}
  void place(Pager& pager) override;

 private:
  double height_;
};

/// A horizontal line across the frame, with round ends.
class HorizontalRule : public Flowable {
 public:
  HorizontalRule(double thickness, Colour colour, double spaceBefore, double spaceAfter)
      : thickness_(thickness), colour_(colour), before_(spaceBefore), after_(spaceAfter) {}
  void place(Pager& pager) override;

 private:
  double thickness_;
  Colour colour_;
  double before_, after_;
};

struct Line {
  double width = 0;  ///< 0: no line
  Colour colour = kBlack;
};

/// One table cell: plain text, or pango markup.
struct TableCell {
  std::string text;
  bool markup = false;
  std::optional<Colour> background;  ///< over the row's
  bool bold = false;                 ///< the row's font in bold
};

struct TableRow {
  std::vector<TableCell> cells;
  bool spanAll = false;  ///< one cell over all columns, wrapped to their width
  FontSpec font;
  std::optional<Colour> background;
  std::optional<double> height;  ///< a fixed height instead of the content's
  std::optional<Align> align;    ///< overrides the columns' alignment in this row
};

/// A box around rows first..last (counted in the whole table, header rows
/// included), optionally with its own inner grid.
struct RowBox {
  int first = 0;
  int last = 0;
  Line line;
  bool innerGrid = false;
};

/// How a table wider than the frame is made to fit it.
enum class TableFit {
  /// The columns narrow in proportion and their texts wrap inside them.
  NarrowColumns,
  /// The table keeps its columns and is set smaller as a whole (type, padding and
  /// lines alike), so every cell keeps its lines and no word is broken. It is set
  /// no smaller than `smallestScale`; a table still too wide at that size narrows
  /// its widest columns, never below their longest word, and their texts wrap at
  /// blanks; a table whose longest words alone are too wide is set smaller still.
  ShrinkTable,
};

struct TableStyle {
  double padLeft = 6, padRight = 6, padTop = 3, padBottom = 3;
  TableFit fit = TableFit::NarrowColumns;
  double smallestScale = 1;  ///< the smallest size ShrinkTable sets a table at first
  Line grid;  ///< inner lines
  Line box;   ///< outer box of each page's part
  std::vector<Align> columnAlign;  ///< per column; missing columns are left-aligned
  VAlign valign = VAlign::Top;
  bool centred = true;  ///< a table narrower than the frame sits in its middle
};

/// A row (or a block of rows that must stay together) taller than a whole page.
class RowTooTall : public VellError {
 public:
  RowTooTall(int row, const std::string& message) : VellError(message), row_(row) {}
  int row() const { return row_; }

 private:
  int row_;
};

/// A table. Column widths are measured from the cells of the rows that do not
/// span (the widest cell plus padding) unless given; when they add up to more
/// than the frame is wide the table is fitted as its style's `fit` says, so no
/// data is cut off. The first `repeatRows` rows repeat at the top of every page.
/// A page breaks after the n-th row of its part (repeated rows counted) only when
/// the split rule allows n; a part that cannot hold a single allowed block on an
/// empty page throws RowTooTall with the first row of that block.
class Table : public Flowable {
 public:
  Table(std::vector<TableRow> rows, TableStyle style, int repeatRows = 1,
        Part11Table splitRule = {}, std::vector<RowBox> boxes = {},
        std::optional<std::vector<double>> columnWidths = std::nullopt);
  void place(Pager& pager) override;

  /// The column widths after measuring and fitting (valid after place), in the
  /// table's own units: on the page they are `scale()` times as wide.
  const std::vector<double>& columnWidths() const { return widths_; }
  /// The size the table is set at on the page (1 unless ShrinkTable shrank it).
  double scale() const { return scale_; }
  /// Uses these widths instead of measuring (fitted to the frame all the same).
  void setColumnWidths(std::vector<double> widths) { givenWidths_ = std::move(widths); }
  /// Lays the whole table out for a place of its own, without page breaks (the
  /// given widths, or measured ones): its width and height.
  std::pair<double, double> layOutWhole(TextEngine& text);
  /// Draws the table as laid out by layOutWhole with its top-left corner at (x, y).
  void drawWhole(cairo_t* cr, TextEngine& text, double x, double y) const;
  const std::vector<TableRow>& rows() const { return rows_; }

 private:
  double rowHeight(TextEngine& text, const TableRow& row) const;
  void drawPart(cairo_t* cr, TextEngine& text, double x, double y, const std::vector<int>& rows,
                const std::vector<double>& heights) const;

  std::vector<TableRow> rows_;
  TableStyle style_;
  int repeatRows_;
  Part11Table splitRule_;
  std::vector<RowBox> boxes_;
  std::optional<std::vector<double>> givenWidths_;
  std::vector<double> widths_;
  double scale_ = 1;
  std::vector<double> heights_;
  std::size_t columns_ = 0;
};

/// The column widths a table of these rows measures (before any fitting to the
/// frame): the widest cell of each column, rows that span left out, plus padding.
std::vector<double> measureColumns(TextEngine& text, const std::vector<TableRow>& rows, const TableStyle& style,
                                   double frameWidth);
/// The same with a text engine of its own.
std::vector<double> measureTableColumns(const std::vector<TableRow>& rows, const TableStyle& style,
                                        double frameWidth);

/// The narrowest each column of these rows can be when its texts wrap at blanks
/// only: its longest word plus padding (a markup cell counts as one word).
std::vector<double> measureLongestWords(TextEngine& text, const std::vector<TableRow>& rows,
                                        const TableStyle& style);

/// A table's columns fitted into a frame by ShrinkTable: the widths in the
/// table's units and the scale it is set at.
struct ShrunkTable {
  std::vector<double> widths;
  double scale = 1;
};
/// `natural` the measured widths, `longestWord` the narrowest each column may
/// become (measureLongestWords).
ShrunkTable shrinkTable(const std::vector<double>& natural, const std::vector<double>& longestWord,
                        double frameWidth, double smallestScale);

/// A text drawn on a page after the layout.
struct Stamp {
  std::string text;
  FontSpec font;
  double xRight = 0;       ///< where the text ends, from the left edge
  double yFromBottom = 0;  ///< its baseline, from the bottom edge
};

/// The document: flowables laid out on pages of one template, stamped and
/// written once.
class Document {
 public:
  explicit Document(PageTemplate page);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  void add(std::unique_ptr<Flowable> f);
  template <class T, class... A>
  T& emplace(A&&... args) {
    auto p = std::make_unique<T>(std::forward<A>(args)...);
    T& ref = *p;
    add(std::move(p));
    return ref;
  }
  void setMetadata(std::string title, std::string author);
  /// The stamps of page `page` (from 1) of `total`.
  void setPageStamps(std::function<std::vector<Stamp>(int page, int total)> stamps);
  /// Called with the document's text engine and frame width before the layout
  /// starts (to measure what must be known before it, such as column widths).
  void setBeforeLayout(std::function<void(TextEngine&, double frameWidth)> hook);

  /// Lays out, draws and returns the PDF file's bytes. Throws RowTooTall or
  /// VellError when cairo fails.
  std::string render();
  /// Renders and replaces any file at the path in one atomic step.
  void save(const std::string& path);
  /// Pages of the last render.
  int pageCount() const { return pageCount_; }

 private:
  PageTemplate page_;
  std::vector<std::unique_ptr<Flowable>> flow_;
  std::string title_, author_;
  std::function<std::vector<Stamp>(int, int)> stamps_;
  std::function<void(TextEngine&, double)> beforeLayout_;
  int pageCount_ = 0;
};

/// Sets texts with pango on one cairo context; layouts are reused per font.
class TextEngine {
 public:
  explicit TextEngine(cairo_t* cr);
  ~TextEngine();
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

  struct Size {
    double width = 0, height = 0, baseline = 0;
  };
  /// The size of a text; `wrapWidth` < 0 means no wrapping. The natural sizes of
  /// plain texts are kept, so a text measured again (or wrapped to a width it
  /// already fits) is not set again.
  Size measure(std::string_view text, bool markup, const FontSpec& font, double wrapWidth = -1);
  /// Draws a text with its top-left corner at (x, y); with a wrap width the text
  /// is aligned within it.
  void draw(cairo_t* cr, double x, double y, std::string_view text, bool markup, const FontSpec& font,
            double wrapWidth = -1, Align align = Align::Left, Colour colour = kBlack);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellkit::pdf
